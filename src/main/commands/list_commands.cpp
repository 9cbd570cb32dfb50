// list_windows and list_mics.
#include <wctype.h>
#ifndef _WIN32
#include <locale.h>
#endif

#include <algorithm>

#include "common/utf8.h"
#include "main/commands/commands.h"

namespace ravlo {
namespace {

#ifdef _WIN32
// The C runtime's wide-character mapping of the "C" locale.
char32_t lower_code_point(char32_t code_point) {
  // wint_t is 16 bits on Windows, so code points beyond the BMP are left unchanged.
  if (code_point > 0xFFFF) return code_point;
  return static_cast<char32_t>(towlower(static_cast<wint_t>(code_point)));
}
#else
// The C.UTF-8 locale's Unicode mapping; ASCII only when that locale is missing.
char32_t lower_code_point(char32_t code_point) {
  // The locale is created once on first use and kept for the life of the process.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8_locale != static_cast<locale_t>(nullptr)) {
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(code_point), utf8_locale));
  }
  return code_point < 0x80 ? static_cast<char32_t>(towlower(static_cast<wint_t>(code_point))) : code_point;
}
#endif

// Lower-cases every code point; bytes that are not UTF-8 stay as they are.
std::string unicode_lower(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = common::utf8::decode(text, pos);
    if (!decoded) {
      // An undecodable byte is copied as is, so the output may stay invalid UTF-8 where the input
      // was.
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    common::utf8::append(out, lower_code_point(decoded->code_point));
    pos += decoded->length;
  }
  return out;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Entry {
  std::string exe;
  std::string title;
  std::string key;
};

}  // namespace

// Lists one window per executable, sorted by lower-cased executable name, skipping this program's
// own windows.
Reply list_windows(CommandContext& ctx) {
  auto processes = ctx.snapshot_processes();
  const std::vector<platform::ProcessEntry> snapshot = processes ? std::move(processes).value()
                                                                 : std::vector<platform::ProcessEntry>{};
  const std::uint32_t own_pid = ctx.own_pid();

  std::vector<Entry> entries;
  for (const auto& window : ctx.list_top_windows()) {
    if (window.pid == own_pid) continue;
    auto process = std::find_if(snapshot.begin(), snapshot.end(),
                                [&](const platform::ProcessEntry& entry) { return entry.pid == window.pid; });
    // Windows whose process is not in the snapshot are left out.
    if (process == snapshot.end()) continue;
    // The platform hands over text; should a name still not be UTF-8, it
    // shows with U+FFFD rather than failing the whole list.
    std::string exe = common::utf8::replace_invalid(process->exe);
    std::string key = unicode_lower(exe);
    entries.push_back({std::move(exe), common::utf8::replace_invalid(window.title), std::move(key)});
  }
  // A stable sort keeps windows with the same key in the order the platform listed them, so the
  // first one listed is the one shown.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  auto reply = nlohmann::ordered_json::array();
  const Entry* last = nullptr;
  for (const auto& entry : entries) {
    // Compares with the last window kept, so a run of one executable collapses to its first entry.
    // Names that differ only in non-ASCII case are not merged.
    if (last && equal_ignoring_ascii_case(last->exe, entry.exe)) continue;
    nlohmann::ordered_json item;
    item["exe"] = entry.exe;
    item["title"] = entry.title;
    reply.push_back(std::move(item));
    last = &entry;
  }
  return json_reply(reply);
}

Reply list_mics(CommandContext& ctx) {
  auto reply = nlohmann::ordered_json::array();
  for (const auto& mic : ctx.list_microphones()) {
    // A microphone whose id or name is not UTF-8 is dropped rather than failing the list.
    if (!common::utf8::is_valid(mic.id) || !common::utf8::is_valid(mic.name)) continue;
    // Each microphone is sent as an [id, name] pair.
    reply.push_back(nlohmann::ordered_json::array({mic.id, mic.name}));
  }
  return json_reply(reply);
}

}  // namespace ravlo
