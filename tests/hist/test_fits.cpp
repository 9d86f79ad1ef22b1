// Fits on synthetic data with known truth. The minimum is checked against an independent
// minimisation of the same chi2 written out here (GSL's simplex, no derivatives), the errors
// by the width of the pulls over seeded toys.
#include <gtest/gtest.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_multimin.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "TF1.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TList.h"

namespace {

// Minimises chi2(p) with the Nelder-Mead simplex from `start` to a relative size of 1e-12.
std::vector<double> IndependentMinimum(const std::function<double(const double*)>& chi2, std::vector<double> start) {
  const size_t n = start.size();
  gsl_multimin_function fn;
  fn.n = n;
  fn.f = [](const gsl_vector* v, void* params) { return (*static_cast<std::function<double(const double*)>*>(params))(v->data); };
  std::function<double(const double*)> copy = chi2;
  fn.params = &copy;
  gsl_vector* x = gsl_vector_alloc(n);
  gsl_vector* step = gsl_vector_alloc(n);
  std::vector<double> best = start;
  for (int restart = 0; restart < 4; ++restart) {
    for (size_t i = 0; i < n; ++i) {
      gsl_vector_set(x, i, best[i]);
      gsl_vector_set(step, i, 0.05 * (std::fabs(best[i]) + 0.1));
    }
    gsl_multimin_fminimizer* s = gsl_multimin_fminimizer_alloc(gsl_multimin_fminimizer_nmsimplex2, n);
    gsl_multimin_fminimizer_set(s, &fn, x, step);
    for (int iter = 0; iter < 20000; ++iter) {
      if (gsl_multimin_fminimizer_iterate(s)) break;
      if (gsl_multimin_test_size(gsl_multimin_fminimizer_size(s), 1e-12) == GSL_SUCCESS) break;
    }
    for (size_t i = 0; i < n; ++i) best[i] = gsl_vector_get(s->x, i);
    gsl_multimin_fminimizer_free(s);
  }
  gsl_vector_free(step);
  gsl_vector_free(x);
  return best;
}

double Gauss(double x, const double* p) { return p[0] * std::exp(-0.5 * std::pow((x - p[1]) / p[2], 2)); }

// The beam profile model of the run analysis: two Gaussians with a common centre on an offset;
// a width of exactly 0 makes its Gaussian a constant.
double DoubleGaus(double* x, double* par) {
  double arg1 = par[2] != 0 ? (x[0] - par[1]) / par[2] : 0;
  double arg2 = par[4] != 0 ? (x[0] - par[1]) / par[4] : 0;
  return par[5] + par[0] * std::exp(-0.5 * arg1 * arg1) + par[3] * std::exp(-0.5 * arg2 * arg2);
}

std::unique_ptr<TH1D> GaussianHistogram(const char* name, unsigned seed, int entries) {
  auto h = std::make_unique<TH1D>(name, "", 50, -5, 5);
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(0.3, 1.2);
  for (int i = 0; i < entries; ++i) h->Fill(normal(engine));
  return h;
}

// The minimum to the precision Minuit stops at (estimated distance 2e-5 in chi2): each parameter
// within a hundredth of its error of the exact minimum, chi2 at most that distance above it.
void ExpectMinuitPrecision(const TF1& f, const std::vector<double>& best, double bestChi2) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(f.GetParError(i), 0) << i;
    EXPECT_NEAR(f.GetParameter(i), best[i], 0.01 * f.GetParError(i)) << i;
  }
  EXPECT_GE(f.GetChisquare(), bestChi2 - 1e-9);
  EXPECT_LE(f.GetChisquare(), bestChi2 + 2e-5);
}

