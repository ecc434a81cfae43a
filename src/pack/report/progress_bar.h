#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/base/timestamp.h"
#include "pack/report/tool_report.h"

namespace harrowmint::pack {

// One line of the bar: "[#####.....]  45%  12.3 MiB of 27.4 MiB  5.1 MiB/s
// 0:03 left", width characters of bar. The rate (the bytes done over the
// time elapsed) and the time left are shown once some time has passed and
// some bytes are done; the time left is the bytes to do at steadyRate, bytes
// a second, when given, else at that rate.
std::string progressLine(uint64_t done, uint64_t total, double elapsedSeconds, int width,
                         std::optional<double> steadyRate = std::nullopt);

// How progress reaches standard error: not at all; a bar redrawn in place
// (a terminal); or, for a log, one whole line every few seconds, with no
// carriage return or terminal control.
enum class ProgressStyle { Off, Redrawn, Lines };

// Progress for standard error, drawn through report's progress, redrawn at
// most ten times a second, or a line every kLineSeconds, in style. Off draws
// nothing at all. Its times are given by the caller, from the monotonic
// clock (monotonicTimestamp), started the moment the work began: the bar
// reads no clock of its own.
class ProgressBar {
 public:
  static constexpr int kLineSeconds = 5;

  ProgressBar(uint64_t total, ProgressStyle style, ToolReport& report, Timestamp started);
  bool enabled() const { return style_ != ProgressStyle::Off; }
  // done bytes of total at now; drawn when the interval since the last
  // drawing (or the start) has passed.
  void update(uint64_t done, Timestamp now);
  // Draws the state at now and ends the line.
  void finish(Timestamp now);

 private:
  void draw(uint64_t done, Timestamp now);

  uint64_t total_;
  ProgressStyle style_;
  ToolReport& report_;
  Timestamp start_;
  Timestamp lastDraw_ = 0;
  uint64_t done_ = 0;
  // The first moment bytes were done, and how many: the time left is
  // reckoned at the rate since then, so that the start-up before the first
  // byte (the workers filling their pieces) does not stretch it.
  std::optional<Timestamp> firstSeen_;
  uint64_t firstDone_ = 0;
};

}  // namespace harrowmint::pack
