#include "main/recorder_thread.h"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/log/log.h"
#include "framework/run.h"
#include "main/memory_release.h"
#include "main/recorder_shell.h"
#include "main/state.h"
#include "platform/platform.h"
#include "recorder/capture/desktop_lookup.h"
#include "recorder/engine/files.h"
#include "recorder/engine/obs_capture.h"
#include "recorder/engine/platform_adapter.h"
#include "recorder/engine/recorder.h"
#include "recorder/engine/system_ports.h"
#include "recorder/obs/startup.h"

namespace ravlo {

namespace {

void run_recording(framework::App& app, recorder::RecorderReceiver rx, std::shared_ptr<std::atomic<bool>> mic_muted) {
  namespace engine = recorder::engine;
  RecorderShell shell(app, std::move(mic_muted));
  engine::SystemPlatform platform;
  engine::SystemClock clock;
  engine::ChannelInbox channel(std::move(rx));
  // Outlives the inbox that asks it.
  MemoryReleaser releaser([] { platform::release_free_memory(); });
  MemoryReleasingInbox inbox(channel, shell, [&releaser] { releaser.request(); });

  // Before libobs: nothing may write into a work folder while it is saved.
  engine::RecordingFiles files(shell, platform);
  engine::recover_at_start(files, framework::settings_lock_held());

  recorder::obs::StartupOptions options;
  const auto config_dir = app.state<State>().config_path.parent_path();
  options.module_config_dir = config_dir.empty() ? std::string("obs") : common::path_to_utf8(config_dir / "obs");
  options.desktop = recorder::capture::platform_desktop_lookup();
  // Another libobs build (or, in tests, one that cannot start) may be named.
  if (auto library = platform::environment_text("RAVLO_LIBOBS")) options.library = *library;
  auto context = recorder::obs::start_obs(options);
  if (!context.ok()) {
    const std::string text = fmt::format("录制内核启动失败，无法录制：{}", context.error());
    common::log_warn("ravlo", fmt::format("通知：{}", text));
    shell.show_notification(text);
    return;
  }
  common::log_info("ravlo::recorder", "录制内核已启动");

  engine::ObsCapture capture(context.value());
  engine::Recorder recorder(engine::Ports{clock, inbox, platform, capture, shell});
  recorder.run();
}

}  // namespace

void run_recorder_thread(framework::App& app, recorder::RecorderReceiver rx,
                         std::shared_ptr<std::atomic<bool>> mic_muted) {
  // The loop catches what escapes a pass; this is for the start-up around it,
  // so that a failure there never takes the whole program down.
  std::string what;
  try {
    run_recording(app, std::move(rx), std::move(mic_muted));
    return;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown error";
  }
  const std::string text = fmt::format("录制线程出错：{}", what);
  common::log_error("ravlo::recorder", text);
  common::log_warn("ravlo", fmt::format("通知：{}", text));
  (void)app.notify("Ravlo", text);
}

}  // namespace ravlo