TEST(HistogramFit, GaussianMatchesTheIndependentMinimum) {
  auto h = GaussianHistogram("fit_gaus", 7, 2000);
  ASSERT_EQ(h->Fit("gaus", "Q"), 0);
  TF1* f = h->GetFunction("gaus");
  ASSERT_NE(f, nullptr);
  // The chi2 of ROOT's rules: bin centres, sqrt(content) errors, empty bins left out.
  int used = 0;
  auto chi2 = [&](const double* p) {
    double sum = 0;
    for (int b = 1; b <= h->GetNbinsX(); ++b) {
      const double c = h->GetBinContent(b);
      if (c <= 0) continue;
      const double d = (c - Gauss(h->GetBinCenter(b), p)) / std::sqrt(c);
      sum += d * d;
    }
    return sum;
  };
  for (int b = 1; b <= h->GetNbinsX(); ++b) used += h->GetBinContent(b) > 0;
  std::vector<double> best = IndependentMinimum(chi2, {h->GetMaximum(), h->GetMean(), h->GetStdDev()});
  ExpectMinuitPrecision(*f, best, chi2(best.data()));
  EXPECT_EQ(f->GetNumberFitPoints(), used);
  EXPECT_EQ(f->GetNDF(), used - 3);
  EXPECT_NEAR(f->GetParameter(1), 0.3, 0.1);
  EXPECT_NEAR(f->GetParameter(2), 1.2, 0.1);
  // Kept on the histogram under its name, over the axis range, and the fit went into the
  // global "gaus" too.
  EXPECT_EQ(f->GetXmin(), -5);
  EXPECT_EQ(f->GetXmax(), 5);
  EXPECT_EQ(f->GetParent(), h.get());
  EXPECT_EQ(rootlite::GetGlobalFunction("gaus")->GetParameter(1), f->GetParameter(1));
}

TEST(GraphFit, XErrorsEnterThroughTheSlope) {
  std::mt19937_64 engine(11);
  std::normal_distribution<double> noise(0, 1);
  const double truth[3] = {800, 31.5, 4.5};
  TGraphErrors g(64);
  for (int c = 1; c <= 64; ++c) {
    const double ey = 6 + 0.05 * c;
    g.SetPoint(c - 1, c, Gauss(c, truth) + ey * noise(engine));
    g.SetPointError(c - 1, 0.8 / std::sqrt(12.0), ey);
  }
  TF1 f("fit_graph_gaus", "gaus", 1, 64);
  ASSERT_EQ(g.Fit(&f, "Q"), 0);
  // Effective variance: (y - f)^2 / (ey^2 + (ex f')^2), with f' of the Gaussian.
  auto chi2 = [&](const double* p) {
    double sum = 0;
    for (int i = 0; i < g.GetN(); ++i) {
      const double x = g.GetX()[i], ex = g.GetEX()[i], ey = g.GetEY()[i];
      const double slope = -Gauss(x, p) * (x - p[1]) / (p[2] * p[2]);
      const double d = g.GetY()[i] - Gauss(x, p);
      sum += d * d / (ey * ey + ex * ex * slope * slope);
    }
    return sum;
  };
  std::vector<double> best = IndependentMinimum(chi2, {700, 30, 5});
  ExpectMinuitPrecision(f, best, chi2(best.data()));
  EXPECT_EQ(f.GetNDF(), 61);
  // A range keeps the points with x inside it, both ends included.
  ASSERT_EQ(g.Fit(&f, "Q", "", 20, 40), 0);
  EXPECT_EQ(f.GetNumberFitPoints(), 21);
  EXPECT_EQ(g.GetFunction("fit_graph_gaus")->GetXmin(), 20);
}

