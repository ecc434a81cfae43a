#pragma once

#include <string>
#include <vector>

namespace harrowmint::pack {

// What a verb found wrong with its input, as messages for the user, all
// collected so that one run shows every one of them. A refusal stops the
// verb before it writes anything; a warning does not. The failure that ends
// a verb travels in its return value (tool_outcome.h), not here.
struct Diagnostics {
  std::vector<std::string> refusals;
  std::vector<std::string> warnings;

  void refuse(std::string message) { refusals.push_back(std::move(message)); }
  void warn(std::string message) { warnings.push_back(std::move(message)); }
  bool refused() const { return !refusals.empty(); }
};

}  // namespace harrowmint::pack
