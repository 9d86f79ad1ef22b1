// Profile fits, comparisons with the reference monitors, time averages over spills, and the
// report that writes the result file.
#include "scintor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ImplicitMT.h"
#include "KeyBatch.h"
#include "TCanvas.h"
#include "TF1.h"
#include "TFile.h"
#include "TGraph.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TLegend.h"
#include "TProfile.h"
#include "TString.h"
#include "TText.h"
#include "TTree.h"
#include "TVectorD.h"

namespace {

// Colour indices of the plotting library.
constexpr Color_t kBlack = 1;
constexpr Color_t kRed = 632;
constexpr Color_t kBlue = 600;

// Millimetres per channel of the fibre mats, used where a plot is drawn in millimetres whatever
// the read-out.
constexpr double kFibrePitch = 0.8;

TString AdcLabel(int intTime) { return TString::Format("adc counts / %d #mus", intTime); }

// The axis labels the profile canvases share.
void LabelProfileGraph(TGraph* graph, const char* xTitle, int intTime) {
  graph->SetTitle("");
  graph->GetXaxis()->SetTitle(xTitle);
  graph->GetYaxis()->SetTitle(AdcLabel(intTime));
  graph->GetYaxis()->SetTitleOffset(1.4);
}

// A legend in the upper left corner of the pad, owned by the pad it is drawn in.
TLegend* CornerLegend() {
  TLegend* legend = new TLegend(0.1, 0.7, 0.48, 0.9, "", "brNDC");
  legend->SetBit(TObject::kCanDelete);
  return legend;
}

// Two Gaussians with a common centre on a constant offset, started from a fitted Gaussian
// (amplitude, mean, sigma): the narrow core and a wider halo, each starting at the core's height.
TF1* MakeDoubleGaus(double amplitude, double mean, double sigma) {
  TF1* doubleGaus = new TF1("doublegaus", fitfunc, 0, 64, 6);
  doubleGaus->SetNpx(1000);
  doubleGaus->SetParameters(amplitude, mean, sigma, amplitude, sigma, 0);
  doubleGaus->SetParLimits(1, 0, 64);
  doubleGaus->SetParLimits(2, 1, 20);
  doubleGaus->SetParLimits(4, 5, 100);
  return doubleGaus;
}

// Width at half maximum, scanned in steps of 0.01 from 0 to 64 (x units of the fitted profile):
// the half maximum is that of `peak` over its own range, the crossings are those of `values`.
// False when the scan finds no rise to the half maximum, or no fall below it before 64.
bool HalfMaximumWidth(const TF1& peak, const TF1& values, double& width) {
  const double halfMaximum = 0.5 * peak.GetMaximum(0, 0, 1.E-10, 100);
  bool below = true;
  double rise = 0;
  for (int step = 0; step <= 6400; ++step) {
    const double pos = step * 0.01;
    const double value = values.Eval(pos);
    if (below) {
      if (value >= halfMaximum) {
        rise = pos;
        below = false;
      }
    } else if (value <= halfMaximum) {
      width = pos - rise;
      return true;
    }
  }
  return false;
}

// The FWHM of a fitted profile, `scale` times the scanned width; 0, with a warning naming the
// profile, when the fit gave no function or the scan found no crossing.
double ProfileFwhm(const TF1* peak, const TF1* values, double scale, const char* profile) {
  if (!peak || !values) {
    std::fprintf(stderr, "beamscan: %s: the profile fit gave no function; fwhm set to 0\n", profile);
    return 0;
  }
  double width = 0;
  if (HalfMaximumWidth(*peak, *values, width)) return width * scale;
  std::fprintf(stderr, "beamscan: %s: the fitted profile has no half-maximum crossing in [0, 64]; fwhm set to 0\n",
               profile);
  return 0;
}

// Scales `hist` to unit integral. An empty history (no fitted sample, no chamber reading) has
// nothing to normalise: it stays as it is, with a warning, instead of becoming infinite.
void NormaliseToUnitIntegral(TH1D* hist) {
  const double norm = hist->Integral();
  if (norm == 0) {
    std::fprintf(stderr, "beamscan: %s has an integral of 0 and is left unnormalised\n", hist->GetName());
    return;
  }
  hist->Scale(1 / norm);
}

// Relative difference 2 (a - b) / (a + b) of two per-sample histories, bin by bin over the
// samples 0 ... nevents - 1. Bins where both are 0 give 0/0, which lands outside the regular bins.
TH1D* RelativeDifference(const char* name, const TH1D* reference, const TH1D* fibre, Long64_t nevents) {
  TH1D* diff = new TH1D(name, "compsig", 200, -0.5, 0.5);
  for (Long64_t i = 0; i < nevents; ++i) {
    const double a = reference->GetBinContent(static_cast<int>(i));
    const double b = fibre->GetBinContent(static_cast<int>(i));
    diff->Fill(2 * (a - b) / (a + b));
  }
  return diff;
}

// MW1 minus fibre position plus the fibre-to-MW1 offset, bin by bin: 0 where the two agree.
TH1D* PositionDifference(const char* name, const TH1D* mwpc, const TH1D* fibre, double shift, Long64_t nevents) {
  TH1D* diff = new TH1D(name, "comppos", 200, -0.4, 0.4);
  for (Long64_t i = 0; i < nevents; ++i)
    diff->Fill(mwpc->GetBinContent(static_cast<int>(i)) - fibre->GetBinContent(static_cast<int>(i)) + shift);
  return diff;
}

// A fibre position history moved onto the wire chamber's scale: fitted samples minus the offset,
// samples without a position at 0.
TH1D* ShiftedPositions(const char* name, const TH1D* fibre, double shift, Long64_t nevents) {
  TH1D* shifted = new TH1D(name, name, static_cast<int>(nevents), 0, static_cast<double>(nevents - 1));
  for (Long64_t i = 0; i < nevents; ++i) {
    const double position = fibre->GetBinContent(static_cast<int>(i));
    shifted->SetBinContent(static_cast<int>(i), position != 0 ? position - shift : 0);
  }
  return shifted;
}

// Upper edge of the value axis of the profile scatters: the largest baseline-subtracted value of
// the run (0, an automatic range, for a run without signal).
double ProfileValueEdge(const TH2D* timePosHist) { return std::max(0.0, timePosHist->GetMaximum()); }

// A spill index the run has; otherwise says so on standard error.
bool IsSpill(const std::vector<std::pair<int, int>>& spillTimes, int nSpill, const char* operation) {
  if (nSpill >= 0 && nSpill < static_cast<int>(spillTimes.size())) return true;
  std::fprintf(stderr, "beamscan: %s: no spill %d (the run has %lu)\n", operation, nSpill,
               static_cast<unsigned long>(spillTimes.size()));
  return false;
}

// The beam-on profiles of the samples first ... end - 1, channel against value.
TH2D* ProfileScatter(Scintor& run, int first, int end, double valueEdge) {
  TH2D* scatter = new TH2D("tavgScatter", "tavgScatter", 64, 0.5, 64.5, 400, 0, valueEdge);
  for (int t = first; t < end; ++t) {
    TH1D* profile = run.GetChannelSlice(t, 0);
    if (run.isAboveThreshold(profile))
      for (int bin = 1; bin <= 64; ++bin) scatter->Fill(bin, profile->GetBinContent(bin));
    delete profile;
  }
  return scatter;
}

}  // namespace

