// beamtime on this machine: the same results with one worker and with all, resuming after being
// killed, damaged runs reported while the others complete, redoing only what changed, and names
// from the beam time that stay names.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "BeamTimeFixture.h"
#include "DamagedBasket.h"
#include "ImplicitMT.h"
#include "Layout.h"
#include "Local.h"
#include "Plan.h"
#include "TFile.h"

using namespace beamtime_test;

namespace {

// Runs a generated beam time through beamtime and returns its outputs' bytes by relative path.
std::map<std::string, std::vector<char>> Contents(const fs::path& root, const std::set<std::string>& outputs) {
  std::map<std::string, std::vector<char>> contents;
  for (const std::string& f : outputs) contents[f] = testfiles::ReadAll((root / f).string());
  return contents;
}

int CountIf(const std::set<std::string>& files, const std::string& prefix, const std::string& ending) {
  int n = 0;
  for (const std::string& f : files)
    n += f.rfind(prefix, 0) == 0 && f.size() >= ending.size() && f.compare(f.size() - ending.size(), ending.size(), ending) == 0;
  return n;
}

// The first step of `program` in the plan of the beam time at `layout`.
beamtime::Step StepOf(const beamtime::Layout& layout, beamtime::Program program) {
  std::string missing;
  const beamtime::Plan plan = beamtime::MakePlan(layout, beamtime::Programs{}, &missing);
  for (const beamtime::Run& run : plan.runs)
    for (const beamtime::Step& step : run.steps)
      if (step.program == program) return step;
  ADD_FAILURE() << "no " << beamtime::NameOf(program) << " step";
  return beamtime::Step{};
}

}  // namespace

TEST(BeamtimeLocal, OneWorkerAndAllCoresGiveIdenticalOutputs) {
  testfiles::ScratchDir scratch;
  const fs::path serial = scratch.Path() / "serial", parallel = scratch.Path() / "parallel";
  Generate(serial, 20);
  Generate(parallel, 20);
  const std::set<std::string> inputs = FilesBelow(serial);

  const Outcome one = Beamtime({"--jobs", "1", serial.string()});
  const Outcome all = Beamtime({parallel.string()});
  // beamgen's run marked "nothing" has an empty run tree, which beamscan refuses: a failure the
  // run database explains, so no failure of the processing.
  EXPECT_EQ(one.ending.code, 0) << one.output;
  EXPECT_EQ(all.ending.code, 0) << all.output;
  EXPECT_NE(one.output.find("with 1 workers"), std::string::npos) << one.output;
  const Counts a = CountsOf(one.output), b = CountsOf(all.output);
  EXPECT_EQ(a.runs, b.runs);
  EXPECT_EQ(a.done, b.done);
  EXPECT_EQ(a.failed, 0);
  EXPECT_EQ(b.failed, 0);
  for (const Outcome* o : {&one, &all}) {
    EXPECT_NE(o->output.find(", 1 failed as the beam time says it must"), std::string::npos) << o->output;
    EXPECT_NE(o->output.find("failed as expected (not an error of the processing):\n  PiN_run21  beamscan  exit status 1: "
                             "the run database marks PiN_run21 \"nothing\""),
              std::string::npos)
        << o->output;
  }

  const std::set<std::string> outputs = Outputs(serial, inputs);
  ASSERT_EQ(outputs, Outputs(parallel, inputs));
  // Every kind of output is there: run trees, result files, reconstruction trees, study tables.
  EXPECT_GE(CountIf(outputs, "SOLWEN_01-12-2016/with_timestamp/pin/PiN_run", ".root"), 20);
  EXPECT_GE(CountIf(outputs, "SOLWEN_26-11-2016/with_timestamp/SAVE_PiN_run", ".root"), 20);
  EXPECT_EQ(CountIf(outputs, "fdx/root/", ".root"), 1);
  EXPECT_EQ(CountIf(outputs, "beamtime/ratestudy_light/", "_int_p.txt"), 11);
  EXPECT_EQ(CountIf(outputs, "beamtime/ratestudy_heavy/", "_int_c.txt"), 11);
  EXPECT_EQ(CountIf(outputs, "beamtime/ratestudy_light/plots/", "_plots"), 8);

  const auto serialBytes = Contents(serial, outputs), parallelBytes = Contents(parallel, outputs);
  for (const std::string& f : outputs) EXPECT_TRUE(serialBytes.at(f) == parallelBytes.at(f)) << f << " differs";
}

