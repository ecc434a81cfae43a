/*
 * Checks the text that the logging calls put on standard error, the decimal form of 128-bit
 * numbers and the printed error names. The first test compares several calls as one text, so the
 * order of the lines and any stray output count too; the other two compare returned text directly.
 */
#include "launcher/base/stage_log.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/captured_stderr.h"
#include "support/error_name_printing.h"

namespace harrowmint {
namespace {

// Pieces are written as they stand and in order: a text that looks like a
// placeholder is only text.
TEST(StageLog, WritesItsPiecesInOrder) {
  testing::CapturedStandardError captured;
  stageLog({"tarPath: ", "/w/{}x{s}.tar", "\n"});
  stageLog({"Time taken to decompress: ", LogPiece::number(-42), " ns\n"});
  stageLog({"Warning: Could not create symlink ", "a/b", " -> ", "c", ": ",
            LogPiece::error(ErrorName::PathAlreadyExists), "\n"});
  stageLog({"", "Harrowmint self-extractor v1.3 starting...\n", ""});
  // This form puts a colon and a space before the name, where LogPiece::error puts a dot.
  writeErrorLine(ErrorName::FileNotFound);
  EXPECT_EQ(captured.text(),
            "tarPath: /w/{}x{s}.tar\n"
            "Time taken to decompress: -42 ns\n"
            "Warning: Could not create symlink a/b -> c: error.PathAlreadyExists\n"
            "Harrowmint self-extractor v1.3 starting...\n"
            "error: FileNotFound\n");
}

TEST(StageLog, FormatsEverySigned128BitValue) {
  struct Case {
    __int128 value;
    std::string_view text;
  };
  const __int128 max = std::numeric_limits<__int128>::max();
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {1000000000, "1000000000"},
      {max, "170141183460469231731687303715884105727"},
      {-max - 1, "-170141183460469231731687303715884105728"},
  };
  for (const Case& c : cases) {
    // The longest text, that of the minimum, takes 40 characters: a sign and 39 digits.
    char digits[48];
    EXPECT_EQ(formatDecimal(c.value, digits), c.text);
  }
}

TEST(ErrorNames, PrintedExactly) {
  EXPECT_EQ(errorNameText(ErrorName::FileNotFound), "FileNotFound");
  EXPECT_EQ(errorNameText(ErrorName::DictionaryIdFlagUnsupported), "DictionaryIdFlagUnsupported");
  EXPECT_EQ(errorNameText(ErrorName::Timeout), "Timeout");
  // Timeout has to stay the last name: one added after it that raises the count makes this fail.
  EXPECT_EQ(static_cast<size_t>(ErrorName::Timeout), kErrorNameCount - 1);
}

}  // namespace
}  // namespace harrowmint
