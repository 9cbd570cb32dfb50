/*
 * Checks the two window configurations and how show_window opens, reuses and reveals them. Each
 * opening builds or reuses a hidden window and schedules a reveal on the RevealTimer after 1500
 * ms. A reveal whose window is still hidden shows and focuses it and logs the fallback warning.
 * For the save window, each opening and each close bumps popup_generation, so only the reveal from
 * the latest opening acts, and only while a choice or an existing pending file is waiting. The
 * fixture's fake timer lets each test decide when reveals run.
 */
#include "main/save_popup.h"
#include "main/windows.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

using WindowsTest = ShellTest;

TEST(WindowConfigTest, AttributesOfTheTwoWindows) {
  struct Case {
    std::string label, page, title;
    int width, height, min_width, min_height;
    bool resizable, always_on_top;
  };
  // The save window is fixed in size (its minimum equals its size), is not resizable and stays on
  // top. The settings window can shrink to 640 by 480.
  for (const auto& c : {Case{"settings", "settings.html", "Ravlo 设置", 760, 720, 640, 480, true, false},
                        Case{"save", "save.html", "保存录像", 480, 410, 480, 410, false, true}}) {
    SCOPED_TRACE(c.label);
    auto config = ravlo::window_config(c.label);
    EXPECT_EQ(config.page, c.page);
    EXPECT_EQ(config.title, c.title);
    EXPECT_EQ(std::make_pair(config.width, config.height), std::make_pair(c.width, c.height));
    EXPECT_EQ(std::make_pair(config.min_width, config.min_height), std::make_pair(c.min_width, c.min_height));
    EXPECT_EQ(config.resizable, c.resizable);
    EXPECT_EQ(config.always_on_top, c.always_on_top);
    // Both windows start hidden and undecorated, are centered, take no file drops and have an
    // opaque background of 10, 10, 10.
    EXPECT_FALSE(config.visible);
    EXPECT_FALSE(config.decorations);
    EXPECT_TRUE(config.centered);
    EXPECT_FALSE(config.file_drop);
    EXPECT_EQ(config.background.r, 10);
    EXPECT_EQ(config.background.g, 10);
    EXPECT_EQ(config.background.b, 10);
    EXPECT_EQ(config.background.a, 255);
  }
}

TEST_F(WindowsTest, FirstSaveOpeningIsGenerationOneAndShownAfterTheDelayWhenWorkWaits) {
  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  // The first save opening moves popup_generation from 0 to 1. The window is built hidden, and one
  // reveal waits 1500 ms.
  EXPECT_EQ(state->popup_generation.load(), 1u);
  ASSERT_TRUE(app.has_window("save"));
  EXPECT_FALSE(app.windows["save"].visible);
  ASSERT_EQ(timer->waiting.size(), 1u);
  EXPECT_EQ(timer->waiting[0].delay, std::chrono::milliseconds(1500));

  // Minimising before the reveal shows that the fallback shows and focuses the window but leaves
  // it minimised.
  app.windows["save"].minimized = true;
  timer->elapse();
  EXPECT_TRUE(app.windows["save"].visible);
  EXPECT_EQ(app.windows["save"].focus_calls, 1);
  EXPECT_EQ(app.windows["save"].unminimize_calls, 0) << "the fallback does not unminimise";
  EXPECT_EQ(warnings_containing("save 页面 1.5 秒内没画完，兜底显示"), 1);
}

TEST_F(WindowsTest, ARevealFindsNothingToDoWhenThePageShowedItself) {
  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  // Once the window is visible through focus_save_popup, the later reveal finds nothing to do: one
  // show call and no warning.
  ravlo::focus_save_popup(app);  // what reveal_save does
  timer->elapse();
  EXPECT_EQ(app.windows["save"].show_calls, 1);
  EXPECT_EQ(warnings_containing("兜底显示"), 0);
}

TEST_F(WindowsTest, ClosingBeforeTheDelayMakesTheRevealStale) {
  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  // Closing bumps the generation to 2, so the waiting reveal, taken at 1, is stale. It stays inert
  // even with a new window under the same label and a new choice waiting.
  ASSERT_TRUE(app.close("save").ok());
  EXPECT_EQ(state->popup_generation.load(), 2u);
  // A new window built with the same label must not be shown by the old reveal.
  ASSERT_TRUE(app.create_window(ravlo::window_config("save")).ok());
  wait_for_choice(1, 2);
  timer->elapse();
  EXPECT_FALSE(app.windows["save"].visible);
}