// sqrt of the diagonal of 2 H^-1, H the Hessian of chi2 at p by central differences of chi2
// itself (steps of 1e-4 of each parameter): what Minuit's HESSE gives for a chi2.
std::vector<double> CurvatureErrors(const std::function<double(const double*)>& chi2, std::vector<double> p) {
  const size_t n = p.size();
  std::vector<double> h(n);
  for (size_t i = 0; i < n; ++i) h[i] = 1e-4 * std::fabs(p[i]);
  gsl_matrix* hessian = gsl_matrix_alloc(n, n);
  const double centre = chi2(p.data());
  auto at = [&](size_t i, double di, size_t j, double dj) {
    std::vector<double> q = p;
    q[i] += di;
    q[j] += dj;
    return chi2(q.data());
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const double v = i == j ? (at(i, h[i], i, 0) - 2 * centre + at(i, -h[i], i, 0)) / (h[i] * h[i])
                              : (at(i, h[i], j, h[j]) - at(i, h[i], j, -h[j]) - at(i, -h[i], j, h[j]) +
                                 at(i, -h[i], j, -h[j])) / (4 * h[i] * h[j]);
      gsl_matrix_set(hessian, i, j, v);
    }
  gsl_linalg_cholesky_decomp1(hessian);
  gsl_linalg_cholesky_invert(hessian);
  std::vector<double> errors(n);
  for (size_t i = 0; i < n; ++i) errors[i] = std::sqrt(2 * gsl_matrix_get(hessian, i, i));
  gsl_matrix_free(hessian);
  return errors;
}

// The errors of a Gaussian fit are the curvature of its chi2 at the minimum, for each way the
// points carry errors: y errors (a histogram), x and y errors (effective variance), none (unit
// weights, errors scaled to chi2/ndf = 1).
TEST(GaussianFit, ErrorsAreTheCurvatureOfChi2ForEveryKindOfErrors) {
  enum class Kind { kValue, kCoordinate, kNone };
  struct Case {
    const char* what;
    Kind kind;
  } cases[] = {{"y errors", Kind::kValue}, {"x and y errors", Kind::kCoordinate}, {"no errors", Kind::kNone}};
  const double truth[3] = {300, 12.3, 3.1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 engine(5);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> x, y, ex, ey;
    for (int i = 0; i < 25; ++i) {
      x.push_back(i);
      ey.push_back(4 + 0.2 * i);
      ex.push_back(c.kind == Kind::kCoordinate ? 0.4 : 0);
      y.push_back(Gauss(i, truth) + ey.back() * noise(engine));
    }
    TF1 f("curvature_gaus", "gaus", 0, 24);
    int status;
    if (c.kind == Kind::kNone) {
      TGraph g(25, x.data(), y.data());
      status = g.Fit(&f, "Q0N");
    } else {
      TGraphErrors g(25, x.data(), y.data(), ex.data(), ey.data());
      status = g.Fit(&f, "Q0N");
    }
    ASSERT_EQ(status, 0);
    auto chi2 = [&](const double* p) {
      double sum = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        const double slope = -Gauss(x[i], p) * (x[i] - p[1]) / (p[2] * p[2]);
        const double d = y[i] - Gauss(x[i], p);
        const double e2 = c.kind == Kind::kNone ? 1.0 : ey[i] * ey[i] + ex[i] * ex[i] * slope * slope;
        sum += d * d / e2;
      }
      return sum;
    };
    const std::vector<double> p = {f.GetParameter(0), f.GetParameter(1), f.GetParameter(2)};
    std::vector<double> errors = CurvatureErrors(chi2, p);
    if (c.kind == Kind::kNone)
      for (double& e : errors) e *= std::sqrt(chi2(p.data()) / f.GetNDF());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.GetParError(i), errors[static_cast<size_t>(i)], 1e-3 * errors[static_cast<size_t>(i)]) << i;
  }
}

