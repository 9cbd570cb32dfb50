// The program's own icon artwork, built into the executable.
#pragma once

#include <cstdint>
#include <span>

#include "manifest/image.h"

namespace manifest {

// The 32-pixel application icon: the default window icon and the tray's idle image.
RgbaImage default_window_icon();

// The tray's two blink frames (64 × 64) as PNG data: with the red dot, and the ring alone.
std::span<const uint8_t> tray_dot_png();
std::span<const uint8_t> tray_ring_png();

}  // namespace manifest
