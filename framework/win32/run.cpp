// Start-up and the event loop on Windows.
#include "framework/core/launch.h"
#include "framework/win32/icon.h"
#include "framework/win32/single_instance.h"
#include "framework/win32/win32_app.h"

namespace framework {
std::optional<RgbaImage> executable_icon() { return win32::load_default_window_icon(); }

void prepare_environment() {}

void run(AppConfig config) {
  start_logging(config);

  // A later launch hands over before it builds anything of its own. The
  // hand-over arrives through this thread's messages, so the application
  // exists by the time one is dispatched.
  static win32::Win32App* app = nullptr;
  static std::unique_ptr<win32::SingleInstance> instance;
  if (config.on_second_instance) {
    auto on_second = config.on_second_instance;
    instance = settle_instance(config, win32::SingleInstance::claim(
                                           config.context.identifier, HandOver{config.args, current_dir()},
                                           [on_second](HandOver hand_over) {
                                             if (app == nullptr) return;
                                             // Answer the sender first; the program's work runs from the loop.
                                             (void)app->post_later([on_second, hand_over = std::move(hand_over)] {
                                               on_second(*app, hand_over);
                                             });
                                           },
                                           kHandOverWait));
  }
  // The named mutex is per user and identifier, which covers the settings.
  remember_settings_lock(instance != nullptr);

  app = new win32::Win32App(std::move(config));  // lives until the process ends
  const int code = app->run_loop();
  end_process(app->config(), code);
}

}  // namespace framework
