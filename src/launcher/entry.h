#pragma once

namespace harrowmint {

// The process entry: fills closed standard descriptors (ending with status 1
// and the error line when one cannot be filled), installs the do-nothing SIGPIPE handler (or writes why it cannot and
// aborts), runs the launcher, and turns a failure into the line
// "error: <name>\n" and exit status 1. Command-line arguments are ignored.
int launcherMain(char* const* environment);

}  // namespace harrowmint
