// Chinese and emoji names through the settings and the file naming, in a
// folder named 视频: on Windows a path made from plain std::string text is
// read in the ANSI code page and would come back as mojibake.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "config/config.h"
#include "config/naming.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string game;
  std::string save_folder;  // below 视频
  std::string name_template;
  std::string rendered;     // the template's file name at 2026-12-14 14:00:00
};

const NameCase kCases[] = {
    {"三角洲行动", "录像", "${game}_${time:YYYY-MM-DD HH.mm.ss}", "三角洲行动_2026-12-14 14.00.00"},
    {"原神 🎮", "游戏 🎬 片段", "${time:[第]YYYY[年]M[月]} ${game}", "第2026年12月 原神 🎮"},
    {"Café ☕ 咖啡", "Ünïcödé", "${game}-集锦", "Café ☕ 咖啡-集锦"},
};

TEST(UnicodeNames, SettingsNamingAndSavingKeepChineseAndEmoji) {
  test_support::TempFolder temp;
  const fs::path videos = temp.path() / common::path_from_utf8("视频");
  const config::LocalDateTime time{2026, 12, 14, 14, 0, 0, 8 * 3600};
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.game);
    const fs::path out_dir = videos / common::path_from_utf8(c.save_folder);
    ASSERT_TRUE(fs::create_directories(out_dir));

    // Settings round trip through config.json written into the 视频 folder.
    config::Config settings = config::builtin_config();
    settings.games = {{c.game, {"游戏.exe"}, true, std::nullopt}};
    settings.out_dir = out_dir;
    settings.name_template = c.name_template;
    const fs::path config_path = videos / "config.json";
    config::SharedConfig shared(settings, config_path);
    ASSERT_TRUE(config::save_config(shared, settings));
    const config::Config loaded = config::load_config_file(config_path).config;
    EXPECT_EQ(loaded.games, settings.games);
    EXPECT_EQ(common::path_to_utf8(loaded.out_dir), common::path_to_utf8(out_dir));
    EXPECT_EQ(loaded.name_template, c.name_template);

    // The folder the system made carries the name as the user typed it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(common::path_to_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"视频"});
    std::ifstream written(config_path, std::ios::binary);
    EXPECT_TRUE(written.good());

    // Naming and saving: the first free name, then the next one.
    const std::string name = config::render_name_template(loaded.name_template, loaded.games[0].name, time);
    EXPECT_EQ(name, c.rendered);
    const fs::path first = config::unique_path(loaded.out_dir, name);
    EXPECT_EQ(common::path_to_utf8(first.filename()), c.rendered + ".mp4");
    std::ofstream(first, std::ios::binary) << "mp4";
    const fs::path second = config::unique_path(loaded.out_dir, name);
    EXPECT_EQ(common::path_to_utf8(second.filename()), c.rendered + " (2).mp4");
    EXPECT_EQ(common::path_to_utf8(second.parent_path()), common::path_to_utf8(out_dir));
    EXPECT_TRUE(fs::exists(first));
  }
}

}  // namespace
