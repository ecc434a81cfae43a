/*
 * Checks that a report record survives being encoded to a string and decoded again, and that a
 * string which is not exactly one whole record decodes to nothing. The first test sends a record
 * with its failure, problems, facts and output failure filled in through both functions and
 * compares the parts; the second cuts, extends or forges the encoded text. An empty record and an
 * empty string are different things: the former decodes, the latter does not.
 */
#include "pack/report/report_record.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_name_printing.h"

namespace harrowmint::pack {
namespace {

// Every byte a message or a name can hold crosses as it is: NUL, the unit
// separator, newlines, colons and digits that look like the codec's own
// lengths, bytes outside UTF-8.
TEST(ReportRecord, CrossesWithEveryByteAndNameIntact) {
  // The length is given because the literal holds a NUL, at which a plain conversion would stop.
  // Its 14 bytes are the 13 written ones and the terminating NUL, so the string ends in a NUL too.
  const std::string odd = std::string(
      "a\0b\x1f"
      "c\n12:d,\xff:",
      14);
  ReportRecord record;
  record.failure = fatal(ErrorName::MalformedFrame, odd + " stopped", Naming::AfterColon);
  record.problems.push_back({Severity::Warning, ErrorName::InvalidArgument, odd});
  // This one carries the odd bytes in the text after the error's name, and a severity changed by
  // as(), so both have to cross.
  record.problems.push_back(failedWith("x: cannot be read", ErrorName::AccessDenied, "; " + odd).as(Severity::Refusal));
  JsonValue detail = JsonValue::object();
  // The largest 64-bit unsigned value: a codec that went through a double or a signed integer
  // would not give it back.
  detail.add("path", JsonValue::of(odd)).add("count", JsonValue::of(uint64_t{18446744073709551615u}));
  detail.add("items", JsonValue::array({JsonValue::of(true), JsonValue::null(), JsonValue::object()}));
  // The two facts are opposites: text without JSON, then JSON with an empty text. Absent JSON must
  // come back absent, not as a null value.
  record.facts.push_back({"bundle", odd, {}});
  record.facts.push_back({odd, "", detail});
  record.outputFailure = ErrorName::BrokenPipe;

  auto decoded = decodeReportRecord(encodeReportRecord(record));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(decoded->failure.has_value());
  EXPECT_EQ(decoded->failure->name, ErrorName::MalformedFrame);
  EXPECT_EQ(decoded->failure->message(), record.failure->message());
  ASSERT_EQ(decoded->problems.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(decoded->problems[i].severity, record.problems[i].severity);
    EXPECT_EQ(decoded->problems[i].name, record.problems[i].name);
    // The message is put together from the text, the naming and the tail, so comparing it checks
    // them together.
    EXPECT_EQ(decoded->problems[i].message(), record.problems[i].message());
  }
  ASSERT_EQ(decoded->facts.size(), 2u);
  EXPECT_EQ(decoded->facts[0].key, "bundle");
  EXPECT_EQ(decoded->facts[0].text, odd);
  EXPECT_FALSE(decoded->facts[0].json.has_value());
  EXPECT_EQ(decoded->facts[1].key, odd);
  ASSERT_TRUE(decoded->facts[1].json.has_value());
  EXPECT_EQ(jsonText(*decoded->facts[1].json), jsonText(detail));
  EXPECT_EQ(decoded->outputFailure, ErrorName::BrokenPipe);

  // A record with nothing to tell is still a record, and must not be taken for a helper that wrote
  // nothing.
  auto done = decodeReportRecord(encodeReportRecord({}));
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->failure.has_value());
  EXPECT_TRUE(done->problems.empty() && done->facts.empty() && !done->outputFailure);
}

// A helper that ended without a word, or a record cut or spoiled, is no
// record: never a verify that passes on nothing.
TEST(ReportRecord, WhatIsNoWholeRecordDecodesToNone) {
  ReportRecord record;
  record.problems.push_back({Severity::Warning, ErrorName::InvalidArgument, "a warning"});
  record.facts.push_back({"unpacked", "decompressed", {}});
  const std::string whole = encodeReportRecord(record);
  EXPECT_FALSE(decodeReportRecord("").has_value());
  // Tries each proper prefix, so a cut inside a length, inside a text or exactly between two
  // fields is refused alike.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(decodeReportRecord(whole.substr(0, cut)).has_value()) << cut;
  }
  // A whole record followed by one more well-formed field is refused as well: decoding has to use
  // up the input.
  EXPECT_FALSE(decodeReportRecord(whole + "1:0").has_value());
  EXPECT_FALSE(decodeReportRecord("1:1"
                                  "1:0"
                                  "3:999"
                                  "1:2"
                                  "0:"
                                  "0:")
                   .has_value());  // no such error name
  EXPECT_FALSE(decodeReportRecord("1:2").has_value());
  // This length does not fit in 64 bits; it must be refused, not wrapped round to a small number.
  EXPECT_FALSE(decodeReportRecord("99999999999999999999999:0").has_value());
}

}  // namespace
}  // namespace harrowmint::pack
