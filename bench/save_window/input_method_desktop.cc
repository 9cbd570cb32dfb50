#include "input_method_desktop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/media_probe.h"
#include "support/wait.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

std::string command_output(const std::string& command) {
  std::string output = test_support::run_command(command);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

std::string ibus_address() { return command_output("GSETTINGS_BACKEND=memory ibus address 2>/dev/null"); }

}  // namespace

InputMethodDesktop::InputMethodDesktop(const std::map<std::string, std::string>& env) {
  for (const auto& [key, value] : env) {
    const char* old = std::getenv(key.c_str());
    saved_[key] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  daemon_ = ::fork();
  if (daemon_ == 0) {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    (void)std::freopen("/dev/null", "w", stdout);
    (void)std::freopen("/dev/null", "w", stderr);
    ::execlp("ibus-daemon", "ibus-daemon", "--panel=disable", "--replace", "--xim", nullptr);
    ::_exit(127);
  }
  ready_ = daemon_ > 0 && test_support::wait_until(60s, [] {
             return command_output("xprop -root XIM_SERVERS 2>/dev/null").find("@server=ibus") != std::string::npos &&
                    !ibus_address().empty();
           });
  // The program keeps its own XDG folders, where IBus would look for its
  // address: hand it over as a desktop session does.
  if (ready_) ::setenv("IBUS_ADDRESS", ibus_address().c_str(), 1);
}

InputMethodDesktop::~InputMethodDesktop() {
  ::unsetenv("IBUS_ADDRESS");
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
  }
  for (const auto& [key, value] : saved_) {
    if (value) {
      ::setenv(key.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }
}

}  // namespace bench
