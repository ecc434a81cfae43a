#pragma once

#include <optional>
#include <string_view>

#include "launcher/base/result.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// What the shipped bundle needs from Contents/Info.plist, found by the
// launcher's own text lookup, so that the values are the ones a first start
// will use. Views into the plist text.
struct PlistIdentity {
  std::string_view identifier;               // CFBundleIdentifier
  std::string_view name;                     // CFBundleName
  std::string_view executable;               // CFBundleExecutable: where the launcher goes
  std::optional<std::string_view> iconFile;  // CFBundleIconFile, if any
  std::optional<std::string_view> iconName;  // CFBundleIconName, the asset catalog's, if any
  // LSMinimumSystemVersion, if any.
  std::optional<std::string_view> minimumSystemVersion;
};

// Refuses (into diagnostics, with how to fix it) a binary plist, a plist
// where the lookup gives no identifier, no name or no usable executable name,
// and an identifier or name the launcher refuses (a ".." component, a NUL);
// plistPath is only for the messages. Warns when a value is empty, and when a
// key's first mention is not a <key> element followed by its <string>, since
// the launcher then takes whatever string comes next. "UnexpectedNull" when
// anything was refused.
Result<PlistIdentity> checkPlistIdentity(std::string_view text, std::string_view plistPath, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
