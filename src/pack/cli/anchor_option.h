#pragma once

// --anchor CERT.pem, which pack and verify take as often as given: the
// roots a developer trusts, beside Apple's, for the chains of their own
// test certificates.

#include <optional>

#include "pack/cli/command_line.h"
#include "pack/report/problem.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

// Every --anchor among parsed's options read into anchors, in their order;
// the failure for one that cannot be read or holds no certificate
// ("--anchor FILE: holds no PEM certificate"), nullopt when all were read.
std::optional<Problem> readAnchorOptions(const Parsed& parsed, TrustAnchors& anchors);

}  // namespace harrowmint::pack
