#pragma once

#include <string>

#include "pack/packing/output_checks.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

// Removes the working folders that packs of place.output killed outright
// left beside it (.<name>.partial-<pid>-<n> that no run holds locked), and,
// only while place.output exists, the old bundles such packs had renamed
// aside (.<name>.old-<pid>-<n>, likewise). Tells report what it removed;
// what it cannot look for or remove is a warning.
void removeAbandoned(const OutputPlace& place, Diagnostics& diagnostics, ToolReport& report);

// Puts the finished bundle in folder, a sibling of place.output, in its
// place: renamed there, or over an existing bundle exchanged with it in one
// step, then the old bundle removed; where the file system cannot exchange,
// the old bundle is renamed aside first and renamed back should the second
// rename fail. An old bundle that cannot be removed is a warning. The
// failure names what could not be done, with the error of the rename or
// exchange.
ToolOutcome putInPlace(const std::string& folder, const OutputPlace& place, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
