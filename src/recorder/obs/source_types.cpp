#include "recorder/obs/source_types.h"

namespace recorder::obs {

SourceTypes windows_source_types() {
  SourceTypes t;
  t.window_capture = "window_capture";
  t.window_key = "window";
  t.window_extra = {{"client_area", true}, {"capture_audio", false}};
  t.window_hook_signals = true;
  t.monitor_capture = "monitor_capture";
  t.monitor_key = "monitor_id";
  t.monitor_by_index = false;
  // Windows Graphics Capture, for both window and monitor capture.
  t.after_placement = {{"method", std::int64_t{2}}};
  t.game_audio = "wasapi_process_output_capture";
  t.game_audio_key = "window";
  t.game_audio_follows_window = true;
  t.microphone = "wasapi_input_capture";
  t.microphone_key = "device_id";
  return t;
}

SourceTypes linux_source_types() {
  SourceTypes t;
  t.window_capture = "xcomposite_input";
  t.window_key = "capture_window";
  t.window_hook_signals = false;
  t.monitor_capture = "xshm_input";
  t.monitor_key = "screen";
  // xshm_input numbers the RandR monitors; the numbers shift when one goes.
  t.monitor_by_index = true;
  // libobs on Linux has no per-process sound capture: the default output.
  t.game_audio = "pulse_output_capture";
  t.game_audio_key = "device_id";
  t.game_audio_follows_window = false;
  t.game_audio_fixed_value = "default";
  t.microphone = "pulse_input_capture";
  t.microphone_key = "device_id";
  return t;
}

SourceTypes native_source_types() {
#ifdef _WIN32
  return windows_source_types();
#else
  return linux_source_types();
#endif
}

}  // namespace recorder::obs