TEST(BeamtimeLocal, KilledBeamTimeFinishesOnTheNextCall) {
  testfiles::ScratchDir scratch;
  const fs::path reference = scratch.Path() / "reference";
  Generate(reference, 20);
  const std::set<std::string> inputs = FilesBelow(reference);
  Beamtime({reference.string()});
  const std::set<std::string> outputs = Outputs(reference, inputs);
  const auto expected = Contents(reference, outputs);

  for (int signal : {SIGKILL, SIGINT}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "interrupted");
    const fs::path root = scratch.Path() / ("beamtime-" + std::to_string(signal));
    Generate(root, 20);
    beamtime::Command command;
    command.program = BEAMTIME_PROGRAM;
    command.arguments = {"--jobs", "2", root.string()};
    command.environment = kReproducible;
    command.log = scratch.File("first-call.log");
    std::string error;
    const pid_t pid = beamtime::Start(command, &error);
    ASSERT_GT(pid, 0) << error;
    // Stop it once a few programs are through and others are running. How long that takes
    // depends on the machine (a loaded one under the sanitizers needs minutes), so the wait is
    // bounded only against a beam time that never gets there.
    const fs::path records = root / "beamtime" / "records";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::size_t finished = 0;
    while (finished < 6 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      finished = 0;
      std::error_code ignored;  // a record may be put in place while the folder is listed
      if (fs::exists(records))
        for (auto e = fs::recursive_directory_iterator(records, ignored); e != fs::recursive_directory_iterator();
             e.increment(ignored))
          finished += e->is_regular_file(ignored);
    }
    ASSERT_GE(finished, 6u) << "the first call finished no programs in ten minutes";
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (signal == SIGINT) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130);
      EXPECT_NE(Text(command.log).find("(interrupted)"), std::string::npos) << Text(command.log);
    }

    // Whatever is in place is complete: the same bytes an uninterrupted call makes.
    const std::set<std::string> early = Outputs(root, inputs);
    EXPECT_LT(early.size(), outputs.size()) << "stopped too late to show anything";
    for (const std::string& f : early) {
      ASSERT_TRUE(expected.count(f)) << f;
      EXPECT_TRUE(testfiles::ReadAll((root / f).string()) == expected.at(f)) << f << " is incomplete";
    }

    const Outcome second = Beamtime({"--jobs", "4", root.string()});
    const Counts counts = CountsOf(second.output);
    EXPECT_GT(counts.skipped, 0) << second.output;  // what was finished is not redone
    EXPECT_GT(counts.done, 0) << second.output;
    EXPECT_EQ(counts.failed, 0) << second.output;
    EXPECT_EQ(Outputs(root, inputs), outputs);
    for (const std::string& f : outputs)
      EXPECT_TRUE(testfiles::ReadAll((root / f).string()) == expected.at(f)) << f << " differs";
    // No working folder of the killed call is left.
    EXPECT_TRUE(fs::is_empty(root / "beamtime" / "staging"));

    const Counts third = CountsOf(Beamtime({root.string()}).output);
    EXPECT_EQ(third.done, 0);
    EXPECT_EQ(third.skipped, third.runs - 1);
  }
}

