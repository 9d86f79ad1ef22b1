// Filling two-dimensional histograms: the bin found by multiplication is the axis's own bin at
// and around every edge, and TH2D/TH2F::Fill leave the cells, errors and statistics sums exactly
// as the axis rules and ROOT's sums say, also after the axes changed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FixedBinFinder.h"
#include "TH2D.h"
#include "TH2F.h"
#include "TProfile.h"

namespace {

struct AxisCase {
  int nbins;
  double low, high;
};

// Awkward widths whose edges are not exact in binary, wide and narrow ranges, many bins.
const AxisCase kAxes[] = {{1200, -2000, 20000}, {320, 0, 320}, {7, 0.1, 0.7},   {3, 0, 1},
                          {1000, -1e-3, 1e-3},  {100000, 0, 1}, {10, -5, 5},    {49, -3.3, 17.9},
                          {1, 2, 3},            {64, 0.5, 64.5}, {2000, -1e6, 3e6}};

std::vector<double> ValuesAroundEdges(const AxisCase& a, std::mt19937& engine) {
  std::vector<double> values = {a.low, a.high, -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity(), std::nan("")};
  for (int i = 0; i <= a.nbins; ++i) {
    for (double edge : {a.low + i * (a.high - a.low) / a.nbins, a.low + (a.high - a.low) * i / a.nbins}) {
      double below = edge, above = edge;
      values.push_back(edge);
      for (int step = 0; step < 3; ++step) {
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
        values.push_back(below);
        values.push_back(above);
      }
    }
  }
  std::uniform_real_distribution<double> anywhere(a.low - 0.1 * (a.high - a.low), a.high + 0.1 * (a.high - a.low));
  for (int k = 0; k < 20000; ++k) values.push_back(anywhere(engine));
  return values;
}

}  // namespace

TEST(FixedBinFinder, GivesTheAxisBinAtAndAroundEveryEdge) {
  std::mt19937 engine(11);
  for (const AxisCase& a : kAxes) {
    SCOPED_TRACE(testing::Message() << a.nbins << " bins over [" << a.low << ", " << a.high << ")");
    const TAxis axis(a.nbins, a.low, a.high);
    const rootlite::FixedBinFinder finder(axis);
    int wrong = 0;
    for (const double x : ValuesAroundEdges(a, engine))
      if (finder.Find(axis, x) != axis.FindFixBin(x) && ++wrong <= 5)
        ADD_FAILURE() << "x = " << x << ": " << finder.Find(axis, x) << " instead of " << axis.FindFixBin(x);
    EXPECT_EQ(wrong, 0);
  }
  // Variable bins and an empty range are the axis's own business.
  const double edges[] = {0, 1, 4, 9};
  const TAxis variable(3, edges);
  EXPECT_EQ(rootlite::FixedBinFinder(variable).Find(variable, 3.9), 2);
  const TAxis empty(5, 1, 1);
  EXPECT_EQ(rootlite::FixedBinFinder(empty).Find(empty, 1), empty.FindFixBin(1));
}

