// A parsed JSON value that keeps every object member in order, repeated keys
// included, so the settings reader can refuse them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace config {

struct JsonNode {
  enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;                // a string's value; a number as written
  std::vector<std::string> keys;   // object member keys, parallel to items
  std::vector<JsonNode> items;     // array elements or object member values
};

// Strict RFC 8259 reader: one value, only space, tab, LF and CR around it,
// strings in valid UTF-8 without lone surrogates, nesting up to 128 levels.
common::Result<JsonNode> parse_json_strict(std::string_view text);

// The same tree from an already parsed value, with the same nesting limit.
common::Result<JsonNode> json_node_from(const nlohmann::json& value);
common::Result<JsonNode> json_node_from(const nlohmann::ordered_json& value);

}  // namespace config
