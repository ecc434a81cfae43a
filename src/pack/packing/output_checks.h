#pragma once

// OUTPUT of a pack judged before anything is written: what the bundle will
// be, where, and whether it may replace what is there.

#include <optional>
#include <string>
#include <string_view>

#include "pack/report/problem.h"

namespace harrowmint::pack {

// Where a finished bundle goes: output, in the folder outputParent, which
// is to be replaced when replacing (an existing bundle).
struct OutputPlace {
  std::string output;
  std::string outputParent;
  bool replacing = false;
};

// What checkOutput judges OUTPUT by: OUTPUT as given (without trailing
// slashes), SOURCE likewise, SOURCE's last component, "<name>.app", and
// whether --force was given.
struct OutputRequest {
  std::string_view output;
  std::string_view source;
  std::string_view bundleName;
  bool force = false;
};

// The place of request.output: an existing folder not named *.app ("dist",
// ".") receives the bundle under SOURCE's name, so the output becomes
// <folder>/<SOURCE's name>; outputParent, the folder OUTPUT is made in;
// replacing, whether something is at OUTPUT. Refused into diagnostics, with
// nullopt returned: a name that is no bundle's (".", "..", not *.app), a
// folder that does not exist, an OUTPUT that cannot be examined, an
// existing one that is no app bundle or without force, and, compared on
// canonical paths, OUTPUT as SOURCE, inside it or, to be replaced, holding
// it or the current folder. A name other than SOURCE's is a warning.
std::optional<OutputPlace> checkOutput(const OutputRequest& request, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
