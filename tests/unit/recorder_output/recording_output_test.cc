#include "recorder/output/recording_output.h"

#include <gtest/gtest.h>

#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/log/log.h"
#include "recorder/output/encoders.h"
#include "support/fake_obs.h"
#include "stepped_clock.h"

namespace recorder::output {
namespace {

using Settings = std::map<std::string, fake_obs::Value>;

TEST(EncoderChoiceTest, TheBitrateFollowsTheVideoSize) {
  struct Case {
    std::uint32_t width, height;
    std::int64_t kbps;
  };
  for (const Case& c : {Case{852, 480, 2500}, Case{1280, 720, 5333}, Case{1920, 1080, 12000}, Case{2560, 1440, 21333},
                        Case{3840, 2160, 48000}, Case{7680, 4320, 60000}}) {
    EXPECT_EQ(video_bitrate_kbps(c.width, c.height), c.kbps) << c.width << "x" << c.height;
  }
}

TEST(EncoderChoiceTest, HardwareEncodersComeFirstAndUnusableOnesAreLeftOut) {
  fake_obs::FakeObs fake;
  fake.encoder_types = {
      {"ravlo_x265", "hevc", 0, {}, true, true},
      {"old_hevc", "hevc", OBS_ENCODER_CAP_DEPRECATED, {}, true, true},
      {"jim_hevc_nvenc", "HEVC", 0, {}, true, true},
      {"internal_hevc", "hevc", OBS_ENCODER_CAP_INTERNAL, {}, true, true},
      {"texture_hevc", "hevc", OBS_ENCODER_CAP_PASS_TEXTURE, {}, true, true},
      {"other_x265", "hevc", OBS_ENCODER_CAP_DYN_BITRATE, {}, true, true},
      {"obs_x264", "h264", 0, {}, true, true},
      {"ffmpeg_aac", "AAC", 0, {}, true, true},
  };
  EXPECT_EQ(encoder_candidates(*fake.api(), "hevc", true),
            (std::vector<EncoderCandidate>{
                {"jim_hevc_nvenc", true}, {"texture_hevc", true}, {"ravlo_x265", false}, {"other_x265", false}}));
  EXPECT_EQ(encoder_candidates(*fake.api(), "aac", false), (std::vector<EncoderCandidate>{{"ffmpeg_aac", false}}));
  for (const char* id : {"h264_qsv", "amf_hevc", "hevc_vaapi", "com.apple.videotoolbox.hevc"})
    EXPECT_TRUE(is_hardware_encoder(id, 0)) << id;
  EXPECT_FALSE(is_hardware_encoder("ravlo_x265", 0));
}

TEST(OutputNamesTest, NamesAndPaths) {
  EXPECT_EQ(output_name(7, "无畏契约"), "rec-7-无畏契约");
  EXPECT_EQ(video_encoder_name("rec-7-LOL"), "rec-7-LOL_video_encoder");
  EXPECT_EQ(audio_encoder_name("rec-7-LOL", 0, 0), "rec-7-LOL_audio_mix0_slot0");
  EXPECT_EQ(forward_slashes("C:\\Videos\\Ravlo\\.ravlo-tmp\\1700000000\\rec.mp4"),
            "C:/Videos/Ravlo/.ravlo-tmp/1700000000/rec.mp4");
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_obs::add_default_encoders(fake);
    context.runtime = obs::Runtime::start(fake.api());
    request.session_id = 1;
    request.game = "LOL";
    work = std::filesystem::temp_directory_path() / ("ravlo-output-test-" + std::to_string(::getpid())) / "1";
    std::filesystem::create_directories(work);
    request.file_path = common::path_to_utf8(work / "rec.mp4");
    request.width = 852;
    request.height = 480;
    common::set_log_sink([this](common::LogLevel level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      if (level == common::LogLevel::Warn) warnings.emplace_back(message);
      if (level == common::LogLevel::Info) infos.emplace_back(message);
      if (level == common::LogLevel::Error) errors.emplace_back(message);
    });
  }
  void TearDown() override {
    common::set_log_sink({});
    std::error_code ignored;
    std::filesystem::remove_all(work.parent_path(), ignored);
  }

