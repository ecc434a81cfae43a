#pragma once

#include <initializer_list>
#include <string_view>

#include "launcher/base/error_name.h"
#include "launcher/base/timestamp.h"

namespace harrowmint {

// One argument of a progress line: a text for "{s}", a number or an error
// for "{}".
class LogArg {
 public:
  static LogArg text(std::string_view value) { return LogArg(Kind::Text, value, 0, {}); }
  static LogArg number(__int128 value) { return LogArg(Kind::Number, {}, value, {}); }
  static LogArg error(ErrorName value) { return LogArg(Kind::Error, {}, 0, value); }

  enum class Kind { Text, Number, Error };
  Kind kind;
  std::string_view textValue;
  __int128 numberValue;
  ErrorName errorValue;

 private:
  LogArg(Kind k, std::string_view t, __int128 n, ErrorName e) : kind(k), textValue(t), numberValue(n), errorValue(e) {}
};

// Writes one progress line to standard error under the standard-error lock.
// "{s}" is replaced by a text as it stands, "{}" by a signed decimal number or
// by "error." and an error's name; the arguments are taken in order. Each
// piece goes straight to descriptor 2, unbuffered; a failed write drops the
// rest of the line. Never fails towards its caller.
void stageLog(std::string_view lineTemplate, std::initializer_list<LogArg> args = {});

// The run's final line, "error: <name>\n", assembled in a 4096-byte buffer and
// written in one piece under the lock.
void writeErrorLine(ErrorName error);

// Decimal text of value into out (at least 40 bytes); returns the text.
std::string_view formatDecimal(__int128 value, char* out);

}  // namespace harrowmint
