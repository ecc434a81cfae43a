#pragma once

// What a helper process of the tool (the unpacking of verify and extract)
// has to tell the tool, as one record: how its work ended, the problems it
// found with their names, and its facts, encoded for the pipe between them
// and decoded on the other side in this one place.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error_name.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

struct ReportRecord {
  std::optional<Problem> failure;          // how the work ended: none when it was done
  std::vector<Problem> problems;           // warnings and refusals, in the order found
  std::vector<Fact> facts;                 // in the order told
  std::optional<ErrorName> outputFailure;  // the first failure of standard output it met
};

// The record as bytes: every part a length in decimal, ":" and the part's
// bytes, so that no byte of a message, a name or a fact can be taken for a
// separator.
std::string encodeReportRecord(const ReportRecord& record);

// The record of bytes that encodeReportRecord made; nullopt for anything
// else: nothing (a helper that ended without a word), bytes cut short or
// left over, a number out of its range.
std::optional<ReportRecord> decodeReportRecord(std::string_view bytes);

}  // namespace harrowmint::pack
