#pragma once

// The roots a code signature's chain may end in besides Apple's: those a
// developer trusts with --anchor CERT.pem for their own test certificates.
// Apple's roots are always trusted (apple_roots.h); these come on top.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harrowmint::pack {

struct TrustAnchor {
  std::string der;      // the certificate
  std::string subject;  // its common name, else its whole subject, for "chain to <subject>"
};

struct TrustAnchors {
  std::vector<TrustAnchor> extra;  // empty: Apple's roots only
};

// Every certificate of the PEM file at path, in its order; why when the
// file cannot be read or holds none ("holds no PEM certificate").
std::variant<std::vector<TrustAnchor>, std::string> readAnchorFile(std::string_view path);

}  // namespace harrowmint::pack
