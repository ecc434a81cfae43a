#pragma once

#include <string>
#include <string_view>

namespace harrowmint::pack {

inline constexpr std::string_view kPackToolVersion = "1.0";

// What --version prints, three lines: "harrowmint-pack <version>",
// "launcher: Harrowmint self-extractor v<version>" (the launcher built from
// the same sources, launcher_version.h), and "libzstd <version>"
// as the linked libzstd reports it (ZSTD_versionString).
std::string versionText();

}  // namespace harrowmint::pack
