#pragma once

// The oldest macOS an app says it runs on (LSMinimumSystemVersion) beside
// the oldest the launcher starts on: on the systems between, the download
// does not start at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pack/macho/macho_format.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// "X", "X.Y" or "X.Y.Z" in plain decimal as X.Y.Z in 16.8.8 bits, as Mach-O
// load commands hold a version; nullopt for anything else or a part too
// large.
std::optional<uint32_t> parseSystemVersion(std::string_view text);

// "11.0", "10.13.6": a 16.8.8 version as macOS names it.
std::string systemVersionText(uint32_t version);

// A warning into diagnostics, or under --strict a refusal, when the app's
// LSMinimumSystemVersion (appMinimum, from the plist at plistPath) is below
// the lowest minimum of the launcher's slices: the bundle would not start
// on the systems in between. Nothing when the plist names no version that
// parses, or the launcher names no minimum (then it is no Mach-O for
// macOS, which is warned about on its own).
void checkMinimumSystem(const LauncherFormat& launcher, std::optional<std::string_view> appMinimum,
                        std::string_view plistPath, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
