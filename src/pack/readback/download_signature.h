#pragma once

// The signature of the download itself: the bundle pack wrote, whose code is
// the launcher, sealed with its Info.plist and payload. It is what macOS
// judges when a user opens what they downloaded, before the app inside
// exists, so it must be signed for distribution: with a Developer ID, its
// CMS signature holding, its seal intact.

#include <string>

#include "pack/report/problem.h"
#include "pack/report/tool_report.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

// The signature of bundle, checked as the app's is (every launcher slice,
// the Info.plist, the seal, every CMS signature chained to Apple's roots or
// anchors): a fact "download signature" with its line and JSON, and into
// diagnostics a warning, under --strict a refusal, where it is not signed
// for distribution or does not hold (judgeDownloadSignature).
void checkDownloadSignature(const std::string& bundle, const TrustAnchors& anchors, Diagnostics& diagnostics,
                            ToolReport& report);

}  // namespace harrowmint::pack
