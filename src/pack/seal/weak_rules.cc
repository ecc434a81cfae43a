/*
 * Walks the entries of rules2 once and answers with the first omission outside a fixed list or,
 * failing that, with the lack of a catch-all rule. Patterns are compared as text and never run as
 * regular expressions, so the same pattern spelled another way does not match the list.
 */
#include "pack/seal/weak_rules.h"

#include <array>
#include <string_view>

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
constexpr std::array<std::string_view, 4> kAllowedOmissions = {
    "^(.*/)?\\.DS_Store$",
    "^Info\\.plist$",
    "^PkgInfo$",
    "^Resources/.*\\.lproj/locversion.plist$",
};

bool omits(const PlistValue& rule) {
  if (rule.kind == PlistValue::Kind::Boolean) return !rule.boolean;
  return rule.isTrue("omit");
}
}  // namespace

std::optional<std::string> weakRulesProblem(const PlistValue& rules2) {
  bool coversAll = false;
  for (const auto& [pattern, rule] : rules2.entries) {
    // Only the bare boolean true counts as cover: "^.*" set to false or to a dictionary goes on to
    // the omission test.
    if (pattern == "^.*" && rule.kind == PlistValue::Kind::Boolean && rule.boolean) {
      coversAll = true;
      continue;
    }
    if (!omits(rule)) continue;
    bool allowed = false;
    for (std::string_view omission : kAllowedOmissions) allowed = allowed || pattern == omission;
    if (!allowed)
      return "its rules (rules2) are weak: they leave out " + escapedForLine(pattern) +
             ", which macOS allows no bundle to leave out";
  }
  if (!coversAll) return std::string("its rules (rules2) are weak: they do not cover every file (\"^.*\" set to true)");
  return std::nullopt;
}

}  // namespace harrowmint::pack
