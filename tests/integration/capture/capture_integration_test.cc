// Real libobs on the private desktop: start-up, monitor capture, recording
// to HEVC + AAC, pause and resume, RandR monitors. libobs starts once per
// process; ctest runs every case in a process of its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "support/media_probe.h"
#include "support/proc_entries.h"
#include "support/wait.h"
#include "platform/platform.h"
#include "recorder/capture/desktop_lookup.h"
#include "recorder/capture/monitors.h"
#include "recorder/capture/probe.h"
#include "recorder/capture/relay.h"
#include "recorder/capture/sources.h"
#include "recorder/capture/targets.h"
#include "recorder/obs/startup.h"
#include "recorder/output/recording_output.h"
#include "x11_helpers.h"

namespace {

using namespace recorder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool in_test_desktop() { return std::getenv("RAVLO_TEST_ENV") != nullptr; }

double duration_of(const nlohmann::json& info) { return std::stod(info["format"].value("duration", "0")); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How long a recording may take, on a busy machine, to give the muxer its
// second key frame.
constexpr std::chrono::seconds kSecondKeyFrameBound{60};

// What a file may hold beyond the time its output ran: the audio frame and
// the encoder's last packet that round its end up.
constexpr double kEndSlack_s = 0.5;

// Loudest sample of the audio track, in dB (about -91 for silence).
double max_volume_db(const fs::path& file) {
  auto text = test_support::run_command("ffmpeg -hide_banner -nostats -i '" + common::path_to_utf8(file) + "' -map 0:a -af volumedetect -f null - 2>&1");
  auto at = text.find("max_volume:");
  if (at == std::string::npos) return -100.0;
  return std::stod(text.substr(at + 11));
}

// Times of the video frames in the file, or of its key frames only, in
// seconds, in order.
std::vector<double> frame_times(const fs::path& file, bool keys_only) {
  auto text = test_support::run_command(std::string("ffprobe -v error -select_streams v ") +
                                        (keys_only ? "-skip_frame nokey " : "") +
                                        "-show_entries frame=pts_time -of csv=p=0 '" + common::path_to_utf8(file) + "'");
  std::vector<double> times;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty()) times.push_back(std::stod(line));
    start = end + 1;
  }
  std::sort(times.begin(), times.end());
  return times;
}

// Number of frames whose luma differs from the frame before: 0 for a still
// picture. A loaded machine paints and captures fewer distinct frames, so the
// tests ask for some change, not for a rate of change.
int changed_frames(const fs::path& file) {
  auto text = test_support::run_command("ffmpeg -hide_banner -nostats -i '" + common::path_to_utf8(file) +
                  "' -vf signalstats,metadata=print:key=lavfi.signalstats.YDIF -f null - 2>&1");
  int changed = 0;
  for (std::size_t at = text.find("YDIF="); at != std::string::npos; at = text.find("YDIF=", at + 5)) {
    if (std::stod(text.substr(at + 5)) > 0.5) ++changed;
  }
  return changed;
}

// The pipe links ("pipe:[inode]") a process holds.
std::set<std::string> pipes_held_by(pid_t pid) {
  std::set<std::string> pipes;
  std::error_code ec;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (fs::directory_iterator it(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code link_error;
    const std::string target = common::path_to_utf8(fs::read_symlink(it->path(), link_error));
    if (!link_error && target.rfind("pipe:", 0) == 0) pipes.insert(target);
  }
  return pipes;
}

// The input pipe of the muxer helper writing `file`.
std::optional<std::string> muxer_input_of(const fs::path& file) {
  for (const auto& entry : test_support::proc_entries("/proc")) {
    if (entry.name != "obs-ffmpeg-mux") continue;
    std::ifstream cmdline(fs::path("/proc") / entry.id / "cmdline", std::ios::binary);
    const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (command.find(common::path_to_utf8(file)) == std::string::npos) continue;
    std::error_code ec;
    return common::path_to_utf8(fs::read_symlink(fs::path("/proc") / entry.id / "fd" / "0", ec));
  }
  return std::nullopt;
}

// Starts short-lived processes one after another on a thread of its own, the
// way a library starts its helpers (nothing closed in the child), and notes
// the pipes each one was given.
class Spawner {
 public:
  Spawner() : thread_([this] { run(); }) {}
  ~Spawner() { stop(); }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  void stop() {
    going_ = false;
    if (thread_.joinable()) thread_.join();
  }
  bool started_one() const { return started_.load() > 0; }
  // Valid once stopped.
  const std::vector<std::set<std::string>>& pipes_given() const { return given_; }

 private:
  void run() {
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    while (going_) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) continue;
      given_.push_back(pipes_held_by(pid));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ++started_;
    }
  }

  std::atomic<bool> going_{true};
  std::atomic<int> started_{0};
  std::vector<std::set<std::string>> given_;
  std::thread thread_;
};

class LiveObsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_test_desktop()) GTEST_SKIP() << "needs the private test desktop (scripts/testenv.sh)";
    work = fs::temp_directory_path() / ("ravlo-capture-" + std::to_string(::getpid()));
    fs::create_directories(work / "obs");
    obs::StartupOptions options;
    options.module_config_dir = common::path_to_utf8(work / "obs");
    options.desktop = capture::platform_desktop_lookup();
    auto started = obs::start_obs(options);
    ASSERT_TRUE(started.ok()) << started.error();
    context = std::make_unique<obs::SceneContext>(std::move(started).value());
  }
  void TearDown() override {
    context.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // The whole screen at 852 x 480, the default output's sound and the microphone.
  void build_scene() {
    ASSERT_TRUE(obs::reset_video(*context, 852, 480).ok());
    auto monitors = capture::list_monitors(*context);
    ASSERT_TRUE(monitors.ok()) << monitors.error();
    ASSERT_FALSE(monitors.value().empty());
    auto screen = capture::add_monitor_capture(*context, obs::next_source_name(*context, "screen"),
                                               capture::monitor_id_of(monitors.value().front()), false);
    ASSERT_TRUE(screen.ok()) << screen.error();
    video = screen.value();
    auto sound = capture::add_game_audio(*context, "");
    ASSERT_TRUE(sound.ok()) << sound.error();
    game_audio = sound.value();
    auto mic = capture::add_microphone(*context, "default");
    ASSERT_TRUE(mic.ok()) << mic.error();
    microphone = mic.value();
  }

  std::unique_ptr<output::RecordingOutput> start_recording(std::uint64_t session, const fs::path& file) {
    output::OutputRequest request;
    request.session_id = session;
    request.game = "Pattern";
    request.file_path = common::path_to_utf8(file);
    request.width = 852;
    request.height = 480;
    auto started = output::RecordingOutput::create_and_start(*context, request);
    EXPECT_TRUE(started.ok()) << started.error();
    return started.ok() ? std::move(started).value() : nullptr;
  }

  // A playable HEVC + AAC file of some length, at most as long as the time the
  // output ran (a loaded machine skips frames, so there is no lower bound).
  void expect_recording(const fs::path& file, double max_seconds) {
    auto info = test_support::probe_file(file);
    ASSERT_FALSE(info.is_discarded()) << file;
    const auto* v = test_support::stream_of(info, "video");
    const auto* a = test_support::stream_of(info, "audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), "hevc");
    EXPECT_EQ(v->value("width", 0), 852);
    EXPECT_EQ(v->value("height", 0), 480);
    EXPECT_EQ(test_support::header_frame_rate(file), "60/1");
    EXPECT_EQ(a->value("codec_name", ""), "aac");
    const double seconds = duration_of(info);
    EXPECT_GT(seconds, 0.0);
    EXPECT_LE(seconds, max_seconds);
  }

  fs::path work;
  std::unique_ptr<obs::SceneContext> context;
  obs::SceneItemHandle video;
  obs::SceneItemHandle game_audio;
  obs::SceneItemHandle microphone;
};

TEST_F(LiveObsTest, StartsWithTheSceneMainAndOurHevcEncoder) {
  EXPECT_EQ(context->canvas_width, 1920u);
  EXPECT_EQ(context->canvas_height, 1080u);
  const obs::ObsApi& api = context->runtime->api();
  auto found = context->runtime->call([&] {
    bool hevc = false;
    const char* id = nullptr;
    for (size_t i = 0; api.obs_enum_encoder_types(i, &id); ++i) {
      if (std::string(id) == "ravlo_x265") {
        hevc = std::string(api.obs_get_encoder_codec(id)) == "hevc" &&
               (api.obs_get_encoder_caps(id) & OBS_ENCODER_CAP_PASS_TEXTURE) == 0;
      }
    }
    return hevc;
  });
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found.value());
  EXPECT_TRUE(context->scene);
}

