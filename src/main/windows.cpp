/*
 * Opens and raises the "settings" and "save" windows and schedules a delayed fallback reveal for
 * them. show_window can be called from any thread: it gives each "save" opening a new popup
 * generation and posts open_window to the UI thread. open_window either builds the hidden window
 * or sends "refresh" to the one that exists, and on some paths starts a reveal through the app's
 * RevealTimer. After kRevealDelay the reveal posts reveal_fallback back to the UI thread.
 * reveal_fallback shows the window only if it is still hidden and, for "save", only if its
 * generation is still current and work is pending.
 */
#include "main/windows.h"

#include <thread>

#include <fmt/format.h>

#include "common/log/log.h"
#include "main/save_popup.h"
#include "main/state.h"

namespace ravlo {
namespace {

class ThreadRevealTimer final : public RevealTimer {
 public:
  // Each call starts a detached thread that sleeps and then runs the task on that thread. The
  // tasks in this file only post to the UI thread, so the wait never blocks the UI.
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::thread([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    }).detach();
  }
};

RevealTimer& reveal_timer(framework::App& app) {
  // A RevealTimer registered in the app's state wins. Without one, a single function-static thread
  // timer serves every app.
  if (app.has_state<RevealTimer>()) return app.state<RevealTimer>();
  static ThreadRevealTimer timer;
  return timer;
}

// The statuses are discarded, so a failure in one step does not stop the next.
void show_and_focus(framework::App& app, const std::string& label) {
  (void)app.show(label);
  (void)app.unminimize(label);
  (void)app.set_focus(label);
}

}  // namespace

framework::WindowConfig window_config(const std::string& label) {
  framework::WindowConfig config;
  config.label = label;
  config.page = fmt::format("{}.html", label);
  // Any label other than "save" gets the settings attributes. For example, "settings" gives 760 x
  // 720, resizable, minimum 640 x 480, not on top.
  const bool save = label == "save";
  config.title = save ? "保存录像" : "Ravlo 设置";
  config.width = save ? 480 : 760;
  config.height = save ? 410 : 720;
  config.min_width = save ? 480 : 640;
  config.min_height = save ? 410 : 480;
  config.resizable = !save;
  config.always_on_top = save;
  config.decorations = false;
  config.shadow = true;
  config.centered = true;
  // Windows are built hidden; the page shows its window once drawn, or reveal_fallback does.
  config.visible = false;
  config.file_drop = false;
  config.background = framework::Rgba{10, 10, 10, 255};
  return config;
}

void show_window(framework::App& app, const std::string& label) {
  WindowTask task{std::nullopt, &app, label};
  // fetch_add returns the old value, so the task holds the new counter value. A counter at 4
  // becomes 5 and the task carries 5, which reveal_fallback later compares against.
  if (label == "save") task.generation = app.state<State>().popup_generation.fetch_add(1) + 1;
  (void)app.post([task] { open_window(task); });
}

void spawn_reveal_thread(framework::App& app, const std::string& label, std::optional<std::uint64_t> generation) {
  WindowTask task{generation, &app, label};
  // There are two hops: the timer waits off the UI thread, then posts the check so that
  // reveal_fallback runs on the UI thread. The task is captured by value, so the label and
  // generation outlive the caller's arguments.
  reveal_timer(app).after(kRevealDelay, [task] { (void)task.app->post([task] { reveal_fallback(task); }); });
}

void open_window(const WindowTask& task) {
  framework::App& app = *task.app;
  if (!app.has_window(task.label)) {
    // The reveal starts first: a build that fails leaves it nothing to show.
    spawn_reveal_thread(app, task.label, task.generation);
    // If creation fails, the reveal already started later finds no window and returns.
    if (!app.create_window(window_config(task.label)).ok()) return;
    if (task.label == "save") {
      (void)app.add_window_listener("save", [&app](framework::WindowEvent& event) { on_save_window_event(app, event); });
    }
    return;
  }
  (void)app.emit_to(task.label, "refresh", nullptr);
  if (task.label != "save") {
    show_and_focus(app, task.label);
    return;
  }
  // A visible save window is raised at once. A hidden one is left to its page or to a new reveal.
  // A failed visibility read counts as hidden.
  auto visible = app.is_visible(task.label);
  if (visible.ok() && visible.value()) {
    show_and_focus(app, task.label);
  } else {
    // The page reloads on "refresh" and shows itself when it has work.
    spawn_reveal_thread(app, task.label, task.generation);
  }
}

void reveal_fallback(const WindowTask& task) {
  framework::App& app = *task.app;
  // Settings reveals carry no generation and skip both checks.
  if (task.generation) {
    // A later opening, close or hide has bumped the counter, so this reveal is stale.
    if (app.state<State>().popup_generation.load() != *task.generation) return;
    if (!has_pending_work(app)) return;
  }
  if (!app.has_window(task.label)) return;
  auto visible = app.is_visible(task.label);
  // A failed visibility read or an already shown window ends the reveal. Only a window still
  // hidden after the wait is shown, with a warning.
  if (!visible.ok() || visible.value()) return;
  common::log_warn("ravlo", fmt::format("{} 页面 1.5 秒内没画完，兜底显示", task.label));
  (void)app.show(task.label);
  (void)app.set_focus(task.label);
}

}  // namespace ravlo
