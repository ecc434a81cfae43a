#pragma once

// Whether a seal's rules leave room for files it does not cover, as macOS
// judges them before it trusts a seal under strict validation
// (errSecCSWeakResourceRules).

#include <optional>
#include <string>

#include "pack/bundle/property_list.h"

namespace harrowmint::pack {

// Why the rules of rules2 are weak, or nullopt: they must hold "^.*" set to
// true, and every omission (omit set, or a rule set to false) must be one
// of the four macOS allows a bundle: .DS_Store anywhere, Info.plist,
// PkgInfo and Resources/*.lproj/locversion.plist.
std::optional<std::string> weakRulesProblem(const PlistValue& rules2);

}  // namespace harrowmint::pack