  // Each output in a work folder of its own: a folder takes one recording.
  std::unique_ptr<RecordingOutput> started() {
    work = work.parent_path() / std::to_string(++outputs_started);
    std::filesystem::create_directories(work);
    request.file_path = common::path_to_utf8(work / "rec.mp4");
    auto output = RecordingOutput::create_and_start(context, request);
    EXPECT_TRUE(output.ok()) << (output.ok() ? "" : output.error());
    // Past its first frame, as an output is by the time a game exits.
    if (output.ok()) fake.last_output()->total_frames = 1;
    return output.ok() ? std::move(output).value() : nullptr;
  }

  fake_obs::FakeObs fake;
  obs::SceneContext context;
  std::filesystem::path work;
  int outputs_started = 1;
  OutputRequest request;
  std::mutex mutex;
  std::vector<std::string> warnings;
  std::vector<std::string> infos;
  std::vector<std::string> errors;
};

TEST_F(OutputTest, BuildsTheMuxerWithHevcAndAac) {
  auto output = started();
  ASSERT_TRUE(output);
  auto* muxer = fake.last_output();
  EXPECT_EQ(muxer->type, "ffmpeg_muxer");
  EXPECT_EQ(muxer->name, "rec-1-LOL");
  // libobs takes "/" on every system.
  std::string path = request.file_path;
  std::replace(path.begin(), path.end(), '\\', '/');
  EXPECT_EQ(muxer->settings, (Settings{{"path", path}, {"muxer_settings", std::string(kMuxerSettings)}}));
  ASSERT_NE(muxer->video, nullptr);
  ASSERT_NE(muxer->audio, nullptr);
  // The hardware encoder comes first and starts here.
  EXPECT_EQ(muxer->video->id, "hevc_vaapi");
  EXPECT_EQ(muxer->video->name, "rec-1-LOL_video_encoder");
  EXPECT_EQ(muxer->video->settings,
            (Settings{{"rate_control", std::string("CBR")}, {"bitrate", std::int64_t{2500}}}));
  EXPECT_EQ(muxer->audio->id, "ffmpeg_aac");
  EXPECT_EQ(muxer->audio->name, "rec-1-LOL_audio_mix0_slot0");
  EXPECT_EQ(muxer->audio->settings, (Settings{{"bitrate", std::int64_t{160}}}));
  EXPECT_TRUE(muxer->video->bound);
  EXPECT_TRUE(muxer->audio->bound);
  EXPECT_TRUE(muxer->active);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(OutputTest, ASettingIsPassedOnlyWhenTheEncoderHasIt) {
  fake.encoder_types = {{"ffmpeg_aac", "AAC", 0, {}, true, true}, {"plain_hevc", "hevc", 0, {"bitrate"}, true, true}};
  auto output = started();
  ASSERT_TRUE(output);
  EXPECT_EQ(fake.last_output()->video->settings, (Settings{{"bitrate", std::int64_t{2500}}}));
  EXPECT_TRUE(fake.last_output()->audio->settings.empty());
}

TEST_F(OutputTest, AHardwareEncoderThatDoesNotStartMakesWayForSoftware) {
  fake.encoder_types[2].starts = false;  // hevc_vaapi
  fake.encoder_types.push_back({"broken_nvenc", "hevc", 0, {}, false, true});
  auto output = started();
  ASSERT_TRUE(output);
  EXPECT_EQ(output->video_encoder_id(), "ravlo_x265");
  EXPECT_EQ(fake.outputs.size(), 1u);
  EXPECT_EQ(fake.last_output()->starts, 2);
  EXPECT_EQ(fake.last_output()->video->id, "ravlo_x265");
  int audio_encoders = 0;
  for (auto& e : fake.encoders) audio_encoders += e->video ? 0 : 1;
  EXPECT_EQ(audio_encoders, 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("hevc_vaapi"), std::string::npos);
  EXPECT_NE(warnings[0].find("ravlo_x265"), std::string::npos);
}

TEST_F(OutputTest, WhenNothingStartsTheErrorIsLibobsTextOrAGenericOne) {
  for (auto& type : fake.encoder_types) type.starts = false;
  auto generic = RecordingOutput::create_and_start(context, request);
  ASSERT_FALSE(generic.ok());
  EXPECT_EQ(generic.error(), "录制输出未能启动，libobs 未给出原因");

  fake.fail = {"obs_output_start"};
  fake.hooks["obs_output_start"] = [this] { fake.last_output()->last_error = "Unable to write to D:/x"; };
  auto told = RecordingOutput::create_and_start(context, request);
  ASSERT_FALSE(told.ok());
  EXPECT_EQ(told.error(), "Unable to write to D:/x");

  fake.fail.clear();
  fake.encoder_types = {{"ffmpeg_aac", "AAC", 0, {}, true, true}};
  auto none = RecordingOutput::create_and_start(context, request);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "没有可用的 HEVC 视频编码器");
}

TEST_F(OutputTest, PauseAndResumeAreDoneWhenLibobsSignalsInsideTheCall) {
  auto output = started();
  ASSERT_TRUE(output);
  output->set_signal_timeout(std::chrono::milliseconds(0));
  ASSERT_TRUE(output->pause().ok());
  EXPECT_TRUE(output->paused().value());
  ASSERT_TRUE(output->pause().ok());  // already paused: no signal, still done
  ASSERT_TRUE(output->resume().ok());
  EXPECT_FALSE(output->paused().value());
}

TEST_F(OutputTest, PauseFailures) {
  auto output = started();
  ASSERT_TRUE(output);
  output->set_signal_timeout(std::chrono::milliseconds(0));

  fake.pause_returns = false;
  auto refused = output->pause();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "libobs refused to pause the output.");

