#pragma once

// Apple's root certificates, pinned by the SHA-256 of their DER bytes: the
// anchors that chains of Developer ID, Apple Development, Mac App Store and
// Apple's own code signatures, and of Apple's timestamp authority, end in.
// A certificate is one of them when its fingerprint is one of these, never
// by its name. Also the certification authorities that issue Apple's own
// code signing certificates, which make a signer "Apple".

#include <optional>
#include <string_view>

namespace harrowmint::pack {

// The root's name ("Apple Root CA", "Apple Root CA - G2", "Apple Root CA -
// G3") when sha256 (32 bytes) is its certificate's fingerprint.
std::optional<std::string_view> appleRootNamed(std::string_view sha256);

// Whether sha256 is the fingerprint of an Apple Code Signing Certification
// Authority, the issuer of Apple's own code.
bool isAppleCodeSigningAuthority(std::string_view sha256);

}  // namespace harrowmint::pack
