// The executable's resources as Windows reads them back: the application
// icon group 32512 and the default window icon loaded from it, the version
// block and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "framework/image.h"
#include "framework/win32/icon.h"
#include "common/path_text.h"

namespace {

// Reads the whole source PNG; a missing file gives an empty vector, so the comparisons below fail
// instead of throwing.
std::vector<std::uint8_t> source_icon_png(int size) {
  const auto path = common::path_from_utf8(std::string("Z:") + RAVLO_SOURCE_DIR + "/manifest/icons/ravlo-" +
                                             std::to_string(size) + ".png");
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Copies a resource of this executable out of the loaded module; an absent resource gives an empty
// vector, which the size and emptiness checks then catch.
std::vector<std::uint8_t> resource_bytes(const wchar_t* type, int id) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
  return std::vector<std::uint8_t>(bytes, bytes + SizeofResource(nullptr, found));
}

std::wstring version_string(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(Win32Resources, TheIconGroupHoldsTheSixPngImagesInSizeOrder) {
  const auto group = resource_bytes(RT_GROUP_ICON, 32512);
  // A group directory is a 6-byte header plus one 14-byte entry per image: 6 + 6 × 14 = 90 bytes
  // for six images.
  ASSERT_EQ(group.size(), 6u + 6u * 14u);
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    // The images are expected under RT_ICON ids 1 to 6 in the order of sizes, each byte for byte
    // the source PNG.
    const auto png = resource_bytes(RT_ICON, i + 1);
    EXPECT_FALSE(png.empty()) << "image " << i + 1;
    EXPECT_EQ(png, source_icon_png(sizes[i])) << "image " << i + 1 << " is the " << sizes[i] << "-pixel PNG";
  }
}

TEST(Win32Resources, TheDefaultWindowIconIsThe32PixelImage) {
  // The default icon is taken at the system's large-icon size, so the test only holds where that
  // is 32 pixels.
  ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
  auto icon = framework::win32::load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  const auto expected_png = source_icon_png(32);
  auto decoded = framework::decode_png(expected_png);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const framework::RgbaImage& expected = decoded.value();
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  // A pixel-wise comparison with the decoded 32-pixel PNG: a downscaled 256-pixel image or swapped
  // red and blue would both differ.
  EXPECT_TRUE(*icon == expected) << "not a scaled 256-pixel image, and red and blue in their places";
}

TEST(Win32Resources, AnIconWithoutAlphaTakesItsTransparencyFromTheMask) {
  constexpr int kSize = 4;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kSize;
  // A negative height makes the DIB top-down, so the first row written is y = 0 in the checks
  // below.
  info.bmiHeader.biHeight = -kSize;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(colour, nullptr);
  auto* pixels = static_cast<std::uint8_t*>(bits);
  for (int i = 0; i < kSize * kSize; ++i) {
    pixels[i * 4] = 10;  // blue, green, red, no alpha
    pixels[i * 4 + 1] = 20;
    pixels[i * 4 + 2] = 30;
    // With every alpha byte 0 the colour bitmap carries no transparency, so image_from_icon has to
    // take it from the mask.
    pixels[i * 4 + 3] = 0;
  }
  // Mask rows are 16 bits wide: the top two rows set (transparent).
  const WORD mask_rows[kSize] = {0xFFFF, 0xFFFF, 0x0000, 0x0000};
  // CreateBitmap wants each monochrome row padded to 16 bits, which is why each 4-pixel row takes
  // one WORD.
  HBITMAP mask = CreateBitmap(kSize, kSize, 1, 1, mask_rows);
  ICONINFO parts{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&parts);
  ASSERT_NE(icon, nullptr);
  auto image = framework::win32::image_from_icon(icon, kSize, kSize);
  ASSERT_TRUE(image.ok()) << image.error();
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The output is RGBA, the reverse of the BGRA bytes written above: red 30 first, blue 10
      // third; rows 0 and 1 were masked, so their alpha is 0.
      const std::uint8_t* p = &image.value().pixels[static_cast<std::size_t>(y * kSize + x) * 4];
      EXPECT_EQ(p[0], 30);
      EXPECT_EQ(p[1], 20);
      EXPECT_EQ(p[2], 10);
      EXPECT_EQ(p[3], y < 2 ? 0 : 255) << x << "," << y;
    }
  }
  DestroyIcon(icon);

  // A monochrome icon (mask only) is refused.
  ICONINFO mono{TRUE, 0, 0, CreateBitmap(kSize, kSize * 2, 1, 1, nullptr), nullptr};
  // With no colour bitmap and a mask of double height, the AND and XOR halves stacked,
  // CreateIconIndirect makes a monochrome icon.
  HICON mono_icon = CreateIconIndirect(&mono);
  ASSERT_NE(mono_icon, nullptr);
  auto refused = framework::win32::image_from_icon(mono_icon, kSize, kSize);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "monochrome icons are not supported");
  DestroyIcon(mono_icon);
  // CreateIconIndirect works from copies of the bitmaps, so the test still owns all three and
  // deletes them itself.
  DeleteObject(colour);
  DeleteObject(mask);
  DeleteObject(mono.hbmMask);
}

TEST(Win32Resources, TheVersionBlockNamesTheProduct) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const DWORD size = GetFileVersionInfoSizeW(exe, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size, 0);
  ASSERT_TRUE(GetFileVersionInfoW(exe, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG puts its second argument in the high word, so version 1.2.3 gives MS 0x00010002 and
  // LS 0x00030000, the zero being the fourth field.
  const DWORD version_ms = MAKELONG(RAVLO_VERSION_MINOR, RAVLO_VERSION_MAJOR);
  const DWORD version_ls = MAKELONG(0, RAVLO_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, version_ms);
  EXPECT_EQ(fixed->dwFileVersionLS, version_ls);
  EXPECT_EQ(fixed->dwProductVersionMS, version_ms);
  EXPECT_EQ(fixed->dwProductVersionLS, version_ls);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // One translation is two WORDs, language then code page: exactly 4 bytes.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);

  EXPECT_EQ(version_string(block, L"CompanyName"), L"ravlo");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Ravlo");
  EXPECT_EQ(version_string(block, L"FileVersion"), RAVLO_VERSION_TEXT);
  EXPECT_EQ(version_string(block, L"ProductName"), L"Ravlo");
  EXPECT_EQ(version_string(block, L"ProductVersion"), RAVLO_VERSION_TEXT);
  EXPECT_EQ(version_string(block, L"LegalCopyright"), L"<none>");
  EXPECT_EQ(version_string(block, L"InternalName"), L"<none>");
}

TEST(Win32Resources, TheManifestAsksForCommonControlsSixOnly) {
  const auto bytes = resource_bytes(RT_MANIFEST, 1);
  const std::string text(bytes.begin(), bytes.end());
  // The dependency is matched as exact text, so attribute order and quoting in the manifest
  // matter; the whole text is printed on failure.
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
  EXPECT_EQ(text.find("dpiAware"), std::string::npos);
  EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
}

}  // namespace
