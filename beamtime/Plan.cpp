/*
 * Works out what a beam time has to do, without running any of it. MakePlan reads the run database
 * and the folders of the layout, lets Planner turn each recording, run tree, raw frame file and
 * run list into a step with its inputs, outputs and expected cost, and groups the steps into runs.
 * Pin runs come first, then frames, then studies, because a study refers to earlier runs by their
 * index. What is left out is mostly explained in the plan's notes. Costs rest on two text records,
 * which the Keep functions merge with new measurements and write back for the next plan.
 */
#include "Plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "SystemCalls.h"
#include "SystemFiles.h"

namespace beamtime {

namespace fs = std::filesystem;

const char* NameOf(RunKind kind) {
  switch (kind) {
    case RunKind::kPin: return "run";
    case RunKind::kFrames: return "frames";
    case RunKind::kStudy: return "study";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a name.
  return "?";
}

// Compares with what NameOf gives, so each spelling is kept in one place. A new kind has to be
// added to this list too, or its name is not recognised.
std::optional<RunKind> RunKindNamed(const std::string& name) {
  for (RunKind k : {RunKind::kPin, RunKind::kFrames, RunKind::kStudy})
    if (name == NameOf(k)) return k;
  return std::nullopt;
}

// Accepts a single path component: "." and ".." would name folders, and a line break would split a
// line of the per-step record, where the run name stands last.
bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would count as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || u < 0x20 || u == 0x7f;
  });
}

// Compares digit groups as numbers and everything else character by character, so "run9" comes
// before "run10". Numbers are compared as text, first by length and then by digits, so a long one
// cannot overflow. "run7" and "run007" are equivalent: neither is less.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // For a group of zeros only, find_first_not_of gives npos; the minimum turns that into the
      // whole length, and zero becomes the empty string, shorter than any other number.
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name is used up here: the one with less left over comes first, so "run7" precedes "run7b".
  return a.size() - i < b.size() - j;
}

namespace {

bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The error_code overload makes a missing or unreadable path a plain false instead of an
// exception. Links are followed.
bool IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A file that cannot be measured counts as 0 bytes; MakePlan takes a size of 0 as the sign that a
// run tree has yet to be written.
long long SizeOf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<long long>(size);
}

// CPU seconds per input byte at one thread, measured on beamgen's beam times (runs of 45000
// samples, 100000 raw frames, study result files of 20000 samples).
double MeasuredSecondsPerByte(Program p) {
  switch (p) {
    case Program::kRunmerge: return 1.4e-8;    // a recording of text
    case Program::kBeamscan: return 7.6e-8;    // a run tree (fits of every sample)
    case Program::kFramerecon: return 6.7e-9;  // raw frames
    case Program::kRatestudyLight:             // the result files of its run list (slice fits)
    case Program::kRatestudyHeavy: return 5.7e-8;
  }
  return 0;
}

fs::path SecondsPerByteRecord(const Layout& layout) { return layout.Records() / "cpu-seconds-per-byte"; }
fs::path SecondsPerStepRecord(const Layout& layout) { return layout.Records() / "cpu-seconds-per-step"; }

// A run tree is about this share of the recording it is converted from.
constexpr double kRunTreePerRecordingByte = 0.35;

// The same file, however the two paths were put together.
std::string Canonical(const fs::path& path) {
  // weakly_canonical resolves the part of the path that exists and only tidies the rest, so it
  // also works for outputs that no program has written yet.
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return (ec ? path.lexically_normal() : canonical).string();
}

// Regular files (or links to them) directly in `directory`, by name. Entries that only look like
// files (a named pipe, a device, a link to nothing) are no one's input: each is noted, as left out
// by `program`, with what it is. Folders are not inputs and go unmentioned.
std::vector<std::string> FilesIn(const std::string& directory, const char* program, std::vector<Note>* notes) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list and no note; an error on the way ends the
  // loop with the names found so far. The order is the file system's, so callers that need one
  // sort the names or put them in a set.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code statusError;
    // Follows links: a link to a regular file is taken as that file, and one whose target is gone
    // does not exist here.
    const fs::file_status status = fs::status(it->path(), statusError);
    if (fs::is_regular_file(status)) {
      names.push_back(name);
    } else if (!fs::is_directory(status)) {
      std::string kind = fs::exists(status) ? rootlite::NotARegularFile(it->path().c_str()) : "a link to nothing";
      if (kind.empty()) kind = "not a regular file";
      notes->push_back({name, std::string(program) + ": " + kind + ", not a file to process, in " + directory});
    }
  }
  return names;
}

