#pragma once

#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

// The verify verb: whether a first start of bundle would succeed, judged with
// the launcher's own code. Checks, in order: the identity the launcher's
// lookup reads from Contents/Info.plist (a regular file: a FIFO, socket or
// device there is named, never waited on), one the launcher accepts (and
// CFBundleExecutable, with an executable file at Contents/MacOS/<it>); the
// payload it would pick, not named *.app.zst, a regular file likewise; the
// workspace paths of a first start within the launcher's limits
// (judgeWorkspacePaths; its warning into diagnostics); a warning into
// diagnostics when the payload's frames carry no content checksum; the
// payload decompressed (checksums compared) and extracted by the launcher's
// stages in a temporary folder, without a warning; no two names in one
// folder of the archive that differ only in ASCII case; every archive entry
// present there as the archive says (kind, size, link target); exactly one
// top-level entry, a folder ending in ".app" other than backup.app in any
// ASCII case, whose own Info.plist names an executable regular file in its
// Contents/MacOS (shipped_bundle_checks.h, unpacked_bundle_checks.h). Tells
// report each passed check as a fact; the first failed one is the failure,
// with its error (an identity refused: the refusals in diagnostics, and no
// message). The temporary folder is removed.
// What pack warns about in a bundle it makes is a warning here too: a
// launcher that does not start on a Mac, a link in the archive that is
// absolute or leaves the app. Under --strict (diagnostics.strict()), as with pack --strict, these are
// refusals, and verify fails on them once every other check has passed.
// Every code signature's chain must end in Apple's roots or anchors. Last,
// the bundle's own signature, the download's (download_signature.h).
// The last fact says whether a first start would succeed, and, where the
// app's signature does not hold, that macOS will refuse the app all the same.
// The temporary folder is made in environment's TMPDIR (else /tmp).
ToolOutcome verifyBundle(Allocator& allocator, std::string_view bundle, const TrustAnchors& anchors,
                         char* const* environment, Diagnostics& diagnostics, ToolReport& report);

}  // namespace harrowmint::pack
