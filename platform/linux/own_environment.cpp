// Variables the program sets for itself, and the values the user had for them.
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"

namespace platform {
namespace {

struct Record {
  std::mutex mutex;
  std::vector<UserVariable> user_values;
};

// Never destroyed: another thread may still read it while the process ends.
Record& record() {
  static auto* the_record = new Record();
  return *the_record;
}

std::optional<std::string> current_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> set_own_variable(const std::string& name, const std::optional<std::string>& value,
                                            ExistingValue existing) {
  Record& noted = record();
  std::lock_guard lock(noted.mutex);
  const std::optional<std::string> before = current_value(name);
  if (before && existing == ExistingValue::Keep) return std::nullopt;
  if (before == value) return std::nullopt;

  const UserVariable* user = nullptr;
  for (const auto& variable : noted.user_values) {
    if (variable.name == name) user = &variable;
  }
  // The first change sees the user's value; later ones see our own.
  if (user == nullptr) user = &noted.user_values.emplace_back(UserVariable{name, before});
  const bool replaces_user_value = before && before == user->value;
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  return replaces_user_value ? before : std::nullopt;
}

std::vector<UserVariable> user_values_of_own_variables() {
  Record& noted = record();
  std::lock_guard lock(noted.mutex);
  return noted.user_values;
}

}  // namespace platform
