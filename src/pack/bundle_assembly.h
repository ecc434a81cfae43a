#pragma once

#include "launcher/base/allocator.h"
#include "pack/diagnostics.h"
#include "pack/pack_options.h"
#include "pack/tool_outcome.h"

namespace harrowmint::pack {

// The pack verb: builds OUTPUT from SOURCE, Contents/MacOS/<CFBundleExecutable>
// the launcher, Contents/Info.plist SOURCE's, Contents/Resources/<name>.tar.zst
// the payload, and the icon CFBundleIconFile names. Everything is checked
// before anything is written (planPack, pack_plan.h); what is refused goes
// into diagnostics, and the failure, "InvalidArgument", says that nothing
// was written. The warnings of the checks are printed before the summary.
//
// Working folders that earlier packs of OUTPUT left when they were killed
// are removed first. The bundle is then built in a hidden sibling folder
// .<name>.partial-<pid>-<n> and put in place only when complete: renamed
// there, or exchanged with the existing bundle in one atomic step (plain
// renames where the file system cannot exchange), whose old content is then
// removed. On failure, or on an interruption (see interruption.h; error
// "OperationAborted"), that folder is removed and OUTPUT is left as it was.
// Prints the identity and a summary on standard output. Errors of the file
// system by their tables, in the failure with its message for the user.
ToolOutcome packBundle(Allocator& allocator, const PackOptions& options, Diagnostics& diagnostics);

}  // namespace harrowmint::pack
