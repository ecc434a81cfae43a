#pragma once

// The code signature of a bundle checked as macOS checks it before it runs
// the bundle's code: its resource seal (_CodeSignature/CodeResources) against
// every file, its executable's embedded signature (every slice, every page,
// the special slots), and the same for each nested piece of code the seal
// relies on, whose code directory hash must be the one the seal records.
// A bundle without an executable is checked through the detached code
// directory in its _CodeSignature, which then covers its Info.plist.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pack/macho/code_signature.h"
#include "pack/seal/signed_code.h"

namespace harrowmint::pack {

struct BundleSignature {
  bool isSigned = false;  // a code directory was found for the bundle's main code
  Signer signer = Signer::AdHoc;
  std::string certificate;  // for Signer::Certificate: "Developer ID", "Apple Development", ... or "certificate"
  std::string team;         // the team identifier, empty when none
  bool hardenedRuntime = false;
  bool sealed = false;         // a CodeResources seal was read
  size_t sealedFiles = 0;      // the seal's entries that hold, nested code included
  size_t nestedCode = 0;       // nested bundles and code files checked
  bool ticketStapled = false;  // Contents/CodeResources, the notarization ticket
  // Why the main code's signature, there but unreadable, does not read (its
  // first problem, also among problems); empty when it reads or is absent.
  std::string brokenSignature;
  std::vector<SealProblem> problems;
};

// Checks the bundle at bundlePath (an .app, a framework, any bundle). It
// never fails as a whole: what cannot be read is a problem of its path.
BundleSignature checkBundleSignature(std::string_view bundlePath);

}  // namespace harrowmint::pack
