// Ravlo's entry point: a single-instance tray program whose main thread runs
// the window framework's event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log/file_log.h"
#include "framework/run.h"
#include "main/commands/dispatch.h"
#include "main/panic_hook.h"
#include "main/recorder_thread.h"
#include "main/setup.h"
#include "main/windows.h"
#include "manifest/folders.h"
#include "manifest/icons.h"
#include "manifest/identity.h"
#include "manifest/pages/context.h"
#include "manifest/pages/page_assets.h"
#include "platform/platform.h"
#include "recorder/obs/startup.h"

namespace {

// The application context is built on a thread with this stack size, 8 MiB.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  // Stays empty when building fails, which the caller reads as failure.
  std::optional<framework::AppContext> context;
};

void* build_context_forward(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // No exception may leave the thread function, so every failure is caught here and shows up only
  // as an empty context.
  try {
    std::optional<framework::RgbaImage> icon = framework::executable_icon();
    std::vector<framework::RgbaImage> icons;
#ifndef _WIN32
    // Here the artwork is data in the program; Windows reads its resources.
    auto image = manifest::default_window_icon();
    // An invalid built-in image leaves the executable's icon in place.
    if (image.valid()) icon = std::move(image);
    icons = manifest::app_icons();
#endif
    job->context = manifest::build_context(manifest::page_table(), std::move(icon), std::move(icons));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Ravlo: %s\n", e.what());
  } catch (...) {
  }
  return nullptr;
}

// Built on a thread with a large stack; a failure ends the process with 101.
framework::AppContext build_context_on_big_stack() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  ContextJob job;
  pthread_t thread{};
  if (pthread_create(&thread, &attributes, build_context_forward, &job) != 0) {
    framework::panic("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  // The job is read only after the join, so the builder thread has finished writing it.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "Ravlo: the application context could not be built\n");
    std::fflush(stderr);
    // _Exit ends at once with 101, without running destructors or atexit handlers.
    std::_Exit(101);
  }
  return std::move(*job.context);
}

void on_run_event(framework::App&, framework::RunEvent& event) {
  // Closing the last window never ends the program; only the tray's quit does.
  if (event.kind == framework::RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::tune_memory_at_start();  // before the first thread of ours or GLib's
  recorder::obs::prepare_software_renderer();  // before any thread reads the environment
  framework::prepare_environment();
  framework::install_fatal_handlers();
  ravlo::install_panic_hook();
  const std::vector<std::string> args = platform::program_arguments(argc, argv);

  framework::AppConfig config;
  config.context = build_context_on_big_stack();
  config.args = args;
  config.install_logger = [] {
    auto folder = manifest::app_log_dir();
    // Without a log folder the logger reports failure instead of installing.
    if (!folder.ok()) return common::Status(common::error(folder.error()));
    const std::string name(manifest::kIdentity.product_name);
    auto installed = common::install_file_log(folder.value(), name);
    // Crash reports are pointed at the log file only once the file log is in place.
    if (installed.ok()) ravlo::keep_crash_reports_in(common::log_file_path(folder.value(), name));
    return installed;
  };
  // A second launch only brings up the settings window of the running instance.
  config.on_second_instance = [](framework::App& app, const framework::HandOver&) { ravlo::show_window(app, "settings"); };
  // When the config folder cannot be found, settings_folder is left at its default.
  if (auto settings_folder = manifest::app_config_dir(); settings_folder.ok()) {
    config.settings_folder = settings_folder.value();
  }
  config.notifications = true;

  ravlo::SetupOptions setup;
  setup.args = args;
  setup.default_icon = config.context.default_icon;
  setup.recorder_thread = ravlo::run_recorder_thread;
  auto commands = std::make_shared<ravlo::CommandService>();
  // The handler is registered before setup runs, and the setup lambda shares the same service so
  // attach wires that same handler to the App.
  config.invoke_handler = commands->handler();
  config.setup = [setup, commands](framework::App& app) {
    commands->attach(app);
    return ravlo::setup_app(app, setup);
  };
  config.on_run_event = on_run_event;
  framework::run(std::move(config));
}
