#include "pack/seal/signature_verdict.h"

#include "pack/report/name_encoding.h"

namespace harrowmint::pack {

namespace {
std::string counted(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string signerText(const BundleSignature& signature) {
  if (!signature.isSigned) {
    return signature.brokenSignature.empty() ? "none" : "broken code signature: " + signature.brokenSignature;
  }
  switch (signature.signer) {
    case Signer::AdHoc:
      return "ad hoc";
    case Signer::LinkerSigned:
      return "ad hoc, by the linker";
    case Signer::Certificate:
      break;
  }
  std::string text = signature.certificate;
  if (!signature.team.empty()) text += ", team " + signature.team;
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

JsonValue signatureDetail(const BundleSignature& signature) {
  // The line's signer, but for a certificate only the kind of signer: its
  // name and team have members of their own.
  std::string signer = signature.isSigned && signature.signer == Signer::Certificate ? "certificate"
                       : !signature.isSigned && !signature.brokenSignature.empty()   ? "broken"
                                                                                     : signerText(signature);
  JsonValue problems = JsonValue::array();
  for (const SealProblem& problem : signature.problems) {
    JsonValue item = JsonValue::object();
    item.add("path", JsonValue::of(problem.path)).add("why", JsonValue::of(problem.why));
    problems.items.push_back(std::move(item));
  }
  JsonValue seal = JsonValue::object();
  seal.add("sealed", JsonValue::of(signature.sealed))
      .add("files_hold", JsonValue::of(static_cast<uint64_t>(signature.sealedFiles)))
      .add("problems", std::move(problems));
  std::string line = signatureLine(signature);
  JsonValue detail = JsonValue::object();
  detail.add("summary", JsonValue::of(std::string_view(line).substr(std::string_view("signature: ").size())))
      .add("signer", JsonValue::of(signer))
      .add("certificate", JsonValue::stringOrNull(signature.certificate))
      .add("team", JsonValue::stringOrNull(signature.team))
      .add("hardened_runtime", JsonValue::of(signature.hardenedRuntime))
      .add("seal", std::move(seal))
      .add("ticket", JsonValue::of(signature.ticketStapled ? "stapled" : "none"))
      .add("nested_code", JsonValue::of(static_cast<uint64_t>(signature.nestedCode)));
  return detail;
}

std::string signatureJson(const BundleSignature& signature) { return jsonText(signatureDetail(signature)); }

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
  // A broken signature is among the paths that do not hold.
  if (!signature.isSigned && !signature.brokenSignature.empty()) return;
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
