#pragma once

// The CMS signature of a code signature, verified as macOS verifies it
// before it trusts who signed code: SignedData over the primary code
// directory, detached; the signer's signature over its signed attributes;
// those attributes bound to every code directory present (messageDigest,
// and Apple's code directory hash attributes); the signer's chain to
// Apple's roots, or to a root given with --anchor, valid at the secure
// timestamp's time; and the timestamp itself. Who signed comes from the
// certificates' marks, the team from the leaf's subject, never from text
// found in the bytes.
//
// One call, bytes in and a record out, so that what signs code can check
// its own work with the same rules as verify.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/seal/signer_kind.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

// The wording of a failed binding, for each code directory it concerns.
inline constexpr std::string_view kNotCoveredText =
    "the signature does not cover this code directory: the code or its signature changed after signing";

struct CmsVerdict {
  SignerKind kind = SignerKind::Unknown;  // Unknown unless the signature holds: nothing else proves who signed
  std::string commonName;                 // the leaf's subject CN, as it says
  std::string team;                       // the leaf's subject OU
  std::optional<int64_t> timestamp;       // the secure timestamp's time (seconds since 1970, UTC)
  std::string timestampAuthority;         // its signer's name
  std::optional<int64_t> signingTime;     // the signing-time attribute, which the signer states
  std::string chainRoot;                  // the root the leaf's chain ends in ("Apple Root CA"), when it holds
  bool chainByAnchor = false;             // that root was given with --anchor
  std::vector<std::string> failures;      // each rule that fails, in words; none: the signature holds
  std::vector<std::string> warnings;      // what holds but a release needs: a missing timestamp
  bool unreadable = false;                // the blob is no CMS SignedData at all: a broken code signature

  bool holds() const { return failures.empty(); }
};

// codeDirectories: the bytes of every code directory of the signature as
// stored, the primary (slot 0) first, then the alternates (slots 0x1000
// up); cms: the CMS blob's content (without its blob header); anchors: the
// roots trusted besides Apple's. The team is compared with the primary code
// directory's team identifier.
CmsVerdict verifyCmsSignature(const std::vector<std::string_view>& codeDirectories, std::string_view cms,
                              const TrustAnchors& anchors);

}  // namespace harrowmint::pack
