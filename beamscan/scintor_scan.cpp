// Per-sample Gaussian fits of the beam profile, the time-centre summary over all spills, and the
// channel and time-slice views of the channel x sample map.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "HistFitter.h"
#include "ImplicitMT.h"
#include "ProgressBar.h"
#include "TCanvas.h"
#include "TF1.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TObjArray.h"
#include "TProfile.h"
#include "TLeaf.h"
#include "TString.h"
#include "TStyle.h"
#include "TBranch.h"
#include "TTree.h"
#include "scintor.h"

namespace {

// Start amplitude of the per-sample fit function (a fit of the predefined Gaussian then starts
// from the data's own moments).
constexpr double kStartAmplitude = 2000;
// The per-sample fit covers the preliminary centre +- 3 preliminary widths.
constexpr double kFitHalfRange = 3;
// Fits with a larger amplitude than this ran away: counted as failed.
constexpr double kAmplitudeLimit = 100000;
// Area of a Gaussian over amplitude x sigma (about sqrt(2 pi)).
constexpr double kAreaFactor = 2.51;
// Full width at half maximum over sigma.
constexpr double kFwhmFactor = 2.35;
// Millimetres per fibre channel, for the profile centroid and the map ranges (fixed, whatever the
// read-out's pitch).
constexpr double kFibrePitch = 0.8;
// MW1 x positions at or above this are no beam reading for the position scatter.
constexpr double kMwPositionCut = 20;
// Only reasonable fits enter the fit-quality distribution.
constexpr double kChi2NdfCut = 100;
constexpr int kProgressPeriod = 5000;
// The scatter plots pair sample t with the reference reading of sample t - j + 10, j = 0 ... 19.
constexpr int kScatterShifts = 20;
constexpr int kScatterCentre = 10;
// IC2 reads four samples back in its own scatter plot.
constexpr int kIc2Shift = 4;
// The scan of a spill starts this many samples after its first beam-on sample (rise of the spill).
constexpr int kSpillRiseSamples = 200;
// The scan's progress over the samples of all spills: GetTimeCenters sets it up for the
// calcTimeCenters calls it makes.
rootlite::ProgressBar* scanProgress = nullptr;
int64_t scanSamplesDone = 0;
// Every channel of a fibre mat has this x error: the fibre pitch over sqrt(12) (uniform hit).
const double kChannelXError = kFibrePitch / std::sqrt(12.0);

TString AdcLabel(int intTime) { return TString::Format("adc counts / %d #mus", intTime); }

}  // namespace

// ---- profile of one sample ----------------------------------------------------------------------

TH1D* Scintor::GetChannelGraphHist(int time, int offset) {
  if (time == -1) time = highestTimeBin + offset;
  return timePosHist->ProjectionX("", time, time, "");
}

// The channels of sample `time` in the channel x sample map: one sample's bins lie side by side
// (x bin c of y bin t at c + (64 + 2) t), bins 0 and 65 being the empty border bins.
const double* Scintor::SampleChannels(int time) const {
  const int sampleBins = timePosHist->GetNbinsY() + 2;
  if (time < 0 || time >= sampleBins) return nullptr;
  return timePosHist->GetArray() + static_cast<std::size_t>(timePosHist->GetNbinsX() + 2) * static_cast<std::size_t>(time);
}

// Point index = channel number; point 0 stays at (0, 0) without errors.
TGraphErrors* Scintor::GetChannelGraph(int time, int offset) {
  if (time == -1) time = highestTimeBin + offset;
  TGraphErrors* graph = new TGraphErrors(64);
  const double* values = SampleChannels(time);
  for (int c = 1; c <= 64; ++c) {
    graph->SetPoint(c, c, values ? values[c] : 0.0);
    graph->SetPointError(c, kChannelXError, channelErrors[c - 1]);
  }
  return graph;
}

// ---- the per-sample fits --------------------------------------------------------------------------

