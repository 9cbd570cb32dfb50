// The IBus daemon with its XIM server (English engine: keys pass as typed),
// and this process's environment for one input-method set-up, which the
// program it starts inherits; both undone at the end.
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
  // The daemon and its XIM server came up.
  bool ready() const { return ready_; }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  pid_t daemon_ = -1;
  bool ready_ = false;
};

}  // namespace bench
