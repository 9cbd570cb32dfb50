// Shared libraries and the running program.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/platform.h"

namespace platform {

// RTLD_NOW resolves every symbol at load, so a missing one fails here and not at its first call.
// RTLD_GLOBAL makes the library's symbols visible to libraries loaded after it.
common::Result<void*> open_library(const std::filesystem::path& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return common::error(std::string(why != nullptr ? why : "unknown error"));
  }
  return handle;
}

void* library_symbol(void* library, const char* name) { return ::dlsym(library, name); }

// Read from the /proc/self/exe link; a failed read or an empty target gives none.
std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe;
}

// An unset variable and one set to an empty value both give none.
std::optional<std::string> environment_text(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// Does nothing here and reports success for any privilege name.
common::Status enable_process_privilege(std::string_view) { return {}; }

}  // namespace platform