double fitfunc(double* x, double* par) {
  const double x0 = x[0];
  // A sigma of 0 makes its Gaussian a constant at its amplitude.
  const double arg1 = par[2] != 0 ? (x0 - par[1]) / par[2] : 0;
  const double fitval1 = par[0] * std::exp(-0.5 * arg1 * arg1);
  const double arg2 = par[4] != 0 ? (x0 - par[1]) / par[4] : 0;
  const double fitval2 = par[3] * std::exp(-0.5 * arg2 * arg2);
  return par[5] + fitval1 + fitval2;
}

// ---- profile fits ------------------------------------------------------------------------------

// The profile of one sample near the signal maximum in millimetres, Gaussian-fitted and labelled
// with its FWHM. Channels 63 and 64 are left out.
TCanvas* Scintor::PrintProfile(int offset) {
  TCanvas* canvas = new TCanvas();
  canvas->cd();
  TGraphErrors* res = new TGraphErrors(64);
  res->SetBit(TObject::kCanDelete);
  TGraphErrors* tmp = GetChannelGraph(-1, offset);
  for (int ch = 0; ch < 63; ++ch) {
    double x = 0, y = 0;
    tmp->GetPoint(ch, x, y);
    res->SetPoint(ch, kFibrePitch * x, y);
    res->SetPointError(ch, 0, tmp->GetErrorY(ch));
  }
  delete tmp;

  res->Fit("gaus", "Q0", "", 0, 0);
  const TString name = TString::Format("Profile%d", offset);
  const TF1* gaus = res->GetFunction("gaus");
  // The graph's x axis is 0.8 mm per channel for either read-out: the scanned width in channels
  // times the read-out's own pitch is the FWHM in millimetres.
  fwhm = ProfileFwhm(gaus, gaus, channelWidth / kFibrePitch, name);

  res->Draw("AP");
  canvas->SetName(name);
  LabelProfileGraph(res, "position [mm]", intTime);
  TText* label = new TText(34, 900, TString::Format("fwhm = %.3f mm", fwhm));
  label->SetBit(TObject::kCanDelete);
  label->Draw("SAME");
  canvas->Update();
  canvas->Modified();
  return canvas;
}

