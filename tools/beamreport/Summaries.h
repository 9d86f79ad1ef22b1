// The numbers of the pages: the run summary "beaminfo" in words and units, the study inputs'
// "icinfo", the study tables' columns, and the reconstruction tree reduced to a time line.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace beamreport {

struct SummaryLine {
  std::string quantity;  // "Beam-on samples"
  std::string value;     // "12 345 (4.12 s)"
  std::string unit;      // "samples"
  std::string meaning;   // one sentence for the reader
};

// The six entries of "beaminfo"; `samplesPerSecond` is the read-out frequency of the monitor.
std::vector<SummaryLine> ExplainBeamInfo(const std::vector<double>& beaminfo, double samplesPerSecond = 3000);
// The two entries of "icinfo" that the intensity study reads.
std::vector<SummaryLine> ExplainIcInfo(const std::vector<double>& icinfo);

// A vector of doubles stored under `name` (TVectorD); nullopt when missing or of another class.
std::optional<std::vector<double>> ReadVector(const std::filesystem::path& file, const std::string& name);

// What the run tree says about the beam of a run (the facility's values merged into each sample),
// and what the result tree says about its spills.
struct RunMetadata {
  bool haveRunTree = false;
  int64_t samples = 0;
  std::string ion, energy, intensity;  // "proton (ION-SORT 1)", "221.06 MeV/u", "8e+07 /s"; varying ones as ranges
  // Whether any facility record was merged: runmerge leaves energy, intensity and ion species 0
  // in every sample when it merged none.
  bool facilityMerged = false;
  bool haveTimes = false;              // the samples' time stamps could be read:
  double firstTime = 0, lastTime = 0;  // those of the first and the last sample
  int spills = -1;                     // separator entries of "newdata"; -1 when it cannot be read
};
// Either file may be empty (not there): its part stays unknown.
RunMetadata ReadRunMetadata(const std::filesystem::path& runTree, const std::filesystem::path& resultFile);
// The facility's ION-SORT codes as the run trees carry them.
std::string IonName(double code);

// One fit stored in a ROOT file: a function attached to a histogram or graph (ROOT keeps the
// fitted function in the object's list of functions), as it was found on its own or on a canvas.
struct FitResult {
  std::string fitted;    // the histogram or graph the function belongs to
  std::string function;  // its name ("gaus", "pol1", ...)
  std::string formula;   // its expression, when it has one
  std::vector<std::string> names;
  std::vector<double> values, errors;
  double chi2 = 0;
  int ndf = 0;
  bool drawn = true;  // false for a fit made without drawing (ROOT's option "0")
};

// The fits of the objects `keys` of `file` (a canvas gives the fits of what it draws, its pads
// included), by key; keys without a fit are left out.
std::map<std::string, std::vector<FitResult>> ReadFits(const std::filesystem::path& file,
                                                       const std::vector<std::string>& keys);

// "%.6g" without exponent clutter for ordinary magnitudes; "nan", "inf" as such.
std::string FormatNumber(double value);

// How a study table reads: a title, a heading per field after the intensity, which field is
// plotted against the intensity (and which one gives its error bars, -1 for none).
struct StudyTableLayout {
  std::string stem, title, yTitle;
  std::vector<std::string> columns;
  int valueColumn = 0, errorColumn = -1;
};
const StudyTableLayout& LayoutOfStudyTable(const std::string& stem);
// The heading of the first field of every table.
extern const char* const kIntensityHeading;
// What a value that means nothing is shown as: width and spread of a run without an accepted
// sample, the IC1 integral of a run without IC1 readings.
extern const char* const kNoBeam;
extern const char* const kNoIcData;

// One board of a reconstruction tree: counts, means over the frames with beam, and the time
// line of position and focus as means over blocks of consecutive frames.
struct BoardTimeline {
  int board = 0;
  int64_t frames = 0, framesWithBeam = 0;
  double meanPosition = 0, meanFocus = 0;
  std::vector<double> frame, position, focus;  // block centre, block means
};
struct ReconSummary {
  int64_t frames = 0;
  int framesPerPoint = 1;
  std::vector<BoardTimeline> boards;  // always four
};
// Reads tree "t" of a reconstruction file; at most `maxPoints` points per time line.
std::optional<ReconSummary> ReadRecon(const std::filesystem::path& file, int maxPoints, std::string* error);

}  // namespace beamreport
