// An RGBA picture with 8 bits per channel, rows top to bottom, and the PNG
// decoder (libpng on Linux, the system's WIC on Windows).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace framework {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  bool valid() const {
    return width > 0 && height > 0 && pixels.size() == static_cast<std::size_t>(width) * height * 4;
  }
  bool operator==(const RgbaImage&) const = default;
};

// Decodes PNG data held in memory into 8-bit RGBA, whatever its colour type.
// The error says why the data is not a picture, as "invalid PNG: ...".
common::Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace framework
