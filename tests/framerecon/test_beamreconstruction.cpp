// Beam reconstruction on constructed boards: the Gaussian regression, the cluster selection and
// its window, the integer signal sum; and on noisy beams against the reconstruction done step by
// step.
#include <gsl/gsl_statistics_double.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "TError.h"
#include "TMatrixD.h"
#include "TVectorD.h"
#include "framerecon.h"

namespace {

constexpr double kThreshold = 80;

fdx_frame_v2 Board(int board, int channels, const std::function<double(int)>& amplitude) {
  fdx_frame_v2 record;
  record.board_number = board;
  record.nrChannels = channels;
  for (int j = 0; j < channels; ++j) {
    record.channel_amp[j] = amplitude(j);
    record.channel_position[j] = channelPosition(j);
  }
  return record;
}

// Amplitudes given for some channels, `rest` for all others.
fdx_frame_v2 Board(int board, int channels, const std::map<int, double>& amplitudes, double rest = 0) {
  return Board(board, channels, [&](int j) {
    const auto it = amplitudes.find(j);
    return it == amplitudes.end() ? rest : it->second;
  });
}

double Gaussian(double x, double peak, double mean, double sigma) {
  return peak * std::exp(-0.5 * (x - mean) * (x - mean) / (sigma * sigma));
}

void ExpectNoFit(const beamRecon& r) {
  EXPECT_EQ(r.Position, -128);
  EXPECT_EQ(r.Focus, -1);
  EXPECT_EQ(r.Peak, -1);
  EXPECT_EQ(r.Rsqr, -1);
  EXPECT_EQ(r.Skew, -128);
  EXPECT_EQ(r.Kurtosis, -128);
}

}  // namespace

TEST(ChannelPosition, PitchAndGapAfterEveryBlockOf64) {
  EXPECT_DOUBLE_EQ(channelPosition(0), 0.0);
  EXPECT_DOUBLE_EQ(channelPosition(63), 50.4);
  EXPECT_DOUBLE_EQ(channelPosition(64), 51.4);
  EXPECT_DOUBLE_EQ(channelPosition(128), 102.8);
  EXPECT_DOUBLE_EQ(channelPosition(319), 255.2 + 0.8);
}

TEST(ClusterStatistics, MeanAndVarianceOverCountMinusTwo) {
  auto channels = [](std::initializer_list<int> numbers) {
    std::vector<Channel> list;
    for (int n : numbers) list.push_back({100, channelPosition(n), n, noNeighbour, noNeighbour});
    return list;
  };
  EXPECT_DOUBLE_EQ(avg(channels({9, 10, 11})), 10);
  EXPECT_DOUBLE_EQ(variance(channels({9, 10, 11}), 10), 2);
  EXPECT_DOUBLE_EQ(avg(channels({4, 5, 6, 7})), 5.5);
  EXPECT_DOUBLE_EQ(variance(channels({4, 5, 6, 7}), 5.5), 2.5);
  std::vector<Channel> twenty;
  for (int n = 0; n < 20; ++n) twenty.push_back(channels({n})[0]);
  EXPECT_NEAR(variance(twenty, avg(twenty)), 36.94, 0.005);
}

