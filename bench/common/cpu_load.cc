#include "cpu_load.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

pid_t start_cpu_load() {
  const std::string cores = std::to_string(std::thread::hardware_concurrency());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execlp("stress-ng", "stress-ng", "--cpu", cores.c_str(), "--quiet", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);  // before the first kill, whichever runs first
  return pid;
}

void stop_cpu_load(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace bench
