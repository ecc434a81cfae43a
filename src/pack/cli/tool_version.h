#pragma once

#include <string>
#include <string_view>

namespace harrowmint::pack {

inline constexpr std::string_view kPackToolVersion = "1.0";
inline constexpr std::string_view kCopyright = "Copyright (c) 2026 The Harrowmint authors; MIT License";
// The last lines of the tool's help, as GNU's conventions ask.
inline constexpr std::string_view kBugReportLines =
    "Report bugs to the Harrowmint project's issue tracker, with what\n"
    "harrowmint-pack -V prints and the command that failed.\n";

// What --version prints: "harrowmint-pack <version>", "launcher: Harrowmint
// self-extractor v<version>" (the launcher built from the same sources,
// launcher_version.h), "ships: <path> (<format>)" for the launcher pack
// ships without --launcher (its canonical path and what its Mach-O headers
// say, or why there is none), "libzstd <version>" as the linked libzstd
// reports it (ZSTD_versionString), and the copyright line.
std::string versionText();

}  // namespace harrowmint::pack
