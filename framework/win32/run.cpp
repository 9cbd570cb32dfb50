// Start-up and the event loop on Windows.
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "framework/log/log.h"
#include "framework/win32/single_instance.h"
#include "framework/win32/win32_app.h"
#include "common/path_text.h"

namespace framework {
namespace {

constexpr auto kHandOverWait = std::chrono::seconds(10);

[[noreturn]] void end_process(const AppConfig& config, int code) {
  if (config.before_exit) config.before_exit();
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string current_dir() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : common::path_to_utf8(path);
}

}  // namespace

void run(AppConfig config) {
  if (config.install_logger) {
    auto installed = config.install_logger();
    if (!installed.ok()) panic(fmt::format("log: {}", installed.error()));
  }

  // A later launch hands over before it builds anything of its own. The
  // hand-over arrives through this thread's messages, so the application
  // exists by the time one is dispatched.
  static win32::Win32App* app = nullptr;
  static std::unique_ptr<win32::SingleInstance> instance;
  if (config.on_second_instance) {
    auto on_second = config.on_second_instance;
    auto claimed = win32::SingleInstance::claim(
        config.context.identifier, HandOver{config.args, current_dir()},
        [on_second](HandOver hand_over) {
          if (app == nullptr) return;
          // Answer the sender first; the program's work runs from the loop.
          (void)app->post_later([on_second, hand_over = std::move(hand_over)] { on_second(*app, hand_over); });
        },
        kHandOverWait);
    if (!claimed.ok()) {
      // Without the mutex this process simply runs on its own.
      log_warn("ravlo", fmt::format("单实例锁不可用：{}", claimed.error()));
    } else {
      instance = std::move(claimed.value());
      if (!instance->problem().empty()) log_warn("ravlo", fmt::format("单实例锁不可用：{}", instance->problem()));
      if (instance->role() == win32::SingleInstance::Role::HandedOver) end_process(config, 0);
      if (instance->role() == win32::SingleInstance::Role::HandOverFailed) {
        // Say so instead of ending quietly as if the hand-over had worked.
        const char* text = "已有一个 Ravlo 在运行，但它 10 秒内没有响应";
        log_error("ravlo", text);
        std::fprintf(stderr, "%s\n", text);
        end_process(config, 1);
      }
    }
  }

  app = new win32::Win32App(std::move(config));  // lives until the process ends
  const int code = app->run_loop();
  end_process(app->config(), code);
}

}  // namespace framework