TEST_F(LiveObsTest, RecordsTheScreenToHevcAndAac) {
  capture_test::MovingPattern pattern;
  ASSERT_TRUE(pattern.ok());
  build_scene();
  const fs::path file = work / "one" / "rec.mp4";
  fs::create_directories(file.parent_path());
  const auto started = std::chrono::steady_clock::now();
  auto recording = start_recording(1, file);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->video_encoder_id(), "ravlo_x265");
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(capture::probe_monitor_frame(video));
  // The muxer writes a fragment out when the next key frame comes, so frames
  // in the file mean the second key frame has reached it. A busy machine
  // encodes a few frames a second and may need longer than three seconds.
  const bool second_key_frame =
      test_support::wait_until(kSecondKeyFrameBound, [&] { return !frame_times(file, false).empty(); });
  ASSERT_TRUE(recording->stop().ok());
  EXPECT_FALSE(recording->active().value());
  ASSERT_TRUE(second_key_frame) << "no second key frame within " << kSecondKeyFrameBound.count() << " s";
  expect_recording(file, seconds_since(started) + kEndSlack_s);
  // The 1 kHz tone of the test sink and the 440 Hz microphone reach the track.
  EXPECT_GT(max_volume_db(file), -30.0);
  // The moving pattern was captured, not a still or black screen.
  EXPECT_GE(changed_frames(file), 1);
  // A key frame every two seconds: the first frame, then each first frame at
  // or past two seconds after the key frame before (a busy machine leaves
  // frames out, and only a frame in the file can be a key frame).
  const auto keys = frame_times(file, true);
  const auto frames = frame_times(file, false);
  ASSERT_FALSE(frames.empty());
  const double half_frame_s = 0.5 / 60;
  std::vector<double> due{frames.front()};
  for (const double t : frames) {
    if (t >= due.back() + 2.0 - half_frame_s) due.push_back(t);
  }
  ASSERT_GE(due.size(), 2u) << "the file ends within two seconds of its first frame";
  ASSERT_EQ(keys.size(), due.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i], due[i], half_frame_s) << "key frame " << i;
}