TEST(BeamtimeLocal, DamagedRunsAreReportedWhileTheOthersComplete) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "damaged";
  Generate(root, 4, {"--damage", "all"});
  const fs::path data = root / "SOLWEN_26-11-2016" / "with_timestamp";
  // A run tree that is not a ROOT file at all, and an earlier result of it that must survive.
  std::ofstream(data / "pin" / "PiN_run2.root") << "this is not a ROOT file\n";
  std::ofstream(data / "SAVE_PiN_run2.root") << "an earlier result\n";
  fs::last_write_time(data / "SAVE_PiN_run2.root", fs::last_write_time(data / "pin" / "PiN_run2.root") - std::chrono::hours(1));

  const Outcome outcome = Beamtime({root.string()});
  EXPECT_EQ(outcome.ending.code, 1) << outcome.output;
  const Counts counts = CountsOf(outcome.output);
  // Failed: the garbage run tree and the frame file that loses its board count; the empty run
  // tree of the run marked "nothing" fails as expected; beamgen's other damage is survivable and
  // those runs are done.
  EXPECT_EQ(counts.failed, 2) << outcome.output;
  EXPECT_EQ(counts.done, counts.runs - 3) << outcome.output;
  EXPECT_NE(outcome.output.find("2 failed, 1 failed as the beam time says it must"), std::string::npos) << outcome.output;
  const std::string& s = outcome.output;
  EXPECT_NE(s.find("  PiN_run2  beamscan  exit status 1  last log line: \""), std::string::npos) << s;
  EXPECT_NE(s.find("  fdx_run1_boards  framerecon  exit status 1  last log line: \" ### Solwendata: Frame 1500 could "
                   "not be read! Stopping.\""),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("log: " + (root / "beamtime/logs/beamscan/PiN_run2.log").string()), std::string::npos) << s;
  EXPECT_NE(s.find("PiN_run5  runmerge: marked \"nothing\""), std::string::npos) << s;

  EXPECT_EQ(Text(data / "SAVE_PiN_run2.root"), "an earlier result\n");
  EXPECT_FALSE(fs::exists(root / "fdx" / "root" / "fdx_run1_boards.root"));
  for (const char* run : {"PiN_run1", "PiN_run3"}) {
    TFile result((data / ("SAVE_" + std::string(run) + ".root")).c_str());
    EXPECT_TRUE(result.IsOpen()) << run;
  }
  for (const char* frames : {"fdx_run1", "fdx_run1_garbage", "fdx_run1_device", "fdx_run1_truncated"}) {
    TFile reconstruction((root / "fdx" / "root" / (std::string(frames) + ".root")).c_str());
    EXPECT_TRUE(reconstruction.IsOpen() && reconstruction.Get("t")) << frames;
  }
}

// A run tree that was analysed well once and then lost one basket (a bad sector, a failed copy):
// its run fails, named with the damage, and the good result of before stays as it was.
TEST(BeamtimeLocal, ARunTreeDamagedLaterFailsItsRunAndKeepsTheEarlierResult) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "later";
  Generate(root, 2);
  ASSERT_EQ(Beamtime({root.string()}).ending.code, 0);
  const fs::path data = root / "SOLWEN_26-11-2016" / "with_timestamp";
  const std::vector<char> earlier = testfiles::ReadAll((data / "SAVE_PiN_run1.root").string());
  ASSERT_FALSE(earlier.empty());
  ASSERT_GE(testfiles::DamageBasket((data / "pin" / "PiN_run1.root").string(), "t", "ch40", 0), 0);

  const Outcome outcome = Beamtime({root.string()});
  EXPECT_EQ(outcome.ending.code, 1) << outcome.output;
  const Counts counts = CountsOf(outcome.output);
  EXPECT_EQ(counts.failed, 1) << outcome.output;
  EXPECT_EQ(counts.done, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("  PiN_run1  beamscan  exit status 1  last log line: \""), std::string::npos)
      << outcome.output;
  EXPECT_NE(Text(root / "beamtime/logs/beamscan/PiN_run1.log").find("is damaged: branch ch40 cannot be read from entry "),
            std::string::npos);
  EXPECT_TRUE(testfiles::ReadAll((data / "SAVE_PiN_run1.root").string()) == earlier) << "the earlier result was replaced";
  // Still to do: the next call tries it again.
  EXPECT_EQ(ToDo(root).count("PiN_run1 beamscan"), 1u);
}

