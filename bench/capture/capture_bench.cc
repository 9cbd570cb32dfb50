// Cost of recording: CPU seconds per recorded second, lagged and dropped
// frames, and the file's bitrate against the target. Prints; never fails.
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "recorder/capture/desktop_lookup.h"
#include "recorder/capture/monitors.h"
#include "recorder/capture/placement.h"
#include "recorder/capture/sources.h"
#include "recorder/obs/startup.h"
#include "recorder/output/encoders.h"
#include "recorder/output/recording_output.h"
#include "x11_helpers.h"

namespace {

using namespace recorder;
namespace fs = std::filesystem;

// Sums user and system CPU time of this process and of its children that have ended and been
// waited for. libobs threads run inside this process, so their work counts through RUSAGE_SELF.
// The ffprobe reaped by pclose after each row falls outside the next row's bracket.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  // tv_usec holds microseconds, so 1 s and 250000 µs give 1.25.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// Runs the command through the shell and gives everything it printed on standard output. When
// popen fails it gives an empty string, which the JSON parse below treats as discarded.
std::string run(const std::string& command) {
  std::string out;
  // With pclose as the deleter, the child is closed and waited for when the pointer leaves scope,
  // on the early return as well.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Recording seconds per size come from the first argument, never below 1. atoi gives 0 for text
  // that is not a number, so "abc" becomes 1; without an argument it is 5.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / fmt::format("ravlo-capture-bench-{}", ::getpid());
  fs::create_directories(work / "obs");

  obs::StartupOptions options;
  options.module_config_dir = (work / "obs").string();
  options.desktop = capture::platform_desktop_lookup();
  auto started = obs::start_obs(options);
  // Every setup failure prints a line and returns 0, because this bench reports and does not fail.
  if (!started.ok()) {
    fmt::print("libobs did not start: {}\n", started.error());
    return 0;
  }
  obs::SceneContext context = std::move(started).value();
  capture_test::MovingPattern pattern;
  auto monitors = capture::list_monitors(context);
  if (!monitors.ok() || monitors.value().empty()) {
    fmt::print("no monitor to capture\n");
    return 0;
  }
  // Only the first monitor in the list is captured.
  auto screen = capture::add_monitor_capture(context, obs::next_source_name(context, "screen"),
                                             capture::monitor_id_of(monitors.value().front()), false);
  auto sound = capture::add_game_audio(context, "");
  if (!screen.ok() || !sound.ok()) {
    fmt::print("capture could not be built: {}\n", screen.ok() ? sound.error() : screen.error());
    return 0;
  }
  const obs::ObsApi& api = context.runtime->api();

  fmt::print("{:>6} {:>10} {:>14} {:>8} {:>8} {:>12} {:>12}\n", "lines", "encoder", "cpu s / rec s", "lagged",
             "dropped", "target kbps", "file kbps");
  struct Size {
    std::uint32_t width, height;
  };
  std::uint64_t session = 0;
  for (const Size size : {Size{852, 480}, Size{1280, 720}, Size{1920, 1080}}) {
    // A size whose video reset fails is skipped without printing a row.
    if (!obs::reset_video(context, size.width, size.height).ok()) continue;
    (void)capture::fit_item_to_screen(screen.value());
    const fs::path file = work / fmt::format("{}", size.height) / "rec.mp4";
    fs::create_directories(file.parent_path());
    // The session number goes up only for sizes whose reset succeeded, so with all three resets
    // working the requests get 1, 2 and 3.
    output::OutputRequest request{++session, "Bench", file.string(), size.width, size.height};
    auto recording = output::RecordingOutput::create_and_start(context, request);
    if (!recording.ok()) {
      fmt::print("{:>6} could not start: {}\n", size.height, recording.error());
      continue;
    }
    // The lagged-frame figure from libobs is a running total, so the row shows the difference
    // between readings taken before and after the sleep.
    const auto lagged_before = context.runtime->call([&] { return api.obs_get_lagged_frames(); }).value();
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    // The recording runs during this sleep. The CPU and wall readings bracket only this sleep.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu_used = cpu_seconds() - cpu_before;
    // CPU time is divided by the measured wall time, not by `seconds`, so oversleeping does not
    // inflate the figure. For example, 7.5 CPU s over 5.0 wall s prints 1.50, which is one and a
    // half cores.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const auto lagged = context.runtime->call([&] { return api.obs_get_lagged_frames(); }).value() - lagged_before;
    // Stats are read before the stop, while the output is still live.
    auto stats = recording.value()->stats();
    (void)recording.value()->stop();
    const std::string encoder = recording.value()->video_encoder_id();
    // The encoder id is read first, because resetting the pointer releases the recording before
    // ffprobe reads the file.
    recording.value().reset();
    auto info = nlohmann::json::parse(
        run("ffprobe -v error -print_format json -show_format '" + file.string() + "'"), nullptr, false);
    double file_kbps = 0;
    if (!info.is_discarded() && info.contains("format")) {
      // ffprobe prints bit_rate as a string in bits per second, so "4500000" becomes 4500 kbps.
      // When the key is missing the figure stays 0.
      file_kbps = std::stod(info["format"].value("bit_rate", "0")) / 1000.0;
    }
    fmt::print("{:>6} {:>10} {:>14.2f} {:>8} {:>8} {:>12} {:>12.0f}\n", size.height, encoder, cpu_used / wall, lagged,
               stats.ok() ? stats.value().dropped_frames : -1, output::video_bitrate_kbps(size.width, size.height),
               file_kbps);
  }
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
