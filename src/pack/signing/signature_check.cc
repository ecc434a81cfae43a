/*
 * Checks the signature of a folder or a single file and flattens the outcome into lines of text. A
 * file's Signing is copied into the BundleSignature shape that a folder yields, so one set of
 * tests serves both.
 */
#include "pack/signing/signature_check.h"

#include <algorithm>

#include "pack/seal/seal_files.h"
#include "pack/seal/signed_code.h"

namespace harrowmint::pack {

SignedCodeCheck checkSignedCode(const std::string& path, const std::string& shown, const TrustAnchors& anchors) {
  SignedCodeCheck check;
  if (isFolder(path)) {
    check.signature = checkBundleSignature(path, anchors);
  } else if (auto code = plainFileBytes(path)) {
    std::vector<SealProblem> problems;
    Signing signing = checkCodeFile(*code, shown, {}, anchors, problems);
    check.signature.isSigned = signing.isSigned;
    check.signature.signer = signing.signer;
    check.signature.cms = signing.cms;
    check.signature.team = signing.team;
    check.signature.hardenedRuntime = signing.hardenedRuntime;
    check.signature.problems = std::move(problems);
  } else {
    // Returns early because the signature is still at its defaults, and the tests below would add
    // a second, misleading line about a missing certificate.
    check.failures.push_back(shown + ": cannot be read");
    return check;
  }
  for (const SealProblem& problem : check.signature.problems)
    check.failures.push_back(pathBelow(shown, problem.path) + ": " + problem.why);
  if (!check.signature.isSigned || check.signature.signer != Signer::Certificate || !check.signature.cms) {
    check.failures.push_back(shown + ": it carries no certificate's signature");
  } else {
    for (const std::string& failure : check.signature.cms->failures) {
      std::string line = shown + ": " + failure;
      // A CMS failure may already stand among the problems, so an equal line is not added twice.
      if (std::find(check.failures.begin(), check.failures.end(), line) == check.failures.end())
        check.failures.push_back(line);
    }
  }
  return check;
}

}  // namespace harrowmint::pack