  fake.pause_returns = true;
  fake.pause_takes_effect = false;
  auto silent = output->pause();
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(),
            "Timed out after 0 ms waiting for OBS operation 'pause'. The native operation was not cancelled and may "
            "still complete; re-query output state before retrying or releasing resources.");

  auto on_worker = context.runtime->call([&] { return output->resume(); });
  ASSERT_FALSE(on_worker.ok());
  EXPECT_EQ(on_worker.error(), "A blocking operation cannot wait for an OBS callback from the OBS actor thread.");

  fake.pause_takes_effect = true;
  ASSERT_TRUE(output->stop().ok());
  auto inactive = output->pause();
  ASSERT_FALSE(inactive.ok());
  EXPECT_EQ(inactive.error(), "Output is not active.");
}

TEST_F(OutputTest, StopAndForceStop) {
  auto output = started();
  ASSERT_TRUE(output);
  output->set_signal_timeout(std::chrono::milliseconds(0));
  fake.stop_code = OBS_OUTPUT_ERROR;
  fake.last_output()->last_error = "disk full";
  auto failed = output->stop();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The output stopped with error code -4: disk full");
  EXPECT_FALSE(output->active().value());
  // A force stop of a stopped output is never made: libobs 29 would hang the
  // output's release for good.
  fake.stop_code = OBS_OUTPUT_SUCCESS;
  fake.clear_calls();
  EXPECT_TRUE(output->force_stop().ok());
  EXPECT_FALSE(fake.called("obs_output_force_stop"));
  output.reset();
  (void)context.runtime->call([] {});
  EXPECT_EQ(fake.outputs.front()->refs, 0);
  EXPECT_FALSE(fake.outputs.front()->release_hung);

  // A reconnecting output is force-stopped.
  auto reconnecting = started();
  ASSERT_TRUE(reconnecting);
  reconnecting->set_signal_timeout(std::chrono::milliseconds(0));
  fake.last_output()->active = false;
  fake.last_output()->reconnecting = true;
  fake.clear_calls();
  EXPECT_TRUE(reconnecting->force_stop().ok());
  EXPECT_TRUE(fake.called("obs_output_force_stop"));
  EXPECT_FALSE(fake.last_output()->reconnecting);

  auto second = started();
  ASSERT_TRUE(second);
  second->set_signal_timeout(std::chrono::milliseconds(0));
  fake.signals_inside_call = false;
  auto silent = second->force_stop();
  ASSERT_FALSE(silent.ok());
  EXPECT_NE(silent.error().find("'force-stop'"), std::string::npos);
}

