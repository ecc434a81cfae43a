#include "pack/bundle/plist_bounds.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace harrowmint::pack {

namespace {
// ---- The XML form, tokenized as libplist 2.2 tokenizes it ----
//
// libplist reads the XML form without recursion, but frees the tree it made
// (also when it gives up half way) by recursion. So the depth that counts is
// the one its tokenizer reaches before it stops: processing instructions,
// comments, a DOCTYPE with its internal subset and the text of a string or
// key are skipped exactly where it skips them, double quotes included, so
// that no closing tag hidden in them is counted. Where it would stop with an
// error the scan stops too: nothing after that point is read.
class XmlDepthScan {
 public:
  explicit XmlDepthScan(std::string_view text) : text_(text) {}

  bool tooDeep() {
    while (at_ < text_.size()) {
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != '<') return false;
      if (++at_ >= text_.size()) return false;
      if (text_[at_] == '?') {
        if (!skipPast("?>", true)) return false;
      } else if (text_[at_] == '!') {
        if (!skipSpecialTag()) return false;
      } else {
        auto tag = readTag();
        if (!tag) return false;
        if (*tag == "dict" || *tag == "array") {
          if (!empty_ && ++depth_ > kMaxPlistNesting) return true;
        } else if (*tag == "/dict" || *tag == "/array") {
          if (depth_ > 0) --depth_;
        } else if (*tag == "key" || *tag == "string" || *tag == "integer" || *tag == "real" || *tag == "true" ||
                   *tag == "false" || *tag == "data" || *tag == "date") {
          if (!empty_ && !skipText(*tag)) return false;
        } else if (*tag != "plist" && *tag != "/plist") {
          return false;
        }
      }
    }
    return false;
  }

 private:
  bool isSpace(char c) const { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  // At a double quote: to its partner; false at the end.
  bool skipQuoted() {
    size_t close = text_.find('"', at_ + 1);
    if (close == std::string_view::npos) {
      at_ = text_.size();
      return false;
    }
    at_ = close;
    return true;
  }

  // To the next of chars, past quoted text when quotes is set.
  void toNextOf(std::string_view chars, bool quotes) {
    while (at_ < text_.size()) {
      if (quotes && text_[at_] == '"' && !skipQuoted()) return;
      if (chars.find(text_[at_]) != std::string_view::npos) return;
      ++at_;
    }
  }

  // Past the next marker, over quoted text when quotes is set; false when
  // there is none.
  bool skipPast(std::string_view marker, bool quotes) {
    while (at_ + marker.size() <= text_.size()) {
      if (text_.substr(at_, marker.size()) == marker) {
        at_ += marker.size();
        return true;
      }
      if (quotes && text_[at_] == '"' && !skipQuoted()) return false;
      ++at_;
    }
    return false;
  }

  // At the '!' of "<!": a comment or a DOCTYPE, its internal subset included.
  bool skipSpecialTag() {
    std::string_view rest = text_.substr(at_);
    if (rest.size() > 3 && rest.starts_with("!--")) {
      at_ += 3;
      return skipPast("-->", false);
    }
    if (rest.size() <= 8 || !rest.starts_with("!DOCTYPE")) return false;
    at_ += 8;
    while (at_ < text_.size()) {
      toNextOf(" \t\r\n[>", true);
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '[') return skipPast("]>", true);
      if (text_[at_] == '>') {
        ++at_;
        return true;
      }
      skipSpace();
    }
    return false;
  }

  // At the first byte of a tag's name: the name ("dict", "/dict", ...), past
  // its '>', with empty_ set for "<name/>".
  std::optional<std::string_view> readTag() {
    size_t start = at_;
    toNextOf(" \r\n\t<>", false);
    if (at_ >= text_.size()) return std::nullopt;
    std::string_view name = text_.substr(start, at_ - start);
    if (text_[at_] != '>') toNextOf("<>", true);
    if (at_ >= text_.size() || text_[at_] != '>') return std::nullopt;
    empty_ = text_[at_ - 1] == '/';
    if (empty_ && at_ - start - 1 < name.size()) name = name.substr(0, at_ - start - 1);
    ++at_;
    return name;
  }

