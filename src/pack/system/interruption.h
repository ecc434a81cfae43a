#pragma once

// SIGINT, SIGTERM and SIGHUP during a pack, a verify or an extract. While the
// verb may have a working folder of its own on disk, such a signal is only
// noted, and the notice descriptor becomes readable: the thread that waits
// on the verb's work wakes, removes the folder without waiting for the work,
// and then ends the tool by that same signal. At any other time the signal
// ends the tool at once, as it would by default.

#include <span>
#include <string>
#include <string_view>

#include "launcher/base/result.h"
#include "pack/report/problem.h"

namespace harrowmint::pack {

// Installs the handlers and makes the notice descriptor. A signal the tool
// was started with ignored (under nohup) stays ignored. Errors: those of
// makeCloseOnExecPipe and catchSignalUnlessIgnored.
Status catchInterruptions();

// From here on a signal is noted rather than acted on.
void deferInterruptions();

// The signals the tool notes, for blocking them around a fork.
std::span<const int> interruptionSignals();

// What a child process of the tool does first, with these signals blocked
// since before the fork: their default actions back (one ignored when the
// tool started stays ignored), the notice closed, the deferral and any
// noted signal cleared. The child is then a helper that a signal sent to it
// alone ends, and that never wakes the tool through the tool's notice.
void forgetInterruptionsInChild();

// The signal noted since deferInterruptions, 0 when none came.
int pendingInterruption();

// A descriptor that becomes readable once a signal has been noted, for
// waiting on it beside the work (waitUntilReadable); -1 when
// catchInterruptions did not make it.
int interruptionNotice();

// What ended a wait for work that runs on another thread or process.
enum class Wakening { WorkDone, Interrupted, TimeUp };

// Waits until workDone (a descriptor the work writes to, or closes, when it
// ends) becomes readable, a signal is noted, or timeoutMilliseconds pass
// (negative: no limit). A noted signal counts first; a readable notice
// without a signal noted here (written by a process that shared the pipe)
// is taken out and the wait goes on. Errors: those of waitUntilReadable.
Result<Wakening> waitForWork(int workDone, int timeoutMilliseconds);

// How long a removal of a working folder may go on after a signal: the
// tool ends within about a second whatever the size of the tree, and what is
// left waits for the next run's clean-up, which finds it unlocked.
inline constexpr long long kRemovalAfterSignalNanoseconds = 500'000'000;

// True once a signal was noted more than kRemovalAfterSignalNanoseconds ago;
// the stop for removals (removeTree) of a run that may be interrupted.
bool removalTimeIsUp();

// Ends the deferral. A signal noted meanwhile now ends the process by that
// signal, so that the caller's shell sees the conventional status.
void resumeInterruptions();

// "SIGINT", "SIGTERM" or "SIGHUP"; "signal" for any other.
std::string_view interruptionName(int signal);

// A verb that works in a folder of its own, as its lines about signals name
// them: the verb, its folder, and who the warning of
// catchInterruptionsFor says removes a folder left behind ("the next pack",
// "the next one").
struct InterruptibleVerb {
  std::string_view verb;
  std::string_view folder;
  std::string_view nextRun;
};
inline constexpr InterruptibleVerb kInterruptiblePack{"pack", "working folder", "pack"};
inline constexpr InterruptibleVerb kInterruptibleVerify{"verify", "temporary folder", "one"};
inline constexpr InterruptibleVerb kInterruptibleExtract{"extract", "working folder", "one"};

// What such a verb does first: catchInterruptions, and where it fails, the
// warning "signals cannot be caught (Name); an interrupted <verb> leaves its
// <folder> for the next <nextRun> to remove".
void catchInterruptionsFor(const InterruptibleVerb& verb, Diagnostics& diagnostics);

// The message of a run of verb that signal interrupted, after its folder's
// removal (removed: nothing of it is left): "<verb> interrupted by SIGINT;
// its <folder> was removed" or "... is left for the next <verb> to remove";
// with a path, "<path>: interrupted by ...; the <folder> ..."; then " and "
// and consequence, when there is one ("nothing was written").
std::string interruptedMessage(const InterruptibleVerb& verb, int signal, bool removed, std::string_view path = {},
                               std::string_view consequence = {});

}  // namespace harrowmint::pack