// A started output that waits a short signal window on a clock the test steps.
std::unique_ptr<RecordingOutput> with_short_waits(std::unique_ptr<RecordingOutput> output) {
  if (output) {
    output->set_signal_timeout(std::chrono::milliseconds(50));
    output->set_clock(std::make_shared<SteppedClock>());
  }
  return output;
}

// The encoder stays near real time, so a regular stop waits one window for
// its signal and no longer: frames still being written do not stretch it.
TEST_F(OutputTest, ARegularStopWaitsOneWindowWhateverTheEncoderWrites) {
  auto output = started();
  ASSERT_TRUE(output);
  output->set_signal_timeout(std::chrono::milliseconds(50));
  auto clock = std::make_shared<SteppedClock>();
  output->set_clock(clock);
  fake.signals_inside_call = false;
  fake_obs::Output* native = fake.last_output();
  fake.hooks["obs_output_get_total_frames"] = [&] { native->total_frames += 30; };
  const auto before = clock->now();

  auto stopped = output->stop();
  fake.hooks.clear();
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().find("Timed out after 50 ms waiting for OBS operation 'stop'"), std::string::npos)
      << stopped.error();
  EXPECT_EQ(clock->now() - before, std::chrono::milliseconds(50));
  EXPECT_FALSE(fake.called("obs_output_force_stop"));
  fake.signals_inside_call = true;
}

