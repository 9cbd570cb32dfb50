// The GTK backend with real WebKit pages: commands and replies, events,
// window operations and their permissions, the content security policy and
// the refusal to navigate away from our own pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/gtk/gtk_app.h"
#include "support/memory_assets.h"

namespace {

using test_support::MemoryAssets;

// Shared app settings for these tests: pages are served from the in-memory assets and
// notifications are off.
framework::AppConfig app_config(std::shared_ptr<MemoryAssets> assets) {
  framework::AppConfig config;
  config.context.product_name = "Ravlo";
  config.context.identifier = "app.ravlo.recorder.test";
  config.context.assets = std::move(assets);
  config.notifications = false;
  return config;
}

// A small window of 300 by 200 showing `page`, with the label also as its title.
framework::WindowConfig page_window(const std::string& label, const std::string& page) {
  framework::WindowConfig window;
  window.label = label;
  window.page = page;
  window.title = label;
  window.width = 300;
  window.height = 200;
  return window;
}

// Runs the app's loop; pages that have not finished within `limit_s` fail
// the test and end it with 1.
int run_pages(framework::gtk::GtkApp& app, unsigned limit_s) {
  // The guard fails the test and ends the loop with 1 after `limit_s` seconds; a test that
  // finishes calls exit(0) first.
  g_timeout_add_seconds(limit_s, +[](gpointer data) {
    ADD_FAILURE() << "the pages did not finish in time";
    static_cast<framework::gtk::GtkApp*>(data)->exit(1);
    return G_SOURCE_REMOVE;
  }, &app);
  return app.run_loop();
}

// The inline script would set inlineRan, and the linked style sheet sets the probe's width to
// 37px, so page.js can report which of the two the page policy let through.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script>window.inlineRan = true;</script><link rel="stylesheet" href="style.css"></head>
<body><div id="probe"></div><script src="page.js"></script></body></html>)";

constexpr const char* kStyle = "#probe { width: 37px; }";

// Each step records its result, or its error, into `out` without stopping the rest; after
// reporting once the script tries to leave for about:blank, and 800 ms later calls still_here,
// which can only arrive if the page stayed.
constexpr const char* kScript = R"JS(
(async () => {
  const out = { label: ravlo.window.label };
  out.inline = window.inlineRan === true;
  out.styled = getComputedStyle(document.getElementById('probe')).width;
  out.echo = await ravlo.invoke('echo', { a: 1, s: '中文', nested: { b: [true, null] } });
  // Half of an emoji, as a cut string leaves it: no JSON parser takes its escape.
  try { await ravlo.invoke('echo', { cut: '\ud83d' }); out.lone = 'resolved'; } catch (e) { out.lone = e; }
  out.after_lone = await ravlo.invoke('echo', { s: '😀' });
  try { await ravlo.invoke('fail', {}); out.fail = 'resolved'; } catch (e) { out.fail = e; }
  try { await ravlo.invoke('nope'); out.nope = 'resolved'; } catch (e) { out.nope = e; }
  try {
    out.visible_before = await ravlo.window.isVisible();
    await ravlo.window.show();
    out.visible_after = await ravlo.window.isVisible();
  } catch (e) { out.window_error = e; }
  try {
    out.event = await new Promise(async (resolve, reject) => {
      try {
        await ravlo.listen('ping', (e) => resolve(e));
        await ravlo.invoke('emit_ping');
      } catch (e) { reject(e); }
    });
  } catch (e) { out.event_error = e; }
  if (out.event) out.event_keys = Object.keys(out.event.payload);
  await ravlo.invoke('report', out);
  // Leaving our own pages is refused: this page stays and can still call.
  location.href = 'about:blank';
  setTimeout(() => ravlo.invoke('still_here', { label: ravlo.window.label }), 800);
})();
)JS";

