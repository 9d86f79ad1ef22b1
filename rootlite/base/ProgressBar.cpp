#include "ProgressBar.h"

#include "SystemFiles.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace rootlite {

namespace {
// A loop that ends this soon never shows a bar: no flicker on small inputs.
constexpr double kFirstDrawSeconds = 0.5;
constexpr double kRedrawSeconds = 0.2;
// How often, over a loop of known length, the clock is read at most.
constexpr int64_t kChecksPerLoop = 1000;
constexpr int64_t kUnknownTotalStride = 1024;

// A bar is on standard error (a message printed now would be appended to it).
std::atomic<bool> gLineOnStandardError{false};

int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string Join(const std::string& count, const std::string& unit) { return unit.empty() ? count : count + " " + unit; }

// Right-aligned to the widest count ("999.5 k" is the longest), so the line keeps its length.
std::string Padded(const std::string& text) { return text.size() >= 6 ? text : std::string(6 - text.size(), ' ') + text; }
}  // namespace

std::string FormatDuration(double seconds) {
  if (!(seconds >= 0) || seconds > 1e8) return "--:--";
  const long total = std::lround(seconds);
  const long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char text[32];
  if (h > 0) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", h, m, s);
  else std::snprintf(text, sizeof text, "%ld:%02ld", m, s);
  return text;
}

std::string FormatCount(double value) {
  char text[32];
  const double magnitude = std::fabs(value);
  if (magnitude < 1000) std::snprintf(text, sizeof text, "%.0f", value);
  else {
    const char* suffix = " k";
    double scaled = value / 1e3;
    if (magnitude >= 999.5e6) { scaled = value / 1e9; suffix = " G"; }
    else if (magnitude >= 999.5e3) { scaled = value / 1e6; suffix = " M"; }
    const double a = std::fabs(scaled);
    std::snprintf(text, sizeof text, a < 9.995 ? "%.2f%s" : a < 99.95 ? "%.1f%s" : "%.0f%s", scaled, suffix);
  }
  return text;
}

std::string ProgressLine(const std::string& label, int64_t done, int64_t total, const std::string& unit,
                         double elapsedSeconds, int width) {
  const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0;
  const std::string rateText = Padded(rate > 0 ? FormatCount(rate) : std::string("--")) + "/s";
  if (total <= 0) {
    std::string line = label + "  " + Join(FormatCount(static_cast<double>(done)), unit) + "  " + rateText + "  " +
                       FormatDuration(elapsedSeconds);
    return line.substr(0, static_cast<size_t>(std::max(width, 0)));
  }
  const int64_t shown = std::clamp<int64_t>(done, 0, total);
  const double fraction = static_cast<double>(shown) / static_cast<double>(total);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  const std::string left = rate > 0 ? FormatDuration(static_cast<double>(total - shown) / rate) : "--:--";
  const std::string tail = std::string(percent) + "  " + Padded(FormatCount(static_cast<double>(shown))) + "/" +
                           Join(FormatCount(static_cast<double>(total)), unit) + "  " + rateText + "  " + left + " left";
  // The bar takes what the text leaves, up to 40 columns; below 10 it is left out.
  const int barWidth = std::min(40, width - static_cast<int>(label.size() + tail.size()) - 6);
  std::string line = label + "  ";
  if (barWidth >= 10) {
    const int filled = static_cast<int>(fraction * barWidth);
    line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), '-') + "]  ";
  }
  line += tail;
  return line.substr(0, static_cast<size_t>(std::max(width, 0)));
}

ProgressBar::ProgressBar(std::string label, int64_t total, std::string unit)
    : ProgressBar(std::move(label), total, std::move(unit), STDERR_FILENO) {}

ProgressBar::ProgressBar(std::string label, int64_t total, std::string unit, int fd)
    : label_(std::move(label)),
      unit_(std::move(unit)),
      total_(total),
      fd_(fd),
      active_(isatty(fd) == 1),
      stride_(total > 0 ? std::max<int64_t>(1, total / kChecksPerLoop) : kUnknownTotalStride),
      start_(Clock::now()),
      lastDraw_(start_) {
  // An inactive bar never leaves the fast path of Update.
  nextCheck_ = active_ ? 0 : INT64_MAX;
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Check(int64_t done) {
  nextCheck_ = done + stride_;
  const Clock::time_point now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (elapsed < kFirstDrawSeconds) return;
  if (shown_ && std::chrono::duration<double>(now - lastDraw_).count() < kRedrawSeconds) return;
  lastDraw_ = now;
  Draw(done, elapsed);
}

void ProgressBar::Draw(int64_t done, double elapsed) {
  // One column less than the terminal: writing the last column wraps on some terminals.
  Write("\r" + ProgressLine(label_, done, total_, unit_, elapsed, TerminalWidth(fd_) - 1) + "\033[K");
  shown_ = true;
  if (fd_ == STDERR_FILENO) gLineOnStandardError = true;
}

void EraseProgressLine() {
  if (gLineOnStandardError.exchange(false)) {
    constexpr char kErase[] = "\r\033[K";
    [[maybe_unused]] const ssize_t n = RetryInterrupted([&] { return ::write(STDERR_FILENO, kErase, sizeof kErase - 1); });
  }
}

void ProgressBar::Clear() {
  if (!shown_) return;
  Write("\r\033[K");
  shown_ = false;
  if (fd_ == STDERR_FILENO) gLineOnStandardError = false;
}

void ProgressBar::Finish() {
  Clear();
  active_ = false;
  nextCheck_ = INT64_MAX;
}

void ProgressBar::Write(const std::string& text) const {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = RetryInterrupted([&] { return ::write(fd_, text.data() + written, text.size() - written); });
    if (n <= 0) return;  // a closed terminal: the bar is only a courtesy
    written += static_cast<size_t>(n);
  }
}

}  // namespace rootlite
