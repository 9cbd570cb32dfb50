// The system lines of the diagnostics archive's report: the distribution
// and kernel, the graphics drivers, the session type and whether we run as root.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/error_text.h"
#include "common/path_text.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string os_line() {
  std::string pretty = "unknown";
  // On Debian a link into /usr/lib.
  const FileContent file = read_whole_file("/etc/os-release");
  std::istringstream lines(file.ok ? file.text : std::string());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      pretty = line.substr(12);
      if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"') pretty = pretty.substr(1, pretty.size() - 2);
    }
  }
  struct utsname name {};
  if (::uname(&name) == 0) return fmt::format("{} (kernel {} {})", pretty, name.release, name.machine);
  return pretty;
}

// The kernel drivers of the graphics cards, e.g. "card0 i915".
std::string gpu_line() {
  std::vector<std::string> cards;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/class/drm", error)) {
    const std::string card = common::path_to_utf8(entry.path().filename());
    if (card.rfind("card", 0) != 0 || card.find('-') != std::string::npos) continue;
    std::error_code link_error;
    const auto driver = fs::read_symlink(entry.path() / "device" / "driver", link_error);
    cards.push_back(link_error ? card : fmt::format("{} {}", card, common::path_to_utf8(driver.filename())));
  }
  if (error) return "error: " + common::error_message(error);
  std::sort(cards.begin(), cards.end());
  return cards.empty() ? std::string("none") : fmt::format("{}", fmt::join(cards, "; "));
}

}  // namespace

std::vector<std::string> system_report_lines() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return {
      fmt::format("OS: {}", os_line()),
      fmt::format("GPU: {}", gpu_line()),
      fmt::format("Session: {}", session != nullptr ? session : ""),
      fmt::format("Root: {}", ::geteuid() == 0 ? "True" : "False"),
  };
}

}  // namespace platform
