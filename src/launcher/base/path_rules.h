#pragma once

// Paths are byte strings without a terminating NUL, "/" the only separator.
// None of these rules touches the file system.

#include <initializer_list>
#include <optional>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"

namespace harrowmint {

// Empty parts are skipped; one "/" stands between neighbours (added when
// neither side has it, one dropped when both have it). Nothing else is
// normalised. Only empty parts give the empty string. "OutOfMemory".
Result<std::string_view> joinPaths(Allocator& allocator, std::initializer_list<std::string_view> parts);

// path without the "/" at its end; a path of "/" only keeps one ("/").
std::string_view withoutTrailingSlashes(std::string_view path);

// dirname: trailing "/" ignored, everything before the last "/" ("/" when
// that is the first byte). None for "", "/"-only, or no "/" at all.
std::optional<std::string_view> parentPath(std::string_view path);

// basename: trailing "/" ignored, what follows the last "/"; the whole
// remainder without a "/", empty for "" or "/"-only.
std::string_view lastComponent(std::string_view path);

// Whether one of the "/"-separated components of path is "..".
bool hasParentComponent(std::string_view path);

// Whether path is inside directory or is directory itself, comparing bytes
// exactly, for two canonical paths as the file system gave them, so neither
// ends in "/": "/a/b/c" is inside "/a/b", "/a/B/c" and "/a/bc" are not.
// Nothing but "/" itself is inside "/".
bool isWithinDirectoryExactly(std::string_view path, std::string_view directory);

// Equality without regard to ASCII case.
bool equalsIgnoringAsciiCase(std::string_view first, std::string_view second);

// Lexical resolve of relative against the absolute directory: "" and "."
// pieces change nothing, ".." drops the last component (nothing at the root).
// The result starts with "/" and never ends with one, unless it is "/".
// Symbolic links are not consulted. "OutOfMemory".
Result<std::string_view> resolvePath(Allocator& allocator, std::string_view directory, std::string_view relative);

}  // namespace harrowmint
