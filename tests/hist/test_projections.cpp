// Two-dimensional histograms: projections, profiles, correlation and slice fits, against
// sums worked out by hand on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ImplicitMT.h"
#include "TDirectory.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TObjArray.h"
#include "TProfile.h"
#include "TROOT.h"

namespace {

// 3 x bins over [0, 3], 2 y bins over [0, 2]; every cell, under/overflow too, holds
// 1 + binx + 10 * biny.
std::unique_ptr<TH2D> Cells(const char* name) {
  auto h = std::make_unique<TH2D>(name, "cells", 3, 0, 3, 2, 0, 2);
  for (int by = 0; by <= 3; ++by)
    for (int bx = 0; bx <= 4; ++bx) h->SetBinContent(bx, by, 1 + bx + 10 * by);
  return h;
}

TEST(Projection, BinRangesAndNames) {
  auto h = Cells("cells");
  struct Case {
    const char* what;
    bool onX;
    const char* name;
    int first, last;
    const char* expectedName;
    std::vector<double> contents;  // bins 0 .. n+1 of the projection
  } cases[] = {
      // Default: every y bin, under- and overflow included: sum over by of (1 + bx + 10 by).
      {"x, default", true, "_px", 0, -1, "cells_px", {64, 68, 72, 76, 80}},
      {"x, regular y bins", true, "px12", 1, 2, "px12", {32, 34, 36, 38, 40}},
      {"x, last beyond the overflow", true, "px_big", 2, 99, "px_big", {52, 54, 56, 58, 60}},
      {"x, last < first: empty", true, "px_empty", 2, 1, "px_empty", {0, 0, 0, 0, 0}},
      {"y, one x bin, empty name", false, "", 2, 2, "", {3, 13, 23, 33}},
      {"y, default", false, "_py", 0, -1, "cells_py", {15, 65, 115, 165}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TH1D* p = c.onX ? h->ProjectionX(c.name, c.first, c.last) : h->ProjectionY(c.name, c.first, c.last);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), c.expectedName);
    EXPECT_STREQ(p->GetTitle(), "cells");
    ASSERT_EQ(p->GetNbinsX() + 2, static_cast<int>(c.contents.size()));
    for (int b = 0; b < p->GetNbinsX() + 2; ++b) EXPECT_EQ(p->GetBinContent(b), c.contents[static_cast<size_t>(b)]) << b;
    delete p;
  }
}

TEST(Projection, StatisticsEntriesAndErrors) {
  auto h = Cells("cells_stats");
  TH1D* p = h->ProjectionX();
  // The 2-D statistics came from SetBinContent: the projection's come from its own bins, and
  // its entries are the rounded total content.
  EXPECT_EQ(p->GetEntries(), 360);
  EXPECT_DOUBLE_EQ(p->GetMean(), (0.5 * 68 + 1.5 * 72 + 2.5 * 76) / 216.0);
  EXPECT_EQ(p->GetSumw2N(), 0);
  EXPECT_DOUBLE_EQ(p->GetBinError(1), std::sqrt(68.0));
  delete p;
  // A user range on the integrated axis is used by the default bin range.
  h->GetYaxis()->SetRange(2, 2);
  TH1D* ranged = h->ProjectionX("ranged");
  EXPECT_EQ(ranged->GetBinContent(1), 22);
  delete ranged;

  // Filled histogram: over 1..N the statistics are the 2-D ones (unbinned), over 0..N+1 the
  // entries too when nothing lies outside.
  TH2D f("filled2d", "", 3, 0, 3, 2, 0, 2);
  f.Fill(0.2, 0.5);
  f.Fill(1.7, 1.5, 2);
  f.Fill(1.7, 1.5, 2);
  TH1D* all = f.ProjectionX();
  EXPECT_EQ(all->GetEntries(), 3);
  EXPECT_DOUBLE_EQ(all->GetMean(), (0.2 + 4 * 1.7) / 5);
  // The squared weights carry over: the projection has Sumw2 and sqrt(sum w^2) errors.
  EXPECT_DOUBLE_EQ(all->GetBinError(2), std::sqrt(8.0));
  TH1D* regular = f.ProjectionY("fy", 1, 3);
  EXPECT_DOUBLE_EQ(regular->GetMean(), (0.5 + 4 * 1.5) / 5);
  EXPECT_DOUBLE_EQ(regular->GetEntries(), 25.0 / 9.0);  // effective entries: (sum w)^2 / sum w^2
  delete all;
  delete regular;
}