namespace {

// Samples fitted together before their results are applied: bounds what lives past a sample.
constexpr int kScanBlock = 4096;

// One sample's channel graph as the scan builds it (point index = channel number, point 0 at
// (0, 0) without errors), in plain arrays that the residual screening shortens as TGraph's
// RemovePoint would.
struct ChannelPoints {
  int n = 65;
  double x[65], y[65], ex[65], ey[65];
  void Fill(const double* values, const std::array<double, 64>& noise) {
    n = 65;
    x[0] = y[0] = ex[0] = ey[0] = 0;
    for (int c = 1; c <= 64; ++c) {
      x[c] = c;
      y[c] = values ? values[c] : 0.0;
      ex[c] = kChannelXError;
      ey[c] = noise[static_cast<std::size_t>(c - 1)];
    }
  }
  void Remove(int i) {
    for (int k = i; k + 1 < n; ++k) {
      x[k] = x[k + 1];
      y[k] = y[k + 1];
      ex[k] = ex[k + 1];
      ey[k] = ey[k + 1];
    }
    --n;
  }
};

// The residual screening of an accepted fit: every channel visited once, its residual relative to
// the fitted area (constant x sigma), the channels far off the fitted shape leaving `points` (the
// later points move down); then the summed signal and its error over the kept points. Once more
// than two points are gone the graph is shorter than the 63 points summed: the missing ones add
// nothing.
struct Screening {
  double x[64], residual[64];
  double totalSignal = 0, signalError = 0;
  bool done = false;
  void Screen(ChannelPoints& points, const TF1& shape, const double* params, double constant, double sigma,
              double signalToParticles) {
    int nPoint = 0;
    for (int visit = 0; visit < 64; ++visit) {
      const double at[4] = {points.x[nPoint], 0, 0, 0};
      const double r = (points.y[nPoint] - shape.EvalPar(at, params)) / (constant * sigma);
      x[visit] = at[0];
      residual[visit] = r;
      if (r > discardUpperThreshold || r < discardLowerThreshold)
        points.Remove(nPoint);
      else
        ++nPoint;
    }
    totalSignal = signalError = 0;
    const int kept = points.n < 63 ? points.n : 63;
    for (int k = 0; k < kept; ++k) {
      signalError += points.ey[k] * points.ey[k];
      totalSignal += points.y[k] * signalToParticles;
    }
    signalError = std::sqrt(signalError) * signalToParticles;
    done = true;
  }
};

// What the projection of one sample onto the channel axis reports: its entries (the rounded sum
// of its bins, as a projection sets them) and its mean, taken from the bins while it has entries.
void ProjectionMoments(const double* bins, const TAxis& channels, double& mean, double& entries) {
  double total = 0, sum = 0, sumX = 0;
  for (int b = 0; b <= 65; ++b) total += bins ? bins[b] : 0.0;
  entries = std::floor(total + 0.5);
  mean = 0;
  if (!bins || !(entries > 0)) return;
  for (int b = 1; b <= 64; ++b) {
    sum += bins[b];
    sumX += bins[b] * channels.GetBinCenter(b);
  }
  if (sum != 0) mean = sumX / sum;
}

// "newdata" entries taken a group at a time in the form its baskets store them (big-endian
// doubles, one branch after the other): the same baskets, closed at the same entries and in the
// same order as one Fill per entry. Flushed before anything else is written to the file.
class StagedEntries {
 public:
  explicit StagedEntries(TTree& tree) : fTree(tree) {
    for (TObject* o : *tree.GetListOfBranches()) {
      auto* branch = static_cast<TBranch*>(o);
      const TObjArray& leaves = *branch->GetListOfLeaves();
      const bool oneDouble = leaves.GetEntriesFast() == 1 &&
                             static_cast<const TLeaf*>(leaves.UncheckedAt(0))->GetTypeLetter() == 'D';
      if (!branch->CanFillEncoded() || !oneDouble || branch->GetEntrySize() != 8 || !branch->GetAddress())
        fStaged = false;
      fValues.push_back(reinterpret_cast<const char*>(branch->GetAddress()));
    }
    fStore.resize(fValues.size() * kGroup * sizeof(double));
  }
  StagedEntries(const StagedEntries&) = delete;
  StagedEntries& operator=(const StagedEntries&) = delete;
  ~StagedEntries() { Flush(); }

  // One entry of the variables' current values.
  void Fill() {
    if (!fStaged) {
      fTree.Fill();
      return;
    }
    for (size_t b = 0; b < fValues.size(); ++b)
      rootlite::StoreBigEndian<double>(fStore.data() + (b * kGroup + fCount) * sizeof(double), fValues[b]);
    if (++fCount == kGroup) Flush();
  }
  void Flush() {
    if (fCount == 0) return;
    std::vector<const uint8_t*> entries;
    for (size_t b = 0; b < fValues.size(); ++b) entries.push_back(fStore.data() + b * kGroup * sizeof(double));
    fTree.FillEncoded(entries.data(), static_cast<Long64_t>(fCount));
    fCount = 0;
  }

 private:
  static constexpr size_t kGroup = 512;
  TTree& fTree;
  bool fStaged = true;
  std::vector<const char*> fValues;  // each branch's variable
  std::vector<uint8_t> fStore;
  size_t fCount = 0;
};

}  // namespace

