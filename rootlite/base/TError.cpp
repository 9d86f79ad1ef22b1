#include "TError.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

int gErrorIgnoreLevel = 0;

namespace {
std::atomic<long> gErrorsIssued{0};  // worker threads report too

void Report(int level, const char* kind, const char* location, const char* fmt, va_list ap,
            bool withErrno) {
  if (level >= kError) ++gErrorsIssued;
  if (level < gErrorIgnoreLevel) return;
  int savedErrno = errno;
  char text[4096];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::string line = std::string(kind) + " in <" + (location ? location : "") + ">: " + text;
  if (withErrno) line += std::string(" (") + std::strerror(savedErrno) + ")";
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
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
