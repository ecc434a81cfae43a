/*
 * Supplies the macOS versions of the executable path lookup and the standard error lock.
 */
#include <mach-o/dyld.h>
#include <os/lock.h>

#include <cstdint>

#include "launcher/platform.h"

namespace harrowmint::platform {

Status executablePath(char (&buffer)[kExecutablePathBufferBytes]) {
  uint32_t size = sizeof buffer;
  // Nonzero means the buffer was too small. The path may still contain links.
  if (_NSGetExecutablePath(buffer, &size) != 0) return Failure{ErrorName::NameTooLong};
  return {};
}

namespace {
os_unfair_lock standardErrorLock = OS_UNFAIR_LOCK_INIT;
}  // namespace

void lockStandardError() { os_unfair_lock_lock(&standardErrorLock); }
void unlockStandardError() { os_unfair_lock_unlock(&standardErrorLock); }

}  // namespace harrowmint::platform
