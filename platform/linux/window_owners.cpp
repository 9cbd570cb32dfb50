/*
 * Asks the X server, through the X-Resource extension, which process created each window, in two
 * steps so the query can travel alongside other requests. request_owner_pids sends one query that
 * covers all windows and keeps its cookie. take_owner_pids waits for the reply and builds a map
 * from each client's id base to its pid. It then looks up every window by the base of its own XID,
 * so the result keeps the order of `windows`.
 */
#include "platform/linux/window_owners.h"

#include <cstdlib>
#include <unordered_map>

namespace platform::x11 {

namespace {

// The part of an XID that names its client: the server hands every client
// the same id mask, so ours tells where the client bits start.
std::uint32_t client_base(Session& x, xcb_window_t window) {
  // The mask covers the bits a client picks itself, so clearing them leaves the base the server
  // gave that client. Example: mask 0x001FFFFF and window 0x04A00007 give 0x04A00000.
  return window & ~xcb_get_setup(x.connection())->resource_id_mask;
}

}  // namespace

OwnerRequest request_owner_pids(Session& x, const std::vector<xcb_window_t>& windows) {
  OwnerRequest request;
  // With no windows nothing is sent, and take_owner_pids then returns zeros without waiting.
  if (windows.empty()) return request;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.connection(), &xcb_res_id);
  if (extension == nullptr || extension->present == 0) return request;
  std::vector<xcb_res_client_id_spec_t> specs;
  specs.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    // Each spec asks for the local pid of the client that owns that window.
    specs.push_back({window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
  }
  request.cookie = xcb_res_query_client_ids(x.connection(), static_cast<std::uint32_t>(specs.size()), specs.data());
  request.sent = true;
  return request;
}

std::vector<std::uint32_t> take_owner_pids(Session& x, const OwnerRequest& request,
                                           const std::vector<xcb_window_t>& windows) {
  std::vector<std::uint32_t> pids(windows.size(), 0);
  if (!request.sent) return pids;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_res_query_client_ids_reply_t> reply(
      xcb_res_query_client_ids_reply(x.connection(), request.cookie, &error));
  // A failed query leaves every pid at 0.
  std::free(error);
  if (!reply) return pids;

  // The server answers per client, naming each by its id base.
  std::unordered_map<std::uint32_t, std::uint32_t> pid_by_client;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
    // Only pid values of exactly four bytes are read. A pid of 0 is not stored, so its windows
    // keep 0.
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 || it.data->length != 4) continue;
    const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
    if (pid != 0) pid_by_client[it.data->spec.client] = pid;
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto found = pid_by_client.find(client_base(x, windows[i]));
    if (found != pid_by_client.end()) pids[i] = found->second;
  }
  return pids;
}

}  // namespace platform::x11
