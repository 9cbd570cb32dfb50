/*
 * Picks a window's monitor and derives stable monitor handles. Both work on ScreenRect spans
 * computed in 64 bits. The x + width sum can pass the int32 range, and the 64-bit spans avoid
 * that.
 */
#include "platform/common/monitor_choice.h"

#include <algorithm>

namespace platform {

namespace {

struct Span {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

Span horizontal(const ScreenRect& r) { return {r.x, static_cast<std::int64_t>(r.x) + r.width}; }
Span vertical(const ScreenRect& r) { return {r.y, static_cast<std::int64_t>(r.y) + r.height}; }

// Length of the shared part of two spans, clamped to 0 when they are apart.
std::int64_t overlap(Span a, Span b) { return std::max<std::int64_t>(0, std::min(a.high, b.high) - std::max(a.low, b.low)); }

// Distance between two spans on one axis; 0 when they touch or overlap.
std::int64_t gap(Span a, Span b) { return std::max<std::int64_t>({0, b.low - a.high, a.low - b.high}); }

}  // namespace

std::optional<std::size_t> nearest_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors) {
  std::optional<std::size_t> best_overlap;
  std::int64_t best_area = 0;
  std::optional<std::size_t> best_near;
  std::int64_t best_distance = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const ScreenRect& m = monitors[i];
    // Example: window (0,0,100,100) against monitor (50,0,100,100) gives 50 × 100 = 5000. Against
    // monitor (-80,0,100,100) it gives 20 × 100 = 2000, so the first wins.
    const std::int64_t area = overlap(horizontal(window), horizontal(m)) * overlap(vertical(window), vertical(m));
    // best_area starts at 0, so only a real overlap is recorded. The strict comparison keeps the
    // earlier monitor on a tie.
    if (area > best_area) {
      best_area = area;
      best_overlap = i;
    }
    const std::int64_t dx = gap(horizontal(window), horizontal(m));
    const std::int64_t dy = gap(vertical(window), vertical(m));
    // Squared straight-line gap between the rectangles. It is only compared, so no root is taken.
    const std::int64_t distance = dx * dx + dy * dy;
    if (!best_near || distance < best_distance) {
      best_distance = distance;
      best_near = i;
    }
  }
  return best_overlap ? best_overlap : best_near;
}

MonitorHandle monitor_handle_for(std::string_view name, const ScreenRect& geometry) {
  // FNV-1a over the name and the geometry.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto mix = [&hash](std::uint64_t byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  // The 0 after the name keeps the name's bytes apart from the geometry's.
  for (const char c : name) mix(static_cast<unsigned char>(c));
  mix(0);
  // x and y go in as their 32-bit patterns, so negative positions hash too. Each value is mixed
  // low byte first.
  for (const std::uint32_t value : {static_cast<std::uint32_t>(geometry.x), static_cast<std::uint32_t>(geometry.y),
                                    geometry.width, geometry.height}) {
    for (int shift = 0; shift < 32; shift += 8) mix((value >> shift) & 0xFF);
  }
  // 0 means no monitor, so a hash of 0 is mapped to 1.
  return hash == 0 ? 1 : hash;
}

}  // namespace platform