// libobs 29 wedges an output paused before its first video frame: every
// later frame is dropped (the fake marks it wedged). The pause waits for the
// first frame, and is not made when none comes.
TEST_F(OutputTest, APauseWaitsForTheFirstFrameAndIsNotMadeWithoutOne) {
  struct Case {
    const char* name;
    int frame_on_read;  // 0: never
    bool paused;
  };
  const Case cases[] = {{"the frame comes", 5, true}, {"no frame comes", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = started();
    ASSERT_TRUE(output);
    output->set_clock(std::make_shared<SteppedClock>());
    output->set_first_frame_wait(std::chrono::milliseconds(1000));
    fake_obs::Output* native = fake.last_output();
    native->total_frames = 0;
    int reads = 0;
    fake.hooks["obs_output_get_total_frames"] = [&] {
      if (++reads == c.frame_on_read) native->total_frames = 1;
    };
    auto paused = output->pause();
    fake.hooks.clear();
    EXPECT_EQ(paused.ok(), c.paused) << (paused.ok() ? "" : paused.error());
    EXPECT_EQ(native->paused, c.paused);
    EXPECT_FALSE(native->wedged);
    if (!c.paused) {
      EXPECT_FALSE(fake.called("obs_output_pause"));
      EXPECT_NE(paused.error().find("no video frame within 1000 ms"), std::string::npos) << paused.error();
      // Polled until the bound: 20 ms steps over 1000 ms.
      EXPECT_EQ(reads, 51);
    }
    ASSERT_TRUE(output->stop().ok());
    fake.clear_calls();
  }
}

// Neither stop came. An output that wrote nothing (no frame, no file) waits
// for a packet that never comes and ending its helper releases nothing: it is
// ended on the worker at once. One with frames or a file may have a helper
// that hangs with the file: the helper goes first (here none is found), and
// with no helper left to hold libobs up the output is ended on the worker.
TEST_F(OutputTest, AStuckOutputIsEndedAsItsStateNeeds) {
  struct Case {
    const char* name;
    int total_frames;
    bool file_made;
    bool helper_sought;
  };
  const Case cases[] = {
      {"nothing written", 0, false, false},
      {"frames written", 40, true, true},
      {"a file without frames", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = with_short_waits(started());
    ASSERT_TRUE(output);
    fake_obs::Output* native = fake.last_output();
    native->total_frames = c.total_frames;
    native->wedged = true;
    if (c.file_made) std::ofstream(work / "rec.mp4") << "header";
    ASSERT_FALSE(output->stop().ok());
    ASSERT_FALSE(output->force_stop().ok());
    fake.clear_calls();
    {
      std::lock_guard lock(mutex);
      warnings.clear();
    }

    auto ended = output->end_stuck_output();
#ifdef _WIN32
    // Windows has no ender of the helper: what may hold libobs up is left as
    // it is and said so.
    if (c.helper_sought) {
      ASSERT_FALSE(ended.ok());
      EXPECT_EQ(ended.error(), "Windows 上不支持结束混流进程");
      EXPECT_FALSE(fake.called("obs_output_signal_stop"));
      native->wedged = false;
      ASSERT_TRUE(output->force_stop().ok());
      output.reset();
      (void)context.runtime->call([] {});
      continue;
    }
#endif
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(ended.value(), StuckEnding::EndedOnWorker);
    EXPECT_TRUE(fake.called("obs_output_signal_stop"));
    EXPECT_EQ(native->signal_stop_code, std::optional<int>(OBS_OUTPUT_ERROR));
    EXPECT_FALSE(output->active().value());
    EXPECT_FALSE(output->stopped_by_itself().has_value()) << "the stop was asked for";
    {
      std::lock_guard lock(mutex);
      const std::string expected = fmt::format("neither stop of rec-1-LOL came: ended it on the libobs worker ({})",
                                               c.helper_sought ? "no muxer helper holds it up" : "it wrote nothing");
      EXPECT_NE(std::find(warnings.begin(), warnings.end(), expected), warnings.end())
          << ::testing::PrintToString(warnings);
    }
    output.reset();
    (void)context.runtime->call([] {});
    EXPECT_EQ(native->refs, 0);
    EXPECT_FALSE(native->release_hung);
  }
}

// "stop" fires but libobs cannot wind the output down (a muxer helper that
// hangs and was not found holds it): the output stays active and is never
// released, which would wait for good, however its stop came.
TEST_F(OutputTest, AnOutputStillActiveAfterItsStopIsNotReleased) {
  struct Case {
    const char* name;
    bool ended_on_worker;  // neither stop came, so it was ended on the worker
  };
  for (const Case& c : {Case{"a regular stop", false}, Case{"ended on the worker", true}}) {
    SCOPED_TRACE(c.name);
    auto output = with_short_waits(started());
    ASSERT_TRUE(output);
    fake_obs::Output* native = fake.last_output();
    if (c.ended_on_worker) {
      // It wrote nothing: ended on the worker at once, on every platform.
      native->total_frames = 0;
      native->wedged = true;
      ASSERT_FALSE(output->stop().ok());
      ASSERT_FALSE(output->force_stop().ok());
      native->wind_down_held = true;
      auto ended = output->end_stuck_output();
      EXPECT_FALSE(ended.ok()) << "the output still runs";
      if (!ended.ok()) {
        EXPECT_EQ(ended.error(), "The output signalled its stop but is still active.");
      }
      EXPECT_EQ(native->signal_stop_code, std::optional<int>(OBS_OUTPUT_ERROR));
    } else {
      native->wind_down_held = true;
      (void)output->stop();
    }
    ASSERT_TRUE(output->active().value());
    {
      std::lock_guard lock(mutex);
      errors.clear();
    }
    fake.clear_calls();

    output.reset();
    (void)context.runtime->call([] {});  // the worker still answers
    EXPECT_FALSE(fake.called("obs_output_release"));
    EXPECT_FALSE(native->release_hung);
    EXPECT_EQ(native->refs, 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(errors, std::vector<std::string>{"录制输出 rec-1-LOL 没有停下，不释放它：释放会一直等它停止"});
  }
}

// An output whose stop never came, or that is still active after it came, is
// never released (libobs would wait for it for good: the fake fails the test
// when it is), and libobs is then not ended either.
TEST_F(OutputTest, LibobsIsNotEndedWhileAnOutputThatNeverStoppedIsLeft) {
  struct Case {
    const char* name;
    bool stuck;  // neither its stop nor its wind-down comes
    bool held;   // its stop comes, its wind-down does not
  };
  for (const Case& c : {Case{"stopped", false, false}, Case{"never stopped", true, false},
                        Case{"stopped but still active", false, true}}) {
    SCOPED_TRACE(c.name);
    fake.clear_calls();
    obs::SceneContext own;
    own.runtime = obs::Runtime::start(fake.api());
    own.runtime->mark_libobs_started();
    work = work.parent_path() / std::to_string(++outputs_started);
    std::filesystem::create_directories(work);
    request.file_path = common::path_to_utf8(work / "rec.mp4");
    auto output = RecordingOutput::create_and_start(own, request);
    ASSERT_TRUE(output.ok()) << output.error();
    output.value()->set_signal_timeout(std::chrono::milliseconds(0));
    fake.last_output()->wedged = c.stuck;
    fake.last_output()->wind_down_held = c.held;
    (void)output.value()->stop();
    output.value().reset();
    own.runtime->shutdown();
    const bool left = c.stuck || c.held;
    EXPECT_EQ(fake.called("obs_shutdown"), !left);
    EXPECT_EQ(fake.called("obs_output_release"), !left);
  }
}

TEST_F(OutputTest, TheWorkFolderIsLockedUntilTheOutputGoes) {
  auto output = started();
  ASSERT_TRUE(output);
  EXPECT_TRUE(platform::FolderLock::held_elsewhere(work));

  // A second output on the same folder cannot take it.
  auto second = RecordingOutput::create_and_start(context, request);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("已被另一个进程占用"), std::string::npos) << second.error();

  output.reset();
  EXPECT_FALSE(platform::FolderLock::held_elsewhere(work));
}

#ifndef _WIN32
// Descriptors of ours open on `folder`, with whether each is close-on-exec.
// (Windows: the handle's inheritance is tested with a real child under Wine.)
std::vector<bool> descriptors_on(const std::filesystem::path& folder) {
  std::vector<bool> close_on_exec;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(it->path(), link_error) != folder) continue;
    const int flags = ::fcntl(std::stoi(common::path_to_utf8(it->path().filename())), F_GETFD);
    if (flags >= 0) close_on_exec.push_back((flags & FD_CLOEXEC) != 0);
  }
  return close_on_exec;
}

