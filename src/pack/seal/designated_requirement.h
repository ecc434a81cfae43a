#pragma once

// The requirement a seal records for nested code, as macOS judges nested
// code by it rather than by its code directory hash: codesign's designated
// requirement of code signed with a certificate names its identifier and
// its team (the leaf certificate's subject OU), so the same team's code
// signed again still satisfies it.

#include <optional>
#include <string>
#include <string_view>

#include "pack/seal/signed_code.h"

namespace harrowmint::pack {

struct IdentityRequirement {
  std::string identifier;
  std::string team;
};

// The identifier and team of a requirement in the text form codesign
// writes: `identifier "X" and anchor apple generic and ... certificate
// leaf[subject.OU] = TEAM`, each value quoted or a bare word; nullopt for
// any other requirement (a cdhash, no team, no Apple anchor, an "or" at the
// top), which the code directory hash then stands in for.
std::optional<IdentityRequirement> identityRequirementOf(std::string_view text);

// Whether signing satisfies requirement: signed with a certificate whose
// CMS signature holds, with that identifier, and with that team in its
// verified leaf.
bool satisfies(const Signing& signing, const IdentityRequirement& requirement);

}  // namespace harrowmint::pack
