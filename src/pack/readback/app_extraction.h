#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "launcher/base/allocator.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

// What an extraction took out, and where to.
struct ExtractedApp {
  std::string payload;  // the payload unpacked
  std::string app;      // DIR/<App>.app, the archive's one top-level bundle
  size_t entries = 0;
  size_t timesRestored = 0;  // entries whose modification time was set from its header
};

// The extract verb: the payload of bundle (its first Contents/Resources/*.zst,
// as the launcher picks it) decompressed and extracted by the launcher's own
// stages, as a first start does, in a working folder
// dir/.harrowmint-pack.extract-<pid>-<n> (in a child process, which a
// signal stops at once); then each entry's modification time set from its
// header, deepest first, and the archive's one top-level bundle renamed to
// dir/<its name>. That path is claimed before the rename by making it as an
// empty folder, so that an existing one, of whatever kind, is refused and left
// as it is, as is all of dir but the working folder, which is always
// removed. Working folders of extractions that were killed outright are
// removed first. It tells report the payload and the unpacking as notes;
// the launcher's warnings, and times that cannot be set, go into diagnostics.
// On SIGINT, SIGTERM or SIGHUP before the rename: the working folder is
// removed and the failure is "OperationAborted".
ToolOutcome extractApp(Allocator& allocator, std::string_view bundle, std::string_view dir, Diagnostics& diagnostics,
                       ToolReport& report, ExtractedApp& extracted);

}  // namespace harrowmint::pack
