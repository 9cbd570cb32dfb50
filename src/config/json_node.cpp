/*
 * Turns JSON text, or a value already parsed by nlohmann::json, into a JsonNode tree that keeps
 * object members in order, repeated keys included. StrictParser walks the text with one cursor.
 * Each parse method starts at the current character and leaves the cursor just past what it
 * consumed. The first failure stores a message with its line and column, and every caller then
 * returns false up to parse_document. node_from converts an already parsed value recursively under
 * the same nesting limit.
 */
#include "config/json_node.h"

#include <cstddef>
#include <optional>

#include <fmt/format.h>

#include "common/utf8.h"

namespace config {
namespace {

// Only containers add depth: parse_value passes depth + 1 into parse_object or parse_array. The
// root container is level 1, so 128 nested containers parse and the 129th fails.
constexpr int kMaxDepth = 128;

class StrictParser {
 public:
  explicit StrictParser(std::string_view text) : text_(text) {}

  // Exactly one value with optional whitespace around it. For example, "[1] x" parses the array
  // and then fails with trailing characters at the x.
  common::Result<JsonNode> parse_document() {
    skip_white_space();
    JsonNode root;
    if (!parse_value(root, 0)) {
      return common::error(error_);
    }
    skip_white_space();
    if (pos_ != text_.size()) {
      fail("trailing characters");
      return common::error(error_);
    }
    return root;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Does no bounds check, so every caller tests at_end first.
  char peek() const { return text_[pos_]; }

  // Only these four characters count as JSON whitespace. A form feed or no-break space between
  // tokens leads to an error.
  void skip_white_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool fail(std::string_view what) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_ = fmt::format("{} at line {} column {}", what, line, column);
    return false;
  }

  // Dispatches on the first character alone. A literal such as t is checked in full only by
  // parse_literal.
  bool parse_value(JsonNode& node, int depth) {
    if (at_end()) {
      return fail("EOF while parsing a value");
    }
    switch (peek()) {
      case '{':
        return parse_object(node, depth + 1);
      case '[':
        return parse_array(node, depth + 1);
      case '"':
        node.kind = JsonNode::Kind::String;
        return parse_string(node.text);
      case 't':
        node.kind = JsonNode::Kind::Bool;
        node.boolean = true;
        return parse_literal("true");
      case 'f':
        node.kind = JsonNode::Kind::Bool;
        node.boolean = false;
        return parse_literal("false");
      case 'n':
        node.kind = JsonNode::Kind::Null;
        return parse_literal("null");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          return parse_number(node);
        }
        return fail("expected value");
    }
  }

