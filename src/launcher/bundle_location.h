#pragma once

#include <sys/types.h>

#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"

namespace harrowmint {

// Which file a path named when it was looked at: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

struct BundleIdentity {
  std::string_view executableDirectory;  // canonical, absolute
  std::string_view bundleRoot;           // executable directory with "../../" resolved
  std::string_view identifier;           // CFBundleIdentifier, may be empty
  std::string_view name;                 // CFBundleName, may be empty
  // The running executable's own name in the executable directory, and the
  // file that name held right after the bundle was located: as long as it
  // still holds that file, the bundle root holds the bundle that was started.
  std::string_view executableName;
  FileIdentity executable;
};

// Finds the bundle from the canonical path of the running executable, takes
// the executable's identity on disk, and reads the bundle's identity from
// Contents/Info.plist. When the plist cannot be read, says so
// (report.plistUnreadable). Errors: "NameTooLong", the realpath table, the
// path-status table, the plist's read errors, "UnexpectedNull" for a missing
// key.
Result<BundleIdentity> locateBundle(Allocator& allocator, RunReport& report);

// The same, from an executable path the system reported.
Result<BundleIdentity> locateBundleFrom(Allocator& allocator, std::string_view executablePath, RunReport& report);

// Whether the bundle root still holds the bundle that was started: the
// executable's name there still holds the file taken when the bundle was
// located. Another start that installed meanwhile has moved the started
// bundle into its workspace and put the installed app in its place; acting on
// that app would take one of its resources for the payload and remove the
// workspace that now holds the started bundle. "SharingViolation" when the
// name holds another file or none; the path-status table when its status
// cannot be read otherwise; "OutOfMemory".
Status confirmStartedBundle(Allocator& allocator, const BundleIdentity& identity);

}  // namespace harrowmint
