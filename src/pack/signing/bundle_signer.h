#pragma once

// A bundle, or a single Mach-O file, signed where it lies (the caller's
// working copy): for a bundle, the seal written first, then the main
// executable's slices signed over the Info.plist and the seal; for a file,
// its slices alone.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "pack/report/problem.h"
#include "pack/seal/trust_anchors.h"

namespace harrowmint::pack {

struct SigningOptions {
  std::string identity;  // the PKCS#12 file
  // The identity's password: from --password-file or the environment.
  // Never printed, logged or written.
  std::string password;
  std::optional<std::string> timestampUrl;  // nullopt: --no-timestamp
  std::optional<std::string> entitlements;  // a property list file
  bool hardenedRuntime = true;
  TrustAnchors anchors;               // roots trusted besides Apple's, for nested code and the check
  std::optional<time_t> signingTime;  // SOURCE_DATE_EPOCH; nullopt: now
};

// What signing did, for the verb's lines.
struct SigningDone {
  std::string identifier;
  std::string team;
  std::string commonName;
  size_t sealedFiles = 0;
  size_t timestampsAsked = 0;
};

// Signs what is at path (a bundle folder or a Mach-O file, named shown in
// messages) in place. Nested code that cannot be sealed is refused into
// diagnostics, each by its path below shown, with
// nothing written; the failure names the identity, the entitlements, the
// bundle's Info.plist or the code that cannot be signed, and why.
ToolOutcome signInPlace(const std::string& path, const std::string& shown, const SigningOptions& options,
                        Diagnostics& diagnostics, SigningDone& done);

}  // namespace harrowmint::pack