// Both windows load the same script; only "main" is granted window and event permissions, so the
// reports of the two windows differ just where permissions apply.
TEST(PageBridgeTest, PagesCallCommandsGetEventsAndUseTheirWindowWithinTheirPermissions) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  auto assets = std::make_shared<MemoryAssets>();
  assets->files["/main.html"] = kPage;
  assets->files["/other.html"] = kPage;
  assets->files["/page.js"] = kScript;
  assets->files["/style.css"] = kStyle;

  std::map<std::string, nlohmann::json> reports;
  std::set<std::string> still_here;
  framework::gtk::GtkApp* app_ptr = nullptr;

  framework::AppConfig config = app_config(assets);
  config.context.permissions.grants["window:is_visible"].push_back({{"main"}});
  config.context.permissions.grants["window:show"].push_back({{"main"}});
  config.context.permissions.grants["event:listen"].push_back({{"main"}});
  // Returning false marks a name as unknown, which the page receives as "Command nope not found".
  config.invoke_handler = [&](framework::Invocation& call) {
    if (call.name == "echo") {
      // Echo resolves with the arguments serialised again, so the page gets back what it sent
      // after a full round trip.
      call.responder.resolve(call.args.dump());
    } else if (call.name == "fail") {
      call.responder.reject("录制失败：磁盘满");
    } else if (call.name == "emit_ping") {
      nlohmann::ordered_json payload;
      payload["n"] = 1;
      // ordered_json keeps insertion order, so the page sees the keys as ["n","a"] rather than
      // sorted.
      payload["a"] = "second";  // keys keep the order they were set in
      // The event goes only to the window that asked; the handlers reach the app through app_ptr,
      // set before run_pages starts the loop.
      EXPECT_TRUE(app_ptr->emit_to(call.window_label, "ping", payload).ok());
      call.responder.resolve("null");
    } else if (call.name == "report") {
      reports[call.window_label] = call.args;
      call.responder.resolve("null");
    } else if (call.name == "still_here") {
      still_here.insert(call.window_label);
      call.responder.resolve("null");
      // Both windows have called after their attempt to navigate away, so both stayed and the run
      // can end.
      if (still_here.size() == 2) app_ptr->exit(0);
    } else {
      return false;
    }
    return true;
  };
  config.setup = [&](framework::App& app) -> common::Status {
    for (const char* label : {"main", "other"}) {
      if (auto built = app.create_window(page_window(label, std::string(label) + ".html")); !built.ok()) return built;
    }
    return {};
  };

  framework::gtk::GtkApp app(std::move(config));
  app_ptr = &app;
  ASSERT_EQ(run_pages(app, 30), 0);

  ASSERT_EQ(reports.count("main"), 1u);
  const auto& main = reports["main"];
  EXPECT_EQ(main["label"], "main");
  EXPECT_EQ(main["inline"], false) << "inline scripts are blocked by the page policy";
  EXPECT_EQ(main["styled"], "37px") << "our own style sheet loads";
  EXPECT_EQ(main["echo"], nlohmann::json::parse(R"({"a":1,"s":"中文","nested":{"b":[true,null]}})"));
  // A lone surrogate cannot be parsed, yet the call is still answered with an error and the next
  // call works.
  EXPECT_EQ(main["lone"], "malformed message") << "a call the program cannot read is answered all the same";
  EXPECT_EQ(main["after_lone"], nlohmann::json::parse(R"({"s":"😀"})"));
  EXPECT_EQ(main["fail"], "录制失败：磁盘满");
  EXPECT_EQ(main["nope"], "Command nope not found");
  EXPECT_EQ(main["visible_before"], false) << "windows are built hidden";
  EXPECT_EQ(main["visible_after"], true);
  EXPECT_EQ(main["event"], nlohmann::json::parse(R"({"event":"ping","payload":{"n":1,"a":"second"}})"));
  EXPECT_EQ(main["event_keys"], nlohmann::json::parse(R"(["n","a"])"));

  ASSERT_EQ(reports.count("other"), 1u);
  const auto& other = reports["other"];
  EXPECT_EQ(other["echo"]["a"], 1) << "program commands work from any window";
  // "other" has no grants, so window and event commands are refused by the access list while
  // program commands still work.
  EXPECT_EQ(other["window_error"], "Command window:is_visible not allowed by ACL");
  EXPECT_EQ(other["event_error"], "Command event:listen not allowed by ACL");
  EXPECT_EQ(still_here.size(), 2u);
}

// A reply may come long after the page asked (a save waits for the
// recording to stop). By then WebKit has let go of the script context the
// message arrived in, as it does when no page has written for ten seconds.
// The answer reaches the page, the page calls on, and the program lives on.
constexpr const char* kLateScript = R"JS(
(async () => {
  const out = {};
  await ravlo.listen('status', (e) => { out.status = e.payload; });
  try { out.late = await ravlo.invoke('late'); } catch (e) { out.late_error = e; }
  try { out.after = await ravlo.invoke('echo', { n: 2 }); } catch (e) { out.after_error = e; }
  await ravlo.invoke('report', out);
})();
)JS";

