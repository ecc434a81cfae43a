#pragma once

// What a bundle's checked code signature means for shipping it: one line for
// the user, and the warnings or refusals that pack and verify give alike.

#include <string>
#include <string_view>

#include "pack/report/json_writer.h"
#include "pack/report/problem.h"
#include "pack/seal/bundle_seal.h"

namespace harrowmint::pack {

// What macOS does with an app whose signature does not hold, as the
// warnings say it.
inline constexpr std::string_view kSignatureRefused = "macOS will refuse to open the app: its signature does not hold";

// "signature: Developer ID Application: Example Corp (TEAM123456), timestamp
// 2023-03-13 01:26 UTC, chain to Apple Root CA, hardened runtime; seal: 37
// files hold; ticket: none". The signer is "none", "broken code signature:
// <why>" (one there that does not read: its superblob, a code directory or
// its CMS blob), "ad hoc", "ad hoc, by the linker",
// or, for a certificate whose CMS signature holds, the leaf's common name
// (led by its kind, "Apple Development, ...", where the name does not start
// with it), its secure timestamp or "no secure timestamp", the root its
// chain ends in ("(trusted with --anchor)" for a root given so) and whether
// the hardened runtime is on; a CMS signature that does not hold is "does
// not hold (it names "...")", never a kind. The seal "none", "N files hold"
// or "N paths do not hold"; the ticket "none" or "a file is in the ticket's
// place, not checked". Its values as they are (names unescaped): a line
// escapes it where it is printed.
std::string signatureLine(const BundleSignature& signature);

// The same as a JSON object: {"summary": the line after "signature: ",
// "signer": "none" | "broken" | "ad hoc" | "ad hoc, by the linker" |
// "certificate", "certificate": the kind the certificates prove ("Developer
// ID Application", ...) or null, "common_name", "team", "timestamp" (ISO
// 8601, UTC), "chain" (the root) or null, "chain_trusted_with_anchor",
// "signature_failures": [the CMS signature's failures], "hardened_runtime",
// "seal": {"sealed", "files_hold", "problems": [{"path", "why"}]},
// "ticket": "none" | "unchecked", "nested_code": count}.
std::string signatureJson(const BundleSignature& signature);
// The same as a JSON value, for a fact.
JsonValue signatureDetail(const BundleSignature& signature);

// Into diagnostics, each path named below shownBundle: every path that does
// not hold (a CMS signature's failures among them), and a last line saying
// that macOS will refuse the app (kSignatureRefused), all warnings, or under
// --strict refusals; an app unsigned, signed ad hoc, without a secure
// timestamp, without the hardened runtime or without a ticket is a warning
// (never more: ad hoc builds are what testing uses).
void judgeSignature(const BundleSignature& signature, std::string_view shownBundle, Diagnostics& diagnostics);

// Whether diagnostics hold judgeSignature's warning that macOS will refuse
// the app (kSignatureRefused).
bool appSignatureRefused(const Diagnostics& diagnostics);

// What macOS does with a download that is not signed for distribution.
inline constexpr std::string_view kDownloadRefused = "macOS will refuse to open this download from the internet";

// The same for the download itself, the bundle at shownBundle, into
// diagnostics as warnings, under --strict refusals: one line where it is not
// signed for distribution (unsigned, ad hoc, signed by the linker, or with
// a certificate other than a Developer ID Application one), else every
// path that does not hold and a last line saying macOS will refuse the
// download; a missing secure timestamp is a warning.
void judgeDownloadSignature(const BundleSignature& signature, std::string_view shownBundle, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
