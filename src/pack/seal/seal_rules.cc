/*
 * Reads a seal's rules into compiled patterns and finds the one that decides a path. readSealRules
 * checks the bounds and types, has each pattern translated by pcrePatternOf and compiled under
 * match limits, and gives up on the whole set at the first bad rule. bestSealRule then tries the
 * rules in turn on a path. Each rule keeps one match block that every match writes to, and copies
 * of a rule share it, so two threads must not match with the same rules at once.
 */
#include "pack/seal/seal_rules.h"

#include <pcre2.h>

#include <cmath>

namespace harrowmint::pack {

// PCRE2's compiled pattern, and what a match needs, freed with it.
struct CompiledPattern {
  // PCRE2's free functions accept null, so a pattern whose setup stopped halfway can still be
  // destroyed.
  pcre2_code* code = nullptr;
  pcre2_match_data* matchData = nullptr;
  pcre2_match_context* context = nullptr;
  ~CompiledPattern() {
    pcre2_match_context_free(context);
    pcre2_match_data_free(matchData);
    pcre2_code_free(code);
  }
};

namespace {
// The steps, backtracking depth and memory (KiB) one match may take: far
// more than a real rule takes on a real path, far less than a second.
constexpr uint32_t kMatchSteps = 1'000'000;
constexpr uint32_t kMatchDepth = 10'000;
// 8 * 1024 KiB is 8 MiB, the unit pcre2_set_heap_limit takes being KiB.
constexpr uint32_t kMatchHeapKib = 8 * 1024;

bool isRepetition(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// A bracket expression from at (its '['), copied with every backslash made
// literal; at is left past its ']'. False when it does not close.
bool copyBracket(std::string_view posix, size_t& at, std::string& out) {
  out += '[';
  ++at;
  // A ']' right after '[' or "[^" is a member, not the end: "[]a]" holds ']' and 'a'.
  if (at < posix.size() && posix[at] == '^') out += posix[at++];
  if (at < posix.size() && posix[at] == ']') out += posix[at++];
  while (at < posix.size() && posix[at] != ']') {
    if (posix[at] == '[' && at + 1 < posix.size() &&
        (posix[at + 1] == ':' || posix[at + 1] == '=' || posix[at + 1] == '.')) {
      // The ']' of a class must not end the bracket: in "[[:digit:]_]" the class starts at 1, its
      // ":]" is found at 8, and at moves on to the '_' at 10.
      const char kind = posix[at + 1];
      size_t close = posix.find(std::string{kind, ']'}, at + 2);
      if (close == std::string_view::npos) return false;
      out.append(posix.substr(at, close + 2 - at));
      at = close + 2;
      continue;
    }
    // PCRE2 would read "[\d]" as the digits; doubled, the backslash stays a member beside 'd'.
    if (posix[at] == '\\') {
      out += "\\\\";
    } else {
      out += posix[at];
    }
    ++at;
  }
  if (at >= posix.size()) return false;
  out += ']';
  ++at;
  return true;
}
}  // namespace

std::optional<std::string> pcrePatternOf(std::string_view posix) {
  std::string out;
  bool afterRepetition = false;
  for (size_t at = 0; at < posix.size();) {
    const char c = posix[at];
    if (isRepetition(c)) {
      // "a+?" stops here at the '?', which PCRE2 would take as a lazy '+'.
      if (afterRepetition) return std::nullopt;
      if (c == '{') {
        // Copied through its '}' in one step, so "{2,3}" counts as a single repetition.
        size_t close = posix.find('}', at);
        if (close == std::string_view::npos) return std::nullopt;
        out.append(posix.substr(at, close + 1 - at));
        at = close + 1;
      } else {
        out += c;
        ++at;
      }
      afterRepetition = true;
      continue;
    }
    afterRepetition = false;
    if (c == '[') {
      if (!copyBracket(posix, at, out)) return std::nullopt;
      continue;
    }
    // Refusing "(*" also keeps a pattern from setting PCRE2 options at its start, as "(*UTF)"
    // does.
    if (c == '(' && at + 1 < posix.size() && (posix[at + 1] == '?' || posix[at + 1] == '*' || posix[at + 1] == '+'))
      return std::nullopt;
    if (c == '\\') {
      if (at + 1 >= posix.size()) return std::nullopt;
      const char quoted = posix[at + 1];
      // The braces end the number: "\10" becomes "\g{1}0", group 1 and then a literal 0.
      if (quoted >= '1' && quoted <= '9') {
        out += "\\g{";
        out += quoted;
        out += '}';
      } else if ((quoted >= 'a' && quoted <= 'z') || (quoted >= 'A' && quoted <= 'Z') ||
                 (quoted >= '0' && quoted <= '9') || static_cast<unsigned char>(quoted) >= 0x80) {
        // The backslash is dropped because PCRE2 gives many escaped letters a meaning: "\d" must
        // match the letter d.
        out += quoted;
      } else {
        out += '\\';
        out += quoted;
      }
      at += 2;
      continue;
    }
    out += c;
    ++at;
  }
  return out;
}

namespace {
// The pattern compiled as the signing side's regcomp reads it: "." takes a
// newline too and "$" is only the end; nullptr when it does not compile.
std::shared_ptr<CompiledPattern> compile(const std::string& posix) {
  auto pcre = pcrePatternOf(posix);
  if (!pcre) return nullptr;
  auto compiled = std::make_shared<CompiledPattern>();
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre->data()), pcre->size(),
                                 PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (compiled->code == nullptr) return nullptr;
  // Room for one pair of offsets is enough, since only whether a rule matches is asked.
  compiled->matchData = pcre2_match_data_create(1, nullptr);
  compiled->context = pcre2_match_context_create(nullptr);
  if (compiled->matchData == nullptr || compiled->context == nullptr) return nullptr;
  pcre2_set_match_limit(compiled->context, kMatchSteps);
  pcre2_set_depth_limit(compiled->context, kMatchDepth);
  pcre2_set_heap_limit(compiled->context, kMatchHeapKib);
  return compiled;
}

// A rule's weight: a whole number a 32-bit unsigned holds.
std::optional<unsigned> weightOf(const PlistValue& value) {
  auto number = value.number();
  // The range is tested before the cast, which is undefined for a value that does not fit. NaN
  // fails the floor comparison.
  if (!number || *number < 0 || *number > 4294967295.0 || std::floor(*number) != *number) return std::nullopt;
  return static_cast<unsigned>(*number);
}

// A rule's flag: absent is false; present, it must be a boolean.
bool readFlag(const PlistValue& rule, std::string_view key, bool& flag) {
  const PlistValue* value = rule.find(key);
  // True means readable, not set: an absent key leaves flag at the default it came with.
  if (value == nullptr) return true;
  if (value->kind != PlistValue::Kind::Boolean) return false;
  flag = value->boolean;
  return true;
}

// The rules already read are dropped, so a caller never applies part of a set.
SealRules invalid(std::string why) { return SealRules{{}, std::move(why)}; }
}  // namespace

SealRules readSealRules(const PlistValue& rules) {
  // Both bounds are tested before the patterns they cover are compiled.
  if (rules.entries.size() > kMaxSealRules)
    return invalid("holds " + std::to_string(rules.entries.size()) + " rules, more than this check takes (" +
                   std::to_string(kMaxSealRules) + ")");
  SealRules read;
  for (const auto& [pattern, value] : rules.entries) {
    if (pattern.size() > kMaxSealRuleBytes)
      return invalid("a rule's pattern is " + std::to_string(pattern.size()) +
                     " bytes, longer than this check takes (" + std::to_string(kMaxSealRuleBytes) + ")");
    SealRule rule;
    rule.pattern = pattern;
    if (value.kind == PlistValue::Kind::Boolean) {
      // True means sealed as usual, so it is the false value that omits.
      rule.omit = !value.boolean;
    } else if (value.kind == PlistValue::Kind::Dictionary) {
      if (const PlistValue* weight = value.find("weight")) {
        auto whole = weightOf(*weight);
        if (!whole) return invalid("the rule " + pattern + " has a weight that is no whole number");
        rule.weight = *whole;
      }
      if (!readFlag(value, "omit", rule.omit) || !readFlag(value, "optional", rule.optional) ||
          !readFlag(value, "nested", rule.nested))
        return invalid("the rule " + pattern + " has a setting of the wrong type");
    } else {
      return invalid("the rule " + pattern + " is neither a boolean nor a dictionary");
    }
    rule.compiled = compile(pattern);
    if (!rule.compiled) return invalid("the rule " + pattern + " is no regular expression");
    read.rules.push_back(std::move(rule));
  }
  return read;
}

RuleMatch bestSealRule(const SealRules& rules, std::string_view path) {
  RuleMatch best;
  for (const SealRule& rule : rules.rules) {
    // The search may match anywhere in the path; a rule that is to hold from its start needs its
    // own '^'.
    int result = pcre2_match(rule.compiled->code, reinterpret_cast<PCRE2_SPTR>(path.data()), path.size(), 0, 0,
                             rule.compiled->matchData, rule.compiled->context);
    if (result == PCRE2_ERROR_NOMATCH) continue;
    // Zero is a match too: PCRE2 returns it when a pattern's groups outnumber the block's one
    // pair. A negative result discards the best so far, since this rule might have outweighed it.
    if (result < 0) return RuleMatch{nullptr, true};
    // Of two matching rules with weights 20 and 1000, the second wins in either order. The null
    // test lets a rule of weight 0 win when it stands alone. The pointer leads into rules, which
    // must outlive the result.
    if (best.rule == nullptr || rule.weight > best.rule->weight) best.rule = &rule;
  }
  return best;
}

}  // namespace harrowmint::pack