// Two directory settings that name the same folder.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  // A path that cannot be resolved matches nothing. MakePlan also uses this to compare two files.
  return !ec1 && !ec2 && ca == cb;
}

// The run database as runmerge reads it: tokens taken two at a time, a later key wins.
std::optional<std::map<std::string, std::string>> ReadDatabase(const std::string& path) {
  std::ifstream in(path);
  // No value means the file could not be opened, which MakePlan reports; an empty database that
  // can be read gives an empty map. A last key without a value is dropped.
  if (!in) return std::nullopt;
  std::map<std::string, std::string> database;
  std::string key, value;
  while (in >> key >> value) database[key] = value;
  return database;
}

// The result file names of a run list: field 6 of every seven.
std::vector<std::string> ListedFiles(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> files;
  std::string token;
  // Counts from 0 over blanks and line breaks alike, so tokens 5, 12, 19 and so on are the file
  // names. One token too many or too few in the list shifts all that follow.
  for (long i = 0; in >> token; ++i)
    if (i % 7 == 5) files.push_back(token);
  return files;
}

const char* const kUnsafe = "a name with a line break, a control character or a \"/\" cannot be passed on safely";

// Builds the steps and holds what they share: the cost figures and the programs that were not
// found. It keeps references to the layout and the programs, so both must outlive it. MakePlan
// fills it by position, so the order of the fields matters. The folder settings are joined to
// names as plain text and so have to bring their own trailing "/".
struct Planner {
  const Layout& layout;
  const Programs& programs;
  std::map<Program, double> secondsPerByte;
  std::map<StepKey, StepSeconds> secondsPerStep;
  std::set<std::string> missingPrograms;

  // Sets size and cost together; the step's program and run must be set before. A measurement of
  // the same program and run beats the general rate and is scaled by size: 12 s measured at 300
  // bytes gives 24 s at 600. The division is sound because SecondsPerStep admits only positive
  // sizes. May be called again with a better size.
  void SetSize(Step& step, double size) {
    step.size = size;
    step.cost = secondsPerByte[step.program] * size;
    const auto measured = secondsPerStep.find({step.program, step.run});
    if (measured != secondsPerStep.end() && size > 0)
      step.cost = measured->second.cpuSeconds * size / measured->second.size;
  }

  // A program without a path is remembered once, however many steps need it, and planning goes on,
  // so MakePlan can name all the missing ones together.
  fs::path Exe(Program p) {
    fs::path exe = programs.Of(p);
    if (exe.empty()) missingPrograms.insert(NameOf(p));
    return exe;
  }

  // The common start of every step. The executable is an input as well as part of the recipe; the
  // builders below append the paths they depend on to the recipe, one a line.
  Step StepFor(Program p, const std::string& run) {
    Step step;
    step.program = p;
    step.run = run;
    const fs::path exe = Exe(p);
    if (!exe.empty()) step.inputs.push_back(exe);
    step.recipe = std::string(NameOf(p)) + "\n" + exe.string();
    return step;
  }

  Step Runmerge(const std::string& run, const std::string& facilityName) {
    Step step = StepFor(Program::kRunmerge, run);
    const std::string recording = layout.recordings + run + layout.recordingExt;
    const std::string facility = layout.facility + facilityName + ".csv";
    step.arguments = {"--", run + layout.recordingExt};  // "--": a name may begin with "-"
    // The output goes into the working folder; everything else is read where it is.
    step.environment = {{"RUNMERGE_DBASENAME", layout.database},
                        {"RUNMERGE_DIRNAME", layout.recordings},
                        {"RUNMERGE_DIRCSV", layout.facility},
                        {"RUNMERGE_EXT", layout.recordingExt},
                        {"RUNMERGE_OUTPUTDIRNAME", "./"}};
    step.inputs.push_back(recording);
    step.inputs.push_back(facility);  // a lost facility file is merged as no records
    step.outputs.push_back({run + ".root", layout.runTrees + run + ".root"});
    // The run database is not among the inputs, but the facility file it names is in the recipe.
    // Editing another run's entry therefore leaves this step as it was, while a new facility file
    // for this run changes it.
    step.recipe += "\n" + recording + "\n" + facility;
    SetSize(step, static_cast<double>(SizeOf(recording)));
    return step;
  }