// The beam profile averaged over every sample of every spill, fitted with a Gaussian and then with
// the double Gaussian of core and halo, whose FWHM becomes the run's beam width.
TCanvas* Scintor::FitAverage() {
  TCanvas* canvas = new TCanvas();
  canvas->cd();
  int count = 0;
  double yValues[64] = {};
  for (const auto& [first, second] : spillTimes) {
    for (int k = first; k <= second; ++k) {
      ++count;
      // The points of the sample's channel graph (GetChannelGraph), read straight from the map.
      const double* values = SampleChannels(k);
      for (int bin = 1; bin <= 64; ++bin) {
        const double y = values ? values[bin] : 0.0;
        // A channel without a number adds nothing; its sample still counts in the divisor.
        if (!std::isnan(y) && !std::isnan(channelErrors[static_cast<size_t>(bin - 1)])) yValues[bin - 1] += y;
      }
    }
  }
  // Without a single sample there is no average: the profile stays at 0.
  if (count > 0)
    for (double& y : yValues) y = (1.0 / count) * y;

  TGraph* res = new TGraph(64);
  res->SetBit(TObject::kCanDelete);
  for (int i = 0; i < 64; ++i) res->SetPoint(i, i, yValues[i]);
  canvas->SetName("avgGraph");
  LabelProfileGraph(res, "channel", intTime);

  // A run that never went beam-on has the one spill (0, 0): averaging its sample 0 and fitting
  // that would give a width of noise.
  if (count == 0 || beamOnSamples == 0) {
    std::fprintf(stderr, count == 0 ? "beamscan: avgGraph: no spill holds a sample to average; fwhm set to 0\n"
                                    : "beamscan: avgGraph: the run has no beam-on sample (the beam-centre channel "
                                      "never rises above the beam-on threshold): no profile to fit, fwhm set to 0\n");
    fwhm = 0;
    res->Draw("AP");
    return canvas;
  }

  res->Fit("gaus", "Q0", "", 0, 0);
  const TF1* gaus = res->GetFunction("gaus");
  TF1* doubleGaus = nullptr;
  if (gaus) {
    doubleGaus = MakeDoubleGaus(gaus->GetParameter(0), gaus->GetParameter(1), gaus->GetParameter(2));
    res->Fit("doublegaus", "", "", 0, 0);
  }
  res->Draw("AP");
  fwhm = ProfileFwhm(res->GetFunction("doublegaus"), doubleGaus, channelWidth, "avgGraph");
  delete doubleGaus;  // the graph keeps its fitted copy
  return canvas;
}

// Gaussian and double-Gaussian fits of one sample, saved as a picture named after the canvas.
TCanvas* Scintor::FitSnapshot(int offset) {
  TCanvas* canvas = new TCanvas();
  canvas->cd();
  TGraphErrors* res = GetChannelGraph(-1, offset);
  res->SetBit(TObject::kCanDelete);
  canvas->SetName(TString::Format("Snapshot%d", offset));
  LabelProfileGraph(res, "channel", intTime);
  res->Fit("gaus", "", "", 0, 0);
  if (const TF1* gaus = res->GetFunction("gaus")) {
    TF1* doubleGaus = MakeDoubleGaus(gaus->GetParameter(0), gaus->GetParameter(1), gaus->GetParameter(2));
    res->Fit("doublegaus", "", "", 0, 0);
    delete doubleGaus;
  }
  res->Draw("AP");
  canvas->SaveAs(canvas->GetName(), "");
  return canvas;
}

// ---- reference-monitor comparison --------------------------------------------------------------

// Summed signal of the 64 channels per sample.
TH1D* Scintor::GetSignalOverTime() {
  TH1D* signal = timePosHist->ProjectionY("", 1, 64, "");
  signal->SetTitle("signal over time");
  signal->SetName("signal over time");
  return signal;
}

