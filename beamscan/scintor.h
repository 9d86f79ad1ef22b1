// Analysis of one run of the scintillating-fibre beam monitor: everything beamscan knows about a
// run lives in one Scintor object, from the channel baselines to the per-sample beam fits.
//
// A run tree holds one entry per read-out sample (64 channels of one fibre mat plus the facility's
// reference monitors merged in). Initialize opens it, books the result objects in the result
// file, measures baselines and noise, finds the beam-centre channel from a preliminary profile
// and makes one pass over all samples that fills the channel x sample map and the spill list.
// Save then runs the remaining analyses and writes the result file.
//
// ROOT objects reached through the pointer members belong to the ROOT directory they were
// created in (mostly the result file); Scintor never deletes what a file owns.
#pragma once
#include <cstdint>
#include <array>
#include <utility>
#include <vector>

#include "Rtypes.h"
#include "TObjArray.h"

namespace rootlite {
class ProgressBar;
}
class TBranch;
class TCanvas;
class TFile;
class TGraph;
class TGraphErrors;
class TH1D;
class TH2D;
class TTree;

// Program-wide tuning values.
inline double globalUpperBound = 63.0;
inline double globalLowerBound = 1.0;
inline double measurementsPerSecond = 3000.0;
inline int Fit_Fail_Counts = 0;
inline int signalScale = 1;
// Bin shift between a fibre sample and the wire-chamber (alignint) or ionisation-chamber
// (alignintIc) reading it is paired with: the facility records lag the detector by one sample.
inline int alignint = 1;
inline int alignintIc = 1;
// Residual screening of the per-sample fits: channel residuals relative to the fitted area
// outside [discardLowerThreshold, discardUpperThreshold] are dropped from the signal sums.
inline double discardUpperThreshold = 0.01;
inline double discardLowerThreshold = -0.015;

// Double Gaussian with a common centre on a constant offset (the profile-fit model):
// par = {amplitude 1, centre, sigma 1, amplitude 2, sigma 2, offset}.
double fitfunc(double* x, double* par);

class Scintor {
 public:
  Scintor();
  ~Scintor();
  Scintor(const Scintor&) = delete;
  Scintor& operator=(const Scintor&) = delete;

  // Run set-up and the first processing chain: opens dirname + "pin/" + filename, creates the
  // result file in dirname, books the result objects, then baseline, preliminary profile and
  // event processing. When the run tree cannot be used it says why on standard error, creates
  // no result file and sets jobFailed.
  void Initialize(const char* dirname, const char* filename, int baselineEvents, int prelimEvents,
                  double beamLevel, bool firstFibermat, double readOutFrequency, int integrationTime);

  // Baseline and noise.
  void calcBaseline(bool useFirstEvents);
  void calcBaselineIntegral();
  TCanvas* PrintBaseline();
  TH1D* GetBaselineHist();

  // Preliminary profile and beam-on tests.
  void prelimProfile();
  TH1D* GetPrelimProfile();
  bool isAboveThreshold(double val);
  bool isAboveThreshold(TH1D* slice);
  bool isAboveThreshold(TGraphErrors* slice);
  double calcBeamTime();
  double GetIntSignal();
  int GetBeamOnTime();
  double GetSignalStd();

  // Event processing.
  void ProcessData();
  TH1D* GetChannelSlice(int time, int offset);

  // Per-sample fits.
  TH1D* calcTimeCenters(int start, int stop);
  TGraphErrors* GetChannelGraph(int time, int offset);
  TH1D* GetChannelGraphHist(int time, int offset);
  // The 66 bins (border bins included) of sample `time` in timePosHist; null outside the map.
  const double* SampleChannels(int time) const;

  // Time-centre summary.
  void GetTimeCenters();

  // Profile fits.
  TCanvas* PrintProfile(int offset);
  TCanvas* FitSnapshot(int offset);
  TCanvas* FitAverage();

