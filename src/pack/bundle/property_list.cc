#include "pack/bundle/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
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

// A binary property list's trailer: the widths of its offsets and
// references, its objects, the top one and where the offset table starts.
struct BinaryTrailer {
  size_t end = 0;  // where the trailer starts: no object lies beyond
  size_t offsetBytes = 0;
  size_t referenceBytes = 0;
  uint64_t objects = 0;
  uint64_t top = 0;
  uint64_t table = 0;
};

// The trailer, when it holds together; nullopt leaves the bytes for
// libplist to refuse.
std::optional<BinaryTrailer> binaryTrailer(std::string_view bytes) {
  constexpr size_t kTrailerBytes = 32;
  if (bytes.size() < 8 + kTrailerBytes) return std::nullopt;
  BinaryTrailer trailer;
  trailer.end = bytes.size() - kTrailerBytes;
  trailer.offsetBytes = static_cast<unsigned char>(bytes[trailer.end + 6]);
  trailer.referenceBytes = static_cast<unsigned char>(bytes[trailer.end + 7]);
  trailer.objects = bigEndianNumber(bytes, trailer.end + 8, 8);
  trailer.top = bigEndianNumber(bytes, trailer.end + 16, 8);
  trailer.table = bigEndianNumber(bytes, trailer.end + 24, 8);
  if (trailer.offsetBytes == 0 || trailer.offsetBytes > 8 || trailer.referenceBytes == 0 ||
      trailer.referenceBytes > 8 || trailer.top >= trailer.objects || trailer.table > trailer.end ||
      trailer.objects > (trailer.end - trailer.table) / trailer.offsetBytes)
    return std::nullopt;
  return trailer;
}

// An object on the way down, and how far its references have been followed.
struct Visit {
  uint64_t index = 0;
  uint64_t first = 0;  // where its references start
  uint64_t count = 0;  // none when it is no container
  uint64_t next = 0;
};

// The object at index, with its references when it is a container (an
// array, a set or a dictionary) whose references lie within the bytes.
Visit visitOf(std::string_view bytes, const BinaryTrailer& trailer, uint64_t index) {
  Visit visit{index};
  uint64_t at = bigEndianNumber(bytes, trailer.table + index * trailer.offsetBytes, trailer.offsetBytes);
  if (at >= trailer.end) return visit;
  const unsigned marker = static_cast<unsigned char>(bytes[at]);
  const unsigned kind = marker >> 4;
  if (kind != 0xA && kind != 0xC && kind != 0xD) return visit;
  uint64_t length = marker & 0xF;
  ++at;
  if (length == 0xF) {
    if (at >= trailer.end) return visit;
    size_t width = size_t{1} << (static_cast<unsigned char>(bytes[at]) & 0x3);
    if (at + 1 + width > trailer.end) return visit;
    length = bigEndianNumber(bytes, at + 1, width);
    at += 1 + width;
  }
  if (length > trailer.end) return visit;
  const uint64_t listed = kind == 0xD ? length * 2 : length;
  if (listed > (trailer.end - at) / trailer.referenceBytes) return visit;
  visit.first = at;
  visit.count = listed;
  return visit;
}

// The binary form: the height of each object by its references (arrays,
// sets, dictionaries), each object entered once, with an explicit stack.
// What does not parse is left for libplist to refuse.
bool binaryNestedTooDeep(std::string_view bytes) {
  auto trailer = binaryTrailer(bytes);
  if (!trailer) return false;
  // 0: not entered yet; then one more than the highest object below it.
  // A height never passes kMaxNesting by more than a few: two bytes hold it.
  std::vector<uint16_t> height(trailer->objects, 0);
  std::vector<Visit> path{visitOf(bytes, *trailer, trailer->top)};
  height[trailer->top] = 1;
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
    const uint64_t child =
        bigEndianNumber(bytes, visit.first + visit.next * trailer->referenceBytes, trailer->referenceBytes);
    ++visit.next;
    if (child >= trailer->objects) return false;
    if (height[child] != 0) {
      // Entered before: a shared object, or a cycle, which libplist refuses.
      height[visit.index] = std::max<uint16_t>(height[visit.index], height[child] + 1);
      continue;
    }
    height[child] = 1;
    path.push_back(visitOf(bytes, *trailer, child));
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

PlistValue convert(plist_t node);

// A dictionary's entries, in libplist's order.
std::vector<PlistEntry> convertEntries(plist_t node) {
  std::vector<PlistEntry> entries;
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
    entries.push_back(PlistEntry{key != nullptr ? key : "", convert(item)});
    std::free(key);
  }
  std::free(iterator);
  return entries;
}

PlistValue convert(plist_t node) {
  PlistValue value;
  uint64_t length = 0;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT:
      value.kind = PlistValue::Kind::Dictionary;
      value.entries = convertEntries(node);
      break;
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
