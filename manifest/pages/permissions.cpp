/*
 * Builds the page permissions with one grant per listed framework operation, each naming the two
 * windows; push_back appends to any grant the key already holds, and here each key starts empty.
 */
#include "manifest/pages/permissions.h"

#include <string>

namespace manifest {

framework::PagePermissions page_permissions() {
  namespace ops = framework::ops;
  const framework::PermissionGrant our_windows{{"save", "settings"}};
  framework::PagePermissions permissions;
  for (auto op : {ops::kWindowIsVisible, ops::kWindowShow, ops::kWindowSetFocus, ops::kWindowMinimize,
                  ops::kWindowClose, ops::kWindowStartDragging, ops::kWindowToggleMaximize, ops::kEventListen,
                  ops::kEventUnlisten}) {
    permissions.grants[std::string(op)].push_back(our_windows);
  }
  return permissions;
}

}  // namespace manifest
