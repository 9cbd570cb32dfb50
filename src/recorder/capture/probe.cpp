/*
 * Checks whether a capture's video source delivers frames by reading its showing flag and size
 * through the runtime. Also mutes sound sources after checking that they carry audio. Window and
 * monitor probes share one check, and probe_frame chooses between them by the capture kind.
 */
#include "recorder/capture/probe.h"

#include <fmt/format.h>

namespace recorder::capture {
namespace {

bool probe_item(const SceneItemHandle& item) {
  if (!item) return false;
  const auto& runtime = item.runtime();
  struct Frame {
    bool showing = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  // One job: the graphics context is never held across a hand-over.
  auto frame = runtime->call([api = runtime->api_ptr(), item] {
    Frame f;
    api->obs_enter_graphics();
    f.showing = api->obs_source_showing(item.source());
    f.width = api->obs_source_get_width(item.source());
    f.height = api->obs_source_get_height(item.source());
    api->obs_leave_graphics();
    return f;
  });
  if (!frame.ok()) return false;
  // A size of zero in either direction means no frame yet. A showing source at 0 x 0 reads false,
  // as does a failed call.
  return frame.value().showing && frame.value().width != 0 && frame.value().height != 0;
}

}  // namespace

bool probe_window_frame(const SceneItemHandle& item) { return probe_item(item); }
bool probe_monitor_frame(const SceneItemHandle& item) { return probe_item(item); }

bool probe_frame(const std::optional<CaptureState>& state) {
  // No state or no video item reads as false.
  if (!state || !state->video_item) return false;
  if (state->kind == CaptureKind::WindowAndAudio) return probe_window_frame(state->video_item);
  return probe_monitor_frame(state->video_item);
}

common::Status set_source_muted(const SceneItemHandle& item, bool muted) {
  if (!item) return common::error(obs::null_pointer_error("no scene item"));
  const auto& runtime = item.runtime();
  auto api = runtime->api_ptr();
  auto flags = runtime->call([api, item] { return api->obs_source_get_output_flags(item.source()); });
  if (!flags.ok()) return common::error(flags.error());
  // The audio flag is checked first, so a source without audio is left unchanged. The error names
  // the source, or uses an empty name when the name cannot be read.
  if ((flags.value() & OBS_SOURCE_AUDIO) == 0) {
    auto name = runtime->call([api, item] {
      const char* text = api->obs_source_get_name(item.source());
      return std::string(text ? text : "");
    });
    return common::error(fmt::format("source '{}' does not expose OBS_SOURCE_AUDIO", name.ok() ? name.value() : ""));
  }
  // The status of the mute call itself is returned.
  return runtime->call([api, item, muted] { api->obs_source_set_muted(item.source(), muted); });
}

}  // namespace recorder::capture
