#include "Step.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ImplicitMT.h"
#include "Process.h"
#include "SystemCalls.h"

namespace beamtime {

namespace fs = std::filesystem;

namespace {

FileState StateOf(const fs::path& path) {
  FileState state;
  state.path = path.string();
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    state.mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    state.size = static_cast<long long>(info.st_size);
  }
  return state;
}

fs::path RecordOf(const Step& step, const Layout& layout) {
  return layout.Records() / NameOf(step.program) / (step.run + ".record");
}

fs::path LogOf(const Step& step, const Layout& layout) {
  return layout.Logs() / NameOf(step.program) / (step.run + ".log");
}

struct Record {
  std::string recipe;
  std::vector<FileState> inputs, outputs;
};

std::optional<Record> ReadRecord(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  Record record;
  std::string line;
  bool complete = false;
  while (std::getline(in, line)) {
    if (line == "end") {
      complete = true;
      break;
    }
    if (line.size() < 2 || line[1] != '\t') return std::nullopt;
    const std::string rest = line.substr(2);
    if (line[0] == 'r') {
      record.recipe += (record.recipe.empty() ? "" : "\n") + rest;
      continue;
    }
    std::istringstream fields(rest);
    FileState state;
    if (!(fields >> state.mtime >> state.size) || fields.get() != '\t') return std::nullopt;
    std::getline(fields, state.path);
    (line[0] == 'i' ? record.inputs : record.outputs).push_back(state);
  }
  if (!complete) return std::nullopt;
  return record;
}

bool WriteRecord(const fs::path& path, const Record& record) {
  std::string text;
  std::istringstream recipe(record.recipe);
  for (std::string line; std::getline(recipe, line);) text += "r\t" + line + "\n";
  for (const auto& s : record.inputs)
    text += "i\t" + std::to_string(s.mtime) + " " + std::to_string(s.size) + "\t" + s.path + "\n";
  for (const auto& s : record.outputs)
    text += "o\t" + std::to_string(s.mtime) + " " + std::to_string(s.size) + "\t" + s.path + "\n";
  return WriteAtomically(path, text + "end\n");
}

// Moves one finished file into place: a rename, or a copy beside the target and then a rename
// when the working folder is on another file system. The target is never half written.
bool Install(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EXDEV) {
    const fs::path temporary = to.string() + ".beamtime-part";
    std::string why;
    if (CopyFile(from, temporary, &why) && ::rename(temporary.c_str(), to.c_str()) == 0) return true;
    if (why.empty()) why = std::strerror(errno);
    fs::remove(temporary, ec);
    *error = "cannot move the output into place as " + to.string() + ": " + why;
    return false;
  }
  *error = "cannot move the output into place as " + to.string() + ": " + std::strerror(errno);
  return false;
}

std::string UniqueFolderName(const Step& step) {
  static std::atomic<long> counter{0};
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  return std::string(host) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         NameOf(step.program) + "-" + step.run;
}

}  // namespace

bool UpToDate(const Step& step, const Layout& layout) {
  const auto record = ReadRecord(RecordOf(step, layout));
  if (record) {
    if (record->recipe != step.recipe) return false;
    std::vector<FileState> now;
    for (const fs::path& input : step.inputs) now.push_back(StateOf(input));
    if (now != record->inputs) return false;
    for (const FileState& output : record->outputs)
      if (!(StateOf(output.path) == output)) return false;
    for (const Placement& output : step.outputs)
      if (std::none_of(record->outputs.begin(), record->outputs.end(),
                       [&](const FileState& s) { return s.path == output.real.string(); }))
        return false;
    return true;
  }
  // Outputs made some other way: their dates decide.
  if (!step.collectInto.empty() || step.outputs.empty()) return false;
  long long oldestOutput = -1;
  for (const Placement& output : step.outputs) {
    const FileState state = StateOf(output.real);
    if (state.mtime < 0) return false;
    oldestOutput = oldestOutput < 0 ? state.mtime : std::min(oldestOutput, state.mtime);
  }
  for (const fs::path& input : step.inputs)
    if (StateOf(input).mtime >= oldestOutput) return false;
  return true;
}

