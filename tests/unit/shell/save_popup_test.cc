/*
 * Tests the save window's helpers on the fake framework of the ShellTest fixture. They cover
 * whether any work is pending, what closing the window sends the recording thread, how a hide
 * request answers over a one-shot channel, when a refresh reloads or hides the window, and how
 * focusing restores it. The fixture's wait_for_choice(session, choice) and add_pending(exists) set
 * up the state. Each test then reads popup_generation: showing the save window moves it by one,
 * and so does closing it or emptying it by refresh, while a hide request leaves it alone.
 */
#include "main/save_popup.h"
#include "main/windows.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

using SavePopupTest = ShellTest;

// The checks trace a fixed order. Nothing listed gives false, and a listed file that no longer
// exists also gives false. An existing file gives true. Desktop recording turns that back to
// false, and a waiting choice gives true even during desktop recording.
TEST_F(SavePopupTest, PendingWorkFollowsChoiceThenDesktopThenExistingFiles) {
  EXPECT_FALSE(ravlo::has_pending_work(app));
  add_pending(false);
  EXPECT_FALSE(ravlo::has_pending_work(app)) << "every listed file is gone";
  add_pending(true);
  EXPECT_TRUE(ravlo::has_pending_work(app));
  state->status.replace(recorder::RecordingStatus::desktop("LOL", "HDMI-1"));
  EXPECT_FALSE(ravlo::has_pending_work(app)) << "no pending work while the desktop is recorded";
  wait_for_choice(3, 4);
  EXPECT_TRUE(ravlo::has_pending_work(app)) << "a waiting choice wins over everything";
}

// show_window takes the counter to 1 and close takes it to 2. The close also clears the pending
// choice and sends exactly one Choice carrying the waiting ids 7 and 9, with a closed decision and
// no reply channel.
TEST_F(SavePopupTest, ClosingWithAWaitingChoiceSendsClosedWithItsIdsOnce) {
  wait_for_choice(7, 9);
  ravlo::show_window(app, "save");
  ASSERT_TRUE(app.close("save").ok());
  EXPECT_FALSE(app.has_window("save")) << "a close is never refused";
  EXPECT_EQ(state->popup_generation.load(), 2u);
  EXPECT_FALSE(state->pending_choice.copy().has_value());

  recorder::RecorderMsg message;
  ASSERT_EQ(recorder_rx.try_recv(message), common::RecvStatus::Value);
  auto* choice = std::get_if<recorder::Choice>(&message);
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->session_id, 7u);
  EXPECT_EQ(choice->choice_id, 9u);
  EXPECT_EQ(choice->decision, recorder::ChoiceDecision::closed());
  EXPECT_FALSE(choice->reply.has_value());
  EXPECT_EQ(recorder_rx.try_recv(message), common::RecvStatus::Timeout) << "one decision only";
}

// With only pending files and no choice, closing still moves the counter to 2. It sends no message
// and leaves the single pending entry in the settings.
TEST_F(SavePopupTest, ClosingWithoutAChoiceSendsNothingButMovesTheCounter) {
  add_pending(true);
  ravlo::show_window(app, "save");
  ASSERT_TRUE(app.close("save").ok());
  EXPECT_EQ(state->popup_generation.load(), 2u);
  recorder::RecorderMsg message;
  EXPECT_EQ(recorder_rx.try_recv(message), common::RecvStatus::Timeout);
  EXPECT_EQ(config::config_snapshot(state->config).pending.size(), 1u);
}

