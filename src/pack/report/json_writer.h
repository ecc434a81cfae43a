#pragma once

// JSON made from values, never from pieces of text: a value holds what it
// says as it is (a name's bytes, a count), and only writing escapes it, the
// strings by jsonString (name_encoding.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harrowmint::pack {

struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t number = 0;
  std::string text;  // a string's bytes, unescaped
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in the order written
  // An array that a document (jsonDocument) writes one item a line.
  bool itemLines = false;

  static JsonValue null() { return {}; }
  static JsonValue of(bool value) {
    JsonValue made{Kind::Boolean};
    made.boolean = value;
    return made;
  }
  static JsonValue of(uint64_t value) {
    JsonValue made{Kind::Number};
    made.number = value;
    return made;
  }
  static JsonValue of(std::string_view value) {
    JsonValue made{Kind::String};
    made.text = value;
    return made;
  }
  static JsonValue of(const char* value) { return of(std::string_view(value)); }
  // A string, or null when value is empty.
  static JsonValue stringOrNull(std::string_view value) { return value.empty() ? null() : of(value); }
  static JsonValue array(std::vector<JsonValue> items = {}) {
    JsonValue made{Kind::Array};
    made.items = std::move(items);
    return made;
  }
  static JsonValue object() { return JsonValue{Kind::Object}; }

  // Adds a member to an object; returns it, for chaining.
  JsonValue& add(std::string key, JsonValue value) {
    members.emplace_back(std::move(key), std::move(value));
    return *this;
  }
};

// A name or path as members of object: key with the string, or, where its
// bytes are no well-formed UTF-8 (which a JSON string cannot hold as they
// are), key with null and key_base64 with the bytes in base64, so that the
// path given always exists.
void addBytesMember(JsonValue& object, std::string_view key, std::string_view bytes);

// value on one line: {"a": 1, "b": [true, null], "c": "x"}.
std::string jsonText(const JsonValue& value);

// An object as the tool's JSON documents are laid out: "{", each member on
// a line of its own indented by two spaces ("  \"key\": " and its value as
// jsonText writes it; an array marked itemLines with each item on a line
// indented by four), "}" and a newline.
std::string jsonDocument(const JsonValue& object);

}  // namespace harrowmint::pack
