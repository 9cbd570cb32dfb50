/*
 * Starts libobs for the recorder and later resizes its canvas. start_obs loads or takes the API,
 * checks for a non-zero version and, on Linux, opens an X display. It then starts the Runtime and
 * runs start_on_worker on the worker, which in order installs crash and log handlers, calls
 * obs_startup, adds data and module paths, resets audio and video and loads modules. Last, it
 * creates the scene "main" on output channel 0 and returns a SceneContext whose canvas size
 * matches the 1920x1080 video set at startup. reset_video changes the canvas later and updates the
 * context only on success.
 */
#include "recorder/obs/startup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/path_text.h"
#include "common/log/log.h"
#include "platform/platform.h"

namespace recorder::obs {

#ifndef _WIN32
// x_display.cpp: kept apart, Xlib's macros clash with our names.
void* open_default_x_display();
#endif

namespace {

constexpr const char* kStartupTarget = "ravlo::obs::startup";
// llvmpipe starts one thread per core and wakes them all for every frame;
// the canvas's few passes per frame keep two busy, the rest only cost
// synchronisation (most of the idle program's CPU).
constexpr const char* kSoftwareRendererThreads = "2";
// Checked by is_skipped_module; only the Linux module scan consults it.
constexpr std::array<std::string_view, 5> kSkippedModules = {
    "frontend-tools", "decklink-output-ui", "decklink-captions", "obs-websocket", "rtmp-services"};
// Rights libobs's capture wants (opening game processes, raising its own
// priority); a program without them still records.
constexpr std::array<std::string_view, 2> kPrivileges = {"SeDebugPrivilege", "SeIncreaseBasePriorityPrivilege"};
#ifdef _WIN32
// libobs loads every module itself, less these.
constexpr std::array<std::string_view, 2> kDisabledModules = {"obs-websocket", "frontend-tools"};
constexpr const char* kGraphicsModule = "libobs-d3d11.dll";
// The libobs shipped beside the Windows program.
constexpr std::uint32_t kExpectedMajorVersion = 32;
#else
constexpr const char* kGraphicsModule = "libobs-opengl.so.1";
// The system's libobs, as its headers say.
constexpr std::uint32_t kExpectedMajorVersion = LIBOBS_API_MAJOR_VER;
#endif

// Appends one slash unless there is already one: "data" becomes "data/", "data/" stays, and an
// empty text becomes "/".
std::string with_slash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

// libobs's own messages go to standard output, not to our log file.
void print_libobs_message(int level, const char* format, va_list args, void*) {
  // The checks run from most to least severe, so a level at or below LOG_ERROR is an error, one up
  // to LOG_WARNING a warning, one up to LOG_INFO info, and anything higher debug.
  const char* word = "debug";
  if (level <= LOG_ERROR) {
    word = "error";
  } else if (level <= LOG_WARNING) {
    word = "warning";
  } else if (level <= LOG_INFO) {
    word = "info";
  }
  char text[4096];
  // vsnprintf cuts longer messages to 4095 characters plus the terminating NUL.
  std::vsnprintf(text, sizeof(text), format, args);
  std::printf("[libobs %s] %s\n", word, text);
  std::fflush(stdout);
}

// libobs carries on in a broken state when this returns; its default ends
// the program with code 0, as if nothing had happened.
[[noreturn]] void end_on_libobs_crash(const char* format, va_list args, void*) {
  char text[4096];
  std::vsnprintf(text, sizeof(text), format, args);
  common::log_error(kStartupTarget, fmt::format("libobs crashed: {}", text));
  std::fflush(stdout);
  // _Exit runs no destructors or exit handlers and need not flush stdio, which is why stdout is
  // flushed first.
  std::_Exit(EXIT_FAILURE);
}

// Base and output share one size, so the canvas is rendered unscaled at 60 fps, converted to NV12
// on the GPU with BT.709 colours.
obs_video_info video_setup(std::uint32_t width, std::uint32_t height) {
  obs_video_info ovi{};
  ovi.graphics_module = kGraphicsModule;
  ovi.fps_num = 60;
  ovi.fps_den = 1;
  ovi.base_width = width;
  ovi.base_height = height;
  ovi.output_width = width;
  ovi.output_height = height;
  ovi.output_format = VIDEO_FORMAT_NV12;
  ovi.adapter = 0;
  ovi.gpu_conversion = true;
  ovi.colorspace = VIDEO_CS_709;
  ovi.range = VIDEO_RANGE_DEFAULT;
  ovi.scale_type = OBS_SCALE_LANCZOS;
  return ovi;
}

// Known statuses get a sentence; any other status is reported with its raw number.
std::string video_reset_error(int status) {
  switch (status) {
    case OBS_VIDEO_NOT_SUPPORTED:
      return "Failed to reset OBS video: the graphics adapter does not support it";
    case OBS_VIDEO_INVALID_PARAM:
      return "Failed to reset OBS video: invalid parameters";
    case OBS_VIDEO_CURRENTLY_ACTIVE:
      return "Failed to reset OBS video: an output is active";
    case OBS_VIDEO_MODULE_NOT_FOUND:
      return "Failed to reset OBS video: the graphics module was not found";
    default:
      return fmt::format("Failed to reset OBS video (status {})", status);
  }
}

#ifdef _WIN32
// own_dir is unused here; libobs loads from the module paths added in start_on_worker, minus the
// disabled modules, and each failed module is logged by name before the failure list is freed.
void load_modules(const ObsApi& api, const std::string&) {
  obs_module_failure_info failures{};
  api.obs_load_all_modules2(&failures);
  for (std::size_t i = 0; i < failures.count; ++i) {
    common::log_warn(kStartupTarget, fmt::format("libobs module {} failed to load", failures.failed_modules[i]));
  }
  api.obs_module_failure_info_free(&failures);
}
#else
// seen holds every name tried, including ones that failed, so a failure is not retried; loaded
// holds only successes and feeds the final count.
struct ModuleScan {
  const ObsApi* api = nullptr;
  std::vector<std::string> seen;
  std::vector<std::string> loaded;
};

void open_one_module(ModuleScan& scan, const char* bin_path, const char* data_path, std::string_view name) {
  // libobs searches its built-in folders as well as ours, so one module can
  // turn up twice; loading it twice makes its unload run twice.
  for (const auto& loaded : scan.seen) {
    if (loaded == name) return;
  }
  // The name is recorded before opening, so a module that fails to open or initialise is still not
  // tried a second time.
  scan.seen.emplace_back(name);
  obs_module_t* module = nullptr;
  const int opened = scan.api->obs_open_module(&module, bin_path, data_path);
  if (opened != MODULE_SUCCESS || module == nullptr) {
    common::log_warn(kStartupTarget, fmt::format("libobs module {} could not be opened ({})", name, opened));
    return;
  }
  if (!scan.api->obs_init_module(module)) {
    common::log_warn(kStartupTarget, fmt::format("libobs module {} failed to initialise", name));
    return;
  }
  scan.loaded.emplace_back(name);
}

void load_modules(const ObsApi& api, const std::string& own_dir) {
  ModuleScan scan;
  scan.api = &api;
  // A captureless lambda turns into the plain function pointer libobs needs; the scan reaches it
  // through param. A null name is treated as empty.
  api.obs_find_modules2(
      [](void* param, const obs_module_info2* info) {
        auto& found = *static_cast<ModuleScan*>(param);
        const std::string_view name = info->name ? info->name : "";
        if (is_skipped_module(name)) return;
        open_one_module(found, info->bin_path, info->data_path, name);
      },
      &scan);
  // Our own modules lie beside the program.
  std::error_code ec;
  // With the error_code overload, a missing or unreadable folder sets ec and the loop simply runs
  // zero times.
  for (const auto& entry : std::filesystem::directory_iterator(own_dir, ec)) {
    const std::string file = common::path_to_utf8(entry.path().filename());
    // Only files whose names start with "ravlo-" and whose last extension is ".so" are opened. For
    // "ravlo-x.so" the data path is own_dir + "/data/ravlo-x/" and the module name is "ravlo-x".
    if (file.rfind("ravlo-", 0) != 0 || entry.path().extension() != ".so") continue;
    const std::string bin_path = obs_text(common::path_to_utf8(entry.path()));
    const std::string own_data = obs_text(with_slash(own_dir) + "data/" + common::path_to_utf8(entry.path().stem()) + "/");
    open_one_module(scan, bin_path.c_str(), own_data.c_str(), common::path_to_utf8(entry.path().stem()));
  }
  common::log_info(kStartupTarget, fmt::format("libobs opened {} modules", scan.loaded.size()));
}
#endif

// A test can supply options.enable_privilege; otherwise the platform call is used. A failure is
// only logged, and startup goes on.
void enable_privileges(const StartupOptions& options) {
  for (auto privilege : kPrivileges) {
    auto enabled = options.enable_privilege ? options.enable_privilege(privilege)
                                            : platform::enable_process_privilege(privilege);
    if (!enabled.ok()) {
      common::log_warn(kStartupTarget, fmt::format("the privilege {} could not be enabled: {}", privilege,
                                                      enabled.error()));
    }
  }
}

// Startup work run on the worker thread.
common::Status start_on_worker(const ObsApi& api, Runtime& runtime, const StartupOptions& options,
                               [[maybe_unused]] void* display, const std::string& own_dir) {
#ifdef _WIN32
  // Crash handling is set up before anything else, so a crash during startup also ends the process
  // with a failure code.
  api.obs_init_win32_crash_handler();
#endif
  api.base_set_crash_handler(end_on_libobs_crash, nullptr);
  enable_privileges(options);
#ifndef _WIN32
  api.obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  api.obs_set_nix_platform_display(display);
#endif
  // The log handler is set before obs_startup, so libobs's startup messages already go to standard
  // output.
  api.base_set_log_handler(print_libobs_message, nullptr);
  const std::string config_dir = obs_text(options.module_config_dir);
  if (!api.obs_startup("en-US", config_dir.c_str(), nullptr)) {
    return common::error("Failed to start OBS (obs_startup)");
  }
  // Marked only after success, so a failed obs_startup leaves libobs_started_ false and the
  // shutdown does not end libobs.
  runtime.mark_libobs_started();

  const std::uint32_t version = api.obs_get_version();
  // The major version sits in the top eight bits, so shifting right by 24 gives it. A mismatch is
  // only a warning; startup goes on.
  if ((version >> 24) != kExpectedMajorVersion) {
    common::log_warn(kStartupTarget, fmt::format("libobs major version {} differs from the expected {}",
                                                    version >> 24, kExpectedMajorVersion));
  }
  const LibobsFolders defaults = default_libobs_folders(program_dir());
  // An empty option falls back to the default folder. The data and plugin binary folders get a
  // trailing slash; the plugin data folder is passed as given.
  const auto chosen = [](const std::string& given, const std::string& fallback) {
    return given.empty() ? fallback : given;
  };
  const std::string data_dir = obs_text(with_slash(chosen(options.libobs_data_dir, defaults.data_dir)));
  api.obs_add_data_path(data_dir.c_str());
  common::log_info(kStartupTarget, fmt::format("libobs data path: {}", data_dir));
  const std::string bin_dir = obs_text(with_slash(chosen(options.plugin_bin_dir, defaults.plugin_bin_dir)));
  const std::string module_data = obs_text(chosen(options.plugin_data_dir, defaults.plugin_data_dir));
  api.obs_add_module_path(bin_dir.c_str(), module_data.c_str());
  common::log_info(kStartupTarget, fmt::format("libobs module path: {} ({})", bin_dir, module_data));
#ifdef _WIN32
  for (auto disabled : kDisabledModules) api.obs_add_disabled_module(std::string(disabled).c_str());
#endif

  obs_audio_info2 audio{};
  audio.samples_per_sec = 44100;
  audio.speakers = SPEAKERS_STEREO;
  audio.max_buffering_ms = 0;
  audio.fixed_buffering = false;
  // Audio is reset before video, and both before any module loads; either failure ends startup
  // with libobs already started.
  if (!api.obs_reset_audio2(&audio)) return common::error("Failed to reset OBS audio");

  // The first canvas is 1920x1080, the same size start_obs writes into the SceneContext.
  obs_video_info video = video_setup(1920, 1080);
  const int video_status = api.obs_reset_video(&video);
  if (video_status != OBS_VIDEO_SUCCESS) return common::error(video_reset_error(video_status));
  api.obs_set_video_levels(300.0f, 1000.0f);

  load_modules(api, own_dir);
  api.obs_log_loaded_modules();
  // obs_post_load_modules runs only after every module has been loaded and logged.
  api.obs_post_load_modules();
  common::log_info(kStartupTarget, fmt::format("libobs {} started", api.obs_get_version_string()));
  return {};
}

}  // namespace

void prepare_software_renderer() {
#ifndef _WIN32
  // Sets LP_NUM_THREADS to "2" with the Keep policy for an existing value; on Windows this does
  // nothing.
  platform::set_own_variable("LP_NUM_THREADS", kSoftwareRendererThreads, platform::ExistingValue::Keep);
#endif
}

bool is_skipped_module(std::string_view name) {
  // Exact, case-sensitive match against each listed name.
  for (auto skipped : kSkippedModules) {
    if (name == skipped) return true;
  }
  return false;
}

// Backslashes become forward slashes, so "C:\app" gives "C:/app". Without a usable executable path
// it warns and gives ".".
std::string program_dir() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) {
    common::log_warn(kStartupTarget, "the program's folder could not be found; using \".\"");
    return ".";
  }
  std::string dir = common::path_to_utf8(exe->parent_path());
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

