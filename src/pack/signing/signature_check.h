#pragma once

// The check a freshly signed bundle or file passes before signing is called
// done: everything verify checks of a code signature (every page, every
// special slot, the seal, nested code), and the CMS of every slice verified
// with libcrypto over its code directory, chained to Apple's root or to a
// root given with --anchor, Apple's critical code-signing marks known.
// One call, so that verify's own CMS check can take its place.

#include <string>
#include <vector>

#include "pack/seal/bundle_seal.h"

namespace harrowmint::pack {

// Apple Root CA, pinned by its SHA-256 fingerprint.
inline constexpr std::string_view kAppleRootCaSha256 =
    "B0B1730ECBC7FF4505142C49F1295E6EDA6BCAED7E2C68C5BE91B5A11001F024";

struct SignedCodeCheck {
  BundleSignature signature;     // as verify reads it (for a plain file: its signer and problems)
  std::string chain;             // "chain to <root's common name>", with " (trusted with --anchor)"
  std::vector<std::string> failures;  // each path and why; empty when all holds
};

// The check of the bundle (a folder) or Mach-O file at path. anchors are
// PEM files of further roots to trust.
SignedCodeCheck checkSignedCode(const std::string& path, const std::vector<std::string>& anchors);

}  // namespace harrowmint::pack
