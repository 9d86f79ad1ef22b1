// One program call from start to end: deciding whether it is needed, giving it a working folder,
// starting it, and moving its outputs into place once it succeeded.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Layout.h"
#include "Plan.h"
#include "Results.h"

namespace beamtime {

// A step is up to date when its outputs are newer than its inputs. Once beamtime has made them it
// also keeps a record of the inputs' dates and sizes and of the settings they were made with, so
// an input replaced by an older copy or a changed setting is noticed as well.
bool UpToDate(const Step& step, const Layout& layout);

struct FileState {
  std::string path;
  long long mtime = -1;  // nanoseconds; -1: missing
  long long size = -1;
  bool operator==(const FileState&) const = default;
};

// A started program.
struct Attempt {
  const Step* step = nullptr;
  pid_t pid = -1;
  std::filesystem::path folder;  // its working folder
  std::filesystem::path log;
  int lockFd = -1;  // held while the attempt lives; a folder whose lock is free is left over
  unsigned threads = 1;  // the threads it was given
  std::chrono::steady_clock::time_point started;
  std::vector<FileState> inputs;  // as they were when it started
};

// Prepares the working folder and starts the program, with `threads` threads if it uses several
// (its thread setting, ThreadSettingOf); nothing with `*error` set when that fails.
std::optional<Attempt> Launch(const Step& step, const Layout& layout, const Programs& programs, unsigned threads,
                              std::string* error);

// After the program ended with `waitStatus`: on success moves the outputs into place and records
// what they were made from; in any case removes the working folder.
StepResult Finish(Attempt& attempt, int waitStatus, const Layout& layout);

// Removes the working folder of an attempt that was stopped.
void Abandon(Attempt& attempt);

// Working folders left by a beamtime that was killed.
void RemoveLeftovers(const Layout& layout);

// A result for a step that did not start.
StepResult NotStarted(const Step& step, const Layout& layout, Status status, const std::string& why);

// Runs a run's steps one after the other (a Slurm task does this). `force`: redo even what is up
// to date.
RunResult RunSequentially(const Run& run, const Layout& layout, const Programs& programs, bool force);

// The last non-empty line of a log.
std::string LastLine(const std::filesystem::path& log);

}  // namespace beamtime
