// Folders and files shown in the desktop's file manager: its FileManager1
// service on the session bus first, the default handler second, and an error
// only when neither can be started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/path_text.h"
#include "framework/gtk/gtk_app.h"
#include "support/dbus_standins.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::string pattern = common::path_to_utf8(fs::temp_directory_path() / "ravlo-file-manager-XXXXXX");
    dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "录像 folder");
    std::ofstream(dir / "Ravlo-logs-20260102-130405.zip") << "zip";
    framework::AppConfig config;
    config.context.product_name = "Ravlo";
    config.context.identifier = "app.ravlo.recorder.test";
    config.notifications = false;
    app.emplace(std::move(config));
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  static std::string uri(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* text = g_file_get_uri(file);
    std::string out = text;
    g_free(text);
    g_object_unref(file);
    return out;
  }

  fs::path dir;
  std::optional<framework::gtk::GtkApp> app;
};

TEST_F(FileManagerTest, FoldersAndFilesGoToTheFileManagerService) {
  testing_support::FileManagerService file_manager;
  ASSERT_TRUE(pump_until([&] { return file_manager.owned(); }, 10s));

  std::vector<common::Status> outcomes;
  app->open_folder(common::path_to_utf8(dir / "录像 folder"), [&](common::Status status) { outcomes.push_back(status); });
  app->reveal_file(common::path_to_utf8(dir / "Ravlo-logs-20260102-130405.zip"),
                   [&](common::Status status) { outcomes.push_back(status); });
  ASSERT_TRUE(pump_until([&] { return outcomes.size() == 2; }, 20s));
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.ok()) << outcome.error();

  ASSERT_EQ(file_manager.requests.size(), 2u);
  EXPECT_EQ(file_manager.requests[0].method, "ShowFolders");
  EXPECT_EQ(file_manager.requests[0].uris, std::vector<std::string>{uri(dir / "录像 folder")});
  EXPECT_EQ(file_manager.requests[1].method, "ShowItems");
  EXPECT_EQ(file_manager.requests[1].uris, std::vector<std::string>{uri(dir / "Ravlo-logs-20260102-130405.zip")});
}

TEST_F(FileManagerTest, WithoutServiceOrDefaultHandlerTheCallerHearsWhy) {
  // No FileManager1 on the private bus, and no application knows folders.
  const fs::path empty = dir / "no-applications";
  fs::create_directories(empty);
  ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", empty.c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);

  std::vector<common::Status> outcomes;
  app->open_folder(common::path_to_utf8(dir / "录像 folder"), [&](common::Status status) { outcomes.push_back(status); });
  app->reveal_file(common::path_to_utf8(dir / "Ravlo-logs-20260102-130405.zip"),
                   [&](common::Status status) { outcomes.push_back(status); });
  ASSERT_TRUE(pump_until([&] { return outcomes.size() == 2; }, 20s));
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.ok());
    EXPECT_FALSE(outcome.error().empty());
  }
}

}  // namespace
