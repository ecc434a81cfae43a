#pragma once

// The code signature of a bundle checked as macOS checks it before it runs
// the bundle's code: its resource seal (_CodeSignature/CodeResources) against
// every file, its executable's embedded signature (every slice, every page,
// the special slots), and the same for each nested piece of code the seal
// relies on, whose code directory hash must be the one the seal records.
// A bundle without an executable is checked through the detached code
// directory in its _CodeSignature, which then covers its Info.plist.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/macho/code_signature.h"
#include "pack/seal/cms_signature.h"
#include "pack/seal/signed_code.h"
#include "pack/seal/ticket.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

struct BundleSignature {
  bool isSigned = false;  // a code directory was found for the bundle's main code
  Signer signer = Signer::AdHoc;
  std::optional<CmsVerdict> cms;  // for Signer::Certificate: the main code's CMS signature, verified
  std::string team;               // the team identifier (a certificate's subject OU), empty when none
  bool hardenedRuntime = false;
  bool sealed = false;                     // a CodeResources seal was read
  size_t sealedFiles = 0;                  // the seal's entries that hold, nested code included
  size_t nestedCode = 0;                   // nested bundles and code files checked
  TicketState ticket = TicketState::None;  // Contents/CodeResources, the notarization ticket's place
  // Why the main code's signature, there but unreadable, does not read (its
  // first problem, also among problems); empty when it reads or is absent.
  std::string brokenSignature;
  std::vector<SealProblem> problems;
};

// Checks the bundle at bundlePath (an .app, a framework, any bundle), every
// CMS signature in it chained to Apple's roots or to anchors. It never
// fails as a whole: what cannot be read is a problem of its path.
BundleSignature checkBundleSignature(std::string_view bundlePath, const TrustAnchors& anchors = {});

}  // namespace harrowmint::pack