  // The program works in its own folder, where "pin" holds a link to the real tree; its SAVE_ file
  // appears there and is placed in the scan data folder. The tree may not exist yet, and then the
  // size is 0 until MakePlan puts an estimate in its place.
  Step Beamscan(const std::string& run, const std::string& file) {
    Step step = StepFor(Program::kBeamscan, run);
    const std::string tree = layout.scanData + "pin/" + file;
    step.arguments = {"--", file};
    step.environment = {{"BEAMSCAN_DIRNAME", "."}, {"BEAMSCAN_EXT", layout.scanExt}};
    step.inputs.push_back(tree);
    step.folders.push_back("pin");
    step.links.push_back({fs::path("pin") / file, tree});
    step.outputs.push_back({"SAVE_" + file, layout.scanData + "SAVE_" + file});
    step.recipe += "\n" + tree;
    SetSize(step, static_cast<double>(SizeOf(tree)));
    return step;
  }

  // The raw file is linked into the working folder, which is passed as "./", and "root" is created
  // beforehand to receive the output.
  Step Framerecon(const std::string& run) {
    Step step = StepFor(Program::kFramerecon, run);
    const std::string frames = layout.frames + run + ".da2";
    step.arguments = {"--", "./", run};
    step.inputs.push_back(frames);
    step.links.push_back({run + ".da2", frames});
    step.folders.push_back("root");
    step.outputs.push_back({fs::path("root") / (run + ".root"), layout.frames + "root/" + run + ".root"});
    step.recipe += "\n" + frames;
    SetSize(step, static_cast<double>(SizeOf(frames)));
    return step;
  }

  // `made`: the files the other runs of the plan write, by canonical path, with their run.
  Step Study(Program p, const std::string& runList, const std::map<std::string, std::size_t>& made,
             std::vector<std::size_t>* after) {
    // A study has no run name of its own, so the program's name stands in for it, also as the key
    // of its measured cost.
    Step step = StepFor(p, NameOf(p));
    step.environment = {{"RATESTUDY_DIRNAME", layout.studyData}};
    step.inputs.push_back(layout.studyData + runList);
    // A set, because several listed files can come from one run, which should be waited for once.
    std::set<std::size_t> producers;
    double size = 0;
    for (const std::string& file : ListedFiles(layout.studyData + runList)) {
      if (!SafeName(file)) continue;
      const std::string path = layout.studyData + file;
      const auto maker = made.find(Canonical(path));
      if (maker != made.end()) producers.insert(maker->second);
      // A listed file that neither exists nor is about to be made is left out of the inputs. One
      // that is still to be made is an input already but adds 0 bytes, so the cost covers only
      // what is on disk now.
      if (maker != made.end() || IsFile(path)) {
        step.inputs.push_back(path);
        size += static_cast<double>(SizeOf(path));
      }
    }
    SetSize(step, size);
    after->assign(producers.begin(), producers.end());
    step.collectInto = layout.work / NameOf(p);
    step.recipe += "\n" + layout.studyData;
    return step;
  }
};

}  // namespace

std::map<Program, double> SecondsPerByte(const Layout& layout) {
  std::map<Program, double> rates;
  // Starts every program at its built-in rate, so there is a figure even without a record; lines
  // of the record then replace it, the last one for a program winning.
  for (const Program p : kAllPrograms) rates[p] = MeasuredSecondsPerByte(p);
  std::ifstream in(SecondsPerByteRecord(layout));
  // A line that does not hold a program's name and a positive rate is left out.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    double rate = 0;
    const auto program = fields >> name >> rate ? ProgramNamed(name) : std::nullopt;
    if (program && std::isfinite(rate) && rate > 0) rates[*program] = rate;
  }
  return rates;
}

// Rewrites the whole record: programs without a usable new measurement keep the rate they had.
// Built-in rates are written out too, so once a record exists, changing a built-in figure has no
// effect on layouts that read that record.
void KeepSecondsPerByte(const Layout& layout, const std::map<Program, double>& measured) {
  std::map<Program, double> rates = SecondsPerByte(layout);
  for (const auto& [program, rate] : measured)
    if (std::isfinite(rate) && rate > 0) rates[program] = rate;
  std::string text;
  for (const auto& [program, rate] : rates) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %.4g\n", NameOf(program), rate);
    text += line;
  }
  WriteAtomically(SecondsPerByteRecord(layout), text);
}