// Distributions of the nonzero chamber readings: IC1 as it is now (normalised by the comparisons
// before), IC2 in particles.
TH1D* Scintor::icSignalComp() {
  icSignalDist = new TH1D("icSignal", "icSignal", 200, 0, ic1Hist->GetMaximum());
  TH1D* ic2Dist = new TH1D("icSignal2", "icSignal2", 200, 0, ic2Hist->GetMaximum());
  for (int i = 0; i < ic1Hist->GetNbinsX(); ++i) {
    if (ic1Hist->GetBinContent(i) != 0) icSignalDist->Fill(ic1Hist->GetBinContent(i));
    if (ic2Hist->GetBinContent(i) != 0) ic2Dist->Fill(ic2Hist->GetBinContent(i));
  }
  ic2Dist->Write();
  return icSignalDist;
}

// Summed signal against time, 200 samples per time bin.
TCanvas* Scintor::signalOverTime2d() {
  TCanvas* canvas = new TCanvas();
  canvas->SetName("signalOverTime2d");
  // The summed signal of every sample as GetSignalOverTime's projection holds it (bin k: the sum
  // over the 64 channels of sample k, channel after channel), summed on the layer's threads.
  const int binsX = timePosHist->GetNbinsY();
  std::vector<double> signal(static_cast<size_t>(binsX) + 1);
  auto sumSamples = [&](int begin, int end) {
    for (int k = begin; k < end; ++k) {
      const double* row = SampleChannels(k);
      double sum = 0;
      for (int c = 1; c <= 64; ++c) sum += row[c];
      signal[static_cast<size_t>(k)] = sum;
    }
  };
  if (ROOT::GetThreadPoolSize() > 1) {
    ROOT::Internal::ImplicitMTArena().execute([&] {
      tbb::parallel_for(tbb::blocked_range<int>(0, binsX + 1, 8192),
                        [&](const tbb::blocked_range<int>& r) { sumSamples(r.begin(), r.end()); });
    });
  } else {
    sumSamples(0, binsX + 1);
  }
  // The projection's maximum and minimum over its bins 1 ... binsX, as TH1::GetMaximum and
  // GetMinimum take them (values beyond their default limits left out).
  double highest = -FLT_MAX, lowest = FLT_MAX;
  for (int k = 1; k <= binsX; ++k) {
    const double value = signal[static_cast<size_t>(k)];
    if (value > highest && value < 3.40282347e+38) highest = value;
    if (value < lowest && value > -3.40282347e+38) lowest = value;
  }
  const int max = static_cast<int>(highest);
  const int min = static_cast<int>(lowest);
  TH2D* sigTime2d = new TH2D("sigTime2d", "", binsX / 200, 0, binsX / readOutFreq, 100, min, max);
  for (int k = 0; k < binsX; ++k) sigTime2d->Fill(k / readOutFreq, signal[static_cast<size_t>(k)]);
  sigTime2d->Draw("colz");
  sigTime2d->GetXaxis()->SetTitle("time [s]");
  sigTime2d->GetYaxis()->SetTitle(AdcLabel(intTime));
  sigTime2d->Write();
  return canvas;
}

// Calibration of the detector signal against IC1: the mean fitted signal per IC1 bin of the
// aligned scatter plot, with a straight line through it.
TCanvas* Scintor::IcFitSlicesY() {
  TCanvas* canvas = new TCanvas();
  canvas->cd();
  canvas->SetName("icFitSlicesY");
  TH2D* aligned = sigIcScatterPlot[10 + alignintIc];
  TProfile* profile = aligned->ProfileX(TString(aligned->GetName()) + "_pfy", 1, -1);
  profile->SetLineColor(kBlack);
  profile->Draw("E");
  profile->GetXaxis()->SetRangeUser(0, profile->GetXaxis()->GetXmax());
  profile->SetMinimum(0);
  profile->SetTitle("");
  profile->GetXaxis()->SetTitle(TString::Format("ionisation chamber signal [particles / %d #mus]", intTime));
  profile->GetYaxis()->SetTitle(TString::Format("mean photodiode signal [particles / %d #mus]", intTime));
  profile->Fit("pol1", "", "");
  gPad->Modified();
  profile->Write();
  return canvas;
}

// Straight-line fit of the summed detector signal against the aligned IC1 reading.
TCanvas* Scintor::PrintSigIcGraph() {
  TCanvas* canvas = new TCanvas();
  canvas->cd();
  canvas->SetName("sigIcScatterGraph");
  sigIcScatterGraph->SetTitle("");
  sigIcScatterGraph->SetName("sigIcScatterGraph");
  sigIcScatterGraph->GetXaxis()->SetTitle(TString::Format("whatever / %d #mus", intTime));
  sigIcScatterGraph->GetYaxis()->SetTitle(AdcLabel(intTime));
  sigIcScatterGraph->Fit("pol1", "W", "");
  sigIcScatterGraph->Draw("AP");
  gPad->Modified();
  return canvas;
}

