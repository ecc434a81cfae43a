#include "pack/report/progress_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/collected_report.h"

namespace harrowmint::pack {
namespace {

using testing::CollectedReport;

constexpr Timestamp kMillisecond = 1'000'000;
constexpr Timestamp kSecond = 1'000 * kMillisecond;
// Any moment of the monotonic clock: the bar counts from the one it is given.
constexpr Timestamp kStart = 7 * kSecond;

// The pieces of text between the carriage returns that begin each redraw.
std::vector<std::string> redraws(const std::string& text) {
  std::vector<std::string> pieces;
  for (size_t at = text.find('\r'); at != std::string::npos;) {
    size_t next = text.find('\r', at + 1);
    pieces.push_back(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return pieces;
}

std::string bar(int filled) { return "[" + std::string(filled, '#') + std::string(30 - filled, '.') + "]"; }

// In a terminal the bar is drawn over itself: each redraw returns to the
// line's start and clears what a longer line before it left; a redraw comes
// once a tenth of a second has passed since the last, however often the
// count moves in between; the last one shows the whole and ends the line.
TEST(ProgressBar, RedrawnInPlaceAtMostTenTimesASecond) {
  CollectedReport captured;
  ProgressBar progress(1000, ProgressStyle::Redrawn, captured, kStart);
  // Within the first tenth: nothing.
  for (uint64_t done = 0; done < 100; ++done)
    progress.update(done, kStart + static_cast<Timestamp>(done) * kMillisecond - 1);
  EXPECT_EQ(captured.progressText, "");
  progress.update(250, kStart + 100 * kMillisecond);  // drawn: a tenth has passed
  progress.update(300, kStart + 199 * kMillisecond);  // not: a tenth since that drawing has not
  progress.update(700, kStart + 300 * kMillisecond);  // drawn
  progress.update(1000, kStart + 350 * kMillisecond);
  progress.finish(kStart + 2 * kSecond);

  const std::string& text = captured.progressText;
  std::vector<std::string> drawn = redraws(text);
  ASSERT_EQ(drawn.size(), 3u) << text;
  EXPECT_TRUE(text.starts_with("\r")) << text;
  EXPECT_EQ(drawn[0], bar(7) + "   25%  250 B of 1000 B  2.4 KiB/s  0:00 left\033[K");
  EXPECT_EQ(drawn[1], bar(21) + "   70%  700 B of 1000 B  2.3 KiB/s  0:00 left\033[K");
  EXPECT_EQ(drawn[2], bar(30) + "  100%  1000 B of 1000 B  500 B/s  0:00 left\033[K\n");
}

// The time left follows the rate the work goes at, not the start-up before
// its first byte: fed a pack whose workers show nothing for 20 s and then do
// 1 % a second, the bar says about 90 s left once a tenth is done, within
// the error of a linear estimate, where the average since the start said
// 270 s.
TEST(ProgressBar, TimeLeftFollowsTheSteadyRateOnceATenthIsDone) {
  CollectedReport captured;
  const uint64_t total = 100'000;
  ProgressBar progress(total, ProgressStyle::Redrawn, captured, kStart);
  for (int second = 1; second <= 20; ++second) progress.update(0, kStart + second * kSecond);
  std::string atATenth;
  for (int k = 1; k <= 50; ++k) {
    progress.update(total / 100 * k, kStart + (20 + k) * kSecond);
    if (k == 10) atATenth = redraws(captured.progressText).back();
  }
  size_t left = atATenth.find(" left");
  ASSERT_NE(left, std::string::npos) << atATenth;
  size_t colon = atATenth.rfind(':', left);
  int seconds = std::stoi(atATenth.substr(atATenth.rfind(' ', colon) + 1)) * 60 + std::stoi(atATenth.substr(colon + 1));
  EXPECT_NEAR(seconds, 90, 9) << atATenth;
  // Half done: 50 s left.
  std::string atHalf = redraws(captured.progressText).back();
  EXPECT_NE(atHalf.find("  0:5"), std::string::npos) << atHalf;
}

// For a log: whole lines, with neither a carriage return nor a terminal's
// control, one once every kLineSeconds, and the end.
TEST(ProgressBar, ForALogWholeLinesEveryFewSeconds) {
  CollectedReport captured;
  ProgressBar progress(1000, ProgressStyle::Lines, captured, kStart);
  const Timestamp interval = ProgressBar::kLineSeconds * kSecond;
  for (uint64_t done = 0; done < 500; ++done) progress.update(done, kStart + interval - 1);
  EXPECT_EQ(captured.progressText, "") << "a line before the interval passed";
  progress.update(500, kStart + interval);
  progress.update(600, kStart + 2 * interval - 1);
  progress.update(1000, kStart + 2 * interval);
  progress.finish(kStart + 2 * interval);
  EXPECT_EQ(captured.progressText, bar(15) + "   50%  500 B of 1000 B  100 B/s  0:05 left\n" +  //
                                       bar(30) + "  100%  1000 B of 1000 B  100 B/s  0:00 left\n" + bar(30) +
                                       "  100%  1000 B of 1000 B  100 B/s  0:00 left\n");
}

TEST(ProgressBar, OffWritesNothing) {
  CollectedReport captured;
  ProgressBar progress(1000, ProgressStyle::Off, captured, kStart);
  EXPECT_FALSE(progress.enabled());
  progress.update(500, kStart + 10 * kSecond);
  progress.finish(kStart + 20 * kSecond);
  EXPECT_EQ(captured.progressText, "");
}

}  // namespace
}  // namespace harrowmint::pack
