// Page assets held in memory, for a page test or bench of the framework.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context.h"

namespace test_support {

class MemoryAssets final : public framework::AssetSource {
 public:
  std::map<std::string, std::string> files;  // by path, e.g. "/page.html"
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
};

}  // namespace test_support
