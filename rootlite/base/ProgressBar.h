// A progress bar for the long loops of the programs: label, bar, percentage, count, rate and
// time left, redrawn in place on standard error.
//
//   rootlite::ProgressBar bar("merging", nevents, "samples");
//   for (Long64_t i = 0; i < nevents; ++i) { ...; bar.Update(i + 1); }
//
// It draws only when standard error is a terminal, so logs and pipes get nothing extra, and
// standard output is never touched. Update is a comparison and a return on almost every call:
// the clock is read at most about a thousand times over the loop and the line is redrawn at
// most five times a second. The line is erased when the bar is finished or destroyed; a program
// that prints a line of its own in the middle of the loop calls Clear() first, and the bar comes
// back with the next redraw.
//
// Not a ROOT class: ROOT's batch programs have nothing of the kind.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace rootlite {

class ProgressBar {
 public:
  // `total` is the count Update reaches at the end; 0 or less when unknown (then no bar, no
  // percentage and no time left are shown, only the count and the rate). `unit` names what is
  // counted ("samples", "frames"); empty for none.
  ProgressBar(std::string label, int64_t total, std::string unit = "");
  // Draws on the given descriptor, if it is a terminal (for the tests).
  ProgressBar(std::string label, int64_t total, std::string unit, int fd);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` is the count reached so far (not an increment).
  void Update(int64_t done) {
    if (done >= nextCheck_) Check(done);
  }
  // Erases the line so that a line printed next starts clean.
  void Clear();
  // Erases the line for good; later updates draw nothing.
  void Finish();

  bool Active() const { return active_; }

 private:
  using Clock = std::chrono::steady_clock;
  void Check(int64_t done);
  void Draw(int64_t done, double elapsed);
  void Write(const std::string& text) const;

  std::string label_, unit_;
  int64_t total_;
  int fd_;
  bool active_;
  bool shown_ = false;   // the line is on the screen
  int64_t nextCheck_;    // the next count at which the clock is read
  int64_t stride_;
  Clock::time_point start_, lastDraw_;
};

// Erases a bar drawn on standard error, so that a message printed next starts at the left margin
// and is not overwritten; the bar comes back with its next redraw. The layer's Info, Warning and
// Error call it.
void EraseProgressLine();

// The text of the bar for `done` of `total` after `elapsedSeconds`, at most `width` columns.
std::string ProgressLine(const std::string& label, int64_t done, int64_t total, const std::string& unit,
                         double elapsedSeconds, int width);
// "0:07", "12:34", "1:02:03"; "--:--" for a negative or unknown duration.
std::string FormatDuration(double seconds);
// "950", "12.3 k", "4.56 M": three significant digits past a thousand.
std::string FormatCount(double value);

}  // namespace rootlite
