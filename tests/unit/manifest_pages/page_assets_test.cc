/*
 * Checks the embedded page store: a PageAssets built over an EmbeddedTable returns a file's bytes
 * only for an exact key, decoded with the codec the table names, and returns nothing for any
 * unknown key or damaged stream. The tests compare results with the files under RAVLO_FIXTURES and
 * with this system's platform.js under RAVLO_UI_DIR, so ravlo_test_page_table and page_table()
 * must be built from those folders. Hand-built one-file tables feed broken copies of a real stream
 * to the decoder. The last test checks that the page permission list grants a fixed set of window
 * and event operations to two window labels and to no others.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "manifest/pages/page_assets.h"
#include "manifest/pages/page_codec.h"
#include "manifest/pages/permissions.h"

// The build defines this table; the tests read it directly, beside the program's own page_table().
extern const manifest::EmbeddedTable ravlo_test_page_table;

namespace {

// Reads the fixture as raw bytes. A file that cannot be opened yields an empty vector, the same as
// a zero-length fixture.
std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(common::path_from_utf8(RAVLO_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssetsTest, EveryFileComesBackWhole) {
  manifest::PageAssets assets(ravlo_test_page_table);
  // empty.js shows that a zero-length file is still found: get returns an engaged but empty
  // vector, not nullopt.
  for (const char* name : {"alpha.html", "beta.css", "gamma.js", "empty.js"}) {
    SCOPED_TRACE(name);
    auto plain = assets.get(std::string("/") + name);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, read_fixture(name));
  }
  // Stored compressed: the large script takes much less room than its text.
  for (auto [key, stored] : assets.entries()) {
    if (key == "/gamma.js") {
      EXPECT_LT(stored, read_fixture("gamma.js").size() / 2);
    }
  }
}

// The build embeds in the codec its reader reads: Brotli on Linux, zlib on
// Windows.
TEST(PageAssetsTest, PagesAreStoredInTheBuildsOwnCodec) {
#ifdef _WIN32
  EXPECT_EQ(manifest::page_codec(), manifest::EmbeddedCodec::zlib);
#else
  EXPECT_EQ(manifest::page_codec(), manifest::EmbeddedCodec::brotli);
#endif
  // The codec in each table has to match the one this build reads, or no page could be decoded.
  EXPECT_EQ(manifest::page_table().codec, manifest::page_codec());
  EXPECT_EQ(ravlo_test_page_table.codec, manifest::page_codec());
  // The real table must hold the settings page, which the program itself serves.
  EXPECT_TRUE(manifest::PageAssets(manifest::page_table()).get("/settings.html").has_value());
}

// The pages speak of the system the program was built for: each build holds
// its own system's platform.js, the Linux build "/" and its desktop's
// autostart entries, the Windows build a backslash and the registry.
TEST(PageAssetsTest, PagesCarryTheBuildsOwnSystemLines) {
#ifdef _WIN32
  const char* system = "windows";
  const std::string separator = "pathSeparator: '\\\\'";
  const std::string autostart = "已通过注册表启动项生效";
#else
  const char* system = "linux";
  const std::string separator = "pathSeparator: '/'";
  const std::string autostart = "已通过桌面自启动项生效";
#endif
  // The expected bytes come from the source UI folder for the system chosen above, not from the
  // fixtures.
  std::ifstream in(common::path_from_utf8(RAVLO_UI_DIR) / system / "platform.js", std::ios::binary);
  const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Without this check, an unreadable source file would give an empty vector, and the test would
  // pass only if the page were empty too.
  ASSERT_FALSE(expected.empty());
  const auto embedded = manifest::PageAssets(manifest::page_table()).get("/platform.js");
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(*embedded, expected);
  const std::string text(embedded->begin(), embedded->end());
  // Checking the separator and the autostart text as well catches a build that embedded the other
  // system's file.
  EXPECT_NE(text.find(separator), std::string::npos) << text;
  EXPECT_NE(text.find(autostart), std::string::npos) << text;
}

TEST(PageAssetsTest, OnlyExactKeysAreFound) {
  manifest::PageAssets assets(ravlo_test_page_table);
  // Lookup does no normalising. Case, a trailing space, a missing leading slash, a doubled slash
  // and "/../" all miss, and "/" does not map to any index page.
  for (const char* key : {"/index.html", "/", "", "alpha.html", "/ALPHA.html", "/alpha.html ", "/alpha.htm",
                          "//alpha.html", "/../alpha.html"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key).has_value());
  }
  std::set<std::string> keys;
  for (auto [key, stored] : assets.entries()) keys.insert(std::string(key));
  // The test table holds exactly these four keys, so the lookups above miss because they don't
  // match, not because the table is empty.
  EXPECT_EQ(keys, (std::set<std::string>{"/alpha.html", "/beta.css", "/empty.js", "/gamma.js"}));
}

// A file whose stored bytes are not exactly the stream the build made is
// never served, not even in part.
TEST(PageAssetsTest, ABrokenStreamCountsAsMissing) {
  // find_embedded returns the raw table entry, or null when the key is absent.
  const manifest::EmbeddedFile* good = manifest::find_embedded(ravlo_test_page_table, "/gamma.js");
  ASSERT_NE(good, nullptr);
  // A copy of the stored compressed bytes, to be damaged below.
  const std::vector<std::uint8_t> stream(good->data, good->data + good->size);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stored;
    std::size_t plain_size;
  };
  const manifest::EmbeddedCodec codec = ravlo_test_page_table.codec;
  // The XOR flips one bit of the middle byte and leaves the length unchanged.
  auto flipped = stream;
  flipped[flipped.size() / 2] ^= 0x20;
  // The last four cases hold a sound stream or an empty one. The two size cases keep the stream
  // intact but change plain_size by one, so the decoded length must equal plain_size exactly for a
  // file to be served.
  const Case cases[] = {
      {"not a stream at all", {1, 2, 3, 4, 5}, 100},
      {"cut short", {stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)},
       good->plain_size},
      {"one byte changed", flipped, good->plain_size},
      {"longer than promised", stream, good->plain_size - 1},
      {"shorter than promised", stream, good->plain_size + 1},
      {"nothing stored", {}, good->plain_size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const manifest::EmbeddedFile files[] = {{"/x.js", c.stored.data(), c.stored.size(), c.plain_size}};
    const std::int16_t slots[] = {0};
    // A one-file, one-slot table in the codec under test. Only the stored bytes and plain_size
    // differ from case to case.
    const manifest::EmbeddedTable table{files, 1, 0, slots, 1, codec};
    EXPECT_FALSE(manifest::PageAssets(table).get("/x.js").has_value());
  }
  // Whole and sound, but said to be in a codec this build does not read.
  for (auto other : {manifest::EmbeddedCodec::brotli, manifest::EmbeddedCodec::zlib,
                     static_cast<manifest::EmbeddedCodec>(7)}) {
    // The build's own codec would decode the stream, so it is skipped here and checked below.
    if (other == codec) continue;
    SCOPED_TRACE(static_cast<int>(other));
    const manifest::EmbeddedFile files[] = {{"/x.js", stream.data(), stream.size(), good->plain_size}};
    const std::int16_t slots[] = {0};
    const manifest::EmbeddedTable table{files, 1, 0, slots, 1, other};
    EXPECT_FALSE(manifest::PageAssets(table).get("/x.js").has_value());
  }
  // The same bytes, untouched, under the same table form: served whole.
  const manifest::EmbeddedFile files[] = {{"/x.js", stream.data(), stream.size(), good->plain_size}};
  const std::int16_t slots[] = {0};
  const manifest::EmbeddedTable table{files, 1, 0, slots, 1, codec};
  EXPECT_EQ(manifest::PageAssets(table).get("/x.js"), read_fixture("gamma.js"));
}

TEST(PagePermissionsTest, OurTwoWindowsMayUseTheTitleBarOperationsAndEventsOnly) {
  const auto permissions = manifest::page_permissions();
  // Each of these operations is allowed for "settings" and "save". Labels are matched exactly:
  // "Settings" is refused.
  for (const char* op : {"window:is_visible", "window:show", "window:set_focus", "window:minimize", "window:close",
                         "window:start_dragging", "window:toggle_maximize", "event:listen", "event:unlisten"}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(permissions.allows(op, "settings"));
    EXPECT_TRUE(permissions.allows(op, "save"));
    EXPECT_FALSE(permissions.allows(op, "other"));
    EXPECT_FALSE(permissions.allows(op, "Settings"));
  }
  // These operations are not on the list and are refused even for an allowed window.
  for (const char* op : {"window:set_title", "notification:notify", "dialog:open", "autostart:enable", "get_config"}) {
    EXPECT_FALSE(permissions.allows(op, "settings")) << op;
  }
}

}  // namespace
