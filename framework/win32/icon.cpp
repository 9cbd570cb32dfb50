/*
 * Converts between the framework's RGBA images and Windows icon handles. icon_from_image fills a
 * top-down 32-bit DIB section in blue-first order, adds a monochrome mask and lets
 * CreateIconIndirect build the icon. image_from_icon goes the other way: it reads the icon's
 * colour bitmap through GetDIBits, and reads its mask too when the colour bitmap carries no alpha.
 * load_default_window_icon passes LoadImageW's result to image_from_icon, and closest_image picks
 * one picture for a requested size.
 */
#include "framework/win32/icon.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/log/log.h"
#include "platform/win32/errors.h"

namespace framework::win32 {
namespace {

constexpr int kApplicationIconId = 32512;

// A top-down 32-bit DIB header of width × height.
BITMAPINFO dib_header(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the buffer top-down, so its rows run in the same order as RgbaImage's.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// `pixels` must already hold width × height × 4 bytes, and they come back blue-first. Both device
// contexts are freed before the line count is checked, so the error path leaks neither.
common::Status read_bitmap(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& pixels) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = dib_header(width, height);
  const int lines = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (lines != height) return common::error(fmt::format("GetDIBits read {} of {} lines", lines, height));
  return {};
}

// The bitmaps GetIconInfo hands out, deleted with this object.
struct IconBitmaps {
  ICONINFO info{};
  ~IconBitmaps() {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
};

}  // namespace

HICON icon_from_image(const RgbaImage& image) {
  if (!image.valid()) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  // With these masks each 32-bit pixel sits in memory as blue, green, red, alpha, hence the
  // red/blue swap in the loop below.
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  // The alpha channel decides; the mask only has to exist.
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  // CreateIconIndirect copies both bitmaps into the icon, so they are deleted here whether or not
  // it succeeded.
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

common::Result<RgbaImage> image_from_icon(HICON icon, int width, int height) {
  if (width <= 0 || height <= 0) return common::error("empty icon size");
  // Multiplied in 64 bits so the four-bytes-per-pixel size check cannot overflow itself; e.g. 48 ×
  // 48 gives 2304 pixels, a 9216-byte buffer.
  const auto pixel_count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixel_count > std::numeric_limits<std::size_t>::max() / 4) return common::error("icon size overflows");
  IconBitmaps bitmaps;
  if (!GetIconInfo(icon, &bitmaps.info)) return common::error(platform::win32::last_error_text());
  if (bitmaps.info.hbmColor == nullptr) return common::error("monochrome icons are not supported");

  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(pixel_count) * 4, 0);
  if (auto read = read_bitmap(bitmaps.info.hbmColor, width, height, image.pixels); !read.ok()) return common::error(read.error());

  bool has_alpha = false;
  // A colour bitmap whose alpha is zero in every pixel counts as having none. The mask then
  // decides: a mask pixel whose first byte is zero becomes opaque (255), and any other becomes
  // transparent (0).
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) has_alpha = has_alpha || image.pixels[i] != 0;
  if (!has_alpha) {
    std::vector<std::uint8_t> mask(image.pixels.size(), 0);
    if (auto read = read_bitmap(bitmaps.info.hbmMask, width, height, mask); !read.ok()) return common::error(read.error());
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 3] = mask[i] == 0 ? 255 : 0;
  }
  // Turns each blue-first pixel into RGBA by swapping bytes 0 and 2.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
  return image;
}

std::optional<RgbaImage> load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  auto loaded = [&]() -> common::Result<RgbaImage> {
    HMODULE module = GetModuleHandleW(nullptr);
    if (module == nullptr) return common::error(platform::win32::last_error_text());
    HANDLE handle = LoadImageW(module, MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON, width, height, 0);
    if (handle == nullptr) return common::error(platform::win32::last_error_text());
    auto icon = static_cast<HICON>(handle);
    auto image = image_from_icon(icon, width, height);
    // The icon is destroyed whether or not the conversion worked, since image_from_icon has
    // already copied its pixels.
    DestroyIcon(icon);
    return image;
  }();
  if (!loaded.ok()) {
    common::log_warn("framework::image",
             fmt::format("failed to load the default window icon from the application icon resource: {}", loaded.error()));
    return std::nullopt;
  }
  return std::move(loaded.value());
}

// Only widths are compared, and ties keep the earlier image. For size 32 and widths 16, 48, 64: 48
// replaces 16 because it fits, and 64 fits but is wider, so 48 is returned. With widths 16 and 24
// none fit, so 24 wins.
const RgbaImage* closest_image(const std::vector<RgbaImage>& images, int size) {
  const RgbaImage* best = nullptr;
  for (const auto& image : images) {
    if (!image.valid()) continue;
    if (best == nullptr) {
      best = &image;
      continue;
    }
    const bool fits = image.width >= size;
    const bool best_fits = best->width >= size;
    if ((fits && (!best_fits || image.width < best->width)) || (!fits && !best_fits && image.width > best->width)) {
      best = &image;
    }
  }
  return best;
}

}  // namespace framework::win32