TEST_F(OutputTest, OnlyTheMuxerInheritsTheLock) {
  std::vector<bool> at_start;
  fake.hooks["obs_output_start"] = [&] { at_start = descriptors_on(work); };
  auto output = started();
  ASSERT_TRUE(output);
  // Inheritable while libobs starts the muxer helper, close-on-exec after.
  EXPECT_EQ(at_start, std::vector<bool>{false});
  EXPECT_EQ(descriptors_on(work), std::vector<bool>{true});
}

TEST_F(OutputTest, DescriptorsLibobsOpensAreMadeCloseOnExec) {
  int opened = -1;
  fake.hooks["obs_output_start"] = [&] { opened = ::open("/dev/null", O_RDONLY); };
  auto output = started();
  ASSERT_TRUE(output);
  ASSERT_GE(opened, 0);
  EXPECT_NE(::fcntl(opened, F_GETFD) & FD_CLOEXEC, 0);
  ::close(opened);
}
#endif

TEST_F(OutputTest, ReleasingTheOutputDisconnectsItsSignalsFirst) {
  auto output = started();
  ASSERT_TRUE(output);
  output.reset();
  (void)context.runtime->call([] {});
  auto names = fake.call_names();
  auto last_disconnect = std::find(names.rbegin(), names.rend(), "signal_handler_disconnect");
  auto release = std::find(names.begin(), names.end(), "obs_output_release");
  ASSERT_NE(last_disconnect, names.rend());
  ASSERT_NE(release, names.end());
  EXPECT_LT(names.rend() - last_disconnect - 1, release - names.begin());
  EXPECT_TRUE(fake.last_output()->signals.slots.empty());
  EXPECT_EQ(fake.last_output()->refs, 0);
}

}  // namespace
}  // namespace recorder::output
