// The intensity study: how the fibre monitor's signal and beam-shape results depend on the beam
// intensity, run by run, against the facility's ionisation chambers IC1 and IC2.
//
// One run list (energy, facility focus, nominal intensity, result file, table index per run)
// drives the study. Every run's result file is opened, chamber and monitor signals are
// normalised by the expected deposit (stopping power times intensity), IC1 is calibrated
// against IC2 and the monitor against IC2 with Gaussian slice fits and straight-line fits, the
// per-run histograms go into a plot file under "plots/", and one line per run is appended to
// eleven text tables. `ratestudy_light` (protons) and `ratestudy_heavy` (carbon ions) differ
// only in the settings below.
#pragma once
#include <array>
#include <fstream>
#include <iosfwd>
#include <string>

#include "PendingOutput.h"

class TF1;

namespace ratestudy {

struct Binning {
  int nbins;
  double low, high;
};

enum class Species { kLight, kHeavy };

struct Settings {
  std::string dataDirectory;  // run list and result files; used as a plain prefix
  std::string runListName;
  std::string tableSuffix;  // S of the table names ("_int_p", "_int_c")
  bool pairFromId;          // light: the stopping-power pair follows the run's table index
  Binning beamSignal;       // h_beamSignal_1
  Binning chambers;         // h_ic1_1, h_ic2_1
  // Where the tables and the "plots" directory go; empty means the working directory.
  std::string outputDirectory;
};

// Built-in data directory; the environment variable below overrides it.
inline constexpr const char* kDefaultDataDirectory = "/data/fibretest/SOLWEN_26-11-2016/with_timestamp/";
inline constexpr const char* kDataDirectoryVariable = "RATESTUDY_DIRNAME";

// The built-in settings of one program, with the data directory taken from RATESTUDY_DIRNAME
// when that is set and not empty (a missing final "/" is added).
Settings SettingsFor(Species species);

// ---- stopping powers --------------------------------------------------------------------------

// dE/dx(E) = p0 * E^p1 + p2 for air (ionisation chambers: `_air`) and polystyrene (the fibres:
// `_ps`), for protons, helium, carbon-12 and oxygen-16. The functions are evaluated at any
// energy; their range does not clip.
struct StoppingPowerFunctions {
  TF1* f_sp_air;
  TF1* f_sp_ps;
  TF1* f_h2sp_air;
  TF1* f_h2sp_ps;
  TF1* f_c12sp_air;
  TF1* f_c12sp_ps;
  TF1* f_o16sp_air;
  TF1* f_o16sp_ps;
};
StoppingPowerFunctions CreateStoppingPowerFunctions();
void DeleteStoppingPowerFunctions(StoppingPowerFunctions& functions);

struct StoppingPowerPair {
  TF1* air = nullptr;  // nullptr: no pair for this run
  TF1* ps = nullptr;
};
// Light: by `id` 0-26 protons, 27-52 helium, 53-78 carbon, 79-99 oxygen, else none.
// Heavy: always carbon.
StoppingPowerPair ChoosePair(const StoppingPowerFunctions& functions, const Settings& settings, int id);

struct StoppingPowers {
  double sp_air, sp_ps;    // per 10^6 particles/s of nominal intensity
  double sp2_air, sp2_ps;  // per particle
};
// Without a pair all four are -1.
StoppingPowers EvaluateStoppingPowers(const StoppingPowerPair& pair, double Energy, double Intensity);

// ---- run list ---------------------------------------------------------------------------------

struct RunRecord {
  int EList = 0;  // read, not used
  double Energy = 0;
  double F1 = 0;  // the facility's nominal focus
  double Intensity = 0;
  double SP = 0;  // read, not used
  std::string Filename;
  int id = 0;
};

// File names of 50 characters or more cannot be held by the run list's format.
inline constexpr std::size_t kMaxFilenameLength = 49;

enum class RecordStatus {
  kRecord,      // a record to process
  kRejected,    // read, but not to be processed (why in *problem); the list goes on
  kEnd,         // end of the list (a last record without a line end is not processed)
  kUnreadable,  // a field could not be parsed, or the file could not be read (*problem)
};
// Reads one record with formatted input (fields separated by blanks, tabs or line ends).
RecordStatus ReadRecord(std::istream& in, RunRecord& record, std::string* problem);

// ---- per-run values and tables ----------------------------------------------------------------

// Everything one run contributes to the tables and the summary line.
struct RunValues {
  StoppingPowers sp{};
  double noisemean = 0, noiseRMS = 0;
  double totalcurrent = 0, totaltime = 0;
  double focusmean = 0, focusRMS = 0;
  double skewmean = 0, skewRMS = 0;
  double kurtmean = 0, kurtRMS = 0;
  double focusFitmean = 0, focusFitRMS = 0;
  double chi2Fitmean = 0, chi2FitRMS = 0;
  double signalmean = 0, signalmeanerror = 0;
  double ic1mean = 0, ic1meanerror = 0;
  double ic_beam_ratio = 0, ic_beam_ratioerror = 0;
  double icfdxcorrelation = 0;
  double intcorr = 0;
};

// Correction of the nominal intensity by the run's measured mean current per stopping power.
double IntensityCorrection(double Intensity, double totalcurrent, double sp2_air, double totaltime);

// The eleven tables, created (emptied) together and kept open for the whole study.
class Tables {
 public:
  Tables(const std::string& directory, const std::string& suffix);
  // Appends one line to every table, the summary line going to `out` between the third and the
  // fourth table.
  void Append(const RunRecord& record, const RunValues& values, std::ostream& out);
  // False, with the reason for each table on `err`, when a table could not be made.
  bool Created(std::ostream& err) const;
  // Closes every table and puts it in place; false (with a message on `err`) if one could not be
  // created or written, which then leaves an earlier table of its name as it was.
  bool Close(std::ostream& err);

  std::ofstream ic1energyfile;
  std::ofstream ic2energyfile;
  std::ofstream beamenergyfile;
  std::ofstream beamenergyfile_iccorr;
  std::ofstream noisefile;
  std::ofstream focusfile;
  std::ofstream focusSOLWENfile;
  std::ofstream skewfile;
  std::ofstream kurtfile;
  std::ofstream focusFitfile;
  std::ofstream chi2Fitfile;

 private:
  struct Named {
    const char* handle;
    std::ofstream* stream;
  };
  std::array<Named, 11> All();
  std::string fDirectory, fSuffix;
  std::array<rootlite::io::PendingOutput, 11> fPending;
  std::array<std::string, 11> fProblems;  // why a table could not be made
};

// The summary line of one run (without its line end).
std::string SummaryLine(const RunRecord& record, const RunValues& values);

// ---- the study --------------------------------------------------------------------------------

// Runs the whole study: progress and summary lines on `out`, problems on `err`. Returns the exit
// status: 0, or 1 when the run list could not be read, a run of it could not be processed, or a
// table or plot file could not be written.
int RunStudy(const Settings& settings, std::ostream& out, std::ostream& err);

}  // namespace ratestudy
