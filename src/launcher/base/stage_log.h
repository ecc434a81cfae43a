#pragma once

#include <initializer_list>
#include <string_view>

#include "launcher/base/error_name.h"
#include "launcher/base/timestamp.h"

namespace harrowmint {

// One piece of a progress line: a text, written as it stands (the line's own
// words and the values it names alike), a number in signed decimal, or an
// error as "error." and its name.
class LogPiece {
 public:
  LogPiece(std::string_view text) : kind(Kind::Text), textValue(text) {}  // NOLINT: implicit, texts are most pieces
  LogPiece(const char* text) : LogPiece(std::string_view(text)) {}        // NOLINT: likewise, for literals
  static LogPiece number(__int128 value) {
    LogPiece piece(Kind::Number);
    piece.numberValue = value;
    return piece;
  }
  static LogPiece error(ErrorName value) {
    LogPiece piece(Kind::Error);
    piece.errorValue = value;
    return piece;
  }

  enum class Kind { Text, Number, Error };
  Kind kind;
  std::string_view textValue;
  __int128 numberValue = 0;
  ErrorName errorValue = {};

 private:
  explicit LogPiece(Kind k) : kind(k) {}
};

// Writes one progress line, its pieces in order, to standard error under the
// standard-error lock. Each piece goes straight to descriptor 2, unbuffered
// (an error as two writes, "error." and its name; an empty text as none); a
// failed write drops the rest of the line. Never fails towards its caller.
void stageLog(std::initializer_list<LogPiece> pieces);

// The run's final line, "error: <name>\n", assembled in a 4096-byte buffer and
// written in one piece under the lock.
void writeErrorLine(ErrorName error);

// Decimal text of value into out (at least 40 bytes); returns the text.
std::string_view formatDecimal(__int128 value, char* out);

}  // namespace harrowmint
