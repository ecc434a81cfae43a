#pragma once

#include <string_view>
#include <vector>

namespace harrowmint::pack {

class ToolReportPrinter;

// harrowmint-pack pack SOURCE.app OUTPUT [options]: its help with --help
// (-h), its options parsed and checked (a usage error, status 2), and then
// the pack, status 0 or 1.
//
// The pack builds OUTPUT from SOURCE, Contents/MacOS/<CFBundleExecutable>
// the launcher, Contents/Info.plist SOURCE's, Contents/Resources/<name>.tar.zst
// the payload, and the icon CFBundleIconFile names. Everything is checked
// before anything is written (planPack, pack_plan.h); every refusal is
// printed, and then the error that nothing was written. The warnings of the
// checks are printed before the summary.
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
int runPackVerb(const std::vector<std::string_view>& arguments, char* const* environment, ToolReportPrinter& printer);

}  // namespace harrowmint::pack
