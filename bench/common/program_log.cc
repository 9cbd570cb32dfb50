/*
 * Reads the program's log and its libobs output file from a sandbox, to attach to fault reports.
 * mark_log records both file sizes before a run, and log_since then shows only what each file
 * gained since that mark. log_tail shows the end of each file regardless of any mark.
 * helpers_ended counts the log lines saying the program ended a hung muxer helper.
 */
#include "program_log.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace bench {

namespace {

namespace fs = std::filesystem;

// The program's line when it ends a muxer helper that hangs.
constexpr const char* kHelperEndedLine = "已结束卡住的混流进程";

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path output_file(const test_support::ProgramSandbox& sandbox) { return sandbox.root() / "output.txt"; }

std::size_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing file counts as size 0, so a mark taken before the file exists later shows the whole
  // file.
  return ec ? 0 : static_cast<std::size_t>(size);
}

// The last `max_lines` lines of `text` from byte `from` on (all of it when
// the file started anew since).
std::string tail(const std::string& text, std::size_t from, std::size_t max_lines) {
  // A file shorter than the mark was started anew, so all of it is taken.
  const std::string part = from <= text.size() ? text.substr(from) : text;
  std::size_t end = part.size();
  // This keeps a final newline from counting as an empty last line.
  if (end > 0 && part[end - 1] == '\n') --end;  // the last line's own end
  std::size_t lines = 1;
  // Walks back counting line breaks. For "a\nb\nc\n" with max_lines 2, the break at index 3 makes
  // 2 lines, and the break at index 1 returns "b\nc\n".
  for (std::size_t at = end; at > 0; --at) {
    if (part[at - 1] != '\n') continue;
    if (lines == max_lines) return part.substr(at);
    ++lines;
  }
  return part;
}

}  // namespace

LogMark mark_log(const test_support::ProgramSandbox& sandbox) {
  return {size_of(sandbox.log_file()), size_of(output_file(sandbox))};
}

std::string log_since(const test_support::ProgramSandbox& sandbox, const LogMark& mark, std::size_t max_lines) {
  return fmt::format("    --- the program's log since the run began:\n{}\n    --- its output (libobs) since then:\n{}\n",
                     tail(read_file(sandbox.log_file()), mark.log_bytes, max_lines),
                     tail(read_file(output_file(sandbox)), mark.output_bytes, max_lines));
}

std::string log_tail(const test_support::ProgramSandbox& sandbox, std::size_t max_lines) {
  return fmt::format("    --- the last {0} lines of the program's log:\n{1}\n    --- the last {0} lines of its output:\n{2}\n",
                     max_lines, tail(read_file(sandbox.log_file()), 0, max_lines),
                     tail(read_file(output_file(sandbox)), 0, max_lines));
}

int helpers_ended(const test_support::ProgramSandbox& sandbox) {
  const std::string log = read_file(sandbox.log_file());
  const std::string needle = kHelperEndedLine;
  int count = 0;
  // Each search starts after the previous match, so matches never overlap.
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace bench
