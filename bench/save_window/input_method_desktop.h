// The IBus daemon with its XIM server (English engine: keys pass as typed),
// and this process's environment for one input-method set-up, which the
// program it starts inherits; both undone at the end. Every tool it calls
// (xprop, ibus) and every wait on the daemon has a bound; a daemon that does
// not come up, ends before its stop or does not quit on SIGTERM, and a tool
// that fails, are faults (faults.h).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace bench {

class InputMethodDesktop {
 public:
  explicit InputMethodDesktop(const std::map<std::string, std::string>& env);
  ~InputMethodDesktop();
  InputMethodDesktop(const InputMethodDesktop&) = delete;
  InputMethodDesktop& operator=(const InputMethodDesktop&) = delete;
  // The daemon and its XIM server came up; else the fault is counted.
  bool ready() const { return ready_; }

 private:
  bool start_daemon();
  void stop_daemon();

  std::map<std::string, std::optional<std::string>> saved_;
  pid_t daemon_ = -1;
  bool ready_ = false;
};

}  // namespace bench
