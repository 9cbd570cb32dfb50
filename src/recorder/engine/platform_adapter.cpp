#include "recorder/engine/platform_adapter.h"

#include <pulse/pulseaudio.h>

#include "platform/platform.h"

namespace recorder::engine {

namespace {

struct ServerInfoQuery {
  bool done = false;
  std::optional<std::string> default_source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<ServerInfoQuery*>(data);
  if (info != nullptr && info->default_source_name != nullptr) query->default_source = info->default_source_name;
  query->done = true;
}

}  // namespace

common::Result<std::vector<ProcessEntry>> SystemPlatform::snapshot_processes() {
  return platform::snapshot_processes();
}

std::vector<WindowEntry> SystemPlatform::list_top_windows() { return platform::list_top_windows(); }

std::optional<WindowHandle> SystemPlatform::foreground_window() { return platform::foreground_window(); }

std::optional<MonitorInfo> SystemPlatform::monitor_of_window(WindowHandle window) {
  return platform::monitor_of_window(window);
}

std::uint64_t SystemPlatform::disk_free_bytes(const std::filesystem::path& path) {
  return platform::disk_free_bytes(path);
}

bool SystemPlatform::move_to_recycle_bin(const std::filesystem::path& path) {
  return platform::move_to_recycle_bin(path);
}

void SystemPlatform::compositor_flush() { platform::dwm_flush(); }

std::optional<std::string> SystemPlatform::default_microphone() {
  return pulse_default_source(std::chrono::milliseconds(2000));
}

std::optional<std::string> pulse_default_source(std::chrono::milliseconds timeout) {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return std::nullopt;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Ravlo");
  ServerInfoQuery query;
  if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool asked = false;
    while (!query.done && std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && !asked) {
        pa_operation* operation = pa_context_get_server_info(context, on_server_info, &query);
        if (operation == nullptr) break;
        pa_operation_unref(operation);
        asked = true;
      }
      // Never block past the deadline.
      if (pa_mainloop_prepare(loop, 50'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);

  const std::string suffix = ".monitor";
  if (query.default_source && query.default_source->size() >= suffix.size() &&
      query.default_source->compare(query.default_source->size() - suffix.size(), suffix.size(), suffix) == 0) {
    return std::nullopt;
  }
  return query.default_source;
}

}  // namespace recorder::engine
