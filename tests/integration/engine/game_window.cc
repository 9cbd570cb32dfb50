/*
 * Starts a copy of a prebuilt game program, under the executable name a test picks, as a child
 * process. The child's stdout is a pipe, and the constructor waits up to 20 s for a line that
 * begins with "ready". quit(), which the destructor also calls, reaps the child if it has already
 * ended, or kills and reaps it.
 */
#include "game_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "support/process_end.h"
#include "support/process_group.h"

namespace engine_test {

FakeGame::FakeGame(const std::filesystem::path& folder, const std::string& exe) : FakeGame(folder, exe, Options{}) {}

FakeGame::FakeGame(const std::filesystem::path& folder, const std::string& exe, Options options) {
  // Errors here are ignored. A missing program makes execl fail, the child exits with 127, and
  // ready_ stays false.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto program = folder / exe;
  std::filesystem::copy_file(RAVLO_STAND_IN_GAME_PATH, program, std::filesystem::copy_options::overwrite_existing,
                             ignored);
  int ready_pipe[2] = {-1, -1};
  // If the pipe cannot be made, pid_ stays -1, so ok() is false.
  if (pipe2(ready_pipe, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(ready_pipe[1], STDOUT_FILENO);
    // A game is no child of ours: it must not hold libobs's pipes (the
    // muxer finishes a file only once its pipe closes).
    close_range(3, ~0U, 0);
    // execl stops at the first null argument, so with net_wm_pid set the list ends after the
    // window title.
    const char* flag = options.net_wm_pid ? nullptr : "--no-net-wm-pid";
    execl(program.c_str(), exe.c_str(), "Ravlo fake game", flag, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing our write end lets a child that exits without writing show as end of file, so ready_
  // becomes false instead of waiting out the poll.
  close(ready_pipe[1]);
  if (pid_ > 0) {
    pollfd wait_for{ready_pipe[0], POLLIN, 0};
    char line[16] = {};
    // Reads at most 15 bytes and keeps the final zero, and only the first five are compared, so
    // "ready\n" passes.
    ready_ = poll(&wait_for, 1, 20000) == 1 && read(ready_pipe[0], line, sizeof line - 1) > 0 &&
             std::strncmp(line, "ready", 5) == 0;
  }
  close(ready_pipe[0]);
}

FakeGame::~FakeGame() { quit(); }

std::string FakeGame::quit() {
  if (pid_ <= 0) return "";
  // pid_ is cleared before any wait, so a second quit(), or the destructor after one, returns ""
  // at once.
  const pid_t pid = std::exchange(pid_, -1);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    return test_support::describe(test_support::process_end(status)) + " before its quit";
  }
  kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + test_support::kReapLimit;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return "(pid " + std::to_string(pid) + ") was not reaped within " +
             std::to_string(test_support::kReapLimit.count()) + " s of its SIGKILL";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a killed game goes within milliseconds
  }
  return "";
}

}  // namespace engine_test
