#include "manifest/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "manifest/image.h"

namespace {

using manifest::RgbaImage;

std::array<uint8_t, 4> pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

constexpr std::array<uint8_t, 4> kRed{239, 68, 68, 255};
constexpr std::array<uint8_t, 4> kGrey{23, 23, 23, 255};
constexpr std::array<uint8_t, 4> kWhite{255, 255, 255, 255};

TEST(ManifestIcons, DefaultWindowIconIs32PixelRgba) {
  RgbaImage icon = manifest::default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  // Transparent corners around an opaque rounded square with the red dot in the middle.
  EXPECT_EQ(pixel(icon, 0, 0)[3], 0);
  EXPECT_EQ(pixel(icon, 31, 31)[3], 0);
  EXPECT_EQ(pixel(icon, 16, 16), kRed);
  EXPECT_EQ(pixel(icon, 16, 2), kGrey);
  size_t opaque = 0;
  for (size_t i = 3; i < icon.rgba.size(); i += 4) opaque += icon.rgba[i] == 255;
  EXPECT_GT(opaque, 32u * 32u / 2);
}

TEST(ManifestIcons, TrayFramesDifferOnlyByTheDot) {
  auto dot = manifest::decode_png(manifest::tray_dot_png());
  auto ring = manifest::decode_png(manifest::tray_ring_png());
  ASSERT_TRUE(dot.ok()) << dot.error();
  ASSERT_TRUE(ring.ok()) << ring.error();
  for (const RgbaImage* frame : {&*dot, &*ring}) {
    ASSERT_EQ(frame->width, 64u);
    ASSERT_EQ(frame->height, 64u);
    ASSERT_EQ(frame->rgba.size(), 64u * 64u * 4u);
    EXPECT_EQ(pixel(*frame, 0, 0)[3], 0);       // transparent margin
    EXPECT_EQ(pixel(*frame, 32, 32 - 18), kWhite);  // on the ring
    EXPECT_EQ(pixel(*frame, 4, 32), kGrey);     // square beside the ring
  }
  EXPECT_EQ(pixel(*dot, 32, 32), kRed);
  EXPECT_EQ(pixel(*ring, 32, 32), kGrey);
}

TEST(ManifestIcons, DecoderRejectsBrokenData) {
  const std::vector<uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  auto broken = manifest::decode_png(garbage);
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(broken.error().empty());

  std::span<const uint8_t> png = manifest::tray_dot_png();
  auto truncated = manifest::decode_png(png.first(png.size() / 2));
  EXPECT_FALSE(truncated.ok());
  EXPECT_FALSE(manifest::decode_png({}).ok());
}

}  // namespace