// Fibre minus MW1 position of every fitted sample, less the difference of the two means.
TH1D* Scintor::GetMwPosComp() {
  const double meanDifference = beamPosX->GetMean(1) - mwPosX->GetMean(1);
  for (int i = 0; i < beamPosTimeGraph->GetN(); ++i) {
    double x = 0, y = 0;
    beamPosTimeGraph->GetPoint(i, x, y);
    if (y == 0) continue;  // not fitted
    positionComp->Fill(y - mw1_posxHist->GetBinContent(static_cast<int>(x - alignint)) - meanDifference);
  }
  return positionComp;
}

// Signal and position of the Gaussian fits against IC1 and MW1 over time, both normalised to unit
// integral, and the relative signal difference.
TCanvas* Scintor::GetSig_e_ic_Hist() {
  shift = beamPosX->GetMean(1) - mwPosX->GetMean(1);
  std::printf("shift = %f", shift);

  TCanvas* c1 = new TCanvas();
  c1->cd();
  c1->SetName("SignalComp_vs_Time");
  NormaliseToUnitIntegral(ic1Hist);
  ic1Hist->SetLineColor(kRed);
  ic1Hist->Draw("HIST L");
  NormaliseToUnitIntegral(sigHist);
  sigHist->Draw("HIST SAME L");
  TLegend* signalLegend = CornerLegend();
  signalLegend->AddEntry(ic1Hist, "ic", "l");
  signalLegend->AddEntry(sigHist, "Fibre", "l");
  signalLegend->Draw();

  RelativeDifference("compsig", ic1Hist, sigHist, nevents)->Write();

  TCanvas* c2 = new TCanvas();
  c2->cd();
  c2->SetName("PositionComp_vs_Time");
  TH1D* fibreHistNew = ShiftedPositions("fibreHistNew", fibreHist, shift, nevents);
  fibreHistNew->Draw("HIST L");
  mwpcHist->SetLineColor(kRed);
  mwpcHist->Draw("HIST SAME L");
  TLegend* positionLegend = CornerLegend();
  positionLegend->AddEntry(mwpcHist, "MWPC", "l");
  positionLegend->AddEntry(fibreHistNew, "Fibre", "l");
  positionLegend->Draw();
  c2->Write();
  delete c2;
  return c1;
}

// The same comparisons for both fibre estimates side by side: the Gaussian fit and the fit-free
// summed signal and centroid. Uses the offset left by GetSig_e_ic_Hist.
TCanvas* Scintor::GetSig_e_ic_Hist_Weighted() {
  TCanvas* c1 = new TCanvas();
  c1->cd();
  c1->SetName("SignalComp_vs_Time_all");
  NormaliseToUnitIntegral(ic1Hist);
  ic1Hist->SetLineColor(kRed);
  ic1Hist->SetLineWidth(2);
  ic1Hist->Draw("HIST L");
  NormaliseToUnitIntegral(sigHist_weighted);
  sigHist_weighted->Draw("HIST SAME L");
  NormaliseToUnitIntegral(sigHist);
  sigHist->SetLineColor(kBlue);
  sigHist->Draw("HIST SAME L");
  TLegend* signalLegend = CornerLegend();
  signalLegend->AddEntry(ic1Hist, "ic", "l");
  signalLegend->AddEntry(sigHist, "Fibre_fit", "l");
  signalLegend->AddEntry(sigHist_weighted, "Fibre_sum", "l");
  signalLegend->Draw();
  c1->Write();

  TH1D* compsigWeighted = RelativeDifference("compsig_weighted", ic1Hist, sigHist_weighted, nevents);
  compsigWeighted->SetLineColor(kRed);
  compsigWeighted->Write();
  TH1D* compsig = RelativeDifference("compsig", ic1Hist, sigHist, nevents);

  c1->cd();
  c1->SetName("CompSig_all");
  compsig->Draw();
  compsigWeighted->Draw("SAME");
  TLegend* differenceLegend = CornerLegend();
  differenceLegend->AddEntry(compsigWeighted, "Weighted", "l");
  differenceLegend->AddEntry(compsig, "Fit", "l");
  differenceLegend->Draw();
  c1->Write();
  delete c1;

  TCanvas* c2 = new TCanvas();
  c2->cd();
  c2->SetName("PositionComp_vs_Time_all");
  TH1D* fibreHistNewWeighted = ShiftedPositions("fibreHistNew_weighted", fibreHist_weighted, shift, nevents);
  TH1D* fibreHistNew = ShiftedPositions("fibreHistNew", fibreHist, shift, nevents);
  fibreHistNew->Draw("HIST L");
  fibreHistNew->SetLineColor(kBlue);
  fibreHistNewWeighted->Draw("HIST L SAME");
  mwpcHist->SetLineColor(kRed);
  mwpcHist->SetLineWidth(2);
  mwpcHist->Draw("HIST SAME L");
  TLegend* positionLegend = CornerLegend();
  positionLegend->AddEntry(mwpcHist, "MWPC", "l");
  positionLegend->AddEntry(fibreHistNew, "Fibre_fit", "l");
  positionLegend->AddEntry(fibreHistNewWeighted, "Fibre_Weighted", "l");
  positionLegend->Draw();
  c2->Write();

  c2->cd();
  c2->Clear();
  c2->SetName("PosComp_All");
  TH1D* compposWeighted = PositionDifference("comppos_weighted", mwpcHist, fibreHist_weighted, shift, nevents);
  compposWeighted->SetLineColor(kRed);
  compposWeighted->Write();
  TH1D* comppos = PositionDifference("comppos", mwpcHist, fibreHist, shift, nevents);
  comppos->Draw();
  compposWeighted->Draw("SAME");
  TLegend* differencePositionLegend = CornerLegend();
  differencePositionLegend->AddEntry(compposWeighted, "Weighted", "l");
  differencePositionLegend->AddEntry(comppos, "Fit", "l");
  differencePositionLegend->Draw();
  return c2;
}

