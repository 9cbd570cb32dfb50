// Reading the settings record from JSON: the same rules for config.json and
// for the settings page's value.
#include <array>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/path_text.h"
#include "config/config.h"
#include "config/json_node.h"

namespace config {
namespace {

using Kind = JsonNode::Kind;

// Error wording for a value's kind; numbers keep their source text, so the message shows what was
// written.
std::string describe(const JsonNode& node) {
  switch (node.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case Kind::Integer:
      return fmt::format("integer `{}`", node.text);
    case Kind::Float:
      return fmt::format("floating point `{}`", node.text);
    case Kind::String:
      return fmt::format("string \"{}\"", node.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "value";
}

// For example, a string where a boolean belongs gives: invalid type: string "yes", expected a
// boolean (field `autostart`).
common::Error wrong_type(const JsonNode& node, std::string_view expected, std::string_view field) {
  return common::error(fmt::format("invalid type: {}, expected {} (field `{}`)", describe(node), expected, field));
}

common::Status read_bool(const JsonNode& node, std::string_view field, bool& out) {
  if (node.kind != Kind::Bool) {
    return wrong_type(node, "a boolean", field);
  }
  out = node.boolean;
  return {};
}

common::Status read_text(const JsonNode& node, std::string_view field, std::string& out) {
  if (node.kind != Kind::String) {
    return wrong_type(node, "a string", field);
  }
  out = node.text;
  return {};
}

common::Status read_path(const JsonNode& node, std::string_view field, std::filesystem::path& out) {
  if (node.kind != Kind::String) {
    return wrong_type(node, "a path string", field);
  }
  // A NUL would silently cut the path short in every system call.
  if (node.text.find('\0') != std::string::npos) {
    return common::error(fmt::format("invalid value: path contains a NUL character (field `{}`)", field));
  }
  out = common::path_from_utf8(node.text);
  return {};
}

// Parses the integer's source text rather than a converted number, so a value past 64 bits is
// still judged exactly.
common::Status read_u32(const JsonNode& node, std::string_view field, std::uint32_t& out) {
  if (node.kind != Kind::Integer) {
    return wrong_type(node, "u32", field);
  }
  std::uint64_t value = 0;
  // A leading minus fails at once, so "-0" is refused too. Each digit is checked after it is
  // added, so the accumulator never exceeds 4294967295 * 10 + 9 and cannot overflow 64 bits;
  // "4294967296" fails on its last digit.
  bool in_range = !node.text.empty() && node.text[0] != '-';
  for (const char c : node.text) {
    if (!in_range) {
      break;
    }
    // Relies on an Integer node's text holding only digits once a sign has been ruled out.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    in_range = value <= std::numeric_limits<std::uint32_t>::max();
  }
  if (!in_range) {
    return common::error(fmt::format("invalid value: integer `{}`, expected u32 (field `{}`)", node.text, field));
  }
  out = static_cast<std::uint32_t>(value);
  return {};
}

common::Status scope_from_name(const std::string& name, std::string_view field, Scope& out) {
  if (name == "window") {
    out = Scope::Window;
  } else if (name == "monitor") {
    out = Scope::Monitor;
  } else {
    return common::error(
        fmt::format("unknown variant `{}`, expected `window` or `monitor` (field `{}`)", name, field));
  }
  return {};
}

// "window", "monitor", or an object with that one key and the value null.
common::Status read_scope(const JsonNode& node, std::string_view field, Scope& out) {
  // The string "monitor" and the object {"monitor": null} are two spellings of the same variant.
  if (node.kind == Kind::String) {
    return scope_from_name(node.text, field, out);
  }
  if (node.kind != Kind::Object) {
    return wrong_type(node, "\"window\" or \"monitor\"", field);
  }
  // {} and objects with two or more keys are refused with their count before any name is looked
  // at.
  if (node.keys.size() != 1) {
    return common::error(fmt::format("invalid value: map with {} keys, expected map with a single key (field `{}`)",
                                     node.keys.size(), field));
  }
  // The key is checked before its value, so {"x": 1} reports the unknown variant rather than the
  // value.
  if (auto status = scope_from_name(node.keys[0], field, out); !status) {
    return status;
  }
  if (node.items[0].kind != Kind::Null) {
    return wrong_type(node.items[0], "unit variant", field);
  }
  return {};
}

// A JSON array read item by item into `out`, as `read_item(item, field, element)` reads one.
template <class T, class ReadItem>
common::Status read_list(const JsonNode& node, std::string_view field, std::vector<T>& out, ReadItem read_item) {
  if (node.kind != Kind::Array) {
    return wrong_type(node, "a sequence", field);
  }
  // Earlier contents are dropped, so a list read replaces the defaults instead of appending to
  // them.
  out.clear();
  for (const auto& item : node.items) {
    // Each element is default-constructed in place, then filled by read_item.
    out.emplace_back();
    if (auto status = read_item(item, field, out.back()); !status) {
      return status;
    }
  }
  return {};
}

// A record read field by field; `read_field` knows the record's fields by
// their index in key order.
template <std::size_t N>
struct RecordShape {
  std::string_view name;
  std::array<std::string_view, N> keys;
  // Counts positions for the array form only; an array shorter than this is refused.
  std::size_t required;  // the first `required` keys must be given
  // Which keys an object must have. A key can be optional in an object yet required by position in
  // an array: kConfigShape's mic_device, index 6, is below required 8.
  std::array<bool, N> required_in_object;
};

template <std::size_t N, class ReadField>
common::Status read_record(const JsonNode& node, const RecordShape<N>& shape, ReadField read_field) {
  if (node.kind == Kind::Array) {
    // For Config, an array of 7 items fails as too short and one of 12 as too long.
    if (node.items.size() < shape.required || node.items.size() > N) {
      return common::error(fmt::format("invalid length {}, expected struct {} with {} to {} elements",
                                       node.items.size(), shape.name, shape.required, N));
    }
    // Array items map to fields by position; items past `required`, up to N, fill the optional
    // tail.
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (auto status = read_field(i, node.items[i]); !status) {
        return status;
      }
    }
    return {};
  }
  if (node.kind != Kind::Object) {
    return common::error(fmt::format("invalid type: {}, expected struct {}", describe(node), shape.name));
  }
  std::array<bool, N> seen{};
  for (std::size_t m = 0; m < node.keys.size(); ++m) {
    std::size_t index = N;
    for (std::size_t k = 0; k < N; ++k) {
      if (node.keys[m] == shape.keys[k]) {
        index = k;
        break;
      }
    }
    if (index == N) {
      continue;  // a key of another version: skipped with its value
    }
    // A known key given twice fails here even when both values are valid.
    if (seen[index]) {
      return common::error(fmt::format("duplicate field `{}`", shape.keys[index]));
    }
    seen[index] = true;
    if (auto status = read_field(index, node.items[m]); !status) {
      return status;
    }
  }
  // Missing keys are checked only after every given key was read, so a bad value is reported
  // before a missing field.
  for (std::size_t k = 0; k < N; ++k) {
    if (!seen[k] && shape.required_in_object[k]) {
      return common::error(fmt::format("missing field `{}`", shape.keys[k]));
    }
  }
  return {};
}

// A Game needs name, exes and enabled in both forms; an omitted scope keeps the default none.
const RecordShape<4> kGameShape{
    "Game", {"name", "exes", "enabled", "scope"}, 3, {true, true, true, false}};

// A Config array needs the first eight values, through autostart; an object may leave out
// mic_device, continue_after_exit, pending and recording, which then keep Config's defaults.
const RecordShape<11> kConfigShape{
    "Config",
    {"games", "scope", "out_dir", "resolution", "name_template", "mic_enabled", "mic_device", "autostart",
     "continue_after_exit", "pending", "recording"},
    8,
    {true, true, true, true, true, true, false, true, false, false, false}};

common::Status read_game(const JsonNode& node, Game& game) {
  // Starts from defaults, so an omitted scope is none whatever the slot held before.
  game = Game{};
  return read_record(node, kGameShape, [&game](std::size_t index, const JsonNode& value) -> common::Status {
    switch (index) {
      case 0:
        return read_text(value, "name", game.name);
      case 1:
        return read_list(value, "exes", game.exes, read_text);
      case 2:
        return read_bool(value, "enabled", game.enabled);
      default:
        // null means the game follows Config::scope; any other value must be a scope.
        if (value.kind == Kind::Null) {
          game.scope.reset();
          return {};
        }
        // Seeds the optional so that read_scope has a Scope to write into.
        game.scope = Scope::Window;
        return read_scope(value, "scope", *game.scope);
    }
  });
}

common::Result<Config> read_config(const JsonNode& node) {
  // Its defaults stand for omitted optional keys: false for continue_after_exit, an empty pending
  // list, and none for mic_device and recording.
  Config config;
  auto status = read_record(node, kConfigShape, [&config](std::size_t index, const JsonNode& value) -> common::Status {
    switch (index) {
      case 0:
        return read_list(value, "games", config.games,
                         [](const JsonNode& item, std::string_view, Game& game) { return read_game(item, game); });
      case 1:
        return read_scope(value, "scope", config.scope);
      case 2:
        return read_path(value, "out_dir", config.out_dir);
      case 3:
        return read_u32(value, "resolution", config.resolution);
      case 4:
        return read_text(value, "name_template", config.name_template);
      case 5:
        return read_bool(value, "mic_enabled", config.mic_enabled);
      case 6:
        // null, like an absent key, means the default capture device.
        if (value.kind == Kind::Null) {
          config.mic_device.reset();
          return {};
        }
        config.mic_device.emplace();
        return read_text(value, "mic_device", *config.mic_device);
      case 7:
        return read_bool(value, "autostart", config.autostart);
      case 8:
        return read_bool(value, "continue_after_exit", config.continue_after_exit);
      case 9:
        // Each pending item is checked like out_dir, and a NUL in any one fails the whole read.
        return read_list(value, "pending", config.pending, read_path);
      default:
        if (value.kind == Kind::Null) {
          config.recording.reset();
          return {};
        }
        config.recording.emplace();
        return read_path(value, "recording", *config.recording);
    }
  });
  // On failure the partly filled record is discarded and only the error text goes on.
  if (!status) {
    return common::error(status.error());
  }
  return config;
}

// Shared by both nlohmann value kinds: each is first turned into a JsonNode, and a conversion
// failure is passed on as its error.
template <class Json>
common::Result<Config> read_config_value(const Json& value) {
  auto node = json_node_from(value);
  if (!node) {
    return common::error(node.error());
  }
  return read_config(node.value());
}

}  // namespace

// Text goes through the strict parser, then through the same read_config as parsed values, so both
// paths apply one set of rules.
common::Result<Config> config_from_text(std::string_view text) {
  auto node = parse_json_strict(text);
  if (!node) {
    return common::error(node.error());
  }
  return read_config(node.value());
}

common::Result<Config> config_from_value(const nlohmann::json& value) { return read_config_value(value); }

common::Result<Config> config_from_value(const nlohmann::ordered_json& value) { return read_config_value(value); }

}  // namespace config
