#include "platform/linux/proc_snapshot.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// A made-up /proc with the files the snapshot reads.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ravlo-fake-proc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  void add(const std::string& pid, const std::string& cmdline, const std::string& exe_link, const std::string& comm) {
    const fs::path dir = root / pid;
    fs::create_directories(dir);
    std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    if (!exe_link.empty()) fs::create_symlink(exe_link, dir / "exe");
    std::ofstream(dir / "comm", std::ios::binary) << comm;
  }

  fs::path root;
};

TEST_F(FakeProc, NamesEachProcessFromArgv0ThenExeThenComm) {
  using std::string_literals::operator""s;
  add("1", "/sbin/init\0splash\0"s, "/usr/lib/systemd/systemd", "systemd\n");
  add("2", "", "", "kthreadd\n");
  add("700", "C:\\Games\\Apex\\r5apex.exe\0"s, "/usr/bin/wine64-preloader", "r5apex.exe\n");
  add("701", "", "/opt/Long Game Name-Win64-Shipping.exe", "Long Game Name-\n");
  fs::create_directories(root / "self");     // not a process
  fs::create_directories(root / "0123");     // not a pid either
  std::ofstream(root / "uptime") << "1.0 1.0\n";

  const auto snapshot = platform::snapshot_processes_at(root.string());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  std::map<std::uint32_t, std::string> names;
  for (const auto& p : *snapshot) names[p.pid] = p.exe;
  EXPECT_EQ(names, (std::map<std::uint32_t, std::string>{
                       {1, "init"}, {2, "kthreadd"}, {700, "r5apex.exe"}, {701, "Long Game Name-Win64-Shipping.exe"}}));
}

TEST_F(FakeProc, ErrorTexts) {
  EXPECT_EQ(platform::snapshot_processes_at(root.string()).error(), "进程快照为空");

  // A process that is gone between the listing and the reads leaves nothing.
  fs::create_directories(root / "42");
  EXPECT_EQ(platform::snapshot_processes_at(root.string()).error(), "进程快照为空");

  EXPECT_EQ(platform::snapshot_processes_at((root / "missing").string()).error(),
            "创建进程快照失败：No such file or directory (2)");
}

}  // namespace