TEST(PageBridgeTest, AnAnswerLongAfterTheMessageReachesThePage) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  auto assets = std::make_shared<MemoryAssets>();
  assets->files["/late.html"] = R"(<!doctype html><html><body><script src="late.js"></script></body></html>)";
  assets->files["/late.js"] = kLateScript;

  // Past the ten seconds after which WebKit lets its context go.
  constexpr guint kEvent_ms = 12000;
  // The answer follows the event by one second, and both come after the ten seconds the script
  // context is kept.
  constexpr guint kLateAnswer_ms = 13000;
  framework::gtk::GtkApp* app_ptr = nullptr;
  // The responder is moved out of the Invocation into a shared_ptr so it outlives the handler
  // call; the timer gets the raw pointer, which stays valid while `waiting` holds it.
  std::shared_ptr<framework::Responder> waiting;
  std::optional<nlohmann::json> report;

  framework::AppConfig config = app_config(assets);
  config.context.permissions.grants["event:listen"].push_back({{"late"}});
  config.invoke_handler = [&](framework::Invocation& call) {
    if (call.name == "late") {
      // The call is left unanswered here; only the timers below settle it.
      waiting = std::make_shared<framework::Responder>(std::move(call.responder));
      // An event first, as the recording's end sends one before its answer.
      g_timeout_add(kEvent_ms, +[](gpointer data) {
        (void)static_cast<framework::gtk::GtkApp*>(data)->emit_to("late", "status", {{"kind", "idle"}});
        return G_SOURCE_REMOVE;
      }, app_ptr);
      g_timeout_add(kLateAnswer_ms, +[](gpointer data) {
        static_cast<framework::Responder*>(data)->resolve(R"("late answer")");
        return G_SOURCE_REMOVE;
      }, waiting.get());
    } else if (call.name == "echo") {
      call.responder.resolve(call.args.dump());
    } else if (call.name == "report") {
      report = call.args;
      call.responder.resolve("null");
      // Time for the context of the late answer to be let go of as well.
      g_timeout_add_seconds(12, +[](gpointer data) {
        static_cast<framework::gtk::GtkApp*>(data)->exit(0);
        return G_SOURCE_REMOVE;
      }, app_ptr);
    } else {
      return false;
    }
    return true;
  };
  config.setup = [&](framework::App& app) -> common::Status {
    return app.create_window(page_window("late", "late.html"));
  };

  framework::gtk::GtkApp app(std::move(config));
  app_ptr = &app;
  // 90 s leaves room for the 13 s answer and the 12 s wait that follows the report.
  ASSERT_EQ(run_pages(app, 90), 0);

  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["late"], "late answer") << report->dump();
  // A call made after the late answer still works.
  EXPECT_EQ((*report)["after"], nlohmann::json::parse(R"({"n":2})")) << report->dump();
  EXPECT_EQ((*report)["status"], nlohmann::json::parse(R"({"kind":"idle"})")) << report->dump();
}

// An answer that comes after its page has gone (the window moved on to
// another of our pages) settles nothing in the page that followed, even
// when that page's first call is of the same command.
constexpr const char* kFirstScript = R"JS(
ravlo.invoke('hold', { page: 'first' });
setTimeout(() => { location.href = 'second.html'; }, 500);
)JS";
// The second page's first call is "hold" as well, the same command the first page left waiting.
constexpr const char* kSecondScript = R"JS(
(async () => {
  const out = {};
  try { out.hold = await ravlo.invoke('hold', { page: 'second' }); } catch (e) { out.hold_error = e; }
  await ravlo.invoke('report', out);
})();
)JS";

// The first page's answer is sent after the window has moved on; the second page must settle only
// with its own answer.
TEST(PageBridgeTest, AnAnswerForAPageThatHasGoneSettlesNothingInTheNext) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  auto assets = std::make_shared<MemoryAssets>();
  assets->files["/first.html"] = R"(<!doctype html><html><body><script src="first.js"></script></body></html>)";
  assets->files["/first.js"] = kFirstScript;
  assets->files["/second.html"] = R"(<!doctype html><html><body><script src="second.js"></script></body></html>)";
  assets->files["/second.js"] = kSecondScript;

  framework::gtk::GtkApp* app_ptr = nullptr;
  std::shared_ptr<framework::Responder> first_page;
  std::shared_ptr<framework::Responder> second_page;
  std::optional<nlohmann::json> report;

  framework::AppConfig config = app_config(assets);
  config.invoke_handler = [&](framework::Invocation& call) {
    // The first page's responder is kept unanswered until the second page has made its own call.
    if (call.name == "hold" && call.args.value("page", "") == "first") {
      first_page = std::make_shared<framework::Responder>(std::move(call.responder));
    } else if (call.name == "hold") {
      // The first page's answer goes out first; the second page's a little later.
      if (first_page) first_page->resolve(R"("for the first page")");
      second_page = std::make_shared<framework::Responder>(std::move(call.responder));
      // The second page's own answer follows 500 ms later, after the stray one has had its chance
      // to arrive.
      g_timeout_add(500, +[](gpointer data) {
        static_cast<framework::Responder*>(data)->resolve(R"("for the second page")");
        return G_SOURCE_REMOVE;
      }, second_page.get());
    } else if (call.name == "report") {
      report = call.args;
      call.responder.resolve("null");
      app_ptr->exit(0);
    } else {
      return false;
    }
    return true;
  };
  config.setup = [&](framework::App& app) -> common::Status {
    return app.create_window(page_window("pages", "first.html"));
  };

  framework::gtk::GtkApp app(std::move(config));
  app_ptr = &app;
  ASSERT_EQ(run_pages(app, 60), 0);

  ASSERT_TRUE(first_page) << "the first page's call never came";
  ASSERT_TRUE(report.has_value());
  // Only the second page's answer may settle its call.
  EXPECT_EQ((*report)["hold"], "for the second page") << report->dump();
}

}  // namespace
