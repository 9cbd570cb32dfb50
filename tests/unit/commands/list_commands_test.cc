// list_windows and list_mics.
#include <gtest/gtest.h>

#include "main/commands/commands.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

// Each test gets its own temporary folder and a fake context seeded with the sample config.
class ListCommandsTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

TEST_F(ListCommandsTest, OneEntryPerProgramSortedIgnoringCase) {
  // Several pids share an exe name, two names differ only in ASCII case, and two differ only in
  // the case of a non-ASCII letter.
  ctx.processes = std::vector<platform::ProcessEntry>{
      {10, "b.exe"}, {11, "A.exe"}, {12, "Game.exe"}, {13, "game.EXE"}, {14, "Éclair.exe"},
      {15, "éclair.exe"}, {16, "b.exe"}, {4242, "ravlo"}, {17, "ab.exe"}};
  ctx.windows = {
      {"b first", 1, 100, 10},    {"A window", 2, 100, 11}, {"game top", 3, 100, 13},
      {"Game lower", 4, 100, 12}, {"own", 5, 100, 4242},     {"no process", 6, 100, 99},
      {"É", 7, 100, 14},          {"é", 8, 100, 15},          {"b second", 9, 100, 16},
      {"ab", 10, 100, 17},        {"<img src=x>", 11, 100, 11}};
  const auto reply = nlohmann::json::parse(list_windows(ctx).value());
  // One entry per exe name with ASCII case folded, keeping the first window listed, so game.EXE's
  // "game top" wins over Game.exe. The two accented names stay apart. The window of pid 4242
  // ("ravlo") and the window with no process are left out. The sort folds case, so "A.exe" comes
  // before "ab.exe" because '.' sorts before 'b'.
  const auto expected = nlohmann::json::parse(R"([
    {"exe":"A.exe","title":"A window"},
    {"exe":"ab.exe","title":"ab"},
    {"exe":"b.exe","title":"b first"},
    {"exe":"game.EXE","title":"game top"},
    {"exe":"Éclair.exe","title":"É"},
    {"exe":"éclair.exe","title":"é"}
  ])");
  EXPECT_EQ(reply, expected) << reply.dump(1);
  // The text form is compact, with exe before title.
  EXPECT_EQ(list_windows(ctx).value().rfind(R"([{"exe":"A.exe","title":"A window"},)", 0), 0u);
}

TEST_F(ListCommandsTest, ANameThatIsNotUtf8SpoilsNoOtherEntry) {
  ctx.processes = std::vector<platform::ProcessEntry>{{10, "caf\xe9.exe"}, {11, "game.exe"}};
  ctx.windows = {{"menu \xff", 1, 100, 10}, {"Game", 2, 100, 11}};
  const auto reply = list_windows(ctx);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Each bad byte becomes U+FFFD inside its own entry only.
  EXPECT_EQ(nlohmann::json::parse(reply.value()), nlohmann::json::parse(R"([
    {"exe":"caf\ufffd.exe","title":"menu \ufffd"},
    {"exe":"game.exe","title":"Game"}
  ])"));
}

TEST_F(ListCommandsTest, AFailedSnapshotGivesAnEmptyList) {
  // With no process snapshot no window can be named, so the list is empty.
  ctx.processes.reset();
  ctx.windows = {{"w", 1, 100, 10}};
  EXPECT_EQ(list_windows(ctx).value(), "[]");
}

TEST_F(ListCommandsTest, Microphones) {
  EXPECT_EQ(list_mics(ctx).value(), "[]");
  ctx.microphones = {{"alsa_input.usb", "USB 麦克风"}, {"bad\xff", "x"}, {"alsa_input.pci", "内置"}};
  // A device whose id is not UTF-8 is dropped whole rather than repaired; the others keep their
  // order as [id, name] pairs.
  EXPECT_EQ(list_mics(ctx).value(), R"([["alsa_input.usb","USB 麦克风"],["alsa_input.pci","内置"]])");
}

}  // namespace
}  // namespace ravlo::test
