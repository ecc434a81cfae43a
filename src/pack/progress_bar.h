#pragma once

#include <cstdint>
#include <string>

#include "launcher/base/timestamp.h"

namespace harrowmint::pack {

// One line of the bar: "[#####.....]  45%  12.3 MiB of 27.4 MiB  5.1 MiB/s
// 0:03 left", width characters of bar. The rate and the time left are shown
// once some time has passed and some bytes are done.
std::string progressLine(uint64_t done, uint64_t total, double elapsedSeconds, int width);

// A bar redrawn in place on standard error, at most ten times a second. When
// disabled (standard error is no terminal) it writes nothing at all.
class ProgressBar {
 public:
  ProgressBar(uint64_t total, bool enabled);
  void update(uint64_t done);
  // Draws the final state and ends the line.
  void finish();

 private:
  void draw(uint64_t done);

  uint64_t total_;
  bool enabled_;
  Timestamp start_;
  Timestamp lastDraw_ = 0;
  uint64_t done_ = 0;
};

}  // namespace harrowmint::pack
