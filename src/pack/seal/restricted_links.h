#pragma once

// The symbolic links a seal may hold under strict validation, which
// restricts them as macOS does (errSecCSInvalidSymlink): an absolute link
// only into /System/ or /Library/, a relative one only to something that
// exists inside the outermost bundle and that the seal does not leave out
// (linkIntoTheSystem, source_walk.h, for the absolute ones).

#include <optional>
#include <string>
#include <string_view>

namespace harrowmint::pack {

// Why the link at linkPath (its target as stored) is refused, or nullopt.
// outermost is the folder of the bundle being checked; sealRoot the root of
// the seal that lists the link, whose own _CodeSignature, CodeResources and
// _MASReceipt no link may point into.
std::optional<std::string> restrictedLinkProblem(const std::string& outermost, const std::string& sealRoot,
                                                 const std::string& linkPath, std::string_view target);

}  // namespace harrowmint::pack
