// Which facility record file a run tree was merged from. The run tree stores no file name, so the
// answer comes from what beamtime recorded when it made that very file, or from a run database
// whose facility file for the run holds records of the run's own time: the samples and the
// facility records are stamped on one clock, so a database of another beam time (or a file of
// another run) shows itself by records that never reach the run's samples.
#pragma once
#include <filesystem>
#include <string>

#include "Summaries.h"

namespace beamreport {

struct FacilityOrigin {
  std::string value;        // "solwen_161201_101500.csv", "none merged" or "not known"
  std::string explanation;  // how that is known, or why it cannot be
};

// `runTree` is the run tree of a result file by beamscan's rule; `meta` what it holds (its
// haveRunTree false when it is not there).
FacilityOrigin FacilityFileOf(const std::filesystem::path& runTree, const RunMetadata& meta);

// Time stamps of the first and the last record of a facility record file; false when it has none
// that can be read.
bool FacilityTimeSpan(const std::filesystem::path& file, double* first, double* last);

}  // namespace beamreport
