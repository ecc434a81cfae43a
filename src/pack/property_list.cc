#include "pack/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace harrowmint::pack {

namespace {
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

// Real property lists nest a few levels. libplist descends a binary one's
// containers, and frees any tree, by recursion, so one nested thousands deep
// would exhaust the stack: the nesting is measured on the bytes first.
constexpr size_t kMaxNesting = 256;

uint64_t bigEndianNumber(std::string_view bytes, size_t at, size_t width) {
  uint64_t number = 0;
  for (size_t i = 0; i < width; ++i) number = number << 8 | static_cast<unsigned char>(bytes[at + i]);
  return number;
}

// The XML form: open and closed container tags, outside comments and CDATA
// sections (text cannot hold a '<' of its own).
bool xmlNestedTooDeep(std::string_view text) {
  size_t depth = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::string_view rest = text.substr(at);
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"}, {"<![CDATA[", "]]>"}}) {
      if (!rest.starts_with(open)) continue;
      at = text.find(close, at + open.size());
      if (at == std::string_view::npos) return false;
      rest = {};
    }
    if (rest.starts_with("</dict") || rest.starts_with("</array")) {
      if (depth > 0) --depth;
    } else if (rest.starts_with("<dict") || rest.starts_with("<array")) {
      size_t end = rest.find('>');
      if (end != std::string_view::npos && rest[end - 1] == '/') continue;
      if (++depth > kMaxNesting) return true;
    }
  }
  return false;
}

// The binary form: the height of each object by its references (arrays,
// sets, dictionaries), each object entered once, with an explicit stack.
// What does not parse is left for libplist to refuse.
bool binaryNestedTooDeep(std::string_view bytes) {
  constexpr size_t kTrailerBytes = 32;
  if (bytes.size() < 8 + kTrailerBytes) return false;
  const size_t trailer = bytes.size() - kTrailerBytes;
  const size_t offsetBytes = static_cast<unsigned char>(bytes[trailer + 6]);
  const size_t referenceBytes = static_cast<unsigned char>(bytes[trailer + 7]);
  const uint64_t objects = bigEndianNumber(bytes, trailer + 8, 8);
  const uint64_t top = bigEndianNumber(bytes, trailer + 16, 8);
  const uint64_t table = bigEndianNumber(bytes, trailer + 24, 8);
  if (offsetBytes == 0 || offsetBytes > 8 || referenceBytes == 0 || referenceBytes > 8 || top >= objects ||
      table > trailer || objects > (trailer - table) / offsetBytes)
    return false;
  struct Visit {
    uint64_t index = 0;
    uint64_t first = 0;  // where its references start
    uint64_t count = 0;  // none when it is no container
    uint64_t next = 0;
  };
  auto visitOf = [&](uint64_t index) {
    Visit visit{index};
    uint64_t at = bigEndianNumber(bytes, table + index * offsetBytes, offsetBytes);
    if (at >= trailer) return visit;
    const unsigned marker = static_cast<unsigned char>(bytes[at]);
    const unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return visit;
    uint64_t length = marker & 0xF;
    ++at;
    if (length == 0xF) {
      if (at >= trailer) return visit;
      size_t width = size_t{1} << (static_cast<unsigned char>(bytes[at]) & 0x3);
      if (at + 1 + width > trailer) return visit;
      length = bigEndianNumber(bytes, at + 1, width);
      at += 1 + width;
    }
    if (length > trailer) return visit;
    const uint64_t listed = kind == 0xD ? length * 2 : length;
    if (listed > (trailer - at) / referenceBytes) return visit;
    visit.first = at;
    visit.count = listed;
    return visit;
  };
  // 0: not entered yet; then one more than the highest object below it.
  // A height never passes kMaxNesting by more than a few: two bytes hold it.
  std::vector<uint16_t> height(objects, 0);
  std::vector<Visit> path{visitOf(top)};
  height[top] = 1;
  while (!path.empty()) {
    if (path.size() > kMaxNesting) return true;
    Visit& visit = path.back();
    if (visit.next == visit.count) {
      const uint16_t below = height[visit.index];
      if (below > kMaxNesting) return true;
      path.pop_back();
      if (!path.empty()) height[path.back().index] = std::max<uint16_t>(height[path.back().index], below + 1);
      continue;
    }
    const uint64_t child = bigEndianNumber(bytes, visit.first + visit.next * referenceBytes, referenceBytes);
    ++visit.next;
    if (child >= objects) return false;
    if (height[child] != 0) {
      // Entered before: a shared object, or a cycle, which libplist refuses.
      height[visit.index] = std::max<uint16_t>(height[visit.index], height[child] + 1);
      continue;
    }
    height[child] = 1;
    path.push_back(visitOf(child));
  }
  return false;
}

// libplist's limit on its input is a 32-bit length.
Result<OwnedPlist> parse(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return Failure{ErrorName::FileTooBig};
  if (isBinaryPropertyList(bytes) ? binaryNestedTooDeep(bytes) : xmlNestedTooDeep(bytes))
    return Failure{ErrorName::InvalidArgument};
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

bool isBinaryPropertyList(std::string_view bytes) { return bytes.starts_with("bplist00"); }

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
