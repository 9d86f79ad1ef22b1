#include "Slurm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "Process.h"
#include "Step.h"
#include "SystemCalls.h"

namespace beamtime {

namespace fs = std::filesystem;

namespace {

// The submission's plan: the layout, the programs, and the runs by index.
struct Submission {
  fs::path folder;
  Layout layout;
  Programs programs;
  bool force = false;
  std::vector<std::pair<RunKind, std::string>> runs;  // by index
  std::vector<Note> notes;
  std::vector<std::string> jobs;
  std::set<std::size_t> submitted;  // indices given to Slurm
};

fs::path PlanFile(const fs::path& folder) { return folder / "plan"; }
fs::path ResultFile(const fs::path& folder, std::size_t index) {
  return folder / "results" / (std::to_string(index) + ".result");
}
fs::path TaskLog(const fs::path& folder, std::size_t index) {
  return folder / ("task-" + std::to_string(index) + ".log");
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  return fields;
}

bool WriteText(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WritePlan(const Submission& s) {
  std::string text;
  for (const auto& [key, value] : Serialize(s.layout)) text += "setting\t" + key + "\t" + value + "\n";
  for (const auto& [program, path] : s.programs.paths)
    text += std::string("program\t") + NameOf(program) + "\t" + path.string() + "\n";
  text += std::string("force\t") + (s.force ? "1" : "0") + "\n";
  for (std::size_t i = 0; i < s.runs.size(); ++i)
    text += "run\t" + std::to_string(i) + "\t" + NameOf(s.runs[i].first) + "\t" + s.runs[i].second +
            (s.submitted.count(i) ? "\tslurm" : "\tup-to-date") + "\n";
  for (const Note& n : s.notes) text += "note\t" + Printable(n.run) + "\t" + Printable(n.text) + "\n";
  for (const std::string& job : s.jobs) text += "job\t" + job + "\n";
  return WriteText(PlanFile(s.folder), text);
}

std::optional<Submission> ReadPlan(const fs::path& folder, std::string* error) {
  std::ifstream in(PlanFile(folder));
  if (!in) {
    *error = "cannot read " + PlanFile(folder).string();
    return std::nullopt;
  }
  Submission s;
  s.folder = folder;
  std::map<std::string, std::string> settings;
  for (std::string line; std::getline(in, line);) {
    const auto f = SplitTabs(line);
    if (f.size() == 3 && f[0] == "setting") settings[f[1]] = f[2];
    else if (f.size() == 3 && f[0] == "program" && ProgramNamed(f[1])) s.programs.paths[*ProgramNamed(f[1])] = f[2];
    else if (f.size() == 2 && f[0] == "force") s.force = f[1] == "1";
    else if (f.size() == 5 && f[0] == "run" && RunKindNamed(f[2])) {
      if (f[4] == "slurm") s.submitted.insert(s.runs.size());
      s.runs.emplace_back(*RunKindNamed(f[2]), f[3]);
    } else if (f.size() == 3 && f[0] == "note") s.notes.push_back({f[1], f[2]});
    else if (f.size() == 2 && f[0] == "job") s.jobs.push_back(f[1]);
  }
  auto layout = Deserialize(settings);
  if (!layout) {
    *error = PlanFile(folder).string() + " lacks the beam-time settings";
    return std::nullopt;
  }
  s.layout = *layout;
  return s;
}

// "0,2,5-7" for Slurm's --array.
std::string IndexList(const std::vector<std::size_t>& indices) {
  std::string list;
  for (std::size_t i = 0; i < indices.size();) {
    std::size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    list += (list.empty() ? "" : ",") + std::to_string(indices[i]);
    if (j > i) list += "-" + std::to_string(indices[j]);
    i = j + 1;
  }
  return list;
}

bool Sbatch(const std::vector<std::string>& arguments, std::string* job, std::string* error) {
  Command command;
  command.program = FindOnPath("sbatch");
  if (command.program.empty()) {
    *error = "sbatch not found on PATH";
    return false;
  }
  command.arguments = arguments;
  std::string output, errors;
  Ending ending;
  if (!Capture(command, &output, &errors, &ending)) {
    *error = errors;
    return false;
  }
  // --parsable prints "jobid" or "jobid;cluster".
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::string id = line.substr(0, line.find(';'));
    if (ending.Succeeded() && !id.empty() && id.find_first_not_of("0123456789") == std::string::npos) {
      *job = id;
      return true;
    }
  }
  *error = "sbatch " + ending.Describe() + ": " + Printable(output);
  return false;
}

// Whether any of `jobs` is still known to Slurm as pending or running; nothing when squeue fails.
std::optional<bool> StillQueued(const std::vector<std::string>& jobs) {
  if (jobs.empty()) return false;
  Command command;
  command.program = FindOnPath("squeue");
  if (command.program.empty()) return std::nullopt;
  std::string list;
  for (const auto& j : jobs) list += (list.empty() ? "" : ",") + j;
  command.arguments = {"--noheader", "--format=%i %T %r", "--jobs=" + list};
  std::string output, errors;
  Ending ending;
  if (!Capture(command, &output, &errors, &ending)) return std::nullopt;
  // A job Slurm has already forgotten makes squeue fail with "Invalid job id".
  if (!ending.Succeeded()) {
    if (output.find("Invalid job id") != std::string::npos) return false;
    return std::nullopt;
  }
  // A task Slurm holds after a failed launch waits for an administrator, not for its turn.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find("COMPLETED") == std::string::npos && line.find("FAILED") == std::string::npos &&
        line.find("CANCELLED") == std::string::npos && line.find("TIMEOUT") == std::string::npos &&
        line.find("held") == std::string::npos)
      return true;
  return false;
}

Summary Collect(const Submission& s, bool queued) {
  Summary summary;
  summary.beamTime = s.layout.root.string();
  summary.notes = s.notes;
  for (std::size_t i = 0; i < s.runs.size(); ++i) {
    const fs::path file = ResultFile(s.folder, i);
    if (auto result = ParseRunResult(ReadText(file)); result && fs::exists(file)) {
      summary.runs.push_back(std::move(*result));
      continue;
    }
    const std::string name = s.runs[i].second;
    if (queued)
      summary.pending.push_back(name);
    else
      summary.unreported.push_back(name + "  the Slurm task gave no result (it failed to start, was held, cancelled or "
                                          "killed); see squeue, sacct or " + TaskLog(s.folder, i).string());
  }
  return summary;
}

// 0 all through, 1 a run failed, 3 tasks still on Slurm (the summary is not complete yet).
int ExitStatus(const Summary& summary) {
  if (!summary.pending.empty()) return 3;
  if (!summary.unreported.empty()) return 1;
  for (const RunResult& r : summary.runs)
    if (RealFailure(r)) return 1;
  return 0;
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", std::localtime(&now));
  return std::string(text) + "-" + std::to_string(::getpid());
}

bool AllUpToDate(const Run& run, const Layout& layout) {
  for (const Step& step : run.steps)
    if (!UpToDate(step, layout)) return false;
  return true;
}

}  // namespace

