/*
 * Reduces the text of a code requirement to an identifier and a team, and tests signed code
 * against that pair. identityRequirementOf returns nullopt for text outside the shape it accepts,
 * and satisfies compares its result with what a verified signature shows.
 */
#include "pack/seal/designated_requirement.h"

#include <cctype>

namespace harrowmint::pack {

namespace {
// The value after at in text (a quoted string or a bare word), or nullopt.
std::optional<std::string> valueAt(std::string_view text, size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  if (at >= text.size()) return std::nullopt;
  if (text[at] == '"') {
    size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string value(text.substr(at + 1, close - at - 1));
    // Escapes are not decoded here, so a value holding one is refused rather than compared in the
    // wrong form.
    if (value.find('\\') != std::string::npos) return std::nullopt;
    return value;
  }
  size_t end = at;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                               text[end] == '-' || text[end] == '_'))
    ++end;
  if (end == at) return std::nullopt;
  return std::string(text.substr(at, end - at));
}
}  // namespace

std::optional<IdentityRequirement> identityRequirementOf(std::string_view text) {
  constexpr std::string_view kIdentifier = "identifier ";
  constexpr std::string_view kTeam = "certificate leaf[subject.OU] =";
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.starts_with("designated => ")) text.remove_prefix(14);
  if (!text.starts_with(kIdentifier) || text.find("anchor apple generic") == std::string_view::npos)
    return std::nullopt;
  // An "or" outside parentheses would make either side enough.
  int depth = 0;
  // In "(a or b)" the depth is 1 at the " or ", which is passed over; in "a or b" it is 0 and the
  // text is refused.
  for (size_t at = 0; at + 4 <= text.size(); ++at) {
    if (text[at] == '(') ++depth;
    if (text[at] == ')') --depth;
    if (depth == 0 && text.substr(at, 4) == " or ") return std::nullopt;
  }
  auto identifier = valueAt(text, kIdentifier.size());
  size_t team = text.rfind(kTeam);
  if (!identifier || team == std::string_view::npos) return std::nullopt;
  auto teamValue = valueAt(text, team + kTeam.size());
  if (!teamValue) return std::nullopt;
  return IdentityRequirement{*identifier, *teamValue};
}

// cms is tested before it is dereferenced. The team compared is the one from the verified
// certificate, and both comparisons are exact, case included.
bool satisfies(const Signing& signing, const IdentityRequirement& requirement) {
  return signing.isSigned && signing.signer == Signer::Certificate && signing.cms && signing.cms->holds() &&
         signing.identifier == requirement.identifier && signing.cms->team == requirement.team;
}

}  // namespace harrowmint::pack
