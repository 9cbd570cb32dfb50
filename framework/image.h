// An RGBA picture with 8 bits per channel, rows top to bottom.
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

// Decodes PNG data (the GTK backend's image loader).
common::Result<RgbaImage> decode_png(std::span<const std::uint8_t> data);

}  // namespace framework