// ---- report ------------------------------------------------------------------------------------

TH1D* Scintor::GetSignalDistribution() {
  signalDist->Scale(signalDistScale);
  return signalDist;
}

TCanvas* Scintor::GetSignalDistributionCanvas() {
  TCanvas* canvas = new TCanvas();
  canvas->SetName("signalDistributionCanvas");
  signalDist->Draw();
  signalDist->SetTitle("");
  signalDist->GetYaxis()->SetTitle("entries");
  signalDist->GetXaxis()->SetTitle(TString::Format("integrated signal [adc counts / %d #mus]", intTime));
  return canvas;
}

// Runs the analyses that follow event processing and writes the result file in its fixed order:
// profiles, baseline, single-sample views, the time-centre summary, distributions, scatter plots,
// the run summary "beaminfo", the per-sample histories (before the comparisons normalise them),
// the comparisons, and the result tree last. Canvases are freed once written.
void Scintor::Save() {
  fileIn->Close();
  data = nullptr;
  fileOut->cd();
  // The objects are compressed on the layer's threads while the next ones are made; their keys
  // enter the file in this order all the same.
  rootlite::io::KeyBatch batch(fileOut);

  const auto writeAndDelete = [](TObject* object) {
    object->Write();
    delete object;
  };
  for (int i = 0; i < 5; ++i) writeAndDelete(PrintProfile(i));
  writeAndDelete(FitAverage());
  writeAndDelete(PrintBaseline());
  writeAndDelete(GetSignalOverTime());
  for (int k = 0; k < 5; ++k) writeAndDelete(GetChannelSlice2(-1, k));
  writeAndDelete(GetTimeSliceCanvas(-1));
  // The channel profile summed over every sample bin, those beside the axis included.
  timePosHist->ProjectionX("_px", 0, timePosHist->GetNbinsY() + 1, "")->Write();

  GetTimeCenters();

  writeAndDelete(GetSignalDistributionCanvas());
  GetSignalDistribution()->Write();
  writeAndDelete(GetSignalNoiseChannel(-1));
  chisquareDist->Write();
  sigIcScatterGraph->Write();
  mwPosScatterGraph->Write();
  for (int j = 6; j <= 14; ++j) {
    sigIcScatterPlot[j]->Write();
    mwPosScatterPlot[j]->Write();
  }
  mwPosScatterPlot[11]->Write();
  sigIcScatterPlot[11]->Write();
  for (TH1D* hist : {mw1_focusxHist, mw1_posxHist, mwPosX, mwFocusX, beamPosX, beamFocusX}) hist->Write();

  TVectorD beaminfo(6);
  beaminfo[0] = GetIntSignal();
  beaminfo[1] = GetBeamOnTime();
  beaminfo[2] = signalDist->GetStdDev(1);
  beaminfo[3] = icIntegral;
  beaminfo[4] = completeIntegral;
  beaminfo[5] = fwhm;
  beaminfo.Write("beaminfo");

  beamPosTimeGraph->Write();
  signalTimeGraph->Write();
  gChannelErrors->Write();
  for (TH1D* hist : {ic1Hist, ic2Hist, sigHist, fibreHist, mwpcHist, fibreHist_weighted, sigHist_weighted})
    hist->Write();

  writeAndDelete(GetSig_e_ic_Hist());
  writeAndDelete(GetSig_e_ic_Hist_Weighted());
  signalComp->Write();
  GetMwPosComp()->Write();
  widthComp->Write();
  icSignalComp()->Write();
  // Their products are written by themselves; the canvases are not kept.
  delete signalOverTime2d();
  delete IcFitSlicesY();
  writeAndDelete(PrintSigIcGraph());

  newdata->AutoSave("");
  Close();
}

