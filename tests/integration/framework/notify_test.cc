// Desktop notifications reach the desktop's notification service (here a
// stand-in on the private bus) with the product name as title.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/gtk/gtk_app.h"
#include "support/dbus_standins.h"

namespace {

TEST(NotifyTest, NotificationsReachTheNotificationService) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  testing_support::NotificationService service;
  ASSERT_TRUE(testing_support::pump_until([&] { return service.owned(); }, std::chrono::seconds(5)));

  framework::AppConfig config;
  config.context.product_name = "Ravlo";
  config.context.identifier = "app.ravlo.recorder.test";
  config.notifications = true;
  config.setup = [](framework::App& app) -> common::Status {
    // From another thread, as the recording thread does.
    std::thread([&app] {
      // join() keeps setup waiting until both notify calls have returned.
      EXPECT_TRUE(app.notify("Ravlo", "开始录制 LOL").ok());
      EXPECT_TRUE(app.notify("Ravlo", "录制内核启动失败，无法录制：x").ok());
    }).join();
    return {};
  };
  framework::gtk::GtkApp app(std::move(config));
  // Polls every 50 ms and ends the loop once two notes have arrived, or after 200 ticks, about 10
  // s, so a missing note fails the checks below instead of hanging.
  struct Watch {
    framework::gtk::GtkApp* app;
    testing_support::NotificationService* service;
    int ticks = 0;
  } watch{&app, &service};
  g_timeout_add(50, +[](gpointer data) -> gboolean {
    auto* w = static_cast<Watch*>(data);
    if (w->service->notes.size() >= 2 || ++w->ticks > 200) {
      w->app->exit(0);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &watch);
  ASSERT_EQ(app.run_loop(), 0);

  ASSERT_EQ(service.notes.size(), 2u);
  EXPECT_EQ(service.notes[0].app_name, "Ravlo");
  EXPECT_EQ(service.notes[0].summary, "Ravlo");
  EXPECT_EQ(service.notes[0].body, "开始录制 LOL");
  EXPECT_EQ(service.notes[1].body, "录制内核启动失败，无法录制：x");
}

}  // namespace
