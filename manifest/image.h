// RGBA pictures and the PNG decoder for the program's own icon artwork.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace manifest {

// width × height pixels of four bytes (red, green, blue, alpha), rows top to bottom.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes a PNG file held in memory into 8-bit RGBA, whatever its colour type.
common::Result<RgbaImage> decode_png(std::span<const uint8_t> png);

}  // namespace manifest
