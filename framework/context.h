// What the program hands the framework at start: its identity, its default
// window icon, the embedded page assets and the permission set of the pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/image.h"

namespace framework {

// The files served under our own scheme, keyed by path ("/settings.html").
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's plain bytes, or none when there is no such file.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
};

// One grant of a framework operation: the windows (exact labels) that may
// call it, from our own pages only.
struct PermissionGrant {
  std::vector<std::string> windows;
};

// The framework's own page operations ("window:show", "event:listen", ...)
// that pages may call. Program commands are not listed here: every window of
// ours may call all of them.
struct PagePermissions {
  std::map<std::string, std::vector<PermissionGrant>> grants;

  bool allows(const std::string& operation, const std::string& window_label) const {
    auto it = grants.find(operation);
    if (it == grants.end()) return false;
    for (const auto& grant : it->second) {
      for (const auto& window : grant.windows) {
        if (window == window_label) return true;
      }
    }
    return false;
  }
};

// Keys of the operations the page API (window.ravlo) uses.
namespace ops {
inline constexpr std::string_view kWindowIsVisible = "window:is_visible";
inline constexpr std::string_view kWindowShow = "window:show";
inline constexpr std::string_view kWindowSetFocus = "window:set_focus";
inline constexpr std::string_view kWindowMinimize = "window:minimize";
inline constexpr std::string_view kWindowClose = "window:close";
inline constexpr std::string_view kWindowStartDragging = "window:start_dragging";
inline constexpr std::string_view kWindowToggleMaximize = "window:toggle_maximize";
inline constexpr std::string_view kEventListen = "event:listen";
inline constexpr std::string_view kEventUnlisten = "event:unlisten";
}  // namespace ops

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<RgbaImage> default_icon;
  // The same icon in every size the program has: every window's icon list,
  // from which the desktop picks what it draws. Empty: default_icon alone.
  std::vector<RgbaImage> window_icons;
  std::shared_ptr<const AssetSource> assets;
  PagePermissions permissions;
};

// The scheme our pages load from, and the policy every response carries:
// scripts, styles and connections only from our own scheme.
inline constexpr std::string_view kPageScheme = "ravlo";
inline constexpr std::string_view kPageOrigin = "ravlo://app";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src ravlo:; style-src ravlo:; img-src ravlo: data:; font-src ravlo:; "
    "connect-src ravlo:; base-uri 'none'; form-action 'none'";

}  // namespace framework