  // Reference-monitor comparison.
  TH1D* GetSignalOverTime();
  TH1D* icSignalComp();
  TCanvas* signalOverTime2d();
  TCanvas* IcFitSlicesY();
  TCanvas* PrintSigIcGraph();
  TH1D* GetMwPosComp();
  TCanvas* GetSig_e_ic_Hist();
  TCanvas* GetSig_e_ic_Hist_Weighted();

  // Channel and time-slice views.
  TH1D* GetTimeSlice(int channel, int timeStart, int timeStop, bool beamOn);
  TCanvas* GetTimeSliceCanvas(int channel);
  TCanvas* GetSignalNoiseChannel(int channel);
  TH1D* GetChannelSlice2(int time, int offset);
  TH2D* GetSimpleView();
  TCanvas* PrintChannelNoise(int channel);

  // Report writing.
  void Save();
  void Close();
  TH1D* GetSignalDistribution();
  TCanvas* GetSignalDistributionCanvas();

  // Time averages and spills.
  TH1D* TimeAverage(int timeStart, int timeStop);
  TH1D* TimeIntSignal(int timeStart, int timeStop);
  TH1D* AverageHist(int dir, int timeStart, int timeStop);
  TH1D* GetTimeAvg();
  TH1D* GetTimeAvg(int nSpill);
  TH1D* GetTimeAvg(int nSpill, int nMeasurements);
  TH2D* GetTimeAvgScatter();
  TH2D* GetTimeAvgScatter(int nSpill, int nMeasurements);
  TH1D* GetChannelSigDist(int channel);
  TH1D* GetChannelAvg(bool beamOn);
  void PrintSpillTimes();
  std::pair<int, int> GetSpillTimes(int nSpill);
  TH1D* GetSpillCenters(int nSpill);
  TH1D* GetSpillSlice(int nSpill);