  // The text of an element up to its closing tag, comments and CDATA
  // sections inside it skipped.
  bool skipText(std::string_view tag) {
    for (;;) {
      at_ = std::min(text_.find('<', at_), text_.size());
      if (at_ + 1 >= text_.size()) return false;
      ++at_;
      if (text_[at_] == '/') break;
      if (text_[at_] != '!') return false;
      ++at_;
      if (at_ + 1 >= text_.size()) return false;
      if (text_[at_] == '-' && text_[at_ + 1] == '-') {
        at_ += 2;
        if (!skipPast("-->", false)) return false;
      } else if (text_[at_] == '[') {
        ++at_;
        if (at_ + 8 >= text_.size() || text_.substr(at_, 6) != "CDATA[") return false;
        at_ += 6;
        if (!skipPast("]]>", false)) return false;
      } else {
        return false;
      }
    }
    ++at_;
    if (at_ + tag.size() >= text_.size() || text_.substr(at_, tag.size()) != tag) return false;
    at_ += tag.size();
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != '>') return false;
    ++at_;
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t depth_ = 0;
  bool empty_ = false;
};

// ---- The binary form, its objects as Apple's reader and libplist take them ----

uint64_t bigEndianNumber(std::string_view bytes, uint64_t at, size_t width) {
  uint64_t number = 0;
  for (size_t i = 0; i < width; ++i) number = number << 8 | static_cast<unsigned char>(bytes[at + i]);
  return number;
}

struct Trailer {
  uint64_t table = 0;  // the offset table; every object lies before it
  size_t offsetBytes = 0;
  size_t referenceBytes = 0;
  uint64_t objects = 0;
  uint64_t top = 0;
};

// Widths of 1 to 8 bytes, as Apple's reader requires (libplist takes wider
// ones its own way), and a table inside the bytes.
std::optional<Trailer> trailerOf(std::string_view bytes) {
  constexpr size_t kHeaderBytes = 8;
  constexpr size_t kTrailerBytes = 32;
  if (bytes.size() < kHeaderBytes + kTrailerBytes) return std::nullopt;
  const size_t end = bytes.size() - kTrailerBytes;
  Trailer trailer;
  trailer.offsetBytes = static_cast<unsigned char>(bytes[end + 6]);
  trailer.referenceBytes = static_cast<unsigned char>(bytes[end + 7]);
  trailer.objects = bigEndianNumber(bytes, end + 8, 8);
  trailer.top = bigEndianNumber(bytes, end + 16, 8);
  trailer.table = bigEndianNumber(bytes, end + 24, 8);
  if (trailer.offsetBytes == 0 || trailer.offsetBytes > 8 || trailer.referenceBytes == 0 ||
      trailer.referenceBytes > 8 || trailer.objects == 0 || trailer.top >= trailer.objects ||
      trailer.table < kHeaderBytes || trailer.table >= end ||
      trailer.objects > (end - trailer.table) / trailer.offsetBytes)
    return std::nullopt;
  return trailer;
}

constexpr unsigned kAsciiString = 0x5;
constexpr unsigned kUtf16String = 0x6;
constexpr unsigned kArray = 0xA;
constexpr unsigned kSet = 0xC;
constexpr unsigned kDictionary = 0xD;

// One object: its kind, its count (of bytes, UTF-16 units or references)
// and where its content starts.
struct BinaryObject {
  unsigned kind = 0;
  uint64_t count = 0;
  uint64_t content = 0;
  bool container() const { return kind == kArray || kind == kSet || kind == kDictionary; }
  uint64_t references() const { return kind == kDictionary ? count * 2 : count; }
};

// The object at index, or nullopt when its offset, its count or its content
// runs past the objects' end.
std::optional<BinaryObject> objectAt(std::string_view bytes, const Trailer& trailer, uint64_t index) {
  uint64_t at = bigEndianNumber(bytes, trailer.table + index * trailer.offsetBytes, trailer.offsetBytes);
  if (at >= trailer.table) return std::nullopt;
  const unsigned marker = static_cast<unsigned char>(bytes[at]);
  BinaryObject object{marker >> 4, marker & 0xFu, at + 1};
  const bool counted =
      object.kind == 0x4 || object.kind == kAsciiString || object.kind == kUtf16String || object.container();
  if (!counted) return object;
  if (object.count == 0xF) {
    if (object.content >= trailer.table) return std::nullopt;
    const unsigned sizeMarker = static_cast<unsigned char>(bytes[object.content]);
    if (sizeMarker >> 4 != 0x1 || (sizeMarker & 0xF) > 3) return std::nullopt;
    const size_t width = size_t{1} << (sizeMarker & 0xF);
    if (object.content + 1 + width > trailer.table) return std::nullopt;
    object.count = bigEndianNumber(bytes, object.content + 1, width);
    object.content += 1 + width;
  }
  const uint64_t room = trailer.table - object.content;
  uint64_t unit = 1;
  if (object.kind == kUtf16String) unit = 2;
  if (object.container()) unit = object.kind == kDictionary ? trailer.referenceBytes * 2 : trailer.referenceBytes;
  if (object.count > room / unit) return std::nullopt;
  return object;
}

