// A fake libobs with the shape of the real one: the function table is filled
// with functions that record each call and its thread, model sources, the
// scene, encoders and outputs, and fail on request.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "recorder/obs/obs_api.h"

namespace fake_obs {

using Value = std::variant<std::string, std::int64_t, bool, double>;

struct Data {
  int refs = 1;
  std::map<std::string, Value> values;
  std::vector<std::string> order;  // keys in the order they were first set
};

struct Signals {
  std::multimap<std::string, std::pair<signal_callback_t, void*>> slots;
  void emit(const std::string& name);
};

struct Source {
  std::string type;
  std::string name;
  int refs = 1;
  std::map<std::string, Value> settings;
  std::vector<std::map<std::string, Value>> updates;  // each obs_source_update, as given
  bool showing = true;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t output_flags = 0;
  std::optional<bool> muted;
  Signals signals;
};

struct Item {
  Source* source = nullptr;
  int refs = 1;  // the scene's own
  int removals = 0;
  bool locked = false;
  recorder::obs::TransformInfo info{};  // as last set, by either call
  bool info_set = false;
  bool bounds_crop = false;             // crop to bounds
  std::vector<obs_order_movement> order_moves;
};

struct Encoder {
  std::string id;
  std::string name;
  bool video = false;
  std::map<std::string, Value> settings;
  int refs = 1;
  bool bound = false;
};

struct EncoderType {
  std::string id;
  std::string codec;
  std::uint32_t caps = 0;
  std::set<std::string> properties;
  bool creatable = true;  // obs_*_encoder_create gives an object
  bool starts = true;     // an output with it starts
};

struct Output {
  std::string type;
  std::string name;
  std::map<std::string, Value> settings;
  int refs = 1;
  Encoder* video = nullptr;
  Encoder* audio = nullptr;
  bool active = false;
  bool paused = false;
  bool reconnecting = false;
  // libobs 29: a force stop of a stopped output arms a wait that nothing
  // releases, and the output's release then blocks for good.
  bool stop_wait_armed = false;
  bool release_hung = false;
  // Paused before its first frame in libobs 29: no packet ever reaches the
  // muxer, so neither stop comes (the output stays active) and releasing it
  // would wait for good. Only obs_output_signal_stop ends it.
  bool wedged = false;
  // A muxer helper that hangs and was not found holds libobs's wind-down:
  // "stop" fires, but the output stays active, and releasing it would wait
  // for good.
  bool wind_down_held = false;
  std::optional<int> signal_stop_code;  // as given to obs_output_signal_stop
  int starts = 0;
  // Video packets the muxer received (obs_output_get_total_frames).
  int total_frames = 0;
  std::string last_error;
  Signals signals;
};

struct SourceType {
  std::string id;
  enum Kind { Input, Filter, Transition, Other } kind = Input;
  std::uint32_t output_flags = OBS_SOURCE_VIDEO;
};

// Which scene item transform calls the library has: Debian's libobs 29 only
// obs_sceneitem_set_info; libobs 32 (the Windows build's) only the "2" calls
// with crop to bounds.
enum class Generation { Libobs29, Libobs32 };

class FakeObs {
 public:
  // The platform's libobs: 32 on Windows, 29 on Linux.
  FakeObs();
  ~FakeObs();

  // Presents the other generation's functions; before the table is used.
  void present(Generation generation);
  // The presented function of that name, as the library would export it;
  // null when it has none.
  void* symbol(const char* name) const;

  // The table the code under test receives.
  std::shared_ptr<const recorder::obs::ObsApi> api() const { return api_; }

  // Every call, in order, with its thread.
  struct Call {
    std::string name;
    std::thread::id thread;
  };
  std::vector<Call> calls() const;
  std::vector<std::string> call_names() const;
  bool called(const std::string& name) const;
  void clear_calls();
  void record(const char* name);

  // Injected failures by function name (null, false or an error status).
  std::set<std::string> fail;
  // Fails only the n-th call (1-based) of a name.
  std::map<std::string, int> fail_nth;
  std::map<std::string, int> call_counts;
  // A call by this name throws on the worker.
  std::string throw_in;
  // A function run inside the named call (for blocking tests).
  std::map<std::string, std::function<void()>> hooks;

  // World.
  std::vector<SourceType> source_types;
  std::vector<EncoderType> encoder_types;
  std::uint32_t base_width = 1920;
  std::uint32_t base_height = 1080;
  std::uint32_t version = (29u << 24) | (0u << 16) | 2u;
  bool started = false;
  bool shut_down = false;
  int video_reset_status = 0;
  // What pause/unpause/stop do: fire their signal inside the call (real libobs).
  bool signals_inside_call = true;
  bool pause_returns = true;
  bool pause_takes_effect = true;  // false: returns true, changes nothing, no signal
  long long stop_code = 0;  // the "code" of the stop signal

  // Arguments of the start-up calls, as given (failed calls included).
  std::string startup_locale;
  std::string startup_module_config_path;
  std::vector<std::string> data_paths;
  std::vector<std::pair<std::string, std::string>> module_paths;  // binaries, data
  std::vector<std::string> disabled_modules;
  void (*crash_handler)(const char*, va_list, void*) = nullptr;
  void* crash_param = nullptr;
  std::vector<obs_audio_info2> audio_resets;
  struct VideoReset {
    obs_video_info info;
    std::string graphics_module;  // info.graphics_module points into the caller's memory
  };
  std::vector<VideoReset> video_resets;
  struct VideoLevels {
    float sdr_white_nits = 0;
    float hdr_nominal_peak_nits = 0;
  };
  std::vector<VideoLevels> video_levels;
  struct OutputSource {
    std::uint32_t channel = 0;
    obs_source_t* source = nullptr;
  };
  std::vector<OutputSource> output_sources;

  std::vector<std::unique_ptr<Data>> datas;
  std::vector<std::unique_ptr<Source>> sources;
  std::vector<std::unique_ptr<Item>> items;  // every item ever added
  std::vector<Item*> scene_items;             // bottom first
  std::vector<std::unique_ptr<Encoder>> encoders;
  std::vector<std::unique_ptr<Output>> outputs;
  Source* scene_source = nullptr;

  Source* source_named(const std::string& name);
  Item* item_of(const std::string& source_name);
  std::vector<std::string> scene_names() const;  // bottom first
  int removals_total() const;
  int live_sources() const;  // sources with refs > 0
  Output* last_output() { return outputs.empty() ? nullptr : outputs.back().get(); }

  static FakeObs* current();

  mutable std::mutex mutex;

 private:
  std::shared_ptr<recorder::obs::ObsApi> api_;
  std::vector<Call> calls_;
  decltype(recorder::obs::ObsApi::obs_sceneitem_set_info) set_info_ = nullptr;
  decltype(recorder::obs::ObsApi::obs_sceneitem_set_info2) set_info2_ = nullptr;
  decltype(recorder::obs::ObsApi::obs_sceneitem_get_bounds_crop) get_bounds_crop_ = nullptr;
};

// Registers the source types of a platform, all available.
void add_windows_types(FakeObs& fake);
void add_linux_types(FakeObs& fake);
// A hardware-looking and a software HEVC encoder plus AAC.
void add_default_encoders(FakeObs& fake);

}  // namespace fake_obs