  // ---- run state ------------------------------------------------------------------------------
  TTree* data = nullptr;     // run tree "t"
  TTree* newdata = nullptr;  // result tree "newdata"
  TBranch* b_time = nullptr;
  TBranch* b_ic1 = nullptr;
  TBranch* b_ic2 = nullptr;
  TBranch* b_mw1_focusx = nullptr;
  TBranch* b_mw1_focusy = nullptr;
  TBranch* b_mw2_focusx = nullptr;
  TBranch* b_mw2_focusy = nullptr;
  TBranch* b_mw1_posx = nullptr;
  TBranch* b_mw1_posy = nullptr;
  TBranch* b_mw2_posx = nullptr;
  TBranch* b_mw2_posy = nullptr;
  // Element n: the channel branch bound in pass n (channel n of the first mat, 127 - n of the
  // second).
  std::array<TBranch*, 64> b_channels{};
  TBranch* bb_ic1 = nullptr;
  TBranch* bb_ic2 = nullptr;
  TBranch* bb_mw1_focusx = nullptr;
  TBranch* bb_mw2_focusx = nullptr;
  TBranch* bb_mw1_posx = nullptr;
  TBranch* bb_mw2_posx = nullptr;
  TBranch* b_beamPosX_1 = nullptr;
  TBranch* b_beamFocusX_1 = nullptr;
  TBranch* b_beamSignal_1 = nullptr;
  TBranch* b_beamPosX_2 = nullptr;
  TBranch* b_beamFocusX_2 = nullptr;
  TBranch* b_beamSignal_2 = nullptr;
  TBranch* b_beamOn = nullptr;
  double beamPosX_1 = 0;    // fitted beam position of the current sample [mm]
  double beamFocusX_1 = 0;  // fitted beam width (FWHM) of the current sample [mm]
  double beamSignal_1 = 0;  // fitted beam signal of the current sample [particles]
  double beamPosX_2 = 0;
  double beamFocusX_2 = 0;
  double beamSignal_2 = 0;
  double beamOn = 0;        // 1 for a beam-on sample of the result tree, else 0
  double sigma_pos = 0.1;   // spread of the fitted positions over the run [mm]
  char* file = nullptr;
  TFile* fileIn = nullptr;   // run tree file, opened read-only
  TFile* fileOut = nullptr;  // result file
  TObjArray objectArray{16, 0};
  bool isSipm = false;       // SiPM read-out (run name contains "sipm")
  bool firstMat = true;      // first fibre mat (ch00-ch63), else the second (ch64-ch127 mirrored)
  double channelWidth = 0.8;  // channel pitch [mm]
  double shift = 0;           // fibre monitor minus wire-chamber position [mm]
  Long64_t nevents = 0;       // samples in the run
  int nBaselineEvents = 0;
  int nPrelimEvents = 0;
  int highestChannelBin = 20;  // channel index at the preliminary beam centre
  int highestTimeBin = 0;      // sample with the largest summed signal
  double beamOnAdcVal = 0;     // beam-on threshold [ADC counts]
  double referenceIntegral = 0;  // amplitude of the Gaussian fitted to sample highestTimeBin
  double beamOnLevel = 0;
  double prelimMean = 0;   // centre of the preliminary profile [channel number]
  double prelimSigma = 0;  // width of the preliminary profile [channels]
  double highVal = 0;
  double readOutFreq = 0;  // samples per second
  int intTime = 0;         // integration time of one sample [us]
  double chi2ndf = 0;
  double fwhm = 0;
  double mean_ave = 0;
  double sigma_ave = 0;
  double signalToParticles = 1.0;
  double signalDistScale = 1.0;
  double time = 0;  // time stamp of the current sample
  int startTime = 0;
  int stopTime = 0;
  int timesteps = 0;
  double intSignal = 0;
  int beamOnTime = 0;  // beam-on duration [samples]
  double baselineIntegral = 0;
  double ic1 = 0;
  double ic2 = 0;
  double mw1_focusx = 0;
  double mw1_focusy = 0;
  double mw2_focusx = 0;
  double mw2_focusy = 0;
  double mw2_posx = 0;
  double mw2_posy = 0;
  double mw1_posx = 0;
  double mw1_posy = 0;
  double icIntegral = 0;
  double completeIntegral = 0;  // sum of every baseline-subtracted value of the run
  double ic1_1 = 0;
  double ic2_1 = 0;
  double mw1_focusx_1 = 0;
  double mw2_focusx_1 = 0;
  double mw2_posx_1 = 0;
  double mw1_posx_1 = 0;
  // (first beam-on sample, first sample after the spill), one pair per spill
  std::vector<std::pair<int, int>> spillTimes;
  std::array<double, 64> channels{};       // current sample [ADC counts]
  std::array<double, 64> baseline{};       // per-channel pedestal [ADC counts]
  std::array<double, 64> channelErrors{};  // per-channel noise [ADC counts]
  double current = 0;
  TGraph* gChannelErrors = nullptr;
  TH1D* meanHistOn = nullptr;
  TH1D* widthHistOn = nullptr;
  TH2D* timePosHist = nullptr;  // channel x sample map of baseline-subtracted values
  TH1D* prelimBeam = nullptr;
  TH2D* timeCenters = nullptr;
  TH2D* timeCenters_MWPC = nullptr;
  TH2D* timeWidths = nullptr;
  TH2D* timeWidths_MWPC = nullptr;
  TH1D* signalDist = nullptr;
  TH1D* signalNoiseDist = nullptr;
  TH1D* signalNoiseChannel = nullptr;
  TH2D* simpleView = nullptr;
  TH1D* timeIntSignal = nullptr;
  TH1D* timeIntSignal_MWPC = nullptr;
  TH1D* beamPosHist = nullptr;
  TH1D* beamWidthHist = nullptr;
  TH1D* icSignalDist = nullptr;
  TGraphErrors* beamPosTimeGraph = nullptr;
  TGraphErrors* signalTimeGraph = nullptr;
  TGraphErrors* sigIcScatterGraph = nullptr;
  TGraphErrors* mwPosScatterGraph = nullptr;
  std::array<TH2D*, 20> sigIcScatterPlot{};
  TH2D* sigIcScatterPlot_ic2 = nullptr;
  std::array<TH2D*, 20> mwPosScatterPlot{};
  TH1D* ic1Hist = nullptr;
  TH1D* ic2Hist = nullptr;
  TH1D* signalComp = nullptr;
  TH1D* positionComp = nullptr;
  TH1D* widthComp = nullptr;
  TH1D* mw1_focusxHist = nullptr;
  TH1D* mw1_focusyHist = nullptr;
  TH1D* mw2_focusxHist = nullptr;
  TH1D* mw2_focusyHist = nullptr;
  TH1D* mw1_posxHist = nullptr;
  TH1D* mw1_posyHist = nullptr;
  TH1D* mw2_posxHist = nullptr;
  TH1D* mw2_posyHist = nullptr;
  std::array<TH1D*, 64> channelSig{};  // per-channel noise distributions
  TH1D* chisquareDist = nullptr;
  TH1D* mwPosX = nullptr;
  TH1D* mwFocusX = nullptr;
  TH1D* beamPosX = nullptr;
  TH1D* beamFocusX = nullptr;
  TH1D* sigHist = nullptr;
  TH1D* sigHist_weighted = nullptr;
  TH1D* fibreHist = nullptr;
  TH1D* fibreHist_weighted = nullptr;
  TH1D* mwpcHist = nullptr;
  TH2D* Center_Signal = nullptr;
  TH2D* Diff_timeCenters = nullptr;
  TH2D* Diff_Signal = nullptr;
  TH2D* Diff_ic1 = nullptr;
  TH1D* Diff_hist = nullptr;
  TH2D* deltaSig_time = nullptr;
  TH2D* deltaSig_Sig = nullptr;
  TH1D* SlicesAvg = nullptr;
  TH2D* SignalErrHist = nullptr;
  int Fit_Fail_Number = 200;  // remaining allowance of failed per-sample fits
  int event_count = 0;        // beam-on samples handled by the per-sample fits

