#pragma once

// What a bundle's checked code signature means for shipping it: one line for
// the user, and the warnings or refusals that pack and verify give alike.

#include <string>
#include <string_view>

#include "pack/report/json_writer.h"
#include "pack/report/problem.h"
#include "pack/seal/bundle_seal.h"

namespace harrowmint::pack {

// "signature: Developer ID, team ABCDE12345, hardened runtime; seal: 37
// files hold; ticket: stapled". The signer is "none", "broken code
// signature: <why>" (one there that does not read), "ad hoc", "ad hoc, by
// the linker", or the certificate's kind with the team and whether the
// hardened runtime is on; the seal "none", "N files hold" or "N paths do
// not hold"; the ticket "stapled" or "none". Its values as they are (the
// team unescaped): a line escapes it where it is printed.
std::string signatureLine(const BundleSignature& signature);

// The same as a JSON object: {"summary": the line after "signature: ", "signer": "none" | "broken" | "ad hoc" | "ad
// hoc, by the linker" | "certificate", "certificate": kind or null, "team": or null, "hardened_runtime", "seal":
// {"sealed", "files_hold", "problems": [{"path", "why"}]}, "ticket": "stapled" | "none", "nested_code": count}.
std::string signatureJson(const BundleSignature& signature);
// The same as a JSON value, for a fact.
JsonValue signatureDetail(const BundleSignature& signature);

// Into diagnostics, each path named below shownBundle: every path that does
// not hold, and a last line saying that Gatekeeper will refuse the app,
// all warnings, or under --strict refusals; an app unsigned, signed ad hoc,
// without the hardened runtime or without a stapled ticket is a warning
// (never more: ad hoc builds are what testing uses).
void judgeSignature(const BundleSignature& signature, std::string_view shownBundle, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