// Fits every sample of [start, stop] with a Gaussian over the preliminary beam window. An accepted
// fit (beam on, centre on the mat, amplitude sane) gives one "newdata" entry and fills the time
// maps, the comparisons with the reference monitors and the per-sample histories.
//
// The fits of a block of samples are computed on the layer's threads; their results are applied
// on this thread in sample order, as one fit after the other would have left them, so the result
// does not depend on the number of threads.
TH1D* Scintor::calcTimeCenters(int start, int stop) {
  const int tStart = start == -1 ? startTime : start;
  const int tStop = stop == -1 ? stopTime : stop;
  TH1D* result = new TH1D("timeIntSignal_tmp", "time integrated signal", 64, 0.5, 64.5);
  TCanvas* diagnostic = new TCanvas();
  TF1* fitFunction = new TF1("gaus_2", "gaus", 1, 64);
  fitFunction->SetParameter(0, kStartAmplitude);
  fitFunction->SetParameter(1, mean_ave);
  fitFunction->SetParameter(2, sigma_ave);
  const double fitLow = mean_ave - kFitHalfRange * sigma_ave;
  const double fitHigh = mean_ave + kFitHalfRange * sigma_ave;
  const char* fitOption = "Q0";
  const rootlite::fit::ShapeModel model = rootlite::fit::TakeShapeModel(*fitFunction);
  const TAxis& channelAxis = *timePosHist->GetXaxis();

  // What the apply of a block leaves for the histograms and graphs that only the scan fills and
  // nothing reads while it runs: the screenings (their residuals for SignalErrHist), (sample,
  // fibre value) for the shifted scatter plots, and what each accepted fit with a signal puts into
  // the time maps, comparisons and histories, all in sample order. Each of these objects is
  // filled on one thread, in that order, while the next block is applied.
  struct UsedFit {
    int t;
    double mean, sigma, signal, sigError, meanError, mw1x, mw1f, ic1Aligned, chi2PerNdf, totalSignal, signalError;
  };
  struct PlotEntries {
    std::vector<const Screening*> screened;
    std::vector<std::pair<int, double>> mwScatter, sigScatter;
    std::vector<UsedFit> used;
    void Clear() {
      screened.clear();
      mwScatter.clear();
      sigScatter.clear();
      used.clear();
    }
  };
  std::array<PlotEntries, 2> plotEntries;
  PlotEntries* plots = &plotEntries[0];
  // The histograms and graphs of the used fits, a group of them per task.
  const std::vector<void (*)(Scintor&, const UsedFit&)> usedFitFills = {
      [](Scintor& s, const UsedFit& u) {
        s.beamPosX->Fill(u.mean);
        s.beamFocusX->Fill(kFwhmFactor * u.sigma);
      },
      [](Scintor& s, const UsedFit& u) {
        s.fibreHist->Fill(u.t, u.mean);
        s.mwpcHist->Fill(u.t, u.mw1x);
      },
      [](Scintor& s, const UsedFit& u) {
        s.beamPosTimeGraph->SetPoint(u.t, u.t, u.mean);
        s.beamPosTimeGraph->SetPointError(u.t, 0, u.meanError);
        s.signalTimeGraph->SetPoint(u.t, u.t, u.signal);
        s.signalTimeGraph->SetPointError(u.t, 0, u.sigError);
      },
      [](Scintor& s, const UsedFit& u) {
        const double ts = u.t / s.readOutFreq;
        s.timeCenters->Fill(ts, u.mean);
        s.timeWidths->Fill(ts, kFwhmFactor * u.sigma);
      },
      [](Scintor& s, const UsedFit& u) {
        const double ts = u.t / s.readOutFreq;
        s.timeCenters_MWPC->Fill(ts, u.mw1x);
        s.timeWidths_MWPC->Fill(ts, u.mw1f);
        s.Diff_timeCenters->Fill(ts, u.mean - u.mw1x - s.shift);
      },
      [](Scintor& s, const UsedFit& u) {
        if (u.mw1x < kMwPositionCut) s.mwPosScatterGraph->SetPoint(s.mwPosScatterGraph->GetN(), u.mw1x, u.mean);
      },
      [](Scintor& s, const UsedFit& u) {
        if (u.signal == 0) return;
        s.signalDist->Fill(u.signal);
        if (u.ic1Aligned == 0) return;
        s.sigHist->Fill(u.t - alignintIc - 1, u.signal);
        s.signalComp->Fill((u.signal - u.ic1Aligned) / u.signal);
      },
      [](Scintor& s, const UsedFit& u) {
        if (u.signal == 0 || u.ic1Aligned == 0) return;
        // Summed signal of the channels the screening kept.
        const int point = s.sigIcScatterGraph->GetN();
        s.sigIcScatterGraph->SetPoint(point, u.ic1Aligned, u.totalSignal);
        s.sigIcScatterGraph->SetPointError(point, 0, u.signalError);
        s.Center_Signal->Fill(u.signal, u.mean);
        s.sigIcScatterPlot_ic2->Fill(s.ic2Hist->GetBinContent(u.t - kIc2Shift), u.signal);
      },
      [](Scintor& s, const UsedFit& u) {
        s.widthComp->Fill(kAreaFactor * u.sigma - u.mw1f);
        s.Diff_hist->Fill(u.mean - u.mw1x - s.shift);
      },
      [](Scintor& s, const UsedFit& u) {
        const double d = u.mean - u.mw1x - s.shift;
        s.Diff_Signal->Fill(u.signal, d);
        s.Diff_ic1->Fill(u.ic1Aligned, d);
      },
      [](Scintor& s, const UsedFit& u) {
        if (u.chi2PerNdf < kChi2NdfCut) s.chisquareDist->Fill(u.chi2PerNdf);
      },
  };
  auto fillPlots = [&](const PlotEntries& entries, int plot) {
    if (plot == 2 * kScatterShifts) {
      for (const Screening* screening : entries.screened)
        SignalErrHist->FillN(64, screening->x, screening->residual, nullptr);
      return;
    }
    if (plot > 2 * kScatterShifts) {
      const auto fill = usedFitFills[static_cast<size_t>(plot - 2 * kScatterShifts - 1)];
      for (const UsedFit& u : entries.used) fill(*this, u);
      return;
    }
    const bool mw = plot < kScatterShifts;
    const int j = mw ? plot : plot - kScatterShifts;
    TH2D* target = mw ? mwPosScatterPlot[j] : sigIcScatterPlot[j];
    const TH1D* reference = mw ? mw1_posxHist : ic1Hist;
    for (const auto& [t, value] : mw ? entries.mwScatter : entries.sigScatter)
      target->Fill(reference->GetBinContent(t - j + kScatterCentre), value);
  };
  const int kPlotTasks = 2 * kScatterShifts + 1 + static_cast<int>(usedFitFills.size());

  // The acceptance tests of the fit of sample t and everything an accepted fit fills; `points`
  // is the sample's channel graph, `fit` its fit, already set on fitFunction.
  // Whether the fit of a sample is used: beam on (isAboveThreshold on the graph) and the centre on
  // the mat.
  // `centre` is the sample's value at the preliminary centre channel (its graph's point there).
  auto accepted = [&](double centre, const rootlite::fit::ShapeFitResult& fit) {
    const double mean = fit.params[1] * channelWidth;
    return centre > beamOnAdcVal && mean > 0 && mean <= 64;
  };
  auto centreValue = [&](const double* values) {
    return values && highestChannelBin > 0 ? values[highestChannelBin] : 0.0;
  };
  auto screen = [&](ChannelPoints& points, const rootlite::fit::ShapeFitResult& fit, Screening& screening) {
    screening.Screen(points, *fitFunction, fit.params.data(), fit.params[0], fit.params[2] * channelWidth,
                     signalToParticles);
  };
  StagedEntries treeEntries(*newdata);
  // `screening` is the sample's residual screening when the fit's worker made it already, else
  // it is made on `points`, the sample's graph.
  auto useFit = [&](int t, double centre, ChannelPoints& points, const rootlite::fit::ShapeFitResult& fit,
                    Screening& screening) {
    if (!accepted(centre, fit)) return;
    const double constant = fit.params[0];
    const double mean = fit.params[1] * channelWidth;
    const double sigma = fit.params[2] * channelWidth;

    // Residual screening: channels far off the fitted shape leave the summed signal; the fit
    // itself stands.
    if (!screening.done) screen(points, fit, screening);
    plots->screened.push_back(&screening);

    const double signal = kAreaFactor * sigma * constant * signalToParticles;
    ++event_count;

    const double ic1Aligned = ic1Hist->GetBinContent(t - alignintIc);
    const double mw1x = mw1_posxHist->GetBinContent(t - alignint);
    const double mw1f = mw1_focusxHist->GetBinContent(t - alignint);
    beamPosX_1 = mean;
    beamFocusX_1 = kFwhmFactor * sigma;
    beamSignal_1 = signal;
    ic1_1 = ic1Aligned;
    ic2_1 = ic2Hist->GetBinContent(t - alignintIc);
    mw1_focusx_1 = mw1f;
    mw1_posx_1 = mw1x;
    mw2_focusx_1 = mw2_focusxHist->GetBinContent(t - alignint);
    mw2_posx_1 = mw2_posxHist->GetBinContent(t - alignint);
    beamOn = 1;
    treeEntries.Fill();

    if (event_count % kProgressPeriod == 0) {
      if (scanProgress) scanProgress->Clear();
      std::printf("Signal events: %d ", event_count);
      std::printf("Event number: %d\n", t);
    }
    if (signal < 0 || std::isnan(signal)) return;

    if (mw1x < kMwPositionCut) plots->mwScatter.emplace_back(t, mean);

    const double e0 = fit.errors[0];
    const double e2 = fit.errors[2];
    double sigError = std::sqrt(sigma * sigma * e0 * e0 + constant * constant * e2 * e2) * kAreaFactor *
                      signalToParticles;
    if (signal > kAmplitudeLimit || sigError > signal) sigError = 0;
    if (signal != 0 && ic1Aligned != 0) plots->sigScatter.emplace_back(t, signal);

    icIntegral += ic1Hist->GetBinContent(t);
    ++beamOnTime;
    const double chi2PerNdf = fitFunction->GetChisquare() / fitFunction->GetNDF();
    plots->used.push_back({t, mean, sigma, signal, sigError, fit.errors[1], mw1x, mw1f, ic1Aligned, chi2PerNdf,
                           screening.totalSignal, screening.signalError});
  };

  // A failed fit drawn into the diagnostic canvas: the channel graph with its fitted function, as
  // the fit of the graph itself leaves them (that fit also leaves fitFunction as this sample's).
  auto drawFailedFit = [&](int t) {
    TGraphErrors* tmp = GetChannelGraph(t, 0);
    tmp->Fit("gaus_2", fitOption, "", fitLow, fitHigh);
    diagnostic->cd();
    tmp->Draw("AP");
    if (TF1* func = tmp->GetFunction("gaus_2")) func->Draw("SAME");
    diagnostic->Modified();
    diagnostic->Write();
    delete tmp;
  };

  const int samples = tStop >= tStart ? tStop - tStart + 1 : 0;
  // Three blocks in flight: the workers fit the next block while this thread applies one and
  // other workers fill the histograms of the one before (from its screenings in its slot).
  const std::size_t slotSize = static_cast<std::size_t>(std::min(samples, kScanBlock));
  // What the workers leave for each sample of a block: its fit, the screening of a fit that will
  // be used, and the moments (mean, entries) of its projection onto the channel axis.
  struct BlockSlot {
    std::vector<rootlite::fit::ShapeFitResult> fits;
    std::vector<Screening> screenings;
    std::vector<std::pair<double, double>> moments;
    explicit BlockSlot(std::size_t n) : fits(n), screenings(n), moments(n) {}
  };
  constexpr int kSlots = 3;
  std::array<BlockSlot, kSlots> slots{BlockSlot(slotSize), BlockSlot(slotSize), BlockSlot(slotSize)};
  // The fits of the block from blockStart into slot `slot`, samples [first, last) of it. The
  // workers read the fit function's shape only (model), never what this thread sets on it.
  auto fitRange = [&](int blockStart, int slot, int first, int last) {
    ChannelPoints own;
    for (int k = first; k < last; ++k) {
      const double* values = SampleChannels(tStart + blockStart + k);
      own.Fill(values, channelErrors);
      auto& [mean, entries] = slots[slot].moments[static_cast<std::size_t>(k)];
      ProjectionMoments(values, channelAxis, mean, entries);
      rootlite::fit::ShapeFitResult& fit = slots[slot].fits[static_cast<std::size_t>(k)];
      rootlite::fit::FitGraphPoints(model, own.n, own.x, own.y, own.ex, own.ey, fitOption, fitLow, fitHigh, fit);
      // The screening of a fit that will be used, unless the fit is to be made again.
      Screening& screening = slots[slot].screenings[static_cast<std::size_t>(k)];
      screening.done = false;
      if (fit.status != -1 && !fit.startedFromFunction && std::fabs(fit.params[0]) <= kAmplitudeLimit &&
          accepted(centreValue(values), fit))
        screen(own, fit, screening);
    }
  };
  auto blockSizeAt = [&](int blockStart) { return std::min(kScanBlock, samples - blockStart); };
  auto fitBlock = [&](int blockStart, int slot) {
    tbb::parallel_for(tbb::blocked_range<int>(0, blockSizeAt(blockStart), 64), [&, blockStart, slot](const auto& r) {
      fitRange(blockStart, slot, r.begin(), r.end());
    });
  };

  ChannelPoints points;
  auto applyBlock = [&](int blockStart, int slot) {
    const int blockSize = blockSizeAt(blockStart);
    std::vector<rootlite::fit::ShapeFitResult>& fits = slots[slot].fits;
    for (int k = 0; k < blockSize; ++k) {
      const int t = tStart + blockStart + k;
      if (scanProgress) scanProgress->Update(++scanSamplesDone);
      rootlite::fit::ShapeFitResult& fit = fits[static_cast<std::size_t>(k)];
      const double* values = SampleChannels(t);
      // The sample's graph, built here only when this thread fits or screens it.
      bool pointsFilled = false;
      auto fillPoints = [&] {
        if (!pointsFilled) points.Fill(values, channelErrors);
        pointsFilled = true;
      };
      // A fit that started from what the function held (no positive sum in the window) is made
      // here, where the function holds what the previous sample's fit left.
      if (fit.startedFromFunction) {
        fillPoints();
        rootlite::fit::FitGraphPoints(rootlite::fit::TakeShapeModel(*fitFunction), points.n, points.x, points.y,
                                      points.ex, points.ey, fitOption, fitLow, fitHigh, fit);
      }

      // Centroid and summed-signal histories, for every sample whether its fit is accepted or not.
      const auto [mean, entries] = slots[slot].moments[static_cast<std::size_t>(k)];
      const double centroid = kFibrePitch * mean;
      fibreHist_weighted->SetBinContent(t + 1, centroid > 0 ? centroid : 0);
      sigHist_weighted->SetBinContent(t - 1, entries > 0 ? entries * signalToParticles : 0);

      if (fit.status == -1) continue;  // no point in the window: no function attached
      const double centre = centreValue(values);
      const bool failed = centre > beamOnAdcVal && fit.params[1] * channelWidth > 0 &&
                          fit.params[1] * channelWidth <= 64 && std::fabs(fit.params[0]) > kAmplitudeLimit;
      if (failed) {
        --Fit_Fail_Number;
        if (Fit_Fail_Number > 0) {
          treeEntries.Flush();
          drawFailedFit(t);
        }
        else rootlite::fit::SetFitResult(*fitFunction, fit);
        continue;
      }
      rootlite::fit::SetFitResult(*fitFunction, fit);
      Screening& screening = slots[slot].screenings[static_cast<std::size_t>(k)];
      if (!screening.done) fillPoints();
      useFit(t, centre, points, fit, screening);
    }
  };

  // A reference history that still buffers its entries changes when it is read: one thread then.
  const bool threaded =
      ROOT::GetThreadPoolSize() > 1 && !mw1_posxHist->GetBuffer() && !ic1Hist->GetBuffer() && !ic2Hist->GetBuffer();
  if (!threaded) {
    for (int blockStart = 0; blockStart < samples; blockStart += kScanBlock) {
      fitRange(blockStart, 0, 0, blockSizeAt(blockStart));
      applyBlock(blockStart, 0);
      for (int plot = 0; plot < kPlotTasks; ++plot) fillPlots(*plots, plot);
      plots->Clear();
    }
  } else {
    ROOT::Internal::ImplicitMTArena().execute([&] {
      tbb::task_group fitting, plotting;
      if (samples > 0) fitBlock(0, 0);
      for (int blockStart = 0, block = 0; blockStart < samples; blockStart += kScanBlock, ++block) {
        const int next = blockStart + kScanBlock, slot = block % kSlots, side = block % 2;
        if (next < samples) fitting.run([&, next, block] { fitBlock(next, (block + 1) % kSlots); });
        plots = &plotEntries[static_cast<std::size_t>(side)];
        applyBlock(blockStart, slot);
        fitting.wait();
        // The previous block's histograms are filled; this block's are filled by the workers while
        // the next is applied (spawned after the wait for the fits, so that this thread does not
        // take them up while it waits).
        plotting.wait();
        plotEntries[static_cast<std::size_t>(1 - side)].Clear();
        const PlotEntries* entries = plots;
        for (int plot = 0; plot < kPlotTasks; ++plot) plotting.run([&, entries, plot] { fillPlots(*entries, plot); });
      }
      plotting.wait();
    });
  }

  treeEntries.Flush();
  delete fitFunction;
  delete diagnostic;
  return result;
}

