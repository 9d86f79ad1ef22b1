#include "TError.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

int gErrorIgnoreLevel = 0;

namespace {
std::atomic<long> gErrorsIssued{0};  // worker threads report too

// A damaged record read entry after entry gives the same line thousands of times: it is printed
// once, and when another line comes (or the program ends) once more with the number of times.
struct RepeatedLine {
  std::mutex mutex;
  std::string text;
  long times = 0;
  bool flushAtExit = false;
};
RepeatedLine& Repeats() {
  static RepeatedLine* repeats = new RepeatedLine;  // outlives every static destructor
  return *repeats;
}
void PrintRepeatCount(RepeatedLine& r) {
  if (r.times > 1) std::fprintf(stderr, "%s (%ld times)\n", r.text.c_str(), r.times);
  r.times = 0;
}
void FlushRepeats() { rootlite::EndRepeatedMessages(); }
void Print(const std::string& line) {
  RepeatedLine& r = Repeats();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (line == r.text) {
    ++r.times;
    if (!r.flushAtExit) r.flushAtExit = std::atexit(FlushRepeats) == 0;
    return;
  }
  PrintRepeatCount(r);
  r.text = line;
  r.times = 1;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
}

void Report(int level, const char* kind, const char* location, const char* fmt, va_list ap,
            bool withErrno) {
  if (level >= kError) ++gErrorsIssued;
  if (level < gErrorIgnoreLevel) return;
  int savedErrno = errno;
  char text[4096];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::string line = std::string(kind) + " in <" + (location ? location : "") + ">: " + text;
  if (withErrno) line += std::string(" (") + std::strerror(savedErrno) + ")";
  Print(line);
}
}  // namespace

#define ROOTLITE_REPORT(level, kind, errnoFlag) \
  va_list ap;                                   \
  va_start(ap, fmt);                            \
  Report(level, kind, location, fmt, ap, errnoFlag); \
  va_end(ap);

void Info(const char* location, const char* fmt, ...) { ROOTLITE_REPORT(kInfo, "Info", false) }
void Warning(const char* location, const char* fmt, ...) { ROOTLITE_REPORT(kWarning, "Warning", false) }
void Error(const char* location, const char* fmt, ...) { ROOTLITE_REPORT(kError, "Error", false) }
void SysError(const char* location, const char* fmt, ...) { ROOTLITE_REPORT(kSysError, "SysError", true) }

long rootlite::ErrorCount() { return gErrorsIssued; }

void rootlite::EndRepeatedMessages() {
  RepeatedLine& r = Repeats();
  std::lock_guard<std::mutex> lock(r.mutex);
  PrintRepeatCount(r);
  r.text.clear();
}
