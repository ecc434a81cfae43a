#pragma once

// A ToolReport that keeps what the tool's work tells it, for unit tests
// that call a verb's work directly and look at what it said: the notes in
// their order, every fact (kept, as for a verb's JSON object), the output as
// one text, the warnings told early, and the progress as drawn.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::testing {

class CollectedReport : public pack::ToolReport {
 public:
  std::vector<std::string> notes;
  std::vector<pack::Fact> facts;
  std::string outputText;
  std::vector<std::string> toldWarnings;
  std::string progressText;
  // Set to make output fail from then on, as a closed pipe would.
  std::optional<ErrorName> failOutputWith;

  // The text of the fact named key, or nullopt when none came.
  std::optional<std::string> factText(std::string_view key) const {
    for (const pack::Fact& fact : facts) {
      if (fact.key == key) return fact.text;
    }
    return std::nullopt;
  }

  void note(std::string_view line) override { notes.emplace_back(line); }
  void fact(pack::Fact fact) override { facts.push_back(std::move(fact)); }
  bool output(std::string_view text) override {
    if (failOutputWith) {
      if (!outputFailure_) outputFailure_ = failOutputWith;
      return false;
    }
    outputText.append(text);
    return true;
  }
  std::optional<ErrorName> outputFailure() const override { return outputFailure_; }
  void outputFailedElsewhere(ErrorName error) override {
    if (!outputFailure_) outputFailure_ = error;
  }
  void tellWarnings(pack::Diagnostics& diagnostics) override {
    for (std::string& line : diagnostics.takeWarnings()) toldWarnings.push_back(std::move(line));
  }
  void progress(std::string_view text) override { progressText.append(text); }

 private:
  std::optional<ErrorName> outputFailure_;
};

}  // namespace harrowmint::testing
