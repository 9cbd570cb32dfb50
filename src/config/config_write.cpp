// Writing the settings record: the pretty form of config.json and the compact
// form handed to the settings page. Both write every key in table order.
#include <utility>

#include <fmt/format.h>

#include "config/config.h"
#include "common/path_text.h"
#include "common/utf8.h"

namespace config {
namespace {

// These are the only errors the writer returns. The first string or path that is not valid UTF-8
// stops the whole write, and no partial record is produced.
constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";
constexpr std::string_view kInvalidText = "text contains invalid UTF-8 characters";

// pretty true adds newlines and two spaces of indent per nesting level. pretty false emits no
// whitespace at all. Nothing else differs between the two outputs.
struct Layout {
  bool pretty = false;
};

// Escapes only what JSON requires and copies bytes of 0x80 and above unchanged. Callers must
// therefore check for valid UTF-8 first; quoted_text and quoted_path do. object_text calls it
// directly on the fixed key names in this file.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;  // everything else, non-ASCII included, as it is
        }
    }
  }
  out += '"';
}

// Checks before writing, so invalid text turns into the kInvalidText error instead of bytes a JSON
// reader would reject.
common::Result<std::string> quoted_text(std::string_view text) {
  if (!common::utf8::is_valid(text)) {
    return common::error(std::string(kInvalidText));
  }
  std::string out;
  append_quoted(out, text);
  return out;
}

// Fails with kInvalidPath whenever path_to_utf8_exact gives no text for the path.
common::Result<std::string> quoted_path(const std::filesystem::path& path) {
  const std::optional<std::string> text = common::path_to_utf8_exact(path);
  if (!text) {
    return common::error(std::string(kInvalidPath));
  }
  std::string out;
  append_quoted(out, *text);
  return out;
}

// Two spaces per level, e.g. depth 3 gives 6 spaces.
std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' '); }

// Values are already rendered for the nesting level `depth + 1`.
std::string array_text(const std::vector<std::string>& items, const Layout& layout, int depth) {
  // An empty list renders as [] in both layouts, with no newline or indent inside.
  if (items.empty()) {
    return "[]";
  }
  // Pretty trace with items 1 and 2 at depth 1: opening bracket and newline, 4 spaces, 1 and a
  // comma, newline, 4 spaces, 2, newline, then 2 spaces before the closing bracket.
  std::string out = layout.pretty ? "[\n" : "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (layout.pretty) {
      out += indent(depth + 1);
    }
    out += items[i];
    if (i + 1 < items.size()) {
      out += ',';
    }
    if (layout.pretty) {
      out += '\n';
    }
  }
  if (layout.pretty) {
    out += indent(depth);
  }
  out += ']';
  return out;
}

using Members = std::vector<std::pair<std::string_view, std::string>>;

// Same layout rules as array_text. Members are written in vector order with ": " between key and
// value when pretty, or ":" when compact.
std::string object_text(const Members& members, const Layout& layout, int depth) {
  std::string out = layout.pretty ? "{\n" : "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (layout.pretty) {
      out += indent(depth + 1);
    }
    append_quoted(out, members[i].first);
    out += layout.pretty ? ": " : ":";
    out += members[i].second;
    if (i + 1 < members.size()) {
      out += ',';
    }
    if (layout.pretty) {
      out += '\n';
    }
  }
  if (layout.pretty) {
    out += indent(depth);
  }
  out += '}';
  return out;
}

// An absent scope is written as null. A present one is written as the quoted name from
// scope_json_name; those names need no escaping.
std::string scope_text(const std::optional<Scope>& scope) {
  return scope ? fmt::format("\"{}\"", scope_json_name(*scope)) : "null";
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Each string is checked in turn, and the first failure is returned unchanged. The exes list sits
// one level inside this object, so it is rendered at depth + 1.
common::Result<std::string> game_text(const Game& game, const Layout& layout, int depth) {
  auto name = quoted_text(game.name);
  if (!name) {
    return name;
  }
  std::vector<std::string> exes;
  for (const auto& exe : game.exes) {
    auto quoted = quoted_text(exe);
    if (!quoted) {
      return quoted;
    }
    exes.push_back(std::move(quoted.value()));
  }
  const Members members{
      {"name", std::move(name.value())},
      {"exes", array_text(exes, layout, depth + 1)},
      {"enabled", bool_text(game.enabled)},
      {"scope", scope_text(game.scope)},
  };
  return object_text(members, layout, depth);
}

common::Result<std::string> config_text(const Config& config, const Layout& layout) {
  constexpr int depth = 0;
  std::vector<std::string> games;
  for (const auto& game : config.games) {
    // depth + 2 because each game object sits inside the games array (depth 1), which sits inside
    // the root object (depth 0). Each game's exes array is then at depth 3.
    auto text = game_text(game, layout, depth + 2);
    if (!text) {
      return text;
    }
    games.push_back(std::move(text.value()));
  }
  // The order of these checks decides which error is reported when several values are invalid:
  // games first, then out_dir, name_template, mic_device, pending and recording.
  auto out_dir = quoted_path(config.out_dir);
  if (!out_dir) {
    return out_dir;
  }
  auto name_template = quoted_text(config.name_template);
  if (!name_template) {
    return name_template;
  }
  // Optional values start as the bare JSON null and are replaced only when a value is present and
  // valid.
  std::string mic_device = "null";
  if (config.mic_device) {
    auto quoted = quoted_text(*config.mic_device);
    if (!quoted) {
      return quoted;
    }
    mic_device = std::move(quoted.value());
  }
  std::vector<std::string> pending;
  for (const auto& path : config.pending) {
    auto quoted = quoted_path(path);
    if (!quoted) {
      return quoted;
    }
    pending.push_back(std::move(quoted.value()));
  }
  std::string recording = "null";
  if (config.recording) {
    auto quoted = quoted_path(*config.recording);
    if (!quoted) {
      return quoted;
    }
    recording = std::move(quoted.value());
  }
  // This list fixes the key order of both outputs.
  const Members members{
      {"games", array_text(games, layout, depth + 1)},
      {"scope", scope_text(config.scope)},
      {"out_dir", std::move(out_dir.value())},
      {"resolution", fmt::format("{}", config.resolution)},
      {"name_template", std::move(name_template.value())},
      {"mic_enabled", bool_text(config.mic_enabled)},
      {"mic_device", std::move(mic_device)},
      {"autostart", bool_text(config.autostart)},
      {"continue_after_exit", bool_text(config.continue_after_exit)},
      {"pending", array_text(pending, layout, depth + 1)},
      {"recording", std::move(recording)},
  };
  return object_text(members, layout, depth);
}

}  // namespace

// Every Scope other than Monitor is written as "window".
std::string_view scope_json_name(Scope scope) { return scope == Scope::Monitor ? "monitor" : "window"; }

// Both public writers share config_text and differ only in layout.
common::Result<std::string> config_to_pretty_json(const Config& config) { return config_text(config, Layout{true}); }

common::Result<std::string> config_to_json(const Config& config) { return config_text(config, Layout{false}); }

}  // namespace config