// Sums of floating-point contents depend on the order of their terms: the projections and the
// statistics from the bins take each sum bin after bin along the integrated axis (x, then y for
// the statistics), exactly as a loop over GetBinContent does. The cells mix large and small
// values so that any other order gives other bits.
TEST(Projection, SumsTakeTheirTermsInBinOrder) {
  TH2D h("ordered", "", 5, 0, 5, 7, 0, 7);
  h.Sumw2();
  const double values[] = {1e16, 1.0, -1e16, 3.25, 1e-3, -7.5e15, 0.1};
  for (int by = 0; by <= 8; ++by)
    for (int bx = 0; bx <= 6; ++bx) {
      h.SetBinContent(bx, by, values[(bx + 2 * by) % 7] * (1 + 0.01 * bx));
      h.SetBinError(bx, by, 0.5 + bx + by);
    }
  for (const bool onX : {true, false}) {
    SCOPED_TRACE(onX ? "onto x" : "onto y");
    const int nOut = onX ? 5 : 7, nIn = onX ? 7 : 5;
    std::unique_ptr<TH1D> p(onX ? h.ProjectionX("ox", 0, nIn + 1) : h.ProjectionY("oy", 1, nIn));
    for (int out = 0; out <= nOut + 1; ++out) {
      double sum = 0, err2 = 0;
      for (int in = onX ? 0 : 1; in <= (onX ? nIn + 1 : nIn); ++in) {
        sum += onX ? h.GetBinContent(out, in) : h.GetBinContent(in, out);
        const double e = onX ? h.GetBinError(out, in) : h.GetBinError(in, out);
        err2 += e * e;
      }
      EXPECT_EQ(p->GetBinContent(out), sum) << out;
      EXPECT_EQ(p->GetBinError(out), std::sqrt(err2)) << out;
    }
  }
  // Statistics from the cells of the regular bins, row after row, with stored errors and with the
  // errors from the contents (the square root of |w| squared is not always |w| again).
  TH2D plain("ordered_plain", "", 5, 0, 5, 7, 0, 7);
  for (int by = 0; by <= 8; ++by)
    for (int bx = 0; bx <= 6; ++bx) plain.SetBinContent(bx, by, h.GetBinContent(bx, by));
  for (const TH2D* hist : {&h, &plain}) {
    SCOPED_TRACE(hist->GetName());
    double s[7] = {};
    for (int by = 1; by <= 7; ++by)
      for (int bx = 1; bx <= 5; ++bx) {
        const double w = hist->GetBinContent(bx, by), x = bx - 0.5, y = by - 0.5, e = hist->GetBinError(bx, by);
        s[0] += w, s[1] += e * e, s[2] += w * x, s[3] += w * x * x, s[4] += w * y, s[5] += w * y * y,
            s[6] += w * x * y;
      }
    double stats[TH1::kNstat] = {};
    hist->GetStats(stats);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(stats[i], s[i]) << i;
    // A projection over the whole other axis takes the sums of its own axis from these.
    std::unique_ptr<TH1D> px(hist->ProjectionX("stats_px", 1, 7)), py(hist->ProjectionY("stats_py", 1, 5));
    double sx[TH1::kNstat] = {}, sy[TH1::kNstat] = {};
    px->GetStats(sx);
    py->GetStats(sy);
    for (int i : {0, 1, 2, 3}) EXPECT_EQ(sx[i], s[i]) << i;
    for (int i : {0, 1}) EXPECT_EQ(sy[i], s[i]) << i;
    EXPECT_EQ(sy[2], s[4]);
    EXPECT_EQ(sy[3], s[5]);
  }
}

