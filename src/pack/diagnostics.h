#pragma once

#include <string>
#include <vector>

namespace harrowmint::pack {

// What a verb found wrong with its input, as messages for the user. A
// refusal stops the verb before it writes anything; a warning does not.
struct Diagnostics {
  std::vector<std::string> refusals;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;  // failures while working, after the checks passed

  void refuse(std::string message) { refusals.push_back(std::move(message)); }
  void warn(std::string message) { warnings.push_back(std::move(message)); }
  void fail(std::string message) { errors.push_back(std::move(message)); }
  bool refused() const { return !refusals.empty(); }
};

}  // namespace harrowmint::pack
