/*
 * Runs the program under test as a child in a sandbox root, with XDG_CONFIG_HOME and XDG_DATA_HOME
 * under the root and its output appended to output.txt. It reads and writes the settings, starts,
 * stops and signals the program, and inspects the work and save folders. pid_ tracks the
 * autostarted instance. start() refuses while it is set; stop, kill_hard, signal_group and a
 * successful wait_exit reap the program and clear it. The root is wiped both when the sandbox is
 * made and when it is destroyed.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/recording_settings.h"
#include "common/path_text.h"

namespace engine_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A missing or unreadable file yields an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reaps the child when it has ended; true once it is gone.
bool reap(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

}  // namespace

bool process_mentions(const std::string& text) {
  std::error_code ec;
  // An error opening /proc or advancing stops the scan and counts as no match.
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = common::path_to_utf8(it->path().filename());
    // Only all-digit names are process folders.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string command = read_file(it->path() / "cmdline");
    // cmdline separates arguments with NULs, so "a\0b" becomes "a b" and text can match across
    // arguments.
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(text) != std::string::npos) return true;
  }
  return false;
}

ProgramSandbox::ProgramSandbox(fs::path root) : root_(std::move(root)) {
  std::error_code ignored;
  // This clears a leftover root. The create_directories calls below throw on failure.
  fs::remove_all(root_, ignored);
  fs::create_directories(out_dir());
  fs::create_directories(config_file().parent_path());
  fs::create_directories(root_ / "data");
}

ProgramSandbox::~ProgramSandbox() {
  // A running program gets SIGTERM, then SIGKILL after 10 s, before its files are removed.
  if (pid_ > 0) stop();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path ProgramSandbox::config_file() const { return root_ / "config" / "app.ravlo.recorder" / "config.json"; }

void ProgramSandbox::write_config(const std::string& game, const std::string& exe, const std::string& name_template,
                                  int lines) {
  const auto config = testing_support::recording_settings(game, exe, out_dir(), name_template, lines);
  std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
}

nlohmann::json ProgramSandbox::read_config() const {
  // Parsing does not throw. A missing file or malformed JSON gives an empty object, so callers'
  // contains() checks find nothing.
  auto config = nlohmann::json::parse(read_file(config_file()), nullptr, false);
  return config.is_discarded() ? nlohmann::json::object() : config;
}

bool ProgramSandbox::start() {
  if (pid_ > 0) return false;
  pid_ = spawn(true);
  return pid_ > 0;
}

pid_t ProgramSandbox::spawn(bool first) const {
  const std::string program = common::path_to_utf8(program_);
  const std::string config_home = common::path_to_utf8(root_ / "config");
  const std::string data_home = common::path_to_utf8(root_ / "data");
  const std::string output = common::path_to_utf8(root_ / "output.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    // The new group's id equals the program's pid, which signal_group's kill(-pid_) relies on.
    if (first) setpgid(0, 0);
    // O_APPEND lets both the first and second launches add to one output.txt. If open fails, the
    // caller's outputs are inherited.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // The program inherits no descriptor above stderr from the test.
    close_range(3, ~0U, 0);
    setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    if (first) {
      execl(program.c_str(), program.c_str(), "--autostart", static_cast<char*>(nullptr));
    } else {
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return pid;
}

std::optional<int> ProgramSandbox::launch_again(std::chrono::milliseconds timeout) {
  const pid_t pid = spawn(false);
  if (pid <= 0) return std::nullopt;
  int status = 0;
  // A launch that has not ended is killed and reaped, leaving no zombie. An end by a signal also
  // gives nullopt.
  const bool ended = wait_until(timeout, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

void ProgramSandbox::signal_group(int signal) {
  if (pid_ <= 0) return;
  kill(-pid_, signal);
  // Blocks until the program itself ends. The other group members are not children of the test.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool ProgramSandbox::stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  const bool ended = wait_until(10s, [&] { return reap(pid_); });
  // kill_hard clears pid_ itself; the next line covers the SIGTERM path.
  if (!ended) kill_hard();
  pid_ = -1;
  return ended;
}

void ProgramSandbox::kill_hard() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::optional<int> ProgramSandbox::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // On timeout pid_ is kept, so stop() can still end the program.
  if (!wait_until(timeout, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
  pid_ = -1;
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

std::optional<fs::path> ProgramSandbox::find_recording() const {
  std::error_code ec;
  // Only direct subfolders are checked, and the first holding rec.mp4 in directory order wins. A
  // missing .ravlo-tmp gives nullopt.
  for (fs::directory_iterator it(out_dir() / ".ravlo-tmp", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (fs::exists(it->path() / "rec.mp4")) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> ProgramSandbox::wait_for_recording(std::chrono::milliseconds timeout) const {
  std::optional<fs::path> found;
  // wait_until's result is unused, because found keeps the last probe and is nullopt on timeout.
  wait_until(timeout, [&] {
    found = find_recording();
    return found.has_value();
  });
  return found;
}

std::vector<fs::path> ProgramSandbox::saved_files() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(out_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Only regular .mp4 files directly in out_dir count, not work files. They are sorted so
    // comparisons are stable.
    if (it->path().extension() == ".mp4" && it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ProgramSandbox::saved_files_text() const {
  std::string text;
  for (const auto& file : saved_files()) text += "[" + common::path_to_utf8(file.filename()) + "] ";
  return text.empty() ? "none" : text;
}

std::string ProgramSandbox::log_text() const {
  // The output comes first, then each log file after a "--- name" line.
  std::string text = read_file(root_ / "output.txt");
  std::error_code ec;
  const fs::path logs = root_ / "data" / "app.ravlo.recorder" / "logs";
  for (fs::directory_iterator it(logs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    text += "--- " + common::path_to_utf8(it->path().filename()) + "\n" + read_file(it->path());
  }
  return text;
}

}  // namespace engine_test