// ---- time-centre summary ----------------------------------------------------------------------------

// Scans every spill with the per-sample fits, one separator entry in "newdata" after each, then
// writes the time maps, the fibre-minus-MW1 comparisons and their slice fits, and leaves the
// run-level fitted position and width in mean_ave, sigma_ave and sigma_pos.
void Scintor::GetTimeCenters() {
  const double mean_MWPC = mwPosX->GetMean(1);
  // mean_ave holds the centres of the five single-sample slices, in channels.
  shift = kFibrePitch * mean_ave / 5 - mwPosX->GetMean(1);
  const double max_ic1 = ic1Hist->GetMaximum();
  beamOnTime = 0;
  const int nbins = stopTime - startTime;
  const double duration = (stopTime - startTime) / readOutFreq;
  const int nt = nbins / 100;

  // The scan's fit window: the preliminary profile's centre and width, in channels.
  mean_ave = prelimBeam->GetMean(1);
  sigma_ave = prelimBeam->GetStdDev(1);
  std::printf("Mean: %f \n", mean_ave);
  std::printf("Sigma: %f \n", sigma_ave);

  const double centreMm = kFibrePitch * mean_ave;
  timeCenters = new TH2D("timeCenters", "", nt, 0, duration, 200, centreMm - 6 * sigma_pos, centreMm + 6 * sigma_pos);
  timeWidths = new TH2D("timeWidths", "", nt, 0, duration, 200, kFwhmFactor * 0.4 * sigma_ave,
                        kFwhmFactor * 0.95 * sigma_ave);
  timeIntSignal = new TH1D("timeIntSignal", "time integrated signal", 64, 0.5, 64.5);
  timeCenters_MWPC = new TH2D("timeCenters_MWPC", "", nt, 0, duration, 200, mean_MWPC - 5 * sigma_pos,
                              mean_MWPC + 5 * sigma_pos);
  timeWidths_MWPC = new TH2D("timeWidths_MWPC", "", nt, 0, duration, 200, 1.5, 1.05 * mw1_focusxHist->GetMaximum());
  timeIntSignal_MWPC = new TH1D("timeIntSignal_MWPC", "time integrated signal", 64, 0.5, 64.5);
  for (int j = 0; j < kScatterShifts; ++j) {
    const TString sigIcName = TString::Format("sigIcScatterPlot%d", j);
    sigIcScatterPlot[j] = new TH2D(sigIcName, sigIcName, 200, 0, -1, 200, 0, -1);
    const TString mwPosName = TString::Format("mwPosScatterPlot%d", j);
    mwPosScatterPlot[j] = new TH2D(mwPosName, mwPosName, 200, mean_MWPC - 0.1 * sigma_ave, mean_MWPC + 0.1 * sigma_ave,
                                   200, kFibrePitch * (mean_ave - 0.15 * sigma_ave),
                                   kFibrePitch * (mean_ave + 0.15 * sigma_ave));
  }
  sigIcScatterPlot_ic2 = new TH2D("sigIcScatterPlot_ic2", "sigIcScatterPlot_ic2", 200, 0, -1, 200, 0, -1);
  Center_Signal = new TH2D("Center_Signal", "", 200, 0, max_ic1 - 5000, 200, centreMm - 5 * sigma_pos,
                           centreMm + 5 * sigma_pos);
  Diff_timeCenters = new TH2D("Diff_time", "", nt, 0, duration, 200, -6 * sigma_pos, 6 * sigma_pos);
  Diff_hist = new TH1D("Diff_hist", "l", 200, -2, 2);
  Diff_Signal = new TH2D("Diff_Signal", "", 200, 0, max_ic1 - 5000, 200, -6 * sigma_pos, 6 * sigma_pos);
  Diff_ic1 = new TH2D("Diff_ic1", "", 200, 0, max_ic1 - 5000, 200, -6 * sigma_pos, 6 * sigma_pos);

  b_beamPosX_1 = newdata->Branch("beamPosX_1", &beamPosX_1, 32000, 99);
  b_beamFocusX_1 = newdata->Branch("beamFocusX_1", &beamFocusX_1, 32000, 99);
  b_beamSignal_1 = newdata->Branch("beamSignal_1", &beamSignal_1, 32000, 99);
  bb_ic1 = newdata->Branch("ic1_1", &ic1_1, 32000, 99);
  bb_ic2 = newdata->Branch("ic2_1", &ic2_1, 32000, 99);
  bb_mw1_focusx = newdata->Branch("mw1_focusx_1", &mw1_focusx_1, 32000, 99);
  bb_mw1_posx = newdata->Branch("mw1_posx_1", &mw1_posx_1, 32000, 99);
  bb_mw2_focusx = newdata->Branch("mw2_focusx_1", &mw2_focusx_1, 32000, 99);
  bb_mw2_posx = newdata->Branch("mw2_posx_1", &mw2_posx_1, 32000, 99);
  b_beamOn = newdata->Branch("beamOn", &beamOn, 32000, 99);
  newdata->SetBranchStatus("*", 1);

  int64_t scanSamples = 0;
  for (const auto& [first, second] : spillTimes) scanSamples += std::max(0, second - (first + kSpillRiseSamples) + 1);
  rootlite::ProgressBar bar("beamscan: scan", scanSamples, "samples");
  scanProgress = &bar;
  scanSamplesDone = 0;
  for (const auto& [first, second] : spillTimes) {
    TH1D* spillSignal = calcTimeCenters(first + kSpillRiseSamples, second);
    timeIntSignal->Add(spillSignal, 1.0);
    delete spillSignal;
    // Separator entry between spills. IC2 and the MW2 values keep those of the spill's last
    // accepted sample.
    beamPosX_1 = 0;
    beamFocusX_1 = 0;
    beamSignal_1 = 0;
    ic1_1 = 0;
    mw1_focusx_1 = 0;
    mw1_posx_1 = 0;
    beamOn = 0;
    newdata->Fill();
  }

  scanProgress = nullptr;
  bar.Finish();
  SignalErrHist->Write();
  std::printf("Fit_Fail_Counts=%d\n", Fit_Fail_Counts);

  auto writeWithTitles = [](TH1* hist, const char* xTitle, const char* yTitle) {
    hist->GetXaxis()->SetTitle(xTitle);
    hist->GetYaxis()->SetTitle(yTitle);
    hist->Write();
  };
  writeWithTitles(timeCenters, "time [s]", "mean position[mm]");
  writeWithTitles(timeCenters_MWPC, "time [s]", "mean position[mm]");
  writeWithTitles(timeWidths, "time [s]", "width fiber[mm]");
  writeWithTitles(timeWidths_MWPC, "time [s]", "width MWPC[mm]");
  writeWithTitles(Center_Signal, "Signal [particles]", "Position_Fiber[mm]");
  Center_Signal->ProfileX("_pfx", 1, -1, "")->Write();
  writeWithTitles(Diff_timeCenters, "time [s]", "mean position diff[mm]");
  writeWithTitles(Diff_Signal, "signal", "mean position diff[mm]");
  writeWithTitles(Diff_ic1, "ic1", "mean position diff[mm]");

  // Gaussian fits of the position difference in every signal (IC1) bin; the arrays own the
  // results: constant, mean, sigma, chi2/ndf.
  TObjArray aSlices(16, 0);
  TObjArray bSlices(16, 0);
  Diff_Signal->FitSlicesY(nullptr, 0, -1, 5, "QNR", &aSlices);
  for (int i = 0; i < 4; ++i) aSlices[i]->Write();
  Diff_ic1->FitSlicesY(nullptr, 0, -1, 5, "QNR", &bSlices);
  for (int i = 0; i < 4; ++i) bSlices[i]->Write();

  // Run-level values from the accepted fits, in millimetres.
  mean_ave = beamPosX->GetMean(1);
  sigma_pos = beamPosX->GetStdDev(1);
  sigma_ave = beamFocusX->GetMean(1);
}

