// The program's own icon artwork, built into the executable.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "manifest/image.h"

namespace manifest {

// The application icon in each of its sizes (16 to 256 pixels), smallest
// first: the windows' icon list, from which the desktop picks a size.
std::vector<RgbaImage> app_icons();

// The 32-pixel application icon: the default window icon and the tray's idle image.
RgbaImage default_window_icon();

// The tray's two blink frames (64 × 64) as PNG data: with the red dot, and the ring alone.
std::span<const uint8_t> tray_dot_png();
std::span<const uint8_t> tray_ring_png();

}  // namespace manifest
