#pragma once

#include <functional>
#include <string>

#include "launcher/base/result.h"

namespace harrowmint::pack {

// work run in a child process, which a signal can stop at once: the
// launcher's stages cannot be stopped halfway, but their process can be
// killed, and then nothing writes into their folder any more; the child
// ends with the tool, even when the tool is killed outright. The child
// starts with forgetInterruptionsInChild (the interruptions blocked across
// the fork until it has), so that a signal sent to it alone ends it. It
// sends what work returns, its report, through a pipe and ends; the caller
// waits for it beside the notice of a signal (interruption.h). Returns the
// report, empty when the child ended without one (killed by a signal of its
// own); "OperationAborted" when a signal came to the tool first (the child
// is then killed and waited for); "Timeout" when the child has not ended
// within timeLimitSeconds (0: no limit), and is then killed and waited for;
// the errors of blockSignals, makeCloseOnExecPipe and forkProcess when it
// cannot start.
Result<std::string> reportFromChild(const std::function<std::string()>& work, int timeLimitSeconds = 0);

}  // namespace harrowmint::pack
