#pragma once

// A bundle's seal, _CodeSignature/CodeResources, written as codesign writes
// it for a macOS app: its default rules in both forms (rules, of the old
// signature format, and rules2), every file below the seal's root hashed by
// them (files: SHA-1 of what the old rules cover; files2: SHA-256 of all),
// symbolic links by their target, and nested code (frameworks, dylibs,
// helper apps, XPC services, plug-ins) by its code directory hash and its
// designated requirement, once its own signature is found to hold.

#include <string>
#include <vector>

#include "pack/seal/bundle_seal.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

struct WrittenSeal {
  std::string codeResources;  // the XML property list
  size_t files = 0;           // entries of files2
  // Nested code that cannot be sealed: unsigned, signed ad hoc, or whose
  // signature does not hold, each by its path below the bundle's folder.
  std::vector<SealProblem> refused;
};

// The seal of the bundle at folder, whose main executable (below the seal's
// root, as "MacOS/App") and Info.plist are bound by the signature itself
// and so left out, as are _CodeSignature and a stapled ticket. Nested
// code's signatures chain to Apple's roots or to anchors.
WrittenSeal writeSeal(const std::string& folder, const std::string& mainExecutable, const TrustAnchors& anchors);

}  // namespace harrowmint::pack
