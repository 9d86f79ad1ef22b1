// What happened to each run, kept as text (a Slurm task hands it back through a file), and the
// summary printed at the end.
#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "Plan.h"

namespace beamtime {

enum class Status { kDone, kSkipped, kFailed, kNotRun };
const char* NameOf(Status status);

struct StepResult {
  std::string program;
  Status status = Status::kNotRun;
  std::string ending;    // "exit status 1", "killed by signal 9 (SIGKILL)", or what went wrong
  std::string log;       // path of the program's log
  std::string lastLine;  // last line of the log (its error output comes last)
  std::string expected;  // for a failure the beam time itself explains: why it had to fail
};

struct RunResult {
  RunKind kind = RunKind::kPin;
  std::string name;
  std::vector<StepResult> steps;
  // Failed when a step failed, done when a step ran, skipped when all were up to date.
  Status Overall() const;
  // Failed, and only where the beam time says it must (Step::expectedFailure).
  bool FailedAsExpected() const;
};

std::string Serialize(const RunResult& result);
std::optional<RunResult> ParseRunResult(const std::string& text);

struct Summary {
  std::string beamTime;
  std::vector<RunResult> runs;
  std::vector<Note> notes;
  std::vector<std::string> unreported;  // Slurm tasks that ended without a result, with why
  std::vector<std::string> pending;     // Slurm tasks still queued or running
  bool interrupted = false;
  double seconds = 0;
  int workers = 0;  // 0: on Slurm
};

// The summary: counts, then every failure with its program, how it ended and its log's last
// line, the failures the beam time explains, then what was not processed.
void Print(const Summary& summary, std::ostream& out);
// A run failed, and not as expected: the beam time's processing failed.
bool RealFailure(const RunResult& run);

// Replaces control characters, so that names and log lines from the beam time print on one line.
std::string Printable(const std::string& text);

}  // namespace beamtime
