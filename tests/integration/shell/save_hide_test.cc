// The program's real save window in GTK on the private desktop: when the
// recording thread asks to hide it, the answer "hidden" comes only once the X
// server no longer shows it, window or frame, so the desktop recorded right
// after cannot contain it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "framework/gtk/gtk_app.h"
#include "main/save_popup.h"
#include "main/windows.h"
#include "manifest/pages/context.h"
#include "manifest/pages/page_assets.h"
#include "screen.h"
#undef Status  // Xlib's, which hides common::Status

namespace {

using namespace std::chrono_literals;

constexpr const char* kSaveTitle = "保存录像";

struct HideRound {
  bool answered = false;
  bool answer = false;
  bool shows_after_answer = true;
};

TEST(SaveWindowHideTest, AnswersHiddenOnlyOnceTheServerNoLongerShowsIt) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  std::vector<HideRound> rounds;
  std::string failure;
  std::thread asker;

  framework::AppConfig config;
  config.context = manifest::build_context(manifest::page_table(), std::nullopt);
  config.notifications = false;
  config.invoke_handler = [](framework::Invocation&) { return false; };
  config.on_run_event = [](framework::App&, framework::RunEvent&) {};
  config.setup = [&](framework::App& app) -> common::Status {
    if (auto built = app.create_window(ravlo::window_config("save")); !built.ok()) return built;
    (void)app.show("save");
    // The recording thread's side: another thread, its own wait.
    asker = std::thread([&] {
      shell_program::Screen screen;
      for (int round = 0; round < 3 && failure.empty(); ++round) {
        std::optional<shell_program::XWindowInfo> window;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
          window = screen.find(kSaveTitle);
          if (window && window->viewable) break;
          std::this_thread::sleep_for(20ms);
        }
        if (!window || !window->viewable) {
          failure = "the save window never showed";
          break;
        }
        auto [tx, rx] = common::make_oneshot<bool>();
        if (!ravlo::request_hide_save_popup(app, std::move(tx)).ok()) {
          failure = "the hide could not be posted";
          break;
        }
        // The UI thread has more to do right after (a page to render, say):
        // what it has not sent yet by the answer must not count as done.
        (void)app.post([] { std::this_thread::sleep_for(1500ms); });
        HideRound result;
        result.answered = rx.recv_for(20s, result.answer) == common::RecvStatus::Value;
        // Asked at once, on a connection of our own, as the capture would see it.
        result.shows_after_answer = screen.shows(window->id);
        rounds.push_back(result);
        (void)app.post([&app] { (void)app.show("save"); });
      }
      (void)app.post([&app] { app.exit(0); });
    });
    return {};
  };

  framework::gtk::GtkApp app(std::move(config));
  g_timeout_add_seconds(
      90,
      +[](gpointer data) {
        ADD_FAILURE() << "the hide rounds did not finish in time";
        static_cast<framework::gtk::GtkApp*>(data)->exit(1);
        return G_SOURCE_REMOVE;
      },
      &app);
  EXPECT_EQ(app.run_loop(), 0);
  if (asker.joinable()) asker.join();

  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_EQ(rounds.size(), 3u);
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_TRUE(rounds[i].answered) << "round " << i;
    EXPECT_TRUE(rounds[i].answer) << "round " << i << ": a hidden window reads as still shown";
    EXPECT_FALSE(rounds[i].shows_after_answer) << "round " << i << ": still on the screen after the answer";
  }
}

}  // namespace
