#include <cstdio>
#include <cstdlib>
#include <future>

#include <fmt/format.h>

#include "framework/core/launch.h"
#include "framework/gtk/gtk_app.h"
#include "framework/gtk/input_method.h"
#include "framework/gtk/tray.h"
#include "common/log/log.h"
#include "framework/single_instance.h"

namespace framework {
std::optional<RgbaImage> executable_icon() { return std::nullopt; }

void run(AppConfig config) {
  start_logging(config);

  // A later launch hands over before it builds anything of its own. The
  // listener may hear from one before our loop exists; it waits for it.
  std::promise<gtk::GtkApp*> app_ready;
  std::shared_future<gtk::GtkApp*> app_future = app_ready.get_future().share();
  static std::unique_ptr<SingleInstance> instance;
  if (config.on_second_instance) {
    auto on_second = config.on_second_instance;
    const auto runtime_folder = SingleInstance::default_folder(config.settings_folder);
    instance = settle_instance(
        config, SingleInstance::claim(
                    runtime_folder, config.settings_folder, config.context.identifier,
                    HandOver{config.args, current_dir()},
                    [app_future, on_second](HandOver hand_over) {
                      gtk::GtkApp* app = app_future.get();
                      (void)app->post(
                          [app, on_second, hand_over = std::move(hand_over)] { on_second(*app, hand_over); });
                    },
                    kHandOverWait));
    // Only the first instance gets here; it clears what older versions left.
    if (runtime_folder.ok()) gtk::remove_leftover_icon_folders(runtime_folder.value(), config.context.identifier);
  }
  remember_settings_lock(instance != nullptr && instance->holds_settings_lock());

  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s 无法打开图形显示（DISPLAY=%s）：需要 X11 桌面。\n", config.context.product_name.c_str(),
                 display != nullptr ? display : "");
    common::log_error("ravlo", "无法打开图形显示，程序退出");
    end_process(config, 1);
  }
  // Before any web view: it also settles how the pages draw.
  gtk::choose_input_method();

  // The tray and the notifications talk over the session bus; opening it
  // here, once, makes its failure visible in the log instead of silent.
  GError* bus_error = nullptr;
  if (g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error) == nullptr) {
    common::log_warn("ravlo", fmt::format("会话总线不可用，托盘和通知无法显示：{}", bus_error != nullptr ? bus_error->message : "?"));
    if (bus_error != nullptr) g_error_free(bus_error);
  }

  auto* app = new gtk::GtkApp(std::move(config));  // lives until the process ends
  app_ready.set_value(app);
  const int code = app->run_loop();
  end_process(app->config(), code);
}

}  // namespace framework
