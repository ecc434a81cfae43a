#pragma once

// The launcher finds its bundle from the canonical path of its executable,
// and macOS its app from the bundle's folders by name: a symbolic link in
// their place makes one bundle another. With the executable linked into
// Other.app, a first start unpacks Other's payload, swaps Other.app and
// opens it. A bundle, as shipped and as packed, holds real folders and
// files there.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "pack/report/problem.h"

namespace harrowmint::pack {

// The parts of a bundle that must be no symbolic link, in the order they
// are looked at, so that a linked folder is named before what lies in it.
// The executable and the payload are added by name where they are known.
inline constexpr std::string_view kContents = "Contents";
inline constexpr std::string_view kInfoPlist = "Contents/Info.plist";
inline constexpr std::string_view kMacOS = "Contents/MacOS";
inline constexpr std::string_view kResources = "Contents/Resources";

// The first of parts (paths below the bundle folder at bundle) that is a
// symbolic link, as a refusal named BadPathName: "<bundle>/<part> is a
// symbolic link; ..." with why the launcher and macOS need a real folder or
// file there; nullopt when none is. A part that is missing or cannot be
// examined is for other checks to name.
std::optional<Problem> firstLinkedPart(std::string_view bundle, std::initializer_list<std::string_view> parts);

}  // namespace harrowmint::pack