TEST_F(SavePopupTest, HideAnswersWhetherTheWindowIsGone) {
  auto [tx, rx] = common::make_oneshot<bool>();
  // The same sender tx is used for every request below, and each answer is taken with try_recv
  // before the next request is made.
  ASSERT_TRUE(ravlo::request_hide_save_popup(app, tx).ok());
  bool gone = false;
  ASSERT_EQ(rx.try_recv(gone), common::RecvStatus::Value);
  EXPECT_TRUE(gone) << "no save window at all";

  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  ravlo::focus_save_popup(app);
  // A minimised window is still hidden and answered true. The answer comes after exactly one
  // hide_until_gone call, not from the hide call alone.
  app.windows["save"].minimized = true;
  const auto generation = state->popup_generation.load();
  ASSERT_TRUE(ravlo::request_hide_save_popup(app, tx).ok());
  ASSERT_EQ(rx.try_recv(gone), common::RecvStatus::Value);
  EXPECT_TRUE(gone);
  EXPECT_FALSE(app.windows["save"].visible);
  EXPECT_EQ(state->popup_generation.load(), generation) << "hiding does not move the counter";
  EXPECT_EQ(app.hide_until_gone_calls, 1) << "the answer waits for the display, not for GTK's word";

  ravlo::focus_save_popup(app);
  // A window the display keeps showing answers false, and so does a failed visibility query. Each
  // flag is reset before the next case so the cases stay separate.
  app.stays_on_screen = true;
  ASSERT_TRUE(ravlo::request_hide_save_popup(app, tx).ok());
  ASSERT_EQ(rx.try_recv(gone), common::RecvStatus::Value);
  EXPECT_FALSE(gone) << "a window the display still shows is not hidden";
  app.stays_on_screen = false;

  app.visibility_query_fails = true;
  ASSERT_TRUE(ravlo::request_hide_save_popup(app, tx).ok());
  ASSERT_EQ(rx.try_recv(gone), common::RecvStatus::Value);
  EXPECT_FALSE(gone) << "an unanswered query is not a hidden window";

  // Once the loop is gone the request itself fails instead of answering.
  app.loop_gone = true;
  EXPECT_FALSE(ravlo::request_hide_save_popup(app, tx).ok());
}

TEST_F(SavePopupTest, RefreshReloadsWhileFilesRemainAndHidesWhenNothingIsLeft) {
  // The sequence is no window (counter 0), then shown but never focused (counter 1, still hidden),
  // then focused and refreshed with files left (visible, "refresh" emitted), then refreshed with
  // nothing left (hidden, counter 2).
  ravlo::refresh_save_popup(app, false);  // no window: nothing happens
  EXPECT_EQ(state->popup_generation.load(), 0u);

  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  ravlo::refresh_save_popup(app, false);
  EXPECT_EQ(state->popup_generation.load(), 1u) << "a hidden window is left alone";

  ravlo::focus_save_popup(app);
  ravlo::refresh_save_popup(app, true);
  EXPECT_TRUE(app.windows["save"].visible);
  EXPECT_EQ(app.windows["save"].emitted.back().first, "refresh");

  ravlo::refresh_save_popup(app, false);
  EXPECT_FALSE(app.windows["save"].visible);
  EXPECT_EQ(state->popup_generation.load(), 2u);
  // elapse fires the reveal that the earlier opening scheduled. The counter has moved past that
  // opening, so the window must stay hidden.
  timer->elapse();
  EXPECT_FALSE(app.windows["save"].visible) << "the earlier opening's reveal is stale";
}

// The first focus shows the window once. Focusing a minimised window un-minimises it without a
// second show, while focus_calls counts both focuses.
TEST_F(SavePopupTest, FocusRestoresAMinimisedWindowWithoutShowingItAgain) {
  wait_for_choice(1, 1);
  ravlo::show_window(app, "save");
  ravlo::focus_save_popup(app);
  EXPECT_EQ(app.windows["save"].show_calls, 1);
  app.windows["save"].minimized = true;
  ravlo::focus_save_popup(app);
  EXPECT_EQ(app.windows["save"].show_calls, 1);
  EXPECT_FALSE(app.windows["save"].minimized);
  EXPECT_EQ(app.windows["save"].focus_calls, 2);
}

}  // namespace
}  // namespace shell_test