int SubmitToSlurm(const Plan& plan, const Layout& layout, const Programs& programs, const SlurmOptions& options,
                  std::ostream& out) {
  Submission s;
  s.layout = layout;
  s.programs = programs;
  s.force = options.force;
  s.notes = plan.notes;
  s.folder = layout.Slurm() / Timestamp();
  std::error_code ec;
  fs::create_directories(s.folder / "results", ec);
  if (ec) {
    std::cerr << "beamtime: cannot create " << s.folder.string() << ": " << ec.message() << "\n";
    return 2;
  }

  // Runs already up to date are settled here; a task is submitted for every other run.
  std::vector<std::size_t> runs, studies;
  for (std::size_t i = 0; i < plan.runs.size(); ++i) {
    const Run& run = plan.runs[i];
    s.runs.emplace_back(run.kind, run.name);
    const bool work = options.force || !AllUpToDate(run, layout) || (run.kind == RunKind::kStudy && !runs.empty());
    if (work) {
      (run.kind == RunKind::kStudy ? studies : runs).push_back(i);
      s.submitted.insert(i);
    } else {
      RunResult result{run.kind, run.name, {}};
      for (const Step& step : run.steps) result.steps.push_back(NotStarted(step, layout, Status::kSkipped, "up to date"));
      WriteText(ResultFile(s.folder, i), Serialize(result));
    }
  }
  if (!WritePlan(s)) {
    std::cerr << "beamtime: cannot write " << PlanFile(s.folder).string() << "\n";
    return 2;
  }
  const fs::path script = s.folder / "task.sh";
  WriteText(script, "#!/bin/sh\n# One run of the beam time: beamtime does the work and writes the run's result.\n"
                    "exec \"$1\" --slurm-task \"$2\" \"$SLURM_ARRAY_TASK_ID\"\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, ec);

  auto submit = [&](const std::vector<std::size_t>& indices, const std::string& name,
                    const std::string& dependency) -> bool {
    std::vector<std::string> arguments = {"--parsable", "--job-name=" + name, "--array=" + IndexList(indices),
                                          "--output=" + (s.folder / "task-%a.log").string(),
                                          "--chdir=" + s.folder.string(), "--ntasks=1", "--cpus-per-task=1"};
    if (!dependency.empty()) arguments.push_back("--dependency=afterany:" + dependency);
    arguments.insert(arguments.end(), options.sbatchArguments.begin(), options.sbatchArguments.end());
    arguments.push_back(script.string());
    arguments.push_back(SelfExecutable().string());
    arguments.push_back(s.folder.string());
    std::string job, error;
    if (!Sbatch(arguments, &job, &error)) {
      std::cerr << "beamtime: submitting " << name << " failed: " << error << "\n";
      return false;
    }
    s.jobs.push_back(job);
    out << "beamtime: submitted job " << job << " (" << indices.size() << " tasks: " << name << ")\n";
    return true;
  };
  bool submitted = true;
  if (!runs.empty()) submitted = submit(runs, "beamtime", "");
  if (submitted && !studies.empty()) submitted = submit(studies, "beamtime-studies", runs.empty() ? "" : s.jobs.front());
  WritePlan(s);
  WriteText(layout.Slurm() / "latest", s.folder.filename().string() + "\n");
  if (!submitted && s.jobs.empty()) return 2;

  if (!options.wait) {
    out << "beamtime: results in " << s.folder.string() << "; the summary, once the tasks are through: beamtime --collect "
        << layout.root.string() << "\n";
    return 0;
  }
  const auto started = std::chrono::steady_clock::now();
  auto reported = [&] {
    std::size_t n = 0;
    for (std::size_t i : s.submitted) n += fs::exists(ResultFile(s.folder, i));
    return n;
  };
  auto lastCheck = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  bool queued = true;
  while (reported() < s.submitted.size()) {
    if (std::chrono::steady_clock::now() - lastCheck >= std::chrono::seconds(2)) {
      lastCheck = std::chrono::steady_clock::now();
      const auto q = StillQueued(s.jobs);
      if (q && !*q) {
        queued = false;
        break;
      }
    }
    if (options.progress) {
      std::fprintf(stderr, "\r\033[K%zu/%zu Slurm tasks reported; %.0f s", reported(), s.submitted.size(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      std::fflush(stderr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (options.progress) std::fprintf(stderr, "\r\033[K");
  Summary summary = Collect(s, queued && reported() < s.submitted.size());
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Print(summary, out);
  return ExitStatus(summary);
}

int CollectFromSlurm(const Layout& layout, const std::string& submission, std::ostream& out) {
  std::string name = submission;
  if (name.empty()) {
    std::istringstream latest(ReadText(layout.Slurm() / "latest"));
    latest >> name;
  }
  if (name.empty() || !SafeName(name)) {
    std::cerr << "beamtime: no Slurm submission found in " << layout.Slurm().string() << "\n";
    return 2;
  }
  std::string error;
  const auto s = ReadPlan(layout.Slurm() / name, &error);
  if (!s) {
    std::cerr << "beamtime: " << error << "\n";
    return 2;
  }
  // When squeue cannot tell, a missing result counts as not there yet rather than as lost.
  const auto queued = StillQueued(s->jobs);
  const Summary summary = Collect(*s, !queued || *queued);
  Print(summary, out);
  return ExitStatus(summary);
}

int RunSlurmTask(const fs::path& folder, const std::string& indexText) {
  std::string error;
  const auto s = ReadPlan(folder, &error);
  std::size_t index = 0;
  try {
    index = std::stoul(indexText);
  } catch (...) {
    index = static_cast<std::size_t>(-1);
  }
  if (!s || index >= s->runs.size()) {
    std::cerr << "beamtime: " << (s ? "no run " + indexText + " in " + PlanFile(folder).string() : error) << "\n";
    return 2;
  }
  const auto& [kind, name] = s->runs[index];
  RunResult result{kind, name, {}};

  // The beam time is looked at again: the task does what a local call would do now.
  std::string missing;
  const Plan plan = MakePlan(s->layout, s->programs, &missing);
  const Run* run = nullptr;
  for (const Run& r : plan.runs)
    if (r.kind == kind && r.name == name) run = &r;

  std::error_code ec;
  fs::create_directories(s->layout.work / "locks", ec);
  const fs::path lock = s->layout.work / "locks" / (std::string(NameOf(kind)) + "-" + name + ".lock");
  const int fd = OpenFile(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (!run) {
    result.steps.push_back({"beamtime", Status::kFailed, "the run is no longer part of the beam time", "", "", ""});
  } else if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result.steps.push_back({"beamtime", Status::kFailed, "another beamtime is processing this run", "", "", ""});
  } else {
    RemoveLeftovers(s->layout);
    result = RunSequentially(*run, s->layout, s->programs, s->force);
  }
  if (fd >= 0) ::close(fd);
  for (const StepResult& step : result.steps)
    std::cout << name << ": " << step.program << " " << NameOf(step.status) << " (" << step.ending << ")\n";
  if (!WriteText(ResultFile(folder, index), Serialize(result))) {
    std::cerr << "beamtime: cannot write " << ResultFile(folder, index).string() << "\n";
    return 2;
  }
  return result.Overall() == Status::kFailed ? 1 : 0;
}

}  // namespace beamtime
