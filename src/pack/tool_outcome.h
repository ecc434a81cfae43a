#pragma once

#include <optional>
#include <string>
#include <utility>

#include "launcher/base/error_name.h"

namespace harrowmint::pack {

// Why a verb stopped: its error and the line for the user, which the tool
// prints after "error: ". The message is empty only when the verb stopped on
// refusals (Diagnostics), which then say all there is to say.
struct ToolFailure {
  ErrorName name;
  std::string message;
};

// what, followed by the error's name in parentheses: "x: cannot be created
// (AccessDenied)".
inline ToolFailure failedWith(std::string what, ErrorName error) {
  std::string message = std::move(what) + " (" + std::string(errorNameText(error)) + ")";
  return ToolFailure{error, std::move(message)};
}

// How a verb, or a step of one, ended: done, or the one failure that ended it.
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
