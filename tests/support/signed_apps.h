#pragma once

// The real signed bundles of ../shared/testdata/signed-apps, read where
// they are present: DevSignedApp.zip (an app signed with a Developer ID)
// and CodeSignedBoth.bundle (ad hoc, with a detached code directory).
// Nothing of them is copied into the project; tests unpack or copy them
// into their own temporary folders.

#include <filesystem>
#include <optional>
#include <string>

namespace harrowmint::testing {

// The fixtures' folder, or nullopt (with the message to skip with in why)
// when it or the named fixture is absent.
std::optional<std::filesystem::path> signedAppFixture(const std::string& name, std::string& why);

// DevSignedApp.app unzipped into folder, with the executable bit set on
// Contents/MacOS/* (a zip keeps no modes); nullopt with why when the
// fixture or unzip is missing.
std::optional<std::filesystem::path> unzipDevSignedApp(const std::filesystem::path& folder, std::string& why);

// A writable copy of CodeSignedBoth.bundle in folder (the fixture's files
// are read-only); nullopt with why when it is absent.
std::optional<std::filesystem::path> copyCodeSignedBoth(const std::filesystem::path& folder, std::string& why);

// The byte at offset of the file at path, inverted.
void flipByte(const std::filesystem::path& path, size_t offset);

}  // namespace harrowmint::testing
