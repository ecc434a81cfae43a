#pragma once

// Where a bundle's seal starts, and its Info.plist and executable below
// that: Contents of an app, the current version of a framework, or the
// bundle's own folder.

#include <string>

namespace harrowmint::pack {

struct SealRoot {
  std::string root;              // the folder the seal's paths are relative to
  std::string rootShown;         // the same, as messages name it
  std::string infoPlist;         // below root
  std::string executableFolder;  // below root: "MacOS/" or ""
  bool versioned = false;        // a framework's: root is the version Versions/Current names
};

// The seal's root of the bundle at folder, named shown in messages ("" for
// the outermost bundle). A framework is signed in the version its
// Versions/Current link names (a plain name; any other target is taken as
// "Current"); the walk of the seal never follows a link, so the root is
// that version's own folder.
SealRoot sealRootOf(const std::string& folder, const std::string& shown);

// The seal's root of a framework's version folder Versions/version, which
// strict validation checks as it checks the current one.
SealRoot frameworkVersionRoot(const std::string& folder, const std::string& shown, const std::string& version);

}  // namespace harrowmint::pack
