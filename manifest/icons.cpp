#include "manifest/icons.h"

#include <cstddef>

namespace manifest {

// Defined in the file that ravlo_embed_icons generates from manifest/icons.
namespace icon_data {
extern const uint32_t window_icon_width;
extern const uint32_t window_icon_height;
extern const uint8_t window_icon_rgba[];
extern const size_t window_icon_rgba_size;
extern const uint8_t tray_dot_png[];
extern const size_t tray_dot_png_size;
extern const uint8_t tray_ring_png[];
extern const size_t tray_ring_png_size;
}  // namespace icon_data

RgbaImage default_window_icon() {
  RgbaImage image;
  image.width = icon_data::window_icon_width;
  image.height = icon_data::window_icon_height;
  image.rgba.assign(icon_data::window_icon_rgba, icon_data::window_icon_rgba + icon_data::window_icon_rgba_size);
  return image;
}

std::span<const uint8_t> tray_dot_png() { return {icon_data::tray_dot_png, icon_data::tray_dot_png_size}; }

std::span<const uint8_t> tray_ring_png() { return {icon_data::tray_ring_png, icon_data::tray_ring_png_size}; }

}  // namespace manifest
