#pragma once

// The CMS signature of a code signature, made with libcrypto as codesign
// makes it: SignedData over the primary code directory, detached, SHA-256,
// with the signed attributes content type, signing time, message digest and
// Apple's two code directory hash attributes (1.2.840.113635.100.9.1, a
// plist of the cdhashes; 1.2.840.113635.100.9.2, the algorithm and full
// hash of each code directory), the identity's chain of certificates, and
// a secure timestamp token as an unsigned attribute.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pack/signing/identity.h"

namespace harrowmint::pack {

// The timestamp token (DER) for a signature's value, or why there is none.
struct TimestampToken {
  std::string der;
};
using Timestamper = std::function<std::variant<TimestampToken, std::string>(std::string_view signatureValue)>;

struct CmsRequest {
  // The code directories of one slice, the primary (slot 0) first; each is
  // SHA-256 here.
  std::vector<std::string_view> directories;
  const SigningIdentity* identity = nullptr;
  // The signing time; nullopt: now.
  std::optional<time_t> signingTime;
  // Asked for the timestamp once the signature is made; empty: none.
  Timestamper timestamper;
};

struct CmsSignature {
  std::string der;
};

// The CMS's DER bytes, or why it could not be made: libcrypto's failure,
// or the timestamper's sentence.
std::variant<CmsSignature, std::string> signCodeDirectories(const CmsRequest& request);

}  // namespace harrowmint::pack
