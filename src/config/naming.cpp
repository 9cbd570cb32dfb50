/*
 * Builds recording file names. Local time is split into fields, ${game} and ${time:...}
 * placeholders in a name template are expanded, and the result is cleaned into a valid file name.
 * A free .mp4 path is then chosen in a folder. expand_time_format handles the token language
 * inside a time placeholder. sanitize_file_name runs last on the whole expanded text, so the game
 * name and the template text are cleaned the same way.
 */
#include "config/naming.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/local_time.h"
#include "common/path_text.h"
#include "common/utf8.h"

namespace config {
namespace {

void append_time_token(std::string& out, std::string_view token, const LocalDateTime& time) {
  // Maps hours 0 and 12 to 12 and 13 to 1.
  const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
  if (token == "YYYY") {
    out += fmt::format("{:04}", time.year);
  } else if (token == "YY") {
    // Adding 100 before the second modulo keeps a negative year non-negative, e.g. -5 becomes 95.
    out += fmt::format("{:02}", ((time.year % 100) + 100) % 100);
  } else if (token == "MM") {
    out += fmt::format("{:02}", time.month);
  } else if (token == "M") {
    out += fmt::format("{}", time.month);
  } else if (token == "DD") {
    out += fmt::format("{:02}", time.day);
  } else if (token == "D") {
    out += fmt::format("{}", time.day);
  } else if (token == "HH") {
    out += fmt::format("{:02}", time.hour);
  } else if (token == "H") {
    out += fmt::format("{}", time.hour);
  } else if (token == "hh") {
    out += fmt::format("{:02}", hour12);
  } else if (token == "h") {
    out += fmt::format("{}", hour12);
  } else if (token == "mm") {
    out += fmt::format("{:02}", time.minute);
  } else if (token == "m") {
    out += fmt::format("{}", time.minute);
  } else if (token == "ss") {
    out += fmt::format("{:02}", time.second);
  } else if (token == "s") {
    out += fmt::format("{}", time.second);
  }
}

// Tried in this order at each position; longer tokens first.
constexpr std::string_view kTimeTokens[] = {"YYYY", "YY", "MM", "M",  "DD", "D", "HH",
                                            "H",    "hh", "h",  "mm", "m",  "ss", "s"};

// Tokens are case-sensitive, so MM is the month and mm the minute. Text in brackets is copied
// literally without the brackets, and an unclosed [ copies the rest. For example, HH[h]mm at 9:05
// gives 09h05.
std::string expand_time_format(std::string_view format, const LocalDateTime& time) {
  std::string out;
  std::size_t pos = 0;
  while (pos < format.size()) {
    if (format[pos] == '[') {
      const auto close = format.find(']', pos + 1);
      if (close == std::string_view::npos) {
        out.append(format.substr(pos + 1));
        break;
      }
      out.append(format.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      continue;
    }
    bool matched = false;
    for (const auto token : kTimeTokens) {
      if (format.substr(pos, token.size()) == token) {
        append_time_token(out, token, time);
        pos += token.size();
        matched = true;
        break;
      }
    }
    if (matched) {
      continue;
    }
    // Unmatched text is copied one whole UTF-8 sequence at a time, so tokens never match inside a
    // multibyte character. An invalid byte is copied alone.
    const auto decoded = common::utf8::decode(format, pos);
    const std::size_t length = decoded ? decoded->length : 1;
    out.append(format.substr(pos, length));
    pos += length;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes trailing whitespace first, then trailing dots and spaces. For example, "a . " ends as
// "a".
void trim_end(std::vector<char32_t>& chars) {
  while (!chars.empty() && is_unicode_white_space(chars.back())) {
    chars.pop_back();
  }
  while (!chars.empty() && (chars.back() == U'.' || chars.back() == U' ')) {
    chars.pop_back();
  }
}

// Byte length of the UTF-8 encoding, e.g. 0xE9 takes 2 bytes and 0x4E2D takes 3.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

LocalDateTime local_date_time(std::time_t unix_seconds) {
  const common::LocalClock clock = common::local_clock(unix_seconds);
  const std::tm& local = clock.parts;
  // tm counts years from 1900 and months from 0, hence the additions.
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min,         local.tm_sec,     clock.utc_offset_seconds};
}

LocalDateTime local_date_time_now() { return local_date_time(std::time(nullptr)); }

// Unknown placeholders such as ${foo} stay verbatim, and an unclosed ${ is copied to the end. The
// game name is inserted raw and cleaned only by the final sanitize.
std::string render_name_template(std::string_view name_template, std::string_view game, const LocalDateTime& time) {
  std::string out;
  std::string_view rest = name_template;
  while (true) {
    const auto open = rest.find("${");
    if (open == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, open));
    const auto close = rest.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.append(rest.substr(open));
      break;
    }
    const auto key = rest.substr(open + 2, close - open - 2);
    if (key == "game") {
      out.append(game);
    } else if (key.starts_with("time:")) {
      out += expand_time_format(key.substr(5), time);
    } else {
      out.append(rest.substr(open, close - open + 1));
    }
    rest = rest.substr(close + 1);
  }
  return sanitize_file_name(out);
}

// Invalid bytes become U+FFFD, and C0 controls, DEL and C1 controls are dropped. Reserved
// characters become _ and a colon becomes -, so a:b?c becomes a-b_c. Leading whitespace is then
// trimmed.
std::string sanitize_file_name(std::string_view text) {
  std::vector<char32_t> chars;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = common::utf8::decode(text, pos);
    // A stray byte cannot be part of a name that settings and pages show.
    const char32_t c = decoded ? decoded->code_point : U'\uFFFD';
    pos += decoded ? decoded->length : 1;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      continue;
    }
    switch (c) {
      case U'"': case U'*': case U'/': case U'<': case U'>': case U'?': case U'\\': case U'|':
        chars.push_back(U'_');
        break;
      case U':':
        chars.push_back(U'-');
        break;
      default:
        chars.push_back(c);
    }
  }
  std::size_t first = 0;
  while (first < chars.size() && is_unicode_white_space(chars[first])) {
    ++first;
  }
  chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(first));
  trim_end(chars);

  // Leave room for " (N).mp4" within the usual 255-byte limit of a file name.
  std::size_t bytes = 0;
  std::size_t keep = 0;
  // The limit counts whole characters in UTF-8 bytes, so a multibyte character is never cut in
  // half. A cut can leave a dot or space at the end, so trim_end runs again.
  while (keep < chars.size() && bytes + utf8_length(chars[keep]) <= kMaxFileNameBytes) {
    bytes += utf8_length(chars[keep]);
    ++keep;
  }
  if (keep < chars.size()) {
    chars.resize(keep);
    trim_end(chars);
  }

  std::string out;
  for (const char32_t c : chars) {
    common::utf8::append(out, c);
  }
  // An empty result falls back to "recording".
  return out.empty() ? "recording" : out;
}

// Tries name.mp4 first, then name (2).mp4, name (3).mp4 and so on, until a candidate has nothing
// at it. symlink_status does not follow links, so even a dangling link counts as taken.
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name) {
  auto taken = [](const std::filesystem::path& candidate) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(candidate, error);
    // Whatever cannot be queried counts as free; the later move reports it.
    return !error && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
  };
  auto candidate = folder / common::path_from_utf8(fmt::format("{}.mp4", name));
  for (std::uint64_t counter = 2; taken(candidate); ++counter) {
    candidate = folder / common::path_from_utf8(fmt::format("{} ({}).mp4", name, counter));
  }
  return candidate;
}

}  // namespace config
