#include "pack/report/name_encoding.h"

#include <cstdint>
#include <cstdio>

namespace harrowmint::pack {

namespace {
unsigned char byteAt(std::string_view text, size_t at) { return static_cast<unsigned char>(text[at]); }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::string hexEscape(unsigned char byte, const char* format) {
  char text[8];
  std::snprintf(text, sizeof text, format, byte);
  return text;
}
}  // namespace

size_t utf8SequenceLength(std::string_view text, size_t at) {
  unsigned char lead = byteAt(text, at);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The second byte's range is what rules out overlong forms, surrogates and
  // code points above U+10FFFF (the Unicode standard's table 3-7).
  unsigned char second = byteAt(text, at + 1);
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!isContinuation(byteAt(text, at + k))) return 0;
  }
  return length;
}

bool isWellFormedUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    unsigned char byte = byteAt(text, at);
    size_t length = utf8SequenceLength(text, at);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (length == 0) {
      out += "\\ufffd";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += hexEscape(byte, "\\u%04x");
    } else {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    ++at;
  }
  return out + "\"";
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    size_t left = bytes.size() - at;
    uint32_t group = static_cast<uint32_t>(byteAt(bytes, at)) << 16;
    if (left > 1) group |= static_cast<uint32_t>(byteAt(bytes, at + 1)) << 8;
    if (left > 2) group |= byteAt(bytes, at + 2);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

namespace {
// What escaped escapes besides C0, DEL and C1 controls, the bidirectional
// controls and the line and paragraph separators, and every byte outside
// well-formed UTF-8.
enum class Escape {
  Names,        // '\\' too
  NamesAscii,   // that, and every byte above 0x7F
  ControlsOnly  // nothing more; a newline before two spaces, a continued message, is kept
};

// Whether the three bytes at text[at] are a character that changes how the
// text around it is shown rather than showing itself: the embeddings and
// overrides U+202A-202E, the isolates U+2066-2069, and U+2028 and U+2029,
// which some terminals and viewers take for a line break.
bool reordersOrBreaks(std::string_view text, size_t at) {
  if (at + 3 > text.size() || byteAt(text, at) != 0xE2) return false;
  unsigned char second = byteAt(text, at + 1), third = byteAt(text, at + 2);
  if (second == 0x80) return third >= 0xA8 && third <= 0xAE;
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

std::string escaped(std::string_view text, Escape mode) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char byte = byteAt(text, at);
    size_t length = utf8SequenceLength(text, at);
    // U+0080..U+009F (C2 80..C2 9F) are controls too; some terminals act on them.
    bool c1Control =
        byte == 0xC2 && at + 1 < text.size() && byteAt(text, at + 1) >= 0x80 && byteAt(text, at + 1) < 0xA0;
    bool name = mode != Escape::ControlsOnly;
    bool shaping = length == 3 && reordersOrBreaks(text, at);
    if (byte == '\\' && name) {
      out += "\\\\";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\n' && !name && text.substr(at + 1, 2) == "  ") {
      out += '\n';
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F || c1Control || length == 0 || shaping ||
               (mode == Escape::NamesAscii && byte > 0x7F)) {
      size_t bytes = (mode == Escape::NamesAscii || shaping) && length > 0 ? length : (c1Control ? 2 : 1);
      for (size_t k = 0; k < bytes; ++k) out += hexEscape(byteAt(text, at + k), "\\x%02x");
      at += bytes;
      continue;
    } else {
      size_t bytes = length == 0 ? 1 : length;
      out.append(text.substr(at, bytes));
      at += bytes;
      continue;
    }
    ++at;
  }
  return out;
}
}  // namespace

std::string escapedForLine(std::string_view text) { return escaped(text, Escape::Names); }
std::string escapedToAscii(std::string_view text) { return escaped(text, Escape::NamesAscii); }
std::string withControlsEscaped(std::string_view line) { return escaped(line, Escape::ControlsOnly); }

}  // namespace harrowmint::pack
