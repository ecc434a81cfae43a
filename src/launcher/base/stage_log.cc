/*
 * Writes progress lines and the final error line straight to standard error, past any stdio
 * buffer. stageLog sends its pieces one by one through writeLogPiece, while writeErrorLine builds
 * its line first; both hold the standard-error lock through a scope guard, so every return
 * releases it. Write failures end here and reach no caller.
 */
#include "launcher/base/stage_log.h"

#include <cstring>

#include "launcher/base/file_calls.h"
#include "launcher/base/platform.h"

namespace harrowmint {

namespace {
constexpr int kStandardError = 2;

class StandardErrorGuard {
 public:
  StandardErrorGuard() { platform::lockStandardError(); }
  ~StandardErrorGuard() { platform::unlockStandardError(); }
  StandardErrorGuard(const StandardErrorGuard&) = delete;
  StandardErrorGuard& operator=(const StandardErrorGuard&) = delete;
};

// An empty piece counts as written, so the line goes on after it.
bool writePiece(std::string_view piece) { return piece.empty() || writeAll(kStandardError, piece).ok(); }

bool writeLogPiece(const LogPiece& piece) {
  switch (piece.kind) {
    case LogPiece::Kind::Text:
      return writePiece(piece.textValue);
    case LogPiece::Kind::Number: {
      char digits[48];
      return writePiece(formatDecimal(piece.numberValue, digits));
    }
    case LogPiece::Kind::Error:
      return writePiece("error.") && writePiece(errorNameText(piece.errorValue));
  }
  return false;
}
}  // namespace

std::string_view formatDecimal(__int128 value, char* out) {
  // Work on the magnitude as unsigned so that the most negative value works too.
  unsigned __int128 magnitude =
      value < 0 ? ~static_cast<unsigned __int128>(value) + 1 : static_cast<unsigned __int128>(value);
  // The largest magnitude, 2 to the power 127, has 39 digits; with a sign that makes the 40 bytes
  // out must hold.
  char reversed[40];
  size_t count = 0;
  // Digits come out lowest first: -305 is stored as 5, 0, 3, then copied backwards after the sign.
  // The body runs once even for zero, which gives "0".
  do {
    reversed[count++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (count > 0) out[length++] = reversed[--count];
  return std::string_view(out, length);
}

void stageLog(std::initializer_list<LogPiece> pieces) {
  StandardErrorGuard guard;
  for (const LogPiece& piece : pieces) {
    if (!writeLogPiece(piece)) return;
  }
}

void writeErrorLine(ErrorName error) {
  char line[4096];
  constexpr std::string_view kPrefix = "error: ";
  std::string_view name = errorNameText(error);
  size_t length = 0;
  std::memcpy(line, kPrefix.data(), kPrefix.size());
  length += kPrefix.size();
  std::memcpy(line + length, name.data(), name.size());
  length += name.size();
  line[length++] = '\n';
  // Taken only now, so the lock is held for the write alone.
  StandardErrorGuard guard;
  (void)writeAll(kStandardError, std::string_view(line, length));
}

}  // namespace harrowmint
