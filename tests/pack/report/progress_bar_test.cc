#include "pack/report/progress_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "pack/report/tool_report.h"

namespace harrowmint::pack {
namespace {

// What the bar draws, as the report it draws through receives it.
class DrawnProgress : public ToolReport {
 public:
  const std::string& text() const { return text_; }
  void progress(std::string_view text) override { text_ += text; }
  void note(std::string_view) override {}
  void fact(Fact) override {}
  std::vector<Fact> keptFacts() const override { return {}; }
  void forgetFacts() override {}
  bool output(std::string_view) override { return true; }
  std::optional<ErrorName> outputFailure() const override { return std::nullopt; }
  void outputFailedElsewhere(ErrorName) override {}
  void tellWarnings(Diagnostics&) override {}

 private:
  std::string text_;
};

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

// In a terminal the bar is drawn over itself: each redraw returns to the
// line's start and clears what a longer line before it left; redraws come at
// most ten times a second however often the count moves; the last one shows
// the whole and ends the line.
TEST(ProgressBar, RedrawnInPlaceAtMostTenTimesASecond) {
  DrawnProgress captured;
  const auto started = std::chrono::steady_clock::now();
  ProgressBar bar(1000, ProgressStyle::Redrawn, captured);
  for (uint64_t done = 0; done < 500; ++done) bar.update(done);
  const auto busy = std::chrono::steady_clock::now() - started;
  const size_t drawnWhileBusy = redraws(captured.text()).size();
  ::usleep(150'000);
  bar.update(700);
  bar.update(1000);
  bar.finish();

  const std::string text = captured.text();
  EXPECT_LE(drawnWhileBusy, static_cast<size_t>(busy / std::chrono::milliseconds(100)));
  std::vector<std::string> drawn = redraws(text);
  ASSERT_GE(drawn.size(), drawnWhileBusy + 2) << "no redraw after a tenth of a second, or none at the end";
  EXPECT_TRUE(text.starts_with("\r")) << text;
  for (size_t i = 0; i + 1 < drawn.size(); ++i) {
    EXPECT_TRUE(drawn[i].starts_with("[") && drawn[i].ends_with("\033[K")) << drawn[i];
    EXPECT_EQ(drawn[i].find('\n'), std::string::npos) << drawn[i];
  }
  EXPECT_TRUE(drawn[drawnWhileBusy].starts_with("[" + std::string(21, '#') + std::string(9, '.') + "]   70%  "))
      << drawn[drawnWhileBusy];
  EXPECT_TRUE(drawn.back().starts_with("[" + std::string(30, '#') + "]  100%  ")) << drawn.back();
  EXPECT_TRUE(drawn.back().ends_with("\033[K\n")) << drawn.back();
}

// For a log: whole lines, with neither a carriage return nor a terminal's
// control, and nothing before the first interval has passed but the end.
TEST(ProgressBar, ForALogWholeLinesOnly) {
  DrawnProgress captured;
  ProgressBar bar(1000, ProgressStyle::Lines, captured);
  for (uint64_t done = 0; done < 1000; ++done) bar.update(done);
  bar.update(1000);
  bar.finish();
  const std::string text = captured.text();
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(text.find('\033'), std::string::npos) << text;
  ASSERT_TRUE(text.ends_with("\n")) << text;
  EXPECT_TRUE(text.starts_with("[" + std::string(30, '#') + "]  100%  ")) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "lines before the interval passed: " << text;
}

TEST(ProgressBar, OffWritesNothing) {
  DrawnProgress captured;
  ProgressBar bar(1000, ProgressStyle::Off, captured);
  EXPECT_FALSE(bar.enabled());
  ::usleep(150'000);
  bar.update(500);
  bar.finish();
  EXPECT_EQ(captured.text(), "");
}

}  // namespace
}  // namespace harrowmint::pack
