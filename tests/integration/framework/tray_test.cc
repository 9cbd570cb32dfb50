// The GTK backend's tray on both kinds of host: every image it is given is
// what the host shows at once (no icon files to find later), and the icon
// follows the StatusNotifierWatcher as it comes and goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "framework/gtk/gtk_app.h"
#include "support/dbus_standins.h"
#include "support/xembed_tray.h"

// Xlib's macros: after the headers that use their names.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

framework::RgbaImage solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, int size = 64) {
  framework::RgbaImage image{size, size, {}};
  for (int i = 0; i < size * size; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

// The host's blocking calls reach our own bus objects, which answer on this
// thread: make them from another one while this one runs the loop.
template <class F>
auto off_thread(F call) {
  auto result = std::async(std::launch::async, call);
  EXPECT_TRUE(pump_until([&] { return result.wait_for(0ms) == std::future_status::ready; }, 20s));
  return result.get();
}

framework::AppConfig app_config() {
  framework::AppConfig config;
  config.context.product_name = "Ravlo";
  config.context.identifier = "app.ravlo.recorder.test";
  config.notifications = false;
  return config;
}

TEST(TrayTest, EveryImageAndTooltipReachesBothHostsAtOnceAndTheIconFollowsTheWatcher) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  framework::gtk::GtkApp app(app_config());

  // The blink's frames and the idle image, told apart by colour.
  const std::vector<framework::RgbaImage> frames = {solid(239, 68, 68), solid(23, 23, 23), solid(40, 90, 200, 32),
                                                    solid(239, 68, 68)};

  auto host = std::make_unique<testing_support::TrayHost>();
  ASSERT_TRUE(pump_until([&] { return host->owned(); }, 5s));
  framework::TrayConfig tray;
  tray.id = "main";
  tray.image = frames[2];
  tray.tooltip = "Ravlo - 空闲";
  tray.menu = {framework::MenuItem::text("a", "A")};
  ASSERT_TRUE(app.create_tray(std::move(tray)).ok());
  ASSERT_TRUE(pump_until([&] { return !host->items.empty(); }, 10s)) << "registered with the watcher";
  const auto item = host->items.front();

  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(app.set_tray_image("main", frames[i]).ok());
    const auto pixmaps = off_thread([&] { return host->icon_pixmaps(item); });
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, frames[i].width);
    EXPECT_EQ(pixmaps[0].height, frames[i].height);
    EXPECT_TRUE(pixmaps[0].rgba == frames[i].pixels);
  }
  ASSERT_TRUE(app.set_tray_tooltip("main", "Ravlo - ● 正在录制游戏：LOL").ok());
  EXPECT_EQ(off_thread([&] { return host->tooltip(item); }), "Ravlo - ● 正在录制游戏：LOL");
  EXPECT_EQ(off_thread([&] { return host->item_string(item, "Title"); }), "Ravlo - ● 正在录制游戏：LOL");

  // The watcher goes: the icon docks in the system tray, with the latest
  // image and tooltip, and every later image is drawn there at once.
  testing_support::XEmbedTray system_tray;
  ASSERT_TRUE(system_tray.owned());
  host.reset();
  ASSERT_TRUE(pump_until(
      [&] {
        system_tray.process();
        return !system_tray.icons().empty();
      },
      10s));
  const Window icon = system_tray.icons().front();
  EXPECT_EQ(system_tray.icon_title(icon), "Ravlo - ● 正在录制游戏：LOL");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(app.set_tray_image("main", frames[i]).ok());
    const auto& px = frames[i].pixels;
    const unsigned long expected = (static_cast<unsigned long>(px[0]) << 16) | (px[1] << 8) | px[2];
    std::optional<unsigned long> shown;
    EXPECT_TRUE(pump_until(
        [&] {
          shown = system_tray.icon_pixel(icon);
          return shown == expected;
        },
        10s))
        << std::hex << "shown " << shown.value_or(0) << ", expected " << expected;
  }
  ASSERT_TRUE(app.set_tray_tooltip("main", "Ravlo - 空闲").ok());
  EXPECT_TRUE(pump_until([&] { return system_tray.icon_title(icon) == "Ravlo - 空闲"; }, 10s));

  // A watcher comes back: the item registers again and leaves the system tray.
  testing_support::TrayHost again;
  EXPECT_TRUE(pump_until([&] { return !again.items.empty(); }, 10s)) << "registered again";
  EXPECT_TRUE(pump_until(
      [&] {
        system_tray.process();
        return system_tray.icons().empty();
      },
      10s))
      << "left the system tray";
}

// The tray's docked icon windows once it has settled: waits for one, then a
// while longer, so a second one docking late is seen too.
std::vector<Window> docked_icons(testing_support::XEmbedTray& tray) {
  pump_until(
      [&] {
        tray.process();
        return !tray.icons().empty();
      },
      10s);
  pump_until(
      [&] {
        tray.process();
        return false;
      },
      1s);
  return tray.icons();
}

TEST(TrayTest, TheSystemTrayIconDocksAgainInTheNextTrayAfterOneQuitsOrCrashes) {
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  framework::gtk::GtkApp app(app_config());

  auto system_tray = std::make_unique<testing_support::XEmbedTray>();
  ASSERT_TRUE(system_tray->owned());
  int double_clicks = 0;
  framework::TrayConfig tray;
  tray.id = "main";
  tray.image = solid(40, 90, 200, 32);
  tray.tooltip = "Ravlo - 空闲";
  tray.menu = {framework::MenuItem::text("a", "A")};
  tray.on_icon_event = [&](const framework::TrayIconEvent& event) {
    if (event.kind == framework::TrayIconEvent::Kind::DoubleClick) ++double_clicks;
  };
  ASSERT_TRUE(app.create_tray(std::move(tray)).ok());
  ASSERT_EQ(docked_icons(*system_tray).size(), 1u);

  // While the icon is docked it changes; what it shows then is what comes back.
  const framework::RgbaImage recording = solid(239, 68, 68);
  ASSERT_TRUE(app.set_tray_image("main", recording).ok());
  ASSERT_TRUE(app.set_tray_tooltip("main", "Ravlo - ● 正在录制游戏：LOL").ok());

  // A tray that quits hands the icon back; one that crashes takes its window
  // down with its own. Either way the next tray gets exactly one icon.
  for (const bool crashed : {false, true}) {
    SCOPED_TRACE(crashed ? "after a crash" : "after a clean quit");
    // When the server destroys the icon's window, GTK still frees the
    // picture it drew through, which went with the window: that X error is
    // GTK's own and harmless, but its default handler would end the test.
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    crashed ? system_tray->crash() : system_tray->quit();
    pump_until([] { return false; }, 1s);  // the loss reaches the icon before the next tray comes
    gdk_x11_display_error_trap_pop_ignored(display);
    system_tray = std::make_unique<testing_support::XEmbedTray>();
    ASSERT_TRUE(system_tray->owned());
    const std::vector<Window> icons = docked_icons(*system_tray);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_TRUE(pump_until([&] { return system_tray->icon_title(icons[0]) == "Ravlo - ● 正在录制游戏：LOL"; }, 10s));
    EXPECT_TRUE(pump_until([&] { return system_tray->icon_pixel(icons[0]) == 0xEF4444ul; }, 10s))
        << system_tray->describe(icons[0]);

    const int before = double_clicks;
    system_tray->click(icons[0], 1);
    system_tray->click(icons[0], 1);
    EXPECT_TRUE(pump_until([&] { return double_clicks > before; }, 10s)) << "the double click reached the handler";
  }
}

}  // namespace
