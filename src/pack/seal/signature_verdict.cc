#include "pack/seal/signature_verdict.h"

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
std::string counted(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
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
  std::string text = signature.certificate;
  if (!signature.team.empty()) text += ", team " + escapedForLine(signature.team);
  text += signature.hardenedRuntime ? ", hardened runtime" : ", no hardened runtime";
  return text;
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
         "; ticket: " + (signature.ticketStapled ? "stapled" : "none");
}

std::string signatureJson(const BundleSignature& signature) {
  auto stringOrNull = [](const std::string& text) { return text.empty() ? std::string("null") : jsonString(text); };
  // The line's signer, but for a certificate only the kind of signer: its
  // name and team have members of their own.
  std::string signer =
      signature.isSigned && signature.signer == Signer::Certificate ? "certificate" : signerText(signature);
  std::string problems;
  for (const SealProblem& problem : signature.problems) {
    problems += std::string(problems.empty() ? "" : ", ") + "{\"path\": " + jsonString(problem.path) +
                ", \"why\": " + jsonString(problem.why) + "}";
  }
  std::string line = signatureLine(signature);
  return "{\"summary\": " + jsonString(std::string_view(line).substr(std::string_view("signature: ").size())) +
         ", \"signer\": " + jsonString(signer) + ", \"certificate\": " + stringOrNull(signature.certificate) +
         ", \"team\": " + stringOrNull(signature.team) +
         ", \"hardened_runtime\": " + (signature.hardenedRuntime ? "true" : "false") +
         ", \"seal\": {\"sealed\": " + (signature.sealed ? "true" : "false") +
         ", \"files_hold\": " + std::to_string(signature.sealedFiles) + ", \"problems\": [" + problems +
         "]}, \"ticket\": " + (signature.ticketStapled ? "\"stapled\"" : "\"none\"") +
         ", \"nested_code\": " + std::to_string(signature.nestedCode) + "}";
}

void judgeSignature(const BundleSignature& signature, std::string_view shownBundle, Diagnostics& diagnostics) {
  const std::string bundle(shownBundle);
  auto judge = [&](std::string message) { diagnostics.strictly(std::move(message)); };
  for (const SealProblem& problem : signature.problems) {
    judge(bundle + "/" + escapedForLine(problem.path) + ": " + problem.why);
  }
  if (!signature.problems.empty()) {
    judge(bundle + ": its code signature does not hold (" + counted(signature.problems.size(), "path", "paths") +
          "): Gatekeeper will refuse to open the app, saying it is damaged and can't be opened, and macOS may "
          "end it at launch; sign it again after the last change");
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
  if (!signature.hardenedRuntime) {
    diagnostics.warn(bundle +
                     ": signed without the hardened runtime, which notarization requires (codesign --options "
                     "runtime)");
  }
  if (!signature.ticketStapled) {
    diagnostics.warn(bundle +
                     ": no notarization ticket is stapled (Contents/CodeResources); a Mac that cannot reach "
                     "Apple when the app is first opened refuses it: notarize it and run xcrun stapler staple");
  }
}

}  // namespace harrowmint::pack
