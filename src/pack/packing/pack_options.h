#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pack/report/progress_bar.h"
#include "pack/seal/trust_anchors.h"
#include "pack/signing/bundle_signer.h"

namespace harrowmint::pack {

// The pack verb's arguments.
struct PackOptions {
  std::string source;                           // SOURCE.app
  std::string output;                           // OUTPUT.app
  std::string launcher;                         // empty: the launcher built beside this tool
  int level = 0;                                // 0: defaultLevel of the tar's size (payload_compressor.h)
  int threads = 0;                              // 0: one worker per usable processor
  bool longMatching = true;                     // libzstd's long-distance matching over the 2^27 window
  bool force = false;                           // replace an existing OUTPUT that is an app bundle
  TrustAnchors anchors;                         // --anchor: roots trusted besides Apple's for SOURCE's signature
  ProgressStyle progress = ProgressStyle::Off;  // on standard error
  // SOURCE_DATE_EPOCH: a later modification time is stored as this one, so
  // that a rebuild of the same sources gives the same payload.
  std::optional<uint64_t> newestTime;
  // --sign FILE.p12 and its options: OUTPUT signed before it is put in place.
  std::optional<SigningOptions> signing;
};

}  // namespace harrowmint::pack