// The canvas's NV12 reaches the encoder as it is: its interleaved chroma must
// land in the right planes at the right place, or red turns blue or smears.
TEST_F(LiveObsTest, ColoursSurviveTheEncoderWhereTheyAre) {
  capture_test::ColourHalves colours;
  ASSERT_TRUE(colours.ok());
  build_scene();
  const fs::path file = work / "colours" / "rec.mp4";
  fs::create_directories(file.parent_path());
  auto recording = start_recording(1, file);
  ASSERT_TRUE(recording);
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(recording->stop().ok());
  recording.reset();

  // The file's last frame, decoded to RGB: 852 x 480, three bytes a pixel.
  // Each decoded frame overwrites the one before, so what stays is the last
  // frame the file holds, however many a busy machine left out.
  const fs::path frame = work / "colours" / "frame.rgb";
  test_support::run_command("ffmpeg -v error -y -i '" + common::path_to_utf8(file) +
                            "' -map 0:v -pix_fmt rgb24 -c:v rawvideo -f image2 -update 1 '" +
                            common::path_to_utf8(frame) + "'");
  std::ifstream frame_in(frame, std::ios::binary);
  const std::string rgb((std::istreambuf_iterator<char>(frame_in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(rgb.size(), 852u * 480u * 3u) << "no frame decoded from " << file;
  auto pixel = [&rgb](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 852 + static_cast<std::size_t>(x)) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
                              static_cast<unsigned char>(rgb[at + 2])};
  };
  for (const int y : {40, 240, 440}) {
    for (const int x : {60, 213, 360}) {
      const auto red = pixel(x, y);
      EXPECT_GT(red[0], 200) << "left half at " << x << "," << y;
      EXPECT_LT(red[1], 60) << "left half at " << x << "," << y;
      EXPECT_LT(red[2], 60) << "left half at " << x << "," << y;
      const auto blue = pixel(851 - x, y);
      EXPECT_LT(blue[0], 60) << "right half at " << 851 - x << "," << y;
      EXPECT_LT(blue[1], 60) << "right half at " << 851 - x << "," << y;
      EXPECT_GT(blue[2], 200) << "right half at " << 851 - x << "," << y;
    }
  }
}

TEST_F(LiveObsTest, APauseIsLeftOutOfTheFileAndTwoRecordingsFollowEachOther) {
  capture_test::MovingPattern pattern;
  build_scene();
  const fs::path first = work / "first" / "rec.mp4";
  fs::create_directories(first.parent_path());
  const auto started = std::chrono::steady_clock::now();
  auto recording = start_recording(1, first);
  ASSERT_TRUE(recording);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(recording->pause().ok());
  EXPECT_TRUE(recording->paused().value());
  // A second pause finds the output paused already.
  ASSERT_TRUE(recording->pause().ok());
  EXPECT_TRUE(recording->paused().value());
  const auto paused_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const double paused_s = seconds_since(paused_from);
  ASSERT_TRUE(recording->resume().ok());
  EXPECT_FALSE(recording->paused().value());
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(recording->stop().ok());
  recording.reset();
  // The paused stretch (at least the time between the two calls) is not in the file.
  expect_recording(first, seconds_since(started) - paused_s + kEndSlack_s);

  const fs::path second = work / "second" / "rec.mp4";
  fs::create_directories(second.parent_path());
  const auto second_started = std::chrono::steady_clock::now();
  auto again = start_recording(2, second);
  ASSERT_TRUE(again);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(again->stop().ok());
  expect_recording(second, seconds_since(second_started) + kEndSlack_s);
}

// A process another thread starts while an output starts (a web view's, a
// file manager's) must not hold the muxer helper's input: the helper would
// never see its end, and the stop would never come.
TEST_F(LiveObsTest, AProcessStartedWhileAnOutputStartsHoldsNoMuxerInput) {
  build_scene();
  for (int round = 1; round <= 10; ++round) {
    const fs::path file = work / ("round-" + std::to_string(round)) / "rec.mp4";
    fs::create_directories(file.parent_path());
    Spawner spawner;
    ASSERT_TRUE(test_support::wait_until(30s, [&] { return spawner.started_one(); }));
    auto recording = start_recording(static_cast<std::uint64_t>(round), file);
    spawner.stop();
    ASSERT_TRUE(recording);
    // The shell libobs starts runs the helper a moment later.
    std::optional<std::string> input;
    ASSERT_TRUE(test_support::wait_until(30s, [&] { return (input = muxer_input_of(file)).has_value(); }))
        << "no muxer helper for " << file;
    for (const auto& pipes : spawner.pipes_given()) {
      ASSERT_EQ(pipes.count(*input), 0u) << "round " << round << ": a process started meanwhile holds " << *input
                                         << " (of " << spawner.pipes_given().size() << " started)";
    }
    ASSERT_TRUE(recording->stop().ok());
  }
}

TEST_F(LiveObsTest, AMissingWorkFolderFailsTheStartWithLibobsText) {
  build_scene();
  output::OutputRequest request;
  request.session_id = 3;
  request.game = "Pattern";
  request.file_path = common::path_to_utf8(work / "no-such-folder" / "rec.mp4");
  request.width = 852;
  request.height = 480;
  auto started = output::RecordingOutput::create_and_start(*context, request);
  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(started.error().empty());
}

TEST_F(LiveObsTest, VirtualMonitorsAreFoundAndFollowedByName) {
  ASSERT_TRUE(capture_test::add_virtual_monitor("RAVLO-LEFT", 0, 0, 480, 1080));
  ASSERT_TRUE(capture_test::add_virtual_monitor("RAVLO-RIGHT", 960, 0, 960, 1080));
  auto monitors = capture::list_monitors(*context);
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  std::vector<std::string> ids;
  for (auto& m : monitors.value()) ids.push_back(capture::monitor_id_of(m));
  ASSERT_NE(std::find(ids.begin(), ids.end(), "RAVLO-RIGHT"), ids.end());

  // The desktop of the right monitor, a 960-pixel-wide capture.
  std::optional<capture::CaptureState> desktop;
  auto shown = capture::add_desktop_screen_source(*context, desktop, {"RAVLO-RIGHT", std::string("RAVLO-RIGHT"), 0});
  ASSERT_TRUE(shown.ok()) << shown.error();
  const obs::ObsApi& api = context->runtime->api();
  auto width = [&] {
    return context->runtime->call([&] { return api.obs_source_get_width(desktop->video_item.source()); }).value();
  };
  auto index = [&] { return std::get<std::int64_t>(capture::monitor_setting(*context, "RAVLO-RIGHT").value().value); };
  EXPECT_EQ(width(), 960u);
  const auto index_before = index();

  // The left monitor goes: the right one's position shifts and the capture follows it.
  ASSERT_TRUE(capture_test::delete_virtual_monitor("RAVLO-LEFT"));
  EXPECT_EQ(index(), index_before - 1);
  ASSERT_TRUE(capture::follow_monitor_index(*context, desktop).ok());
  auto screen = context->runtime->call([&] {
    obs_data_t* settings = api.obs_source_get_settings(desktop->video_item.source());
    const long long value = api.obs_data_get_int(settings, "screen");
    api.obs_data_release(settings);
    return value;
  });
  EXPECT_EQ(screen.value(), index_before - 1);
  EXPECT_EQ(width(), 960u);
  EXPECT_TRUE(capture::probe_frame(desktop));
  capture::remove_capture_items(*context, desktop);

  // A monitor that is gone is not found.
  capture::MonitorIdentity gone{"RAVLO-LEFT", std::string("RAVLO-LEFT"), 0};
  auto lookup = capture::find_original_game_monitor(*context, gone);
  ASSERT_FALSE(lookup.ok());
  EXPECT_EQ(lookup.error(), "找不到原游戏所在的显示器");
  capture_test::delete_virtual_monitor("RAVLO-RIGHT");
}

TEST(ObsStartupTest, AMissingLibobsGivesAnErrorText) {
  obs::StartupOptions options;
  options.library = "/nonexistent/libobs.so.0";
  auto started = obs::start_obs(options);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("libobs could not be loaded"), std::string::npos) << started.error();
}

}  // namespace
