/*
 * Turns property list bytes into a tree of PlistValues, or into XML text, through libplist. Both
 * ways in go through one parsing step, which checks the size and the structure before libplist
 * sees the bytes and hands back a tree that frees itself. The reader then copies that tree node by
 * node, so its result depends on neither the input nor libplist's memory. Lookups on the copied
 * values are linear searches that answer with pointers or views into them.
 */
#include "pack/bundle/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pack/bundle/libplist_versions.h"
#include "pack/bundle/plist_bounds.h"

namespace harrowmint::pack {

namespace {
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

// libplist's limit on its input is a 32-bit length.
Result<OwnedPlist> parse(std::string_view bytes) {
  // This must precede the cast to uint32_t below, which would otherwise cut a longer size down to
  // its low 32 bits.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return Failure{ErrorName::FileTooBig};
  if (!plistSafeForLibplist(bytes)) return Failure{ErrorName::InvalidArgument};
  plist_t root = nullptr;
  // Empty input skips libplist and leaves root null, so it ends as InvalidArgument like any other
  // unreadable input.
  if (!bytes.empty()) parseWithLibplist(&plist_from_memory, bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) return Failure{ErrorName::InvalidArgument};
  return OwnedPlist(root);
}

// The value of a node that holds no other: its kind and content.
PlistValue leafValue(plist_t node) {
  PlistValue value;
  uint64_t length = 0;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      value.kind = PlistValue::Kind::String;
      const char* text = plist_get_string_ptr(node, &length);
      // The pointer belongs to the node, so the text is copied. Passing the length keeps any zero
      // bytes, which matters most for the Data case below.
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
      // The 64 bits are kept as they are, so a negative number that libplist hands over as 2^64 -
      // 1 becomes -1 again.
      value.integer = static_cast<int64_t>(number);
      break;
    }
    case PLIST_REAL:
      value.kind = PlistValue::Kind::Real;
      plist_get_real_val(node, &value.real);
      break;
    // Dates and the other remaining types keep Kind::Other and carry no content.
    default:
      break;
  }
  return value;
}

// A dictionary's key for its item. The bytes were checked before libplist
// read them (plistSafeForLibplist), so no key holds the U+0000 on which
// libplist's accessor asserts.
std::string keyOf(plist_t item) {
  plist_t key = plist_dict_item_get_key(item);
  char* text = nullptr;
  if (key != nullptr) plist_get_key_val(key, &text);
  // The accessor allocates text for the caller, so it is copied before it is freed. An item
  // without a key gives an empty one.
  std::string copy = text != nullptr ? text : "";
  std::free(text);
  return copy;
}