// Points with no peak in them (noise, a single spike): the Gaussian's width collapses below the
// point spacing or its centre runs off, and nothing fixes its parameters any more. The fit says
// it failed instead of reporting a converged minimum; a narrow peak that the points still
// resolve converges.
TEST(GaussianFit, AFitThatLosesItsPeakFails) {
  struct Case {
    const char* what;
    double amplitude, sigma;  // of a peak at channel 20 on the noise; 0: none
    double spike;             // added to channel 31
    bool converges;
  } cases[] = {{"noise", 0, 0, 0, false},
               {"a single spike", 0, 0, 40, false},
               {"a narrow peak", 200, 0.7, 0, true},
               {"a beam", 300, 4, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int failed = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
      std::mt19937_64 engine(seed);
      std::normal_distribution<double> noise(0, 1);
      TGraphErrors g(64);
      for (int ch = 1; ch <= 64; ++ch) {
        const double peak = c.amplitude * std::exp(-0.5 * std::pow((ch - 20) / (c.sigma > 0 ? c.sigma : 1), 2));
        g.SetPoint(ch - 1, ch, peak + (ch == 31 ? c.spike : 0) + 5 * noise(engine));
        g.SetPointError(ch - 1, 0.8 / std::sqrt(12.0), 5);
      }
      TF1 f("lost_gaus", "gaus", 1, 64);
      const int status = g.Fit(&f, "Q0N", "", 10.5, 40.5);
      failed += status != 0;
      // A fit reported as converged has an error for every parameter.
      if (status == 0) {
        for (int i = 0; i < 3; ++i) EXPECT_GT(f.GetParError(i), 0) << seed << " " << i;
      }
    }
    if (c.converges) EXPECT_EQ(failed, 0);
    else EXPECT_GT(failed, 10);
  }
}

TEST(GraphFit, DoubleGaussianHonoursLimits) {
  // The average profile of the run analysis: a plain graph (no errors) of a broad and a narrow
  // Gaussian on a common centre.
  const double truth[6] = {900, 31.7, 3.2, 250, 9.0, 5};
  TGraph g(64);
  std::mt19937_64 engine(5);
  std::normal_distribution<double> noise(0, 4);
  double t[6];
  std::copy(truth, truth + 6, t);
  for (int i = 0; i < 64; ++i) {
    double x = i;
    g.SetPoint(i, x, DoubleGaus(&x, t) + noise(engine));
  }
  TF1 dg("fit_doublegaus", DoubleGaus, 0, 64, 6);
  dg.SetParameters(1000, 31, 4, 1000, 4, 0);
  dg.SetParLimits(1, 0, 64);
  dg.SetParLimits(2, 1, 20);
  dg.SetParLimits(4, 5, 100);
  ASSERT_EQ(g.Fit("fit_doublegaus", "Q"), 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(dg.GetParameter(i), truth[i], 0.1 * std::fabs(truth[i]) + 3) << i;
  // Without errors, the errors are scaled so that chi2/ndf = 1, and the chi2 is the plain sum
  // of squares: ndf * (noise variance) on average.
  EXPECT_NEAR(dg.GetChisquare() / dg.GetNDF(), 16, 6);
  // A limit that the data pull against holds: the narrow width cannot exceed 2.5.
  dg.SetParameters(1000, 31, 2, 300, 10, 0);
  dg.SetParLimits(2, 1, 2.5);
  ASSERT_EQ(g.Fit(&dg, "Q"), 0);
  EXPECT_LE(dg.GetParameter(2), 2.5);
  EXPECT_GT(dg.GetParameter(2), 2.4);
  EXPECT_GE(dg.GetParameter(4), 5);
  // The fitted copy of a C++ function is evaluated by the function itself, in clones too.
  TF1* stored = g.GetFunction("fit_doublegaus");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Eval(30.3), dg.Eval(30.3));
  std::unique_ptr<TGraph> graphCopy(static_cast<TGraph*>(g.Clone()));
  EXPECT_EQ(graphCopy->GetFunction("fit_doublegaus")->Eval(30.3), dg.Eval(30.3));
  TH1D h("fit_dg_hist", "", 64, 0, 64);
  for (int i = 0; i < 64; ++i) h.SetBinContent(i + 1, g.GetY()[i] + 20);
  ASSERT_EQ(h.Fit(&dg, "Q0"), 0);
  std::unique_ptr<TH1D> histCopy(static_cast<TH1D*>(h.Clone("fit_dg_hist_copy")));
  EXPECT_EQ(histCopy->GetFunction("fit_doublegaus")->Eval(30.3), dg.Eval(30.3));
}

