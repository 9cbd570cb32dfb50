// Microphones from PulseAudio (or PipeWire's PulseAudio server) through
// libpulse: every capture source that is not the monitor of an output, and
// the server's default source.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/utf8.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr auto kPulseTimeout = std::chrono::milliseconds(2000);

struct Listing {
  std::vector<Microphone> sources;
  bool done = false;
  bool failed = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol != 0) {
    listing->done = true;
    if (eol < 0) listing->failed = true;
    return;
  }
  if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->name) return;
  // The id names the device to the server: a converted one would name none.
  if (!common::utf8::is_valid(info->name)) return;
  listing->sources.push_back(
      {info->name, common::utf8::replace_invalid(info->description ? info->description : info->name)});
}

struct ServerInfoQuery {
  bool done = false;
  std::optional<std::string> default_source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<ServerInfoQuery*>(data);
  // An id that is not UTF-8 is never listed either; libobs's "default" reaches it.
  if (info != nullptr && info->default_source_name != nullptr && common::utf8::is_valid(info->default_source_name)) {
    query->default_source = info->default_source_name;
  }
  query->done = true;
}

// The sound server's default capture source; none when no server answers
// within `timeout`, or when the default is a monitor of an output (that would
// record the game's sound twice).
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

}  // namespace

std::vector<Microphone> list_microphones() {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {};
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ravlo");
  pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Ravlo", props);
  pa_proplist_free(props);
  Listing listing;
  pa_operation* operation = nullptr;

  // The UI thread waits here: a sound server that does not answer in time
  // gives an empty list.
  const auto deadline = std::chrono::steady_clock::now() + kPulseTimeout;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    while (!listing.done && std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && !operation) {
        operation = pa_context_get_source_info_list(context, on_source, &listing);
        if (!operation) break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (pa_mainloop_prepare(loop, static_cast<int>(std::max<long long>(left.count(), 0))) < 0) break;
      if (pa_mainloop_poll(loop) < 0) break;
      if (pa_mainloop_dispatch(loop) < 0) break;
    }
  }
  if (operation) {
    if (!listing.done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  if (!listing.done || listing.failed) return {};
  return listing.sources;
}

std::string default_microphone_id() {
  return pulse_default_source(std::chrono::milliseconds(2000)).value_or("default");
}

}  // namespace platform