LibobsFolders default_libobs_folders([[maybe_unused]] const std::string& program_dir) {
#ifdef _WIN32
  const std::string dir = with_slash(program_dir);
  // On Windows every folder is relative to the program's folder. %module% is left in the text for
  // libobs to fill in with each module's name.
  return {dir + "data/libobs/", dir + "obs-plugins/64bit/", dir + "data/obs-plugins/%module%/"};
#else
  return {"/usr/share/obs/libobs/", "/usr/lib/x86_64-linux-gnu/obs-plugins/", "/usr/share/obs/obs-plugins/%module%/"};
#endif
}

std::string default_obs_library() {
#ifdef _WIN32
  // LoadLibraryExW searches the library's own folder only for a path in
  // Windows's form.
  std::string library = with_slash(program_dir()) + "obs.dll";
  // Forward slashes from program_dir are turned back into backslashes.
  std::replace(library.begin(), library.end(), '/', '\\');
  return library;
#else
  return "libobs.so.0";
#endif
}

common::Result<SceneContext> start_obs(const StartupOptions& options) {
  // A caller such as a test can pass its own api; otherwise the library is loaded from
  // options.library or the platform default.
  std::shared_ptr<const ObsApi> api = options.api;
  if (!api) {
    auto loaded = load_obs_api(options.library.empty() ? default_obs_library() : options.library);
    if (!loaded.ok()) return common::error(loaded.error());
    api = loaded.value();
  }
  // The version probe, made before the worker exists.
  if (api->obs_get_version() == 0) return common::error("libobs reports version 0 and cannot be used");

  void* display = nullptr;
#ifndef _WIN32
  if (options.open_display) {
    display = options.open_display();
  } else {
    display = open_default_x_display();
  }
  // On Linux startup needs a display, from options.open_display when given or the default X
  // display otherwise.
  if (display == nullptr) return common::error("Unable to open X display");
#endif

  const std::string own_dir = options.own_module_dir.empty() ? program_dir() : options.own_module_dir;
  auto runtime = Runtime::start(api);
  // The job copies options and the paths, since a job must never refer to its caller's stack. Its
  // Status result comes back merged with any runtime error.
  auto started = runtime->call([api, worker = runtime.get(), options, display, own_dir]() -> common::Status {
    return start_on_worker(*api, *worker, options, display, own_dir);
  });
  if (!started.ok()) return common::error(started.error());

  auto scene = runtime->call([api, runtime]() -> common::Result<SceneHandle> {
    obs_scene_t* native = api->obs_scene_create("main");
    if (native == nullptr) return common::error(null_pointer_error("Failed to create the scene \"main\""));
    // The scene's source is put on output channel 0. The SceneHandle is built on the worker and
    // takes over the reference from obs_scene_create.
    api->obs_set_output_source(0, api->obs_scene_get_source(native));
    return SceneHandle(runtime, native);
  });
  if (!scene.ok()) return common::error(scene.error());

  SceneContext context;
  context.runtime = runtime;
  context.scene = std::move(scene).value();
  // These match the video reset in start_on_worker; reset_video keeps them in step afterwards.
  context.canvas_width = 1920;
  context.canvas_height = 1080;
  context.source_counter = 0;
  context.desktop = options.desktop;
  return context;
}

common::Status reset_video(SceneContext& context, std::uint32_t width, std::uint32_t height) {
  auto status = context.runtime->call([api = context.runtime->api_ptr(), width, height] {
    obs_video_info video = video_setup(width, height);
    return api->obs_reset_video(&video);
  });
  // A runtime failure and a libobs status other than OBS_VIDEO_SUCCESS both return before the
  // canvas fields change, so they keep the size that is still in effect.
  if (!status.ok()) return common::error(status.error());
  if (status.value() != OBS_VIDEO_SUCCESS) return common::error(video_reset_error(status.value()));
  context.canvas_width = width;
  context.canvas_height = height;
  return {};
}

std::string next_source_name(SceneContext& context, std::string_view prefix) {
  // The counter is raised before formatting, so the first name is "prefix-1", and with the counter
  // at 3 the prefix "game" gives "game-4".
  context.source_counter += 1;
  return fmt::format("{}-{}", prefix, context.source_counter);
}

}  // namespace recorder::obs
