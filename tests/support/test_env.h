// A fresh temporary folder and a scoped environment variable for tests, the
// same on Linux and under Wine (no mkdtemp, no setenv in the tests).
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "common/path_text.h"
#ifdef _WIN32
#include "common/utf16.h"
#endif

namespace test_support {

// A new empty folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "ravlo-test") {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
      const std::string name = prefix + "-" + std::to_string(random()) + "-" + std::to_string(counter++);
      path_ = std::filesystem::temp_directory_path() / common::path_from_utf8(name);
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
      if (error) throw std::filesystem::filesystem_error("cannot make a test folder", path_, error);
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string utf8() const { return common::path_to_utf8(path_); }

 private:
  std::filesystem::path path_;
};

// Sets (or with none, removes) one environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    put(value);
  }
  ~ScopedEnv() { put(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) const {
#ifdef _WIN32
    const std::u16string name = common::utf8_to_utf16(name_);
    const std::u16string text = common::utf8_to_utf16(value.value_or(""));
    // An empty value removes the variable on Windows.
    _wputenv_s(reinterpret_cast<const wchar_t*>(name.c_str()), reinterpret_cast<const wchar_t*>(text.c_str()));
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace test_support
