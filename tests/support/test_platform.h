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

// Starts program (arguments and environment NULL-terminated, arguments[0]
// included) in a child with descriptors 0, 1 and 2 closed and no other open,
// confined to a machine with no /dev and a root it may not read: a new mount
// namespace whose root is a fresh tmpfs holding only the system's /usr (with
// the usual links to it), /proc and the folder kept, at their own paths;
// that root's mode 0100, and the child without the privilege to read what
// permissions forbid. It works in kept. root is an empty folder for the new
// root to be mounted on, which the caller keeps until every process started
// there has ended (removed, it would take the new root away from them).
// With descriptorLimit above 0 the child may hold that many descriptors at
// most (RLIMIT_NOFILE). Returns the child's wait status once it has ended, or
// -1 with errno set when the system cannot confine it (EPERM without
// privilege, ENOSYS on macOS).
int runConfinedWithoutDevices(const std::string& program, char* const* arguments, char* const* environment,
                              const std::string& kept, const std::string& root, int descriptorLimit = 0);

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
