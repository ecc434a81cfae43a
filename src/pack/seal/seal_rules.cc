#include "pack/seal/seal_rules.h"

namespace harrowmint::pack {

SealRule::~SealRule() {
  if (compiled) regfree(&regex);
}

const SealRule* bestSealRule(const SealRules& rules, const std::string& path) {
  const SealRule* best = nullptr;
  for (const auto& rule : rules) {
    if (regexec(&rule->regex, path.c_str(), 0, nullptr, 0) != 0) continue;
    if (best == nullptr || rule->weight > best->weight) best = rule.get();
  }
  return best;
}

SealRules readSealRules(const PlistValue& rules) {
  SealRules read;
  for (const auto& [pattern, value] : rules.entries) {
    auto rule = std::make_unique<SealRule>();
    if (value.kind == PlistValue::Kind::Boolean) {
      if (!value.boolean) continue;
    } else if (value.kind == PlistValue::Kind::Dictionary) {
      if (const PlistValue* weight = value.find("weight"); weight != nullptr && weight->number())
        rule->weight = *weight->number();
      rule->omit = value.isTrue("omit");
      rule->optional = value.isTrue("optional");
      rule->nested = value.isTrue("nested");
    } else {
      continue;
    }
    if (regcomp(&rule->regex, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) continue;
    rule->compiled = true;
    read.push_back(std::move(rule));
  }
  return read;
}

}  // namespace harrowmint::pack