void Scintor::Close() {
  if (timePosHist) {
    delete timePosHist;
    timePosHist = nullptr;
  }
  fileOut->Close();
  // The result is not stored when any write to the file failed (reported by the I/O layer).
  if (fileOut->GetWriteError()) jobFailed = true;
}

// ---- time averages and spills ------------------------------------------------------------------

// Mean beam-on profile of the samples timeStart ... timeStop (both included); null without one.
TH1D* Scintor::TimeAverage(int timeStart, int timeStop) {
  if (timeStart == -1) timeStart = startTime;
  if (timeStop == -1) timeStop = stopTime;
  TH1D* average = new TH1D("timeAverage", "time average", 64, 0.5, 64.5);
  int count = 0;
  std::printf("\n\n start: %d, stop: %d \n\n", timeStart, timeStop);
  for (int t = timeStart; t <= timeStop; ++t) {
    TH1D* profile = GetChannelSlice(t, 0);
    if (isAboveThreshold(profile)) {
      average->Add(profile, 1);
      ++count;
    }
    delete profile;
  }
  if (count == 0) {
    delete average;
    return nullptr;
  }
  for (int bin = 1; bin <= 64; ++bin) average->SetBinContent(bin, average->GetBinContent(bin) / count);
  return average;
}

// Summed beam-on profile of the samples timeStart ... timeStop - 1, counting them in beamOnTime.
TH1D* Scintor::TimeIntSignal(int timeStart, int timeStop) {
  if (timeStart == -1) timeStart = startTime;
  if (timeStop == -1) timeStop = stopTime;
  TH1D* sum = new TH1D("timeAverage", "time average", 64, 0.5, 64.5);
  for (int t = timeStart; t < timeStop; ++t) {
    TH1D* profile = GetChannelSlice(t, 0);
    if (isAboveThreshold(profile)) {
      sum->Add(profile, 1);
      ++beamOnTime;
    }
    delete profile;
  }
  return sum;
}

// Mean of the channel x sample map over one axis: dir 0 over samples (one bin per channel, the
// sample bins timeStart ... timeStop, or all of them when either is -1), otherwise over the 64
// channels (one bin per sample).
TH1D* Scintor::AverageHist(int dir, int timeStart, int timeStop) {
  const bool overSamples = dir == 0;
  const TAxis* kept = overSamples ? timePosHist->GetXaxis() : timePosHist->GetYaxis();
  int first = 1, last = 64;
  if (overSamples) {
    const bool whole = timeStart == -1 || timeStop == -1;
    first = whole ? 1 : timeStart;
    last = whole ? timePosHist->GetNbinsY() : timeStop;
  }
  const int nbins = kept->GetNbins();
  TH1D* average = new TH1D("average", "average", nbins, kept->GetBinCenter(1), kept->GetBinCenter(nbins));
  for (int i = 1; i <= nbins; ++i) {
    double sum = 0;
    int visited = 0;
    for (int j = first; j <= last; ++j, ++visited)
      sum += overSamples ? timePosHist->GetBinContent(i, j) : timePosHist->GetBinContent(j, i);
    average->SetBinContent(i, visited >= 1 ? sum / visited : 0);
  }
  return average;
}

// Mean over the spills of their mean beam-on profiles; a spill without beam-on samples counts as
// a zero profile.
TH1D* Scintor::GetTimeAvg() {
  const int n = static_cast<int>(spillTimes.size());
  TH1D* average = new TH1D("timeAverage", "time average", 64, 0.5, 64.5);
  for (int i = 0; i < n; ++i) {
    TH1D* spillAverage = TimeAverage(spillTimes[i].first, spillTimes[i].second);
    if (!spillAverage) {
      std::printf("\n\n timeAvgHist is Null! \n\n");
      continue;
    }
    average->Add(spillAverage, 1.0 / n);
    delete spillAverage;
  }
  average->SetTitle("average beam profile");
  return average;
}

