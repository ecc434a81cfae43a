#pragma once

namespace harrowmint {

// The process entry: opens /dev/null on closed standard descriptors,
// installs the do-nothing SIGPIPE handler (or writes why it cannot and
// aborts), runs the launcher, and turns a failure into the line
// "error: <name>\n" and exit status 1. Command-line arguments are ignored.
int launcherMain(char* const* environment);

}  // namespace harrowmint