TEST(LinearFit, StraightLineIsTheWeightedLeastSquaresSolution) {
  // Closed form: with weights w = 1/e^2, slope = (S Sxy - Sx Sy) / (S Sxx - Sx^2).
  TGraphErrors g(8);
  double S = 0, Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
  for (int i = 0; i < 8; ++i) {
    const double x = 0.5 + i, y = 3 + 0.7 * x + ((i % 3) - 1) * 0.4, e = 0.2 + 0.05 * i;
    g.SetPoint(i, x, y);
    g.SetPointError(i, 0, e);
    const double w = 1 / (e * e);
    S += w;
    Sx += w * x;
    Sy += w * y;
    Sxx += w * x * x;
    Sxy += w * x * y;
  }
  const double det = S * Sxx - Sx * Sx;
  const double slope = (S * Sxy - Sx * Sy) / det, intercept = (Sxx * Sy - Sx * Sxy) / det;
  TF1 line("fit_line", "pol1", 0, 1);
  line.SetParameters(10, 1);
  ASSERT_EQ(g.Fit(&line, "Q"), 0);
  EXPECT_NEAR(line.GetParameter(0), intercept, 1e-10);
  EXPECT_NEAR(line.GetParameter(1), slope, 1e-10);
  EXPECT_NEAR(line.GetParError(1), std::sqrt(S / det), 1e-10);
  EXPECT_NEAR(line.GetParError(0), std::sqrt(Sxx / det), 1e-10);
  EXPECT_EQ(line.GetNDF(), 6);
  // "W": unit weights, errors scaled by sqrt(chi2/ndf).
  ASSERT_EQ(g.Fit(&line, "QW"), 0);
  double s = 0, sx = 0, sxx = 0, sxy = 0, sy = 0;
  for (int i = 0; i < 8; ++i) {
    const double x = g.GetX()[i], y = g.GetY()[i];
    s += 1;
    sx += x;
    sxx += x * x;
    sy += y;
    sxy += x * y;
  }
  const double d = s * sxx - sx * sx, b = (s * sxy - sx * sy) / d, a = (sxx * sy - sx * sxy) / d;
  double chi2 = 0;
  for (int i = 0; i < 8; ++i) chi2 += std::pow(g.GetY()[i] - a - b * g.GetX()[i], 2);
  EXPECT_NEAR(line.GetParameter(1), b, 1e-10);
  EXPECT_NEAR(line.GetChisquare(), chi2, 1e-10);
  EXPECT_NEAR(line.GetParError(1), std::sqrt(s / d) * std::sqrt(chi2 / 6), 1e-10);
}

// The channel graphs of the run analysis: points smeared in x (by their x error) and y; the
// effective-variance chi2 then gives errors whose pulls have unit width.
TEST(GraphFit, PullsOfToysHaveUnitWidth) {
  const double truth[3] = {800, 31.5, 4.5};
  const double ex = 0.8 / std::sqrt(12.0), ey = 10;
  const int kToys = 400;
  double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0};
  TF1 f("fit_toy", "gaus", 1, 64);
  std::mt19937_64 engine(42);
  std::normal_distribution<double> normal(0, 1);
  for (int toy = 0; toy < kToys; ++toy) {
    TGraphErrors g(64);
    for (int c = 1; c <= 64; ++c) {
      g.SetPoint(c - 1, c, Gauss(c + ex * normal(engine), truth) + ey * normal(engine));
      g.SetPointError(c - 1, ex, ey);
    }
    ASSERT_EQ(g.Fit(&f, "Q0"), 0);
    for (int i = 0; i < 3; ++i) {
      const double pull = (f.GetParameter(i) - truth[i]) / f.GetParError(i);
      sum[i] += pull;
      sum2[i] += pull * pull;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const double mean = sum[i] / kToys, width = std::sqrt(sum2[i] / kToys - mean * mean);
    EXPECT_NEAR(width, 1.0, 0.1) << "parameter " << i;
    EXPECT_NEAR(mean, 0.0, 0.15) << "parameter " << i;
  }
}

