/*
 * Turns icon tables generated at build time into framework::RgbaImage values. The tables run in
 * parallel: entry i has a square size and a pointer to size×size×4 bytes of RGBA.
 */
#include "manifest/icons.h"

#include <cstddef>
#include <cstdint>

namespace manifest {

// Defined in the file that ravlo_embed_icons generates from manifest/icons.
namespace icon_data {
extern const size_t app_icon_count;
extern const uint32_t app_icon_sizes[];
extern const uint8_t* const app_icon_rgba[];
}  // namespace icon_data

namespace {

constexpr uint32_t kWindowIconSize = 32;

framework::RgbaImage app_icon(size_t index) {
  const uint32_t size = icon_data::app_icon_sizes[index];
  const uint8_t* rgba = icon_data::app_icon_rgba[index];
  framework::RgbaImage image;
  image.width = static_cast<int>(size);
  image.height = static_cast<int>(size);
  // Widening the first factor to size_t makes the product be computed in size_t; a 32-pixel icon
  // copies 32×32×4 = 4096 bytes.
  image.pixels.assign(rgba, rgba + size_t{size} * size * 4);
  return image;
}

}  // namespace

std::vector<framework::RgbaImage> app_icons() {
  std::vector<framework::RgbaImage> icons;
  for (size_t i = 0; i < icon_data::app_icon_count; ++i) icons.push_back(app_icon(i));
  return icons;
}

// Returns the first entry whose size is 32, or an empty image (0×0, no pixels) when there is none.
framework::RgbaImage default_window_icon() {
  for (size_t i = 0; i < icon_data::app_icon_count; ++i) {
    if (icon_data::app_icon_sizes[i] == kWindowIconSize) return app_icon(i);
  }
  return {};
}

}  // namespace manifest
