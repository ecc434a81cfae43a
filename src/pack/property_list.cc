#include "pack/property_list.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace harrowmint::pack {

namespace {
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

// libplist's limit on its input is a 32-bit length.
Result<OwnedPlist> parse(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return Failure{ErrorName::FileTooBig};
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return Failure{ErrorName::InvalidArgument};
  return OwnedPlist(root);
}

PlistValue convert(plist_t node) {
  PlistValue value;
  uint64_t length = 0;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      value.kind = PlistValue::Kind::Dictionary;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        if (item == nullptr) {
          std::free(key);
          break;
        }
        value.entries.push_back(PlistEntry{key != nullptr ? key : "", convert(item)});
        std::free(key);
      }
      std::free(iterator);
      break;
    }
    case PLIST_ARRAY:
      value.kind = PlistValue::Kind::Array;
      for (uint32_t i = 0, count = plist_array_get_size(node); i < count; ++i)
        value.items.push_back(convert(plist_array_get_item(node, i)));
      break;
    case PLIST_STRING:
    case PLIST_KEY: {
      value.kind = PlistValue::Kind::String;
      const char* text = plist_get_string_ptr(node, &length);
      if (text != nullptr) value.bytes.assign(text, length);
      break;
    }
    case PLIST_DATA: {
      value.kind = PlistValue::Kind::Data;
      const char* data = plist_get_data_ptr(node, &length);
      if (data != nullptr) value.bytes.assign(data, length);
      break;
    }
    case PLIST_BOOLEAN: {
      value.kind = PlistValue::Kind::Boolean;
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      value.boolean = flag != 0;
      break;
    }
    case PLIST_UINT: {
      value.kind = PlistValue::Kind::Integer;
      uint64_t number = 0;
      plist_get_uint_val(node, &number);
      value.integer = static_cast<int64_t>(number);
      break;
    }
    case PLIST_REAL:
      value.kind = PlistValue::Kind::Real;
      plist_get_real_val(node, &value.real);
      break;
    default:
      break;
  }
  return value;
}
}  // namespace

const PlistValue* PlistValue::find(std::string_view key) const {
  if (kind != Kind::Dictionary) return nullptr;
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<std::string_view> PlistValue::stringAt(std::string_view key) const {
  const PlistValue* value = find(key);
  if (value == nullptr || value->kind != Kind::String) return std::nullopt;
  return value->bytes;
}

bool PlistValue::isTrue(std::string_view key) const {
  const PlistValue* value = find(key);
  return value != nullptr && value->kind == Kind::Boolean && value->boolean;
}

std::optional<double> PlistValue::number() const {
  if (kind == Kind::Integer) return static_cast<double>(integer);
  if (kind == Kind::Real) return real;
  return std::nullopt;
}

bool isBinaryPropertyList(std::string_view bytes) { return bytes.starts_with("bplist00"); }

Result<PlistValue> readPropertyList(std::string_view bytes) {
  auto root = parse(bytes);
  if (!root) return root.failure();
  return convert(root->get());
}

Result<std::string> propertyListAsXml(std::string_view bytes) {
  auto root = parse(bytes);
  if (!root) return root.failure();
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root->get(), &xml, &length);
  if (xml == nullptr) return Failure{ErrorName::OutOfMemory};
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

}  // namespace harrowmint::pack
