// WebKit's helper processes live only while a window does: the tray program
// that waits for games runs no web or network process of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "framework/gtk/gtk_app.h"
#include "support/proc_entries.h"

namespace {

using namespace std::chrono_literals;

// Our own children whose name starts with "WebKit" (web and network
// processes), other than those in `earlier`.
std::set<std::string> webkit_children(const std::set<std::string>& earlier = {},
                                      const std::string& prefix = "WebKit") {
  std::set<std::string> found;
  for (const auto& process : test_support::proc_entries("/proc")) {
    if (process.parent == getpid() && process.state != "Z" && process.name.rfind(prefix, 0) == 0 &&
        earlier.count(process.id) == 0) {
      found.insert(process.id);
    }
  }
  return found;
}

class OnePage final : public framework::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    std::string body;
    if (key == "/page.html") {
      body = R"(<!doctype html><html><body><script src="page.js"></script></body></html>)";
    } else if (key == "/page.js") {
      body = "ravlo.invoke('loaded', {});";
    } else {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(body.begin(), body.end());
  }
};

// Runs `step` on the loop every 100 ms until it returns true.
void every_100ms(std::function<bool()> step) {
  g_timeout_add(100, +[](gpointer data) -> gboolean {
    auto* fn = static_cast<std::function<bool()>*>(data);
    if ((*fn)()) {
      delete fn;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, new std::function<bool()>(std::move(step)));
}

TEST(WebProcessTest, WebProcessesRunOnlyWhileAWindowIsOpen) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Earlier tests in this process may leave their windows, and so their
  // helpers, behind: only helpers started from here on count.
  const std::set<std::string> earlier = webkit_children();
  auto count_ours = [&earlier] { return static_cast<int>(webkit_children(earlier).size()); };

  int loads = 0;
  int children_before_window = -1;
  int children_with_window = -1;
  int children_after_close = -1;
  framework::gtk::GtkApp* app_ptr = nullptr;

  auto open_page = [&] {
    framework::WindowConfig window;
    window.label = "page";
    window.page = "page.html";
    window.title = "page";
    window.width = 300;
    window.height = 200;
    EXPECT_TRUE(app_ptr->create_window(window).ok());
  };

  framework::AppConfig config;
  config.context.product_name = "Ravlo";
  config.context.identifier = "app.ravlo.recorder.test";
  config.context.assets = std::make_shared<OnePage>();
  config.notifications = false;
  config.invoke_handler = [&](framework::Invocation& call) {
    if (call.name != "loaded") return false;
    call.responder.resolve("null");
    ++loads;
    if (loads == 1) {
      children_with_window = count_ours();
      // Closed from the loop, not from inside the page's own call.
      every_100ms([&, closed = false, started = std::chrono::steady_clock::now()]() mutable {
        if (!closed) {
          closed = true;
          EXPECT_TRUE(app_ptr->close("page").ok());
          return false;
        }
        // Once the window is gone, its helpers must end.
        children_after_close = count_ours();
        if (children_after_close > 0 && std::chrono::steady_clock::now() - started < 30s) return false;
        open_page();  // and a later window works again
        return true;
      });
    } else {
      app_ptr->exit(0);
    }
    return true;
  };
  config.setup = [&](framework::App&) -> common::Status {
    // The program idles for a while before anyone opens a window.
    g_timeout_add(1500, +[](gpointer data) -> gboolean {
      (*static_cast<std::function<void()>*>(data))();
      return G_SOURCE_REMOVE;
    }, new std::function<void()>([&] {
      children_before_window = count_ours();
      open_page();
    }));
    return {};
  };
  config.on_run_event = [](framework::App&, framework::RunEvent& event) {
    if (event.kind == framework::RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
  };

  framework::gtk::GtkApp app(std::move(config));
  app_ptr = &app;
  g_timeout_add_seconds(80, +[](gpointer data) -> gboolean {
    ADD_FAILURE() << "the pages did not load in time";
    static_cast<framework::gtk::GtkApp*>(data)->exit(1);
    return G_SOURCE_REMOVE;
  }, &app);
  ASSERT_EQ(app.run_loop(), 0);

  EXPECT_EQ(children_before_window, 0) << "a web process runs while no window is open";
  EXPECT_GE(children_with_window, 1) << "the page loaded without any WebKit helper: the count is wrong";
  EXPECT_EQ(children_after_close, 0) << "WebKit helpers outlive the last window";
  EXPECT_EQ(loads, 2) << "a window opened after the last one closed does not load its page";
}

// Kept warm while something records, the web process runs before any window
// opens, the window opened then draws in it rather than in a new one, and it
// still ends with the last window once nothing is kept warm.
TEST(WebProcessTest, WarmPagesRunBeforeAWindowServeItAndEndWithTheLastWindow) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::set<std::string> earlier = webkit_children();
  auto count_ours = [&earlier] { return static_cast<int>(webkit_children(earlier).size()); };
  auto web_processes = [&earlier] { return webkit_children(earlier, "WebKitWebProc"); };

  enum class Step { WarmingUp, WindowOpen, WindowClosing, WarmWithoutWindow, CoolingDown, Done };
  Step step = Step::WarmingUp;
  int children_before_warm = -1;
  int children_warm = -1;
  std::set<std::string> warm_web;
  std::set<std::string> web_with_window;
  int children_after_close = -1;
  int children_after_cooling = -1;
  int loads = 0;
  framework::gtk::GtkApp* app_ptr = nullptr;

  framework::AppConfig config;
  config.context.product_name = "Ravlo";
  config.context.identifier = "app.ravlo.recorder.test";
  config.context.assets = std::make_shared<OnePage>();
  config.notifications = false;
  config.invoke_handler = [&](framework::Invocation& call) {
    if (call.name != "loaded") return false;
    call.responder.resolve("null");
    ++loads;
    web_with_window = web_processes();
    // Recording ends while the window is open: the window keeps its page.
    app_ptr->keep_pages_warm(false);
    step = Step::WindowClosing;
    return true;
  };
  config.setup = [&](framework::App& app) -> common::Status {
    app.keep_pages_warm(false);  // nothing recorded yet: nothing to drop
    every_100ms([&, started = std::chrono::steady_clock::now()]() mutable {
      const bool in_time = std::chrono::steady_clock::now() - started < 60s;
      switch (step) {
        case Step::WarmingUp:
          if (children_before_warm < 0) {
            children_before_warm = count_ours();
            app_ptr->keep_pages_warm(true);
            return false;
          }
          warm_web = web_processes();
          if (warm_web.empty() && in_time) return false;
          children_warm = count_ours();
          step = Step::WindowOpen;
          {
            framework::WindowConfig window;
            window.label = "page";
            window.page = "page.html";
            window.title = "page";
            window.width = 300;
            window.height = 200;
            EXPECT_TRUE(app_ptr->create_window(window).ok());
          }
          return false;
        case Step::WindowOpen:
          return false;  // until the page has loaded
        case Step::WindowClosing:
          if (app_ptr->has_window("page")) {
            EXPECT_TRUE(app_ptr->close("page").ok());
            return false;
          }
          children_after_close = count_ours();
          if (children_after_close > 0 && in_time) return false;
          // A recording that starts and ends with no window opened.
          app_ptr->keep_pages_warm(true);
          step = Step::WarmWithoutWindow;
          return false;
        case Step::WarmWithoutWindow:
          if (web_processes().empty() && in_time) return false;
          app_ptr->keep_pages_warm(false);
          step = Step::CoolingDown;
          return false;
        case Step::CoolingDown:
          children_after_cooling = count_ours();
          if (children_after_cooling > 0 && in_time) return false;
          step = Step::Done;
          app_ptr->exit(0);
          return true;
        case Step::Done:
          return true;
      }
      return true;
    });
    return {};
  };
  config.on_run_event = [](framework::App&, framework::RunEvent& event) {
    if (event.kind == framework::RunEvent::Kind::ExitRequested && !event.exit_code) event.prevent_exit = true;
  };

  framework::gtk::GtkApp app(std::move(config));
  app_ptr = &app;
  g_timeout_add_seconds(150, +[](gpointer data) -> gboolean {
    ADD_FAILURE() << "the steps did not end in time";
    static_cast<framework::gtk::GtkApp*>(data)->exit(1);
    return G_SOURCE_REMOVE;
  }, &app);
  ASSERT_EQ(app.run_loop(), 0);

  EXPECT_EQ(children_before_warm, 0);
  EXPECT_GE(children_warm, 1) << "no web process runs while pages are kept warm";
  EXPECT_FALSE(warm_web.empty());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(web_with_window, warm_web) << "the window did not draw in the warm web process";
  EXPECT_EQ(children_after_close, 0) << "WebKit helpers outlive the last window after warmth ended";
  EXPECT_EQ(children_after_cooling, 0) << "WebKit helpers outlive the warmth with no window";
}

}  // namespace
