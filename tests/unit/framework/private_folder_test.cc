// The runtime folder when the desktop gives none: a folder under the temp
// base that only this user can enter, found again by a later start, and
// whatever someone else put at its usual name left exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "framework/single_instance.h"
#include "support/file_snapshot.h"
#include "support/test_env.h"

namespace framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = SingleInstance::Role;

// The owner given to folders planted as someone else. The cases that use it skip unless they run
// as root, so it differs from the uid that runs them.
constexpr uid_t kOtherUser = 65534;

// lstat does not follow a link, so a link to a good folder fails. The mode test covers the setuid,
// setgid and sticky bits too, so only exactly 0700 passes.
bool is_private_folder_of_ours(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 07777) == 0700;
}

// Each case works under its own temp root. There "tmp" plays the system's temp base and "settings"
// plays the settings folder.
class PrivateFolderTest : public ::testing::Test {
 protected:
  // A fresh temp base and settings folder for one case.
  void start_case() {
    std::error_code ignored;
    // Removes what the previous case left, including the "elsewhere" folder that the link cases
    // make outside the base.
    fs::remove_all(base(), ignored);
    fs::remove_all(settings(), ignored);
    fs::remove_all(root_ / "elsewhere", ignored);
    fs::create_directory(base());
    // A base anyone may write to, with the sticky bit, so the cases can plant things in it at the
    // usual name.
    fs::permissions(base(), fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(settings());
  }

  fs::path base() const { return root_ / "tmp"; }
  fs::path settings() const { return root_ / "settings"; }
  // The usual name is built from the real uid, so uid 1000 gives <base>/ravlo-1000.
  fs::path usual() const { return base() / fmt::format("ravlo-{}", ::getuid()); }

  std::unique_ptr<SingleInstance> claim(const common::Result<fs::path>& folder) {
    // The one-hour runtime wait means a claim that waited for the running instance stands out as a
    // hang. Each hand-over only bumps the counter.
    auto claimed = SingleInstance::claim(folder, settings(), "app", {{"ravlo"}, "/"},
                                         [this](HandOver) { hand_overs_ += 1; }, 1h);
    EXPECT_TRUE(claimed.ok()) << claimed.error();
    // EXPECT rather than ASSERT, so a failed claim gives null and the caller decides whether to
    // stop.
    return claimed.ok() ? std::move(claimed.value()) : nullptr;
  }

  // A later start as the program makes it: it looks for the folder anew.
  // None when it did not end within a minute.
  std::unique_ptr<SingleInstance> later_start() {
    // The promise is shared, so the detached thread can still set it after this call has stopped
    // waiting and returned.
    auto done = std::make_shared<std::promise<std::unique_ptr<SingleInstance>>>();
    auto result = done->get_future();
    // The later start calls private_folder itself, as the program does, so the test also checks
    // that it finds the same folder as the first start.
    std::thread([this, done] { done->set_value(claim(SingleInstance::private_folder(base(), settings()))); }).detach();
    // A later start that finds the first instance hands over quickly. 60 s is far below the
    // one-hour wait, so reaching it means the claim waited.
    if (result.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the later start waited for the running instance's deadline";
      return nullptr;
    }
    return result.get();
  }

  // The hand-overs the first instance got, once `count` came or after 30 s.
  int wait_for_hand_overs(int count) {
    // Polls every 20 ms up to 30 000 ms and gives the count so far, which can be short of `count`.
    for (int waited_ms = 0; hand_overs_ < count && waited_ms < 30000; waited_ms += 20) {
      std::this_thread::sleep_for(20ms);
    }
    return hand_overs_;
  }

  test_support::TempFolder temp_{"ravlo-folder-test"};
  // Members are set up in the order they are declared, so temp_ must come before root_, which
  // reads its path.
  const fs::path root_ = temp_.path();
  // Atomic because wait_for_hand_overs polls it while hand-overs are counted.
  std::atomic<int> hand_overs_{0};
};

// One thing at the usual name "<temp>/ravlo-<uid>".
struct Planted {
  const char* name;
  // Plants something at `usual`; `root` is the case's temp root, for things put outside the base.
  std::function<void(const fs::path& usual, const fs::path& root)> plant;
  bool used;  // the usual name is ours alone and is used
};

// Permissions are set after creation so the umask cannot trim the mode, and chown sets both owner
// and group. An ASSERT failure here only leaves this helper; the case goes on.
void make_folder(const fs::path& folder, fs::perms mode, uid_t owner) {
  fs::create_directory(folder);
  fs::permissions(folder, mode);
  ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
}

// Only nothing at all, or a 0700 folder that is ours and is a real directory, lets the usual name
// be used. Anything else must give a new ravlo-<uid>-… folder beside it and stay untouched.
TEST_F(PrivateFolderTest, UsualNameIsUsedOnlyWhenItIsOursAloneAndALaterStartHandsOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  const uid_t me = ::geteuid();
  const auto open_to_all = fs::perms::all;
  const auto owner_only = fs::perms::owner_all;
  const Planted cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, true},
      {"a private folder of ours",
       [&](const fs::path& usual, const fs::path&) {
         make_folder(usual, owner_only, me);
         std::ofstream(usual / "note") << "ours";
       },
       true},
      {"another user's private folder",
       [&](const fs::path& usual, const fs::path&) { make_folder(usual, owner_only, kOtherUser); }, false},
      {"another user's folder open to all, with a link at the lock's name",
       [&](const fs::path& usual, const fs::path& root) {
         make_folder(usual, open_to_all, kOtherUser);
         // The lock's name in that folder links to a file that does not exist, so a lock opened
         // through the link would create it.
         fs::create_symlink(root / "victim-file", usual / "app.lock");
         std::ofstream(usual / "app.sock") << "not a socket";
       },
       false},
      {"a folder of ours open to all",
       [&](const fs::path& usual, const fs::path&) { make_folder(usual, open_to_all, me); }, false},
      {"a folder of ours the group may read",
       [&](const fs::path& usual, const fs::path&) {
         make_folder(usual, owner_only | fs::perms::group_read | fs::perms::group_exec, me);
       },
       false},
      {"a link to a private folder of ours",
       [&](const fs::path& usual, const fs::path& root) {
         make_folder(root / "elsewhere", owner_only, me);
         fs::create_symlink(root / "elsewhere", usual);
       },
       false},
      {"a file", [](const fs::path& usual, const fs::path&) { std::ofstream(usual) << "file"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    c.plant(usual(), root_);
    // A snapshot of the usual name before private_folder runs, so any change to what was planted
    // can be seen afterwards.
    const auto before = test_support::file_snapshot(usual());

    const auto folder = SingleInstance::private_folder(base(), settings());
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_TRUE(is_private_folder_of_ours(folder.value())) << folder.value();
    EXPECT_EQ(folder.value().parent_path(), base());
    if (c.used) {
      EXPECT_EQ(folder.value(), usual());
    } else {
      EXPECT_NE(folder.value(), usual());
      // rfind with position 0 only matches at the start, so this checks that the name begins with
      // "ravlo-<uid>-".
      EXPECT_EQ(common::path_to_utf8(folder.value().filename()).rfind(fmt::format("ravlo-{}-", ::getuid()), 0), 0u);
    }

    // Reset because the fixture's counter carries over from one case to the next.
    hand_overs_ = 0;
    auto first = claim(folder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), Role::First);
    EXPECT_EQ(first->problem(), "");
    auto second = later_start();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->role(), Role::HandedOver);
    EXPECT_EQ(wait_for_hand_overs(1), 1);
    // The later start found the same folder: none made anew.
    EXPECT_EQ(SingleInstance::private_folder(base(), settings()).value(), folder.value());
    // The base holds the usual name and, when that was refused, one made folder. A third entry
    // would mean a later call made another folder.
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base())) ++folders;
    EXPECT_EQ(folders, c.used ? 1u : 2u) << "a folder made at every start";

    if (!c.used) {
      EXPECT_EQ(test_support::file_snapshot(usual()), before) << "what was found at the usual name was changed";
    }
    // victim-file is only the target of the planted link, so it exists only if something wrote
    // through that link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "victim-file"))) << "a file was made through a link";
  }
}

