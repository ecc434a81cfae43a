#pragma once

// The rules of a bundle's seal (rules2 in _CodeSignature/CodeResources), by
// which macOS judges each path below the seal's root: left out, optional,
// or nested code checked by its own signature. Their patterns are POSIX
// extended regular expressions, as the signing side compiles them; here
// they are matched by PCRE2 with limits on its steps, depth and memory, so
// that no seal can make the check take unbounded time or memory.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/bundle/property_list.h"

namespace harrowmint::pack {

// The most rules, and the longest pattern, a seal may have: real seals have
// about a dozen rules of under a hundred bytes.
inline constexpr size_t kMaxSealRules = 1024;
inline constexpr size_t kMaxSealRuleBytes = 1024;

// The pattern as PCRE2 reads the same POSIX extended regular expression:
// a backslash inside brackets is itself, \1 to \9 are backreferences, and
// any other backslash quotes the character after it. nullopt for what the
// POSIX syntax leaves undefined and PCRE2 would read as its own extensions:
// "(?", "(*", "(+", a repetition of a repetition, a trailing backslash.
std::optional<std::string> pcrePatternOf(std::string_view posix);

struct CompiledPattern;

// One rule.
struct SealRule {
  std::string pattern;
  unsigned weight = 1;
  bool omit = false;  // also for a rule set to false
  bool optional = false;
  bool nested = false;
  std::shared_ptr<CompiledPattern> compiled;
};

struct SealRules {
  std::vector<SealRule> rules;
  // Why macOS takes the rules as invalid (errSecCSResourceRulesInvalid), or
  // over this check's bounds; then rules is empty.
  std::optional<std::string> invalid;
};

// The rules of rules2, a dictionary of pattern to true, to false (an
// omission) or to a dictionary whose weight is a whole number from 0 up and
// whose omit, optional and nested are booleans. Anything else, a pattern
// that does not compile, more than kMaxSealRules rules or a pattern over
// kMaxSealRuleBytes makes them invalid.
SealRules readSealRules(const PlistValue& rules);

// The rule for path: the one of the greatest weight that matches it, the
// first of those listed when weights are equal; nullptr when none matches.
// overBound is set when matching a rule against path passes PCRE2's limits
// (then the result is nullptr).
struct RuleMatch {
  const SealRule* rule = nullptr;
  bool overBound = false;
};
RuleMatch bestSealRule(const SealRules& rules, std::string_view path);

}  // namespace harrowmint::pack
