// The run converter: one detector recording of the fibre monitor (tab-separated text, one line per
// sample) becomes the run tree file, with the facility's reference-monitor records (ionisation
// chambers, wire chambers, beam energy, intensity, ion species) merged into every sample from two
// time windows before it.
#pragma once
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

namespace runmerge {

// Where the converter finds its inputs and puts its output. Each directory is a plain prefix to
// which a file name is appended, so it ends with "/".
struct Settings {
  std::string dbasename = "/data/fibretest/SOLWEN_01-12-2016/database.csv";
  std::string dirname = "/data/fibretest/SOLWEN_01-12-2016/with_timestamp/csv/";
  std::string outputdirname = "/data/fibretest/SOLWEN_01-12-2016/with_timestamp/pin/";
  std::string dirCsv = "/data/fibretest/SOLWEN_01-12-2016/solwen_csv/with_timestamp/";
  std::string ext = ".csv";
};

// The built-in settings, each replaced by the environment variable named after the program and
// the setting when it is set: RUNMERGE_DBASENAME, RUNMERGE_DIRNAME, RUNMERGE_OUTPUTDIRNAME,
// RUNMERGE_DIRCSV, RUNMERGE_EXT. A directory given without its final "/" gets one.
Settings SettingsFromEnvironment();

// How the facility records are matched to a sample. All times are on the facility clock.
struct MergeParameters {
  double timeoffset = -0.5;    // shifts the sample time for the loop limit and the chamber window
  int mwoffset = 0;            // record-number shift of the wire-chamber values
  double timewindow = -0.099;  // lower edge of the chamber window, relative to time + timeoffset
  double timeoffset2 = -0.5;   // shifts the sample time for the wire-chamber window
  double timewindow2 = -0.05;  // lower edge of the wire-chamber window, relative to time + timeoffset2
};

// Leading numeric text as atof/atoi read it; anything else gives 0. Integers beyond the int range
// are clamped to it.
double LenientDouble(const char* text);
int LenientInt(const char* text);

// Run name (the recording's name without its extension) -> base name of the run's facility record
// file, or "nothing" for a run without facility data. Read as whitespace-separated tokens taken two
// at a time; a later pair with the same key wins. No value when the file cannot be read.
using RunDatabase = std::map<std::string, std::string>;
std::optional<RunDatabase> ReadRunDatabase(const std::string& path);

// Leaf descriptors for TTree::ReadFile: the 135 columns of a detector recording (time, six
// read-out fields, channels ch00 ... ch127, all doubles) and the 19 of a facility record file.
const std::string& DetectorDescriptor();
inline constexpr const char* kFacilityDescriptor =
    "TIME2/D:IC1:IC2:MW1_FOCUSX:MW1_FOCUSY:MW2_FOCUSX:MW2_FOCUSY:MW1_POSX:MW1_POSY:MW2_POSX:MW2_POSY:"
    "TCS-SPAM:TCS-KO:BNEXTPOINT:ANALOG_IN1:ANALOG_IN2:ENERGY:INTENSITY:ION-SORT";

// Branches appended to the detector tree, in their order.
inline constexpr const char* kMergedBranches[13] = {
    "ic1",      "ic2",      "mw1_focusx", "mw1_focusy", "mw2_focusx", "mw2_focusy", "mw1_posx",
    "mw1_posy", "mw2_posx", "mw2_posy",   "energy",     "intensity",  "ionsort"};

// The whole conversion for the command line `argv` (argv[0] is the program): progress on `out`,
// problems on standard error. Returns the exit status.
int Convert(int argc, const char* const argv[], const Settings& settings, std::ostream& out);

}  // namespace runmerge
