// Folders and files shown in the desktop's file manager: its FileManager1
// service on the session bus first, the default handler second, and an error
// only when neither can be started. The handler gets the user's environment,
// not the variables the program set for itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "framework/gtk/gtk_app.h"
#include "framework/gtk/input_method.h"
#include "framework/run.h"
#include "recorder/obs/startup.h"
#include "support/dbus_standins.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;

// Each test gets a fresh temporary folder holding a subfolder whose name mixes Chinese characters
// and a space, plus a zip file, and a GtkApp built with notifications off; the tests skip unless
// RAVLO_TEST_ENV is set.
class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also leaves `dir` empty, and TearDown checks for that before removing anything.
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    std::string pattern = common::path_to_utf8(fs::temp_directory_path() / "ravlo-file-manager-XXXXXX");
    // mkdtemp rewrites the trailing XXXXXX inside the buffer, so the pattern must be a writable
    // std::string passed through data(); the result names the unique folder it created.
    dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "录像 folder");
    std::ofstream(dir / "Ravlo-logs-20260102-130405.zip") << "zip";
    framework::AppConfig config;
    config.context.product_name = "Ravlo";
    config.context.identifier = "app.ravlo.recorder.test";
    config.notifications = false;
    // The app sits in an optional so it is built only after gtk_init_check has succeeded and after
    // a derived fixture has set its environment; LaunchedHandlerTest calls this SetUp last for
    // that reason.
    app.emplace(std::move(config));
  }
  void TearDown() override {
    std::error_code ignored;
    // Errors are ignored so that a failed cleanup never fails a test that passed.
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  // Builds the expected URI the way GIO itself does, so the comparison does not depend on how the
  // test would escape the space and the non-ASCII name; the string is freed and the GFile released
  // before returning.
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
  // Both calls answer through their callbacks; pump_until runs the main loop until both have
  // reported or 20 s have passed.
  ASSERT_TRUE(pump_until([&] { return outcomes.size() == 2; }, 20s));
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.ok()) << outcome.error();

  // Exactly two requests: a repeated call, or a handler started besides the service, would change
  // this count.
  ASSERT_EQ(file_manager.requests.size(), 2u);
  EXPECT_EQ(file_manager.requests[0].method, "ShowFolders");
  EXPECT_EQ(file_manager.requests[0].uris, std::vector<std::string>{uri(dir / "录像 folder")});
  EXPECT_EQ(file_manager.requests[1].method, "ShowItems");
  EXPECT_EQ(file_manager.requests[1].uris, std::vector<std::string>{uri(dir / "Ravlo-logs-20260102-130405.zip")});
}

// Without the service and with no application registered for folders, each call must report a
// failure carrying a non-empty error text.
TEST_F(FileManagerTest, WithoutServiceOrDefaultHandlerTheCallerHearsWhy) {
  // No FileManager1 on the private bus, and no application knows folders.
  const fs::path empty = dir / "no-applications";
  // Pointing every XDG data and config variable at one empty folder leaves GIO with no desktop
  // files and no mimeapps.list, so no default handler exists.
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
  // Both the folder and the file call must fail the same way, since neither path can reach a file
  // manager.
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.ok());
    EXPECT_FALSE(outcome.error().empty());
  }
}

// The variables the program sets for itself, as the user may have them.
struct UserEnvironment {
  // The case name, used by PrintTo and as the generated test name.
  const char* what;
  // Value for GTK_IM_MODULE; nullopt leaves the variable unset.
  std::optional<std::string> im_module;
  // The user's WEBKIT_DISABLE_COMPOSITING_MODE and LP_NUM_THREADS, which the launched handler must
  // receive unchanged; nullopt means unset, while an empty string means set to nothing, and both
  // must survive as they are.
  std::optional<std::string> no_compositing;
  std::optional<std::string> renderer_threads;
  // What the program itself runs with afterwards.
  std::optional<std::string> own_no_compositing;
  std::optional<std::string> own_renderer_threads;
  // Whether exactly one log line should name the user's WEBKIT_DISABLE_COMPOSITING_MODE=1 that the
  // program replaced for itself.
  bool logs_dropped_value;
};