TEST(BeamtimeLocal, OnlyWhatChangedIsRedone) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "changes";
  Generate(root, 3);
  Beamtime({root.string()});
  const fs::path merge = root / "SOLWEN_01-12-2016", scan = root / "SOLWEN_26-11-2016" / "with_timestamp";
  const std::set<std::string> failing = {"PiN_run4 beamscan"};  // beamgen's empty run tree
  ASSERT_EQ(ToDo(root), failing);

  auto touch = [](const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now()); };
  struct Case {
    const char* change;
    std::function<void()> apply;
    std::set<std::string> redone;
  };
  const std::vector<Case> cases = {
      {"a recording rewritten", [&] { touch(merge / "with_timestamp/csv/PiN_run1.csv"); }, {"PiN_run1 runmerge"}},
      {"a facility file rewritten", [&] { touch(merge / "solwen_csv/with_timestamp/solwen_161201_101752.csv"); },
       {"PiN_run2 runmerge"}},
      {"a run tree replaced by an older copy",
       [&] {
         const fs::path tree = scan / "pin/PiN_run3.root";
         fs::copy_file(tree, scratch.File("old.root"));
         fs::last_write_time(scratch.File("old.root"), fs::last_write_time(tree) - std::chrono::hours(24));
         fs::rename(scratch.File("old.root"), tree);
       },
       {"PiN_run3 beamscan"}},
      {"the run database points a run at another facility file",
       [&] {
         std::ofstream(merge / "database.csv", std::ios::app) << "PiN_run3\tsolwen_161201_101752\n";
       },
       {"PiN_run3 runmerge"}},
      {"a result file of the proton study rewritten", [&] { touch(scan / "SAVE_int_p_run03.root"); },
       {"ratestudy_light ratestudy_light"}},
      {"a raw frame file rewritten", [&] { touch(root / "fdx/fdx_run1.da2"); }, {"fdx_run1 framerecon"}},
      {"an output deleted", [&] { fs::remove(scan / "SAVE_PiN_run1.root"); }, {"PiN_run1 beamscan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    c.apply();
    std::set<std::string> expected = c.redone;
    expected.insert(failing.begin(), failing.end());
    EXPECT_EQ(ToDo(root), expected);
    const Counts counts = CountsOf(Beamtime({root.string()}).output);
    EXPECT_EQ(counts.done, static_cast<int>(c.redone.size()));
    EXPECT_EQ(ToDo(root), failing);
  }
}

TEST(BeamtimeLocal, NamesFromTheBeamTimeStayNames) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "names";
  Generate(root, 1, {"--damage", "all"});
  // File names a shell would act on, and database entries that point out of their folders.
  const fs::path frames = root / "fdx" / "fdx_run1.da2";
  const std::string hostile[] = {"$(touch PWNED)", "a b;touch PWNED", "-rf", "`touch PWNED`"};
  for (const std::string& name : hostile) fs::copy_file(frames, root / "fdx" / (name + ".da2"));
  // Names that are left out, each listed with the reason: a line break in a name would break the
  // lines of the summary, logs and records; other files are not the programs' inputs.
  const fs::path pin = root / "SOLWEN_26-11-2016" / "with_timestamp" / "pin";
  fs::copy_file(frames, root / "fdx" / "two\nlines.da2");
  fs::copy_file(pin / "PiN_run1.root", pin / "PiN_run1\nagain.root");
  std::ofstream(root / "fdx" / "notes.txt") << "shift notes\n";
  std::ofstream(pin / "README") << "run trees\n";
  // Names that only look like inputs: a named pipe would block whoever reads it.
  ASSERT_EQ(::mkfifo((pin / "PiN_run8.root").c_str(), 0644), 0);
  fs::create_symlink(root / "gone.da2", root / "fdx" / "lost.da2");
  const fs::path merge = root / "SOLWEN_01-12-2016";
  fs::copy_file(merge / "with_timestamp/csv/PiN_run1.csv", merge / "with_timestamp/csv/PiN_run9.csv");
  std::ofstream(merge / "database.csv", std::ios::app) << "PiN_run9\t../../../../escaped\n";

  const Outcome outcome = Beamtime({root.string()});
  for (const std::string& name : hostile) {
    EXPECT_TRUE(fs::exists(root / "fdx" / "root" / (name + ".root"))) << name << "\n" << outcome.output;
  }
  EXPECT_NE(outcome.output.find("PiN_run9  runmerge: the run database names a facility file outside"), std::string::npos)
      << outcome.output;
  const std::string leftOut[] = {
      "  two lines.da2  framerecon: a name with a line break, a control character or a \"/\" cannot be passed on safely\n",
      "  PiN_run1 again.root  beamscan: a name with a line break, a control character or a \"/\" cannot be passed on safely\n",
      "  notes.txt  framerecon: not a raw frame file (its name does not end in .da2)",
      "  README  beamscan: not a run tree name (beamscan takes PiN_run*.root, never SAVE*)",
      "  PiN_run8.root  beamscan: a named pipe (FIFO), not a file to process, in " + pin.string() + "/\n",
      "  lost.da2  framerecon: a link to nothing, not a file to process, in "};
  const std::size_t notProcessed = outcome.output.find("not processed:\n");
  ASSERT_NE(notProcessed, std::string::npos) << outcome.output;
  for (const std::string& line : leftOut) EXPECT_NE(outcome.output.find(line, notProcessed), std::string::npos) << line << "\n" << outcome.output;
  EXPECT_FALSE(fs::exists(root / "fdx" / "root" / "two\nlines.root"));
  // Nothing ran them through a shell: no file PWNED anywhere.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.Path()))
    EXPECT_NE(entry.path().filename().string(), "PWNED") << entry.path();
  EXPECT_FALSE(fs::exists("PWNED"));
}