std::map<StepKey, StepSeconds> SecondsPerStep(const Layout& layout) {
  std::map<StepKey, StepSeconds> steps;
  std::ifstream in(SecondsPerStepRecord(layout));
  // "program CPU-seconds bytes run": the run last, as it may hold blanks. A line that does not
  // hold a program's name, positive figures and a run is left out.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, run;
    StepSeconds step;
    // Takes exactly one blank after the size and then the rest of the line, so "12.5 3000 night 7"
    // after the program gives the run "night 7". The writer in KeepSecondsPerStep has to keep this
    // format.
    if (!(fields >> name >> step.cpuSeconds >> step.size) || fields.get() != ' ' || !std::getline(fields, run)) continue;
    const auto program = ProgramNamed(name);
    if (program && SafeName(run) && std::isfinite(step.cpuSeconds) && step.cpuSeconds > 0 &&
        std::isfinite(step.size) && step.size > 0)
      steps[{*program, run}] = step;
  }
  return steps;
}

void KeepSecondsPerStep(const Layout& layout, const std::map<StepKey, StepSeconds>& measured) {
  std::map<StepKey, StepSeconds> steps = SecondsPerStep(layout);
  for (const auto& [key, now] : measured) {
    if (!(std::isfinite(now.cpuSeconds) && now.cpuSeconds > 0 && now.size > 0)) continue;
    const auto before = steps.find(key);
    StepSeconds kept = now;
    // Scales the old time to the new size and averages it with the new one, so one odd measurement
    // counts half and older ones fade. With 10 s at 100 bytes before and 30 s at 200 now, the old
    // figure becomes 20 s and 25 s at 200 bytes is kept.
    if (before != steps.end())
      kept.cpuSeconds = (before->second.cpuSeconds * now.size / before->second.size + now.cpuSeconds) / 2;
    steps[key] = kept;
  }
  std::string text;
  for (const auto& [key, step] : steps) {
    char figures[64];
    // 17 significant digits bring the size back exactly when read; four are enough for a time that
    // is only an estimate.
    std::snprintf(figures, sizeof figures, " %.4g %.17g ", step.cpuSeconds, step.size);
    text += NameOf(key.first) + std::string(figures) + key.second + "\n";
  }
  WriteAtomically(SecondsPerStepRecord(layout), text);
}

