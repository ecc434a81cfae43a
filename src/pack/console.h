#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error_name.h"
#include "pack/tool_outcome.h"

namespace harrowmint::pack {

// Lines for the user: results on standard output, problems on standard
// error, prefixed "harrowmint-pack: ". printOut lines are informational
// (checks passed, what was written): setQuiet(true) drops them for the rest
// of the run, while problems are still printed. What a verb exists to print,
// such as a listing, goes through writeOutput, quiet or not.
//
// A write to standard output that fails is remembered: the first failure's
// error is standardOutputFailure(), and nothing more is written there, so
// that the verb can end with it (a listing stops at once). Failures on
// standard error are ignored, as there is nowhere left to report them.
void setQuiet(bool quiet);
void printOut(std::string_view line);
// text to standard output as it is; false once standard output has failed.
bool writeOutput(std::string_view text);
std::optional<ErrorName> standardOutputFailure();
// Takes over a failure that a helper process met on the same standard output.
void noteStandardOutputFailure(ErrorName error);
// What the verb made whatever became of its report ("the bundle X.app was
// written"), for the line that tells a failure of standard output, so that
// a lost report does not pass for lost work; empty until a verb says so.
void noteWorkDone(std::string done);
const std::string& workDone();
void printError(std::string_view line);
void printWarning(std::string_view line);
void printRefusal(std::string_view line);
// The warnings collected so far, printed now and taken out of diagnostics,
// where lines that follow (a summary, the progress) must come after them.
void tellWarnings(Diagnostics& diagnostics);

// A result of a check, for a verb that can give its results as JSON: by
// default the line "key: text" (as printOut, so quiet drops it); after
// gatherFacts(true) it is kept instead, with json, its value as a JSON
// value (a string of text when json is empty), for gatheredFacts().
struct Fact {
  std::string key;
  std::string text;
  std::string json;
};
void gatherFacts(bool gather);
void printFact(std::string_view key, std::string_view text, std::string_view json = {});
// Facts found by a helper process, kept as if found here.
void addFact(Fact fact);
// Drops the facts kept so far: a helper process reports only its own.
void forgetFacts();
const std::vector<Fact>& gatheredFacts();

// 1536 -> "1.5 KiB"; below 1 KiB the bytes ("812 B").
std::string formatBytes(uint64_t bytes);

}  // namespace harrowmint::pack
