#pragma once

// The one channel by which the packing tool's verbs tell what went wrong: a
// problem with its severity and its error's name, the problems one run
// collects, and how a verb, or a step of one, ended. Only the verbs print
// them (verb.h).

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

// Where a problem's message gives the error's name, between what and then.
enum class Naming {
  Parenthesised,  // "what (Name)": "x: cannot be created (AccessDenied)"
  AfterColon,     // "what: Name": "x: the launcher cannot decompress it: MalformedFrame"
  AfterWord,      // "what Name": "x: cannot be read; the launcher would stop with NotDir"
  Unnamed,        // "what": the sentence says all, or, empty, the refusals say why
};

// A problem for the user: how far it reaches, the error that names it, and
// the parts of its message, which message() puts together. The tool prints
// it after "warning: ", "refused: " or "error: ". A warning or refusal that
// no failing call brought is named InvalidArgument: it is about what the
// tool was given.
struct Problem {
  Severity severity = Severity::Fatal;
  ErrorName name = ErrorName::InvalidArgument;
  std::string what;
  Naming naming = Naming::Unnamed;
  std::string then;  // after the name

  // The one phrasing of every problem's message.
  std::string message() const {
    std::string text = what;
    std::string_view shown = errorNameText(name);
    switch (naming) {
      case Naming::Parenthesised:
        text.append(" (").append(shown).append(")");
        break;
      case Naming::AfterColon:
        text.append(": ").append(shown);
        break;
      case Naming::AfterWord:
        text.append(" ").append(shown);
        break;
      case Naming::Unnamed:
        break;
    }
    return text.append(then);
  }

  // The same problem, reaching as far as severity.
  Problem as(Severity reach) const& {
    Problem same = *this;
    same.severity = reach;
    return same;
  }
};

// The name of error as text, for a message that gives it in a sentence of its own.
inline std::string errorText(ErrorName error) { return std::string(errorNameText(error)); }

// A fatal problem: what failed, followed by the error's name in parentheses
// and then: "x: cannot be created (AccessDenied)".
inline Problem failedWith(std::string_view what, ErrorName error, std::string_view then = {}) {
  return Problem{Severity::Fatal, error, std::string(what), Naming::Parenthesised, std::string(then)};
}

// A fatal problem named error, whose message names it as naming says.
inline Problem fatal(ErrorName error, std::string what, Naming naming = Naming::Unnamed) {
  return Problem{Severity::Fatal, error, std::move(what), naming, {}};
}

// The message of failedWith(what, error), for a message that goes on after it.
inline std::string withError(std::string_view what, ErrorName error) { return failedWith(what, error).message(); }

// The warnings and refusals a verb found, in the order found, all collected
// so that one run shows every one of them. The fatal problem that ends a
// verb travels in its return value (ToolOutcome), not here. They also
// know the run's --strict policy: what pack warns about in a bundle that
// will not work as signed or shipped is a refusal under --strict.
class Diagnostics {
 public:
  Diagnostics() = default;
  // A run under --strict when strict is true.
  explicit Diagnostics(bool strict) : strict_(strict) {}
  bool strict() const { return strict_; }

  void warn(std::string message) {
    problems_.push_back({Severity::Warning, ErrorName::InvalidArgument, std::move(message)});
  }
  void refuse(std::string message) {
    problems_.push_back({Severity::Refusal, ErrorName::InvalidArgument, std::move(message)});
  }
  // The --strict policy: message as a warning, or under --strict as a
  // refusal marked " (--strict)". Returns whether it refused.
  bool strictly(std::string message) {
    if (!strict_) {
      warn(std::move(message));
      return false;
    }
    refuse(std::move(message) + " (--strict)");
    return true;
  }
  // problem as a warning or a refusal, as its severity says (a fatal one is
  // taken for a refusal: the verb goes on checking).
  void add(Problem problem) {
    if (problem.severity == Severity::Fatal) problem.severity = Severity::Refusal;
    problems_.push_back(std::move(problem));
  }
  bool refused() const { return !messages(Severity::Refusal).empty(); }
  // Every warning and refusal, in the order found.
  const std::vector<Problem>& problems() const { return problems_; }
  // The messages of one severity, in their order.
  std::vector<std::string> messages(Severity severity) const {
    std::vector<std::string> found;
    for (const Problem& problem : problems_) {
      if (problem.severity == severity) found.push_back(problem.message());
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
  bool strict_ = false;
  std::vector<Problem> problems_;
};

// How a verb, or a step of one, ended: done, or the one fatal problem that
// ended it. That problem's message is empty only when the verb stopped on
// refusals (Diagnostics), which then say all there is to say.
class [[nodiscard]] ToolOutcome {
 public:
  ToolOutcome() = default;
  ToolOutcome(Problem failure) : failure_(std::move(failure)) { failure_->severity = Severity::Fatal; }

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const Problem& failure() const { return *failure_; }

 private:
  std::optional<Problem> failure_;
};

}  // namespace harrowmint::pack