TH1D* Scintor::GetTimeAvg(int nSpill) {
  if (nSpill < 0 || nSpill >= static_cast<int>(spillTimes.size())) return nullptr;
  TH1D* average = TimeAverage(spillTimes[nSpill].first, spillTimes[nSpill].second);
  if (average) average->SetTitle("average beam profile");
  return average;
}

// Mean beam-on profile of the last nMeasurements samples of a spill, up to its end sample.
TH1D* Scintor::GetTimeAvg(int nSpill, int nMeasurements) {
  if (nSpill < 0 || nSpill >= static_cast<int>(spillTimes.size())) return nullptr;
  const int end = spillTimes[nSpill].second;
  TH1D* average = TimeAverage(end - nMeasurements, end);
  if (!average) return nullptr;
  average->SetTitle(TString::Format("average beam profile, %d ms, spill %d", nMeasurements, nSpill));
  average->SetName(TString::Format("avg%dmsspill%d", nMeasurements, nSpill));
  return average;
}

// The beam-on profiles of every spill, channel against value, each spill weighted by 1 / number
// of spills.
TH2D* Scintor::GetTimeAvgScatter() {
  const double valueEdge = ProfileValueEdge(timePosHist);
  TH2D* scatter = new TH2D("tavgScatter", "tavgScatter", 64, 0.5, 64.5, 400, 0, valueEdge);
  const int n = static_cast<int>(spillTimes.size());
  for (const auto& [start, end] : spillTimes) {
    TH2D* spillScatter = ProfileScatter(*this, start, end, valueEdge);
    scatter->Add(spillScatter, 1.0 / n);
    delete spillScatter;
  }
  return scatter;
}

// The beam-on profiles of one spill, or of its last nMeasurements samples, channel against value.
TH2D* Scintor::GetTimeAvgScatter(int nSpill, int nMeasurements) {
  if (!IsSpill(spillTimes, nSpill, "GetTimeAvgScatter")) return nullptr;
  const auto [start, end] = spillTimes[nSpill];
  const int first = nMeasurements == -1 ? start : end - nMeasurements;
  TH2D* scatter = ProfileScatter(*this, first, end, ProfileValueEdge(timePosHist));
  scatter->SetTitle(TString::Format("beam profile, %d ms, spill %d", nMeasurements, nSpill));
  return scatter;
}

// Distribution of the reference channel's values around every spill (`channel` only names it).
TH1D* Scintor::GetChannelSigDist(int channel) {
  const TString name = TString::Format("signal distribution channel %d", channel);
  const int n = static_cast<int>(spillTimes.size());
  double maxAmp = 0;
  for (int i = 0; i < n; ++i) {
    TH1D* slice = GetSpillSlice(i);
    maxAmp = std::max(maxAmp, slice->GetMaximum());
    delete slice;
  }
  TH1D* distribution = new TH1D(name, name, 200, 0, maxAmp);
  for (int i = 0; i < n; ++i) {
    TH1D* slice = GetSpillSlice(i);
    for (int bin = 1; bin <= slice->GetNbinsX(); ++bin) distribution->Fill(slice->GetBinContent(bin));
    delete slice;
  }
  return distribution;
}

TH1D* Scintor::GetChannelAvg(bool) { return AverageHist(1, -1, -1); }

void Scintor::PrintSpillTimes() {
  std::printf("%lu spills recorded: \n", static_cast<unsigned long>(spillTimes.size()));
  for (size_t n = 0; n < spillTimes.size(); ++n)
    std::printf("%02d: %f - %f \n", static_cast<int>(n), (spillTimes[n].first - startTime) / readOutFreq,
                (spillTimes[n].second - startTime) / readOutFreq);
}

std::pair<int, int> Scintor::GetSpillTimes(int nSpill) {
  if (!IsSpill(spillTimes, nSpill, "GetSpillTimes")) return {0, 0};
  return spillTimes[nSpill];
}

TH1D* Scintor::GetSpillCenters(int) { return nullptr; }

// The reference channel from 500 samples before the spill to 500 samples after it.
TH1D* Scintor::GetSpillSlice(int nSpill) {
  if (!IsSpill(spillTimes, nSpill, "GetSpillSlice")) return nullptr;
  return GetTimeSlice(-1, spillTimes[nSpill].first - 500, spillTimes[nSpill].second + 500, true);
}
