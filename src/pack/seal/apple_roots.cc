#include "pack/seal/apple_roots.h"

#include <array>

namespace harrowmint::pack {

namespace {
struct Pinned {
  std::string_view name;
  std::string_view sha256;  // hexadecimal, as Apple publishes fingerprints
};

// As the trust anchors of Apple's published Security sources list them
// (SecAppleAnchor.c): the production roots only, never the test roots.
constexpr std::array<Pinned, 3> kAppleRoots{{
    {"Apple Root CA", "b0b1730ecbc7ff4505142c49f1295e6eda6bcaed7e2c68c5be91b5a11001f024"},
    {"Apple Root CA - G2", "c2b9b042dd57830e7d117dac55ac8ae19407d38e41d88f3215bc3a890444a050"},
    {"Apple Root CA - G3", "63343abfb89a6a03ebb57e9b3f5fa7be7c4f5c756f3017b3a8c488c3653e9179"},
}};

// The issuers of Apple's own code signing certificates, from the same
// sources.
constexpr std::array<Pinned, 2> kAppleCodeSigningAuthorities{{
    {"Apple Code Signing Certification Authority", "5bdab1288fc16892fef50c658db54f1e2e19cf8f71cc55f77de2b95e051e2562"},
    {"Apple Code Signing Certification Authority (2017)",
     "76843e4c6e3acb216134a57ba8aff512e394672b3966b996da80f009ee7b4645"},
}};

bool fingerprintIs(std::string_view sha256, std::string_view hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (sha256.size() * 2 != hex.size()) return false;
  for (size_t i = 0; i < sha256.size(); ++i) {
    auto byte = static_cast<unsigned char>(sha256[i]);
    if (hex[2 * i] != kDigits[byte >> 4] || hex[2 * i + 1] != kDigits[byte & 0xf]) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string_view> appleRootNamed(std::string_view sha256) {
  for (const Pinned& root : kAppleRoots) {
    if (fingerprintIs(sha256, root.sha256)) return root.name;
  }
  return std::nullopt;
}

bool isAppleCodeSigningAuthority(std::string_view sha256) {
  for (const Pinned& authority : kAppleCodeSigningAuthorities) {
    if (fingerprintIs(sha256, authority.sha256)) return true;
  }
  return false;
}

}  // namespace harrowmint::pack
