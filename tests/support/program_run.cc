/*
 * Runs the program under test inside folders below root_, one process group per launch, and ends
 * and reaps what it started. launch forks and execs with the XDG variables pointing into the
 * sandbox, and records the pid in running_ and groups_. reap_end is the only place a child is
 * reaped, dropped from running_, and cleared from pid_. Every wait goes through wait, which runs
 * while_waiting_ between checks. Groups are signalled only by process_group.h's rule.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/path_text.h"
#include "support/process_group.h"
#include "support/recording_settings.h"

// The caller's environment is copied into each child, so only the sandbox variables and `changes`
// differ.
extern char** environ;

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The whole file as bytes; empty when it cannot be opened.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pointers for exec into strings that outlive it.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  // The pointers point into the strings' buffers, so `texts` must stay alive and unchanged until
  // execve. The trailing null ends the array, as execve requires.
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Only numeric /proc entries are read. NUL separators become spaces, so "a b" matches a command
// whose two arguments are a and b. An unreadable cmdline reads as empty and matches nothing.
bool process_mentions(const std::string& text) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = common::path_to_utf8(it->path().filename());
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string command = read_file(it->path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(text) != std::string::npos) return true;
  }
  return false;
}

// Removing root first keeps anything left by an earlier run out of this one. The runtime folder is
// then restricted to its owner, as XDG runtime folders are expected to be.
ProgramSandbox::ProgramSandbox(fs::path root) : root_(std::move(root)), program_(RAVLO_PROGRAM_PATH) {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  for (const auto& folder : {out_dir(), config_dir(), root_ / "data", runtime_dir(), root_ / "cache"}) {
    fs::create_directories(folder);
  }
  fs::permissions(runtime_dir(), fs::perms::owner_all);
}

// The order matters: SIGTERM to each running process, up to 10 s for them to be reaped, end for
// any still left, then cleanup of group members, and only then removal of root.
ProgramSandbox::~ProgramSandbox() {
  for (pid_t pid : running_) ::kill(pid, SIGTERM);
  wait(10s, [&] {
    // Iterates over a copy because reap_end erases from running_.
    for (pid_t pid : std::vector<pid_t>(running_)) reap_end(pid);
    return running_.empty();
  });
  for (pid_t pid : std::vector<pid_t>(running_)) end(pid);
  // What outlived its program (a helper left by a kill, a web process) goes
  // with the sandbox, not into the next test's or round's desktop. Its
  // program is reaped, so its group's number may be a stranger's by now:
  // only the members that run with this sandbox's folders are ended.
  for (pid_t group : groups_) kill_group_members_of(group, root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// Replaces config.json with the settings, indented by two spaces.
void ProgramSandbox::write_config(const std::string& game, const std::string& exe, const std::string& name_template,
                                  int lines) {
  const auto config = testing_support::recording_settings(game, exe, out_dir(), name_template, lines);
  std::ofstream(config_file(), std::ios::binary | std::ios::trunc) << config.dump(2);
}

// A missing or malformed file gives an empty object, never a discarded value.
nlohmann::json ProgramSandbox::read_config() const {
  auto config = nlohmann::json::parse(read_file(config_file()), nullptr, false);
  return config.is_discarded() ? nlohmann::json::object() : config;
}

pid_t ProgramSandbox::launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes,
                             const fs::path& stderr_path) {
  // Map assignment keeps the last value when environ repeats a name.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  env["XDG_CONFIG_HOME"] = common::path_to_utf8(xdg_config_home());
  env["XDG_DATA_HOME"] = common::path_to_utf8(root_ / "data");
  env["XDG_RUNTIME_DIR"] = common::path_to_utf8(runtime_dir());
  env["XDG_CACHE_HOME"] = common::path_to_utf8(root_ / "cache");
  // Applied after the XDG variables, so a test can override or remove those too. A variable cannot
  // be set to an empty value this way.
  for (const auto& [key, value] : changes) {
    if (value.empty()) {
      env.erase(key);
    } else {
      env[key] = value;
    }
  }
  std::vector<std::string> env_texts;
  for (const auto& [key, value] : env) env_texts.push_back(key + "=" + value);
  // argv[0] is the program's path, which is also the file execve runs.
  std::vector<std::string> arg_texts = {common::path_to_utf8(program_)};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  const std::vector<char*> envp = c_strings(env_texts);
  const std::vector<char*> argv = c_strings(arg_texts);
  // output.txt is opened with O_APPEND in the child, so output from every launch accumulates
  // there.
  const std::string output = common::path_to_utf8(root_ / "output.txt");
  const std::string errors = common::path_to_utf8(stderr_path);

  // Only async-signal-safe calls between fork and exec: the test may run threads.
  const pid_t pid = ::fork();
  // The child leads a new group whose number is its pid. Standard output and error go to
  // output.txt, then standard error is redirected to stderr_path if one is given. Every other
  // inherited descriptor is closed. If exec fails, the child exits with 127.
  if (pid == 0) {
    ::setpgid(0, 0);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (!errors.empty()) {
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
    }
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // A failed fork returns -1 and records nothing. groups_ keeps the pid even after it is reaped.
  if (pid > 0) {
    ::setpgid(pid, pid);  // before any kill of its group, whichever runs first
    running_.push_back(pid);
    groups_.push_back(pid);
  }
  return pid;
}

// WNOHANG returns none both for a running child and for a pid that is not an unreaped child of
// ours. Only a real reap updates running_ and pid_.
std::optional<ProcessEnd> ProgramSandbox::reap_end(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  std::erase(running_, pid);
  if (pid == pid_) pid_ = -1;
  return process_end(status);
}

// signal_child_group does nothing once the pid is no longer an unreaped child, which protects a
// group number that may since have been reused.
void ProgramSandbox::end(pid_t pid) {
  signal_child_group(pid, SIGKILL);
  reap_killed(pid);
}

// Returns silently once the process has been reaped.
void ProgramSandbox::reap_killed(pid_t pid) {
  if (wait_end(pid, kReapLimit)) return;
  // Stuck in the kernel (on a hung share, say): it stays among the running,
  // and its group is killed again with the sandbox.
  std::fprintf(stderr, "ProgramSandbox: process %d was not reaped within %lld s of SIGKILL\n", static_cast<int>(pid),
               static_cast<long long>(kReapLimit.count()));
}

// while_waiting_ runs before each check of `done`, including the first.
bool ProgramSandbox::wait(std::chrono::milliseconds limit, const std::function<bool()>& done) const {
  return wait_until(limit, [&] {
    if (while_waiting_) while_waiting_();
    return done();
  });
}

// The exit code comes from process_end: a SIGKILL death gives 128 + 9 = 137.
std::optional<int> ProgramSandbox::wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto ended = wait_end(pid, limit);
  if (!ended) return std::nullopt;
  return ended->exit_code;
}

// On timeout the process stays unreaped and stays in running_.
std::optional<ProcessEnd> ProgramSandbox::wait_end(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<ProcessEnd> ended;
  wait(limit, [&] {
    ended = reap_end(pid);
    return ended.has_value();
  });
  return ended;
}

// Refuses while a main program is set. After a failed launch pid_ is -1, so start can be called
// again.
bool ProgramSandbox::start() {
  if (pid_ > 0) return false;
  pid_ = launch({"--autostart"});
  return pid_ > 0;
}

// This process never becomes pid_. On timeout it is killed with its group and reaped, and none is
// returned.
std::optional<int> ProgramSandbox::launch_again(std::chrono::milliseconds timeout) {
  const pid_t pid = launch({});
  if (pid <= 0) return std::nullopt;
  const auto code = wait_exit(pid, timeout);
  if (!code) end(pid);
  return code;
}

// A program that is still unreaped after 10 s is killed with its whole group.
void ProgramSandbox::signal_group(int signal) {
  if (pid_ <= 0) return;
  const pid_t pid = pid_;
  signal_child_group(pid, signal);
  if (!wait_end(pid, 10s)) end(pid);
}

// True only when SIGTERM itself ended it. A program that handles SIGTERM and then exits with code
// 0 gives false.
bool ProgramSandbox::stop() {
  const auto end = stop_within(10s);
  return end.has_value() && end->signal == SIGTERM;
}

// SIGTERM goes to the program alone; only the fallback end reaches its group.
std::optional<ProcessEnd> ProgramSandbox::stop_within(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const pid_t pid = pid_;
  ::kill(pid, SIGTERM);
  const auto ended = wait_end(pid, limit);
  if (!ended) end(pid);
  return ended;
}

std::optional<ProcessEnd> ProgramSandbox::poll_end() {
  if (pid_ <= 0) return std::nullopt;
  return reap_end(pid_);
}

// Goes through reap_killed, so the pid stays in running_ and pid_ if it cannot be reaped.
void ProgramSandbox::kill_hard() {
  if (pid_ <= 0) return;
  // The program alone, as a crash ends it: its helper lives on.
  ::kill(pid_, SIGKILL);
  reap_killed(pid_);
}

// Unlike stop_within, nothing is killed on timeout.
std::optional<int> ProgramSandbox::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  return wait_exit(pid_, timeout);
}

// Returns the first folder under Videos/.ravlo-tmp holding rec.mp4, in directory order; none when
// that folder does not exist.
std::optional<fs::path> ProgramSandbox::find_recording() const {
  std::error_code ec;
  for (fs::directory_iterator it(out_dir() / ".ravlo-tmp", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (fs::exists(it->path() / "rec.mp4")) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> ProgramSandbox::wait_for_recording(std::chrono::milliseconds timeout) const {
  std::optional<fs::path> found;
  wait(timeout, [&] {
    found = find_recording();
    return found.has_value();
  });
  return found;
}

// Only regular .mp4 files directly inside out_dir, sorted by path so the order is stable between
// calls.
std::vector<fs::path> ProgramSandbox::saved_files() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(out_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".mp4" && it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// For example "[a.mp4] [b.mp4] ", with a trailing space, or "none" when there are no files.
std::string ProgramSandbox::saved_files_text() const {
  std::string text;
  for (const auto& file : saved_files()) text += "[" + common::path_to_utf8(file.filename()) + "] ";
  return text.empty() ? "none" : text;
}

// output.txt first, then each file of the log folder under a "--- name" line, in directory order.
// A missing log folder adds nothing.
std::string ProgramSandbox::log_text() const {
  std::string text = read_file(root_ / "output.txt");
  std::error_code ec;
  for (fs::directory_iterator it(log_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    text += "--- " + common::path_to_utf8(it->path().filename()) + "\n" + read_file(it->path());
  }
  return text;
}

}  // namespace test_support
