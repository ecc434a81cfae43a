#pragma once

#include <optional>
#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"

namespace harrowmint {

// Starts `open <bundleRoot>` in a child process found along the PATH of
// environment, with a copy of environment as its own, and ends the launcher
// with exit(0) without waiting. The child looks for `open` only once the
// launcher has ended (the end of a pipe whose write end the launcher alone
// holds), or after 2 seconds at most. A launcher that is the first process of
// its PID namespace, whose end would end the child too, lets the child start
// `open` at once and ends once the child has ended. Returns only when the
// child could not be created, after reporting why (report.spawnFailed); the
// error is one of "OutOfMemory", "ProcessFdQuotaExceeded",
// "SystemFdQuotaExceeded", "SystemResources" or "Unexpected".
void relaunchBundle(Allocator& allocator, std::string_view bundleRoot, char* const* environment, RunReport& report);

// Searched for `open` when PATH is not set at all.
inline constexpr std::string_view kDefaultSearchList = "/usr/local/bin:/bin/:/usr/bin";

// Starts the candidate path (NUL-terminated) with the two vectors. Returns 0
// when the program started (only a stand-in can return then), otherwise the
// errno of the failure.
using StartCandidate = int (*)(void* context, const char* path, char* const* arguments, char* const* environment);

// Tries "<directory>/open" for each non-empty ":"-separated directory of
// searchList, left to right (kDefaultSearchList when searchList is nullopt),
// in a 1024-byte buffer on the stack; allocates nothing. A directory longer
// than 1018 bytes stops the search with "NameTooLong". After "FileNotFound",
// "NotDir" or "AccessDenied" the next directory is tried; any other failure
// of start stops the search with its name. When the directories run out the
// error is "AccessDenied" if any candidate was denied, else that of the last
// candidate, or "FileNotFound" when there was none. Success only when start
// returned 0.
Status startOpenAlongSearchList(std::optional<std::string_view> searchList, char* const* arguments,
                                char* const* environment, StartCandidate start, void* context);

}  // namespace harrowmint
