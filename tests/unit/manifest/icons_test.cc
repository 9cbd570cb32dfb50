/*
 * Checks the built-in icons by sampling pixels of RGBA images: the 32-pixel window icon's shape
 * and its colours along the middle row, and the app icon set's sizes, transparent corners, light
 * grey centre dot and the absence of any reddish pixel.
 */
#include "manifest/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "framework/image.h"

namespace {

using framework::RgbaImage;

std::array<uint8_t, 4> pixel(const RgbaImage& image, int x, int y) {
  // Pixels are four bytes each in row-major order, so (16, 16) in a 32-wide image starts at (16 *
  // 32 + 16) * 4 = 2112; there is no bounds check, so callers keep x and y inside the image.
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// The tile colour and the white of the mark, as the middle-row checks use them.
constexpr std::array<uint8_t, 4> kGrey{23, 23, 23, 255};
constexpr std::array<uint8_t, 4> kWhite{255, 255, 255, 255};

// Anything the eye reads as red: the recording dot's colour family.
bool reddish(const std::array<uint8_t, 4>& p) { return p[3] > 0 && p[0] > p[1] + 60 && p[0] > p[2] + 60; }

TEST(ManifestIcons, DefaultWindowIconIsTheBrandMarkNotTheRecordingDot) {
  RgbaImage icon = manifest::default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.pixels.size(), 32u * 32u * 4u);
  // Transparent corners around an opaque rounded square.
  EXPECT_EQ(pixel(icon, 0, 0)[3], 0);
  EXPECT_EQ(pixel(icon, 31, 31)[3], 0);
  size_t opaque = 0;
  // Starting at index 3 and stepping by 4 visits only alpha bytes; more than 512 of the 1024
  // pixels must be fully opaque.
  for (size_t i = 3; i < icon.pixels.size(); i += 4) opaque += icon.pixels[i] == 255;
  EXPECT_GT(opaque, 32u * 32u / 2);
  // Across the middle row: tile, outline, tile, ring, tile, the small white dot.
  EXPECT_EQ(pixel(icon, 1, 16), kGrey);
  EXPECT_EQ(pixel(icon, 3, 16), kWhite);
  EXPECT_EQ(pixel(icon, 6, 16), kGrey);
  EXPECT_EQ(pixel(icon, 22, 16), kWhite);
  EXPECT_EQ(pixel(icon, 19, 16), kGrey);
  EXPECT_EQ(pixel(icon, 16, 16), kWhite);
}

TEST(ManifestIcons, AppIconComesInSixSizesWithoutTheRecordingRed) {
  const std::vector<RgbaImage> icons = manifest::app_icons();
  std::vector<int> sizes;
  for (const RgbaImage& icon : icons) {
    sizes.push_back(icon.width);
    ASSERT_EQ(icon.height, icon.width);
    ASSERT_TRUE(icon.valid()) << icon.width << " px";
    // The small dot in the middle: light grey where the smallest sizes blend it into the tile.
    const auto middle = pixel(icon, icon.width / 2, icon.width / 2);
    EXPECT_GT(middle[0], 150) << icon.width << " px: a light dot in the middle";
    // Equal red, green and blue with full alpha means an opaque grey, and the check above makes it
    // a light one.
    EXPECT_TRUE(middle[0] == middle[1] && middle[1] == middle[2] && middle[3] == 255) << icon.width << " px";
    EXPECT_EQ(pixel(icon, 0, 0)[3], 0) << icon.width << " px: transparent corner";
    size_t red = 0;
    for (int y = 0; y < icon.height; ++y) {
      for (int x = 0; x < icon.width; ++x) red += reddish(pixel(icon, x, y));
    }
    EXPECT_EQ(red, 0u) << icon.width << " px: the idle icon must not look like recording";
  }
  // The order is checked as well as the sizes, which is what makes index 2 below the 32-pixel
  // entry.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  const RgbaImage window_icon = manifest::default_window_icon();
  // RgbaImage's == compares the whole picture, so the window icon must equal this entry exactly.
  EXPECT_TRUE(icons.at(2) == window_icon) << "the window icon is the 32-pixel picture";
}

}  // namespace
