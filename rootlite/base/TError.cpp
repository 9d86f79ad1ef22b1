#include "TError.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "ProgressBar.h"

int gErrorIgnoreLevel = kUnset;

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
// On a terminal the kind of a warning or an error is shown in colour, so that it stands out
// among the progress and Info lines (not when NO_COLOR is set, nor in logs and pipes).
std::string OnTerminal(const std::string& line) {
  static const bool colour = ::isatty(STDERR_FILENO) == 1 && !std::getenv("NO_COLOR");
  if (!colour) return line;
  static const std::pair<const char*, const char*> kinds[] = {
      {"Warning in <", "\033[1;33m"}, {"Error in <", "\033[1;31m"}, {"SysError in <", "\033[1;31m"},
      {"Fatal in <", "\033[1;31m"}};
  for (const auto& [kind, style] : kinds) {
    const std::size_t length = std::strlen(kind) - 4;  // without " in <"
    if (line.compare(0, std::strlen(kind), kind) == 0)
      return style + line.substr(0, length) + "\033[0m" + line.substr(length);
  }
  return line;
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
  rootlite::EraseProgressLine();
  std::fprintf(stderr, "%s\n", OnTerminal(line).c_str());
}

void Report(int level, const char* kind, const char* location, const char* fmt, va_list ap,
            bool withErrno) {
  if (level >= kError) ++gErrorsIssued;
  if (gErrorIgnoreLevel == kUnset) rootlite::ResolveErrorIgnoreLevel();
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

int rootlite::ErrorLevelFromText(const char* text) {
  if (!text || !*text) return kUnset;
  static const std::pair<const char*, int> names[] = {{"print", kPrint},     {"info", kInfo},   {"warning", kWarning},
                                                      {"error", kError},     {"break", kBreak}, {"syserror", kSysError},
                                                      {"fatal", kFatal}};
  std::string lower;
  for (const char* c = text; *c; ++c) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  for (const auto& [name, level] : names)
    if (lower == name) return level;
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  if (*end || errno || number < kPrint || number > kFatal + 1) return kUnset;
  return static_cast<int>(number);
}

void rootlite::ResolveErrorIgnoreLevel() {
  static std::mutex mutex;  // worker threads report too
  std::lock_guard<std::mutex> lock(mutex);
  if (gErrorIgnoreLevel != kUnset) return;  // the program chose, or another thread was first
  const char* text = std::getenv("gErrorIgnoreLevel");
  const int level = ErrorLevelFromText(text);
  gErrorIgnoreLevel = level == kUnset ? kPrint : level;
  if (text && *text && level == kUnset)
    Print(std::string("Warning in <TError>: gErrorIgnoreLevel=") + text +
          " is not a level (Print, Info, Warning, Error, Break, SysError, Fatal, or a number from 0 to 6001): all "
          "messages are shown");
}
