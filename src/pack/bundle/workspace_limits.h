#pragma once

// Whether the paths a first start makes from a bundle's identity fit the
// launcher's limits, judged before the bundle ships: its workspace is
// <home>/Library/Application Support/<identifier>/<name>/self-extraction
// (workspace_layout.h), and every path it hands to the system must be at most 1023 bytes, every
// folder name in it at most 255. The home folder is not known before the
// first start, so the judgement takes the longest that is ordinary and says
// how much longer one may be.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/base/allocator.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// The longest file name a volume keeps.
inline constexpr size_t kMaxNameBytes = 255;
// The home a bundle must fit under: /Users/ and a 32-byte account name.
inline constexpr size_t kRequiredHomeBytes = 7 + 32;
// A home a bundle should fit under, such as one on another volume or a
// network home; fitting only a shorter one is a warning.
inline constexpr size_t kRoomyHomeBytes = 128;

// Judges identifier and name (CFBundleIdentifier and CFBundleName, as the
// launcher reads them) with the names a first start makes in the workspace
// (the tar file, the unpacked bundle, backup.app): a refusal when a folder
// name from identifier or name, or one of inWorkspace, is over
// kMaxNameBytes, or when the longest path, built as the launcher joins it,
// is over 1023 bytes under a home of kRequiredHomeBytes; otherwise a
// warning when it is over 1023 under a home of kRoomyHomeBytes; nullopt
// when it fits. Both are named NameTooLong, the launcher's error; their
// messages name the key or the path, the figures and that error.
std::optional<Problem> judgeWorkspacePaths(Allocator& allocator, std::string_view identifier, std::string_view name,
                                           std::initializer_list<std::string_view> inWorkspace);

}  // namespace harrowmint::pack