// A sampled Gaussian beam: the regression on the cumulative integrals recovers its parameters.
TEST(BeamReconstruction, RecoversAGaussianBeam) {
  struct Case {
    const char* name;
    int board;
    int channels;
    double mean, sigma, peak;
  };
  const Case cases[] = {
      {"narrow beam inside one block", 1, 192, 30.3, 2.5, 5000},
      {"wide beam across the gap after channel 63", 0, 192, 51.0, 6.0, 12000},
      {"beam on the 128-channel board", 3, 128, 70.0, 4.0, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = Board(c.board, c.channels, [&](int j) { return Gaussian(channelPosition(j), c.peak, c.mean, c.sigma); });
    const beamRecon r = beamreconstruction(record, kThreshold);
    EXPECT_NEAR(r.Position, c.mean, 0.01);
    EXPECT_NEAR(r.Focus, 2.3548 * c.sigma, 0.01 * 2.3548 * c.sigma);
    EXPECT_NEAR(r.Peak, c.peak, 0.01 * c.peak);
    EXPECT_NEAR(r.Rsqr, 1, 0.01);
    EXPECT_LE(r.Rsqr, 1);
    // A symmetric profile has the Gaussian's moments: no skewness, no excess kurtosis.
    EXPECT_NEAR(r.Skew, 0, 0.02);
    EXPECT_NEAR(r.Kurtosis, 0, 0.1);
    EXPECT_GT(r.n_channels, 3);
  }
}

TEST(BeamReconstruction, SkewedBeamHasTheSignOfItsTail) {
  // Wider on the high side than on the low side.
  const auto record = Board(2, 192, [](int j) {
    const double x = channelPosition(j);
    return Gaussian(x, 4000, 60, x < 60 ? 3.0 : 5.0);
  });
  const beamRecon r = beamreconstruction(record, kThreshold);
  EXPECT_GT(r.Skew, 0.1);
  EXPECT_LT(r.Rsqr, 1);
  EXPECT_GT(r.Rsqr, 0.9);
}

// R^2 = 1 - SS_res / SS_tot over the window, for a lopsided profile the Gaussian fits only
// roughly. All seven channels 40 ... 46 pass the threshold: their centre is 43, their variance
// 28 / 5, so the window holds the channels closer to 43 than 2 * 5.6.
TEST(BeamReconstruction, RsqrIsTheShareOfVarianceTheFitAccountsFor) {
  const double amp[7] = {90, 300, 900, 1500, 1000, 250, 95};
  const auto record = Board(1, 192, [&](int j) { return j >= 40 && j < 47 ? amp[j - 40] : 0.0; });
  const beamRecon r = beamreconstruction(record, kThreshold);
  double mean = 0;
  std::vector<double> ys, xs;
  for (int j = 0; j < 192; ++j)
    if (std::abs(j - 43.0) < 2 * 5.6) {
      ys.push_back(j >= 40 && j < 47 ? amp[j - 40] : 0.0);
      xs.push_back(channelPosition(j));
    }
  ASSERT_EQ(static_cast<int>(ys.size()), r.n_channels);
  for (double y : ys) mean += y / ys.size();
  const double sigma = r.Focus / 2.3548;
  double ssRes = 0, ssTot = 0;
  for (size_t k = 0; k < ys.size(); ++k) {
    const double fitted = r.Peak * std::exp(-0.5 * std::pow((xs[k] - r.Position) / sigma, 2));
    ssRes += (ys[k] - fitted) * (ys[k] - fitted);
    ssTot += (ys[k] - mean) * (ys[k] - mean);
  }
  EXPECT_NEAR(r.Rsqr, 1 - ssRes / ssTot, 1e-9);
  EXPECT_LT(r.Rsqr, 1);
}

// Windows and sums on integer profiles: channel j carries amplitude j (below threshold) unless
// it belongs to the cluster, so Sum tells exactly which channels the window took.
TEST(BeamReconstruction, ClusterSelectionAndWindow) {
  auto ramp = [](const std::map<int, double>& cluster) {
    return [cluster](int j) {
      const auto it = cluster.find(j);
      return it == cluster.end() ? (j % 80) * 1.0 : it->second;
    };
  };
  auto sumOf = [](int from, int to, const std::map<int, double>& cluster) {
    double sum = 0;
    for (int j = from; j <= to; ++j) sum += cluster.count(j) ? cluster.at(j) : j % 80;
    return sum;
  };
  struct Case {
    const char* name;
    int board;
    std::map<int, double> cluster;
    int first, last;  // window; last < first for an empty one
  };
  std::map<int, double> twenty;
  for (int j = 100; j < 120; ++j) twenty[j] = 200;
  const Case cases[] = {
      {"three adjacent: seven channels", 1, {{20, 200}, {21, 300}, {22, 200}}, 18, 24},
      {"a channel at the threshold is selected", 1, {{20, 80}, {21, 80}, {22, 80}}, 18, 24},
      {"four adjacent: ten channels", 1, {{30, 200}, {31, 300}, {32, 300}, {33, 200}}, 27, 36},
      {"three adjacent at the board's start: clipped", 1, {{1, 200}, {2, 300}, {3, 200}}, 0, 5},
      {"three adjacent at the board's end: clipped", 1, {{317, 200}, {318, 300}, {319, 200}}, 315, 319},
      {"three adjacent across channel 64", 1, {{63, 200}, {64, 300}, {65, 200}}, 61, 67},
      {"a pair across channel 128 and a channel apart: no cluster", 1, {{127, 200}, {128, 300}, {130, 200}}, 0, -1},
      {"twenty adjacent: the window grows with the variance", 1, twenty, 36, 183},
      {"isolated largest channel dropped", 1, {{20, 200}, {21, 300}, {22, 200}, {60, 5000}}, 18, 24},
      {"two adjacent only: no cluster", 1, {{20, 200}, {21, 300}}, 0, -1},
      {"just below the threshold: nothing", 1, {{20, 79.99}, {21, 79.99}, {22, 79.99}}, 0, -1},
      // Board 0 masks channel 139: 138 and 140 lose their neighbour.
      {"masked channel breaks adjacency", 0, {{138, 200}, {139, 300}, {140, 200}}, 0, -1},
      {"same channels on a board without mask", 1, {{138, 200}, {139, 300}, {140, 200}}, 136, 142},
      // Board 3 masks channels 1 and 2: the window still takes them.
      {"masked channels inside the window", 3, {{1, 5000}, {2, 5000}, {4, 200}, {5, 300}, {6, 200}}, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = Board(c.board, 320, ramp(c.cluster));
    const beamRecon r = beamreconstruction(record, kThreshold);
    if (c.last < c.first) {
      EXPECT_EQ(r.n_channels, 0);
      EXPECT_EQ(r.Sum, 0);
      ExpectNoFit(r);
    } else {
      EXPECT_EQ(r.n_channels, c.last - c.first + 1);
      EXPECT_EQ(r.Sum, sumOf(c.first, c.last, c.cluster));
    }
  }
}

TEST(BeamReconstruction, SumTruncatesTowardZeroAtEveryStep) {
  struct Case {
    std::vector<double> window;
    double sum;
  };
  const Case cases[] = {
      {{80.7, 80.7, 80.7}, 240},                 // 80, 160, 240: not 242
      {{-10.5, 90.7, 90.7, 90.7, -10.5}, 249},   // -10, 80, 170, 260, 249
      {{-0.9, -0.9, 100, 100, 100, -0.9}, 299},  // 0, 0, 100, 200, 300, 299: toward zero, not down
      {{-95.5, 80, 80, 80}, 145},                // -95, -15, 65, 145
      // Amplitudes a unit of rounding from a whole number, whose sums round onto it.
      {{500, 500, std::nextafter(501.0, 0.0), 500}, 2001},   // 500, 1000, 1501 (not 1500), 2001
      {{-4999.5, 80 + 0x1p-46, 80, 80}, -4759},              // -4999, -4919 (not -4918), -4839, -4759
      // ... and one after the sum has risen past every negative amplitude to come.
      {{-0.5, -1.5, 100, 100, 127 - 0x1p-46, -0.5}, 325},  // 0, -1, 99, 199, 326 (not 325), 325
      // A sum that climbs and falls back: below zero again each step truncates toward zero.
      {{100, 100, 100, -250.5, -100.5}, -51},         // 300, 49, -51 (not -52)
      {{80.5, 80.5, 80.5, -240.5, -0.5}, 0},          // 240, 0 (-0.5), 0 (-0.5)
      {{100, 100, 100, 100, -150.5, -0.5}, 248},      // 400, 249, 248: never below zero again
  };
  for (const Case& c : cases) {
    // Board 1 of exactly the window's channels, cluster in the middle: the window takes all.
    const int n = static_cast<int>(c.window.size());
    const auto record = Board(1, n, [&](int j) { return c.window[j]; });
    const beamRecon r = beamreconstruction(record, kThreshold);
    EXPECT_EQ(r.n_channels, n);
    EXPECT_EQ(r.Sum, c.sum) << "window of " << n;
  }
}

TEST(BeamReconstruction, WindowOfThreeOrFewerHasNoFit) {
  const auto record = Board(1, 3, {{0, 500}, {1, 900}, {2, 500}});
  const beamRecon r = beamreconstruction(record, kThreshold);
  EXPECT_EQ(r.n_channels, 3);
  EXPECT_EQ(r.Sum, 1900);
  ExpectNoFit(r);
}

TEST(BeamReconstruction, NegativeAmplitudesInTheWindowCount) {
  // A Gaussian beam on a slightly over-subtracted background.
  const auto clean = Board(1, 192, [](int j) { return Gaussian(channelPosition(j), 5000, 40, 3); });
  const auto low = Board(1, 192, [](int j) { return Gaussian(channelPosition(j), 5000, 40, 3) - 5; });
  const beamRecon a = beamreconstruction(clean, kThreshold);
  const beamRecon b = beamreconstruction(low, kThreshold);
  ASSERT_EQ(a.n_channels, b.n_channels);
  EXPECT_LT(b.Sum, a.Sum - 4 * a.n_channels);
  EXPECT_NE(a.Peak, b.Peak);
  EXPECT_NE(a.Kurtosis, b.Kurtosis);
}

namespace {

// The reconstruction step by step as the beam monitor's analysis describes it: lists of
// selected channels, every channel of the board tested for the window, the fit with a matrix
// inversion, GSL's moments.
beamRecon StepByStep(const fdx_frame_v2& f, double threshold) {
  std::vector<Channel> selected;
  int last = noNeighbour;
  for (int i = 0; i < f.nrChannels; ++i) {
    bool masked = false;
    for (int m : masked_channels[f.board_number]) masked = masked || m == i;
    if (masked || f.channel_amp[i] < threshold) continue;
    selected.push_back({f.channel_amp[i], f.channel_position[i], i, last, noNeighbour});
    last = i;
    if (selected.size() >= 2) selected[selected.size() - 2].next_neighbour = i;
  }
  std::vector<Channel> cluster;
  for (const Channel& c : selected)
    if (std::abs(c.chnumber - c.last_neighbour) <= 1 || std::abs(c.chnumber - c.next_neighbour) <= 1) cluster.push_back(c);
  std::vector<double> y, x;
  if (cluster.size() >= 3) {
    const double mean = avg(cluster), var = variance(cluster, mean);
    for (int i = 0; i < f.nrChannels; ++i)
      if (std::abs(i - mean) < 2 * var) y.push_back(f.channel_amp[i]), x.push_back(f.channel_position[i]);
  }
  const int n = static_cast<int>(y.size());
  beamRecon r = noBeamRecon;
  r.n_channels = n;
  int32_t sum = 0;
  for (double v : y) sum = static_cast<int32_t>(sum + v);
  r.Sum = sum;
  if (n <= 3) return r;
  std::vector<double> S(n, 0.0), T(n, 0.0);
  for (int k = 1; k < n; ++k) {
    S[k] = S[k - 1] + 0.5 * (y[k] + y[k - 1]) * (x[k] - x[k - 1]);
    T[k] = T[k - 1] + 0.5 * (x[k] * y[k] + x[k - 1] * y[k - 1]) * (x[k] - x[k - 1]);
  }
  double sS = 0, sT = 0, sY = 0, sS2 = 0, sST = 0, sT2 = 0, sYS = 0, sYT = 0;
  for (int k = 0; k < n; ++k) {
    sS += S[k], sT += T[k], sY += y[k], sS2 += S[k] * S[k], sST += S[k] * T[k], sT2 += T[k] * T[k];
    sYS += y[k] * S[k], sYT += y[k] * T[k];
  }
  TMatrixD M1(3, 3);
  M1(0, 0) = sT2, M1(0, 1) = sST, M1(0, 2) = sT, M1(1, 0) = sST, M1(1, 1) = sS2, M1(1, 2) = sS;
  M1(2, 0) = sT, M1(2, 1) = sS, M1(2, 2) = n;
  TVectorD M2(3);
  M2(0) = sYT, M2(1) = sYS, M2(2) = sY;
  M1.Invert();
  const TVectorD ABC = M1 * M2;
  const double p = ABC(0) / (-2), c = -ABC(1) / ABC(0);
  std::vector<double> shape(n);
  double num = 0, den = 0;
  for (int k = 0; k < n; ++k) {
    shape[k] = std::exp(-p * (x[k] - c) * (x[k] - c));
    num += y[k] * shape[k], den += shape[k] * shape[k];
  }
  const double b = num / den, meanY = sY / n;
  double explained = 0, total = 0;
  for (int k = 0; k < n; ++k) {
    const double residual = y[k] - b * shape[k], deviation = y[k] - meanY;
    explained += deviation * deviation - residual * residual;
    total += deviation * deviation;
  }
  r.Position = c;
  r.Focus = 2.3548 / std::sqrt(2 * p);
  r.Peak = b;
  r.Rsqr = explained / total;
  r.Skew = gsl_stats_wskew_m_sd(y.data(), 1, x.data(), 1, n, c, r.Focus / 2.3548);
  r.Kurtosis = gsl_stats_wkurtosis_m_sd(y.data(), 1, x.data(), 1, n, c, r.Focus / 2.3548);
  return r;
}

// The fit fields bit for bit (not-a-number as not-a-number), the moments to 1e-12 relative.
void ExpectSameRecord(const beamRecon& got, const beamRecon& want) {
  ASSERT_EQ(got.n_channels, want.n_channels);
  ASSERT_EQ(got.Sum, want.Sum);
  for (const auto& [g, w, what] : {std::tuple{got.Position, want.Position, "Position"}, std::tuple{got.Focus, want.Focus, "Focus"},
                                   std::tuple{got.Peak, want.Peak, "Peak"}, std::tuple{got.Rsqr, want.Rsqr, "Rsqr"}})
    ASSERT_TRUE(g == w || (std::isnan(g) && std::isnan(w))) << what << ": " << g << " instead of " << w;
  for (const auto& [g, w, what] : {std::tuple{got.Skew, want.Skew, "Skew"}, std::tuple{got.Kurtosis, want.Kurtosis, "Kurtosis"}}) {
    if (std::isfinite(w))
      ASSERT_LE(std::fabs(g - w), 1e-12 * std::fabs(w)) << what << ": " << g << " instead of " << w;
    else
      ASSERT_TRUE(g == w || (std::isnan(g) && std::isnan(w))) << what << ": " << g << " instead of " << w;
  }
}

}  // namespace

TEST(BeamReconstruction, SameAsStepByStepOnNoisyBeams) {
  // Beams of every width and place on every board, with pedestal noise of either sign, noise
  // spikes, dead channels and the odd saturated one; also boards of fewer channels.
  std::mt19937 engine(2024);
  std::normal_distribution<double> noise(0, 25);
  std::uniform_real_distribution<double> uniform(0, 1);
  int fitted = 0;
  for (int k = 0; k < 4000; ++k) {
    const int board = k % 4;
    const int channels = k % 7 == 0 ? 64 + k % 200 : 320;
    const double mean = channelPosition(static_cast<int>(uniform(engine) * channels));
    const double sigma = 0.5 + 12 * uniform(engine) * uniform(engine);
    const double peak = 150 + 8000 * uniform(engine);
    const fdx_frame_v2 f = Board(board, channels, [&](int j) {
      double a = Gaussian(channelPosition(j), peak, mean, sigma) + noise(engine);
      if (uniform(engine) < 0.01) a += 300;         // a spike
      if (uniform(engine) < 0.005) a = -a;          // a dead fibre
      if (uniform(engine) < 0.002) a = 65535 - a;   // saturated
      return k % 3 == 0 ? std::round(a) + 0.5 : a;  // half counts: the truncated sum's edge
    });
    const beamRecon want = StepByStep(f, kThreshold);
    SCOPED_TRACE(testing::Message() << "board " << k << ": " << want.n_channels << " window channels");
    ASSERT_NO_FATAL_FAILURE(ExpectSameRecord(beamreconstruction(f, kThreshold), want));
    fitted += want.n_channels > 3;
  }
  EXPECT_GT(fitted, 2000);
}

TEST(BeamReconstruction, ASingularSystemIsReportedAndUsedUninvertedAsTMatrixDLeavesIt) {
  // One window channel that is not a finite number makes the normal equations singular: TMatrixD
  // says so and keeps the matrix as it was, which then multiplies the right-hand side.
  for (const double odd : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    SCOPED_TRACE(testing::Message() << "amplitude " << odd);
    const fdx_frame_v2 f = Board(0, 320, [&](int j) { return j == 101 ? odd : Gaussian(channelPosition(j), 2000, 80, 3); });
    // Each reports an error (a repeated line is printed once, so the count shows it).
    testing::internal::CaptureStderr();
    const long before = rootlite::ErrorCount();
    const beamRecon want = StepByStep(f, kThreshold);
    const long reference = rootlite::ErrorCount();
    const beamRecon got = beamreconstruction(f, kThreshold);
    const long after = rootlite::ErrorCount();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reference - before, 1);
    EXPECT_EQ(after - reference, 1);
    EXPECT_TRUE(messages.empty() || messages.find("matrix is singular") != std::string::npos) << messages;
    ExpectSameRecord(got, want);
  }
}
