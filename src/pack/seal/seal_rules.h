#pragma once

// The rules of a bundle's seal (rules2 in _CodeSignature/CodeResources), by
// which macOS judges each path below the seal's root: left out, optional,
// or nested code checked by its own signature.

#include <regex.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/bundle/property_list.h"

namespace harrowmint::pack {

// One rule: a regular expression on the path below the seal's root, as the
// signing side compiles it (POSIX extended, no case folding).
struct SealRule {
  regex_t regex{};
  bool compiled = false;
  double weight = 1;
  bool omit = false;
  bool optional = false;
  bool nested = false;
  SealRule() = default;
  SealRule(const SealRule&) = delete;
  ~SealRule();
};

using SealRules = std::vector<std::unique_ptr<SealRule>>;

// The rules of rules2, a dictionary of pattern to true or to a dictionary
// of weight, omit, optional and nested. A rule set to false, of another
// kind or whose pattern does not compile is passed over.
SealRules readSealRules(const PlistValue& rules);

// The rule for path: the one of the greatest weight that matches it, the
// first of those listed when weights are equal; nullptr when none matches.
const SealRule* bestSealRule(const SealRules& rules, const std::string& path);

}  // namespace harrowmint::pack
