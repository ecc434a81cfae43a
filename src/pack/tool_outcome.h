#pragma once

// The one channel by which the packing tool's verbs tell what went wrong: a
// problem with its severity, the problems one run collects, and how a verb,
// or a step of one, ended. Only the verbs' edge (verb.h) prints them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/base/error_name.h"

namespace harrowmint::pack {

// How far a problem reaches, as an archive library ranks its returns
// (warn, failed, fatal): a warning lets the verb go on and do its work; a
// refusal lets it go on checking, so that one run names every refusal, but
// stops it before it writes anything; a fatal problem ends the verb at once.
enum class Severity { Warning, Refusal, Fatal };

// A message for the user; the tool prints it after "warning: ", "refused: "
// or "error: ".
struct Problem {
  Severity severity;
  std::string message;
};

// The name of error as text, for the messages that give it.
inline std::string errorText(ErrorName error) { return std::string(errorNameText(error)); }

// what failed, followed by the error's name in parentheses: "x: cannot be
// created (AccessDenied)". Some messages give the name after ": " or in a
// sentence instead; those texts are as the user has always seen them.
inline std::string withError(std::string_view what, ErrorName error) {
  return std::string(what) + " (" + errorText(error) + ")";
}

// The warnings and refusals a verb found, in the order found, all collected
// so that one run shows every one of them. The fatal problem that ends a
// verb travels in its return value (ToolOutcome), not here.
class Diagnostics {
 public:
  void warn(std::string message) { problems_.push_back({Severity::Warning, std::move(message)}); }
  void refuse(std::string message) { problems_.push_back({Severity::Refusal, std::move(message)}); }
  bool refused() const { return !messages(Severity::Refusal).empty(); }
  // The messages of one severity, in their order.
  std::vector<std::string> messages(Severity severity) const {
    std::vector<std::string> found;
    for (const Problem& problem : problems_) {
      if (problem.severity == severity) found.push_back(problem.message);
    }
    return found;
  }
  // Hands the warnings collected so far over, to be told now rather than at
  // the verb's end; the refusals stay.
  std::vector<std::string> takeWarnings() {
    std::vector<std::string> taken = messages(Severity::Warning);
    std::erase_if(problems_, [](const Problem& problem) { return problem.severity == Severity::Warning; });
    return taken;
  }

 private:
  std::vector<Problem> problems_;
};

// The fatal problem that ended a verb: its error and the line for the user.
// The message is empty only when the verb stopped on refusals (Diagnostics),
// which then say all there is to say.
struct ToolFailure {
  ErrorName name;
  std::string message;
};

// A fatal problem whose message is withError(what, error).
inline ToolFailure failedWith(std::string_view what, ErrorName error) {
  return ToolFailure{error, withError(what, error)};
}

// How a verb, or a step of one, ended: done, or the one fatal problem that
// ended it.
class [[nodiscard]] ToolOutcome {
 public:
  ToolOutcome() = default;
  ToolOutcome(ToolFailure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const ToolFailure& failure() const { return *failure_; }

 private:
  std::optional<ToolFailure> failure_;
};

}  // namespace harrowmint::pack
