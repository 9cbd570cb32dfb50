// The settings file a test hands the real program: one enabled game recorded
// through its monitor, no microphone, no autostart, nothing waiting.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/path_text.h"

namespace testing_support {

inline nlohmann::ordered_json recording_settings(const std::string& game, const std::string& exe,
                                                 const std::filesystem::path& out_dir,
                                                 const std::string& name_template, int lines) {
  return {
      {"games", {{{"name", game}, {"exes", {exe}}, {"enabled", true}, {"scope", "monitor"}}}},
      {"scope", "window"},
      {"out_dir", common::path_to_utf8(out_dir)},
      {"resolution", lines},
      {"name_template", name_template},
      {"mic_enabled", false},
      {"mic_device", nullptr},
      {"autostart", false},
      {"continue_after_exit", false},
      {"pending", nlohmann::json::array()},
      {"recording", nullptr},
  };
}

}  // namespace testing_support