TEST(BeamtimeLocal, CommandLineMistakesAreExplained) {
  testfiles::ScratchDir scratch;
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{scratch.File("nowhere")}, "beam-time directory " + scratch.File("nowhere") + " does not exist"},
      {{"--jobs", "0", scratch.Path().string()}, "--jobs wants a number from 1 to 4096, not \"0\""},
      {{"--frobnicate", scratch.Path().string()}, "unknown option --frobnicate"},
      {{"--no-wait", scratch.Path().string()}, "--no-wait and --sbatch go with --slurm"},
      {{scratch.Path().string(), scratch.Path().string()}, "one beam-time directory only"},
      {{"--programs", scratch.Path().string(), scratch.Path().string()},
       "programs not found: beamscan, framerecon, ratestudy_heavy, ratestudy_light, runmerge"},
  };
  // A beam time with one of everything, so that every program is needed.
  Generate(scratch.Path(), 1);
  for (const Case& c : cases) {
    const Outcome outcome = Beamtime(c.arguments);
    EXPECT_EQ(outcome.ending.code, 2) << outcome.output;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
  }
}

// One line of the timeline a local beam time leaves in its logs.
struct Span {
  double start, end, cpu;
  unsigned threads;
  std::string program, run, status;
};
std::vector<Span> Timeline(const fs::path& root) {
  std::vector<Span> spans;
  std::istringstream lines(Text(root / "beamtime" / "logs" / "timeline.txt"));
  std::string line;
  std::getline(lines, line);  // what the beam time had
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line) && line.rfind("all: ", 0) != 0) {
    std::istringstream fields(line);
    Span span;
    double wall, busy;
    fields >> span.start >> span.end >> wall >> span.cpu >> busy >> span.threads >> span.program >> span.run >> span.status;
    EXPECT_TRUE(fields.eof() || fields) << line;
    spans.push_back(span);
  }
  EXPECT_NE(line.find(" CPU s, "), std::string::npos) << "no totals: " << line;
  return spans;
}