// A dictionary key libplist takes: a string, and no UTF-16 one with U+0000
// (its accessor asserts that the key's length is the C string's).
bool keyReadable(std::string_view bytes, const Trailer& trailer, uint64_t index) {
  auto key = objectAt(bytes, trailer, index);
  if (!key || (key->kind != kAsciiString && key->kind != kUtf16String)) return false;
  if (key->kind == kAsciiString) return true;
  for (uint64_t unit = 0; unit < key->count; ++unit) {
    if (bytes[key->content + unit * 2] == '\0' && bytes[key->content + unit * 2 + 1] == '\0') return false;
  }
  return true;
}

// Every object reachable from the top, each entered once with an explicit
// stack: the containers' height, and the objects libplist makes for each
// (it reads a shared object again at every reference). A real property
// list shares no container, so it makes no more objects than it has bytes.
bool binaryReadable(std::string_view bytes) {
  auto trailer = trailerOf(bytes);
  if (!trailer) return false;
  constexpr uint16_t kOnPath = UINT16_MAX;
  const uint64_t maxMade = bytes.size();
  std::vector<uint16_t> height(trailer->objects, 0);  // 0: not entered; then containers down from it, itself too
  std::vector<uint64_t> made(trailer->objects, 0);
  struct Visit {
    uint64_t index;
    BinaryObject object;
    uint64_t next = 0;
  };
  std::vector<Visit> path;
  auto enter = [&](uint64_t index) -> bool {
    auto object = objectAt(bytes, *trailer, index);
    if (!object) return false;
    if (!object->container()) {
      height[index] = 1;
      made[index] = 1;
      return true;
    }
    if (path.size() >= kMaxPlistNesting) return false;
    height[index] = kOnPath;
    made[index] = 1;
    path.push_back({index, *object});
    return true;
  };
  if (!enter(trailer->top)) return false;
  if (path.empty()) return true;
  // A finished container's height is one more than the highest container
  // below it; a leaf's is 1 too, which never counts: only containers nest.
  std::vector<uint16_t> below(trailer->objects, 0);
  while (!path.empty()) {
    Visit& visit = path.back();
    if (visit.next == visit.object.references()) {
      const uint64_t done = visit.index;
      height[done] = static_cast<uint16_t>(below[done] + 1);
      path.pop_back();
      if (!path.empty()) {
        const uint64_t parent = path.back().index;
        below[parent] = std::max(below[parent], height[done]);
        made[parent] = std::min(maxMade + 1, made[parent] + made[done]);
        if (made[parent] > maxMade) return false;
      }
      continue;
    }
    const uint64_t reference = visit.next++;
    const uint64_t child =
        bigEndianNumber(bytes, visit.object.content + reference * trailer->referenceBytes, trailer->referenceBytes);
    if (child >= trailer->objects) return false;
    const uint64_t parent = visit.index;
    if (visit.object.kind == kDictionary && reference < visit.object.count) {
      if (!keyReadable(bytes, *trailer, child)) return false;
      made[parent] = std::min(maxMade + 1, made[parent] + 1);
      if (made[parent] > maxMade) return false;
      continue;
    }
    if (height[child] == kOnPath) return false;  // a cycle, which no reader takes
    if (height[child] != 0) {
      // Read before: libplist makes it again here.
      auto object = objectAt(bytes, *trailer, child);
      if (object && object->container()) {
        if (path.size() + height[child] > kMaxPlistNesting) return false;
        below[parent] = std::max(below[parent], height[child]);
      }
      made[parent] = std::min(maxMade + 1, made[parent] + made[child]);
      if (made[parent] > maxMade) return false;
      continue;
    }
    const size_t pathBefore = path.size();
    if (!enter(child)) return false;
    if (path.size() == pathBefore) {
      made[parent] = std::min(maxMade + 1, made[parent] + 1);
      if (made[parent] > maxMade) return false;
    }
  }
  return true;
}
}  // namespace

bool plistSafeForLibplist(std::string_view bytes) {
  if (bytes.starts_with("bplist00")) return binaryReadable(bytes);
  return !XmlDepthScan(bytes).tooDeep();
}

}  // namespace harrowmint::pack