// The record beside the settings names a socket path. The folder that holds it is taken again only
// when it is a 0700 real directory of ours, directly under the base, with a name like the one made
// here. Every refused case falls back to the usual name.
TEST_F(PrivateFolderTest, FolderNamedBesideTheSettingsIsTakenAgainOnlyWhileItIsOursAloneUnderTheTempBase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  const uid_t me = ::geteuid();
  // Looks like a folder private_folder would make: "ravlo-<uid>-" and a suffix.
  const std::string made_name = fmt::format("ravlo-{}-a1b2c3", ::getuid());
  const struct {
    const char* name;
    // Makes what the record names and gives its path.
    std::function<auto(const fs::path& base, const fs::path& root)->fs::path> make;
    bool taken;
  } cases[] = {
      {"a private folder of ours under the base",
       [&](const fs::path& base, const fs::path&) {
         make_folder(base / made_name, fs::perms::owner_all, me);
         return base / made_name;
       },
       true},
      {"one of ours open to all",
       [&](const fs::path& base, const fs::path&) {
         make_folder(base / made_name, fs::perms::all, me);
         return base / made_name;
       },
       false},
      {"one of another user's",
       [&](const fs::path& base, const fs::path&) {
         make_folder(base / made_name, fs::perms::owner_all, kOtherUser);
         return base / made_name;
       },
       false},
      {"one gone", [&](const fs::path& base, const fs::path&) { return base / made_name; }, false},
      {"a link to a private folder of ours",
       [&](const fs::path& base, const fs::path& root) {
         make_folder(root / "elsewhere", fs::perms::owner_all, me);
         fs::create_symlink(root / "elsewhere", base / made_name);
         return base / made_name;
       },
       false},
      {"a private folder of ours outside the base",
       [&](const fs::path&, const fs::path& root) {
         make_folder(root / "elsewhere", fs::perms::owner_all, me);
         make_folder(root / "elsewhere" / made_name, fs::perms::owner_all, me);
         return root / "elsewhere" / made_name;
       },
       false},
      {"a private folder of ours of another name",
       [&](const fs::path& base, const fs::path&) {
         make_folder(base / "somewhere", fs::perms::owner_all, me);
         return base / "somewhere";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    const fs::path named = c.make(base(), root_);
    // The record as a running program leaves it: the socket path inside the named folder, then a
    // newline.
    std::ofstream(SingleInstance::settings_lock_path(settings()))
        << common::path_to_utf8(named / "app.sock") << "\n";
    const auto before = test_support::file_snapshot(named);

    const auto folder = SingleInstance::private_folder(base(), settings());
    ASSERT_TRUE(folder.ok()) << folder.error();
    // Nothing is planted at the usual name in these cases, so every refusal must end there.
    EXPECT_EQ(folder.value(), c.taken ? named : usual());
    EXPECT_TRUE(is_private_folder_of_ours(folder.value()));
    // The named thing, whether taken or refused, is left as it was.
    EXPECT_EQ(test_support::file_snapshot(named), before);
  }
}

TEST_F(PrivateFolderTest, NoFolderToBeHadLeavesTheLockBesideTheSettings) {
  start_case();
  // A temp base that does not exist. private_folder must fail, name that base in its error, and
  // create nothing there.
  const auto folder = SingleInstance::private_folder(root_ / "missing", settings());
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().find(common::path_to_utf8(root_ / "missing")), std::string::npos) << folder.error();
  EXPECT_FALSE(fs::exists(root_ / "missing"));

  // A claim given the failed folder still runs as First and takes the lock beside the settings. It
  // reports the folder's error as its problem.
  auto first = claim(folder);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->role(), Role::First);
  EXPECT_TRUE(first->holds_settings_lock());
  EXPECT_EQ(first->problem(), folder.error());
}

}  // namespace
}  // namespace framework