TEST(BeamtimeLocal, TheTimelineShowsEveryProgramAndRunTreesAreScannedOnceMerged) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "chained";
  Generate(root, 4);
  // beamscan analyses what runmerge writes: its run trees wait for their runmerge.
  std::map<std::string, std::string> environment = kReproducible;
  environment["RUNMERGE_OUTPUTDIRNAME"] = (root / "SOLWEN_26-11-2016" / "with_timestamp" / "pin").string() + "/";
  // All CPUs, and one program at a time: a scan never starts before its run tree is in place,
  // however soon after its merge ended the CPU is free.
  // --force: beamgen's own run trees there are newer than the recordings.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--force", root.string()}, {"--jobs", "1", "--force", root.string()}}) {
    SCOPED_TRACE(arguments.front());
    const Outcome outcome = Beamtime(arguments, environment);
    EXPECT_EQ(outcome.ending.code, 0) << outcome.output;
    const std::vector<Span> spans = Timeline(root);

    std::map<std::string, const Span*> merged, scanned;
    std::size_t studies = 0, frames = 0;
    for (const Span& span : spans) {
      EXPECT_LE(span.start, span.end) << span.program << " " << span.run;
      EXPECT_GE(span.cpu, 0) << span.program << " " << span.run;
      if (span.program == "runmerge") merged[span.run] = &span;
      if (span.program == "beamscan") scanned[span.run] = &span;
      studies += span.program.rfind("ratestudy_", 0) == 0;
      frames += span.program == "framerecon";
      // The threads it names are those its log says it was given.
      const std::string log = Text(root / "beamtime" / "logs" / span.program / (span.run + ".log"));
      if (const std::size_t at = log.find("_THREADS="); at != std::string::npos)
        EXPECT_EQ(std::stoul(log.substr(at + 9)), span.threads) << span.program << " " << span.run;
      else
        EXPECT_EQ(span.threads, 1u) << span.program << " " << span.run;
    }
    EXPECT_EQ(studies, 2u);
    EXPECT_EQ(frames, 1u);
    ASSERT_GE(merged.size(), 4u);
    for (const auto& [run, merge] : merged) {
      ASSERT_TRUE(scanned.count(run)) << run;
      EXPECT_GE(scanned[run]->start, merge->end) << run << " was scanned before its run tree was written";
    }
  }
}

TEST(BeamtimeLocal, ARunTreeWhoseMergeFailedIsNotScanned) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "failing-merge";
  Generate(root, 2);
  // The programs of the build, but a runmerge that fails.
  const fs::path programs = scratch.Path() / "programs", build = fs::path(BEAMTIME_PROGRAM).parent_path().parent_path();
  fs::create_directories(programs);
  for (const char* p : {"beamscan/beamscan", "framerecon/framerecon", "ratestudy/ratestudy_light", "ratestudy/ratestudy_heavy"})
    fs::create_symlink(build / p, programs / fs::path(p).filename());
  std::ofstream(programs / "runmerge") << "#!/bin/sh\necho cannot convert >&2\nexit 3\n";
  fs::permissions(programs / "runmerge", fs::perms::owner_all);
  std::map<std::string, std::string> environment = kReproducible;
  environment["RUNMERGE_OUTPUTDIRNAME"] = (root / "SOLWEN_26-11-2016" / "with_timestamp" / "pin").string() + "/";
  const Outcome outcome = Beamtime({"--force", "--programs", programs.string(), root.string()}, environment);
  EXPECT_EQ(outcome.ending.code, 1) << outcome.output;
  for (const char* run : {"PiN_run1", "PiN_run2"}) {
    EXPECT_NE(outcome.output.find(std::string("  ") + run + "  runmerge  exit status 3  last log line: \"cannot convert\""),
              std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find(std::string("  ") + run + "  beamscan  not run: its input was not made"),
              std::string::npos)
        << outcome.output;
  }
  for (const Span& span : Timeline(root))
    EXPECT_FALSE(span.program == "beamscan" && (span.run == "PiN_run1" || span.run == "PiN_run2")) << span.run << " was scanned";
}