TEST_F(WindowsTest, OfTwoOpeningsWhileHiddenOnlyTheLatestRevealShows) {
  // An existing pending file gives the reveal work without any choice.
  add_pending(true);
  ravlo::show_window(app, "save");
  // The second opening reuses the hidden window and sends it a refresh event with a null payload.
  // It adds a second reveal, and only the one holding generation 2 shows, giving one show and one
  // warning.
  ravlo::show_window(app, "save");
  EXPECT_EQ(state->popup_generation.load(), 2u);
  EXPECT_EQ(app.created.size(), 1u) << "the second opening reuses the hidden window";
  ASSERT_EQ(app.windows["save"].emitted.size(), 1u);
  EXPECT_EQ(app.windows["save"].emitted[0].first, "refresh");
  EXPECT_TRUE(app.windows["save"].emitted[0].second.is_null());
  ASSERT_EQ(timer->waiting.size(), 2u);
  timer->elapse();
  EXPECT_EQ(app.windows["save"].show_calls, 1);
  EXPECT_EQ(warnings_containing("兜底显示"), 1);
}

TEST_F(WindowsTest, OpeningAVisibleSaveWindowRaisesItWithoutAReveal) {
  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  timer->elapse();
  app.windows["save"].minimized = true;
  // A save window that is already visible is unminimised, refreshed and focused at once, and no
  // reveal is scheduled.
  ravlo::show_window(app, "save");
  EXPECT_TRUE(timer->waiting.empty());
  EXPECT_FALSE(app.windows["save"].minimized);
  EXPECT_EQ(app.windows["save"].emitted.back().first, "refresh");
  EXPECT_GE(app.windows["save"].focus_calls, 2);
}

TEST_F(WindowsTest, OpeningAnExistingSettingsWindowShowsItAtOnce) {
  ravlo::show_window(app, "settings");
  // Only the save window changes popup_generation.
  EXPECT_EQ(state->popup_generation.load(), 0u) << "only the save window counts openings";
  ASSERT_EQ(timer->waiting.size(), 1u);
  app.windows["settings"].minimized = true;
  // A second opening of an existing settings window, even a hidden one, shows, unminimises and
  // focuses it right away, without another reveal.
  ravlo::show_window(app, "settings");
  EXPECT_EQ(timer->waiting.size(), 1u) << "no second reveal";
  EXPECT_TRUE(app.windows["settings"].visible);
  EXPECT_FALSE(app.windows["settings"].minimized);
  EXPECT_EQ(app.windows["settings"].focus_calls, 1);
  EXPECT_EQ(app.windows["settings"].emitted.at(0).first, "refresh");
}

TEST_F(WindowsTest, ASettingsPageThatNeverRevealsIsShownWithAWarning) {
  // The settings reveal needs no waiting work: it shows the hidden window and warns.
  ravlo::show_window(app, "settings");
  EXPECT_FALSE(app.windows["settings"].visible);
  timer->elapse();
  EXPECT_TRUE(app.windows["settings"].visible);
  EXPECT_EQ(app.windows["settings"].focus_calls, 1);
  EXPECT_EQ(warnings_containing("settings 页面 1.5 秒内没画完，兜底显示"), 1);
}

TEST_F(WindowsTest, ARevealDoesNothingWithoutWorkOrWindow) {
  struct Case {
    const char* name;
    std::function<void(WindowsTest&)> arrange;
  };
  // Three setups with nothing to save: no choice and no pending file; pending paths missing from
  // disk; and a pending file while the status is a desktop recording. State carries from one case
  // into the next, and only the windows are cleared.
  const std::vector<Case> cases = {
      {"no choice, no pending", [](WindowsTest&) {}},
      {"pending files all gone", [](WindowsTest& t) { t.add_pending(false); }},
      {"desktop recorded, pending file exists",
       [](WindowsTest& t) {
         t.add_pending(true);
         t.state->status.replace(recorder::RecordingStatus::desktop("LOL", "HDMI-1"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    ravlo::show_window(app, "save");
    timer->elapse();
    EXPECT_FALSE(app.windows["save"].visible);
    app.windows.clear();
  }
  EXPECT_EQ(warnings_containing("兜底显示"), 0);
}

TEST_F(WindowsTest, AFailedBuildLeavesTheRevealNothingToShow) {
  // The reveal is scheduled before the build, so it runs with no window; it must not warn. The
  // next opening builds normally.
  app.fail_next_create = true;
  ravlo::show_window(app, "settings");
  EXPECT_FALSE(app.has_window("settings"));
  ASSERT_EQ(timer->waiting.size(), 1u) << "the reveal starts before the build";
  timer->elapse();
  EXPECT_FALSE(app.has_window("settings"));
  EXPECT_EQ(warnings_containing("兜底显示"), 0);
  ravlo::show_window(app, "settings");
  EXPECT_TRUE(app.has_window("settings")) << "the next opening tries again";
}

TEST_F(WindowsTest, AFailedVisibilityQueryCountsAsHiddenWhenOpeningAndStopsTheReveal) {
  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  // When the visibility query fails, the second opening treats the window as hidden and schedules
  // another reveal. The reveals, unable to confirm the window is hidden, show nothing.
  app.visibility_query_fails = true;
  ravlo::show_window(app, "save");
  EXPECT_EQ(timer->waiting.size(), 2u);
  timer->elapse();
  EXPECT_EQ(app.windows["save"].show_calls, 0);
}

}  // namespace
}  // namespace shell_test
