/*
 * Prints the tool's lines, results to standard output and messages to standard error, and keeps
 * the state of the run in globals without a lock. The first failure on standard output is
 * remembered and ends all further writing there. Facts are either printed at once or, after
 * gatherFacts(true), collected for the caller to fetch.
 */
#include "pack/console.h"

#include <cstdio>

#include "launcher/base/file_calls.h"
#include "pack/name_encoding.h"

namespace harrowmint::pack {

namespace {
constexpr std::string_view kPrefix = "harrowmint-pack: ";
bool quietRun = false;
bool factsGathered = false;
std::vector<Fact> facts;
std::optional<ErrorName> outputFailure;
std::string doneDespiteOutput;

// Every line the tool prints passes here: whatever a name or value brings
// (a newline in a link target, an escape sequence in a plist value) is
// escaped, so that it cannot forge a line or act on the terminal.
std::string lineOf(std::string_view prefix, std::string_view line) {
  // Escaped before the newline is added, or the line's own ending would be escaped too.
  std::string text = withControlsEscaped(line);
  text.insert(0, prefix);
  text.push_back('\n');
  return text;
}

void writeLine(int fd, std::string_view prefix, std::string_view line) { (void)writeAll(fd, lineOf(prefix, line)); }
}  // namespace

void setQuiet(bool quiet) { quietRun = quiet; }
void printOut(std::string_view line) {
  if (!quietRun) (void)writeOutput(lineOf({}, line));
}
bool writeOutput(std::string_view text) {
  // After a failure nothing more is tried, so output cannot go on with a gap in it.
  if (outputFailure) return false;
  if (Status written = writeAll(1, text); !written) outputFailure = written.error();
  return !outputFailure;
}
std::optional<ErrorName> standardOutputFailure() { return outputFailure; }
void noteStandardOutputFailure(ErrorName error) {
  // The first error stays; a later one does not replace it.
  if (!outputFailure) outputFailure = error;
}
void noteWorkDone(std::string done) { doneDespiteOutput = std::move(done); }
const std::string& workDone() { return doneDespiteOutput; }
// Standard error ignores the quiet setting, and a failure to write there is dropped.
void printError(std::string_view line) { writeLine(2, std::string(kPrefix) + "error: ", line); }
void printWarning(std::string_view line) { writeLine(2, std::string(kPrefix) + "warning: ", line); }
void printRefusal(std::string_view line) { writeLine(2, std::string(kPrefix) + "refused: ", line); }

void gatherFacts(bool gather) { factsGathered = gather; }
void printFact(std::string_view key, std::string_view text, std::string_view json) {
  if (!factsGathered) {
    printOut(std::string(key) + ": " + std::string(text));
    return;
  }
  // An empty json means that the value is plain text, which is then quoted as a JSON string; a
  // number or list must be passed ready made.
  facts.push_back({std::string(key), std::string(text), json.empty() ? jsonString(text) : std::string(json)});
}
void addFact(Fact fact) { facts.push_back(std::move(fact)); }
void forgetFacts() { facts.clear(); }
const std::vector<Fact>& gatheredFacts() { return facts; }

std::string formatBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so larger values stay in TiB. 5242880 bytes become 5120, then 5, shown
  // as "5.0 MiB".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

void tellWarnings(Diagnostics& diagnostics) {
  for (const std::string& warning : diagnostics.takeWarnings()) printWarning(warning);
}

}  // namespace harrowmint::pack