// ---- channel and time-slice views ---------------------------------------------------------------

// One channel over [timeStart, timeStop], in seconds from startTime. Bin b shows sample
// timeStart + 1 + b.
TH1D* Scintor::GetTimeSlice(int channel, int timeStart, int timeStop, bool) {
  if (timeStart == -1) timeStart = startTime;
  if (timeStop == -1) timeStop = stopTime;
  const int nbins = timeStop - timeStart;
  TH1D* slice = new TH1D("ts", "timeslice", nbins, (timeStart - startTime) / readOutFreq,
                         (timeStop - startTime) / readOutFreq);
  if (channel == -1) channel = highestChannelBin;
  TH1D* history = timePosHist->ProjectionY("", channel, channel, "");
  const int first = history->GetXaxis()->FindBin(timeStart);
  for (int b = 1; b <= nbins; ++b) slice->SetBinContent(b, history->GetBinContent(b + first));
  delete history;
  slice->SetTitle(TString::Format("time projection of channel %d", channel));
  return slice;
}

// One channel over the whole run; bin b shows sample b.
TCanvas* Scintor::GetTimeSliceCanvas(int channel) {
  TCanvas* canvas = new TCanvas();
  canvas->SetName("timeslice");
  const int nbins = stopTime - startTime;
  TH1D* slice = new TH1D("timeslice", "", nbins, 0, (stopTime - startTime) / readOutFreq);
  if (channel == -1) channel = highestChannelBin;
  TH1D* history = timePosHist->ProjectionY("", channel, channel, "");
  for (int b = 1; b <= nbins; ++b) slice->SetBinContent(b, history->GetBinContent(b));
  delete history;
  slice->GetXaxis()->SetTitle("times [s]");
  slice->GetYaxis()->SetTitle(AdcLabel(intTime));
  slice->Draw("P");
  return canvas;
}