// Lets gtest print a parameter by its case name instead of its raw bytes.
void PrintTo(const UserEnvironment& user, std::ostream* out) { *out << user.what; }

// A default handler for folders that writes down its arguments and environment.
class LaunchedHandlerTest : public FileManagerTest, public ::testing::WithParamInterface<UserEnvironment> {
 protected:
  // Builds a private XDG data and config home in which a shell script is the default application
  // for directories, sets the environment from the parameter, and only then runs the base SetUp,
  // which initialises GTK.
  void SetUp() override {
    const fs::path data = handler_home.path() / "data";
    const fs::path config = handler_home.path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path script = handler_home.path() / "record-environment";
    // The script writes its first argument and then the whole environment, NUL-separated, to
    // "$0.part" and renames it to "$0.out", so the test never reads a half-written record.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "{ printf '%s\\0' \"$1\"; env -0; } > \"$0.part\" && mv \"$0.part\" \"$0.out\"\n";
    // Without the execute bit the desktop entry's Exec line could not start the script.
    fs::permissions(script, fs::perms::owner_all);
    // %u hands the handler one location; the test expects it to arrive as the plain folder path.
    std::ofstream(data / "applications" / "ravlo-test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=\"" << common::path_to_utf8(script)
        << "\" %u\nMimeType=inode/directory;\n";
    // mimeapps.list makes the desktop file above the default for inode/directory, so open_folder
    // launches the script.
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\ninode/directory=ravlo-test-folders.desktop\n";

    // Before GTK and GIO read any of it.
    const UserEnvironment& user = GetParam();
    // A std::list never moves its elements as more are added, and all of these are set before GTK
    // and GIO first read the environment.
    env.emplace_back("XDG_DATA_HOME", common::path_to_utf8(data));
    env.emplace_back("XDG_CONFIG_HOME", common::path_to_utf8(config));
    env.emplace_back("GTK_IM_MODULE", user.im_module);
    env.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE", user.no_compositing);
    env.emplace_back("LP_NUM_THREADS", user.renderer_threads);
    // Runs last so gtk_init_check sees the variables just set.
    FileManagerTest::SetUp();
  }

  // The handler's first argument, then its environment.
  std::pair<std::string, std::map<std::string, std::string>> handler_saw() const {
    // Splits the record at NUL bytes: the first field is the handler's argument, each later field
    // a NAME=VALUE pair cut at its first '=', so a value may itself contain '='; fields with no
    // '=' are skipped.
    std::ifstream in(record, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::pair<std::string, std::map<std::string, std::string>> seen;
    std::istringstream fields(text);
    std::getline(fields, seen.first, '\0');
    for (std::string field; std::getline(fields, field, '\0');) {
      const auto equals = field.find('=');
      if (equals != std::string::npos) seen.second[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return seen;
  }

  // Returns nullopt for a missing name, keeping unset apart from empty.
  static std::optional<std::string> value_in(const std::map<std::string, std::string>& environment, const char* name) {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  }

  // Walks environ and lists the names in order; comparing two such lists shows any variable added
  // or removed.
  static std::vector<std::string> variable_names() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      names.push_back(text.substr(0, text.find('=')));
    }
    return names;
  }

  // The program's own value, with nullopt for unset so it compares directly with the parameter's
  // fields.
  static std::optional<std::string> own_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  test_support::TempFolder handler_home{"ravlo-handler"};
  std::list<test_support::ScopedEnv> env;
  // Where the handler's script leaves what it saw ("$0.out").
  const fs::path record = handler_home.path() / "record-environment.out";
};

TEST_P(LaunchedHandlerTest, GetsTheUsersValuesOfWhatTheProgramSetForItself) {
  const UserEnvironment& user = GetParam();
  test_support::LogCapture log;
  // As the program does at its start.
  recorder::obs::prepare_software_renderer();
  framework::prepare_environment();
  // Threads run from here on: what follows may change values, never which
  // variables there are (adding one can free the array another thread reads).
  const std::vector<std::string> names_before = variable_names();
  framework::gtk::choose_input_method();
  // The same names in the same order prove that choosing the input method added and removed
  // nothing.
  EXPECT_EQ(variable_names(), names_before);
  // For example, with nothing set the program runs with "1" and "2"; with GTK_IM_MODULE=xim and
  // the user's "1" it runs with "0" for compositing.
  EXPECT_EQ(own_value("WEBKIT_DISABLE_COMPOSITING_MODE"), user.own_no_compositing);
  EXPECT_EQ(own_value("LP_NUM_THREADS"), user.own_renderer_threads);

  std::optional<common::Status> outcome;
  const fs::path folder = dir / "录像 folder";
  app->open_folder(common::path_to_utf8(folder), [&](common::Status status) { outcome = status; });
  ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }, 20s));
  ASSERT_TRUE(outcome->ok()) << outcome->error();
  // A good outcome only means the launch began; the record exists once the script's rename has
  // finished.
  ASSERT_TRUE(pump_until([&] { return fs::exists(record); }, 20s)) << "the handler was not started";

  const auto [argument, environment] = handler_saw();
  EXPECT_EQ(argument, common::path_to_utf8(folder));
  // The handler sees the user's own values, or their absence, never the ones the program set for
  // itself.
  EXPECT_EQ(value_in(environment, "WEBKIT_DISABLE_COMPOSITING_MODE"), user.no_compositing);
  EXPECT_EQ(value_in(environment, "LP_NUM_THREADS"), user.renderer_threads);
  // The rest of the environment is passed on as it is.
  EXPECT_EQ(value_in(environment, "XDG_DATA_HOME"), own_value("XDG_DATA_HOME"));

  // A value of the user's that the program does not use is named once.
  std::vector<std::string> mentions;
  // Counts every captured log message that names the compositing variable.
  for (const auto& line : log.records()) {
    if (line.message.find("WEBKIT_DISABLE_COMPOSITING_MODE") != std::string::npos) mentions.push_back(line.message);
  }
  ASSERT_EQ(mentions.size(), user.logs_dropped_value ? 1u : 0u);
  if (user.logs_dropped_value) {
    EXPECT_NE(mentions[0].find("WEBKIT_DISABLE_COMPOSITING_MODE=1"), std::string::npos) << mentions[0];
  }
}

// For example, "XimNamedDropsTheUsersValueForTheProgramOnly" sets GTK_IM_MODULE=xim and
// compositing "1": the program runs with "0" and "2", the handler still gets "1" and no
// LP_NUM_THREADS, and one log line names WEBKIT_DISABLE_COMPOSITING_MODE=1.
INSTANTIATE_TEST_SUITE_P(
    UserEnvironments, LaunchedHandlerTest,
    ::testing::Values(
        UserEnvironment{"NothingSet", std::nullopt, std::nullopt, std::nullopt, "1", "2", false},
        UserEnvironment{"ValuesOfTheUsersKept", std::nullopt, "0", "6", "0", "6", false},
        UserEnvironment{"EmptyValuesKept", std::nullopt, "", "", "", "", false},
        UserEnvironment{"XimNamedDropsTheUsersValueForTheProgramOnly", "xim", "1", std::nullopt, "0", "2", true},
        UserEnvironment{"XimNamedWithNothingSet", "xim", std::nullopt, std::nullopt, "0", "2", false}),
    [](const ::testing::TestParamInfo<UserEnvironment>& info) { return std::string(info.param.what); });

}  // namespace
