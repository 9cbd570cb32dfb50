#include "input_method_desktop.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "faults.h"
#include "support/tool_run.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The daemon and its XIM server come up in a second or two; these are far beyond.
constexpr auto kUpLimit = 60s;
constexpr auto kToolLimit = 10s;
constexpr auto kQuitLimit = 10s;

// IBus reads its settings from memory, as the daemon does, not from a
// settings service the private desktop lacks.
const std::vector<std::string> kAddressCommand = {"env", "GSETTINGS_BACKEND=memory", "ibus", "address"};
const std::vector<std::string> kXimServersCommand = {"xprop", "-root", "XIM_SERVERS"};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// An address once the daemon has written one; `ibus address` prints "(null)"
// before.
bool is_address(const std::string& text) { return !text.empty() && text != "(null)"; }

}  // namespace

InputMethodDesktop::InputMethodDesktop(const std::map<std::string, std::string>& env) {
  for (const auto& [key, value] : env) {
    const char* old = std::getenv(key.c_str());
    saved_[key] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  if (!start_daemon()) return;
  // The program keeps its own XDG folders, where IBus would look for its
  // address: hand it over as a desktop session does.
  const auto address = tool_output("reading the IBus daemon's address (ibus address)", kAddressCommand, kToolLimit);
  if (!address) return;
  if (!is_address(trimmed(*address))) {
    fault(fmt::format("reading the IBus daemon's address: ibus address printed \"{}\"", trimmed(*address)));
    return;
  }
  ::setenv("IBUS_ADDRESS", trimmed(*address).c_str(), 1);
  ready_ = true;
}

InputMethodDesktop::~InputMethodDesktop() {
  ::unsetenv("IBUS_ADDRESS");
  stop_daemon();
  for (const auto& [key, value] : saved_) {
    if (value) {
      ::setenv(key.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(key.c_str());
    }
  }
}

// Starts the daemon in a process group of its own (its XIM server and engine
// join it) and waits until its XIM server is announced and its address
// written; false, with the fault counted, when it does not come up.
bool InputMethodDesktop::start_daemon() {
  daemon_ = ::fork();
  if (daemon_ == 0) {
    ::setpgid(0, 0);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    (void)std::freopen("/dev/null", "w", stdout);
    (void)std::freopen("/dev/null", "w", stderr);
    ::execlp("ibus-daemon", "ibus-daemon", "--panel=disable", "--replace", "--xim", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (daemon_ < 0) {
    fault("the IBus daemon could not be started: fork failed");
    return false;
  }
  ::setpgid(daemon_, daemon_);  // before any kill, whichever of the two runs first
  // While the daemon comes up either tool may fail or print nothing yet; the
  // last of what they gave is the reason when it never does.
  std::string xim_servers;
  std::string address;
  std::string last_failure;
  const auto deadline = Clock::now() + kUpLimit;
  while (Clock::now() < deadline) {
    if (const auto end = test_support::wait_child(daemon_, 0ms)) {
      daemon_ = -1;
      fault(fmt::format("the IBus daemon (ibus-daemon --xim) {} while coming up{}", test_support::describe(*end),
                        end->exit_code == 127 ? " (not installed? scripts/install-deps.sh)" : ""));
      return false;
    }
    const test_support::ToolRun xprop = test_support::run_tool(kXimServersCommand, kToolLimit);
    const test_support::ToolRun ibus = test_support::run_tool(kAddressCommand, kToolLimit);
    for (const auto* run : {&xprop, &ibus}) {
      if (!run->started) {
        fault("waiting for the IBus daemon: " + run->failure());
        return false;
      }
      if (!run->ok()) last_failure = run->failure();
    }
    xim_servers = trimmed(xprop.out);
    address = trimmed(ibus.out);
    if (xprop.ok() && ibus.ok() && xim_servers.find("@server=ibus") != std::string::npos && is_address(address)) {
      return true;
    }
    std::this_thread::sleep_for(200ms);
  }
  fault(fmt::format("the IBus daemon's XIM server did not come up within {} s (xprop: \"{}\"; ibus address: "
                    "\"{}\"{})",
                    kUpLimit.count(), xim_servers, address,
                    last_failure.empty() ? "" : "; last failure: " + last_failure));
  return false;
}

// SIGTERM to the daemon's group, then a bounded wait; past it the group is
// killed. A daemon that ended before its stop, or did not end by it, is a fault.
void InputMethodDesktop::stop_daemon() {
  if (daemon_ <= 0) return;
  const pid_t daemon = daemon_;
  daemon_ = -1;
  const auto stop = test_support::stop_child_group(daemon, kQuitLimit);
  switch (stop.kind) {
    case test_support::ChildStop::Kind::EndedBefore:
      fault("the IBus daemon " + test_support::describe(stop.end) + " during the runs");
      break;
    case test_support::ChildStop::Kind::Killed:
      fault(fmt::format("the IBus daemon did not quit within {} s of SIGTERM; its process group was killed",
                        kQuitLimit.count()));
      break;
    case test_support::ChildStop::Kind::NotReaped:
      fault(fmt::format("the IBus daemon did not quit within {} s of SIGTERM; its process group was killed, and it "
                        "was not reaped within {} s",
                        kQuitLimit.count(), test_support::kReapLimit.count()));
      break;
    case test_support::ChildStop::Kind::NotAChild:
      fault(fmt::format("the IBus daemon (pid {}) was no child of the bench left to stop; nothing was signalled",
                        daemon));
      break;
    case test_support::ChildStop::Kind::Ended:
      if (stop.end.signal != SIGTERM && stop.end.exit_code != 0) {
        fault("the IBus daemon " + test_support::describe(stop.end) + " on its stop");
      }
      break;
  }
}

}  // namespace bench