  // True when the run could not be analysed or its result not stored: the run tree or the
  // result file could not be opened, or a write to the result file failed. The driver then
  // ends with a non-zero status.
  bool jobFailed = false;

 private:
  // Checks that the run tree file exists and holds tree "t" with every branch the analysis
  // binds, each with baskets that can be read; on failure it says which on standard error and
  // returns false.
  bool OpenRunTree(const char* path);
  // Reads every sample of the run tree once, before any result file exists: the channel values
  // into timePosHist (booked here, joining the result file with the other bookings), sample 0's
  // beside it, the reference values aside until ProcessData has put them into their histories.
  // False, with the damaged branch named, when an entry cannot be read.
  bool ReadRun(const char* path);
  // ReadRun's work for a run tree whose bound branches hold one double per entry, read a chunk of
  // samples at a time, branch by branch on the layer's threads. False, with nothing reported or
  // kept, when the tree cannot be read so.
  bool ReadRunInColumns(rootlite::ProgressBar& bar);
  // Sets `channels` and the reference members to sample i as read by ReadRun (the map's values
  // are baseline-subtracted once ProcessData has passed sample i).
  void LoadSample(Long64_t i);
  // The reference members alone.
  void LoadReferences(Long64_t i);
  // The result histograms and graphs, in the order the result file lists them.
  void BookResultObjects();

  std::array<double, 64> firstSample{};                  // channel values of sample 0
  std::vector<std::array<double, 10>> sampleReferences;  // ic1 ... mw2_posy of every sample
  // LoadSample for the passes over the samples. A channel value that is not a number (NaN,
  // infinite) would poison every sum and map it enters, and its conversion to the integer signal
  // sum is undefined: it contributes 0 instead (it takes the channel's baseline, or 0 while the
  // baseline is being summed). ReadRun counts such values. Returns the channels replaced, one bit each.
  std::uint64_t ReadSample(Long64_t i, bool baselineKnown = true);
  // Samples of a run too short for the baseline stretch: what that does to the threshold.
  void WarnIfShorterThanBaseline(const char* path) const;

  TString runTreePath;
  Long64_t beamOnSamples = 0;  // samples ProcessData found beam-on
  Long64_t nonFiniteValues = 0;
  Long64_t firstNonFiniteSample = -1;
  int firstNonFiniteChannel = -1;
};
