#include "Results.h"

#include <cstdio>
#include <ostream>
#include <sstream>

namespace beamtime {

const char* NameOf(Status status) {
  switch (status) {
    case Status::kDone: return "done";
    case Status::kSkipped: return "skipped";
    case Status::kFailed: return "failed";
    case Status::kNotRun: return "not-run";
  }
  return "?";
}

namespace {
std::optional<Status> StatusNamed(const std::string& name) {
  for (Status s : {Status::kDone, Status::kSkipped, Status::kFailed, Status::kNotRun})
    if (name == NameOf(s)) return s;
  return std::nullopt;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}
}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return out;
}

Status RunResult::Overall() const {
  bool ran = false;
  for (const StepResult& s : steps) {
    if (s.status == Status::kFailed) return Status::kFailed;
    if (s.status == Status::kDone) ran = true;
  }
  return ran ? Status::kDone : Status::kSkipped;
}

bool RunResult::FailedAsExpected() const {
  if (Overall() != Status::kFailed) return false;
  for (const StepResult& s : steps)
    if (s.status == Status::kFailed && s.expected.empty()) return false;
  return true;
}

bool RealFailure(const RunResult& run) { return run.Overall() == Status::kFailed && !run.FailedAsExpected(); }

std::string Serialize(const RunResult& result) {
  std::string text = std::string("run\t") + NameOf(result.kind) + "\t" + Printable(result.name) + "\n";
  for (const StepResult& s : result.steps)
    text += "step\t" + s.program + "\t" + NameOf(s.status) + "\t" + Printable(s.ending) + "\t" + Printable(s.log) +
            "\t" + Printable(s.lastLine) + "\t" + Printable(s.expected) + "\n";
  return text;
}

std::optional<RunResult> ParseRunResult(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  RunResult result;
  bool header = false;
  while (std::getline(in, line)) {
    const auto fields = SplitTabs(line);
    if (fields[0] == "run" && fields.size() == 3) {
      const auto kind = RunKindNamed(fields[1]);
      if (!kind) return std::nullopt;
      result.kind = *kind;
      result.name = fields[2];
      header = true;
    } else if (fields[0] == "step" && (fields.size() == 6 || fields.size() == 7)) {
      const auto status = StatusNamed(fields[2]);
      if (!status) return std::nullopt;
      result.steps.push_back({fields[1], *status, fields[3], fields[4], fields[5], fields.size() == 7 ? fields[6] : ""});
    } else if (!line.empty()) {
      return std::nullopt;
    }
  }
  if (!header) return std::nullopt;
  return result;
}

void Print(const Summary& summary, std::ostream& out) {
  int done = 0, skipped = 0, failed = 0, expected = 0;
  for (const RunResult& r : summary.runs) {
    switch (r.Overall()) {
      case Status::kDone: ++done; break;
      case Status::kFailed: ++(r.FailedAsExpected() ? expected : failed); break;
      default: ++skipped; break;
    }
  }
  const int unreported = static_cast<int>(summary.unreported.size());
  char timing[96] = "";
  if (summary.seconds > 0)
    std::snprintf(timing, sizeof timing, " in %.1f s%s", summary.seconds,
                  summary.workers > 0 ? (" with " + std::to_string(summary.workers) + " workers").c_str() : " on Slurm");
  out << "beamtime " << Printable(summary.beamTime) << (summary.interrupted ? " (interrupted)" : "") << ": "
      << summary.runs.size() + summary.unreported.size() + summary.pending.size() << " runs, " << done << " done, " << skipped
      << " skipped (up to date), " << failed + unreported << " failed"
      << (expected ? ", " + std::to_string(expected) + " failed as the beam time says it must" : "")
      << (summary.pending.empty() ? "" : ", " + std::to_string(summary.pending.size()) + " still on Slurm") << timing
      << "\n";

  bool heading = false;
  for (const RunResult& r : summary.runs) {
    if (!RealFailure(r)) continue;
    if (!heading) out << "failed:\n";
    heading = true;
    for (const StepResult& s : r.steps) {
      if (s.status == Status::kFailed) {
        out << "  " << Printable(r.name) << "  " << s.program << "  " << s.ending;
        if (!s.lastLine.empty()) out << "  last log line: \"" << s.lastLine << "\"";
        out << "\n";
        if (!s.log.empty()) out << "      log: " << s.log << "\n";
      } else if (s.status == Status::kNotRun) {
        out << "  " << Printable(r.name) << "  " << s.program << "  not run: " << s.ending << "\n";
      }
    }
  }
  for (const std::string& u : summary.unreported) {
    if (!heading) out << "failed:\n";
    heading = true;
    out << "  " << Printable(u) << "\n";
  }
  bool explained = false;
  for (const RunResult& r : summary.runs) {
    if (!r.FailedAsExpected()) continue;
    if (!explained) out << "failed as expected (not an error of the processing):\n";
    explained = true;
    for (const StepResult& s : r.steps)
      if (s.status == Status::kFailed)
        out << "  " << Printable(r.name) << "  " << s.program << "  " << s.ending << ": " << Printable(s.expected) << "\n";
  }
  if (!summary.pending.empty()) {
    out << "still queued or running on Slurm:";
    for (const std::string& p : summary.pending) out << " " << Printable(p);
    out << "\n";
  }
  if (!summary.notes.empty()) {
    out << "not processed:\n";
    for (const Note& n : summary.notes) out << "  " << (n.run.empty() ? "" : Printable(n.run) + "  ") << Printable(n.text) << "\n";
  }
}

}  // namespace beamtime