// Fills `missing` with the names of the programs that have no path, separated by commas, or leaves
// it empty; it must not be null. The plan is complete either way.
Plan MakePlan(const Layout& layout, const Programs& programs, std::string* missing) {
  Plan plan;
  Planner planner{layout, programs, SecondsPerByte(layout), SecondsPerStep(layout), {}};
  std::map<std::string, Run> pinRuns;
  // Finds or creates the run of that name, so the runmerge and beamscan steps of one run end up in
  // the same Run. Runmerge steps are added first, which is what needsPrevious below relies on.
  auto pinRun = [&](const std::string& name) -> Run& {
    Run& run = pinRuns[name];
    run.kind = RunKind::kPin;
    run.name = name;
    return run;
  };

  // runmerge: every run of the database that has a recording.
  const auto database = ReadDatabase(layout.database);
  std::set<std::string> merged, nothing;
  // True when runmerge writes into the folder beamscan reads. Only then are trees still to be
  // written planned for, and made to wait for their runmerge step.
  const bool chained = SameFolder(layout.runTrees, layout.scanData + "pin/");
  const std::vector<std::string> recordings = FilesIn(layout.recordings, "runmerge", &plan.notes);
  if (database) {
    for (const auto& [run, facility] : *database) {
      // Entries without a recording are passed over without a note, as a database may list more
      // runs than are present here.
      if (!IsFile(layout.recordings + run + layout.recordingExt)) continue;
      if (!SafeName(run)) {
        plan.notes.push_back({run, "runmerge: run name in the run database is not a plain file name"});
      } else if (facility == "nothing") {
        plan.notes.push_back({run, "runmerge: marked \"nothing\" in the run database (no facility data)"});
        nothing.insert(run);
      } else if (!SafeName(facility)) {
        plan.notes.push_back({run, "runmerge: the run database names a facility file outside " + layout.facility});
      } else {
        pinRun(run).steps.push_back(planner.Runmerge(run, facility));
        merged.insert(run);
      }
    }
  } else if (!recordings.empty()) {
    plan.notes.push_back({"", "runmerge: run database " + layout.database + " cannot be read; no recording merged"});
  }
  for (const std::string& file : recordings) {
    // A name that is nothing but the extension would give an empty run name.
    if (!EndsWith(file, layout.recordingExt) || file.size() == layout.recordingExt.size()) {
      // The run database may lie among the recordings; it is not worth a note there.
      if (!SameFolder(layout.recordings + file, layout.database))
        plan.notes.push_back({file, "runmerge: not a recording (its name does not end in " + layout.recordingExt + ")"});
      continue;
    }
    const std::string run = file.substr(0, file.size() - layout.recordingExt.size());
    // Without a database the single note above covers every recording.
    if (database && !database->count(run))
      plan.notes.push_back({run, "runmerge: recording " + file + " has no entry in the run database"});
  }

  // beamscan: every run tree, including those runmerge is about to write into the same folder.
  std::set<std::string> trees;
  for (const std::string& file : FilesIn(layout.scanData + "pin/", "beamscan", &plan.notes)) trees.insert(file);
  if (chained)
    for (const std::string& run : merged) trees.insert(run + ".root");
  for (const std::string& file : trees) {
    if (!EndsWith(file, layout.scanExt) || StartsWith(file, "SAVE") || !StartsWith(file, "PiN_run")) {
      plan.notes.push_back({file, "beamscan: not a run tree name (beamscan takes PiN_run*" + layout.scanExt +
                                      ", never SAVE*), in " + layout.scanData + "pin/"});
      continue;
    }
    if (!SafeName(file)) {
      plan.notes.push_back({file, std::string("beamscan: ") + kUnsafe});
      continue;
    }
    const std::string run = file.substr(0, file.size() - layout.scanExt.size());
    Step step = planner.Beamscan(run, file);
    // The name is compared as well because runmerge writes run + ".root": with a scanExt of
    // "_b.root", the file "PiN_run7_b.root" also gives the run "PiN_run7" but does not come from
    // runmerge.
    step.needsPrevious = chained && merged.count(run) && file == run + ".root";
    // The tree is not there yet, so its size is guessed from the recording: 1000000 bytes give
    // 350000. A tree left from before keeps its own size.
    if (step.needsPrevious && step.size == 0)
      planner.SetSize(step, kRunTreePerRecordingByte *
                                static_cast<double>(SizeOf(layout.recordings + run + layout.recordingExt)));
    // The step is planned all the same; this text gives the reason should it fail.
    if (nothing.count(run))
      step.expectedFailure = "the run database marks " + run +
                             " \"nothing\" (no facility data): runmerge writes no run tree for such a run";
    pinRun(run).steps.push_back(std::move(step));
  }

  std::vector<Run> pins;
  for (auto& [name, run] : pinRuns) pins.push_back(std::move(run));
  // The map has the names in plain text order, with "run10" before "run9"; this puts them in the
  // order people expect.
  std::sort(pins.begin(), pins.end(), [](const Run& a, const Run& b) { return NaturalLess(a.name, b.name); });
  for (auto& run : pins) plan.runs.push_back(std::move(run));

  // framerecon: every raw frame file.
  std::vector<std::string> frameRuns;
  for (const std::string& file : FilesIn(layout.frames, "framerecon", &plan.notes)) {
    if (!EndsWith(file, ".da2") || file.size() <= 4)
      plan.notes.push_back({file, "framerecon: not a raw frame file (its name does not end in .da2), in " + layout.frames});
    else if (!SafeName(file))
      plan.notes.push_back({file, std::string("framerecon: ") + kUnsafe});
    else
      frameRuns.push_back(file.substr(0, file.size() - 4));
  }
  std::sort(frameRuns.begin(), frameRuns.end(), NaturalLess);
  for (const std::string& name : frameRuns) plan.runs.push_back({RunKind::kFrames, name, {planner.Framerecon(name)}, {}});

  // The intensity studies, each after the runs that write the result files of its run list.
  std::map<std::string, std::size_t> made;
  // Maps each output to the index of its run in plan.runs. This has to come after the pin and
  // frame runs are in place and sorted; from here on runs are only appended, so the indexes stay
  // valid.
  for (std::size_t i = 0; i < plan.runs.size(); ++i)
    for (const Step& step : plan.runs[i].steps)
      for (const Placement& output : step.outputs) made[Canonical(output.real)] = i;
  const std::pair<Program, const char*> studies[] = {{Program::kRatestudyLight, "intensitylist_protons.prn"},
                                                     {Program::kRatestudyHeavy, "intensitylist_carbon.prn"}};
  for (const auto& [program, list] : studies) {
    if (IsFile(layout.studyData + list)) {
      Run study{RunKind::kStudy, NameOf(program), {}, {}};
      // Also fills study.after with the indexes of the runs that must be through first, in
      // ascending order.
      study.steps.push_back(planner.Study(program, list, made, &study.after));
      plan.runs.push_back(std::move(study));
    } else
      plan.notes.push_back({NameOf(program), std::string(NameOf(program)) + ": no run list " + layout.studyData + list});
  }

  missing->clear();
  for (const std::string& name : planner.missingPrograms) *missing += (missing->empty() ? "" : ", ") + name;
  return plan;
}

}  // namespace beamtime
