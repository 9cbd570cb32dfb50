// Starting libobs once per process and building the recording scene "main".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "recorder/obs/obs_api.h"
#include "recorder/obs/scene_context.h"

namespace recorder::obs {

struct StartupOptions {
  // The library to load (empty: default_obs_library()); ignored when `api`
  // is given (tests).
  std::string library;
  std::shared_ptr<const ObsApi> api;
  // libobs's module configuration: the "obs" folder beside config.json.
  std::string module_config_dir = "obs";
  // Folder of our own libobs modules (ravlo-*.so, Linux); empty: the program's folder.
  std::string own_module_dir;
  // libobs's own data and the plug-ins; empty: default_libobs_folders().
  std::string libobs_data_dir;
  std::string plugin_bin_dir;
  std::string plugin_data_dir;
  // Opens the X display libobs renders with (Linux); null means no display.
  // Empty: XOpenDisplay.
  std::function<void*()> open_display;
  // Enables a privilege of the process (Windows); empty: the platform's.
  std::function<common::Status(std::string_view)> enable_privilege;
  DesktopLookup desktop;
};

// Where libobs finds its data and plug-ins: Debian's folders on Linux; on
// Windows "data/libobs", "obs-plugins/64bit" and "data/obs-plugins/%module%"
// beside the program, written with "/".
struct LibobsFolders {
  std::string data_dir;
  std::string plugin_bin_dir;
  std::string plugin_data_dir;
};
LibobsFolders default_libobs_folders(const std::string& program_dir);

// The libobs library of this platform: Debian's "libobs.so.0"; on Windows
// "obs.dll" beside the program, with backslashes.
std::string default_obs_library();

// Modules never loaded: they need a Qt application, a network connection or
// a frontend.
bool is_skipped_module(std::string_view name);

// Sizes the software renderer's thread pool (Mesa's llvmpipe reads
// LP_NUM_THREADS when libobs first loads it). Call at the start of main,
// before any thread of ours or GLib's exists (the one JavaScriptCore starts
// as WebKit's library loads reads no environment); a value the user set is
// kept, and programs we start get the user's value.
void prepare_software_renderer();

// Starts libobs on a new worker thread and creates the scene "main" on
// output channel 0, with a 1920 x 1080 canvas at 60 frames per second.
common::Result<SceneContext> start_obs(const StartupOptions& options);

// Resets the video to width x height (base and output), every other setting
// as at start-up; on success the context's canvas takes the new size.
common::Status reset_video(SceneContext& context, std::uint32_t width, std::uint32_t height);

// The folder of the running executable, "." when it cannot be read.
std::string program_dir();

}  // namespace recorder::obs