// Distribution of one channel's values over the run; every call adds to signalNoiseChannel.
TCanvas* Scintor::GetSignalNoiseChannel(int channel) {
  TCanvas* canvas = new TCanvas();
  canvas->SetName("signalNoiseChannel");
  const int nbins = stopTime - startTime;
  if (channel == -1) channel = highestChannelBin;
  TH1D* history = timePosHist->ProjectionY("", channel, channel, "");
  for (int b = 1; b <= nbins; ++b) signalNoiseChannel->Fill(history->GetBinContent(b), 1);
  delete history;
  signalNoiseChannel->GetYaxis()->SetTitle("entries");
  signalNoiseChannel->GetXaxis()->SetTitle(AdcLabel(intTime));
  signalNoiseChannel->Draw("");
  return canvas;
}

// The fitted profile of one sample; its centre and sigma (channels) add to mean_ave and sigma_ave.
TH1D* Scintor::GetChannelSlice2(int time, int offset) {
  if (time == -1) time = highestTimeBin + offset;
  TH1D* res = GetChannelGraphHist(time, 0);
  res->SetTitle("single measurement (1ms)");
  res->SetName(TString::Format("Channel_%d", time));
  res->Fit("gaus", "Q0", "", 0, 0);
  // A profile without any signal leaves no fitted function, and adds nothing.
  if (const TF1* fit = res->GetFunction("gaus")) {
    mean_ave += fit->GetParameter(1);
    sigma_ave += fit->GetParameter(2);
  }
  return res;
}

TH2D* Scintor::GetSimpleView() { return timePosHist; }

// The noise histogram of channel index `channel` (0 ... 63), renamed "channelNoise<channel>".
TCanvas* Scintor::PrintChannelNoise(int channel) {
  if (channel < 0 || channel >= static_cast<int>(channelSig.size())) {
    std::fprintf(stderr, "beamscan: PrintChannelNoise: no channel index %d (0 ... 63)\n", channel);
    return nullptr;
  }
  TCanvas* canvas = new TCanvas();
  canvas->cd();
  const TString name = TString::Format("channelNoise%d", channel);
  canvas->SetName(name);
  TH1D* noise = channelSig[channel];
  noise->SetTitle("");
  noise->SetName(name);
  noise->GetXaxis()->SetTitle(AdcLabel(intTime));
  noise->GetYaxis()->SetTitle("entries");
  noise->Draw("");
  gStyle->SetOptStat("mr");
  gPad->Modified();
  return canvas;
}
