// Runs the real program in a folder of its own: its own settings, log and
// save folder, on the desktop of the caller's environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait.h"

namespace engine_test {

using test_support::wait_until;

// Some process's command line contains `text`.
bool process_mentions(const std::string& text);

class ProgramSandbox {
 public:
  explicit ProgramSandbox(std::filesystem::path root);
  ~ProgramSandbox();
  ProgramSandbox(const ProgramSandbox&) = delete;
  ProgramSandbox& operator=(const ProgramSandbox&) = delete;

  // Settings that record the game `exe` through its monitor at `lines`.
  void write_config(const std::string& game, const std::string& exe, const std::string& name_template,
                    int lines = 480);
  nlohmann::json read_config() const;

  // Runs `program` instead of this build's (a bench compares builds).
  void use_program(std::filesystem::path program) { program_ = std::move(program); }

  // Starts the program with --autostart, leading a process group of its own
  // (the muxer helper joins it); false when it could not be started.
  bool start();
  // Starts the program a second time, without --autostart: it hands over to
  // the running one, which opens its settings window. Its exit code, or none
  // when it did not end within `timeout`.
  std::optional<int> launch_again(std::chrono::milliseconds timeout);
  // Sends `signal` to the program's whole process group (the program, its
  // muxer helper, its web processes) and reaps the program.
  void signal_group(int signal);
  // SIGTERM, then SIGKILL after 10 s; true when it ended on SIGTERM.
  bool stop();
  void kill_hard();
  // Waits for the program to end by itself: its exit code, or none when it
  // did not end within `timeout` (it runs on then).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

  // The work folder of the recording in progress, once its rec.mp4 exists.
  std::optional<std::filesystem::path> find_recording() const;
  std::optional<std::filesystem::path> wait_for_recording(std::chrono::milliseconds timeout) const;
  std::vector<std::filesystem::path> saved_files() const;
  std::string saved_files_text() const;
  // The program's output and log files, for a failure message.
  std::string log_text() const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path out_dir() const { return root_ / "Videos"; }
  std::filesystem::path config_file() const;

 private:
  pid_t spawn(bool first) const;

  std::filesystem::path root_;
  std::filesystem::path program_ = RAVLO_PROGRAM_PATH;
  pid_t pid_ = -1;
};

}  // namespace engine_test
