// RGBA pictures of the program's own icon artwork.
#pragma once

#include <cstdint>
#include <vector>

namespace manifest {

// width × height pixels of four bytes (red, green, blue, alpha), rows top to bottom.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

}  // namespace manifest
