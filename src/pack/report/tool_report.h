#pragma once

// What the tool's work has to say to its user, said through a report that
// the verb hands down, so that nothing below the verbs writes to a stream:
// the verbs' printer (verb.h) is the one implementation that writes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/base/error_name.h"
#include "pack/report/json_writer.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// A result of a check, for a verb that can give its results as JSON, with
// its values as they are (names unescaped): the line "key: text", text
// escaped for a line by the printer, or, where the results are gathered for
// one object, the member key with json as its value (text as a string
// when there is none).
struct Fact {
  std::string key;
  std::string text;
  std::optional<JsonValue> json;
};

class ToolReport {
 public:
  virtual ~ToolReport() = default;

  // An informational line (checks passed, what was written), which a quiet
  // run drops.
  virtual void note(std::string_view line) = 0;
  // A check's result: a line as note's, or kept for the verb's JSON object.
  virtual void fact(Fact fact) = 0;

  // What the verb exists to print (a listing), quiet or not; false once
  // standard output has failed, so that the work can stop at once.
  virtual bool output(std::string_view text) = 0;
  // The first failure of standard output, whichever process met it.
  virtual std::optional<ErrorName> outputFailure() const = 0;
  virtual void outputFailedElsewhere(ErrorName error) = 0;

  // The warnings collected so far, told now and taken out of diagnostics,
  // where lines that follow (a summary, the progress) must come after them.
  virtual void tellWarnings(Diagnostics& diagnostics) = 0;

  // The progress, as its bar draws it: text for standard error as it is
  // (a carriage return, a terminal control), never escaped.
  virtual void progress(std::string_view text) = 0;
};

}  // namespace harrowmint::pack
