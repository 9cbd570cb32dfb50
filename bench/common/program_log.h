// What a bench prints from the program's log and output (where libobs's
// messages go) when a run fails or needs more than its bound, and the
// program's own word that it ended a stuck muxer helper.
#pragma once

#include <cstddef>
#include <string>

#include "support/program_run.h"

namespace bench {

// Where the log and the output stood when a run began.
struct LogMark {
  std::size_t log_bytes = 0;
  std::size_t output_bytes = 0;
};
LogMark mark_log(const test_support::ProgramSandbox& sandbox);

// The last `max_lines` lines of each written since `mark`.
std::string log_since(const test_support::ProgramSandbox& sandbox, const LogMark& mark, std::size_t max_lines = 60);

// The last `max_lines` lines of the log and of the output: how a program
// that died or exited got there.
std::string log_tail(const test_support::ProgramSandbox& sandbox, std::size_t max_lines = 20);

// How many times the log says the program ended a stuck muxer helper.
int helpers_ended(const test_support::ProgramSandbox& sandbox);

}  // namespace bench
