// Where a beam time's files are and where the programs are.
//
// The beam-time directory holds the same folders the programs use by default, with
// /data/fibretest/ replaced by it. The environment variables the programs read (RUNMERGE_*,
// BEAMSCAN_DIRNAME, BEAMSCAN_EXT, RATESTUDY_DIRNAME) are honoured here too, so that beamtime sees
// exactly what each program would see.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace beamtime {

enum class Program { kRunmerge, kBeamscan, kFramerecon, kRatestudyLight, kRatestudyHeavy };
inline constexpr Program kAllPrograms[] = {Program::kRunmerge, Program::kBeamscan, Program::kFramerecon,
                                           Program::kRatestudyLight, Program::kRatestudyHeavy};
const char* NameOf(Program program);
std::optional<Program> ProgramNamed(const std::string& name);
// The environment variable that sets the threads of a program that uses several, or null.
const char* ThreadSettingOf(Program program);

struct Layout {
  std::filesystem::path root;  // the beam-time directory
  // runmerge: run database, recordings, run trees written, facility record files; directories
  // are prefixes ending in "/", as the program takes them.
  std::string database, recordings, runTrees, facility, recordingExt = ".csv";
  // beamscan: data directory (run trees in its "pin/", result files in it), run tree ending.
  std::string scanData, scanExt = ".root";
  // framerecon: the raw frame files; reconstruction trees go to its "root/".
  std::string frames;
  // the intensity studies: run lists and the result files they name.
  std::string studyData;
  // beamtime's own files: logs, completion records, working folders, study tables, Slurm jobs.
  std::filesystem::path work;

  std::filesystem::path Logs() const { return work / "logs"; }
  std::filesystem::path Records() const { return work / "records"; }
  std::filesystem::path Staging() const { return work / "staging"; }
  std::filesystem::path Slurm() const { return work / "slurm"; }
};

// The layout of the beam time under `root`; `frames` and `work` replace their defaults when not
// empty.
Layout LayoutFor(const std::filesystem::path& root, const std::string& frames, const std::string& work);

// Settings as "key value" pairs (to hand a layout to a Slurm task) and back.
std::map<std::string, std::string> Serialize(const Layout& layout);
std::optional<Layout> Deserialize(const std::map<std::string, std::string>& values);

// The programs' executables: next to this one as the build tree lays them out
// (../runmerge/runmerge, ../ratestudy/ratestudy_light, ...), side by side in one folder, in
// `directory` when given, or on PATH.
struct Programs {
  std::map<Program, std::filesystem::path> paths;
  std::filesystem::path Of(Program program) const;
};
Programs FindPrograms(const std::filesystem::path& directory);

}  // namespace beamtime
