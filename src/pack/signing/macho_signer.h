#pragma once

// A Mach-O file signed, each slice with a new signature superblob as
// codesign writes one: the code directory, the requirements, the
// entitlements in both forms where there are some, and the CMS, in that
// order, in the space reserved at the end of __LINKEDIT.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pack/signing/cms_signer.h"
#include "pack/signing/entitlements_encoder.h"

namespace harrowmint::pack {

struct MachOSigning {
  std::string identifier;
  uint32_t flags = 0;  // the code directory's: the hardened runtime, or none
  // The bundle's Info.plist and seal, bound by special slots 1 and 3 (none
  // for code outside a bundle).
  std::optional<std::string> infoPlist;
  std::optional<std::string> seal;
  std::optional<EncodedEntitlements> entitlements;
  const SigningIdentity* identity = nullptr;
  std::optional<time_t> signingTime;
  Timestamper timestamper;  // empty: no timestamp
};

struct SignedMachO {
  std::string bytes;
};

// file (thin or universal) with every slice signed, or why it cannot be:
// "its arm64 slice: it is not a 64-bit Mach-O", a CMS that could not be
// made (the timestamper's sentence among them), or one larger than the
// space reserved.
std::variant<SignedMachO, std::string> signMachO(std::string_view file, const MachOSigning& signing);

}  // namespace harrowmint::pack