// The tree below root as PlistValues, with an explicit stack, so that no
// nesting reaches the call stack; nullopt when it nests deeper than
// kMaxPlistNesting. A container's items are reserved before they are filled,
// so the values on the stack never move.
std::optional<PlistValue> convert(plist_t root) {
  struct Open {
    plist_t node;
    PlistValue* value;
    plist_dict_iter iterator = nullptr;  // a dictionary's
    uint32_t next = 0;                   // an array's
    uint32_t count = 0;
  };
  struct FreeIterators {
    std::vector<Open>& open;
    // Covers the early returns, when containers are still open. It is declared after open, so it
    // is destroyed first, while the vector still exists.
    ~FreeIterators() {
      for (Open& container : open) std::free(container.iterator);
    }
  };
  PlistValue top;
  std::vector<Open> open;
  FreeIterators freeIterators{open};
  // Starts value as node's container, or fills it as a leaf.
  auto start = [&](plist_t node, PlistValue& value) -> bool {
    plist_type type = plist_get_node_type(node);
    if (type == PLIST_DICT) {
      value.kind = PlistValue::Kind::Dictionary;
      Open container{node, &value, nullptr, 0, plist_dict_get_size(node)};
      value.entries.reserve(container.count);
      plist_dict_new_iter(node, &container.iterator);
      open.push_back(container);
    } else if (type == PLIST_ARRAY) {
      value.kind = PlistValue::Kind::Array;
      Open container{node, &value, nullptr, 0, plist_array_get_size(node)};
      value.items.reserve(container.count);
      open.push_back(container);
    } else {
      value = leafValue(node);
    }
    // Only containers count, the root among them: 256 nested ones pass and the 257th makes this
    // false. A leaf never adds a level.
    return open.size() <= kMaxPlistNesting;
  };
  if (!start(root, top)) return std::nullopt;
  while (!open.empty()) {
    // This reference is good only until start is called below, since its push_back may move the
    // elements of open. slot survives that, because it points into the value tree.
    Open& container = open.back();
    plist_t item = nullptr;
    PlistValue* slot = nullptr;
    if (container.value->kind == PlistValue::Kind::Dictionary) {
      // Stopping at count keeps the entries within their reserved space; one more could reallocate
      // them and leave the value pointers on the stack dangling.
      if (container.value->entries.size() < container.count)
        plist_dict_next_item(container.node, container.iterator, nullptr, &item);
      if (item != nullptr) {
        container.value->entries.push_back(PlistEntry{keyOf(item), {}});
        slot = &container.value->entries.back().value;
      }
    } else if (container.next < container.count) {
      item = plist_array_get_item(container.node, container.next++);
      if (item != nullptr) {
        container.value->items.emplace_back();
        slot = &container.value->items.back();
      }
    }
    // No slot means the container is finished. For {a: [1]}, the dictionary opens, then the array,
    // then 1 is filled as a leaf; the array closes on the next round and the dictionary on the one
    // after.
    if (slot == nullptr) {
      // The iterator is freed before its container leaves the stack, so FreeIterators never meets
      // it again. It is null for an array, which free accepts.
      std::free(container.iterator);
      open.pop_back();
      continue;
    }
    if (!start(item, *slot)) return std::nullopt;
  }
  return top;
}
}  // namespace

bool isBinaryPropertyList(std::string_view bytes) { return bytes.starts_with("bplist00"); }

const PlistValue* PlistValue::find(std::string_view key) const {
  if (kind != Kind::Dictionary) return nullptr;
  // The first entry wins when a key occurs twice. The pointer holds as long as entries is not
  // changed.
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<std::string_view> PlistValue::stringAt(std::string_view key) const {
  const PlistValue* value = find(key);
  if (value == nullptr || value->kind != Kind::String) return std::nullopt;
  // A view into this value, which must outlive it. An empty String gives an empty view, not
  // nullopt.
  return value->bytes;
}

bool PlistValue::isTrue(std::string_view key) const {
  const PlistValue* value = find(key);
  return value != nullptr && value->kind == Kind::Boolean && value->boolean;
}

std::optional<double> PlistValue::number() const {
  // Integers beyond 2^53 in size may be rounded, since a double has 53 bits of precision.
  if (kind == Kind::Integer) return static_cast<double>(integer);
  if (kind == Kind::Real) return real;
  return std::nullopt;
}

Result<PlistValue> readPropertyList(std::string_view bytes) {
  auto root = parse(bytes);
  if (!root) return root.failure();
  auto value = convert(root->get());
  if (!value) return Failure{ErrorName::InvalidArgument};
  return std::move(*value);
}

Result<std::string> propertyListAsXml(std::string_view bytes) {
  auto root = parse(bytes);
  if (!root) return root.failure();
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root->get(), &xml, &length);
  // The missing buffer is what marks a failed conversion; the call's return code is not consulted.
  if (xml == nullptr) return Failure{ErrorName::OutOfMemory};
  std::string text(xml, length);
  // libplist allocated the buffer, so its own function releases it, after the copy above.
  plist_to_xml_free(xml);
  return text;
}

}  // namespace harrowmint::pack
