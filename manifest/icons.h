// The program's own icon artwork, built into the executable.
#pragma once

#include <vector>

#include "framework/image.h"

namespace manifest {

// The application icon in each of its sizes (16 to 256 pixels), smallest
// first: the windows' icon list, from which the desktop picks a size.
std::vector<framework::RgbaImage> app_icons();

// The 32-pixel application icon: the default window icon and the tray's idle image.
framework::RgbaImage default_window_icon();

}  // namespace manifest