// A map as large as a run's channel x sample map is projected and summed on the layer's threads:
// the same bits as on one thread, whose sums take their terms in bin order (above). Values that
// cancel make any other order show.
TEST(Projection, LargeMapsGiveTheSameBitsOnThreads) {
  TH2D map("threaded_map", "", 64, 0.5, 64.5, 20000, 0, 19999);
  map.SetDirectory(nullptr);
  map.Sumw2();
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double scales[] = {1e16, 1.0, 3.25e-3, 7.5e15};
  for (int by = 0; by <= 20001; ++by)
    for (int bx = 0; bx <= 65; ++bx) {
      map.SetBinContent(bx, by, scales[(bx + by) % 4] * unit(engine));
      map.SetBinError(bx, by, 0.5 + std::fabs(unit(engine)));
    }
  struct Result {
    std::vector<std::vector<double>> contents, errors;
    double stats[TH1::kNstat] = {};
    double entries = 0;
    std::vector<double> extremes;
  };
  auto compute = [&](unsigned threads) {
    if (threads > 1) ROOT::EnableImplicitMT(threads);
    else ROOT::DisableImplicitMT();
    Result r;
    std::unique_ptr<TH1D> projections[] = {
        std::unique_ptr<TH1D>(map.ProjectionX("threaded_px_all", 0, -1)),
        std::unique_ptr<TH1D>(map.ProjectionX("threaded_px_part", 17, 15000)),
        std::unique_ptr<TH1D>(map.ProjectionY("threaded_py_all", 1, 64)),
        std::unique_ptr<TH1D>(map.ProjectionY("threaded_py_channel", 31, 31))};
    for (const auto& p : projections) {
      p->SetDirectory(nullptr);
      r.contents.emplace_back();
      r.errors.emplace_back();
      for (int b = 0; b <= p->GetNbinsX() + 1; ++b) {
        r.contents.back().push_back(p->GetBinContent(b));
        r.errors.back().push_back(p->GetBinError(b));
      }
      r.entries += p->GetEntries();
    }
    map.GetStats(r.stats);
    r.extremes = {map.GetMaximum(), map.GetMinimum(), map.GetMaximum(1e15), map.GetMinimum(-1e15)};
    ROOT::DisableImplicitMT();
    return r;
  };
  const Result one = compute(1), many = compute(4);
  ASSERT_EQ(one.contents.size(), many.contents.size());
  for (size_t p = 0; p < one.contents.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(one.contents[p] == many.contents[p]);
    EXPECT_TRUE(one.errors[p] == many.errors[p]);
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(one.stats[i], many.stats[i]) << i;
  EXPECT_EQ(one.entries, many.entries);
  EXPECT_TRUE(one.extremes == many.extremes);

  // The first of equal extremes is the one found, on threads too: -0 in an early row, +0 in a
  // late one, everything else below.
  for (int by = 1; by <= 20000; ++by)
    for (int bx = 1; bx <= 64; ++bx) map.SetBinContent(bx, by, -1.0 - bx);
  map.SetBinContent(3, 10, -0.0);
  map.SetBinContent(40, 19000, 0.0);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    if (threads > 1) ROOT::EnableImplicitMT(threads);
    const double highest = map.GetMaximum();
    ROOT::DisableImplicitMT();
    EXPECT_EQ(highest, 0.0);
    EXPECT_TRUE(std::signbit(highest));
  }
}

