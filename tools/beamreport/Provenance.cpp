#include "Provenance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "RunMerge.h"

namespace beamreport {

namespace fs = std::filesystem;

namespace {

// Facility records merged into a sample lie a fraction of a second before it (runmerge's time
// offsets and windows); a file whose records stay further than this from every sample was not
// merged into the run.
constexpr double kMergeReach = 5.0;

// The first field of a facility record line: its time stamp.
std::optional<double> TimeOfLine(const std::string& line) {
  const char* begin = line.c_str();
  char* end = nullptr;
  const double t = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(t) || (*end != '\t' && *end != ' ' && *end != '\0' && *end != '\r'))
    return std::nullopt;
  return t;
}

std::string Span(double first, double last) {
  return "time stamps " + FormatNumber(first) + " to " + FormatNumber(last);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// What beamtime keeps of a runmerge call that succeeded (DIR/beamtime/records/runmerge/RUN.record):
// lines "r\t" of its recipe (program name, executable, recording, facility file), then "i\t" and
// "o\t" lines "MTIME SIZE\tPATH" for the inputs and outputs as they were, then "end".
struct MergeRecord {
  fs::path record;
  std::string facility;
  bool facilityWasThere = false;
};

std::optional<MergeRecord> BeamtimeRecordOf(const fs::path& runTree) {
  struct stat now;
  if (::stat(runTree.c_str(), &now) != 0) return std::nullopt;
  const long long mtime = static_cast<long long>(now.st_mtim.tv_sec) * 1000000000LL + now.st_mtim.tv_nsec;
  const std::string name = runTree.stem().string() + ".record";
  for (fs::path folder = runTree.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    const fs::path path = folder / "beamtime" / "records" / "runmerge" / name;
    std::ifstream in(path);
    if (in) {
      std::vector<std::string> recipe;
      std::vector<std::pair<std::string, long long>> inputs;  // path, mtime
      bool madeThisFile = false, complete = false;
      for (std::string line; std::getline(in, line);) {
        if (line == "end") {
          complete = true;
          break;
        }
        if (line.size() < 2 || line[1] != '\t') break;
        if (line[0] == 'r') {
          recipe.push_back(line.substr(2));
          continue;
        }
        std::istringstream fields(line.substr(2));
        long long m = 0, size = 0;
        std::string file;
        if (!(fields >> m >> size) || fields.get() != '\t' || !std::getline(fields, file)) break;
        if (line[0] == 'i') inputs.emplace_back(file, m);
        // The record speaks of this run tree only while the file is the one beamtime put there.
        else if (line[0] == 'o' && SameFile(file, runTree) && m == mtime && size == static_cast<long long>(now.st_size))
          madeThisFile = true;
      }
      if (complete && madeThisFile && recipe.size() == 4 && recipe[0] == "runmerge") {
        MergeRecord found{path, recipe[3], false};
        for (const auto& [file, m] : inputs)
          if (file == found.facility) found.facilityWasThere = m >= 0;
        return found;
      }
    }
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

// Run databases that may speak for the run tree, each with the facility folder beside it: the
// runmerge settings of the environment (built in: the real beam time's), then those of the
// run tree's own beam-time folders (D/pin/X.root: D, the folder above it), then of the beam-time
// folders beside that one, as the programs' default layout puts them.
std::vector<std::pair<fs::path, fs::path>> CandidateDatabases(const fs::path& runTree) {
  std::vector<std::pair<fs::path, fs::path>> found;
  auto add = [&](const fs::path& database, const fs::path& facility) {
    std::error_code ec;
    if (!fs::is_regular_file(database, ec)) return;
    for (const auto& [d, f] : found)
      if (SameFile(d, database)) return;
    found.emplace_back(database, facility);
  };
  const runmerge::Settings settings = runmerge::SettingsFromEnvironment();
  add(settings.dbasename, settings.dirCsv);
  const fs::path data = runTree.parent_path().parent_path();
  const fs::path beamTime = data.parent_path();
  for (const fs::path& folder : {data, beamTime}) add(folder / "database.csv", folder / "solwen_csv" / "with_timestamp");
  std::error_code ec;
  std::vector<fs::path> siblings;
  for (fs::directory_iterator it(beamTime.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !SameFile(it->path(), beamTime)) siblings.push_back(it->path());
  std::sort(siblings.begin(), siblings.end());
  for (const fs::path& folder : siblings) add(folder / "database.csv", folder / "solwen_csv" / "with_timestamp");
  return found;
}

}  // namespace

bool FacilityTimeSpan(const fs::path& file, double* first, double* last) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::optional<double> head, tail;
  std::string line;
  // The first record near the top, the last one within the final stretch of the file: the file
  // is in time order, and reading it whole for two numbers would cost seconds on a long run.
  constexpr std::streamoff kStretch = 1 << 16;
  for (int lines = 0; !head && lines < 1000 && std::getline(in, line); ++lines) head = TimeOfLine(line);
  if (!head) return false;
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(size > kStretch ? size - kStretch : 0);
  if (size > kStretch) std::getline(in, line);  // most likely the rest of a line
  while (std::getline(in, line))
    if (auto t = TimeOfLine(line)) tail = t;
  *first = *head;
  *last = tail ? *tail : *head;
  return true;
}

FacilityOrigin FacilityFileOf(const fs::path& runTree, const RunMetadata& meta) {
  if (!meta.haveRunTree) return {"not known", "the run tree the result was analysed from is not there to ask"};
  const std::string samples =
      meta.haveTimes ? Span(meta.firstTime, meta.lastTime) : std::string("time stamps not readable");
  if (const auto record = BeamtimeRecordOf(runTree)) {
    if (!meta.facilityMerged)
      return {"none merged", "no facility record was merged into the run tree: beamtime made it from " +
                                 record->facility + ", which " +
                                 (record->facilityWasThere ? "held no record to merge" : "was not there") +
                                 " (record " + record->record.string() + ")"};
    return {fs::path(record->facility).filename().string(),
            "merged into the run tree by runmerge, as beamtime recorded when it made this run tree (record " +
                record->record.string() + "): " + record->facility};
  }
  if (!meta.facilityMerged)
    return {"none merged", "no facility record was merged into the run tree: its energy, intensity and ion species "
                           "are 0 in every sample (the run was not in runmerge's run database, or its facility file "
                           "was missing)"};

  const std::string run = runTree.stem().string();
  std::vector<std::string> reasons = {"beamtime has no record of making this run tree"};
  {
    const fs::path data = runTree.parent_path().parent_path();
    std::error_code ec;
    if (!fs::exists(data / "database.csv", ec) && !fs::exists(data.parent_path() / "database.csv", ec))
      reasons.push_back("no run database (database.csv) in " + data.string() + " or " + data.parent_path().string());
  }
  bool anyNamed = false;
  for (const auto& [databasePath, facilityFolder] : CandidateDatabases(runTree)) {
    const auto database = runmerge::ReadRunDatabase(databasePath.string());
    if (!database) continue;
    const auto entry = database->find(run);
    if (entry == database->end() || entry->second.empty()) continue;
    anyNamed = true;
    const std::string named = "the run database " + databasePath.string() + " names " + entry->second + " for " + run;
    if (entry->second == "nothing") {
      reasons.push_back(databasePath.string() + " marks " + run + " \"nothing\", yet the run tree holds facility values");
      continue;
    }
    const fs::path facility = facilityFolder / (entry->second + ".csv");
    double first = 0, last = 0;
    if (!FacilityTimeSpan(facility, &first, &last)) {
      reasons.push_back(named + ", but " + facility.string() + " is not there or holds no readable record");
    } else if (!meta.haveTimes) {
      reasons.push_back(named + ", but the run tree's time stamps cannot be read to check it");
    } else if (first > meta.lastTime + kMergeReach || last < meta.firstTime - kMergeReach) {
      reasons.push_back(named + ", but its records (" + Span(first, last) + ") are far from the run tree's samples (" +
                        samples + "): they are of another run or beam time");
    } else {
      return {facility.filename().string(), "merged into the run tree by runmerge: " + named + ", and its records (" +
                                                Span(first, last) + ") reach the run tree's samples (" + samples +
                                                "): " + facility.string()};
    }
  }
  if (!anyNamed) reasons.push_back("no run database beside it or in the beam-time folders next to it names " + run);
  std::string why;
  for (const std::string& r : reasons) why += (why.empty() ? "" : "; ") + r;
  return {"not known", "the facility record file merged into the run tree cannot be told: " + why};
}

}  // namespace beamreport
