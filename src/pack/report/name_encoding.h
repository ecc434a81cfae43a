#pragma once

// Archive names and link targets are bytes. These turn them into text that
// no other name can produce and that cannot break the line or the JSON
// document it is put in.

#include <cstddef>
#include <string>
#include <string_view>

namespace harrowmint::pack {

// The length of the well-formed UTF-8 sequence starting at text[at], or 0:
// no overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
size_t utf8SequenceLength(std::string_view text, size_t at);

// Whether every byte of text belongs to a well-formed UTF-8 sequence.
bool isWellFormedUtf8(std::string_view text);

// A JSON string literal, quotes included, for text that isWellFormedUtf8:
// '"' and '\' escaped, newline, tab and carriage return as \n, \t, \r,
// the other control characters (below U+0020, and U+007F) as \u00XX,
// everything else as it is. A byte outside well-formed UTF-8
// becomes U+FFFD, so the result is always valid JSON, but then it no longer
// tells names apart: such text is for base64 instead.
std::string jsonString(std::string_view text);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64(std::string_view bytes);

// A name for one line of text output: '\' as "\\", tab, newline and
// carriage return as "\t", "\n", "\r", every other control character
// (C0, DEL, and C1 written in UTF-8), the bidirectional controls
// (U+202A-202E, U+2066-2069), the line and paragraph separators (U+2028,
// U+2029) and every byte outside well-formed UTF-8 (a lone 0x9b or 0x85
// too) as "\xHH" per byte. Other UTF-8 passes through. Distinct names give
// distinct results, the result holds no line break, and it looks like its
// bytes.
std::string escapedForLine(std::string_view text);

// A line for the terminal with its control characters, bidirectional
// controls, separators and bytes outside well-formed UTF-8 escaped as
// escapedForLine escapes them ("\\" stays as it is), so that nothing in it
// (an operand's raw bytes included) can move the cursor, reorder the text
// or start a line of its own; only a newline followed by two spaces, an
// indented line that continues the message, is kept.
std::string withControlsEscaped(std::string_view line);

// escapedForLine with every byte above 0x7F as "\xHH" too, for names that
// would otherwise look alike: "café" composed and decomposed.
std::string escapedToAscii(std::string_view text);

}  // namespace harrowmint::pack
