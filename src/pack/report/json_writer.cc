#include "pack/report/json_writer.h"

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
void write(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      out += "null";
      return;
    case JsonValue::Kind::Boolean:
      out += value.boolean ? "true" : "false";
      return;
    case JsonValue::Kind::Number:
      out += std::to_string(value.number);
      return;
    case JsonValue::Kind::String:
      out += jsonString(value.text);
      return;
    case JsonValue::Kind::Array:
      out += "[";
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ", ";
        write(value.items[i], out);
      }
      out += "]";
      return;
    case JsonValue::Kind::Object:
      out += "{";
      for (size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ", ";
        out += jsonString(value.members[i].first);
        out += ": ";
        write(value.members[i].second, out);
      }
      out += "}";
      return;
  }
}
}  // namespace

std::string jsonText(const JsonValue& value) {
  std::string out;
  write(value, out);
  return out;
}

std::string jsonDocument(const JsonValue& object) {
  std::string out = "{";
  for (size_t i = 0; i < object.members.size(); ++i) {
    const auto& [key, value] = object.members[i];
    out += i == 0 ? "\n  " : ",\n  ";
    out += jsonString(key) + ": ";
    if (value.kind == JsonValue::Kind::Array && value.itemLines && !value.items.empty()) {
      out += "[";
      for (size_t item = 0; item < value.items.size(); ++item) {
        out += item == 0 ? "\n    " : ",\n    ";
        write(value.items[item], out);
      }
      out += "\n  ]";
    } else {
      write(value, out);
    }
  }
  out += object.members.empty() ? "}\n" : "\n}\n";
  return out;
}

void addBytesMember(JsonValue& object, std::string_view key, std::string_view bytes) {
  if (isWellFormedUtf8(bytes)) {
    object.add(std::string(key), JsonValue::of(bytes));
    return;
  }
  object.add(std::string(key), JsonValue::null());
  object.add(std::string(key) + "_base64", JsonValue::of(base64(bytes)));
}

}  // namespace harrowmint::pack
