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

#include "launcher/base/allocator.h"
#include "launcher/base/workspace_layout.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// What macOS takes for an app bundle by its name: "<name>.app".
inline constexpr std::string_view kBundleExtension = ".app";

// The parts of a bundle that must be no symbolic link, in the order they
// are looked at, so that a linked folder is named before what lies in it.
// The executable and the payload are added by name where they are known.
inline constexpr std::string_view kContents = "Contents";
inline constexpr std::string_view kInfoPlist = "Contents/Info.plist";
inline constexpr std::string_view kMacOS = "Contents/MacOS";
inline constexpr std::string_view kResources = "Contents/Resources";

// The path of part (one of the above, or below them) in the bundle folder
// at bundle: "<bundle>/<part>"; with name, "<bundle>/<part>/<name>".
std::string inBundle(std::string_view bundle, std::string_view part);
std::string inBundle(std::string_view bundle, std::string_view part, std::string_view name);

// Whether name is an app bundle's: it ends in ".app", with something before.
bool isBundleName(std::string_view name);

// Whether name is one the launcher could take for its payload: it ends in
// kPayloadExtension, with something before.
bool isPayloadName(std::string_view name);

// Whether a payload of this name decompresses to a tar file named like a
// bundle (X.app.zst gives X.app): a second bundle at the top of the
// workspace, which a launcher that takes the first .app it lists could
// install in its place.
bool unpacksAsBundleName(std::string_view payloadName);

// The first of parts (paths below the bundle folder at bundle) that is a
// symbolic link, as a refusal named BadPathName: "<bundle>/<part> is a
// symbolic link; ..." with why the launcher and macOS need a real folder or
// file there; nullopt when none is. A part that is missing or cannot be
// examined is for other checks to name.
std::optional<Problem> firstLinkedPart(std::string_view bundle, std::initializer_list<std::string_view> parts);

// The payload a first start of the bundle folder at bundle picks, into
// payload: the first isPayloadName entry of its Contents/Resources in
// listing order, as the launcher picks it. The one finder of pack's
// read-backs, verify, list and extract, with one set of refusals, each a
// fatal problem: Contents/Resources or the payload a symbolic link
// (firstLinkedPart), more than one payload there (which one the launcher
// takes depends on the volume's order; PathAlreadyExists), none (the
// launcher's error, from getFilenameFromExtension), a payload that
// unpacksAsBundleName (BadPathName), and one that is no regular file
// (payloadFileProblem).
ToolOutcome findPayload(Allocator& allocator, std::string_view bundle, std::string& payload);

// The refusal of a payload file at payload that is no regular file (a FIFO,
// a device, a folder), named as notARegularFile names it; nullopt for a
// regular file, or one that cannot be examined.
std::optional<Problem> payloadFileProblem(std::string_view payload);

}  // namespace harrowmint::pack
