#pragma once

// SIGINT, SIGTERM and SIGHUP during a pack. While the pack may have a working
// folder of its own on disk, such a signal is only noted: the pack stops at
// its next step, removes the folder, and then ends by that same signal. At
// any other time the signal ends the tool at once, as it would by default.

#include <string_view>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// Installs the handlers. A signal the tool was started with ignored (under
// nohup) stays ignored. Errors: those of catchSignalUnlessIgnored.
Status catchInterruptions();

// From here on a signal is noted rather than acted on.
void deferInterruptions();

// The signal noted since deferInterruptions, 0 when none came.
int pendingInterruption();

// Ends the deferral. A signal noted meanwhile now ends the process by that
// signal, so that the caller's shell sees the conventional status.
void resumeInterruptions();

// "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other.
std::string_view interruptionName(int signal);

}  // namespace harrowmint::pack
