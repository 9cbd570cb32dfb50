// Variables the program sets for itself: its own environment changes, while
// the programs it starts get the user's values back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_env.h"

namespace {

using platform::ExistingValue;

struct Change {
  std::optional<std::string> value;
  ExistingValue existing;
  // What the call reports as the user's value it replaced.
  std::optional<std::string> replaced_user_value;
};

struct Case {
  const char* what;
  std::optional<std::string> user_value;
  std::vector<Change> changes;
  std::optional<std::string> own_value;
};

std::optional<std::string> own(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// What a program started now gets: the noted user value, else ours.
std::optional<std::string> for_started_programs(const std::string& name) {
  for (const auto& variable : platform::user_values_of_own_variables()) {
    if (variable.name == name) return variable.value;
  }
  return own(name);
}

TEST(OwnEnvironment, TheProgramRunsWithItsValuesAndStartedProgramsGetTheUsers) {
  const Case cases[] = {
      {"default where the user set none", std::nullopt, {{"1", ExistingValue::Keep, std::nullopt}}, "1"},
      {"default under a value of the user's", "7", {{"1", ExistingValue::Keep, std::nullopt}}, "7"},
      {"default under an empty value of the user's", "", {{"1", ExistingValue::Keep, std::nullopt}}, ""},
      {"the user's value removed", "7", {{std::nullopt, ExistingValue::Replace, "7"}}, std::nullopt},
      {"the user's value replaced", "7", {{"1", ExistingValue::Replace, "7"}}, "1"},
      {"replaced by the same value", "1", {{"1", ExistingValue::Replace, std::nullopt}}, "1"},
      {"changed twice: the first change saw the user's value",
       "7",
       {{std::nullopt, ExistingValue::Replace, "7"}, {"2", ExistingValue::Replace, std::nullopt}},
       "2"},
      {"our default removed again",
       std::nullopt,
       {{"1", ExistingValue::Keep, std::nullopt}, {std::nullopt, ExistingValue::Replace, std::nullopt}},
       std::nullopt},
      {"our default replaced", std::nullopt,
       {{"1", ExistingValue::Keep, std::nullopt}, {"2", ExistingValue::Replace, std::nullopt}}, "2"},
  };
  int number = 0;
  for (const auto& c : cases) {
    // A variable of its own per case: the record lives as long as the process.
    const std::string name = "RAVLO_TEST_OWN_VARIABLE_" + std::to_string(number++);
    test_support::ScopedEnv user(name.c_str(), c.user_value);
    for (const auto& change : c.changes) {
      EXPECT_EQ(platform::set_own_variable(name, change.value, change.existing), change.replaced_user_value) << c.what;
    }
    EXPECT_EQ(own(name), c.own_value) << c.what;
    EXPECT_EQ(for_started_programs(name), c.user_value) << c.what;
  }
}

}  // namespace
