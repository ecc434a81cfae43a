#pragma once

#include <string>
#include <string_view>

namespace harrowmint::pack {

inline constexpr std::string_view kPackToolVersion = "1.0";
// The version the launcher built from the same sources names in its banner,
// "Harrowmint self-extractor v1.3 starting..."; a test holds the two together.
inline constexpr std::string_view kLauncherVersion = "1.3";

// What --version prints, three lines: "harrowmint-pack <version>",
// "launcher: Harrowmint self-extractor v<version>", and "libzstd <version>"
// as the linked libzstd reports it (ZSTD_versionString).
std::string versionText();

}  // namespace harrowmint::pack
