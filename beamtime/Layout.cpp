/*
 * Works out the folders and files of a beam time and finds the executables that process it.
 * LayoutFor starts from fixed folders under the root, then lets environment variables and its
 * arguments replace them. Serialize and Deserialize carry the finished layout through a map of
 * strings without reading the environment again. FindPrograms tries candidate paths built from the
 * names NameOf gives, and Programs::Of looks up what it found.
 */
#include "Layout.h"

#include <unistd.h>

#include <cstdlib>

#include "Process.h"

namespace beamtime {

namespace fs = std::filesystem;

// The text is also the executable's file name and, through FolderOf, mostly its folder, so
// changing one changes what ProgramNamed accepts and where FindPrograms looks.
const char* NameOf(Program program) {
  switch (program) {
    case Program::kRunmerge: return "runmerge";
    case Program::kBeamscan: return "beamscan";
    case Program::kFramerecon: return "framerecon";
    case Program::kRatestudyLight: return "ratestudy_light";
    case Program::kRatestudyHeavy: return "ratestudy_heavy";
  }
  return "?";
}

const char* ThreadSettingOf(Program program) {
  switch (program) {
    case Program::kRunmerge: return "RUNMERGE_THREADS";
    case Program::kBeamscan: return "BEAMSCAN_THREADS";
    case Program::kFramerecon: return "FRAMERECON_THREADS";
    default: return nullptr;
  }
}

std::optional<Program> ProgramNamed(const std::string& name) {
  for (Program p : kAllPrograms)
    if (name == NameOf(p)) return p;
  return std::nullopt;
}

namespace {

// An empty path becomes "/", the root of the file system, so DirectorySetting rules out empty
// values before it calls this.
std::string AsDirectory(const fs::path& path) {
  std::string text = path.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// runmerge takes a set variable as it is, even when empty.
void RunmergeSetting(const char* variable, std::string& setting) {
  if (const char* value = std::getenv(variable)) setting = value;
}

// beamscan and the intensity study ignore empty values and add a missing "/".
void DirectorySetting(const char* variable, std::string& setting) {
  const char* value = std::getenv(variable);
  if (value && *value) setting = AsDirectory(value);
}

}  // namespace

Layout LayoutFor(const fs::path& root, const std::string& frames, const std::string& work) {
  Layout layout;
  layout.root = fs::absolute(root).lexically_normal();
  const fs::path merge = layout.root / "SOLWEN_01-12-2016";
  const fs::path scan = layout.root / "SOLWEN_26-11-2016" / "with_timestamp";
  layout.database = (merge / "database.csv").string();
  layout.recordings = AsDirectory(merge / "with_timestamp" / "csv");
  layout.runTrees = AsDirectory(merge / "with_timestamp" / "pin");
  layout.facility = AsDirectory(merge / "solwen_csv" / "with_timestamp");
  // The defaults must be set first, since an unset variable leaves them alone. No "/" is added
  // here: RUNMERGE_DIRNAME=/d/csv stays "/d/csv", while BEAMSCAN_DIRNAME=/d/csv becomes "/d/csv/".
  RunmergeSetting("RUNMERGE_DBASENAME", layout.database);
  RunmergeSetting("RUNMERGE_DIRNAME", layout.recordings);
  RunmergeSetting("RUNMERGE_OUTPUTDIRNAME", layout.runTrees);
  RunmergeSetting("RUNMERGE_DIRCSV", layout.facility);
  RunmergeSetting("RUNMERGE_EXT", layout.recordingExt);

  layout.scanData = AsDirectory(scan);
  DirectorySetting("BEAMSCAN_DIRNAME", layout.scanData);
  if (const char* ext = std::getenv("BEAMSCAN_EXT"); ext && *ext) layout.scanExt = ext;
  // Starts from the default folder again, not from scanData, so BEAMSCAN_DIRNAME does not move the
  // studies' data.
  layout.studyData = AsDirectory(scan);
  DirectorySetting("RATESTUDY_DIRNAME", layout.studyData);

  layout.frames = frames.empty() ? AsDirectory(layout.root / "fdx") : AsDirectory(fs::absolute(frames));
  layout.work = work.empty() ? layout.root / "beamtime" : fs::absolute(work).lexically_normal();
  return layout;
}

// The keys must match those Deserialize looks for; a new field of Layout has to be added to both.
std::map<std::string, std::string> Serialize(const Layout& layout) {
  return {{"root", layout.root.string()},      {"database", layout.database},
          {"recordings", layout.recordings},   {"runTrees", layout.runTrees},
          {"facility", layout.facility},       {"recordingExt", layout.recordingExt},
          {"scanData", layout.scanData},       {"scanExt", layout.scanExt},
          {"frames", layout.frames},           {"studyData", layout.studyData},
          {"work", layout.work.string()}};
}

// All or nothing: one missing key gives nullopt, while unknown keys are ignored and empty values
// are accepted.
std::optional<Layout> Deserialize(const std::map<std::string, std::string>& values) {
  Layout layout;
  const std::pair<const char*, std::string*> texts[] = {
      {"database", &layout.database}, {"recordings", &layout.recordings}, {"runTrees", &layout.runTrees},
      {"facility", &layout.facility}, {"recordingExt", &layout.recordingExt}, {"scanData", &layout.scanData},
      {"scanExt", &layout.scanExt},   {"frames", &layout.frames},         {"studyData", &layout.studyData}};
  for (const auto& [key, setting] : texts) {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    *setting = it->second;
  }
  const auto root = values.find("root"), work = values.find("work");
  if (root == values.end() || work == values.end()) return std::nullopt;
  layout.root = root->second;
  layout.work = work->second;
  return layout;
}

namespace {
const char* FolderOf(Program program) {
  switch (program) {
    case Program::kRatestudyLight:
    case Program::kRatestudyHeavy: return "ratestudy";
    default: return NameOf(program);
  }
}
// X_OK also holds for a directory that may be searched, hence the second test for a regular file.
bool Executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path); }
}  // namespace

fs::path Programs::Of(Program program) const {
  const auto it = paths.find(program);
  return it == paths.end() ? fs::path() : it->second;
}

Programs FindPrograms(const fs::path& directory) {
  Programs programs;
  // For /b/beamtime/beamtime this is /b/beamtime, so runmerge is sought at /b/runmerge/runmerge,
  // then at /b/beamtime/runmerge.
  const fs::path self = SelfExecutable().parent_path();
  for (Program p : kAllPrograms) {
    std::vector<fs::path> candidates;
    if (!directory.empty()) {
      candidates.push_back(directory / NameOf(p));
      candidates.push_back(directory / FolderOf(p) / NameOf(p));
    } else if (!self.empty()) {
      candidates.push_back(self.parent_path() / FolderOf(p) / NameOf(p));
      candidates.push_back(self / NameOf(p));
    }
    // The first match wins, so the order of the candidates is their precedence.
    for (const fs::path& c : candidates)
      if (Executable(c)) {
        programs.paths[p] = fs::absolute(c).lexically_normal();
        break;
      }
    // PATH is searched only when no directory was given; a program absent from a given directory
    // gets no entry, and Of returns an empty path for it.
    if (!programs.paths.count(p) && directory.empty())
      if (fs::path onPath = FindOnPath(NameOf(p)); !onPath.empty()) programs.paths[p] = onPath;
  }
  return programs;
}

}  // namespace beamtime
