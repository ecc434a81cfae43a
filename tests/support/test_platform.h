#pragma once

// The few calls the tests make that differ between Linux, where they run,
// and macOS, where they are compiled too. CMake builds exactly one of
// test_platform_linux.cc and test_platform_macos.cc.

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>

namespace harrowmint::testing {

// Closes every descriptor from first up; for a child between fork and exec.
void closeDescriptorsFrom(int first);

// Makes this process the one that orphaned descendants are handed to, so
// that waitpid(-1, ...) collects the child a launcher leaves behind. False
// where the system cannot (macOS): such descendants go to launchd instead.
bool adoptOrphans();

// A readable and writable file with no name in the file system,
// close-on-exec; -1 with errno set when it cannot be made. name is for
// debugging only.
int anonymousFile(const char* name);

// The modification time of a status record, to the nanosecond.
struct timespec modificationTime(const struct stat& status);

// Mounts a tmpfs of size ("1m", "3g") at a folder: 0, or the errno of the
// failure (ENOTSUP where the system has no tmpfs). unmountLazily detaches it.
int mountTmpfs(const std::string& at, const std::string& size);
void unmountLazily(const std::string& at);

// Sets the extended attribute name of path (a final link followed) to
// value: 0, or the errno of the failure (ENOTSUP where the volume keeps
// none). hasExtendedAttribute says whether path carries name. Names are a
// Mac's ("com.apple.quarantine"); on Linux they are set in the user
// namespace, where the tool's platform layer lists them under that name.
int setExtendedAttribute(const std::string& path, const char* name, std::string_view value);
bool hasExtendedAttribute(const std::string& path, const char* name);

// Binds the calling thread to the first `processors` of the processors it
// may run on: the count it is then bound to (fewer when fewer are allowed),
// or 0 where the system binds no thread to processors (macOS).
int bindThreadToProcessors(int processors);

}  // namespace harrowmint::testing