TEST(BeamtimeLocal, WorkIsCostedByTheCpuTimePerByteTheLastBeamTimeMeasured) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "costs";
  Generate(root, 2);
  const beamtime::Layout layout = beamtime::LayoutFor(root, "", "");
  auto framesStep = [&] { return StepOf(layout, beamtime::Program::kFramerecon); };
  const double frameBytes = static_cast<double>(fs::file_size(root / "fdx" / "fdx_run1.da2"));
  const beamtime::Step before = framesStep();
  EXPECT_EQ(before.size, frameBytes);
  EXPECT_GT(before.cost, 0);

  // A beam time keeps what each program took; the next plan costs a step that has no figure of
  // its own by it.
  Beamtime({root.string()});
  fs::remove(layout.Records() / "cpu-seconds-per-step");
  const auto kept = beamtime::SecondsPerByte(layout);
  for (const beamtime::Program p : beamtime::kAllPrograms) EXPECT_GT(kept.at(p), 0) << beamtime::NameOf(p);
  EXPECT_DOUBLE_EQ(framesStep().cost, kept.at(beamtime::Program::kFramerecon) * frameBytes);

  // A damaged record: its readable lines count, the rest keep what they had.
  std::ofstream(layout.Records() / "cpu-seconds-per-byte") << "beamscan nan\nrunmerge -1\nnoprogram 1\nframerecon\nframerecon 2e-6\n";
  const auto read = beamtime::SecondsPerByte(layout);
  EXPECT_DOUBLE_EQ(framesStep().cost, 2e-6 * frameBytes);
  EXPECT_GT(read.at(beamtime::Program::kBeamscan), 0);
  EXPECT_GT(read.at(beamtime::Program::kRunmerge), 0);
}

TEST(BeamtimeLocal, AStepIsCostedByWhatItTookTheLastTime) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "step-costs";
  Generate(root, 2);
  const beamtime::Layout layout = beamtime::LayoutFor(root, "", "");
  auto stepOf = [&](beamtime::Program program) { return StepOf(layout, program); };
  const beamtime::Program frames = beamtime::Program::kFramerecon, study = beamtime::Program::kRatestudyLight;
  const double size = stepOf(frames).size;
  const double byRate = stepOf(frames).cost;
  ASSERT_GT(size, 0);

  // What it took at half the size, scaled; then the mean of that and a new figure.
  beamtime::KeepSecondsPerStep(layout, {{{frames, "fdx_run1"}, {2.0, size / 2}}});
  EXPECT_DOUBLE_EQ(stepOf(frames).cost, 4.0);
  beamtime::KeepSecondsPerStep(layout, {{{frames, "fdx_run1"}, {1.0, size}}, {{frames, "a run with blanks"}, {3.0, 7}}});
  EXPECT_DOUBLE_EQ(stepOf(frames).cost, 2.5);
  const auto kept = beamtime::SecondsPerStep(layout);
  ASSERT_TRUE(kept.count({frames, "a run with blanks"}));
  EXPECT_DOUBLE_EQ(kept.at({frames, "a run with blanks"}).cpuSeconds, 3.0);

  // Lines that do not hold a program, positive figures and a run are left out: the rate per byte.
  std::ofstream(layout.Records() / "cpu-seconds-per-step")
      << "framerecon nan 10 fdx_run1\nframerecon 1 0 fdx_run1\nframerecon 1 -5 fdx_run1\nnoprogram 1 1 fdx_run1\n"
         "framerecon 3 5\nframerecon 3 5 \n";
  EXPECT_DOUBLE_EQ(stepOf(frames).cost, byRate);

  // A beam time keeps what its one-thread programs took (the studies run on one).
  Beamtime({root.string()});
  const auto measured = beamtime::SecondsPerStep(layout);
  ASSERT_TRUE(measured.count({study, "ratestudy_light"}));
  EXPECT_GT(measured.at({study, "ratestudy_light"}).cpuSeconds, 0);
  EXPECT_DOUBLE_EQ(stepOf(study).cost, measured.at({study, "ratestudy_light"}).cpuSeconds);
}

