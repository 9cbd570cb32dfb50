// Which process owns a window, asked of the X server itself (the X-Resource
// extension's client ids): it knows the client that created the window, also
// for windows that never set _NET_WM_PID and for clients whose own idea of
// their pid means nothing here (another pid namespace).
#pragma once

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "platform/linux/x11_session.h"

namespace platform::x11 {

// One request for the owners of all `windows`, sent now, read by take_owner_pids.
struct OwnerRequest {
  bool sent = false;
  xcb_res_query_client_ids_cookie_t cookie{};
};

OwnerRequest request_owner_pids(Session& x, const std::vector<xcb_window_t>& windows);

// The owner pid of each of `windows`, in their order; 0 where the server
// does not know it (no extension, a remote client, a window gone).
std::vector<std::uint32_t> take_owner_pids(Session& x, const OwnerRequest& request,
                                           const std::vector<xcb_window_t>& windows);

}  // namespace platform::x11
