#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harrowmint::pack {

// Why macOS would have nothing to start in the app bundle at bundlePath:
// Contents/MacOS/<executableName> must be a regular file (not a link) with
// an execute bit. nullopt when it is.
std::optional<std::string> appExecutableProblem(std::string_view bundlePath, std::string_view executableName);

}  // namespace harrowmint::pack
