/*
 * Words a finished signature check for people and for JSON, and turns it into diagnostics. It
 * checks no file itself: all it says comes from the BundleSignature it is given. signatureLine
 * builds the one-line text, which signatureDetail reuses as its summary beside separate members.
 * judgeSignature and judgeDownloadSignature report the same findings under different rules, for
 * the app and for a download. appSignatureRefused later recognizes a refused app by a phrase in
 * the recorded messages.
 */
#include "pack/seal/signature_verdict.h"

#include <ctime>

#include "pack/report/name_encoding.h"
#include "pack/seal/utc_time.h"

namespace harrowmint::pack {

namespace {
std::string counted(size_t count, std::string_view one, std::string_view many) {
  // Zero takes the plural: 0 gives "0 files hold", 1 gives "1 file holds".
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Who signed, as the certificates prove it: the leaf's common name, led by
// the kind its marks prove where the name does not start with it; the
// secure timestamp; the root of the chain.
std::string certificateText(const BundleSignature& signature) {
  // signature.cms must be set; signerText tests it before calling.
  const CmsVerdict& cms = *signature.cms;
  // When the signature does not hold, the name is only quoted as a claim, and the kind, timestamp
  // and chain are left out.
  if (!cms.holds()) {
    std::string text = "does not hold";
    if (!cms.commonName.empty()) text += " (it names \"" + cms.commonName + "\")";
    return text;
  }
  std::string kind(signerKindName(cms.kind));
  std::string text = cms.commonName;
  // With the kind K, the name "K: Team" stays as it is, "Team" becomes "K, Team", and an empty
  // name gives K alone.
  if (!cms.commonName.starts_with(kind)) text = kind + (text.empty() ? "" : ", " + text);
  text += cms.timestamp ? ", timestamp " + utcMinuteText(*cms.timestamp) : ", no secure timestamp";
  text += ", chain to " + cms.chainRoot + (cms.chainByAnchor ? " (trusted with --anchor)" : "");
  return text;
}

std::string signerText(const BundleSignature& signature) {
  // Tested first, because signer says something only about code that is signed.
  if (!signature.isSigned) {
    return signature.brokenSignature.empty() ? "none" : "broken code signature: " + signature.brokenSignature;
  }
  // The ad hoc kinds return here, so the CMS and the hardened runtime are spoken of only for a
  // certificate. An unreadable CMS shows its first failure, so whatever sets unreadable must also
  // add one to failures.
  switch (signature.signer) {
    case Signer::AdHoc:
      return "ad hoc";
    case Signer::LinkerSigned:
      return "ad hoc, by the linker";
    case Signer::Certificate:
      break;
  }
  // A CMS blob that does not read is a damaged signature, as one whose
  // superblob does not read.
  if (signature.cms && signature.cms->unreadable) return "broken code signature: " + signature.cms->failures.front();
  // Signed with a certificate but without a CMS verdict, the signature counts as not holding.
  std::string text = signature.cms ? certificateText(signature) : "does not hold";
  text += signature.hardenedRuntime ? ", hardened runtime" : ", no hardened runtime";
  return text;
}

// The time as JSON: "2023-03-12T23:28:41Z", or null.
JsonValue jsonTime(const std::optional<int64_t>& seconds) {
  if (!seconds) return JsonValue::null();
  time_t time = static_cast<time_t>(*seconds);
  struct tm parts {};
  char text[32];
  // The Z is written as a plain letter, so the parts must come from gmtime_r, not from local time.
  // strftime returns 0 when the text does not fit; a four-digit year takes 20 characters.
  if (gmtime_r(&time, &parts) == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return JsonValue::null();
  return JsonValue::of(std::string_view(text));
}
}  // namespace

std::string signatureLine(const BundleSignature& signature) {
  std::string seal = "none";
  // Problems go before the count of files: a seal with 40 files that hold and 2 bad paths reads "2
  // paths do not hold".
  if (!signature.problems.empty()) {
    seal = counted(signature.problems.size(), "path does not hold", "paths do not hold");
  } else if (signature.sealed) {
    seal = counted(signature.sealedFiles, "file holds", "files hold");
  }
  return "signature: " + signerText(signature) + "; seal: " + seal +
         "; ticket: " + std::string(ticketText(signature.ticket));
}

JsonValue signatureDetail(const BundleSignature& signature) {
  // The line's signer, but for a certificate only the kind of signer: who
  // it is has members of its own.
  const bool certificate = signature.isSigned && signature.signer == Signer::Certificate;
  // Broken covers two cases: code not signed at all because its signature did not read, and a
  // certificate signature whose CMS did not.
  const bool broken = (!signature.isSigned && !signature.brokenSignature.empty()) ||
                      (certificate && signature.cms && signature.cms->unreadable);
  std::string signer = broken ? "broken" : certificate ? "certificate" : signerText(signature);
  // Without a CMS verdict a default one stands in, so that the object has the same members either
  // way.
  CmsVerdict cms = signature.cms.value_or(CmsVerdict{});
  // The kind is given only when the signature holds. The common name and chain below are passed on
  // as the verdict has them, so a reader must look at certificate or signature_failures before
  // relying on them.
  std::string kind = certificate && signature.cms && cms.holds() ? std::string(signerKindName(cms.kind)) : "";
  JsonValue problems = JsonValue::array();
  for (const SealProblem& problem : signature.problems) {
    JsonValue item = JsonValue::object();
    item.add("path", JsonValue::of(problem.path)).add("why", JsonValue::of(problem.why));
    problems.items.push_back(std::move(item));
  }
  JsonValue failures = JsonValue::array();
  for (const std::string& failure : cms.failures) failures.items.push_back(JsonValue::of(failure));
  JsonValue seal = JsonValue::object();
  seal.add("sealed", JsonValue::of(signature.sealed))
      .add("files_hold", JsonValue::of(static_cast<uint64_t>(signature.sealedFiles)))
      .add("problems", std::move(problems));
  std::string line = signatureLine(signature);
  JsonValue detail = JsonValue::object();
  // The summary is the line without its leading "signature: ", 11 characters, so signatureLine
  // must go on starting with exactly that.
  detail.add("summary", JsonValue::of(std::string_view(line).substr(std::string_view("signature: ").size())))
      .add("signer", JsonValue::of(signer))
      .add("certificate", JsonValue::stringOrNull(kind))
      .add("common_name", JsonValue::stringOrNull(cms.commonName))
      .add("team", JsonValue::stringOrNull(signature.team))
      .add("timestamp", jsonTime(cms.timestamp))
      .add("chain", JsonValue::stringOrNull(cms.chainRoot))
      .add("chain_trusted_with_anchor", JsonValue::of(cms.chainByAnchor))
      .add("signature_failures", std::move(failures))
      .add("hardened_runtime", JsonValue::of(signature.hardenedRuntime))
      .add("seal", std::move(seal))
      .add("ticket", JsonValue::of(signature.ticket == TicketState::None ? "none" : "unchecked"))
      .add("nested_code", JsonValue::of(static_cast<uint64_t>(signature.nestedCode)));
  return detail;
}

std::string signatureJson(const BundleSignature& signature) { return jsonText(signatureDetail(signature)); }

void judgeSignature(const BundleSignature& signature, std::string_view shownBundle, Diagnostics& diagnostics) {
  const std::string bundle(shownBundle);
  auto judge = [&](std::string message) { diagnostics.strictly(std::move(message)); };
  // Each path gets a message of its own before the one that sums them up. The path goes through
  // escapedForLine because file names may hold characters that would break a line.
  for (const SealProblem& problem : signature.problems) {
    judge(bundle + "/" + escapedForLine(problem.path) + ": " + problem.why);
  }
  // appSignatureRefused searches for kSignatureRefused, so the phrase must stay in this message.
  // There is no return here: an app signed with a certificate still gets the warnings further
  // down.
  if (!signature.problems.empty()) {
    judge(bundle + ": " + std::string(kSignatureRefused) + " (" + counted(signature.problems.size(), "path", "paths") +
          "): Gatekeeper says it is damaged and can't be opened, and macOS may end it at launch; sign it again "
          "after the last change");
  }
  // A broken signature is among the paths that do not hold.
  if (!signature.isSigned && !signature.brokenSignature.empty()) return;
  // The remaining advice would mean little for a CMS that cannot be read.
  if (signature.cms && signature.cms->unreadable) return;
  // Unsigned and ad hoc apps each get one warning and stop, since the timestamp, runtime and
  // ticket matter only once a certificate has signed.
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
  // These warnings do not exclude one another: an app may lack the secure timestamp, the hardened
  // runtime and the ticket all at once.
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
  // Only messages held as warnings are searched, so a refusal recorded under another severity
  // gives false.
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
  const bool broken = !signature.isSigned && !signature.brokenSignature.empty();
  // A broken signature passes this test although isSigned is false, so that the paths below can
  // say what is wrong with it.
  if (!broken && (!signature.isSigned || signature.signer != Signer::Certificate)) {
    judge(bundle + ": " + std::string(kDownloadRefused) + ": sign it");
    return;
  }
  for (const SealProblem& problem : signature.problems) {
    judge(bundle + "/" + escapedForLine(problem.path) + ": " + problem.why);
  }
  // The return leaves a download with bad paths one summing refusal, without a second one about
  // its certificate.
  if (!signature.problems.empty()) {
    judge(bundle + ": " + std::string(kDownloadRefused) + ": its signature does not hold (" +
          counted(signature.problems.size(), "path", "paths") + "); sign it again after the last change");
    return;
  }
  // The signature may hold and still be refused: a download needs the Developer ID kind, where
  // judgeSignature accepts any certificate.
  if (signature.cms && signature.cms->kind != SignerKind::DeveloperId) {
    judge(bundle + ": " + std::string(kDownloadRefused) + ": it is signed as " +
          std::string(signerKindName(signature.cms->kind)) + ", not with a Developer ID Application certificate");
  }
  // Timestamp advice comes even after the refusal for the wrong kind. The hardened runtime and the
  // ticket are not looked at for a download.
  if (signature.cms) {
    for (const std::string& warning : signature.cms->warnings)
      diagnostics.warn(bundle + ": the download: " + warning + " (codesign --timestamp)");
  }
}

}  // namespace harrowmint::pack
