#pragma once

// A certificate chain checked as macOS checks a code signature's: from the
// leaf, through intermediates the signature carries, to one of Apple's
// pinned roots (apple_roots.h) or a root given with --anchor, every
// certificate valid at the time given. Apple's critical extensions on code
// signing certificates are known to the check, not refused as unhandled.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pack/seal/openssl_handles.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

// What the leaf must be for: its extended key usage, where it has one,
// must allow code signing; a timestamp authority's must be for time stamping.
enum class ChainUse { CodeSigning, Timestamping };

struct CertificateChain {
  std::vector<CertificateHandle> path;  // leaf first, the root last; empty when it does not hold
  std::string root;                     // the root's name: "Apple Root CA", or an anchor's subject
  bool rootByAnchor = false;            // the root is one given with --anchor
  std::optional<std::string> failure;   // why it does not hold: "the certificate chain ends in ..."
};

// The chain of leaf through the certificates offered (any order; roots
// among them are trusted only by their fingerprints) at the time at
// (seconds since 1970).
CertificateChain verifyCertificateChain(X509* leaf, STACK_OF(X509) * offered, const TrustAnchors& anchors, int64_t at,
                                        ChainUse use);

// The OIDs (dotted) of every extension certificate carries.
std::set<std::string> certificateMarks(X509* certificate);

}  // namespace harrowmint::pack