  // substr stops at the end of the text, so a cut-off "tru" fails the compare. In "trueX" the
  // literal itself succeeds, and the X fails later at the caller's next check.
  bool parse_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      return fail("expected value");
    }
    pos_ += word.size();
    return true;
  }

  // Reports whether at least one digit was consumed.
  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      ++pos_;
    }
    return pos_ > start;
  }

  // Grammar: optional minus, then a lone 0 or a run of digits, then an optional fraction and
  // exponent. "01" stops after the 0, and the 1 then fails at the caller. "1." fails. "-0" is
  // Integer, and "1e3" is Float.
  bool parse_number(JsonNode& node) {
    const std::size_t start = pos_;
    bool integral = true;
    if (peek() == '-') {
      ++pos_;
    }
    if (at_end()) {
      return fail("EOF while parsing a value");
    }
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (!digits()) {
        return fail("invalid number");
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        ++pos_;
      }
      if (!digits()) {
        return fail("invalid number");
      }
    }
    node.kind = integral ? JsonNode::Kind::Integer : JsonNode::Kind::Float;
    // The number stays as its source text, so range and precision are left to whoever reads the
    // node.
    node.text = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  // Reads exactly four hex digits of either case and moves the cursor only on success. For
  // example, 00e9 gives 0xE9.
  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    pos_ += 4;
    return value;
  }

  // Called with the cursor just after the backslash. Decoded text is appended to out.
  bool parse_escape(std::string& out) {
    if (at_end()) {
      return fail("EOF while parsing a string");
    }
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    const auto first = hex4();
    if (!first) {
      return fail("invalid escape");
    }
    char32_t code_point = *first;
    // A trailing surrogate may only follow a leading one, so one found first is rejected.
    if (*first >= 0xDC00 && *first <= 0xDFFF) {
      return fail("lone trailing surrogate in hex escape");
    }
    if (*first >= 0xD800 && *first <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") {
        return fail("lone leading surrogate in hex escape");
      }
      pos_ += 2;
      const auto second = hex4();
      if (!second) {
        return fail("invalid escape");
      }
      if (*second < 0xDC00 || *second > 0xDFFF) {
        return fail("lone leading surrogate in hex escape");
      }
      code_point = 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
    }
    common::utf8::append(out, code_point);
    return true;
  }

  // Starts on the opening quote and ends just past the closing quote. Raw bytes below 0x20 are
  // refused; all other bytes must decode as UTF-8 and are copied unchanged.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) {
        return fail("EOF while parsing a string");
      }
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!parse_escape(out)) {
          return false;
        }
        continue;
      }
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      const auto decoded = common::utf8::decode(text_, pos_);
      if (!decoded) {
        return fail("invalid UTF-8 in string");
      }
      // decode reports the byte length of the sequence at pos_, so a character is copied as one
      // unit and never split.
      out.append(text_.substr(pos_, decoded->length));
      pos_ += decoded->length;
    }
  }

  // Accepts "[]" and "[ ]". A trailing comma as in "[1,]" fails, because parse_value then finds ]
  // and reports expected value.
  bool parse_array(JsonNode& node, int depth) {
    if (depth > kMaxDepth) {
      return fail("recursion limit exceeded");
    }
    node.kind = JsonNode::Kind::Array;
    ++pos_;
    skip_white_space();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_white_space();
      // The element is added first and then filled in place, so a failed parse leaves a
      // half-filled element. The whole document fails anyway.
      node.items.emplace_back();
      if (!parse_value(node.items.back(), depth)) {
        return false;
      }
      skip_white_space();
      if (at_end()) {
        return fail("EOF while parsing a list");
      }
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  // Keys are not checked for duplicates. Both copies are kept, so the settings reader can refuse
  // them.
  bool parse_object(JsonNode& node, int depth) {
    if (depth > kMaxDepth) {
      return fail("recursion limit exceeded");
    }
    node.kind = JsonNode::Kind::Object;
    ++pos_;
    skip_white_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_white_space();
      if (at_end()) {
        return fail("EOF while parsing an object");
      }
      // Keys must be strings, so {1:2} fails here.
      if (peek() != '"') {
        return fail("key must be a string");
      }
      std::string key;
      if (!parse_string(key)) {
        return false;
      }
      skip_white_space();
      if (at_end()) {
        return fail("EOF while parsing an object");
      }
      if (peek() != ':') {
        return fail("expected `:`");
      }
      ++pos_;
      skip_white_space();
      // keys and items grow together, which keeps keys[i] the key of items[i].
      node.keys.push_back(std::move(key));
      node.items.emplace_back();
      if (!parse_value(node.items.back(), depth)) {
        return false;
      }
      skip_white_space();
      if (at_end()) {
        return fail("EOF while parsing an object");
      }
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

// null and discarded both become Null. Numbers take the text from dump(), e.g. 42 becomes "42",
// not the text they were parsed from. A container at depth 128 fails before its children are read;
// the root is at depth 0, so this allows the same 128 levels as StrictParser.
template <class Json>
bool node_from(const Json& value, JsonNode& node, int depth) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      node.kind = JsonNode::Kind::Null;
      break;
    case nlohmann::json::value_t::boolean:
      node.kind = JsonNode::Kind::Bool;
      node.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      node.kind = JsonNode::Kind::Integer;
      node.text = value.dump();
      break;
    case nlohmann::json::value_t::number_float:
      node.kind = JsonNode::Kind::Float;
      node.text = value.dump();
      break;
    case nlohmann::json::value_t::string:
      node.kind = JsonNode::Kind::String;
      node.text = value.template get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      node.kind = JsonNode::Kind::Array;
      if (depth >= kMaxDepth) {
        return false;
      }
      for (const auto& item : value) {
        node.items.emplace_back();
        if (!node_from(item, node.items.back(), depth + 1)) {
          return false;
        }
      }
      break;
    case nlohmann::json::value_t::object:
      node.kind = JsonNode::Kind::Object;
      if (depth >= kMaxDepth) {
        return false;
      }
      // For nlohmann::json, whose objects are sorted maps, members arrive in key order. For
      // ordered_json they arrive in insertion order.
      for (const auto& [key, item] : value.items()) {
        node.keys.push_back(key);
        node.items.emplace_back();
        if (!node_from(item, node.items.back(), depth + 1)) {
          return false;
        }
      }
      break;
    case nlohmann::json::value_t::binary:
      // Never produced by parsing; read as a list the settings do not accept.
      node.kind = JsonNode::Kind::Array;
      break;
  }
  return true;
}

// Depth is the only way node_from can fail, hence the fixed message. There is no text, so no line
// or column is reported.
template <class Json>
common::Result<JsonNode> checked_node_from(const Json& value) {
  JsonNode node;
  if (!node_from(value, node, 0)) {
    return common::error("recursion limit exceeded");
  }
  return node;
}

}  // namespace

// Each call builds a fresh parser, so no cursor or error text carries over between calls.
common::Result<JsonNode> parse_json_strict(std::string_view text) { return StrictParser(text).parse_document(); }

common::Result<JsonNode> json_node_from(const nlohmann::json& value) { return checked_node_from(value); }
common::Result<JsonNode> json_node_from(const nlohmann::ordered_json& value) { return checked_node_from(value); }

}  // namespace config
