#pragma once

#include <string>

namespace harrowmint::testing {

// Sends descriptor 2 to a temporary file while it lives, so that a test can
// read the exact lines a stage wrote.
class CapturedStandardError {
 public:
  CapturedStandardError();
  ~CapturedStandardError();
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  // Everything written so far.
  std::string text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace harrowmint::testing
