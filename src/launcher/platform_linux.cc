#include <unistd.h>

#include <mutex>

#include "launcher/platform.h"

namespace harrowmint::platform {

Status executablePath(char (&buffer)[kExecutablePathBufferBytes]) {
  // readlink truncates silently, so a result that fills the whole buffer may
  // have been cut and counts as too long, as on macOS.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return Failure{ErrorName::FileNotFound};
  if (static_cast<size_t>(length) >= sizeof buffer) return Failure{ErrorName::NameTooLong};
  buffer[length] = '\0';
  return {};
}

namespace {
std::mutex standardErrorLock;
}  // namespace

void lockStandardError() { standardErrorLock.lock(); }
void unlockStandardError() { standardErrorLock.unlock(); }

}  // namespace harrowmint::platform
