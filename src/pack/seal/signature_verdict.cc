#include "pack/seal/signature_verdict.h"

#include <ctime>

#include "pack/report/name_encoding.h"
#include "pack/seal/utc_time.h"

namespace harrowmint::pack {

namespace {
std::string counted(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Who signed, as the certificates prove it: the leaf's common name, led by
// the kind its marks prove where the name does not start with it; the
// secure timestamp; the root of the chain.
std::string certificateText(const BundleSignature& signature) {
  const CmsVerdict& cms = *signature.cms;
  if (!cms.holds()) {
    std::string text = "does not hold";
    if (!cms.commonName.empty()) text += " (it names \"" + escapedForLine(cms.commonName) + "\")";
    return text;
  }
  std::string kind(signerKindName(cms.kind));
  std::string text = escapedForLine(cms.commonName);
  if (!cms.commonName.starts_with(kind)) text = kind + (text.empty() ? "" : ", " + text);
  text += cms.timestamp ? ", timestamp " + utcMinuteText(*cms.timestamp) : ", no secure timestamp";
  text += ", chain to " + escapedForLine(cms.chainRoot) + (cms.chainByAnchor ? " (trusted with --anchor)" : "");
  return text;
}

std::string signerText(const BundleSignature& signature) {
  if (!signature.isSigned) return "none";
  switch (signature.signer) {
    case Signer::AdHoc:
      return "ad hoc";
    case Signer::LinkerSigned:
      return "ad hoc, by the linker";
    case Signer::Certificate:
      break;
  }
  std::string text = signature.cms ? certificateText(signature) : "does not hold";
  text += signature.hardenedRuntime ? ", hardened runtime" : ", no hardened runtime";
  return text;
}

// The time as JSON: "2023-03-12T23:28:41Z", or null.
std::string jsonTime(const std::optional<int64_t>& seconds) {
  if (!seconds) return "null";
  time_t time = static_cast<time_t>(*seconds);
  struct tm parts {};
  char text[32];
  if (gmtime_r(&time, &parts) == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "null";
  return jsonString(text);
}
}  // namespace

std::string signatureLine(const BundleSignature& signature) {
  std::string seal = "none";
  if (!signature.problems.empty()) {
    seal = counted(signature.problems.size(), "path does not hold", "paths do not hold");
  } else if (signature.sealed) {
    seal = counted(signature.sealedFiles, "file holds", "files hold");
  }
  return "signature: " + signerText(signature) + "; seal: " + seal +
         "; ticket: " + std::string(ticketText(signature.ticket));
}

std::string signatureJson(const BundleSignature& signature) {
  auto stringOrNull = [](const std::string& text) { return text.empty() ? std::string("null") : jsonString(text); };
  auto list = [](const std::vector<std::string>& texts) {
    std::string items;
    for (const std::string& text : texts) items += std::string(items.empty() ? "" : ", ") + jsonString(text);
    return "[" + items + "]";
  };
  // The line's signer, but for a certificate only the kind of signer: who
  // it is has members of its own.
  const bool certificate = signature.isSigned && signature.signer == Signer::Certificate;
  std::string signer = certificate ? "certificate" : signerText(signature);
  CmsVerdict cms = signature.cms.value_or(CmsVerdict{});
  std::string kind = certificate && signature.cms && cms.holds() ? std::string(signerKindName(cms.kind)) : "";
  std::string problems;
  for (const SealProblem& problem : signature.problems) {
    problems += std::string(problems.empty() ? "" : ", ") + "{\"path\": " + jsonString(problem.path) +
                ", \"why\": " + jsonString(problem.why) + "}";
  }
  std::string line = signatureLine(signature);
  return "{\"summary\": " + jsonString(std::string_view(line).substr(std::string_view("signature: ").size())) +
         ", \"signer\": " + jsonString(signer) + ", \"certificate\": " + stringOrNull(kind) +
         ", \"common_name\": " + stringOrNull(cms.commonName) + ", \"team\": " + stringOrNull(signature.team) +
         ", \"timestamp\": " + jsonTime(cms.timestamp) + ", \"chain\": " + stringOrNull(cms.chainRoot) +
         ", \"chain_trusted_with_anchor\": " + (cms.chainByAnchor ? "true" : "false") +
         ", \"signature_failures\": " + list(cms.failures) +
         ", \"hardened_runtime\": " + (signature.hardenedRuntime ? "true" : "false") +
         ", \"seal\": {\"sealed\": " + (signature.sealed ? "true" : "false") +
         ", \"files_hold\": " + std::to_string(signature.sealedFiles) + ", \"problems\": [" + problems +
         "]}, \"ticket\": " + jsonString(signature.ticket == TicketState::None ? "none" : "unchecked") +
         ", \"nested_code\": " + std::to_string(signature.nestedCode) + "}";
}

void judgeSignature(const BundleSignature& signature, std::string_view shownBundle, Diagnostics& diagnostics) {
  const std::string bundle(shownBundle);
  auto judge = [&](std::string message) { diagnostics.strictly(std::move(message)); };
  for (const SealProblem& problem : signature.problems) {
    judge(bundle + "/" + escapedForLine(problem.path) + ": " + problem.why);
  }
  if (!signature.problems.empty()) {
    judge(bundle + ": " + std::string(kSignatureRefused) + " (" + counted(signature.problems.size(), "path", "paths") +
          "): Gatekeeper says it is damaged and can't be opened, and macOS may end it at launch; sign it again "
          "after the last change");
  }
  if (!signature.isSigned) {
    diagnostics.warn(bundle +
                     ": the app is not signed; Gatekeeper will not open it once downloaded: sign it with a "
                     "Developer ID and notarize it (docs/shipping.md)");
    return;
  }
  if (signature.signer != Signer::Certificate) {
    diagnostics.warn(bundle +
                     ": the app is signed ad hoc, which is for testing; Gatekeeper will not open it once "
                     "downloaded: sign it with a Developer ID and notarize it (docs/shipping.md)");
    return;
  }
  if (signature.cms) {
    for (const std::string& warning : signature.cms->warnings)
      diagnostics.warn(bundle + ": " + warning + " (codesign --timestamp)");
  }
  if (!signature.hardenedRuntime) {
    diagnostics.warn(bundle +
                     ": signed without the hardened runtime, which notarization requires (codesign --options "
                     "runtime)");
  }
  if (signature.ticket == TicketState::None) {
    diagnostics.warn(bundle +
                     ": no notarization ticket is stapled (Contents/CodeResources); a Mac that cannot reach "
                     "Apple when the app is first opened refuses it: notarize it and run xcrun stapler staple");
  }
}

bool appSignatureRefused(const Diagnostics& diagnostics) {
  for (const std::string& warning : diagnostics.messages(Severity::Warning)) {
    if (warning.find(kSignatureRefused) != std::string::npos) return true;
  }
  return false;
}

void judgeDownloadSignature(const BundleSignature& signature, std::string_view shownBundle, Diagnostics& diagnostics) {
  const std::string bundle(shownBundle);
  auto judge = [&](std::string message) { diagnostics.strictly(std::move(message)); };
  // Its paths are not worth naming until it is signed to be shipped: an
  // unsigned or ad hoc download has no seal to break.
  if (!signature.isSigned || signature.signer != Signer::Certificate) {
    judge(bundle + ": " + std::string(kDownloadRefused) + ": sign it");
    return;
  }
  for (const SealProblem& problem : signature.problems) {
    judge(bundle + "/" + escapedForLine(problem.path) + ": " + problem.why);
  }
  if (!signature.problems.empty()) {
    judge(bundle + ": " + std::string(kDownloadRefused) + ": its signature does not hold (" +
          counted(signature.problems.size(), "path", "paths") + "); sign it again after the last change");
    return;
  }
  if (signature.cms && signature.cms->kind != SignerKind::DeveloperId) {
    judge(bundle + ": " + std::string(kDownloadRefused) + ": it is signed as " +
          std::string(signerKindName(signature.cms->kind)) + ", not with a Developer ID Application certificate");
  }
  if (signature.cms) {
    for (const std::string& warning : signature.cms->warnings)
      diagnostics.warn(bundle + ": the download: " + warning + " (codesign --timestamp)");
  }
}

}  // namespace harrowmint::pack
