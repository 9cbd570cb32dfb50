// The recording loop with fakes: game watch, start, commands in each phase,
// game exit, endings.
#include <functional>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "common/path_text.h"
#include "support/links.h"
#include "unit/engine/recorder_fixture.h"

namespace recorder::engine::testing {
namespace {

using IdleWatchTest = RecorderTest;

// Games are checked in their configured order: LOL is listed first and is running, so Apex's
// window is not recorded while LOL has none; once LOL shows a window, LOL is recorded.
TEST_F(IdleWatchTest, OnlyTheFirstRunningGameCountsEvenWithoutAWindow) {
  platform.run(200, "League of Legends.exe");  // listed first, no window yet
  launch_apex();
  passes(3);
  EXPECT_FALSE(recorder->session().has_value());

  platform.show(0xB1, 200, 10, dp1());
  pass();
  ASSERT_TRUE(recorder->session().has_value());
  EXPECT_EQ(recorder->session()->first_game, "LOL");
  // Window scope captures the game's own window handle, 0xB1 here.
  EXPECT_EQ(capture.target, CaptureTarget(capture::GameWindow{0xB1}));
}

// The idle guard refuses a start below 5 GiB free: 5'368'709'119 is one byte under 5 ×
// 1'073'741'824 = 5'368'709'120, so Apex is ignored with a single notice.
TEST_F(IdleWatchTest, FreeSpaceGuardAtFiveGibibytes) {
  platform.free_bytes = 5'368'709'119ull;
  launch_apex();
  passes(3);
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(shell.notifications, std::vector<std::string>{"硬盘剩余空间不足 5GB，本次不录制 Apex"});
  EXPECT_TRUE(logs.has("通知：硬盘剩余空间不足 5GB，本次不录制 Apex"));
  EXPECT_FALSE(fs::exists(work_root()));
  // next_session_id stays at 1 because a refusal creates no session.
  EXPECT_EQ(recorder->next_session_id(), 1u);  // a refusal uses no session id

  // Once the game has exited it is watched again.
  quit_apex();
  // This pass sees Apex gone and drops it from ignored_games, so the next launch is judged afresh.
  pass();
  EXPECT_TRUE(recorder->ignored_games().empty());
  // Exactly 5 GiB passes the guard.
  platform.free_bytes = 5'368'709'120ull;
  launch_apex();
  pass();
  EXPECT_TRUE(recorder->session().has_value());
}

// A sound server that came back leaves the sources of a running recording
// silent: they are made anew, once per return; without a recording there is
// nothing to renew. When that fails the user is told, and the recording goes on.
TEST_F(IdleWatchTest, TheRecordingsSoundIsRenewedWhenTheSoundServerComesBack) {
  // Raising sound_returns simulates one more return of the sound server; this first return happens
  // before any recording exists.
  platform.sound_returns = 1;  // back while idle
  pass();
  start_apex();
  passes(2);
  // The return seen while idle is not replayed once recording starts.
  EXPECT_EQ(capture.count("renew_sound"), 0);

  // A second return during recording renews the sound once over three passes; it is logged, and
  // the notifications still hold only the start notice.
  platform.sound_returns = 2;
  passes(3);
  EXPECT_EQ(capture.count("renew_sound"), 1);
  EXPECT_TRUE(logs.has("声音服务已恢复，已重建录音源"));
  EXPECT_EQ(shell.notifications, std::vector<std::string>{"开始录制 Apex"});

  // A failed renewal is notified with the port's error appended, and the session goes on.
  capture.renew_error = "麦克风：旧的录音源未能释放";
  platform.sound_returns = 3;
  passes(3);
  EXPECT_EQ(capture.count("renew_sound"), 2);
  EXPECT_EQ(shell.notifications,
            (std::vector<std::string>{"开始录制 Apex",
                                      "声音服务恢复后未能重建录音源，本次录像此后没有声音：麦克风：旧的录音源未能释放"}));
  EXPECT_TRUE(recorder->session().has_value());
}

// A start at 720 is checked for the session folder's files, the recording marker in the config,
// the status, the notice and the order of capture calls.
TEST_F(IdleWatchTest, StartPreparesFolderPublishesAndMarks) {
  shell.config.resolution = 720;
  shell.muted = true;
  start_apex();
  const auto& session = *recorder->session();
  EXPECT_EQ(session.session_id, 1u);
  // next_session_id already points past the session just made.
  EXPECT_EQ(recorder->next_session_id(), 2u);
  EXPECT_EQ(session.session_dir, session_dir());
  // The session folder keeps the game name and the name template in effect at start as plain
  // files.
  EXPECT_EQ(read_file(session_dir() / "game.txt"), "Apex");
  EXPECT_EQ(read_file(session_dir() / "tpl.txt"), "${game}_${time:YYYY-MM-DD HH:mm:ss}");
  // config.recording points at the session folder while recording; later tests show it cleared on
  // a confirmed stop and kept on an unconfirmed one.
  EXPECT_EQ(shell.config.recording, session_dir());
  EXPECT_EQ(status_texts(), std::vector<std::string>{"● 正在录制游戏：Apex"});
  EXPECT_EQ(shell.notifications, std::vector<std::string>{"开始录制 Apex"});
  // The start notice is shown but, unlike the refusal notices, is not logged with the notice
  // prefix.
  EXPECT_FALSE(logs.has("通知：开始录制 Apex"));
  EXPECT_TRUE(logs.has("开始录制 Apex（Window，进程 [(100, \"r5apex.exe\")]，跨游戏续录=false）"));
  // The video is reset before the capture is built; the muted microphone is muted at once.
  EXPECT_EQ(capture.calls, (std::vector<std::string>{"reset_video", "retarget", "add_mic alsa_input.default", "mute",
                                                     "start_output"}));
  EXPECT_TRUE(session.mute_applied);
  // A resolution of 720 gives a 1280 x 720 output, the 16:9 width for that height.
  EXPECT_EQ(capture.output().width, 1280u);
  EXPECT_EQ(capture.output().height, 720u);
  // The output name joins the session id and the game: rec-1-Apex.
  EXPECT_EQ(capture.output().name, "rec-1-Apex");
  EXPECT_EQ(session.monitor, dp1_identity());
}

// A per-game Monitor scope with resolution 0 records the game's monitor at its own size.
TEST_F(IdleWatchTest, MonitorScopeCapturesTheGamesMonitor) {
  shell.config.games[1].scope = config::Scope::Monitor;
  shell.config.resolution = 0;
  start_apex();
  ASSERT_TRUE(capture.target.has_value());
  // GameMonitor carries DP-1's value 11 together with the game window 0xA1.
  EXPECT_EQ(capture.target, CaptureTarget(capture::GameMonitor{11, 0xA1}));
  EXPECT_TRUE(recorder->session()->monitor_scope);
  // The video is not reset because the canvas already matches DP-1's 1920 x 1080.
  EXPECT_EQ(capture.count("reset_video"), 0);  // 1920 x 1080 already
}

// The configured device wins, then the system default, and when neither exists the literal
// default.
TEST_F(IdleWatchTest, MicrophoneDevice) {
  struct Case {
    std::optional<std::string> configured;
    std::optional<std::string> system_default;
    const char* used;
  };
  const Case cases[] = {{"usb-mic", "alsa_input.default", "add_mic usb-mic"},
                        {std::nullopt, "alsa_input.default", "add_mic alsa_input.default"},
                        {std::nullopt, std::nullopt, "add_mic default"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    // Each row after the first ends the running session with a tray skip, which leaves Apex
    // ignored until it exits.
    if (recorder->session()) {
      inbox.queue.push_back(TraySkip{});
      pass();
    }
    // Quitting and one pass clear Apex from ignored_games, so start_apex can record it again; on
    // the first row nothing is running yet.
    quit_apex();
    pass();  // the skipped game is watched again once it has exited
    shell.config.mic_device = c.configured;
    platform.default_mic = c.system_default;
    // Calls are cleared so the count below sees only this row's add_mic.
    capture.calls.clear();
    start_apex();
    EXPECT_EQ(capture.count(c.used), 1);
  }
}

// A start that fails at any step undoes the earlier steps. The capture is removed every time, but
// the microphone only when the output step failed, since only that step comes after the microphone
// is added. The session folder goes, and the game is ignored until it exits.
TEST_F(IdleWatchTest, FailedStartUndoesAndLeavesTheGameAlone) {
  struct Case {
    const char* name;
    void (*inject)(FakeCapture&);
    bool mic_added;
  };
  const Case cases[] = {
      {"reset", [](FakeCapture& c) { c.reset_error = "reset failed"; }, false},
      {"capture", [](FakeCapture& c) { c.retarget_error = "读不到游戏窗口的标题或进程名"; }, false},
      {"microphone", [](FakeCapture& c) { c.mic_error = "OBS 里没有 pulse_input_capture 这种源"; }, false},
      {"output", [](FakeCapture& c) { c.output_error = "no HEVC encoder"; }, true},
  };
  // Every failed start still uses up a session id, unlike the free-space refusal, so the expected
  // id grows by one per row.
  std::uint64_t session_id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh FakeCapture per row with a 1280 x 720 canvas; at resolution 1080 the start has to
    // reset the video, so the reset row's error is reached.
    capture = FakeCapture{};
    capture.canvas = {1280, 720};
    capture.monitors = {dp1_identity()};
    c.inject(capture);
    shell.notifications.clear();
    launch_apex();
    pass();
    EXPECT_FALSE(recorder->session().has_value());
    ASSERT_EQ(shell.notifications.size(), 1u);
    // rfind at position 0 checks only the prefix of the failure notice; the step's error follows
    // that prefix.
    EXPECT_EQ(shell.notifications[0].rfind("开始录制 Apex 失败：", 0), 0u);
    EXPECT_EQ(recorder->ignored_games(), std::set<std::string>{"Apex"});
    EXPECT_FALSE(fs::exists(session_dir()));
    EXPECT_EQ(recorder->next_session_id(), ++session_id);
    EXPECT_EQ(capture.count("remove_capture"), 1);
    EXPECT_EQ(capture.count("remove_mic"), c.mic_added ? 1 : 0);
    EXPECT_TRUE(shell.statuses.empty());
    EXPECT_FALSE(shell.config.recording.has_value());
    // Two more passes add no notice while Apex stays ignored.
    passes(2);  // left alone while it runs
    EXPECT_EQ(shell.notifications.size(), 1u);
    // Quitting before the next row clears the ignore.
    quit_apex();
    pass();
  }
}

// Recovery never searches a linked work root, so no recording is made in
// one: the start fails with a notice and the game is left alone while it
// runs; nothing is written where the link leads.
TEST_F(IdleWatchTest, NoRecordingStartsInALinkedWorkRoot) {
  const fs::path photos = root / "Photos";
  fs::create_directories(photos / "2023");
  std::ofstream(photos / "2023" / "holiday.jpg", std::ios::binary) << "photo bytes";
  const std::map<std::string, std::string> before = tree_of(photos);
  fs::create_directories(out_dir);
  // The work root .ravlo-tmp is made a link to an unrelated folder before any start.
  const auto failure = test_support::make_symlink(photos, work_root());
  ASSERT_FALSE(failure.has_value()) << *failure;
  // The test goes on only if the system reports the work root as a link.
  ASSERT_TRUE(test_support::system_sees_link(work_root()));

  launch_apex();
  pass();

  EXPECT_FALSE(recorder->session().has_value());
  // The notice ends with the work root's path in UTF-8.
  const std::string text = "开始录制 Apex 失败：无法创建工作文件夹：工作目录 .ravlo-tmp 是链接，不是真正的文件夹：" +
                           common::path_to_utf8(work_root());
  EXPECT_EQ(shell.notifications, std::vector<std::string>{text});
  EXPECT_TRUE(logs.has("通知：" + text));
  EXPECT_EQ(capture.count("start_output"), 0);
  EXPECT_EQ(recorder->ignored_games(), std::set<std::string>{"Apex"});
  EXPECT_FALSE(shell.config.recording.has_value());
  EXPECT_TRUE(shell.statuses.empty());
  // tree_of compares every path, link target and file byte, so any write through the link would
  // show here.
  EXPECT_EQ(tree_of(photos), before);
  passes(2);  // left alone while it runs
  EXPECT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(tree_of(photos), before);
}

// A failed start removes only what it wrote: links put into its work folder
// meanwhile stay, and so does every byte of what they lead to.
TEST_F(IdleWatchTest, AFailedStartLeavesLinksInItsWorkFolderAndWhatTheyLeadTo) {
  const fs::path photos = root / "Photos";
  fs::create_directories(photos / "2023");
  std::ofstream(photos / "2023" / "holiday.jpg", std::ios::binary) << "photo bytes";
  // A 4096-byte file that a link named rec.mp4 will point at; a deletion through that link would
  // lose it.
  std::ofstream(photos / "clip.mp4", std::ios::binary) << std::string(4096, 'c');
  const std::map<std::string, std::string> before = tree_of(photos);
  const std::vector<std::pair<const char*, fs::path>> links = {
    {"album", photos},
#ifndef _WIN32
    // Wine shows a Unix link to a file as a plain file, so only Linux has it.
    {"rec.mp4", photos / "clip.mp4"},
#endif
  };
  capture.output_error = "no HEVC encoder";
  // Runs when start_output is called and plants links in the session folder the recorder has just
  // made.
  capture.on_start_output = [&](const fs::path& file) {
    for (const auto& [name, target] : links) {
      const auto failure = test_support::make_symlink(target, file.parent_path() / name);
      ASSERT_FALSE(failure.has_value()) << *failure;
      ASSERT_TRUE(test_support::system_sees_link(file.parent_path() / name));
    }
  };

  launch_apex();
  pass();

  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(shell.notifications, std::vector<std::string>{"开始录制 Apex 失败：no HEVC encoder"});
  // The link targets are byte for byte as before, and the links themselves remain in the session
  // folder.
  EXPECT_EQ(tree_of(photos), before);
  for (const auto& [name, target] : links) {
    EXPECT_TRUE(test_support::system_sees_link(session_dir() / name)) << name;
  }
  // What the recording wrote is gone.
  EXPECT_FALSE(fs::exists(session_dir() / "game.txt"));
  EXPECT_FALSE(fs::exists(session_dir() / "tpl.txt"));
}

using CommandTest = RecorderTest;

// With no session, a Choice is answered stale and tray commands are dropped, with no status and no
// notice.
TEST_F(CommandTest, WithoutARecordingChoicesAreStaleAndTrayDoesNothing) {
  ReplyProbe probe;
  send_choice(ChoiceDecision::save("x"), &probe);
  inbox.queue.push_back(TraySave{});
  inbox.queue.push_back(TraySkip{});
  pass();
  EXPECT_EQ(answer_text(probe), "stale");
  EXPECT_TRUE(shell.statuses.empty());
  EXPECT_TRUE(shell.notifications.empty());
}

TEST_F(CommandTest, WhileRecordingAGame) {
  struct Case {
    const char* name;
    std::vector<int> messages;  // 0 TraySave, 1 TraySkip, 2 Choice
    std::uint64_t free_bytes;
    bool ends;
    bool saved_as_pending;
    const char* notification;
  };
  // Rows: 1'073'741'823 is one byte under 1 GiB (1 << 30) and stops the recording with a save,
  // while exactly 1 GiB keeps it going. A tray command in the same pass decides the ending ahead
  // of the disk check, and a tray save wins over a tray skip.
  const Case cases[] = {
      {"tray save", {0}, 100ull << 30, true, true, nullptr},
      {"tray skip deletes", {1}, 100ull << 30, true, false, nullptr},
      {"save wins over skip", {0, 1}, 100ull << 30, true, true, nullptr},
      {"a choice is stale", {2}, 100ull << 30, false, false, nullptr},
      {"one byte under 1 GiB", {}, 1'073'741'823ull, true, true, "硬盘空间不足 1GB，已停止录制并保存已录部分"},
      {"exactly 1 GiB", {}, 1'073'741'824ull, false, false, nullptr},
      {"tray wins over low disk", {1}, 1'073'741'823ull, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per row.
    quit_apex();
    // Free space is reset to 100 GiB before the fresh recorder so the start guard passes.
    platform.free_bytes = 100ull << 30;
    // Each row saves into its own folder named after the row, so one row's Apex.mp4 cannot be seen
    // by another.
    fresh_recorder(out_dir / c.name);
    start_apex();
    const fs::path dir = recorder->session()->session_dir;

    ReplyProbe probe;
    for (int m : c.messages) {
      if (m == 0) inbox.queue.push_back(TraySave{});
      if (m == 1) inbox.queue.push_back(TraySkip{});
      if (m == 2) send_choice(ChoiceDecision::save("x"), &probe);
    }
    // The row's free space applies from the pass that reads the commands.
    platform.free_bytes = c.free_bytes;
    pass();
    EXPECT_EQ(recorder->session().has_value(), !c.ends);
    if (std::find(c.messages.begin(), c.messages.end(), 2) != c.messages.end()) {
      EXPECT_EQ(answer_text(probe), "stale");
    }
    if (!c.ends) continue;
    EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
    // Every ending removes the session folder.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(shell.config.recording.has_value());
    // A saved recording lands as Apex.mp4 (the template is ${game}), is listed in pending and
    // opens the save window once; a skip leaves nothing.
    EXPECT_EQ(fs::exists(shell.config.out_dir / "Apex.mp4"), c.saved_as_pending);
    EXPECT_EQ(shell.config.pending.size(), c.saved_as_pending ? 1u : 0u);
    EXPECT_EQ(shell.save_window_shown, c.saved_as_pending ? 1 : 0);
    if (c.notification != nullptr) {
      EXPECT_TRUE(notified(c.notification));
    }
    // After any ending, Apex stays ignored while it runs.
    EXPECT_EQ(recorder->ignored_games(), std::set<std::string>{"Apex"});
  }
}

TEST_F(CommandTest, WhileTheSaveWindowAsks) {
  struct Case {
    const char* name;
    std::vector<int> messages;  // 0 TraySave, 1 TraySkip, 2 Save "clip", 3 Save of choice 2, 4 Discard,
                                // 5 Closed, 6 Save "  " , 7 Save of session 2
    std::uint64_t free_bytes;
    std::vector<std::string> answers;
    const char* file;  // saved file stem, or null
    bool pending;
    bool ends;
  };
  // A blank name falls back to the default Apex, and a closed window saves under the default
  // without a reply. A choice with another choice_id or session_id is stale, and the question
  // stays. Within one pass only the first choice ends the session. A tray save queued after the
  // choice, or low disk, takes precedence: the choice is stale and the file is left pending.
  const Case cases[] = {
      {"save with a name", {2}, 100ull << 30, {"ended"}, "clip", false, true},
      {"blank name takes the default", {6}, 100ull << 30, {"ended"}, "Apex", false, true},
      {"closed window saves the default", {5}, 100ull << 30, {}, "Apex", false, true},
      {"discard recycles", {4}, 100ull << 30, {"ended"}, nullptr, false, true},
      {"older question", {3}, 100ull << 30, {"stale"}, nullptr, false, false},
      {"other session", {7}, 100ull << 30, {"stale"}, nullptr, false, false},
      {"second choice of a pass", {2, 6}, 100ull << 30, {"ended", "stale"}, "clip", false, true},
      {"tray after the choice", {2, 0}, 100ull << 30, {"stale"}, "Apex", true, true},
      {"low disk", {2}, 1'073'741'823ull, {"stale"}, "Apex", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.free_bytes = 100ull << 30;
    platform.recycled.clear();
    fresh_recorder(out_dir / c.name);
    reach_waiting_choice();
    const fs::path dir = recorder->session()->session_dir;

    std::vector<std::unique_ptr<ReplyProbe>> probes;
    for (int m : c.messages) {
      // One probe per message keeps the answers in queue order; the closed decision gets none.
      probes.push_back(std::make_unique<ReplyProbe>());
      ReplyProbe* probe = probes.back().get();
      switch (m) {
        case 0: inbox.queue.push_back(TraySave{}); break;
        case 1: inbox.queue.push_back(TraySkip{}); break;
        case 2: send_choice(ChoiceDecision::save("clip"), probe); break;
        case 3: send_choice(ChoiceDecision::save("clip"), probe, 1, 2); break;
        case 4: send_choice(ChoiceDecision::discard(), probe); break;
        case 5: send_choice(ChoiceDecision::closed(), nullptr); break;
        case 6: send_choice(ChoiceDecision::save("  "), probe); break;
        case 7: send_choice(ChoiceDecision::save("clip"), probe, 2, 1); break;
      }
    }
    platform.free_bytes = c.free_bytes;
    pass();
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      // Only choices that carry a probe are collected; tray messages and the closed decision have
      // no reply.
      if (c.messages[i] >= 2 && c.messages[i] != 5) answers.push_back(answer_text(*probes[i]));
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(recorder->session().has_value(), !c.ends);
    // The shell's pending_choice is cleared exactly when the session ends.
    EXPECT_EQ(shell.pending_choice.has_value(), !c.ends);
    if (!c.ends) {
      // A row that keeps the session is cleared with a quit and a tray skip before the next row.
      quit_apex();
      inbox.queue.push_back(TraySkip{});
      pass();
      continue;
    }
    EXPECT_FALSE(fs::exists(dir));
    if (c.file != nullptr) {
      EXPECT_TRUE(fs::exists(shell.config.out_dir / (std::string(c.file) + ".mp4")));
    }
    EXPECT_EQ(shell.config.pending.size(), c.pending ? 1u : 0u);
    // Only the plain discard row sends the file to the recycle bin.
    EXPECT_EQ(platform.recycled.size(), c.messages == std::vector<int>{4} ? 1u : 0u);
  }
}

// A tray skip while the save window asks ends the session and refreshes the window; the flag false
// says no pending recording is left.
TEST_F(CommandTest, TraySkipWhileAskingRefreshesTheSaveWindow) {
  reach_waiting_choice();
  inbox.queue.push_back(TraySkip{});
  pass();
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_FALSE(shell.pending_choice.has_value());
  EXPECT_EQ(shell.refreshes, std::vector<bool>{false});
  EXPECT_FALSE(fs::exists(session_dir()));
}

// An output of 1023 bytes yields no pending file, so the tray save only refreshes the window.
TEST_F(CommandTest, TraySaveOfATinyFileWhileAskingRefreshesInstead) {
  capture.next_output.file_bytes = 1023;
  reach_waiting_choice();
  inbox.queue.push_back(TraySave{});
  pass();
  EXPECT_TRUE(shell.config.pending.empty());
  EXPECT_FALSE(fs::exists(session_dir()));
  EXPECT_EQ(shell.refreshes, std::vector<bool>{false});
}

// When recycling fails, the discard is answered with the error, the file stays pending under the
// default name, and the save window is shown a second time for it.
TEST_F(CommandTest, DiscardRefusedByTheRecycleBinIsPendingAndAnError) {
  platform.recycle_ok = false;
  reach_waiting_choice();
  ReplyProbe probe;
  send_choice(ChoiceDecision::discard(), &probe);
  pass();
  EXPECT_EQ(answer_text(probe), "移到回收站失败");
  EXPECT_EQ(shell.config.pending, std::vector<fs::path>{saved(kDefaultName)});
  EXPECT_TRUE(fs::exists(saved(kDefaultName)));
  EXPECT_EQ(shell.save_window_shown, 2);  // the question, then the pending file
}

// resolve_choice stops waiting after 30 s and its page shows that error; a
// decision carried out later refreshes the save window, which then shows what
// is left, or hides when nothing is.
TEST_F(CommandTest, ADecisionAnsweredAfterThePageGaveUpRefreshesTheSaveWindow) {
  // Every row ends the session, including a stop that cannot be confirmed and a continue whose
  // desktop cannot be set up.
  const struct {
    const char* name;
    ChoiceDecision decision;
    std::function<void()> arrange;  // after the question is asked
    bool page_waits;
    bool other_pending_file;
    std::string answer;  // what a waiting page gets
  } cases[] = {
      {"save with a name", ChoiceDecision::save("clip"), nullptr, false, false, "ended"},
      {"save, another recording pending", ChoiceDecision::save("clip"), nullptr, false, true, "ended"},
      {"discard", ChoiceDecision::discard(), nullptr, false, false, "ended"},
      {"stop not confirmed", ChoiceDecision::save("clip"),
       [this] { capture.output().still_active_after_stop = true; }, false, false,
       "停止录制失败：无法确认录制输出已停止"},
      {"continue without a desktop", ChoiceDecision::continue_recording(),
       [this] { capture.desktop_error = "找不到原游戏所在的显示器"; }, false, false, "ended"},
      {"the page still waits", ChoiceDecision::save("clip"), nullptr, true, false, "ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // desktop_error is cleared for each row because fresh_recorder keeps the same FakeCapture.
    capture.desktop_error.reset();
    fresh_recorder(out_dir / c.name);
    reach_waiting_choice();
    if (c.other_pending_file) {
      const fs::path earlier = shell.config.out_dir / "earlier.mp4";
      std::ofstream(earlier) << "x";
      shell.config.pending = {earlier};
    }
    if (c.arrange) c.arrange();

    ReplyProbe probe;
    send_choice(c.decision, &probe);
    // Dropping the receiver leaves the reply nowhere to go, as when the page has given up; the
    // recorder then refreshes the save window.
    if (!c.page_waits) probe.receiver = common::Receiver<ChoiceReply>();
    pass();
    EXPECT_FALSE(recorder->session().has_value());
    if (c.page_waits) {
      EXPECT_EQ(answer_text(probe), c.answer);
      EXPECT_TRUE(shell.refreshes.empty());
    } else {
      // The refresh flag is true only when another pending file remains after this decision.
      EXPECT_EQ(shell.refreshes, std::vector<bool>{c.other_pending_file});
    }
  }
}

// Windows cannot empty a work folder while its lock file is open: the output
// that holds the lock goes once it has stopped, before the files are handled.
TEST_F(CommandTest, TheOutputIsReleasedBeforeTheFileIsHandled) {
  reach_waiting_choice();
  std::optional<bool> released_when_recycled;
  // The recycle hook records whether the output had already been released at the moment the file
  // was recycled.
  platform.on_recycle = [&] { released_when_recycled = capture.output().released; };
  ReplyProbe probe;
  send_choice(ChoiceDecision::discard(), &probe);
  pass();
  EXPECT_EQ(released_when_recycled, std::optional<bool>(true));
  EXPECT_FALSE(fs::exists(session_dir()));
}

using GameExitTest = RecorderTest;

// Without continuing, the game's exit saves under the default name from the template and start
// time, lists the file as pending and shows the save window once. The game is not ignored, since
// it has exited.
TEST_F(GameExitTest, WithoutContinuingSavesAndOffersTheFile) {
  start_apex();
  quit_apex();
  pass();
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(fs::exists(saved(kDefaultName)));
  EXPECT_EQ(shell.config.pending, std::vector<fs::path>{saved(kDefaultName)});
  EXPECT_EQ(shell.save_window_shown, 1);
  EXPECT_FALSE(shell.config.recording.has_value());
  EXPECT_TRUE(recorder->ignored_games().empty());
  EXPECT_TRUE(logs.has("结束录制 Apex（游戏退出）"));
  EXPECT_TRUE(logs.has("录像已保存：" + common::path_to_utf8(saved(kDefaultName))));
}

// continue_after_exit is taken at start, so turning it on mid-recording still ends with a save at
// exit.
TEST_F(GameExitTest, StartTimeValueOfContinuingDecides) {
  start_apex();
  shell.config.continue_after_exit = true;  // switched on after the start
  quit_apex();
  pass();
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(fs::exists(saved(kDefaultName)));
}

// With continuing, the exit pauses the output and asks, publishing a PendingChoice for session 1,
// choice 1, with the default name, the save folder and the monitor name.
TEST_F(GameExitTest, WithContinuingPausesAndAsks) {
  reach_waiting_choice();
  EXPECT_TRUE(capture.output().paused);
  ASSERT_TRUE(shell.pending_choice.has_value());
  PendingChoice expected{1, 1, "Apex", "Apex", kDefaultName, out_dir, std::string("DP-1")};
  EXPECT_EQ(*shell.pending_choice, expected);
  EXPECT_EQ(status_texts(), (std::vector<std::string>{"● 正在录制游戏：Apex", "❚❚ 已暂停，等待选择（Apex 已退出）"}));
  EXPECT_EQ(shell.save_window_shown, 1);
  // The choice id moves past the question just asked.
  EXPECT_EQ(recorder->next_choice_id(), 2u);
  EXPECT_TRUE(logs.has("Apex 已退出，已暂停音画并等待选择（session=1, choice=1）"));
  passes(5);  // no time limit
  EXPECT_TRUE(recorder->session().has_value());
}

// A continued recording that cannot be paused at the game's exit is saved
// under the default name. One whose output wrote no frame yet is not paused
// at all (libobs would drop every later frame): it ends as an exit.
TEST_F(GameExitTest, APauseThatCannotBeDoneEndsTheRecording) {
  struct Case {
    const char* name;
    std::optional<bool> first_frame;  // none: the wait for it fails
    bool refuse;
    std::optional<std::string> pause_error;
    int pauses;
    std::optional<std::string> notification;
  };
  // A refused or failed pause saves under the default name with a notice. An unreadable frame
  // count counts as a failure and no pause is tried. An output known to have no first frame ends
  // quietly as a plain exit.
  const Case cases[] = {
      {"refused", true, true, std::nullopt, 1, "暂停录制失败，已按默认名保存已录内容：输出未进入暂停状态"},
      {"error", true, false, "Output is not active.", 1, "暂停录制失败，已按默认名保存已录内容：Output is not active."},
      {"frame count unreadable", std::nullopt, false, std::nullopt, 0,
       "暂停录制失败，已按默认名保存已录内容：the frame count cannot be read"},
      {"no first frame", false, false, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // next_output scripts the output made by the next start; it is reset for each row so one row's
    // script cannot leak into another.
    capture.next_output = OutputScript{};
    capture.next_output.first_frame = c.first_frame;
    capture.next_output.refuse_pause = c.refuse;
    capture.next_output.pause_error = c.pause_error;
    fresh_recorder(out_dir / c.name);
    shell.config.continue_after_exit = true;
    start_apex();
    quit_apex();
    pass();
    EXPECT_FALSE(recorder->session().has_value());
    // Each exit waits for the first frame once, whatever the row.
    EXPECT_EQ(capture.output().first_frame_waits, 1);
    EXPECT_EQ(capture.output().pauses, c.pauses);
    if (c.notification) {
      EXPECT_TRUE(notified(*c.notification));
    } else {
      EXPECT_EQ(shell.notifications, std::vector<std::string>{"开始录制 Apex"});
      EXPECT_TRUE(logs.has("Apex 在录到第一帧画面前退出，不暂停，结束录制"));
    }
    // Every row leaves Apex.mp4 pending and no question open.
    EXPECT_TRUE(fs::exists(shell.config.out_dir / "Apex.mp4"));
    EXPECT_EQ(shell.config.pending.size(), 1u);
    EXPECT_FALSE(shell.pending_choice.has_value());
  }
}

// The notice comes once per run of the other game: three passes give one, and a quit and relaunch
// of LOL gives a second.
TEST_F(GameExitTest, AlsoRunningNoticeOncePerRun) {
  start_apex();
  launch_lol();
  passes(3);
  const std::string notice = "LOL 也开着，正在录 Apex。想改录 LOL：托盘 → 结束录制并保存";
  EXPECT_EQ(std::count(shell.notifications.begin(), shell.notifications.end(), notice), 1);
  EXPECT_TRUE(logs.has("LOL 也开着，继续录 Apex"));
  // This notice is logged in its own words, not with the notice prefix.
  EXPECT_FALSE(logs.has("通知：" + notice));
  quit_lol();
  pass();
  launch_lol();
  pass();
  EXPECT_EQ(std::count(shell.notifications.begin(), shell.notifications.end(), notice), 2);
}

// With continuing, the notice carries no tray advice, and a tray save leaves both games ignored
// while they run.
TEST_F(GameExitTest, AlsoRunningNoticeWithContinuingGivesNoTrayAdvice) {
  shell.config.continue_after_exit = true;
  start_apex();
  launch_lol();
  pass();
  EXPECT_TRUE(notified("LOL 也开着，正在录 Apex"));
  // The tray's stop leaves both alone now.
  inbox.queue.push_back(TraySave{});
  pass();
  EXPECT_EQ(recorder->ignored_games(), (std::set<std::string>{"Apex", "LOL"}));
  passes(2);
  EXPECT_FALSE(recorder->session().has_value());
}

// A game already refused for space is not named in an also-running notice.
TEST_F(GameExitTest, IgnoredGameIsNotAnnounced) {
  launch_lol();
  // 1 GiB is under the 5 GiB start guard.
  platform.free_bytes = 1ull << 30;
  pass();  // LOL refused for space
  platform.free_bytes = 100ull << 30;
  launch_apex();
  passes(3);
  ASSERT_TRUE(recorder->session().has_value());
  EXPECT_EQ(recorder->session()->first_game, "Apex");
  for (const auto& text : shell.notifications) EXPECT_EQ(text.find("也开着"), std::string::npos);
}

// In Monitor scope the capture follows the game window to DP-2; a later retarget failure is only
// logged, and the recording goes on.
TEST_F(GameExitTest, WindowFollowedToAnotherMonitor) {
  shell.config.games[1].scope = config::Scope::Monitor;
  start_apex();
  // Moving the window in the fake is enough; the next pass sees the new monitor.
  platform.window_monitor[0xA1] = dp2();
  pass();
  EXPECT_EQ(capture.target, CaptureTarget(capture::GameMonitor{22, 0xA1}));
  EXPECT_EQ(recorder->session()->monitor, dp2_identity());
  capture.retarget_error = "找不到游戏所在的显示器";
  platform.window_monitor[0xA1] = dp1();
  pass();
  EXPECT_TRUE(logs.has("切换捕获目标失败：找不到游戏所在的显示器"));
  EXPECT_TRUE(recorder->session().has_value());
}

using FinishTest = RecorderTest;

TEST_F(FinishTest, StopRules) {
  struct Case {
    const char* name;
    std::optional<std::string> stop_error;
    bool still_active;
    bool reconnecting;
    bool query_fails;
    int force_stops;
    bool confirmed;
  };
  // A clean stop is confirmed, but a stop that reports success while the output stays active is
  // not. After a stop error, one force stop follows if the output is still active, reconnecting or
  // cannot be queried; only the failed query leaves the stop unconfirmed.
  const Case cases[] = {
      {"clean stop", std::nullopt, false, false, false, 0, true},
      {"stopped but still active", std::nullopt, true, false, false, 0, false},
      {"error, output inactive", "stop failed", false, false, false, 0, true},
      {"error, still active", "stop failed", true, false, false, 1, true},
      {"error, reconnecting", "stop failed", false, true, false, 1, true},
      {"error, query fails", "stop failed", false, false, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.next_output = OutputScript{};
    capture.next_output.stop_error = c.stop_error;
    capture.next_output.still_active_after_stop = c.still_active;
    capture.next_output.reconnecting = c.reconnecting;
    fresh_recorder(out_dir / c.name);
    start_apex();
    const fs::path dir = recorder->session()->session_dir;
    // The query failure is set on the live output after the start, since it applies to that output
    // only.
    capture.output().active_query_fails = c.query_fails;
    inbox.queue.push_back(TraySave{});
    pass();
    EXPECT_FALSE(recorder->session().has_value());
    EXPECT_EQ(capture.output().force_stops, c.force_stops);
    EXPECT_EQ(capture.output().helpers_ended, 0) << "a stop that came never ends the muxer helper";
    EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
    // An unconfirmed stop keeps rec.mp4 in the work folder and the marker, and saves nothing; a
    // confirmed one moves the file to Apex.mp4.
    EXPECT_EQ(fs::exists(dir / "rec.mp4"), !c.confirmed);
    EXPECT_EQ(shell.config.recording.has_value(), !c.confirmed);
    EXPECT_EQ(fs::exists(shell.config.out_dir / "Apex.mp4"), c.confirmed);
    if (!c.confirmed) {
      EXPECT_TRUE(notified("停止录制失败，原始文件保留在 " + common::path_to_utf8(dir / "rec.mp4") + "：无法确认录制输出已停止"));
    }
    quit_apex();
    pass();
  }
}

// Neither stop comes and libobs would wait for good: for the muxer helper
// that hangs at its shutdown, or for a packet from an output that wrote
// nothing. The output is ended as it needs; each message tells of the file
// there is or is not.
TEST_F(FinishTest, AStuckOutputIsEndedAndTheNextGameIsRecorded) {
  // With a 4096-byte file, an ended helper's recording is saved with a may-be-incomplete notice,
  // but an empty file is not saved. If the helper cannot be found, the stop is unconfirmed and the
  // raw file stays. An output with no file is reported as having none, or, when it could not be
  // ended, as a stop failure without a file.
  const struct {
    const char* name;
    StuckEnding ending;
    bool no_file;
    std::uintmax_t file_bytes;
    std::optional<std::string> end_error;
    bool saved;
    const char* notification;  // "{}": the work folder's rec.mp4
  } cases[] = {
      {"the helper is ended", StuckEnding::HelperEnded, false, 4096, std::nullopt, true,
       "录制 Apex 的录像可能不完整：混流进程在停止时限内没有写完，已被结束"},
      // The helper hung before it wrote what it was given: ending it lost that.
      {"the helper is ended, its file empty", StuckEnding::HelperEnded, false, 0, std::nullopt, false,
       "录制 Apex 没有生成录像文件：录制输出没有写出任何画面"},
      {"no helper to end", StuckEnding::HelperEnded, false, 4096, "未找到本次录制的混流进程", false,
       "停止录制失败，原始文件保留在 {}：无法确认录制输出已停止"},
      {"nothing written, ended", StuckEnding::EndedOnWorker, true, 0, std::nullopt, false,
       "录制 Apex 没有生成录像文件：录制输出没有写出任何画面"},
      {"nothing written, not ended", StuckEnding::EndedOnWorker, true, 0, "Timed out", false,
       "停止录制失败，没有生成录像文件：无法确认录制输出已停止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.next_output = OutputScript{};
    capture.next_output.helper_stuck = true;
    capture.next_output.stuck_ending = c.ending;
    capture.next_output.no_file = c.no_file;
    capture.next_output.file_bytes = c.file_bytes;
    capture.next_output.end_helper_error = c.end_error;
    fresh_recorder(out_dir / c.name);
    start_apex();
    const fs::path dir = recorder->session()->session_dir;
    inbox.queue.push_back(TraySave{});
    pass();

    EXPECT_FALSE(recorder->session().has_value());
    EXPECT_EQ(capture.output().force_stops, 1);
    EXPECT_EQ(capture.output().helpers_ended, 1);
    EXPECT_EQ(fs::exists(shell.config.out_dir / "Apex.mp4"), c.saved);
    // The stop counts as confirmed exactly when ending the stuck output gave no error.
    const bool confirmed = !c.end_error.has_value();
    EXPECT_EQ(fs::exists(dir), !confirmed) << "an unconfirmed stop keeps the work folder";
    EXPECT_EQ(shell.config.recording.has_value(), !confirmed) << "an unconfirmed stop keeps its marker";
    if (c.end_error) {
      EXPECT_TRUE(logs.has("结束卡住的录制输出失败：" + *c.end_error));
    }
    if (c.notification) {
      // fmt::runtime lets the row's text serve as a runtime format string, with {} filled by the
      // work folder's rec.mp4.
      const std::string text = fmt::format(fmt::runtime(c.notification), common::path_to_utf8(dir / "rec.mp4"));
      EXPECT_TRUE(notified(text)) << ::testing::PrintToString(shell.notifications);
    } else {
      EXPECT_EQ(shell.notifications, std::vector<std::string>{"开始录制 Apex"});
    }

    // The same run records the next game.
    capture.next_output = OutputScript{};
    quit_apex();
    pass();
    // The clock moves 2 s so the next session's start time, and so its work folder name, differs
    // from the first one's.
    clock.advance(2s);
    start_apex();
    inbox.queue.push_back(TraySave{});
    pass();
    // The second recording stops cleanly: no helper is ended, and the output is released.
    EXPECT_EQ(capture.output().helpers_ended, 0);
    EXPECT_TRUE(capture.output().released);
    quit_apex();
    pass();
  }
}

// A stop that had to end the muxer helper (or tried to) lost what the helper
// had not written yet: the file is saved, and the user is told it may be cut.
// A file the save finds empty is none, and the user is told so instead. A
// recording thrown away needs no word. The tray ends a recording as it runs;
// the save window, once the game has exited.
TEST_F(FinishTest, AHelperTheStopHadToEndIsToldOfAndItsFileSaved) {
  enum class Ending { TraySave, TraySkip, WindowSave, WindowDiscard };
  // Each HelperCut has its own notice, given only when the file is kept. A zero-byte file, or one
  // the media check finds Empty, is deleted with a no-file notice instead. Skip and discard say
  // nothing of the cut.
  const struct {
    const char* name;
    std::optional<HelperCut> cut;
    Ending ending;
    std::uintmax_t file_bytes;
    MediaVerdict verdict;
    const char* saved_file;  // the one recording in the save folder; none: nothing there
    bool recycled;
    const char* notice;  // none: no word of a cut
  } cases[] = {
      {"the helper exited by itself", std::nullopt, Ending::TraySave, 4096, MediaVerdict::Playable, "Apex.mp4", false,
       nullptr},
      {"stalled", HelperCut::Stalled, Ending::TraySave, 4096, MediaVerdict::Playable, "Apex.mp4", false,
       "录制 Apex 的录像可能不完整：混流进程停止写入后没有退出，已被结束"},
      {"stopped", HelperCut::Stopped, Ending::TraySave, 4096, MediaVerdict::Playable, "Apex.mp4", false,
       "录制 Apex 的录像可能不完整：混流进程被停住，已被结束"},
      {"out of time", HelperCut::OutOfTime, Ending::TraySave, 4096, MediaVerdict::Playable, "Apex.mp4", false,
       "录制 Apex 的录像可能不完整：混流进程在停止时限内没有写完，已被结束"},
      {"could not be ended, exited later", HelperCut::NotEnded, Ending::TraySave, 4096, MediaVerdict::Playable,
       "Apex.mp4", false, "录制 Apex 的录像可能不完整：混流进程卡住后未能被结束，之后才退出"},
      // Ending it lost all it had been given: the save deletes what is left.
      {"stalled, nothing written", HelperCut::Stalled, Ending::TraySave, 0, MediaVerdict::Playable, nullptr, false,
       "录制 Apex 没有生成录像文件：混流进程停止写入后没有退出，已被结束"},
      {"stalled, headers only", HelperCut::Stalled, Ending::TraySave, 4096, MediaVerdict::Empty, nullptr, false,
       "录制 Apex 没有生成录像文件：混流进程停止写入后没有退出，已被结束"},
      {"stalled, skipped", HelperCut::Stalled, Ending::TraySkip, 4096, MediaVerdict::Playable, nullptr, false,
       nullptr},
      {"stalled, nothing written, skipped", HelperCut::Stalled, Ending::TraySkip, 0, MediaVerdict::Playable, nullptr,
       false, nullptr},
      {"stalled, kept under a name", HelperCut::Stalled, Ending::WindowSave, 4096, MediaVerdict::Playable, "clip.mp4",
       false, "录制 Apex 的录像可能不完整：混流进程停止写入后没有退出，已被结束"},
      {"stalled, discarded", HelperCut::Stalled, Ending::WindowDiscard, 4096, MediaVerdict::Playable, nullptr, true,
       nullptr},
  };
  // Lists the .mp4 files directly in a folder, to show exactly which recording the ending left.
  const auto recordings_in = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".mp4") names.push_back(common::path_to_utf8(entry.path().filename()));
    }
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.next_output = OutputScript{};
    capture.next_output.helper_cut = c.cut;
    capture.next_output.file_bytes = c.file_bytes;
    // media.verdict scripts what the media check says of the saved file.
    media.verdict = c.verdict;
    platform.recycled.clear();
    fresh_recorder(out_dir / c.name);
    // The window endings need the game to have exited with continuing on, so that a question is
    // open.
    const bool window_asks = c.ending == Ending::WindowSave || c.ending == Ending::WindowDiscard;
    if (window_asks) {
      reach_waiting_choice();
    } else {
      start_apex();
    }
    const fs::path dir = recorder->session()->session_dir;
    ReplyProbe probe;
    switch (c.ending) {
      case Ending::TraySave: inbox.queue.push_back(TraySave{}); break;
      case Ending::TraySkip: inbox.queue.push_back(TraySkip{}); break;
      case Ending::WindowSave: send_choice(ChoiceDecision::save("clip"), &probe); break;
      case Ending::WindowDiscard: send_choice(ChoiceDecision::discard(), &probe); break;
    }
    pass();

    EXPECT_FALSE(recorder->session().has_value());
    if (window_asks) {
      EXPECT_EQ(answer_text(probe), "ended");
    }
    EXPECT_EQ(recordings_in(shell.config.out_dir),
              c.saved_file ? std::vector<std::string>{c.saved_file} : std::vector<std::string>{});
    // Only the discard row recycles, and what it recycles is the file already saved under the
    // default name.
    EXPECT_EQ(platform.recycled,
              c.recycled ? std::vector<fs::path>{shell.config.out_dir / "Apex.mp4"} : std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(dir)) << "the work folder is saved or deleted";
    if (c.notice) {
      EXPECT_EQ(shell.notifications, (std::vector<std::string>{"开始录制 Apex", c.notice}));
      EXPECT_TRUE(logs.has(std::string("通知：") + c.notice));
    } else {
      EXPECT_EQ(shell.notifications, std::vector<std::string>{"开始录制 Apex"});
    }
    quit_apex();
    pass();
  }
  media.verdict = MediaVerdict::Playable;
}

// An unconfirmed stop answers the page with the stop error and keeps the raw file.
TEST_F(FinishTest, UnconfirmedStopAnswersTheWaitingPageWithTheError) {
  reach_waiting_choice();
  capture.output().still_active_after_stop = true;
  ReplyProbe probe;
  send_choice(ChoiceDecision::save("clip"), &probe);
  pass();
  EXPECT_EQ(answer_text(probe), "停止录制失败：无法确认录制输出已停止");
  EXPECT_TRUE(fs::exists(session_dir() / "rec.mp4"));
}

// A pending question with other ids does not belong to this session, so ending the session leaves
// it in place.
TEST_F(FinishTest, QuestionOfAnotherSessionStays) {
  reach_waiting_choice();
  PendingChoice other{7, 9, "LOL", "LOL", "x", out_dir, std::nullopt};
  shell.pending_choice = other;
  inbox.queue.push_back(TraySave{});
  pass();
  EXPECT_EQ(shell.pending_choice, other);
}

// An output that stops by itself ends the session like an exit: libobs's text is notified, and the
// file is saved and pending.
TEST_F(FinishTest, OutputStoppingByItselfSavesTheRecording) {
  start_apex();
  capture.output().unexpected = "No space left on device";
  pass();
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(notified("录制意外停止：No space left on device"));
  EXPECT_TRUE(logs.has("结束录制 Apex（输出意外停止）"));
  EXPECT_EQ(shell.config.pending.size(), 1u);
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
}

// A failed process snapshot is only logged, and the recording keeps its state.
TEST_F(FinishTest, FailingSnapshotKeepsRecording) {
  start_apex();
  platform.snapshot_error = "no /proc";
  passes(3);
  EXPECT_TRUE(recorder->session().has_value());
  EXPECT_TRUE(logs.has("枚举进程失败，暂保持当前录制状态：no /proc"));
}

// An exception in a pass is caught: the pass still returns true, the recording is saved under the
// default name, and the error text is both notified and logged.
TEST_F(FinishTest, ExceptionInAPassSavesAndGoesOn) {
  start_apex();
  platform.throw_on_snapshot = true;
  EXPECT_TRUE(pass());
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
  EXPECT_TRUE(notified("录制线程出错：boom"));
  EXPECT_TRUE(logs.has("录制线程出错：boom"));
  EXPECT_TRUE(fs::exists(saved(kDefaultName)));
  platform.throw_on_snapshot = false;
  // Like after any ending, the game is left alone until it exits: a fault
  // that repeats must not start a new file on every tick.
  EXPECT_TRUE(pass());
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(recorder->ignored_games().count("Apex"), 1u);
  // Still one start_output: no second recording began while Apex kept running.
  EXPECT_EQ(capture.count("start_output"), 1);
  quit_apex();
  pass();
  launch_apex();
  pass();
  EXPECT_TRUE(recorder->session().has_value());
}

// A throw from the output's stop in the middle of an ending still empties the scene, and a second
// stop leaves the output inactive.
TEST_F(FinishTest, ExceptionInsideAnEndingStillTakesTheRecordingDown) {
  start_apex();
  ASSERT_TRUE(recorder->session()->mic.has_value());
  capture.output().throw_on_stop = "stop boom";
  inbox.queue.push_back(TraySave{});
  EXPECT_TRUE(pass());
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(notified("录制线程出错：stop boom"));
  // Scene emptied, microphone removed, output stopped.
  EXPECT_EQ(capture.count("remove_capture"), 1);
  EXPECT_EQ(capture.count("remove_mic"), 1);
  EXPECT_FALSE(capture.target.has_value());
  EXPECT_EQ(capture.output().stops, 2);
  EXPECT_FALSE(capture.output().active);
  EXPECT_EQ(recorder->ignored_games().count("Apex"), 1u);
  // Nothing was confirmed, so the file waits for the next start.
  EXPECT_TRUE(fs::exists(session_dir() / "rec.mp4"));
  EXPECT_EQ(shell.config.recording, session_dir());
  // A further pass with Apex still running starts nothing.
  pass();
  EXPECT_EQ(capture.count("start_output"), 1);
}

// The tray's save looks at the processes before it stops anything; a throw
// there must still take the capture and the microphone out of the scene, or
// the next recording mixes two microphones.
TEST_F(FinishTest, ExceptionBeforeAnEndingFinishesStillEmptiesTheScene) {
  // The throw comes from the process snapshot the tray save takes before stopping; the scene is
  // emptied and the file saved all the same.
  start_apex();
  platform.throw_on_snapshot = true;
  inbox.queue.push_back(TraySave{});
  EXPECT_TRUE(pass());
  platform.throw_on_snapshot = false;
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(notified("录制线程出错：boom"));
  EXPECT_EQ(capture.count("remove_capture"), 1);
  EXPECT_EQ(capture.count("remove_mic"), 1);
  EXPECT_FALSE(capture.target.has_value());
  EXPECT_FALSE(capture.output().active);
  EXPECT_TRUE(fs::exists(saved(kDefaultName)));

  quit_apex();
  pass();
  launch_apex();
  pass();
  ASSERT_TRUE(recorder->session().has_value());
  // After the new start exactly one microphone is in the scene: two adds minus one removal.
  EXPECT_EQ(capture.count("add_mic alsa_input.default") - capture.count("remove_mic"), 1);
}

// A libobs call that times out halts the recorder for this run. No stop is tried, the file and the
// marker stay for the next start, and no further game is recorded.
TEST_F(FinishTest, LibobsThatStopsAnsweringEndsRecordingForThisRun) {
  start_apex();
  const std::string text = "Timed out after 30000 ms waiting for the OBS actor to run a call; the call was abandoned.";
  capture.unresponsive_text = text;
  pass();
  EXPECT_TRUE(recorder->halted());
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(notified("录制内核无响应：" + text));
  EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
  // No ending: the file and the marker are left for the next start.
  EXPECT_EQ(capture.output().stops, 0);
  EXPECT_TRUE(fs::exists(session_dir() / "rec.mp4"));
  EXPECT_EQ(shell.config.recording, session_dir());

  // Nothing more is recorded, and a page's choice is answered at once.
  quit_apex();
  passes(2);
  launch_apex();
  passes(3);
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(capture.count("start_output"), 1);
  // A choice after the halt is answered stale at once.
  ReplyProbe probe;
  send_choice(ChoiceDecision::save("clip"), &probe);
  pass();
  EXPECT_EQ(answer_text(probe), "stale");
  // The halt is notified only once.
  EXPECT_EQ(std::count(shell.notifications.begin(), shell.notifications.end(), "录制内核无响应：" + text), 1);
}

// Every choice is answered "stale" from now on: the save window must not go
// on asking for one.
TEST_F(FinishTest, LibobsThatStopsAnsweringWhileTheSaveWindowAsksClosesTheQuestion) {
  // Halting while the question is open clears it and refreshes the save window with nothing
  // pending.
  reach_waiting_choice();
  ASSERT_TRUE(shell.pending_choice.has_value());
  capture.unresponsive_text = "stuck";
  pass();
  EXPECT_TRUE(recorder->halted());
  EXPECT_FALSE(shell.pending_choice.has_value());
  EXPECT_EQ(shell.refreshes, std::vector<bool>{false});
  EXPECT_TRUE(notified("录制内核无响应：stuck"));
  EXPECT_EQ(shell.config.recording, session_dir());
}

// A closed inbox makes the pass return false and drops the session without stopping the output, so
// the file and the marker remain.
TEST_F(FinishTest, ClosedQueueEndsTheLoopAndKeepsTheRecordingForRecovery) {
  start_apex();
  inbox.closed = true;
  EXPECT_FALSE(pass());
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(fs::exists(session_dir() / "rec.mp4"));
  EXPECT_EQ(shell.config.recording, session_dir());
  EXPECT_EQ(capture.output().stops, 0);
}

// The tray's mute is tried again on each pass until it succeeds, so a failure costs one pass and
// the mute call count reaches two.
TEST_F(FinishTest, MicrophoneMuteFollowsTheTrayOnEveryPass) {
  start_apex();
  shell.muted = true;
  capture.mute_error = "busy";
  pass();
  EXPECT_FALSE(recorder->session()->mute_applied);  // retried next pass
  capture.mute_error.reset();
  pass();
  EXPECT_TRUE(recorder->session()->mute_applied);
  EXPECT_EQ(capture.count("mute"), 2);
}

}  // namespace
}  // namespace recorder::engine::testing
