// How a child process ended, read from its wait status, and the words for it.
#pragma once

#include <string.h>
#include <sys/wait.h>

#include <string>

namespace test_support {

// How a process ended: the code it exited with, or the signal that ended it.
struct ProcessEnd {
  int exit_code = 0;
  int signal = 0;  // 0 when it exited by itself
};

// From a status `waitpid` filled in; a death's code is 128 + its signal, as a
// shell gives it.
inline ProcessEnd process_end(int wait_status) {
  if (WIFSIGNALED(wait_status)) return {128 + WTERMSIG(wait_status), WTERMSIG(wait_status)};
  return {WEXITSTATUS(wait_status), 0};
}

// "exited with code 1" or "died: signal 11 (SIGSEGV)".
inline std::string describe(const ProcessEnd& end) {
  if (end.signal == 0) return "exited with code " + std::to_string(end.exit_code);
  const char* name = ::sigabbrev_np(end.signal);
  return "died: signal " + std::to_string(end.signal) + " (SIG" + (name != nullptr ? name : "?") + ")";
}

}  // namespace test_support
