#pragma once

#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"

namespace harrowmint {

struct BundleIdentity {
  std::string_view executableDirectory;  // canonical, absolute
  std::string_view bundleRoot;           // executable directory with "../../" resolved
  std::string_view identifier;           // CFBundleIdentifier, may be empty
  std::string_view name;                 // CFBundleName, may be empty
};

// Finds the bundle from the canonical path of the running executable and
// reads its identity from Contents/Info.plist. When the plist cannot be read,
// says so (report.plistUnreadable). Errors: "NameTooLong", the
// realpath table, the plist's read errors, "UnexpectedNull" for a missing key.
Result<BundleIdentity> locateBundle(Allocator& allocator, RunReport& report);

// The same, from an executable path the system reported.
Result<BundleIdentity> locateBundleFrom(Allocator& allocator, std::string_view executablePath, RunReport& report);

}  // namespace harrowmint
