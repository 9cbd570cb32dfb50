// The tray's two blink frames (64 × 64), stored in the program as PNG data.
#pragma once

#include <cstdint>
#include <span>

namespace manifest {

// With the red record dot inside the ring.
std::span<const std::uint8_t> tray_dot_png();
// The ring alone.
std::span<const std::uint8_t> tray_ring_png();

}  // namespace manifest
