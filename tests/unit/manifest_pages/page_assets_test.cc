#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/path_text.h"
#include "manifest/pages/page_assets.h"
#include "manifest/pages/permissions.h"

extern const manifest::EmbeddedTable ravlo_test_page_table;

namespace {

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(common::path_from_utf8(RAVLO_FIXTURES) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssetsTest, EveryFileComesBackWhole) {
  manifest::PageAssets assets(ravlo_test_page_table);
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

TEST(PageAssetsTest, OnlyExactKeysAreFound) {
  manifest::PageAssets assets(ravlo_test_page_table);
  for (const char* key : {"/index.html", "/", "", "alpha.html", "/ALPHA.html", "/alpha.html ", "/alpha.htm",
                          "//alpha.html", "/../alpha.html"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key).has_value());
  }
  std::set<std::string> keys;
  for (auto [key, stored] : assets.entries()) keys.insert(std::string(key));
  EXPECT_EQ(keys, (std::set<std::string>{"/alpha.html", "/beta.css", "/empty.js", "/gamma.js"}));
}

TEST(PageAssetsTest, ABrokenStreamCountsAsMissing) {
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5};
  const manifest::EmbeddedFile files[] = {{"/x.html", garbage, sizeof garbage, 100}};
  const std::int16_t slots[] = {0};
  const manifest::EmbeddedTable table{files, 1, 0, slots, 1, true};
  EXPECT_FALSE(manifest::PageAssets(table).get("/x.html").has_value());
}

TEST(PagePermissionsTest, OurTwoWindowsMayUseTheTitleBarOperationsAndEventsOnly) {
  const auto permissions = manifest::page_permissions();
  for (const char* op : {"window:is_visible", "window:show", "window:set_focus", "window:minimize", "window:close",
                         "window:start_dragging", "window:toggle_maximize", "event:listen", "event:unlisten"}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(permissions.allows(op, "settings"));
    EXPECT_TRUE(permissions.allows(op, "save"));
    EXPECT_FALSE(permissions.allows(op, "other"));
    EXPECT_FALSE(permissions.allows(op, "Settings"));
  }
  for (const char* op : {"window:set_title", "notification:notify", "dialog:open", "autostart:enable", "get_config"}) {
    EXPECT_FALSE(permissions.allows(op, "settings")) << op;
  }
}

}  // namespace
