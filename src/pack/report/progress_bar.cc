#include "pack/report/progress_bar.h"

#include <cstdio>

#include "pack/report/byte_sizes.h"

namespace harrowmint::pack {

namespace {
constexpr Timestamp kRedrawNanoseconds = 100'000'000;
constexpr int kBarWidth = 30;
constexpr Timestamp kSteadyAfterNanoseconds = 1'000'000'000;
}  // namespace

std::string progressLine(uint64_t done, uint64_t total, double elapsedSeconds, int width,
                         std::optional<double> steadyRate) {
  double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  if (fraction > 1) fraction = 1;
  int filled = static_cast<int>(fraction * width);
  std::string line = std::string("[").append(filled, '#').append(width - filled, '.').append("]");
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  line += std::string("  ") + percent + "  " + formatBytes(done) + " of " + formatBytes(total);
  if (elapsedSeconds > 0 && done > 0) {
    double rate = static_cast<double>(done) / elapsedSeconds;
    line += "  " + formatBytes(static_cast<uint64_t>(rate)) + "/s";
    double leftRate = steadyRate && *steadyRate > 0 ? *steadyRate : rate;
    uint64_t left = static_cast<uint64_t>(static_cast<double>(total - (done < total ? done : total)) / leftRate + 0.5);
    char eta[32];
    std::snprintf(eta, sizeof eta, "  %llu:%02llu left", static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60));
    line += eta;
  }
  return line;
}

ProgressBar::ProgressBar(uint64_t total, ProgressStyle style, ToolReport& report, Timestamp started)
    : total_(total), style_(style), report_(report), start_(started), lastDraw_(started) {}

void ProgressBar::draw(uint64_t done, Timestamp now) {
  lastDraw_ = now;
  double elapsed = static_cast<double>(now - start_) / 1e9;
  std::optional<double> steady;
  // A second at least, or the first bytes' own moment would make the rate.
  if (firstSeen_ && done > firstDone_ && now >= *firstSeen_ + kSteadyAfterNanoseconds) {
    steady = static_cast<double>(done - firstDone_) / (static_cast<double>(now - *firstSeen_) / 1e9);
  }
  std::string line = progressLine(done, total_, elapsed, kBarWidth, steady);
  // "\033[K" clears what a longer earlier line left behind.
  report_.progress(style_ == ProgressStyle::Redrawn ? "\r" + line + "\033[K" : line + "\n");
}

void ProgressBar::update(uint64_t done, Timestamp now) {
  done_ = done;
  if (!firstSeen_ && done > 0) {
    firstSeen_ = now;
    firstDone_ = done;
  }
  if (style_ == ProgressStyle::Off) return;
  Timestamp interval = style_ == ProgressStyle::Redrawn ? kRedrawNanoseconds : Timestamp{kLineSeconds} * 1'000'000'000;
  if (now - lastDraw_ < interval) return;
  draw(done, now);
}

void ProgressBar::finish(Timestamp now) {
  if (style_ == ProgressStyle::Off) return;
  draw(done_, now);
  if (style_ == ProgressStyle::Redrawn) report_.progress("\n");
}

}  // namespace harrowmint::pack
