// A case that runs the real program in a folder of its own, with settings
// that record one stand-in game; the program's log is printed when it fails.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "support/program_run.h"

namespace engine_test {

using test_support::process_mentions;
using test_support::ProgramSandbox;
using test_support::wait_until;

class ProgramFixture : public ::testing::Test {
 protected:
  // Records the game run as `exe` under the name `game`; `name_template`
  // names its recordings.
  ProgramFixture(std::string game, std::string exe,
                 std::string name_template = "${game}_${time:YYYY-MM-DD HH-mm-ss}")
      : game_(std::move(game)), exe_(std::move(exe)), name_template_(std::move(name_template)) {}

  void SetUp() override {
    if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
    const std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    sandbox = std::make_unique<ProgramSandbox>(std::filesystem::temp_directory_path() /
                                               ("ravlo-" + suite + "-" + std::to_string(::getpid())));
    sandbox->write_config(game_, exe_, name_template_);
  }
  void TearDown() override {
    if (sandbox && HasFailure()) std::fprintf(stderr, "program log:\n%s\n", sandbox->log_text().c_str());
    sandbox.reset();
  }

  std::unique_ptr<ProgramSandbox> sandbox;

 private:
  std::string game_;
  std::string exe_;
  std::string name_template_;
};

}  // namespace engine_test
