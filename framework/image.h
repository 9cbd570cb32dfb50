// An RGBA picture with 8 bits per channel, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace framework
