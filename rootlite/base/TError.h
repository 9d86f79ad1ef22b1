// ROOT-style diagnostics: "Error in <TFile::TFile>: file x does not exist" on standard error.
#pragma once

constexpr int kUnset = -1;
constexpr int kPrint = 0;
constexpr int kInfo = 1000;
constexpr int kWarning = 2000;
constexpr int kError = 3000;
constexpr int kBreak = 4000;
constexpr int kSysError = 5000;
constexpr int kFatal = 6000;

// Messages below this level are suppressed (ROOT's gErrorIgnoreLevel). Until a program sets it,
// it is kUnset, and the first message takes the level from the environment variable
// gErrorIgnoreLevel: a level as ROOT's Root.ErrorIgnoreLevel names it (Print, Info, Warning,
// Error, Break, SysError, Fatal; any case) or its number (2000, 1001, ...); not set: kPrint.
extern int gErrorIgnoreLevel;

void Info(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Warning(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Error(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void SysError(const char* location, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

namespace rootlite {
// The level a text names: "Warning", "warning" or "2000" -> kWarning; kUnset for anything else.
int ErrorLevelFromText(const char* text);
// Applies the environment variable gErrorIgnoreLevel when the level is still kUnset (a level
// that is not understood is said and ignored). The first message does it.
void ResolveErrorIgnoreLevel();
// Number of Error/SysError messages issued so far: lets a program that must not report a failed
// write as success find out that the I/O layer complained.
long ErrorCount();
// A message equal to the one before it is not printed again; the number of times it came is
// printed with it once another message comes, the program ends, or this is called (a new piece
// of work begins: opening a file does it), after which the same message is printed anew.
void EndRepeatedMessages();
}  // namespace rootlite