namespace {

struct Point {
  double x, y, w;
};

// The histogram as the axis rules and ROOT's statistics sums define it, point after point.
struct Expected {
  std::map<int, double> cells, errors;
  std::map<int, float> singleCells;  // as a TH2F adds them
  double stats[7] = {};
  double entries = 0;
  Expected(const TH2& h, const std::vector<Point>& points, bool statOverflows) {
    const TAxis& ax = *h.GetXaxis();
    const TAxis& ay = *h.GetYaxis();
    for (const Point& p : points) {
      ++entries;
      const int bx = ax.FindFixBin(p.x), by = ay.FindFixBin(p.y);
      const int bin = by * (ax.GetNbins() + 2) + bx;
      cells[bin] += p.w;
      singleCells[bin] += static_cast<float>(p.w);
      errors[bin] += p.w * p.w;
      const bool inside = bx >= 1 && bx <= ax.GetNbins() && by >= 1 && by <= ay.GetNbins();
      if (!inside && !statOverflows) continue;
      const double w = p.w, x = p.x, y = p.y;
      stats[0] += w, stats[1] += w * w, stats[2] += w * x, stats[3] += w * x * x;
      stats[4] += w * y, stats[5] += w * y * y, stats[6] += w * x * y;
    }
  }
};

void ExpectFilledAs(const TH2& h, const Expected& want, bool single) {
  EXPECT_EQ(h.GetEntries(), want.entries);
  for (int bin = 0; bin < h.GetNcells(); ++bin) {
    double content = 0;
    if (single) {
      const auto found = want.singleCells.find(bin);
      if (found != want.singleCells.end()) content = found->second;
    } else {
      const auto found = want.cells.find(bin);
      if (found != want.cells.end()) content = found->second;
    }
    ASSERT_EQ(h.GetBinContent(bin), content) << "bin " << bin;
    if (h.GetSumw2N()) {
      const auto error = want.errors.find(bin);
      ASSERT_EQ(h.GetSumw2()->fArray[bin], error == want.errors.end() ? 0 : error->second) << "bin " << bin;
    }
  }
  double stats[TH1::kNstat] = {};
  h.GetStats(stats);
  // Not a number (a NaN point counted with the overflows) equals itself here.
  for (int k = 0; k < 7; ++k)
    EXPECT_TRUE(stats[k] == want.stats[k] || (std::isnan(stats[k]) && std::isnan(want.stats[k])))
        << "statistics sum " << k << ": " << stats[k] << " instead of " << want.stats[k];
}

std::vector<Point> FillPoints(bool weighted) {
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> x(-40, 360), y(-2500, 21000), w(0.2, 3);
  std::vector<Point> points = {{0, -2000, 1},    {320, 20000, 1},       {319.999999, 19999.99, 1},
                               {-1e-300, 5, 1},   {std::nan(""), 1, 1},  {5, std::nan(""), 1},
                               {160, -2000.0000000001, 1}, {1e300, -1e300, 1}};
  for (int i = 0; i <= 1200; i += 7) points.push_back({i * 0.25, -2000 + i * (22000.0 / 1200), 1});
  for (int k = 0; k < 5000; ++k) points.push_back({x(engine), y(engine), weighted ? w(engine) : 1});
  return points;
}

}  // namespace

TEST(TH2Fill, CellsErrorsAndStatisticsFollowTheAxisRules) {
  for (const bool weighted : {false, true})
    for (const bool statOverflows : {false, true}) {
      SCOPED_TRACE(testing::Message() << (weighted ? "weighted" : "weight 1") << (statOverflows ? ", overflows in the statistics" : ""));
      const std::vector<Point> points = FillPoints(weighted);
      TH2D d("fill_d", "", 320, 0, 320, 1200, -2000, 20000);
      TH2F f("fill_f", "", 320, 0, 320, 1200, -2000, 20000);
      for (TH2* h : {static_cast<TH2*>(&d), static_cast<TH2*>(&f)}) {
        h->SetDirectory(nullptr);
        h->SetStatOverflows(statOverflows ? TH1::kConsider : TH1::kIgnore);
        for (const Point& p : points) weighted ? h->Fill(p.x, p.y, p.w) : h->Fill(p.x, p.y);
      }
      const Expected want(d, points, statOverflows);
      {
        SCOPED_TRACE("TH2D");
        ExpectFilledAs(d, want, false);
      }
      {
        SCOPED_TRACE("TH2F");
        ExpectFilledAs(f, want, true);
      }
      EXPECT_EQ(d.GetSumw2N() != 0, weighted);  // a weight other than 1 switches the errors on
    }
}

