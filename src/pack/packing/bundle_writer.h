#pragma once

#include <string>

#include "pack/packing/pack_options.h"
#include "pack/packing/pack_plan.h"
#include "pack/report/problem.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

// Lays out the bundle of plan in folder, an empty folder: Contents/MacOS/
// <CFBundleExecutable> the launcher, Contents/Info.plist SOURCE's, the icon,
// and Contents/Resources/<name>.tar.zst the payload, the plan's tree written
// as one tar and compressed as options say (level, threads, long matching,
// the progress). The payload is compressed on a thread of its own while
// this one waits and draws the progress, through report, which is also told
// the payload's summary and the warning of a libzstd without threads. An interruption (interruption.h) ends the wait at
// once with "OperationAborted" and no message, and the compressing thread is left to run until the process ends, which
// the caller must bring about (resumeInterruptions) once it has removed folder. The failure names the path that could
// not be made, copied, read or written, with its error; what it leaves in folder is the caller's to remove.
ToolOutcome writeBundle(const PackPlan& plan, const PackOptions& options, const std::string& folder,
                        ToolReport& report);

}  // namespace harrowmint::pack
