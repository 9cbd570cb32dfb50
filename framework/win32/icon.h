// Icons between the framework's RGBA pictures and Windows icon handles.
#pragma once

#include <windows.h>

#include <optional>

#include "common/result.h"
#include "framework/image.h"

namespace framework::win32 {

// A colour icon of the picture's size (straight alpha); null when the system
// cannot make one. The caller destroys it with DestroyIcon.
HICON icon_from_image(const RgbaImage& image);

// The icon's pixels at width × height. An icon whose colour bitmap carries no
// alpha at all takes its transparency from the mask.
common::Result<RgbaImage> image_from_icon(HICON icon, int width, int height);

// The application icon (resource 32512 of the executable) at the system's
// large icon size; none, with a warning in the log, when it cannot be loaded.
std::optional<RgbaImage> load_default_window_icon();

// The closest of `images` to a square of `size` pixels (the smallest one not
// below it, else the largest); null when there are none.
const RgbaImage* closest_image(const std::vector<RgbaImage>& images, int size);

}  // namespace framework::win32
