// The PNG decoder on Linux: libpng's simplified reading interface.
#include <png.h>

#include <string>

#include "framework/image.h"

namespace framework {

namespace {

// Far beyond any icon; keeps a broken header from asking for gigabytes.
constexpr png_uint_32 kMaxSidePixels = 16384;

}  // namespace

common::Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return common::error(std::string("invalid PNG: ") + image.message);
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSidePixels || image.height > kMaxSidePixels) {
    png_image_free(&image);
    return common::error("invalid PNG: unsupported size");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr)) {
    std::string text = std::string("invalid PNG: ") + image.message;
    png_image_free(&image);
    return common::error(text);
  }
  return result;
}

}  // namespace framework
