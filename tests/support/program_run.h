// Runs the real program in a folder of its own: its own settings, log, save
// folder, runtime and cache folders, so runs never meet each other's
// settings, logs or instance lock; on the desktop of the caller's environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process_end.h"
#include "support/wait.h"

namespace test_support {

// Some process's command line contains `text`.
bool process_mentions(const std::string& text);

class ProgramSandbox {
 public:
  // Empties `root` and makes the program's folders there.
  explicit ProgramSandbox(std::filesystem::path root);
  // Ends every process it started (SIGTERM, then SIGKILL to its whole
  // process group after 10 s; and whatever of their groups outlived them
  // and runs with this sandbox's folders in its environment), then removes
  // `root`.
  ~ProgramSandbox();
  ProgramSandbox(const ProgramSandbox&) = delete;
  ProgramSandbox& operator=(const ProgramSandbox&) = delete;

  // Settings that record the game `exe` through its monitor at `lines`.
  void write_config(const std::string& game, const std::string& exe, const std::string& name_template,
                    int lines = 480);
  nlohmann::json read_config() const;

  // Runs `program` instead of this build's (a bench compares builds).
  void use_program(std::filesystem::path program) { program_ = std::move(program); }
  // Called between two looks while it waits for a process: a test that
  // serves D-Bus itself runs its main loop here.
  void while_waiting(std::function<void()> step) { while_waiting_ = std::move(step); }

  // Starts one more process of the program, leading a process group of its
  // own (its muxer helper and web processes join it); its pid, or -1.
  // `changes` alter its environment (an empty value removes the variable).
  // Its output goes to output.txt, its standard error to `stderr_path` when
  // given.
  pid_t launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes = {},
               const std::filesystem::path& stderr_path = {});
  // Waits for the process to end: its exit code (128 + the signal that ended
  // it), or none when it still runs after `limit`.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);
  // Waits for the process to end: how it ended, or none when it still runs
  // after `limit`.
  std::optional<ProcessEnd> wait_end(pid_t pid, std::chrono::milliseconds limit);

  // The program started with the session (--autostart), which the calls
  // below without a pid act on; false when it could not be started.
  bool start();
  // Starts the program a second time, without --autostart: it hands over to
  // the running one, which opens its settings window. Its exit code, or none
  // when it did not end within `timeout` (it is killed then).
  std::optional<int> launch_again(std::chrono::milliseconds timeout);
  // Sends `signal` to the program's whole process group and reaps it; the
  // group is killed when the program still runs 10 s later.
  void signal_group(int signal);
  // SIGTERM, then SIGKILL after 10 s; true when it ended on SIGTERM.
  bool stop();
  // SIGTERM to the program alone, then SIGKILL to its whole process group
  // once `limit` has passed: how it ended on SIGTERM, or none when it had to
  // be killed (or was not running).
  std::optional<ProcessEnd> stop_within(std::chrono::milliseconds limit);
  // Whether the program has ended, and how; it is reaped then. Never waits.
  std::optional<ProcessEnd> poll_end();
  // SIGKILL to the program alone, as a crash: its helper lives on. A
  // program not reaped within kReapLimit is said on standard error and stays
  // the running one.
  void kill_hard();
  // Waits for the program to end by itself (it runs on after `timeout`).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

  // The work folder of the recording in progress, once its rec.mp4 exists.
  std::optional<std::filesystem::path> find_recording() const;
  std::optional<std::filesystem::path> wait_for_recording(std::chrono::milliseconds timeout) const;
  std::vector<std::filesystem::path> saved_files() const;
  std::string saved_files_text() const;
  // The program's output and log files, for searching and for a failure
  // message.
  std::string log_text() const;
  bool log_contains(const std::string& text) const { return log_text().find(text) != std::string::npos; }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path out_dir() const { return root_ / "Videos"; }
  std::filesystem::path xdg_config_home() const { return root_ / "config"; }
  std::filesystem::path config_dir() const { return xdg_config_home() / "app.ravlo.recorder"; }
  std::filesystem::path config_file() const { return config_dir() / "config.json"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
  std::filesystem::path log_file() const { return log_dir() / "Ravlo.log"; }

 private:
  std::filesystem::path log_dir() const { return root_ / "data" / "app.ravlo.recorder" / "logs"; }
  bool wait(std::chrono::milliseconds limit, const std::function<bool()>& done) const;
  // Reaps the process when it has ended: how it ended then.
  std::optional<ProcessEnd> reap_end(pid_t pid);
  // SIGKILL to its whole process group, then reap_killed.
  void end(pid_t pid);
  // Reaps a process sent SIGKILL, within kReapLimit; says so on standard
  // error when it could not.
  void reap_killed(pid_t pid);

  std::filesystem::path root_;
  std::filesystem::path program_;
  std::function<void()> while_waiting_;
  std::vector<pid_t> running_;
  // Of every process launched, reaped ones too: signalled only by
  // process_group.h's rule.
  std::vector<pid_t> groups_;
  pid_t pid_ = -1;
};

}  // namespace test_support
