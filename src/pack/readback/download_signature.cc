/*
 * Checks the bundle's signature once, reports the result as a fact, then has that same result
 * judged into diagnostics.
 */
#include "pack/readback/download_signature.h"

#include "pack/seal/bundle_seal.h"
#include "pack/seal/signature_verdict.h"

namespace harrowmint::pack {

void checkDownloadSignature(const std::string& bundle, const TrustAnchors& anchors, Diagnostics& diagnostics,
                            ToolReport& report) {
  BundleSignature signature = checkBundleSignature(bundle, anchors);
  std::string line = signatureLine(signature);
  // Drops the 11 characters of the prefix, since the fact carries its own label.
  report.fact({"download signature", line.substr(std::string_view("signature: ").size()), signatureDetail(signature)});
  judgeDownloadSignature(signature, bundle, diagnostics);
}

}  // namespace harrowmint::pack
