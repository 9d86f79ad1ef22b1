// What a beam time asks for: its runs, and for each run the program calls that make its outputs.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Layout.h"

namespace beamtime {

enum class RunKind { kPin, kFrames, kStudy };
const char* NameOf(RunKind kind);
std::optional<RunKind> RunKindNamed(const std::string& name);

// A file of the beam time and where the program sees it inside its working folder (relative).
struct Placement {
  std::filesystem::path staged;
  std::filesystem::path real;
};

// One program call. The program runs in a working folder of its own, into which it writes its
// outputs; beamtime moves them into place only after the program succeeded, so a program that
// fails or is killed never leaves an output that looks complete, and never destroys one.
struct Step {
  Program program;
  std::string run;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::vector<std::filesystem::path> inputs;  // their dates and sizes decide whether to redo it
  std::vector<Placement> links;               // inputs, which the programs only read
  std::vector<std::filesystem::path> folders;  // created in the working folder
  std::vector<Placement> outputs;             // the outputs, known by name
  // When set, every file the program creates is an output, moved below this folder.
  std::filesystem::path collectInto;
  bool needsPrevious = false;  // reads what the step before it in the run writes
  std::string recipe;          // program, inputs and settings: a change means redo
  // Why the step fails when it fails as the beam time itself says it must (a run the run
  // database marks "nothing" has no run tree); empty for a step expected to succeed.
  std::string expectedFailure;
  double size = 0;  // bytes of the inputs its work grows with
  // Expected CPU seconds: what the step took the last time, scaled by its size, else its size
  // times the program's CPU seconds per byte.
  double cost = 0;
};

struct Run {
  RunKind kind;
  std::string name;
  std::vector<Step> steps;
  // Runs (indices into the plan's runs) whose outputs this one reads: it starts once they are
  // through.
  std::vector<std::size_t> after;
};

// Something of the beam time that is not processed, and why.
struct Note {
  std::string run;
  std::string text;
};

struct Plan {
  std::vector<Run> runs;  // recordings and run trees, then raw frame files, then the studies
  std::vector<Note> notes;
};

// CPU seconds per input byte of each program: as the last local beam time measured them (kept in
// its records), else as measured on beamgen's beam times. The scheduler needs which work is long
// and how long against the rest; measured rates follow the programs as they change.
std::map<Program, double> SecondsPerByte(const Layout& layout);
// Keeps `measured` (programs not in it keep what was kept before) for the next beam time.
void KeepSecondsPerByte(const Layout& layout, const std::map<Program, double>& measured);

// What one step took when it last ran here: CPU seconds for inputs of `size` bytes. A run's own
// figure predicts it better than its program's rate per byte: the fits of a run depend on its beam
// (spills, beam-on samples), not only on its size.
struct StepSeconds {
  double cpuSeconds = 0;
  double size = 0;
};
using StepKey = std::pair<Program, std::string>;  // the program and the run
std::map<StepKey, StepSeconds> SecondsPerStep(const Layout& layout);
// Adds what the steps of a beam time took; a step measured before keeps the mean of its figures
// (the earlier one scaled to the new size), which halves the noise of a loaded machine.
void KeepSecondsPerStep(const Layout& layout, const std::map<StepKey, StepSeconds>& measured);

// Looks through the beam-time directory. A program that a step needs but that was not found is
// reported in `*missing`.
Plan MakePlan(const Layout& layout, const Programs& programs, std::string* missing);

// A name found in the beam time that may become part of a file name or an argument: no folder
// separators, no control characters, not "." or "..".
bool SafeName(const std::string& name);

// "run2" before "run10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace beamtime