TEST(BeamtimeLocal, TheNextStepIsTheOneAfterWhichTheRestEndsSoonest) {
  struct Case {
    const char* what;
    std::vector<double> ready, later, busyFor;
    std::size_t chosen;
  };
  const Case cases[] = {
      {"one step that can start", {5}, {1, 1}, {0, 3}, 0},
      {"on one CPU every order ends alike: the longest", {3, 2, 1}, {}, {}, 0},
      {"equal ends: the longest", {2, 1, 1}, {}, {1}, 0},
      // Longest first: 4 now, 3 on the other CPU at 1.5, the last 3 after the 4: ends at 7. A 3
      // now leaves the 4 to the other CPU: 6.
      {"the last round: a shorter one now, the long one on the CPU free next", {4, 3, 3, 0.5}, {}, {1.5}, 1},
      {"what waits counts: without it the 4 goes first", {4, 3}, {}, {1.5}, 0},
      {"what waits counts", {4, 3}, {3, 0.5}, {1.5}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(beamtime::NextToStart(c.ready, c.later, c.busyFor), c.chosen) << c.what;
}

TEST(BeamtimeLocal, ProgramsThatUseThreadsGetTheCpusThatAreFree) {
  testfiles::ScratchDir scratch;
  const fs::path root = scratch.Path() / "threads";
  Generate(root, 2);
  const unsigned cpus = rootlite::AvailableCpus();
  // The thread setting each program was started with, from the head of its log.
  auto threadsOf = [&](const char* program, const char* setting) {
    std::vector<unsigned> threads;
    for (const auto& log : fs::directory_iterator(root / "beamtime" / "logs" / program)) {
      const std::string text = Text(log.path()), key = std::string("beamtime: ") + setting + "=";
      const std::size_t at = text.find(key);
      EXPECT_NE(at, std::string::npos) << log.path();
      if (at != std::string::npos) threads.push_back(static_cast<unsigned>(std::stoul(text.substr(at + key.size()))));
    }
    return threads;
  };
  const std::pair<const char*, const char*> programs[] = {
      {"runmerge", "RUNMERGE_THREADS"}, {"beamscan", "BEAMSCAN_THREADS"}, {"framerecon", "FRAMERECON_THREADS"}};
  // One program at a time: each has every CPU.
  Beamtime({"--jobs", "1", root.string()});
  for (const auto& [program, setting] : programs)
    for (const unsigned n : threadsOf(program, setting)) EXPECT_EQ(n, cpus) << program;
  // One program per CPU: each has its share, never more than there are.
  Beamtime({"--force", root.string()});
  for (const auto& [program, setting] : programs)
    for (const unsigned n : threadsOf(program, setting)) {
      EXPECT_GE(n, 1u) << program;
      EXPECT_LE(n, cpus) << program;
    }
  EXPECT_EQ(Text(root / "beamtime" / "logs" / "ratestudy_light" / "ratestudy_light.log").find("_THREADS="), std::string::npos);
}

TEST(BeamtimeLocal, ThreadSharesKeepTheLongestProgramFromEndingAlone) {
  struct Case {
    const char* what;
    double cost, remaining;
    unsigned cpus, freeCpus;
    std::size_t beside;
    unsigned threads;
  };
  const Case cases[] = {
      {"many short runs at the start: one CPU each", 1.6, 40, 15, 15, 14, 1},
      {"a long reconstruction among them: its share of the whole", 17, 49, 15, 15, 14, 6},
      {"the long one when few CPUs are free: what is free", 17, 49, 15, 4, 0, 4},
      {"the last program: every CPU", 1, 1, 15, 15, 0, 15},
      {"the last three: a third each", 1, 3, 15, 15, 2, 5},
      {"nothing free: one, as a program needs", 1, 10, 15, 0, 3, 1},
      {"an input of unknown size: the even share", 0, 10, 15, 15, 14, 1},
      {"one CPU: one thread", 30, 31, 1, 1, 3, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(beamtime::ThreadShare(c.cost, c.remaining, c.cpus, c.freeCpus, c.beside), c.threads) << c.what;
}
