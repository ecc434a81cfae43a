/*
 * Points descriptor 2 at a temporary file from construction to destruction, and reads that file
 * back on request.
 */
#include "support/captured_stderr.h"

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

namespace harrowmint::testing {

CapturedStandardError::CapturedStandardError() {
  FILE* file = ::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  // The duplicate keeps the nameless file open once fclose has closed the stream's own descriptor.
  file_ = ::dup(::fileno(file));
  ::fclose(file);
  ::fflush(stderr);
  saved_ = ::dup(2);
  ::dup2(file_, 2);
}

CapturedStandardError::~CapturedStandardError() {
  ::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  ::close(file_);
}

std::string CapturedStandardError::text() const {
  std::string content;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // Reading by offset leaves the position shared with descriptor 2 alone.
    ssize_t count = ::pread(file_, buffer, sizeof buffer, offset);
    if (count <= 0) break;
    content.append(buffer, static_cast<size_t>(count));
    offset += count;
  }
  return content;
}

}  // namespace harrowmint::testing
