// Small intensity-study inputs for the tests: result files with the layout the study reads
// ("newdata", "th2d_bkg_channel", "icinfo") whose chamber and monitor signals follow known
// straight lines in the normalised IC2 signal, run lists, and the statistics ROOT's histograms
// give for values worked out here.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedBasket.h"
#include "TFile.h"
#include "TH2D.h"
#include "TTree.h"
#include "TVectorD.h"

namespace studyfixture {

// One entry of "newdata".
struct Sample {
  double beamon = 0;
  double ic1_1 = 0, ic2_1 = 0;
  double beamSignal_1 = 0;
  double beamPeakX_fit = 0, beamFocusX_fit = 0, beamChi2_fit = 0;
  double beamFocusX_1 = 0, beamSkewX_1 = 0, beamKurtX_1 = 0;
  double u = 0;  // the normalised IC2 signal the entry was made from (not written)
};

// A run whose normalised signals follow IC1 / sp_air = a + b u and monitor / sp_ps = c + d u with
// u = IC2 / sp_air, each with a relative spread of 2 %; every 40th entry is a beam-off separator
// with all signals 0, and a few entries have one chamber below the selections' thresholds.
struct Truth {
  double sp_air, sp_ps;
  double a = 0.05, b = 1.1;
  double c = 0.1, d = 0.6;
  int entries = 8000;
  unsigned seed = 1;
};

inline std::vector<Sample> MakeSamples(const Truth& t) {
  std::mt19937 engine(t.seed);
  std::uniform_real_distribution<double> flat(0, 1);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<Sample> samples;
  for (int i = 0; i < t.entries; ++i) {
    Sample s;
    if (i % 40 == 0) {
      samples.push_back(s);
      continue;
    }
    s.beamon = (i % 97 == 0) ? 0 : 1;
    s.u = 0.3 + 3.9 * flat(engine);
    s.ic2_1 = s.u * t.sp_air;
    s.ic1_1 = (t.a + t.b * s.u) * (1 + 0.02 * gauss(engine)) * t.sp_air;
    s.beamSignal_1 = (t.c + t.d * s.u) * (1 + 0.02 * gauss(engine)) * t.sp_ps;
    s.beamFocusX_fit = 18 + 4 * flat(engine);
    s.beamPeakX_fit = 5 + 300 * flat(engine);  // some below the cut of 20
    s.beamChi2_fit = 1200 * flat(engine);      // some above 200 and 1000, most above 50
    s.beamFocusX_1 = 10 + 3 * gauss(engine);
    s.beamSkewX_1 = 0.2 + 0.5 * gauss(engine);  // the negative ones fall into the underflow
    s.beamKurtX_1 = 3 + 0.4 * gauss(engine);
    // Now and then one chamber reads nothing, so that selections on IC1 and on IC2 differ.
    if (i % 37 == 0) s.ic2_1 = 0.005;
    if (i % 53 == 0) s.ic1_1 = 0.005;
    samples.push_back(s);
  }
  return samples;
}

struct ResultFile {
  std::vector<Sample> samples;
  std::vector<std::pair<double, double>> background;  // (channel, background) fills
  std::vector<double> icinfo{1500.0, 30000.0};        // total current, total time
  bool withTree = true, withBackground = true, withIcinfo = true;
  std::string omitLeaf;  // a leaf of "newdata" left out
  bool damagedBasket = false;  // a basket of "ic1_1" that no longer decodes
};

inline std::vector<std::pair<double, double>> MakeBackground(unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<std::pair<double, double>> fills;
  for (int channel = 0; channel < 64; ++channel)
    for (int k = 0; k < 20; ++k) fills.emplace_back(channel + 0.5, 12 + 1.5 * gauss(engine));
  return fills;
}

inline void WriteResultFile(const std::string& path, const ResultFile& spec) {
  TFile file(path.c_str(), "RECREATE");
  if (spec.withTree) {
    Sample s;
    auto* tree = new TTree("newdata", "newdata");
    const std::pair<const char*, double*> leaves[] = {
        {"beamon", &s.beamon},           {"ic1_1", &s.ic1_1},           {"ic2_1", &s.ic2_1},
        {"beamSignal_1", &s.beamSignal_1}, {"beamPeakX_fit", &s.beamPeakX_fit}, {"beamFocusX_fit", &s.beamFocusX_fit},
        {"beamChi2_fit", &s.beamChi2_fit}, {"beamFocusX_1", &s.beamFocusX_1},   {"beamSkewX_1", &s.beamSkewX_1},
        {"beamKurtX_1", &s.beamKurtX_1}};
    for (const auto& [name, address] : leaves)
      if (spec.omitLeaf != name) tree->Branch(name, address);
    for (const Sample& sample : spec.samples) {
      s = sample;
      tree->Fill();
    }
    tree->Write();
  }
  if (spec.withBackground) {
    auto* bkg = new TH2D("th2d_bkg_channel", "background", 64, 0, 64, 200, 0, 50);
    for (const auto& [x, y] : spec.background) bkg->Fill(x, y);
    bkg->Write();
  }
  if (spec.withIcinfo) {
    TVectorD icinfo(static_cast<Int_t>(spec.icinfo.size()));
    for (size_t i = 0; i < spec.icinfo.size(); ++i) icinfo[static_cast<Int_t>(i)] = spec.icinfo[i];
    icinfo.Write("icinfo");
  }
  file.Close();
  if (spec.damagedBasket) {
    ASSERT_GE(testfiles::DamageBasket(path, "newdata", "ic1_1", 1), 0) << path;
  }
}

// Unweighted fills of a histogram axis [low, high): what GetMean, GetRMS and GetMeanError give.
struct Moments {
  double low, high;
  double n = 0, sum = 0, sum2 = 0;
  void Add(double x) {
    if (x < low || x >= high) return;
    n += 1;
    sum += x;
    sum2 += x * x;
  }
  double Mean() const { return n > 0 ? sum / n : 0; }
  double RMS() const { return n > 0 ? std::sqrt(std::max(0.0, sum2 / n - Mean() * Mean())) : 0; }
  double MeanError() const { return n > 0 ? RMS() / std::sqrt(n) : 0; }
};

// Correlation of two variables filled into a 2-D histogram (both inside their axes).
struct Correlation {
  double xlow, xhigh, ylow, yhigh;
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  void Add(double x, double y) {
    if (x < xlow || x >= xhigh || y < ylow || y >= yhigh) return;
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  double Factor() const {
    const double cov = sxy / n - (sx / n) * (sy / n);
    return cov / std::sqrt((sxx / n - (sx / n) * (sx / n)) * (syy / n - (sy / n) * (sy / n)));
  }
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The blank-separated fields of a table or summary line.
inline std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// A value printed with six significant digits equals the expected one to that precision.
inline ::testing::AssertionResult Printed(const std::string& text, double expected) {
  const double value = std::stod(text);
  const double tolerance = 1e-5 * std::abs(expected) + 1e-300;
  if (std::abs(value - expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "printed " << text << ", expected " << expected;
}

}  // namespace studyfixture