TEST(FitOptions, WhatIsStoredAndWhichBinsAreUsed) {
  auto h = GaussianHistogram("fit_options", 3, 500);
  TF1 f("fit_opt_f", "gaus", -1, 1);
  ASSERT_EQ(h->Fit(&f, "QN"), 0);
  EXPECT_EQ(h->GetListOfFunctions()->GetSize(), 0);
  ASSERT_EQ(h->Fit(&f, "Q0"), 0);
  ASSERT_EQ(h->GetListOfFunctions()->GetSize(), 1);
  EXPECT_TRUE(h->GetFunction("fit_opt_f")->TestBit(TF1::kNotDraw));
  ASSERT_EQ(h->Fit("gaus", "Q"), 0);  // replaces every earlier function
  ASSERT_EQ(h->GetListOfFunctions()->GetSize(), 1);
  EXPECT_FALSE(h->GetFunction("gaus")->TestBit(TF1::kNotDraw));
  ASSERT_EQ(h->Fit(&f, "Q+"), 0);
  EXPECT_EQ(h->GetListOfFunctions()->GetSize(), 2);
  // "R": the function's range [-1, 1] (bins of 0.2: centres -0.9 ... 0.9).
  ASSERT_EQ(h->Fit(&f, "QR"), 0);
  EXPECT_EQ(f.GetNumberFitPoints(), 10);
  // An explicit range wins over "R"; a bin counts when its centre lies inside ([1.5, 1.7) not).
  ASSERT_EQ(h->Fit(&f, "QR", "", -1.5, 1.5), 0);
  EXPECT_EQ(f.GetNumberFitPoints(), 15);
  // No data: status -1 and ROOT's warning; the parameters stay.
  TH1D empty("fit_empty", "", 10, 0, 1);
  f.SetParameters(1, 2, 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(empty.Fit(&f, "Q"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning in <Fit>: Fit data is empty \n");
  EXPECT_EQ(f.GetParameter(1), 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(empty.Fit("nosuchfunction"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown function: nosuchfunction\n");
}

TEST(FitOptions, SummaryIsPrintedWithoutQ) {
  auto h = GaussianHistogram("fit_print", 9, 500);
  testing::internal::CaptureStdout();
  ASSERT_EQ(h->Fit("gaus", "0"), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" FCN=", 0), 0u) << out;
  // TMinuit's layout, naming the minimiser that ran.
  EXPECT_NE(out.find("FROM LEVMAR    STATUS=CONVERGED"), std::string::npos) << out;
  EXPECT_NE(out.find("  NO.   NAME      VALUE             ERROR          SIZE      DERIVATIVE \n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    1   Constant    "), std::string::npos) << out;
  TGraph line(3);
  for (int i = 0; i < 3; ++i) line.SetPoint(i, i, 1 + 2 * i + (i == 1 ? 0.1 : 0));
  testing::internal::CaptureStdout();
  ASSERT_EQ(line.Fit("pol1", ""), 0);
  const std::string linear = testing::internal::GetCapturedStdout();
  EXPECT_NE(linear.find("Minimizer is Linear\n"), std::string::npos) << linear;
  EXPECT_NE(linear.find("NDf                       =            1\n"), std::string::npos) << linear;
}

TEST(FunctionMaximum, BrentFindsTheMaximumOverTheRange) {
  TF1 g("max_gaus", "gaus", 0, 64);
  g.SetParameters(5, 21.3, 4);
  EXPECT_NEAR(g.GetMaximum(), 5, 1e-12);
  EXPECT_NEAR(g.GetMaximumX(), 21.3, 1e-6);
  EXPECT_NEAR(g.GetMaximum(30, 64), g.Eval(30), 1e-9);  // at the edge of a sub-range
  TF1 dg("max_dg", DoubleGaus, 0, 64, 6);
  dg.SetParameters(900, 31.7, 3.2, 250, 9.0, 5);
  EXPECT_NEAR(dg.GetMaximum(0, 0, 1e-10, 100), 1155, 1e-9);
  EXPECT_NEAR(dg.GetMinimum(), dg.Eval(64), 1e-6);  // the tails are lowest at the far edge
}

}  // namespace
