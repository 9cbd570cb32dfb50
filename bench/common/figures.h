// Figures a bench prints: one that was not measured is shown as absent,
// never as 0, and a median or ratio of nothing is none.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench {

// The middle value (the mean of the two middle ones), or none of no values.
inline std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

inline std::optional<double> largest(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  return *std::max_element(values.begin(), values.end());
}

// a / b, or none when either is missing or b is not above 0.
inline std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b <= 0.0) return std::nullopt;
  return *a / *b;
}

// The value with `decimals` decimals, or "–" when there is none.
inline std::string shown(std::optional<double> value, int decimals = 2) {
  if (!value) return "–";
  return fmt::format("{:.{}f}", *value, decimals);
}

}  // namespace bench
