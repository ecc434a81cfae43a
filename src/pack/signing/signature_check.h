#pragma once

// The check a freshly signed bundle or file passes before signing is called
// done, in one call: everything verify checks of a code signature (every
// page, every special slot, the seal, nested code, and the CMS of every
// slice: its binding to the code directories, its chain to Apple's roots or
// to a root given with --anchor, its timestamp).

#include <string>
#include <vector>

#include "pack/seal/bundle_seal.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

struct SignedCodeCheck {
  BundleSignature signature;          // as verify reads it (for a plain file: its signer and problems)
  std::vector<std::string> failures;  // each path and why; empty when all holds
};

// The check of the bundle (a folder) or Mach-O file at path; shown names it
// in failures. A signature that is not a certificate's, or whose CMS does
// not hold, fails.
SignedCodeCheck checkSignedCode(const std::string& path, const std::string& shown, const TrustAnchors& anchors);

}  // namespace harrowmint::pack