std::optional<Attempt> Launch(const Step& step, const Layout& layout, const Programs& programs, unsigned threads,
                              std::string* error) {
  Attempt attempt;
  attempt.step = &step;
  attempt.threads = ThreadSettingOf(step.program) ? std::max(1u, threads) : 1;
  std::error_code ec;
  fs::create_directories(layout.Staging(), ec);
  attempt.folder = layout.Staging() / UniqueFolderName(step);
  const fs::path lock = attempt.folder.string() + ".lock";
  attempt.lockFd = OpenFile(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (attempt.lockFd < 0 || ::flock(attempt.lockFd, LOCK_EX | LOCK_NB) != 0) {
    *error = "cannot create " + lock.string() + ": " + std::strerror(errno);
    if (attempt.lockFd >= 0) ::close(attempt.lockFd);
    return std::nullopt;
  }
  auto fail = [&](const std::string& why) -> std::optional<Attempt> {
    *error = why;
    Abandon(attempt);
    return std::nullopt;
  };
  fs::create_directories(attempt.folder, ec);
  if (ec) return fail("cannot create the working folder " + attempt.folder.string() + ": " + ec.message());
  for (const fs::path& folder : step.folders) fs::create_directories(attempt.folder / folder, ec);
  for (const Placement& p : step.links) {
    fs::create_symlink(p.real, attempt.folder / p.staged, ec);
    if (ec) return fail("cannot link " + p.real.string() + ": " + ec.message());
  }
  for (const fs::path& input : step.inputs) attempt.inputs.push_back(StateOf(input));

  attempt.log = LogOf(step, layout);
  fs::create_directories(attempt.log.parent_path(), ec);
  Command command;
  command.program = programs.Of(step.program);
  if (command.program.empty()) return fail(std::string("program ") + NameOf(step.program) + " not found");
  command.arguments = step.arguments;
  command.environment = step.environment;
  if (const char* setting = ThreadSettingOf(step.program)) command.environment[setting] = std::to_string(attempt.threads);
  command.workingDirectory = attempt.folder;
  command.log = attempt.log;
  // Kept apart while it runs: the programs buffer their standard output when it is a file, so
  // within one file their error messages would land anywhere among it.
  command.errors = attempt.folder.string() + ".stderr";
  // The program names its files as it sees them in the working folder; say what they are.
  command.logHeader = std::string("beamtime: ") + NameOf(step.program);
  for (const std::string& a : step.arguments) command.logHeader += " " + a;
  command.logHeader += "\n";
  if (const char* setting = ThreadSettingOf(step.program))
    command.logHeader += std::string("beamtime: ") + setting + "=" + std::to_string(attempt.threads) + "\n";
  for (const Placement& p : step.links)
    command.logHeader += "beamtime: ./" + p.staged.string() + " is " + p.real.string() + "\n";
  attempt.started = std::chrono::steady_clock::now();
  attempt.pid = Start(command, error);
  if (attempt.pid < 0) return fail(*error);
  return attempt;
}

namespace {
// Appends the program's error output to its log under a heading.
void MoveErrorsIntoLog(const Attempt& attempt) {
  const fs::path errors = attempt.folder.string() + ".stderr";
  std::ifstream in(errors, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  if (content.empty()) return;
  std::ofstream log(attempt.log, std::ios::binary | std::ios::app);
  log << "--- standard error ---\n" << content;
  if (content.back() != '\n') log << '\n';
}
}  // namespace

void Abandon(Attempt& attempt) {
  std::error_code ec;
  if (!attempt.log.empty()) MoveErrorsIntoLog(attempt);
  attempt.log.clear();
  if (!attempt.folder.empty()) {
    fs::remove(attempt.folder.string() + ".stderr", ec);
    fs::remove_all(attempt.folder, ec);
    fs::remove(attempt.folder.string() + ".lock", ec);
  }
  if (attempt.lockFd >= 0) ::close(attempt.lockFd);
  attempt.lockFd = -1;
}

void RemoveLeftovers(const Layout& layout) {
  std::error_code ec;
  std::vector<fs::path> locks;
  for (fs::directory_iterator it(layout.Staging(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".lock") locks.push_back(it->path());
  for (const fs::path& lock : locks) {
    const int fd = OpenFile(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fs::path folder = lock;
      folder.replace_extension();
      fs::remove_all(folder, ec);
      fs::remove(folder.string() + ".stderr", ec);
      fs::remove(lock, ec);
    }
    ::close(fd);
  }
}

std::string LastLine(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff start = std::max<std::streamoff>(0, size - 4096);
  in.seekg(start);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
  const std::size_t newline = tail.find_last_of("\r\n");
  std::string line = newline == std::string::npos ? tail : tail.substr(newline + 1);
  return Printable(line);
}

StepResult NotStarted(const Step& step, const Layout& layout, Status status, const std::string& why) {
  StepResult result;
  result.program = NameOf(step.program);
  result.status = status;
  result.ending = why;
  if (status == Status::kFailed) result.log = LogOf(step, layout).string();
  return result;
}

StepResult Finish(Attempt& attempt, int waitStatus, const Layout& layout) {
  const Step& step = *attempt.step;
  StepResult result;
  result.program = NameOf(step.program);
  result.log = attempt.log.string();
  const Ending ending = EndingOf(waitStatus);
  result.ending = ending.Describe();
  // The error output goes at the end of the log, so its last line is the last line of the log.
  MoveErrorsIntoLog(attempt);
  result.lastLine = LastLine(attempt.log);
  attempt.log.clear();
  result.status = Status::kFailed;

  std::vector<Placement> outputs = step.outputs;
  for (Placement& o : outputs) o.staged = attempt.folder / o.staged;
  if (ending.Succeeded() && !step.collectInto.empty()) {
    // Every file the program made, that is, all but the inputs placed there.
    std::vector<fs::path> placed;
    for (const Placement& p : step.links) placed.push_back(attempt.folder / p.staged);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(attempt.folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file() && !it->is_symlink() &&
          std::find(placed.begin(), placed.end(), it->path()) == placed.end())
        outputs.push_back({it->path(), step.collectInto / it->path().lexically_relative(attempt.folder)});
    std::sort(outputs.begin(), outputs.end(), [](const Placement& a, const Placement& b) { return a.real < b.real; });
  }
  if (ending.Succeeded()) {
    result.status = Status::kDone;
    for (const Placement& o : outputs) {
      std::error_code ec;
      if (!fs::is_regular_file(o.staged, ec)) {
        result.status = Status::kFailed;
        result.ending += ", but it wrote no " + o.staged.filename().string();
      }
    }
    if (result.status == Status::kDone) {
      // The old record goes first: a crash half-way through leaves outputs with no claim on them.
      std::error_code ec;
      fs::remove(RecordOf(step, layout), ec);
      Record record{step.recipe, attempt.inputs, {}};
      for (const Placement& o : outputs) {
        std::string error;
        if (!Install(o.staged, o.real, &error)) {
          result.status = Status::kFailed;
          result.ending += ", but " + error;
          break;
        }
        record.outputs.push_back(StateOf(o.real));
      }
      if (result.status == Status::kDone) WriteRecord(RecordOf(step, layout), record);
    }
  }
  if (result.status == Status::kFailed && ending.exited && ending.code != 0) result.expected = step.expectedFailure;
  Abandon(attempt);
  return result;
}

RunResult RunSequentially(const Run& run, const Layout& layout, const Programs& programs, bool force) {
  RunResult result;
  result.kind = run.kind;
  result.name = run.name;
  for (const Step& step : run.steps) {
    const bool previousMissing = step.needsPrevious && !result.steps.empty() &&
                                 (result.steps.back().status == Status::kFailed ||
                                  result.steps.back().status == Status::kNotRun);
    if (previousMissing) {
      result.steps.push_back(NotStarted(step, layout, Status::kNotRun, "its input was not made"));
      continue;
    }
    if (!force && UpToDate(step, layout)) {
      result.steps.push_back(NotStarted(step, layout, Status::kSkipped, "up to date"));
      continue;
    }
    std::string error;
    // A task of its own (a Slurm allocation): the CPUs it may use are all the step's.
    auto attempt = Launch(step, layout, programs, rootlite::AvailableCpus(), &error);
    if (!attempt) {
      result.steps.push_back(NotStarted(step, layout, Status::kFailed, error));
      continue;
    }
    int status = 0;
    WaitFor(attempt->pid, &status, 0);
    result.steps.push_back(Finish(*attempt, status, layout));
  }
  return result;
}

}  // namespace beamtime
