#pragma once

// A code signature's secure timestamp: the RFC 3161 token that a timestamp
// authority signed over the hash of the signature's own value, which
// proves when the signature was made. Its time is the time at which the
// signer's chain must have been valid.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

struct TimestampVerdict {
  std::optional<int64_t> time;  // when the authority signed it (seconds since 1970), once it reads
  std::string authority;        // the authority's certificate's name
  std::string root;             // the root its chain ends in, when it holds
  bool rootByAnchor = false;
  std::optional<std::string> failure;  // why it does not hold
};

// The token in tokenDer (a DER ContentInfo of SignedData holding TSTInfo)
// against signatureValue, the bytes of the signature it must stamp: its
// message imprint the hash of them, its signature by the authority's
// certificate, that certificate's chain to Apple's roots or an anchor at
// the token's own time.
TimestampVerdict verifyTimestampToken(std::string_view tokenDer, std::string_view signatureValue,
                                      const TrustAnchors& anchors);

}  // namespace harrowmint::pack