TEST(Projection, SameNameIsReusedOrRefused) {
  auto h = Cells("cells_reuse");
  TH1D* first = h->ProjectionX();
  TH1D* second = h->ProjectionX("_px", 1, 1);
  EXPECT_EQ(first, second);  // reset, rebinned and refilled
  EXPECT_EQ(first->GetBinContent(1), 12);
  delete first;
  TH1D* unnamed1 = h->ProjectionX("", 1, 1);
  TH1D* unnamed2 = h->ProjectionX("", 2, 2);
  EXPECT_NE(unnamed1, unnamed2);  // unnamed projections are always new
  EXPECT_EQ(unnamed1->GetBinContent(1), 12);
  delete unnamed1;
  delete unnamed2;
  TH2D clash("cells_reuse_py", "", 2, 0, 1, 2, 0, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(h->ProjectionY(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Histogram with name cells_reuse_py must be a TH1D and is a TH2D"),
            std::string::npos);
}

TEST(Profile, MeanOfYPerXBin) {
  auto h = Cells("cells_prof");
  TProfile* p = h->ProfileX();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->GetName(), "cells_prof_pfx");
  for (int bx = 0; bx <= 4; ++bx) {
    SCOPED_TRACE(bx);
    // y bins 1 and 2 (centres 0.5, 1.5) with the cell contents as weights.
    const double w1 = 11 + bx, w2 = 21 + bx;
    const double mean = (0.5 * w1 + 1.5 * w2) / (w1 + w2);
    EXPECT_DOUBLE_EQ(p->GetBinContent(bx), mean);
    EXPECT_DOUBLE_EQ(p->GetBinEntries(bx), w1 + w2);
    const double spread = std::sqrt((0.25 * w1 + 2.25 * w2) / (w1 + w2) - mean * mean);
    const double neff = (w1 + w2) * (w1 + w2) / (w1 * w1 + w2 * w2);
    EXPECT_NEAR(p->GetBinError(bx), spread / std::sqrt(neff), 1e-12);
  }
  TProfile* py = h->ProfileY("my_profile", 1, 3, "s");
  EXPECT_STREQ(py->GetName(), "my_profile");
  // Spread option: x over bins 1..3 with weights 1 + bx + 10 by.
  const double w[3] = {12, 13, 14};
  double sw = 0, swx = 0, swx2 = 0;
  for (int i = 0; i < 3; ++i) {
    sw += w[i];
    swx += w[i] * (i + 0.5);
    swx2 += w[i] * (i + 0.5) * (i + 0.5);
  }
  EXPECT_DOUBLE_EQ(py->GetBinContent(1), swx / sw);
  EXPECT_NEAR(py->GetBinError(1), std::sqrt(swx2 / sw - (swx / sw) * (swx / sw)), 1e-12);
  delete p;
  delete py;
}

TEST(Correlation, FromFillsAndFromBins) {
  TH2D h("corr", "", 10, 0, 10, 10, 0, 10);
  h.Fill(1, 2);
  h.Fill(2, 4);
  h.Fill(3, 5);
  // cov = 25/3 - 2 * 11/3 = 1; var x = 2/3; var y = 15 - 121/9.
  EXPECT_NEAR(h.GetCorrelationFactor(), 1 / std::sqrt(2.0 / 3.0 * (15 - 121.0 / 9.0)), 1e-12);
  EXPECT_EQ(h.GetCorrelationFactor(1, 1), 1);
  EXPECT_DOUBLE_EQ(h.GetCovariance(1, 2), 1);
  TH2D flat("corr_flat", "", 10, 0, 10, 10, 0, 10);
  flat.Fill(1, 2);
  flat.Fill(3, 2);
  EXPECT_EQ(flat.GetCorrelationFactor(), 0);  // no spread in y
  // From bins (SetBinContent): the bin centres count.
  TH2D binned("corr_bins", "", 2, 0, 2, 2, 0, 2);
  binned.SetBinContent(1, 1, 1);
  binned.SetBinContent(2, 2, 1);
  EXPECT_DOUBLE_EQ(binned.GetCorrelationFactor(), 1);
}

TEST(FitSlices, GaussianSlicesFollowALinearTrend) {
  // y = 2 + 0.5 x + N(0, 1), x uniform: each x slice is a Gaussian around the trend at its centre
  // with width sqrt(1 + 0.25 * 0.5^2 / 12).
  TH2D h("slices", "", 20, 0, 10, 120, -5, 25);
  h.GetXaxis()->SetTitle("ic2");
  std::mt19937_64 engine(99);
  std::uniform_real_distribution<double> ux(0, 10);
  std::normal_distribution<double> noise(0, 1);
  for (int i = 0; i < 40000; ++i) {
    const double x = ux(engine);
    if (x > 9.5 && i % 400 != 0) continue;  // the last slice keeps only a few entries
    h.Fill(x, 2 + 0.5 * x + noise(engine));
  }
  // Not quiet: every slice is reported, the last one as skipped.
  testing::internal::CaptureStderr();
  h.FitSlicesY(nullptr, 0, -1, 10, "NR");
  const std::string info = testing::internal::GetCapturedStderr();
  EXPECT_NE(info.find("Info in <TH2D::DoFitSlices>: Slice fit 1 (0.000000,0.500000)\n"), std::string::npos);
  EXPECT_NE(info.find("Info in <TH2D::DoFitSlices>: Slice 20 skipped, the number of entries is zero or smaller than "
                      "the given cut value, n="),
            std::string::npos)
      << info;

  TObjArray slices;
  testing::internal::CaptureStderr();
  // At least 10 entries, and results only from fits of at least 10 points (ROOT uses the cut for both).
  h.FitSlicesY(nullptr, 0, -1, 10, "QNR", &slices);
  // Quiet: not a word about the slices.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(slices.GetEntriesFast(), 4);
  EXPECT_TRUE(slices.IsOwner());
  auto* mean = static_cast<TH1D*>(slices.At(1));
  auto* sigma = static_cast<TH1D*>(slices.At(2));
  auto* chi2 = static_cast<TH1D*>(slices.At(3));
  EXPECT_STREQ(slices.At(0)->GetName(), "slices_0");
  EXPECT_STREQ(slices.At(0)->GetTitle(), "Fitted value of par[0]=Constant");
  EXPECT_STREQ(mean->GetName(), "slices_1");
  EXPECT_STREQ(mean->GetTitle(), "Fitted value of par[1]=Mean");
  EXPECT_STREQ(chi2->GetName(), "slices_chi2");
  EXPECT_STREQ(chi2->GetTitle(), "chisquare");
  EXPECT_STREQ(mean->GetXaxis()->GetTitle(), "ic2");
  EXPECT_EQ(gDirectory->FindObject("slices_1"), mean);  // in the directory as well
  ASSERT_EQ(mean->GetNbinsX(), 20);
  const double width = std::sqrt(1 + 0.25 * 0.25 / 12);
  for (int b = 1; b <= 19; ++b) {
    SCOPED_TRACE(b);
    const double xc = mean->GetBinCenter(b);
    ASSERT_GT(mean->GetBinError(b), 0);
    EXPECT_NEAR(mean->GetBinContent(b), 2 + 0.5 * xc, 4 * mean->GetBinError(b));
    EXPECT_NEAR(sigma->GetBinContent(b), width, 4 * sigma->GetBinError(b));
    EXPECT_GT(chi2->GetBinContent(b), 0);
    EXPECT_LT(chi2->GetBinContent(b), 3);
  }
  // Fewer entries than the cut: skipped, the bin stays empty.
  EXPECT_EQ(mean->GetBinContent(20), 0);
  EXPECT_EQ(mean->GetBinError(20), 0);
}

}  // namespace