TEST(TH2Fill, FollowsTheAxesWhenTheyChange) {
  // New bins after filling: the next fills use them.
  TH2D h("fill_rebooked", "", 10, 0, 10, 10, 0, 10);
  h.SetDirectory(nullptr);
  h.Fill(5.5, 5.5);
  h.SetBins(4, 0, 1, 4, 0, 1);
  h.Fill(0.3, 0.8);
  EXPECT_EQ(h.GetBinContent(h.GetBin(2, 4)), 1);

  // Booked without a range: the first entries fix it, and later fills land in its bins.
  TH2D automatic("fill_automatic", "", 20, 0, 0, 20, 0, 0);
  automatic.SetDirectory(nullptr);
  std::vector<Point> points;
  for (int k = 0; k < 3000; ++k) points.push_back({0.37 * k, 1000 - 0.61 * k, 1});
  for (const Point& p : points) automatic.Fill(p.x, p.y);
  automatic.BufferEmpty();
  const TAxis& ax = *automatic.GetXaxis();
  const TAxis& ay = *automatic.GetYaxis();
  ASSERT_LT(ax.GetXmin(), ax.GetXmax());
  automatic.Fill(points[2900].x, points[2900].y);
  const int bin = automatic.GetBin(ax.FindFixBin(points[2900].x), ay.FindFixBin(points[2900].y));
  int filled = 0;
  for (const Point& p : points) filled += automatic.GetBin(ax.FindFixBin(p.x), ay.FindFixBin(p.y)) == bin;
  EXPECT_EQ(automatic.GetBinContent(bin), filled + 1);
}

// FillN is Fill entry after entry: the same cells, errors and statistics bit for bit, through the
// buffer of a histogram booked without a range, with weights or without, and with a stride.
TEST(TH2Fill, FillNIsFillEntryAfterEntry) {
  std::vector<double> xs, ys, ws;
  for (int k = 0; k < 5000; ++k) {
    xs.push_back(0.37 * k - 80 + 0.1 * std::sin(k)), ys.push_back(1000 - 0.61 * k + 5 * std::cos(3.0 * k));
    ws.push_back(k % 7 == 0 ? 2.5 : 1.0);
  }
  for (const bool automaticRange : {false, true})
    for (const bool weighted : {false, true})
      for (const int stride : {1, 3}) {
        SCOPED_TRACE(testing::Message() << automaticRange << weighted << stride);
        const double xmax = automaticRange ? 0 : 1500, ymax = automaticRange ? 0 : 1000;
        TH2D one("filln_one", "", 40, 0, xmax, 30, -2000, ymax), many("filln_many", "", 40, 0, xmax, 30, -2000, ymax);
        one.SetDirectory(nullptr);
        many.SetDirectory(nullptr);
        const int n = static_cast<int>(xs.size()) / stride;
        for (int i = 0; i < n; ++i) {
          const size_t k = static_cast<size_t>(i * stride);
          one.Fill(xs[k], ys[k], weighted ? ws[k] : 1.0);
        }
        // In pieces, so that one call meets the end of the buffer.
        const int first = 100;
        many.FillN(first, xs.data(), ys.data(), weighted ? ws.data() : nullptr, stride);
        const size_t rest = static_cast<size_t>(first * stride);
        many.FillN(n - first, xs.data() + rest, ys.data() + rest, weighted ? ws.data() + rest : nullptr, stride);
        ASSERT_EQ(one.GetNbinsX(), many.GetNbinsX());
        EXPECT_EQ(one.GetXaxis()->GetXmax(), many.GetXaxis()->GetXmax());
        for (int bin = 0; bin < one.GetNcells(); ++bin) {
          ASSERT_EQ(one.GetBinContent(bin), many.GetBinContent(bin)) << bin;
          ASSERT_EQ(one.GetBinError(bin), many.GetBinError(bin)) << bin;
        }
        double a[TH1::kNstat] = {}, b[TH1::kNstat] = {};
        one.GetStats(a);
        many.GetStats(b);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], b[i]) << i;
        EXPECT_EQ(one.GetEntries(), many.GetEntries());
      }
}

// An entry of one coordinate is no entry of a 2-D histogram or a profile: the call is reported
// and fills nothing, whatever the class it is made through.
TEST(TH2Fill, OneCoordinateIsRefused) {
  TH2D map("fill_one_coordinate", "", 4, 0, 4, 4, 0, 4);
  TProfile profile("fill_one_coordinate_profile", "", 4, 0, 4);
  map.SetDirectory(nullptr);
  profile.SetDirectory(nullptr);
  TH1* asHistograms[] = {&map, &profile};
  for (TH1* h : asHistograms) {
    SCOPED_TRACE(h->GetName());
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->Fill(1.5), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid signature"), std::string::npos);
    EXPECT_EQ(h->GetEntries(), 0);
    EXPECT_EQ(h->Integral(), 0);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(map.Fill(2.5), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(map.GetEntries(), 0);
}
