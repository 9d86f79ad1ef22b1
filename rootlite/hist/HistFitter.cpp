#include "HistFitter.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_multifit.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CpuDispatch.h"
#include "TError.h"
#include "TF1.h"
#include "TGraph.h"
#include "TH1.h"
#include "TList.h"

namespace rootlite::fit {

Tuning& GetTuning() {
  static Tuning tuning;
  return tuning;
}

Options ParseOptions(const char* option) {
  std::string opt = option ? option : "";
  for (char& c : opt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Options o;
  if (opt.find("EX0") != std::string::npos) {
    o.noXErrors = true;
    opt.erase(opt.find("EX0"), 3);
  }
  o.quiet = opt.find('Q') != std::string::npos;
  o.verbose = opt.find('V') != std::string::npos;
  o.noDraw = opt.find('0') != std::string::npos;
  o.noStore = opt.find('N') != std::string::npos;
  o.useRange = opt.find('R') != std::string::npos;
  o.useEmpty = opt.find("WW") != std::string::npos;
  o.unitWeights = opt.find('W') != std::string::npos;
  o.keepFunctions = opt.find('+') != std::string::npos;
  o.keepParameters = opt.find('B') != std::string::npos;
  if (o.quiet) o.verbose = false;
  return o;
}

TF1* FunctionByName(const char* name) { return rootlite::GetGlobalFunction(name); }

namespace {

// How the points' errors enter the chi2 (ROOT's BinData error types).
enum class ErrorKind { kValue, kCoordinate, kNone };

// The selected fit points. Kept between fits so that repeated fits do not allocate.
struct FitData {
  std::vector<double> x, y, ey, ex;
  ErrorKind kind = ErrorKind::kValue;
  int Size() const { return static_cast<int>(x.size()); }
  void Clear() {
    x.clear();
    y.clear();
    ey.clear();
    ex.clear();
  }
  void Add(double xi, double yi, double eyi, double exi = 0) {
    x.push_back(xi);
    y.push_back(yi);
    ey.push_back(eyi);
    ex.push_back(exi);
  }
};

FitData& ThreadData() {
  thread_local FitData data;
  return data;
}

// Working arrays of one fit, reused by the next one on the same thread.
struct Scratch {
  std::vector<double> p, u, step, lo, hi, jp, r, g, gShift, jShift, rShift, hessian, covariance, work;
  // Values and derivatives of the model per point at the parameters cacheP.
  std::vector<double> cacheP, cacheValue, cacheSlope, cacheGrad, cacheSlopeGrad;
  std::vector<int> freeIndex;
  std::vector<char> limited;
};
Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// The least-squares problem for the solver: residuals r_i = (y_i - f(x_i)) / e_i over the free
// parameters u. Limited parameters are seen through p = lo + (hi - lo) (sin u + 1) / 2, the
// transformation Minuit uses, so the solver never leaves the limits.
class Problem {
 public:
  Problem(TF1* f, const FitData& data, Scratch& s, bool analytic)
      : fF(f), fData(data), fS(s), fAnalytic(analytic && f->GetShape() != TF1::EShape::kGeneric) {
    const int npar = f->GetNpar();
    s.p.assign(f->GetParameters(), f->GetParameters() + npar);
    s.cacheP.clear();
    s.freeIndex.clear();
    s.limited.clear();
    s.lo.clear();
    s.hi.clear();
    s.step.clear();
    for (int i = 0; i < npar; ++i) {
      if (f->IsFixed(i)) continue;
      double lo, hi;
      f->GetParLimits(i, lo, hi);
      const bool lim = lo < hi;
      s.freeIndex.push_back(i);
      s.limited.push_back(lim);
      s.lo.push_back(lo);
      s.hi.push_back(hi);
      // ROOT's starting step: the parameter's error, a tenth of the limits, or 0.3 of the value.
      double step = f->GetParError(i);
      if (step <= 0) step = lim ? 0.1 * (hi - lo) : (s.p[static_cast<size_t>(i)] != 0 ? 0.3 * std::fabs(s.p[static_cast<size_t>(i)]) : 0.3);
      s.step.push_back(step);
      if (lim) s.p[static_cast<size_t>(i)] = std::clamp(s.p[static_cast<size_t>(i)], lo, hi);
    }
    fNfree = static_cast<int>(s.freeIndex.size());
  }

  int Nfree() const { return fNfree; }
  int Npoints() const { return fData.Size(); }
  long Calls() const { return fCalls; }
  double* Parameters() { return fS.p.data(); }

  // Internal coordinates of the current parameters.
  void ToInternal(double* u) const {
    for (int k = 0; k < fNfree; ++k) {
      const double p = fS.p[static_cast<size_t>(fS.freeIndex[static_cast<size_t>(k)])];
      if (!fS.limited[static_cast<size_t>(k)]) {
        u[k] = p;
        continue;
      }
      const double lo = fS.lo[static_cast<size_t>(k)], hi = fS.hi[static_cast<size_t>(k)];
      // A start on a limit would sit where dp/du = 0, and never move: start just inside.
      constexpr double kEdge = M_PI / 2 - 0.05;
      u[k] = std::clamp(std::asin(std::clamp(2 * (p - lo) / (hi - lo) - 1, -1.0, 1.0)), -kEdge, kEdge);
    }
  }
  void FromInternal(const double* u) {
    for (int k = 0; k < fNfree; ++k) {
      double& p = fS.p[static_cast<size_t>(fS.freeIndex[static_cast<size_t>(k)])];
      if (!fS.limited[static_cast<size_t>(k)]) p = u[k];
      else p = fS.lo[static_cast<size_t>(k)] + 0.5 * (fS.hi[static_cast<size_t>(k)] - fS.lo[static_cast<size_t>(k)]) * (std::sin(u[k]) + 1);
    }
  }
  double DpDu(int k, const double* u) const {
    if (!fS.limited[static_cast<size_t>(k)]) return 1.0;
    return 0.5 * (fS.hi[static_cast<size_t>(k)] - fS.lo[static_cast<size_t>(k)]) * std::cos(u[k]);
  }
  double D2pDu2(int k, const double* u) const {
    if (!fS.limited[static_cast<size_t>(k)]) return 0.0;
    return -0.5 * (fS.hi[static_cast<size_t>(k)] - fS.lo[static_cast<size_t>(k)]) * std::sin(u[k]);
  }
  bool Limited(int k) const { return fS.limited[static_cast<size_t>(k)]; }
  // The external value of parameter k at internal value v.
  double External(int k, double v) const {
    if (!fS.limited[static_cast<size_t>(k)]) return v;
    return fS.lo[static_cast<size_t>(k)] + 0.5 * (fS.hi[static_cast<size_t>(k)] - fS.lo[static_cast<size_t>(k)]) * (std::sin(v) + 1);
  }

  // Residuals at the current parameters. For the analytic shapes the derivatives are computed
  // with the values (one exponential per point) and kept for the Jacobian at the same parameters,
  // which is what the solver asks for next whenever it accepts a step.
  void Residuals(double* r) {
    ++fCalls;
    if (fGaus) {
      GausResiduals(r);
      return;
    }
    const double* p = fS.p.data();
    const int n = fData.Size();
    const int npar = static_cast<int>(fS.p.size());
    const bool coordinate = fData.kind == ErrorKind::kCoordinate;
    if (fAnalytic) {
      fS.cacheGrad.resize(static_cast<size_t>(n * npar));
      fS.cacheSlopeGrad.resize(coordinate ? static_cast<size_t>(n * npar) : 0);
      fS.cacheSlope.resize(static_cast<size_t>(n));
      fS.cacheValue.resize(static_cast<size_t>(n));
    }
    for (int i = 0; i < n; ++i) {
      const double x = fData.x[static_cast<size_t>(i)];
      double f, slope = 0;
      if (fAnalytic) {
        f = fF->EvalShape(x, p, &fS.cacheGrad[static_cast<size_t>(i * npar)], coordinate ? &slope : nullptr,
                          coordinate ? &fS.cacheSlopeGrad[static_cast<size_t>(i * npar)] : nullptr);
        fS.cacheValue[static_cast<size_t>(i)] = f;
        fS.cacheSlope[static_cast<size_t>(i)] = slope;
      } else {
        f = fF->EvalPar(&x, p);
        if (coordinate) slope = NumericalSlope(i, x, p);
      }
      const double d = fData.y[static_cast<size_t>(i)] - f;
      switch (fData.kind) {
        case ErrorKind::kNone: r[i] = d; break;
        case ErrorKind::kValue: r[i] = d / fData.ey[static_cast<size_t>(i)]; break;
        case ErrorKind::kCoordinate: {
          // Effective variance ey^2 + (ex f')^2.
          const double ex = fData.ex[static_cast<size_t>(i)], ey = fData.ey[static_cast<size_t>(i)];
          const double e2 = ey * ey + ex * ex * slope * slope;
          r[i] = e2 > 0 ? d / std::sqrt(e2) : 0.0;
          break;
        }
      }
    }
    if (fAnalytic) fS.cacheP.assign(fS.p.begin(), fS.p.end());
  }

  // dr_i/dp_k for the free parameters, row-major n x nfree, at the current parameters.
  void JacobianP(double* J) {
    const int n = fData.Size();
    if (!fAnalytic) {
      NumericalJacobian(J);
      return;
    }
    if (fS.cacheP != fS.p) {
      fS.r.resize(static_cast<size_t>(n));
      Residuals(fS.r.data());
    }
    if (fGaus) {
      GausJacobian(J);
      return;
    }
    const int npar = static_cast<int>(fS.p.size());
    for (int i = 0; i < n; ++i) {
      const double* grad = &fS.cacheGrad[static_cast<size_t>(i * npar)];
      double* row = J + static_cast<size_t>(i) * static_cast<size_t>(fNfree);
      switch (fData.kind) {
        case ErrorKind::kNone:
          for (int k = 0; k < fNfree; ++k) row[k] = -grad[fS.freeIndex[static_cast<size_t>(k)]];
          break;
        case ErrorKind::kValue: {
          const double inv = 1.0 / fData.ey[static_cast<size_t>(i)];
          for (int k = 0; k < fNfree; ++k) row[k] = -grad[fS.freeIndex[static_cast<size_t>(k)]] * inv;
          break;
        }
        case ErrorKind::kCoordinate: {
          // r = (y - f) / s with s^2 = ey^2 + (ex f')^2: the weight moves with the slope.
          const double* slopeGrad = &fS.cacheSlopeGrad[static_cast<size_t>(i * npar)];
          const double slope = fS.cacheSlope[static_cast<size_t>(i)];
          const double ex = fData.ex[static_cast<size_t>(i)], ey = fData.ey[static_cast<size_t>(i)];
          const double e2 = ey * ey + ex * ex * slope * slope;
          if (e2 <= 0) {
            for (int k = 0; k < fNfree; ++k) row[k] = 0;
            break;
          }
          const double s = std::sqrt(e2);
          const double d = fData.y[static_cast<size_t>(i)] - fS.cacheValue[static_cast<size_t>(i)];
          const double c = d * ex * ex * slope / (s * e2);
          for (int k = 0; k < fNfree; ++k) {
            const int j = fS.freeIndex[static_cast<size_t>(k)];
            row[k] = -grad[j] / s - c * slopeGrad[j];
          }
          break;
        }
      }
    }
  }

  // Jacobian in the internal coordinates u (what the solver needs).
  void JacobianU(const double* u, double* J) {
    JacobianP(J);
    const int n = fData.Size();
    for (int k = 0; k < fNfree; ++k) {
      if (!fS.limited[static_cast<size_t>(k)]) continue;
      const double dp = DpDu(k, u);
      for (int i = 0; i < n; ++i) J[static_cast<size_t>(i) * static_cast<size_t>(fNfree) + static_cast<size_t>(k)] *= dp;
    }
  }

  // The Gaussian, the shape of nearly every fit of the analysis, by hand: the residuals keep
  // t = (x - mean)/sigma and exp(-t^2/2) of each point, from which the Jacobian follows.
  void GausResiduals(double* r) {
    const double* p = fS.p.data();
    const double amplitude = p[0], mean = p[1], inv = 1.0 / p[2];
    const int n = fData.Size();
    fS.cacheValue.resize(static_cast<size_t>(n));  // t
    fS.cacheSlope.resize(static_cast<size_t>(n));  // exp(-t^2/2)
    fS.cacheGrad.resize(static_cast<size_t>(n));   // 1 / error of the residual
    const double* x = fData.x.data();
    const double* y = fData.y.data();
    const double* ey = fData.ey.data();
    const double* ex = fData.ex.data();
    double* tv = fS.cacheValue.data();
    double* ev = fS.cacheSlope.data();
    double* wv = fS.cacheGrad.data();
    for (int i = 0; i < n; ++i) {
      const double t = (x[i] - mean) * inv;
      const double e = std::exp(-0.5 * t * t);
      tv[i] = t;
      ev[i] = e;
      const double d = y[i] - amplitude * e;
      double w;
      if (fData.kind == ErrorKind::kCoordinate) {
        const double slope = -amplitude * e * t * inv;
        const double e2 = ey[i] * ey[i] + ex[i] * ex[i] * slope * slope;
        w = e2 > 0 ? 1.0 / std::sqrt(e2) : 0.0;
      } else {
        w = fData.kind == ErrorKind::kValue ? 1.0 / ey[i] : 1.0;
      }
      wv[i] = w;
      r[i] = d * w;
    }
    fS.cacheP.assign(fS.p.begin(), fS.p.end());
  }

  void GausJacobian(double* J) {
    const double* p = fS.p.data();
    const double amplitude = p[0], inv = 1.0 / p[2], inv2 = inv * inv;
    const int n = fData.Size();
    const double* y = fData.y.data();
    const double* ex = fData.ex.data();
    const double* tv = fS.cacheValue.data();
    const double* ev = fS.cacheSlope.data();
    const double* wv = fS.cacheGrad.data();
    const bool allFree = fNfree == 3;
    const int* freeIndex = fS.freeIndex.data();
    for (int i = 0; i < n; ++i) {
      const double t = tv[i], e = ev[i], f = amplitude * e, w = wv[i];
      double d[3] = {-e * w, -f * t * inv * w, -f * t * t * inv * w};
      if (fData.kind == ErrorKind::kCoordinate && w > 0) {
        // The weight 1/s moves with the slope: d(1/s)/dp = -(ex^2 f' / s^3) df'/dp.
        const double slope = -f * t * inv;
        const double c = (y[i] - f) * ex[i] * ex[i] * slope * w * w * w;
        d[0] -= c * (-e * t * inv);
        d[1] -= c * f * (1 - t * t) * inv2;
        d[2] -= c * f * t * (2 - t * t) * inv2;
      }
      double* row = J + static_cast<size_t>(i) * static_cast<size_t>(fNfree);
      if (allFree) {
        row[0] = d[0];
        row[1] = d[1];
        row[2] = d[2];
      } else {
        for (int k = 0; k < fNfree; ++k) row[k] = d[freeIndex[k]];
      }
    }
  }

  // Step for finite differences of parameter k (a small fraction of its scale).
  double Step(int k) const {
    const double p = fS.p[static_cast<size_t>(fS.freeIndex[static_cast<size_t>(k)])];
    return 1e-5 * std::max(std::fabs(p), fS.step[static_cast<size_t>(k)]);
  }

 private:
  // df/dx for a function without analytic derivatives: Richardson extrapolation with ROOT's
  // step max(0.01 ex, 8e-8 (|x| + 1e-8)).
  double NumericalSlope(int i, double x, const double* p) const {
    const double ex = fData.ex[static_cast<size_t>(i)];
    if (ex <= 0) return 0;
    const double h = std::max(0.01 * ex, 8e-8 * (std::fabs(x) + 1e-8));
    auto f = [&](double v) { return fF->EvalPar(&v, p); };
    const double d0 = f(x + h) - f(x - h);
    const double d2 = f(x + h / 2) - f(x - h / 2);
    return (4 * d2 - 0.5 * d0) / (3 * h);
  }

  void NumericalJacobian(double* J) {
    const int n = fData.Size();
    fS.r.resize(static_cast<size_t>(2 * n));
    double* rPlus = fS.r.data();
    double* rMinus = rPlus + n;
    for (int k = 0; k < fNfree; ++k) {
      double& p = fS.p[static_cast<size_t>(fS.freeIndex[static_cast<size_t>(k)])];
      const double saved = p, h = Step(k);
      p = saved + h;
      Residuals(rPlus);
      p = saved - h;
      Residuals(rMinus);
      p = saved;
      for (int i = 0; i < n; ++i)
        J[static_cast<size_t>(i) * static_cast<size_t>(fNfree) + static_cast<size_t>(k)] = (rPlus[i] - rMinus[i]) / (2 * h);
    }
  }

  TF1* fF;
  const FitData& fData;
  Scratch& fS;
  bool fAnalytic;
  bool fGaus = fAnalytic && fF->GetShape() == TF1::EShape::kGaus;
  int fNfree = 0;
  long fCalls = 0;
};

int ResidualCallback(const gsl_vector* u, void* params, gsl_vector* f) {
  auto* problem = static_cast<Problem*>(params);
  problem->FromInternal(u->data);
  problem->Residuals(f->data);
  return GSL_SUCCESS;
}

int JacobianCallback(const gsl_vector* u, void* params, gsl_matrix* J) {
  auto* problem = static_cast<Problem*>(params);
  problem->FromInternal(u->data);
  problem->JacobianU(u->data, J->data);
  return GSL_SUCCESS;
}

// Levenberg-Marquardt steps solved through the normal equations (Cholesky): the problems have few
// parameters, so the p x p system is much cheaper than a QR decomposition of the n x p Jacobian.
gsl_multifit_nlinear_parameters SolverParameters() {
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  params.trs = gsl_multifit_nlinear_trs_lm;
  params.solver = gsl_multifit_nlinear_solver_cholesky;
  return params;
}

// Solver workspaces by problem size, kept for the next fit of the same size.
class WorkspaceCache {
 public:
  ~WorkspaceCache() {
    for (auto& e : fEntries) gsl_multifit_nlinear_free(e.workspace);
  }
  gsl_multifit_nlinear_workspace* Get(size_t n, size_t p) {
    for (auto& e : fEntries)
      if (e.n == n && e.p == p) return e.workspace;
    if (fEntries.size() >= 64) {
      gsl_multifit_nlinear_free(fEntries.front().workspace);
      fEntries.erase(fEntries.begin());
    }
    gsl_multifit_nlinear_parameters params = SolverParameters();
    gsl_multifit_nlinear_workspace* w = gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p);
    fEntries.push_back({n, p, w});
    return w;
  }

 private:
  struct Entry {
    size_t n, p;
    gsl_multifit_nlinear_workspace* workspace;
  };
  std::vector<Entry> fEntries;
};

struct Result {
  int status = 0;
  double chi2 = 0;
  double edm = 0;
  long calls = 0;
  bool linear = false;
  std::vector<double> errors;      // by parameter index (0 for fixed ones)
  std::vector<double> gradient;    // d chi2 / dp of the free parameters
  std::vector<double> lastStep;    // |last step| of the free parameters
};

void InstallGslErrorHandling() {
  // GSL's default handler aborts the program; the fitter checks the returned codes instead.
  static const bool installed = [] {
    gsl_set_error_handler_off();
    return true;
  }();
  (void)installed;
}

// Inverts the symmetric positive-definite nfree x nfree matrix in `m` (row-major) in place.
bool InvertSymmetric(double* m, int nfree) {
  gsl_matrix_view view = gsl_matrix_view_array(m, static_cast<size_t>(nfree), static_cast<size_t>(nfree));
  if (gsl_linalg_cholesky_decomp1(&view.matrix) != GSL_SUCCESS) return false;
  return gsl_linalg_cholesky_invert(&view.matrix) == GSL_SUCCESS;
}

// Errors from the second derivatives of chi2 at the minimum (what Minuit's HESSE gives):
// V = 2 H^-1 with H the derivative of the analytic gradient 2 J^T r.
void ComputeErrors(Problem& problem, Scratch& s, Result& result) {
  const int n = problem.Npoints(), nf = problem.Nfree();
  const size_t nn = static_cast<size_t>(n), nfs = static_cast<size_t>(nf);
  s.jp.resize(nn * nfs);
  s.rShift.resize(nn);
  s.jShift.resize(nn * nfs);
  s.g.assign(nfs, 0.0);
  s.gShift.assign(2 * nfs, 0.0);
  s.hessian.assign(nfs * nfs, 0.0);
  s.covariance.assign(nfs * nfs, 0.0);
  auto gradient = [&](double* g, bool atMinimum) {
    if (atMinimum) std::copy(s.r.begin(), s.r.begin() + n, s.rShift.begin());
    else problem.Residuals(s.rShift.data());
    problem.JacobianP(s.jShift.data());
    for (int k = 0; k < nf; ++k) {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += s.rShift[static_cast<size_t>(i)] * s.jShift[static_cast<size_t>(i) * nfs + static_cast<size_t>(k)];
      g[k] = 2 * sum;
    }
  };
  gradient(s.g.data(), true);
  std::copy(s.jShift.begin(), s.jShift.end(), s.jp.begin());
  // Central differences of the gradient with a step of 1e-5 of the parameter's scale. Forward
  // ones are off by about the step in every element, which strongly correlated parameters (a
  // Gaussian's height and width) turn into errors off by several permille.
  double* p = problem.Parameters();
  for (int k = 0; k < nf; ++k) {
    const int index = s.freeIndex[static_cast<size_t>(k)];
    const double saved = p[index], h = problem.Step(k);
    p[index] = saved + h;
    gradient(s.gShift.data(), false);
    p[index] = saved - h;
    gradient(s.gShift.data() + nf, false);
    p[index] = saved;
    for (int j = 0; j < nf; ++j)
      s.hessian[static_cast<size_t>(j) * nfs + static_cast<size_t>(k)] =
          (s.gShift[static_cast<size_t>(j)] - s.gShift[static_cast<size_t>(nf + j)]) / (2 * h);
  }
  for (int j = 0; j < nf; ++j)
    for (int k = 0; k < j; ++k) {
      double avg = 0.5 * (s.hessian[static_cast<size_t>(j) * nfs + static_cast<size_t>(k)] + s.hessian[static_cast<size_t>(k) * nfs + static_cast<size_t>(j)]);
      s.hessian[static_cast<size_t>(j) * nfs + static_cast<size_t>(k)] = s.hessian[static_cast<size_t>(k) * nfs + static_cast<size_t>(j)] = avg;
    }
  // As Minuit: the covariance in the internal coordinates u, V = 2 H_u^-1 with
  // H_u = D H D + diag(g p''(u)) (D = dp/du), which stays regular for a parameter pushed against a
  // limit; external errors from V by the transformation. When H_u is not positive definite, the
  // linearised (J^T J)^-1 in the external coordinates.
  const double* u = s.u.data();
  s.covariance.assign(nfs * nfs, 0.0);
  std::vector<double>& gu = s.gShift;
  gu.assign(nfs, 0.0);
  for (int j = 0; j < nf; ++j) {
    gu[static_cast<size_t>(j)] = problem.DpDu(j, u) * s.g[static_cast<size_t>(j)];
    for (int k = 0; k < nf; ++k)
      s.covariance[static_cast<size_t>(j) * nfs + static_cast<size_t>(k)] =
          problem.DpDu(j, u) * s.hessian[static_cast<size_t>(j) * nfs + static_cast<size_t>(k)] * problem.DpDu(k, u);
    s.covariance[static_cast<size_t>(j) * nfs + static_cast<size_t>(j)] += s.g[static_cast<size_t>(j)] * problem.D2pDu2(j, u);
  }
  bool internal = InvertSymmetric(s.covariance.data(), nf);
  if (internal) {
    for (double& c : s.covariance) c *= 2;
  } else {
    for (int j = 0; j < nf; ++j)
      for (int k = 0; k < nf; ++k) {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += s.jp[static_cast<size_t>(i) * nfs + static_cast<size_t>(j)] * s.jp[static_cast<size_t>(i) * nfs + static_cast<size_t>(k)];
        s.covariance[static_cast<size_t>(j) * nfs + static_cast<size_t>(k)] = sum;
      }
    if (!InvertSymmetric(s.covariance.data(), nf)) std::fill(s.covariance.begin(), s.covariance.end(), 0.0);
    for (int j = 0; j < nf; ++j) gu[static_cast<size_t>(j)] = s.g[static_cast<size_t>(j)];
  }
  // Estimated distance to the minimum: g^T V g / 4 (= g^T H^-1 g / 2), in the coordinates of V.
  double edm = 0;
  for (int j = 0; j < nf; ++j)
    for (int k = 0; k < nf; ++k) edm += gu[static_cast<size_t>(j)] * s.covariance[static_cast<size_t>(j) * nfs + static_cast<size_t>(k)] * gu[static_cast<size_t>(k)];
  result.edm = std::fabs(edm) / 4;
  result.gradient.assign(s.g.begin(), s.g.end());
  for (int k = 0; k < nf; ++k) {
    const double v = s.covariance[static_cast<size_t>(k) * nfs + static_cast<size_t>(k)];
    const double sigma = v > 0 ? std::sqrt(v) : 0.0;
    double error = sigma;
    // A limited parameter's error: half the external interval of u -/+ its internal error.
    if (internal && problem.Limited(k))
      error = 0.5 * std::fabs(problem.External(k, u[k] + sigma) - problem.External(k, u[k] - sigma));
    result.errors[static_cast<size_t>(s.freeIndex[static_cast<size_t>(k)])] = error;
  }
}

// Stops when the expected decrease of chi2 to the minimum is below this: far inside Minuit's
// criterion (2e-5), so the minimum is found to precision, without iterating on rounding noise.
constexpr double kStopEdm = 1e-10;

// The expected decrease of chi2 to the minimum of the linearised problem at the solver's
// position, g^T (J^T J)^-1 g with g = J^T r.
double LinearisedEdm(gsl_multifit_nlinear_workspace* w, Scratch& s) {
  const gsl_matrix* J = gsl_multifit_nlinear_jac(w);
  const gsl_vector* r = gsl_multifit_nlinear_residual(w);
  const size_t n = J->size1, p = J->size2;
  s.g.assign(p, 0.0);
  s.hessian.assign(p * p, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double* row = J->data + i * J->tda;
    const double ri = r->data[i * r->stride];
    for (size_t j = 0; j < p; ++j) {
      s.g[j] += row[j] * ri;
      for (size_t k = 0; k <= j; ++k) s.hessian[j * p + k] += row[j] * row[k];
    }
  }
  for (size_t j = 0; j < p; ++j)
    for (size_t k = 0; k < j; ++k) s.hessian[k * p + j] = s.hessian[j * p + k];
  gsl_matrix_view a = gsl_matrix_view_array(s.hessian.data(), p, p);
  if (gsl_linalg_cholesky_decomp1(&a.matrix) != GSL_SUCCESS) return GSL_POSINF;
  s.gShift.assign(s.g.begin(), s.g.end());
  gsl_vector_view z = gsl_vector_view_array(s.gShift.data(), p);
  gsl_linalg_cholesky_svx(&a.matrix, &z.vector);
  double edm = 0;
  for (size_t j = 0; j < p; ++j) edm += s.g[j] * s.gShift[j];
  return edm;
}

// Nonlinear least squares with GSL's trust-region solver.
Result SolveNonlinear(TF1* f1, const FitData& data) {
  InstallGslErrorHandling();
  Tuning& tuning = GetTuning();
  Scratch& s = ThreadScratch();
  Problem problem(f1, data, s, tuning.analyticDerivatives);
  Result result;
  result.errors.assign(static_cast<size_t>(f1->GetNpar()), 0.0);
  const int n = data.Size(), nf = problem.Nfree();
  if (nf == 0) {
    s.r.resize(static_cast<size_t>(n));
    problem.Residuals(s.r.data());
    for (int i = 0; i < n; ++i) result.chi2 += s.r[static_cast<size_t>(i)] * s.r[static_cast<size_t>(i)];
    result.calls = problem.Calls();
    return result;
  }
  if (n < nf) {
    // GSL needs at least as many residuals as parameters; ROOT's Minuit also gives up here.
    result.status = 5;
    s.r.resize(static_cast<size_t>(n));
    problem.Residuals(s.r.data());
    for (int i = 0; i < n; ++i) result.chi2 += s.r[static_cast<size_t>(i)] * s.r[static_cast<size_t>(i)];
    return result;
  }
  s.u.resize(static_cast<size_t>(nf));
  problem.ToInternal(s.u.data());

  thread_local WorkspaceCache cache;
  gsl_multifit_nlinear_workspace* w = nullptr;
  if (tuning.reuseWorkspaces) {
    w = cache.Get(static_cast<size_t>(n), static_cast<size_t>(nf));
  } else {
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    w = gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, static_cast<size_t>(n), static_cast<size_t>(nf));
  }
  gsl_multifit_nlinear_fdf fdf;
  fdf.f = ResidualCallback;
  // Always our Jacobian: analytic, or central differences of the residuals. GSL's own forward
  // differences stall short of the minimum on effective-variance residuals.
  fdf.df = JacobianCallback;
  fdf.fvv = nullptr;
  fdf.n = static_cast<size_t>(n);
  fdf.p = static_cast<size_t>(nf);
  fdf.params = &problem;
  gsl_vector_view u0 = gsl_vector_view_array(s.u.data(), static_cast<size_t>(nf));
  gsl_multifit_nlinear_init(&u0.vector, &fdf, w);

  // Minuit's call limit 1000 + 100 npar + 5 npar^2, counted here in iterations.
  const int maxIterations = 200 + 20 * nf;
  int status = 4;
  s.work.resize(static_cast<size_t>(nf));  // the position before the last step
  for (int iter = 0; iter < maxIterations; ++iter) {
    gsl_vector* before = gsl_multifit_nlinear_position(w);
    for (int k = 0; k < nf; ++k) s.work[static_cast<size_t>(k)] = gsl_vector_get(before, static_cast<size_t>(k));
    int rc = gsl_multifit_nlinear_iterate(w);
    if (rc == GSL_ENOPROG) {
      status = 0;  // no further decrease possible: judged by the EDM below
      break;
    }
    if (rc != GSL_SUCCESS) {
      status = 5;
      break;
    }
    int info = 0;
    if (gsl_multifit_nlinear_test(1e-9, 1e-12, 1e-14, &info, w) == GSL_SUCCESS ||
        LinearisedEdm(w, s) < kStopEdm) {
      status = 0;
      break;
    }
  }
  gsl_vector* x = gsl_multifit_nlinear_position(w);
  result.lastStep.assign(static_cast<size_t>(nf), 0.0);
  for (int k = 0; k < nf; ++k) {
    s.u[static_cast<size_t>(k)] = gsl_vector_get(x, static_cast<size_t>(k));
    const double du = s.u[static_cast<size_t>(k)] - s.work[static_cast<size_t>(k)];
    result.lastStep[static_cast<size_t>(k)] = std::fabs(du * problem.DpDu(k, s.u.data()));
  }
  if (!tuning.reuseWorkspaces) gsl_multifit_nlinear_free(w);
  problem.FromInternal(s.u.data());
  s.r.resize(static_cast<size_t>(n));
  problem.Residuals(s.r.data());
  for (int i = 0; i < n; ++i) result.chi2 += s.r[static_cast<size_t>(i)] * s.r[static_cast<size_t>(i)];
  if (!std::isfinite(result.chi2)) status = 5;
  ComputeErrors(problem, s, result);
  // Minuit's convergence criterion EDM < 0.002 * tolerance (0.01).
  if (status == 0 && !(result.edm < 2e-5 * std::max(1.0, result.chi2))) status = 3;
  result.status = status;
  result.calls = problem.Calls();
  return result;
}

// A polynomial without x errors is linear in its parameters: weighted linear least squares.
Result SolveLinear(TF1* f1, const FitData& data) {
  InstallGslErrorHandling();
  Result result;
  result.linear = true;
  const int npar = f1->GetNpar(), n = data.Size();
  result.errors.assign(static_cast<size_t>(npar), 0.0);
  std::vector<int> freeIndex;
  for (int k = 0; k < npar; ++k)
    if (!f1->IsFixed(k)) freeIndex.push_back(k);
  const int nf = static_cast<int>(freeIndex.size());
  const double* p0 = f1->GetParameters();
  if (nf == 0 || n < nf) {
    result.status = nf == 0 ? 0 : 5;
    for (int i = 0; i < n; ++i) {
      double x = data.x[static_cast<size_t>(i)];
      double e = data.kind == ErrorKind::kNone ? 1.0 : data.ey[static_cast<size_t>(i)];
      double d = (data.y[static_cast<size_t>(i)] - f1->EvalPar(&x, p0)) / e;
      result.chi2 += d * d;
    }
    return result;
  }
  gsl_matrix* X = gsl_matrix_alloc(static_cast<size_t>(n), static_cast<size_t>(nf));
  gsl_vector* y = gsl_vector_alloc(static_cast<size_t>(n));
  gsl_vector* wts = gsl_vector_alloc(static_cast<size_t>(n));
  gsl_vector* c = gsl_vector_alloc(static_cast<size_t>(nf));
  gsl_matrix* cov = gsl_matrix_alloc(static_cast<size_t>(nf), static_cast<size_t>(nf));
  gsl_multifit_linear_workspace* work = gsl_multifit_linear_alloc(static_cast<size_t>(n), static_cast<size_t>(nf));
  for (int i = 0; i < n; ++i) {
    const double x = data.x[static_cast<size_t>(i)];
    // Fixed parameters move to the left-hand side.
    double target = data.y[static_cast<size_t>(i)];
    double power = 1;
    for (int k = 0, col = 0; k < npar; ++k, power *= x) {
      if (col < nf && freeIndex[static_cast<size_t>(col)] == k) gsl_matrix_set(X, static_cast<size_t>(i), static_cast<size_t>(col++), power);
      else target -= p0[k] * power;
    }
    gsl_vector_set(y, static_cast<size_t>(i), target);
    const double e = data.kind == ErrorKind::kNone ? 1.0 : data.ey[static_cast<size_t>(i)];
    gsl_vector_set(wts, static_cast<size_t>(i), 1.0 / (e * e));
  }
  double chi2 = 0;
  int rc = gsl_multifit_wlinear(X, wts, y, c, cov, &chi2, work);
  result.status = rc == GSL_SUCCESS ? 0 : 5;
  std::vector<double> p(p0, p0 + npar);
  for (int col = 0; col < nf; ++col) {
    p[static_cast<size_t>(freeIndex[static_cast<size_t>(col)])] = gsl_vector_get(c, static_cast<size_t>(col));
    double v = gsl_matrix_get(cov, static_cast<size_t>(col), static_cast<size_t>(col));
    result.errors[static_cast<size_t>(freeIndex[static_cast<size_t>(col)])] = v > 0 ? std::sqrt(v) : 0.0;
  }
  f1->SetParameters(p.data());
  result.chi2 = chi2;
  gsl_multifit_linear_free(work);
  gsl_matrix_free(cov);
  gsl_vector_free(c);
  gsl_vector_free(wts);
  gsl_vector_free(y);
  gsl_matrix_free(X);
  return result;
}

// ROOT's start values for "gaus" from the selected points: the moments of the values, and the
// sigma limited to [0, 10 rms]. False (nothing set) when the values do not sum to a positive total.
bool GausStart(const FitData& data, double* start, double& sigmaLimit) {
  const int n = data.Size();
  if (n == 0) return false;
  double allcha = 0, sumx = 0, sumx2 = 0, valmax = 0;
  double binwidth = data.x[static_cast<size_t>(n - 1)] - data.x[0];
  if (binwidth <= 0) binwidth = 1;
  for (int i = 0; i < n; ++i) {
    const double x = data.x[static_cast<size_t>(i)], v = data.y[static_cast<size_t>(i)];
    allcha += v;
    sumx += v * x;
    sumx2 += v * x * x;
    if (v > valmax) valmax = v;
    if (i > 0) {
      const double dx = x - data.x[static_cast<size_t>(i - 1)];
      if (dx < binwidth) binwidth = dx;
    }
  }
  if (allcha <= 0) return false;
  const double mean = sumx / allcha;
  double rms = sumx2 / allcha - mean * mean;
  rms = rms > 0 ? std::sqrt(rms) : binwidth * n / 4;
  start[0] = 0.5 * (valmax + binwidth * allcha / (2.506628 * rms));
  start[1] = mean;
  start[2] = rms;
  sigmaLimit = 10 * rms;
  return true;
}

void InitGaus(TF1* f1, const FitData& data) {
  double start[3], sigmaLimit = 0;
  if (!GausStart(data, start, sigmaLimit)) return;
  for (int k = 0; k < 3; ++k) f1->SetParameter(k, start[k]);
  f1->SetParLimits(2, 0, sigmaLimit);
}

// ---- the fixed-size solver for the built-in shapes ----------------------------------------------

constexpr int kMaxPar = kMaxShapeParameters;

// Minuit's stopping rule: the estimated distance to the minimum below 0.002 x tolerance x up, with
// ROOT's default tolerance 0.01 and up = 1 for a chi2.
constexpr double kEdmTolerance = 0.002 * 0.01;

// Cholesky factor of the symmetric n x n matrix `a` (row-major, lower triangle read) into `l`.
// kN > 0: built for n = kN, its loops unrolled (the same operations in the same order).
template <int kN> bool CholeskyOf(const double* a, int n, double* l) {
  if constexpr (kN > 0) n = kN;
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
    if (!(d > 0)) return false;
    d = std::sqrt(d);
    l[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double v = a[i * n + j];
      for (int k = 0; k < j; ++k) v -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = v / d;
    }
  }
  return true;
}
// Solves L L^T x = b.
template <int kN> void CholeskySolveOf(const double* l, int n, const double* b, double* x) {
  if constexpr (kN > 0) n = kN;
  for (int i = 0; i < n; ++i) {
    double v = b[i];
    for (int k = 0; k < i; ++k) v -= l[i * n + k] * x[k];
    x[i] = v / l[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double v = x[i];
    for (int k = i + 1; k < n; ++k) v -= l[k * n + i] * x[k];
    x[i] = v / l[i * n + i];
  }
}
// Three free parameters (a Gaussian) is the case of nearly every fit.
bool Cholesky(const double* a, int n, double* l) { return n == 3 ? CholeskyOf<3>(a, n, l) : CholeskyOf<0>(a, n, l); }
void CholeskySolve(const double* l, int n, const double* b, double* x) {
  if (n == 3) CholeskySolveOf<3>(l, n, b, x);
  else CholeskySolveOf<0>(l, n, b, x);
}
// The inverse of the symmetric positive-definite matrix `a` in place.
bool InvertSmall(double* a, int n) {
  double l[kMaxPar * kMaxPar], column[kMaxPar], unit[kMaxPar], inverse[kMaxPar * kMaxPar];
  if (!Cholesky(a, n, l)) return false;
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n; ++i) unit[i] = i == k ? 1 : 0;
    CholeskySolve(l, n, unit, column);
    for (int i = 0; i < n; ++i) inverse[i * n + k] = column[i];
  }
  std::copy(inverse, inverse + n * n, a);
  return true;
}

// Several points at once: GCC's vector types, which compile to the SIMD registers of whatever
// the build targets (two lanes of SSE2 at least). The lanes are summed in a fixed order at the end
// of a pass, so the result does not depend on anything but the points.
constexpr int kLanes = 4;
// The lane helpers are always inlined: no vector crosses a call, whatever the target.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));
using LaneBits = long long __attribute__((vector_size(kLanes * sizeof(long long))));

[[gnu::always_inline]] inline Lanes Broadcast(double v) { return Lanes{} + v; }
[[gnu::always_inline]] inline Lanes Load(const std::vector<double>& v, int i) {
  Lanes out;
  std::memcpy(&out, v.data() + i, sizeof out);
  return out;
}
[[gnu::always_inline]] inline double Sum(Lanes v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// e^x for x <= 0, to within one unit in the last place, in every lane: x = k ln2 + r with
// |r| <= ln2 / 2, e^r from the classic rational form 1 + 2r / (R(r^2) - r) with R's polynomial
// in r^2 (Remez, error below 2^-59), 2^k from the exponent bits. Below -700, far under any value
// a fit sees, it gives e^-700.
[[gnu::always_inline]] inline Lanes ExpNonPositive(Lanes x) {
  const Lanes floor = Broadcast(-700.0);
  x = x < floor ? floor : x;
  const Lanes shifter = Broadcast(0x1.8p52);  // adding it rounds to an integer in the low bits
  const Lanes kd = x * Broadcast(1.44269504088896338700e+00) + shifter;
  const Lanes k = kd - shifter;
  // ln 2 in two parts, the first with trailing zero bits so that k ln2hi is exact.
  const Lanes hi = x - k * Broadcast(6.93147180369123816490e-01);
  const Lanes lo = k * Broadcast(1.90821492927058770002e-10);
  const Lanes r = hi - lo;
  const Lanes t = r * r;
  const Lanes c =
      r - t * (Broadcast(1.66666666666666019037e-01) +
               t * (Broadcast(-2.77777777770155933842e-03) +
                    t * (Broadcast(6.61375632143793436117e-05) +
                         t * (Broadcast(-1.65339022054652515390e-06) + t * Broadcast(4.13813679705723846039e-08)))));
  const Lanes er = Broadcast(1.0) - ((lo - (r * c) / (Broadcast(2.0) - c)) - hi);
  // The bits moved by memcpy (a register move once compiled): std::bit_cast of vector types
  // trips the undefined-behaviour sanitizer of this compiler.
  LaneBits bits;
  std::memcpy(&bits, &kd, sizeof bits);
  const LaneBits exponent = (bits - 0x4338000000000000LL + 1023) << 52;
  Lanes scale;
  std::memcpy(&scale, &exponent, sizeof scale);
  return er * scale;
}

// The selected points laid out for the lanes, padded to a whole number of them: the squared
// errors for an effective variance, else the weight 1/ey (1 without errors); padding weighs 0.
struct LanePoints {
  int n = 0;
  std::vector<double> x, y, ey2, ex2, weight, valid;
  void Take(const FitData& data) {
    const int size = data.Size();
    n = (size + kLanes - 1) / kLanes * kLanes;
    for (auto* v : {&x, &y, &ey2, &ex2, &weight, &valid}) v->assign(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < size; ++i) {
      const size_t k = static_cast<size_t>(i);
      x[k] = data.x[k];
      y[k] = data.y[k];
      valid[k] = 1;
      switch (data.kind) {
        case ErrorKind::kNone: weight[k] = 1; break;
        case ErrorKind::kValue: weight[k] = 1.0 / data.ey[k]; break;
        case ErrorKind::kCoordinate:
          ey2[k] = data.ey[k] * data.ey[k];
          ex2[k] = data.ex[k] * data.ex[k];
          break;
      }
    }
    // Padding in the coordinate case: valid 0 gives weight 0 (e2 stays positive via ey2 = 1).
    for (int i = size; i < n; ++i) ey2[static_cast<size_t>(i)] = 1;
  }
};
LanePoints& ThreadLanePoints() {
  thread_local LanePoints points;
  return points;
}

// The Gaussian p[0] exp(-t^2 / 2), t = (x - p[1]) / p[2], the shape of nearly every fit of the
// analysis, over the points in one branch-free pass, kLanes at a time: chi2, b = J^T r and the
// lower triangle of A = J^T J (J = dr/dp, r the normalised residuals), and with kSecond also of
// S = sum r d2r/dp2, the rest of chi2's curvature. With x errors (kCoordinate) the weight of a
// residual is 1 / sqrt(ey^2 + ex^2 s^2), s = df/dx the slope, and moves with the parameters.
// Per point one exponential and one square root; lanes past the last point weigh 0. The loops
// over parameters and lanes are unrolled (a tenth fewer instructions). Built also
// for AVX2 where the processor has it: the same operations lane by lane, the same numbers.
// (clang builds, the fuzzing ones, have no clones of function templates: one version there.)
template <bool kCoordinate, bool kSecond>
ROOTLITE_AVX2_CLONES double GaussianSums(const LanePoints& pts, const double* p,
                                                                       double* b, double* a, double* second) {
  const double inv = 1.0 / p[2];
  const Lanes amplitude = Broadcast(p[0]), mean = Broadcast(p[1]), q = Broadcast(inv), q2 = Broadcast(inv * inv),
              one = Broadcast(1.0), two = Broadcast(2.0), three = Broadcast(3.0), zero = Broadcast(0.0);
  Lanes chi2{}, sb[3]{}, sa[6]{}, ss[6]{};
  for (int i = 0; i < pts.n; i += kLanes) {
    const Lanes t = (Load(pts.x, i) - mean) * q;
    const Lanes t2 = t * t;
    const Lanes e = ExpNonPositive(Broadcast(-0.5) * t2);
    const Lanes f = amplitude * e;
    const Lanes d = Load(pts.y, i) - f;
    // df/dp
    const Lanes fa[3] = {e, f * t * q, f * t2 * q};
    // d2f/dp2, in the order 00 10 11 20 21 22.
    const Lanes faa[6] = {zero, e * t * q, f * (t2 - one) * q2, e * t2 * q, f * t * (t2 - two) * q2,
                          f * t2 * (t2 - three) * q2};
    Lanes w, dr[3];
    Lanes ex2{}, sl[3]{}, wa[3]{};
    if constexpr (kCoordinate) {
      ex2 = Load(pts.ex2, i);
      const Lanes slope = zero - fa[1];
      const Lanes e2 = Load(pts.ey2, i) + ex2 * slope * slope;
      Lanes root;
      #pragma GCC unroll 8
      for (int l = 0; l < kLanes; ++l) root[l] = std::sqrt(e2[l]);
      w = e2 > zero ? Load(pts.valid, i) / root : zero;
      // ds/dp = -d2f/dmean dp, and dw/dp = -ex^2 s w^3 ds/dp.
      sl[0] = zero - faa[1];
      sl[1] = zero - faa[2];
      sl[2] = zero - faa[4];
      const Lanes c = zero - ex2 * slope * w * w * w;
      #pragma GCC unroll 8
      for (int k = 0; k < 3; ++k) wa[k] = c * sl[k];
      #pragma GCC unroll 8
      for (int k = 0; k < 3; ++k) dr[k] = d * wa[k] - fa[k] * w;
      if constexpr (kSecond) {
        // d2s/dp2 (s = -df/dmean), in the same order.
        const Lanes q3 = q2 * q;
        const Lanes saa[6] = {zero,
                              zero - e * (t2 - one) * q2,
                              zero - f * t * (t2 - three) * q3,
                              zero - e * t * (t2 - two) * q2,
                              zero - f * (t2 * t2 - Broadcast(5.0) * t2 + two) * q3,
                              zero - f * t * (t2 * t2 - Broadcast(7.0) * t2 + Broadcast(6.0)) * q3};
        const Lanes r = d * w;
        const Lanes w3 = w * w * w, w5 = w3 * w * w;
        const int rows[6] = {0, 1, 1, 2, 2, 2}, cols[6] = {0, 0, 1, 0, 1, 2};
        #pragma GCC unroll 8
        for (int m = 0; m < 6; ++m) {
          const int j = rows[m], k = cols[m];
          const Lanes wjk = zero - ex2 * (sl[j] * sl[k] + slope * saa[m]) * w3 +
                            three * ex2 * ex2 * slope * slope * sl[j] * sl[k] * w5;
          const Lanes rjk = d * wjk - faa[m] * w - fa[j] * wa[k] - fa[k] * wa[j];
          ss[m] += r * rjk;
        }
      }
    } else {
      w = Load(pts.weight, i);
      #pragma GCC unroll 8
      for (int k = 0; k < 3; ++k) dr[k] = zero - fa[k] * w;
      if constexpr (kSecond) {
        const Lanes rw = d * w * w;
        #pragma GCC unroll 8
        for (int m = 0; m < 6; ++m) ss[m] += zero - rw * faa[m];
      }
    }
    const Lanes r = d * w;
    chi2 += r * r;
    #pragma GCC unroll 8
    for (int k = 0; k < 3; ++k) sb[k] += dr[k] * r;
    sa[0] += dr[0] * dr[0];
    sa[1] += dr[1] * dr[0];
    sa[2] += dr[1] * dr[1];
    sa[3] += dr[2] * dr[0];
    sa[4] += dr[2] * dr[1];
    sa[5] += dr[2] * dr[2];
  }
  #pragma GCC unroll 8
  for (int k = 0; k < 3; ++k) b[k] = Sum(sb[k]);
  // Lower triangle in order 00 10 11 20 21 22 into the full 3 x 3 matrices.
  const int cells[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  #pragma GCC unroll 8
  for (int m = 0; m < 6; ++m) {
    const int j = cells[m][0], k = cells[m][1];
    a[j * 3 + k] = a[k * 3 + j] = Sum(sa[m]);
    if constexpr (kSecond) second[j * 3 + k] = second[k * 3 + j] = Sum(ss[m]);
  }
  return Sum(chi2);
}

// The chi2 of a built-in shape on the selected points, with the free parameters seen through
// Minuit's transformation p = lo + (hi - lo) (sin u + 1) / 2 where they are limited.
class ShapeProblem {
 public:
  ShapeProblem(const ShapeModel& m, const FitData& data) : fF(*m.function), fData(data), fNpar(m.npar) {
    fShape = fF.GetShape();
    for (int i = 0; i < fNpar; ++i) {
      fP[i] = m.params[static_cast<size_t>(i)];
      const double lo = m.parMin[static_cast<size_t>(i)], hi = m.parMax[static_cast<size_t>(i)];
      if (lo * hi != 0 && lo >= hi) continue;  // fixed
      const int k = fNfree++;
      fFree[k] = i;
      fLimited[k] = lo < hi;
      fLo[k] = lo;
      fHi[k] = hi;
      // ROOT's starting step: a tenth of the limits, or 0.3 of the value; it sets the scale of
      // the differences that give the second derivatives.
      fScale[k] = fLimited[k] ? 0.1 * (hi - lo) : (fP[i] != 0 ? 0.3 * std::fabs(fP[i]) : 0.3);
      if (fLimited[k]) fP[i] = std::clamp(fP[i], lo, hi);
    }
    fGaus = fShape == TF1::EShape::kGaus;
    if (fGaus) fPoints.Take(data);
    if (data.Size() > 0) {
      const auto [lo, hi] = std::minmax_element(data.x.begin(), data.x.end());
      fXmin = *lo;
      fXmax = *hi;
    }
  }

  int Nfree() const { return fNfree; }
  int Free(int k) const { return fFree[k]; }
  long Calls() const { return fCalls; }
  double* P() { return fP; }
  bool Limited(int k) const { return fLimited[k]; }

  // A Gaussian whose centre has left the points by more than their span or by more than five
  // widths, or whose width has shrunk below a quarter of their spacing, no longer describes a
  // peak in them: the points fix its parameters no more (the chi2 falls on along a valley to
  // infinity, or is flat), and Minuit would end such a fit at its call limit or without an error
  // matrix. Seen in samples without beam, where the fit follows the noise.
  bool PeakLost() const {
    if (!fGaus || fData.Size() < 2) return false;
    const double span = fXmax - fXmin, spacing = span / (fData.Size() - 1), width = std::fabs(fP[2]);
    const double outside = std::max({fXmin - fP[1], fP[1] - fXmax, 0.0});
    return outside > span || outside > 5 * width || width < 0.25 * spacing;
  }

  void ToInternal(double* u) const {
    for (int k = 0; k < fNfree; ++k) {
      const double p = fP[fFree[k]];
      if (!fLimited[k]) {
        u[k] = p;
        continue;
      }
      // A start on a limit would sit where dp/du = 0, and never move: start just inside.
      constexpr double kEdge = M_PI / 2 - 0.05;
      u[k] = std::clamp(std::asin(std::clamp(2 * (p - fLo[k]) / (fHi[k] - fLo[k]) - 1, -1.0, 1.0)), -kEdge, kEdge);
    }
  }
  double External(int k, double u) const {
    return fLimited[k] ? fLo[k] + 0.5 * (fHi[k] - fLo[k]) * (std::sin(u) + 1) : u;
  }
  void FromInternal(const double* u) {
    for (int k = 0; k < fNfree; ++k) fP[fFree[k]] = External(k, u[k]);
  }
  double DpDu(int k, const double* u) const { return fLimited[k] ? 0.5 * (fHi[k] - fLo[k]) * std::cos(u[k]) : 1.0; }
  double D2pDu2(int k, const double* u) const { return fLimited[k] ? -0.5 * (fHi[k] - fLo[k]) * std::sin(u[k]) : 0.0; }
  // Scale of free parameter k for finite differences.
  double Scale(int k) const { return std::max(std::fabs(fP[fFree[k]]), fScale[k]); }

  // One pass over the points at the current parameters: chi2, b = J^T r and A = J^T J, J = dr/dp
  // over the free parameters (r the normalised residuals).
  double Evaluate(double* b, double* a) {
    ++fCalls;
    double bAll[kMaxPar], aAll[kMaxPar * kMaxPar];
    double chi2;
    if (fGaus) {
      chi2 = GausPass(bAll, aAll);
    } else {
      chi2 = ShapePass(bAll, aAll);
    }
    // The free parameters' part; A is kept in full (upper triangle mirrored).
    const int nf = fNfree;
    for (int j = 0; j < nf; ++j) {
      b[j] = bAll[fFree[j]];
      for (int k = 0; k <= j; ++k) a[j * nf + k] = a[k * nf + j] = aAll[fFree[j] * fNpar + fFree[k]];
    }
    return chi2;
  }

  // As Evaluate, and for the Gaussian also the rest of chi2's curvature, kept for
  // AnalyticHessian at the same parameters: for the step expected to end the minimisation.
  double EvaluateWithCurvature(double* b, double* a) {
    if (!fGaus) return Evaluate(b, a);
    ++fCalls;
    double bAll[3];
    const double chi2 = fData.kind == ErrorKind::kCoordinate
                            ? GaussianSums<true, true>(fPoints, fP, bAll, fCurvatureA, fCurvatureS)
                            : GaussianSums<false, true>(fPoints, fP, bAll, fCurvatureA, fCurvatureS);
    std::copy(fP, fP + 3, fCurvatureAt);
    fCurvatureKept = true;
    const int nf = fNfree;
    for (int j = 0; j < nf; ++j) {
      b[j] = bAll[fFree[j]];
      for (int k = 0; k <= j; ++k) a[j * nf + k] = a[k * nf + j] = fCurvatureA[fFree[j] * 3 + fFree[k]];
    }
    return chi2;
  }

  // For the Gaussian: the Hessian of chi2, 2 (J^T J + sum r d2r/dp2), over the free parameters
  // at the current parameters, in one pass (none where EvaluateWithCurvature was there last);
  // false for other shapes.
  bool AnalyticHessian(double* hessian) {
    if (!fGaus) return false;
    if (!fCurvatureKept || !std::equal(fP, fP + 3, fCurvatureAt)) {
      double b[3];
      ++fCalls;
      if (fData.kind == ErrorKind::kCoordinate) GaussianSums<true, true>(fPoints, fP, b, fCurvatureA, fCurvatureS);
      else GaussianSums<false, true>(fPoints, fP, b, fCurvatureA, fCurvatureS);
      std::copy(fP, fP + 3, fCurvatureAt);
      fCurvatureKept = true;
    }
    const int nf = fNfree;
    for (int j = 0; j < nf; ++j)
      for (int k = 0; k <= j; ++k) {
        const int jk = fFree[j] * 3 + fFree[k];
        hessian[j * nf + k] = hessian[k * nf + j] = 2 * (fCurvatureA[jk] + fCurvatureS[jk]);
      }
    return true;
  }

 private:
  double GausPass(double* b, double* a) const {
    return fData.kind == ErrorKind::kCoordinate ? GaussianSums<true, false>(fPoints, fP, b, a, nullptr)
                                                : GaussianSums<false, false>(fPoints, fP, b, a, nullptr);
  }

  // Any other built-in shape through its analytic value, gradient and slope.
  double ShapePass(double* b, double* a) const {
    const int np = fNpar;
    std::fill(b, b + np, 0.0);
    std::fill(a, a + np * np, 0.0);
    const int n = fData.Size();
    const double* xs = fData.x.data();
    const double* ys = fData.y.data();
    const double* eys = fData.ey.data();
    const double* exs = fData.ex.data();
    const bool coordinate = fData.kind == ErrorKind::kCoordinate;
    double chi2 = 0;
    double grad[kMaxPar], slopeGrad[kMaxPar], dr[kMaxPar];
    for (int i = 0; i < n; ++i) {
      double r = 0, slope = 0;
      const double f = fF.EvalShape(xs[i], fP, grad, coordinate ? &slope : nullptr, coordinate ? slopeGrad : nullptr);
      const double d = ys[i] - f;
      switch (fData.kind) {
        case ErrorKind::kNone:
          r = d;
          for (int j = 0; j < np; ++j) dr[j] = -grad[j];
          break;
        case ErrorKind::kValue: {
          const double w = 1.0 / eys[i];
          r = d * w;
          for (int j = 0; j < np; ++j) dr[j] = -grad[j] * w;
          break;
        }
        case ErrorKind::kCoordinate: {
          // Effective variance ey^2 + (ex f')^2; the weight moves with the slope.
          const double e2 = eys[i] * eys[i] + exs[i] * exs[i] * slope * slope;
          if (!(e2 > 0)) {
            r = 0;
            for (int j = 0; j < np; ++j) dr[j] = 0;
            break;
          }
          const double s = std::sqrt(e2);
          r = d / s;
          const double c = d * exs[i] * exs[i] * slope / (s * e2);
          for (int j = 0; j < np; ++j) dr[j] = -grad[j] / s - c * slopeGrad[j];
          break;
        }
      }
      chi2 += r * r;
      for (int j = 0; j < np; ++j) {
        b[j] += dr[j] * r;
        for (int k = 0; k <= j; ++k) a[j * np + k] += dr[j] * dr[k];
      }
    }
    return chi2;
  }

  const TF1& fF;
  const FitData& fData;
  LanePoints& fPoints = ThreadLanePoints();
  TF1::EShape fShape;
  bool fGaus = false;
  int fNpar, fNfree = 0;
  long fCalls = 0;
  double fP[kMaxPar]{};
  int fFree[kMaxPar]{};
  bool fLimited[kMaxPar]{};
  double fLo[kMaxPar]{}, fHi[kMaxPar]{}, fScale[kMaxPar]{};
  double fXmin = 0, fXmax = 0;  // range of the points' x
  // J^T J and sum r d2r/dp2 of the Gaussian at fCurvatureAt.
  bool fCurvatureKept = false;
  double fCurvatureAt[3]{}, fCurvatureA[9]{}, fCurvatureS[9]{};
};

// What a summary printout needs of a finished fit.
struct Summary {
  double chi2 = 0, edm = 0;
  long calls = 0;
  int status = 0;
  bool linear = false;
  int nfree = 0;
  const double* lastStep = nullptr;  // |last step| of the free parameters
  const double* gradient = nullptr;  // d chi2 / dp of the free parameters
};

struct ShapeSummary {
  double lastStep[kMaxPar]{}, gradient[kMaxPar]{};
};

// Levenberg-Marquardt on the normal equations, everything on the stack: the problems have at most
// kMaxPar parameters. Stops when the estimated distance to the minimum, b^T A^-1 b (with the
// linearised Hessian), is below Minuit's tolerance; errors then come from the Hessian of chi2 at
// the minimum, as HESSE gives them.
void SolveShape(const ShapeModel& model, const FitData& data, ShapeFitResult& out, ShapeSummary& summary) {
  ShapeProblem problem(model, data);
  const int n = data.Size(), nf = problem.Nfree();
  double b[kMaxPar], a[kMaxPar * kMaxPar], l[kMaxPar * kMaxPar];
  auto finish = [&](int status, double chi2) {
    out.status = status;
    out.chi2 = chi2;
    out.calls = problem.Calls();
    std::copy(problem.P(), problem.P() + model.npar, out.params.begin());
  };
  if (nf == 0 || n < nf) {
    // Nothing to vary, or fewer points than parameters (Minuit gives up there too).
    finish(nf == 0 ? 0 : 5, problem.Evaluate(b, a));
    return;
  }
  double u[kMaxPar], uTrial[kMaxPar], before[kMaxPar], step[kMaxPar], bu[kMaxPar], au[kMaxPar * kMaxPar];
  double m[kMaxPar * kMaxPar], diagScale[kMaxPar]{};
  problem.ToInternal(u);
  problem.FromInternal(u);
  std::copy(u, u + nf, before);
  // b and A in the internal coordinates: J_u = J_p D, D = dp/du.
  auto toInternal = [&](const double* uu) {
    for (int j = 0; j < nf; ++j) {
      const double dj = problem.DpDu(j, uu);
      bu[j] = dj * b[j];
      for (int k = 0; k < nf; ++k) au[j * nf + k] = dj * a[j * nf + k] * problem.DpDu(k, uu);
    }
  };
  double chi2 = problem.Evaluate(b, a);
  toInternal(u);
  // Minuit's call limit 1000 + 100 npar + 5 npar^2, counted here in iterations. Where the
  // residuals are large, Levenberg-Marquardt creeps (J^T J misses chi2's curvature): after a dozen
  // steps Newton steps with the full Hessian below try to finish; where they cannot, it goes on.
  const int maxIterations = 200 + 20 * nf;
  constexpr int kStepsBeforeNewton = 12;
  // A start away from the peak may pass through a lost shape on its way in.
  constexpr int kStepsBeforePeakTest = 3;
  double lambda = 1e-3, growth = 2;
  int status = 4, iterations = 0;
  bool creeping = false, lost = false;
  for (int phase = 0;; ++phase) {
    const int budget = phase == 0 ? std::min(kStepsBeforeNewton, maxIterations) : maxIterations - iterations;
    status = 4;
    for (int iter = 0; iter < budget && status == 4; ++iter, ++iterations) {
      if (!std::isfinite(chi2)) {
        status = 5;
        break;
      }
      if (iterations >= kStepsBeforePeakTest && problem.PeakLost()) {
        lost = true;
        break;
      }
      for (int k = 0; k < nf; ++k) diagScale[k] = std::max(diagScale[k], au[k * nf + k]);
      if (Cholesky(au, nf, l)) {
        CholeskySolve(l, nf, bu, step);
        double edm = 0;
        for (int k = 0; k < nf; ++k) edm += bu[k] * step[k];
        if (edm < kEdmTolerance) {
          status = 0;
          // Gauss-Newton steps from here cost one pass each and land far closer to the minimum
          // (the linearised distance underestimates it where the residuals are large): taken
          // while they lower chi2 by more than a hundredth of the tolerance.
          for (int extra = 0; extra < 1; ++extra) {
            for (int k = 0; k < nf; ++k) uTrial[k] = u[k] - step[k];
            problem.FromInternal(uTrial);
            double bTrial[kMaxPar], aTrial[kMaxPar * kMaxPar];
            const double chi2Trial = problem.EvaluateWithCurvature(bTrial, aTrial);
            if (!(chi2Trial <= chi2)) break;
            const double decrease = chi2 - chi2Trial;
            std::copy(u, u + nf, before);
            std::copy(uTrial, uTrial + nf, u);
            std::copy(bTrial, bTrial + nf, b);
            std::copy(aTrial, aTrial + nf * nf, a);
            chi2 = chi2Trial;
            if (decrease < 0.01 * kEdmTolerance) break;
            toInternal(u);
            if (!Cholesky(au, nf, l)) break;
            CholeskySolve(l, nf, bu, step);
          }
          break;
        }
      }
      // Damped steps until one lowers chi2; the damping follows how well the linearised model
      // predicted the decrease (Nielsen's rule).
      bool accepted = false;
      while (!accepted) {
        std::copy(au, au + nf * nf, m);
        for (int k = 0; k < nf; ++k) m[k * nf + k] += lambda * (diagScale[k] > 0 ? diagScale[k] : 1.0);
        if (!Cholesky(m, nf, l)) {
          lambda *= growth;
          growth *= 2;
          if (lambda > 1e16) break;
          continue;
        }
        CholeskySolve(l, nf, bu, step);
        double predicted = 0;
        for (int k = 0; k < nf; ++k)
          predicted += step[k] * (bu[k] + lambda * (diagScale[k] > 0 ? diagScale[k] : 1.0) * step[k]);
        for (int k = 0; k < nf; ++k) uTrial[k] = u[k] - step[k];
        problem.FromInternal(uTrial);
        double bTrial[kMaxPar], aTrial[kMaxPar * kMaxPar];
        const double chi2Trial = problem.Evaluate(bTrial, aTrial);
        if (chi2Trial < chi2) {
          accepted = true;
          const double gain = 2 * (chi2 - chi2Trial) / predicted - 1;
          std::copy(u, u + nf, before);
          std::copy(uTrial, uTrial + nf, u);
          std::copy(bTrial, bTrial + nf, b);
          std::copy(aTrial, aTrial + nf * nf, a);
          chi2 = chi2Trial;
          toInternal(u);
          lambda = std::max(lambda * std::max(1.0 / 3, 1 - gain * gain * gain), 1e-15);
          growth = 2;
          // Much more decrease than the model promised: its curvature J^T J overstates chi2's (large
          // residuals), and the steps fall short. Further along the same direction while chi2 falls.
          for (int extra = 0; extra < 6 && gain > 2; ++extra) {
            for (int k = 0; k < nf; ++k) uTrial[k] = u[k] - step[k];
            problem.FromInternal(uTrial);
            const double chi2Further = problem.Evaluate(bTrial, aTrial);
            if (!(chi2Further < chi2)) break;
            std::copy(uTrial, uTrial + nf, u);
            std::copy(bTrial, bTrial + nf, b);
            std::copy(aTrial, aTrial + nf * nf, a);
            chi2 = chi2Further;
            toInternal(u);
            for (int k = 0; k < nf; ++k) step[k] *= 2;
          }
        } else {
          lambda *= growth;
          growth *= 2;
          if (lambda > 1e16) break;
        }
      }
      if (!accepted) {
        // No step lowers chi2 any more: judged by the distance to the minimum below.
        status = 0;
        problem.FromInternal(u);
        break;
      }
    }
    problem.FromInternal(u);
    for (int k = 0; k < nf; ++k) summary.lastStep[k] = std::fabs((u[k] - before[k]) * problem.DpDu(k, u));
    if (!std::isfinite(chi2)) status = 5;
    creeping = status == 4 && !lost;
    if (creeping) status = 0;
    // Where the Newton steps cannot finish, Levenberg-Marquardt goes on from here.
    double uSaved[kMaxPar], bSaved[kMaxPar], aSaved[kMaxPar * kMaxPar];
    const double chi2Saved = chi2;
    std::copy(u, u + nf, uSaved);
    std::copy(b, b + nf, bSaved);
    std::copy(a, a + nf * nf, aSaved);

    // Errors from the full Hessian at the minimum. Where its distance to the minimum is still well
    // above the linearised one (large residuals), a Newton step with it, and the errors again.
    for (int polish = 0;; ++polish) {
      // The Hessian of chi2: analytic for the Gaussian, else by forward differences of the
      // analytic gradient 2 J^T r.
      double g[kMaxPar], hessian[kMaxPar * kMaxPar], gShift[kMaxPar], aShift[kMaxPar * kMaxPar], jtj[kMaxPar * kMaxPar];
      for (int k = 0; k < nf; ++k) g[k] = 2 * b[k];
      std::copy(a, a + nf * nf, jtj);
      if (!problem.AnalyticHessian(hessian)) {
        // Central differences: forward ones would be off by about the step.
        double* p = problem.P();
        double gMinus[kMaxPar];
        for (int k = 0; k < nf; ++k) {
          const int index = problem.Free(k);
          const double saved = p[index], h = 1e-5 * problem.Scale(k);
          p[index] = saved + h;
          problem.Evaluate(gShift, aShift);
          p[index] = saved - h;
          problem.Evaluate(gMinus, aShift);
          p[index] = saved;
          for (int j = 0; j < nf; ++j) hessian[j * nf + k] = (gShift[j] - gMinus[j]) / h;
        }
        for (int j = 0; j < nf; ++j)
          for (int k = 0; k < j; ++k)
            hessian[j * nf + k] = hessian[k * nf + j] = 0.5 * (hessian[j * nf + k] + hessian[k * nf + j]);
      }
      // As Minuit: the covariance in the internal coordinates, V = 2 H_u^-1 with
      // H_u = D H D + diag(g p''(u)), which stays regular for a parameter pushed against a limit;
      // external errors from V by the transformation. When H_u is not positive definite, the
      // linearised (J^T J)^-1 in the external coordinates.
      double covariance[kMaxPar * kMaxPar], gu[kMaxPar];
      for (int j = 0; j < nf; ++j) {
        gu[j] = problem.DpDu(j, u) * g[j];
        for (int k = 0; k < nf; ++k) covariance[j * nf + k] = problem.DpDu(j, u) * hessian[j * nf + k] * problem.DpDu(k, u);
        covariance[j * nf + j] += g[j] * problem.D2pDu2(j, u);
      }
      const bool internal = InvertSmall(covariance, nf);
      if (internal) {
        for (int k = 0; k < nf * nf; ++k) covariance[k] *= 2;
      } else {
        std::copy(jtj, jtj + nf * nf, covariance);
        if (!InvertSmall(covariance, nf)) std::fill(covariance, covariance + nf * nf, 0.0);
        std::copy(g, g + nf, gu);
      }
      double edm = 0;
      for (int j = 0; j < nf; ++j)
        for (int k = 0; k < nf; ++k) edm += gu[j] * covariance[j * nf + k] * gu[k];
      out.edm = std::fabs(edm) / 4;
      for (int k = 0; k < nf; ++k) {
        summary.gradient[k] = g[k];
        const double v = covariance[k * nf + k];
        const double sigma = v > 0 ? std::sqrt(v) : 0.0;
        double error = sigma;
        // A limited parameter's error: half the external interval of u -/+ its internal error.
        if (internal && problem.Limited(k))
          error = 0.5 * std::fabs(problem.External(k, u[k] + sigma) - problem.External(k, u[k] - sigma));
        out.errors[static_cast<size_t>(problem.Free(k))] = error;
      }
      if (status != 0 || !internal || polish == (creeping ? 8 : 2) || !(out.edm > 0.1 * kEdmTolerance)) break;
      for (int j = 0; j < nf; ++j) {
        double d = 0;
        for (int k = 0; k < nf; ++k) d += covariance[j * nf + k] * gu[k];
        uTrial[j] = u[j] - 0.5 * d;
      }
      problem.FromInternal(uTrial);
      double bTrial[kMaxPar], aTrial[kMaxPar * kMaxPar];
      const double chi2Trial = problem.EvaluateWithCurvature(bTrial, aTrial);
      if (!(chi2Trial < chi2)) {
        problem.FromInternal(u);
        break;
      }
      std::copy(u, u + nf, before);
      std::copy(uTrial, uTrial + nf, u);
      std::copy(bTrial, bTrial + nf, b);
      std::copy(aTrial, aTrial + nf * nf, a);
      chi2 = chi2Trial;
      for (int k = 0; k < nf; ++k) summary.lastStep[k] = std::fabs((u[k] - before[k]) * problem.DpDu(k, u));
    }
    const bool converged = out.edm < kEdmTolerance * std::max(1.0, chi2);
    if (phase > 0 || !creeping || converged || status != 0) break;
    std::copy(uSaved, uSaved + nf, u);
    std::copy(bSaved, bSaved + nf, b);
    std::copy(aSaved, aSaved + nf * nf, a);
    chi2 = chi2Saved;
    problem.FromInternal(u);
    toInternal(u);
  }
  if (status == 0 && !(out.edm < kEdmTolerance * std::max(1.0, chi2))) status = creeping ? 4 : 3;
  // A minimum without a peak (a width fallen between the points) has no error matrix: failed,
  // however flat the chi2 around it.
  if (status == 0 && problem.PeakLost()) status = 4;
  finish(status, chi2);
}

// The start values, the solution and the degrees of freedom of a fit of a built-in shape to the
// selected points; `o` as the fit was asked.
void FitShape(const ShapeModel& model, const FitData& data, const Options& o, ShapeFitResult& out,
              ShapeSummary& summary) {
  out = ShapeFitResult{};
  out.npar = model.npar;
  out.npfits = data.Size();
  out.parMin = model.parMin;
  out.parMax = model.parMax;
  if (out.npfits == 0) return;
  ShapeModel start = model;
  if (model.function->GetShape() == TF1::EShape::kGaus && !o.keepParameters) {
    double values[3], sigmaLimit = 0;
    if (GausStart(data, values, sigmaLimit)) {
      std::copy(values, values + 3, start.params.begin());
      start.parMin[2] = 0;
      start.parMax[2] = sigmaLimit;
      out.parMin[2] = 0;
      out.parMax[2] = sigmaLimit;
    } else {
      out.startedFromFunction = true;
    }
  }
  SolveShape(start, data, out, summary);
  int nfree = 0;
  for (int i = 0; i < model.npar; ++i) nfree += !(out.parMin[static_cast<size_t>(i)] * out.parMax[static_cast<size_t>(i)] != 0 &&
                                                  out.parMin[static_cast<size_t>(i)] >= out.parMax[static_cast<size_t>(i)]);
  out.ndf = out.npfits > nfree ? out.npfits - nfree : 0;
  // Points without errors (and "W") carry no scale: errors are scaled to chi2/ndf = 1.
  const bool normalise = data.kind == ErrorKind::kNone || o.unitWeights;
  if (normalise && out.ndf > 0 && out.chi2 > 0) {
    const double scale = std::sqrt(out.chi2 / out.ndf);
    for (double& e : out.errors) e *= scale;
  }
}

// The names a summary gives the minimiser that ran: ROOT's "Minimizer is" line, and the six
// letters in the place of MIGRAD in TMinuit's table (scripts read that table by its columns).
struct MinimiserName {
  const char* type;
  const char* table;
};
constexpr MinimiserName kShapeMinimiser{"Levenberg-Marquardt", "LEVMAR"};
constexpr MinimiserName kGeneralMinimiser{"GSLMultiFit / trust-region", "GSLNLS"};
constexpr MinimiserName kLinearMinimiser{"Linear", "LINEAR"};

void PrintMinuitSummary(TF1* f1, const Summary& r, const MinimiserName& name) {
  // TMinuit's table at the end of a minimisation (mnprin with the step sizes and first
  // derivatives).
  std::printf(" FCN=%s FROM %-6s    STATUS=%-10s %6ld CALLS   %9ld TOTAL\n", Form("%g", r.chi2), name.table,
              r.status == 0 ? "CONVERGED " : r.status == 4 ? "CALL LIMIT" : "FAILED    ", r.calls, r.calls + 1);
  std::printf("                     EDM=%s    STRATEGY= 1      %s\n", Form("%g", r.edm),
              r.status == 0 ? "ERROR MATRIX ACCURATE " : "ERR MATRIX NOT POS-DEF");
  // Names are shifted right by half the room the longest one leaves, as TMinuit does.
  int ntrail = 10;
  for (int i = 0; i < f1->GetNpar(); ++i)
    ntrail = std::min(ntrail, 10 - std::min(10, static_cast<int>(std::strlen(f1->GetParName(i)))));
  const std::string pad(static_cast<size_t>(ntrail / 2 + 1), ' ');
  std::printf("  EXT PARAMETER              %-14s%-14s%-14s\n", "              ", "       STEP   ", "      FIRST   ");
  std::printf("  NO.   NAME      VALUE       %-14s%-14s%-14s\n", "      ERROR   ", "       SIZE   ", "   DERIVATIVE ");
  int k = 0;
  for (int i = 0; i < f1->GetNpar(); ++i) {
    const std::string parName = pad + f1->GetParName(i);
    if (f1->IsFixed(i)) {
      std::printf(" %4d %-11s%14.5e%s\n", i + 1, parName.c_str(), f1->GetParameter(i), "     fixed    ");
      continue;
    }
    const double step = k < r.nfree && r.lastStep ? r.lastStep[k] : 0;
    const double deriv = k < r.nfree && r.gradient ? r.gradient[k] : 0;
    std::printf(" %4d %-11s%14.5e %14.5e%14.5e%14.5e\n", i + 1, parName.c_str(), f1->GetParameter(i), f1->GetParError(i),
                step, deriv);
    ++k;
  }
}

void PrintResultSummary(TF1* f1, const Summary& r, int ndf, const char* minimizer) {
  // ROOT's FitResult::Print: names padded to 25, values right-aligned in 12.
  std::printf("\n****************************************\n");
  std::printf("Minimizer is %s\n", minimizer);
  std::printf("%-25s = %12s\n", "Chi2", Form("%g", r.chi2));
  std::printf("%-25s = %12d\n", "NDf", ndf);
  if (!r.linear) {
    std::printf("%-25s = %12s\n", "Edm", Form("%g", r.edm));
    std::printf("%-25s = %12ld\n", "NCalls", r.calls);
  }
  for (int i = 0; i < f1->GetNpar(); ++i) {
    std::printf("%-25s = %12s", f1->GetParName(i), Form("%g", f1->GetParameter(i)));
    double lo, hi;
    f1->GetParLimits(i, lo, hi);
    if (f1->IsFixed(i)) std::printf("%9s%12s \t (fixed)", " ", " ");
    else {
      std::printf("   +/-   %-12s", Form("%g", f1->GetParError(i)));
      if (lo < hi) std::printf(" \t (limited)");
    }
    std::printf("\n");
  }
}

void PrintSummary(TF1* f1, const Summary& r, int ndf, bool normalised, const MinimiserName& name) {
  if (r.linear || normalised) PrintResultSummary(f1, r, ndf, name.type);
  else PrintMinuitSummary(f1, r, name);
  if (r.status != 0) Warning("Fit", "Abnormal termination of minimization.");
}

// Fits f1 to the selected points and sets its parameters, errors, chi2, NDF and fit points.
int DoFit(TF1* f1, FitData& data, const Options& o) {
  const int npfits = data.Size();
  if (npfits == 0) {
    Warning("Fit", "Fit data is empty ");
    return -1;
  }
  const bool linear = f1->IsLinear() && !o.keepParameters && data.kind != ErrorKind::kCoordinate;
  const bool normalise = data.kind == ErrorKind::kNone || o.unitWeights;
  if (!linear && GetTuning().shapeSolver && FitsAsShape(*f1)) {
    thread_local ShapeFitResult result;
    ShapeSummary steps;
    FitShape(TakeShapeModel(*f1), data, o, result, steps);
    SetFitResult(*f1, result);
    if (!o.quiet) {
      Summary summary{result.chi2, result.edm, result.calls, result.status, false, f1->GetNumberFreeParameters(),
                      steps.lastStep, steps.gradient};
      PrintSummary(f1, summary, result.ndf, normalise, kShapeMinimiser);
    }
    return result.status;
  }
  if (f1->GetShape() == TF1::EShape::kGaus && !o.keepParameters) InitGaus(f1, data);
  Result r = linear ? SolveLinear(f1, data) : SolveNonlinear(f1, data);
  if (!linear) f1->SetParameters(ThreadScratch().p.data());
  const int nfree = f1->GetNumberFreeParameters();
  const int ndf = npfits > nfree ? npfits - nfree : 0;
  // Points without errors (and "W") carry no scale: errors are scaled to chi2/ndf = 1.
  if (normalise && ndf > 0 && r.chi2 > 0) {
    const double scale = std::sqrt(r.chi2 / ndf);
    for (double& e : r.errors) e *= scale;
  }
  f1->SetParErrors(r.errors.data());
  f1->SetChisquare(r.chi2);
  f1->SetNDF(ndf);
  f1->SetNumberFitPoints(npfits);
  if (!o.quiet) {
    Summary summary{r.chi2, r.edm, r.calls, r.status, linear, static_cast<int>(r.lastStep.size()), r.lastStep.data(),
                    r.gradient.data()};
    PrintSummary(f1, summary, ndf, normalise, linear ? kLinearMinimiser : kGeneralMinimiser);
  }
  return r.status;
}

// Keeps the fitted function on the fitted object, as ROOT does (unless option N).
void StoreFunction(TList* functions, TObject* parent, TF1* f1, const Options& o, double xmin, double xmax) {
  if (o.noStore) return;
  TF1* stored = nullptr;
  if (!o.keepFunctions) {
    // Every other function goes; f1 itself stays if it is already there.
    for (TObjLink* l = functions->FirstLink(); l;) {
      TObjLink* next = l->Next();
      TObject* obj = l->GetObject();
      if (obj == f1) stored = f1;
      else if (dynamic_cast<TF1*>(obj)) {
        functions->Remove(l);
        delete obj;
      }
      l = next;
    }
  }
  if (!stored) {
    stored = new TF1(*f1);
    functions->Add(stored);
  }
  stored->SetParent(parent);
  stored->SetRange(xmin, xmax);
  stored->SetSaveOnWrite();
  stored->SetBit(TF1::kNotDraw, o.noDraw);
  stored->SetBit(TF1::kNotGlobal);
}

}  // namespace

Int_t FitHistogram(TH1* h, TF1* f1, const char* option, const char* goption, Double_t xmin, Double_t xmax) {
  if (!f1) {
    Error("Fit", "function may not be null pointer");
    return -1;
  }
  if (h->GetDimension() != 1) {
    Error("Fit", "histogram %s: only one-dimensional histograms can be fitted", h->GetName());
    return -1;
  }
  const Options o = ParseOptions(option);
  h->BufferEmpty();
  // The range: explicit limits, else with "R" the function's range; then the bins whose centres
  // lie within it.
  bool hasRange = xmin < xmax;
  if (!hasRange && o.useRange && f1->GetXmin() < f1->GetXmax()) {
    xmin = f1->GetXmin();
    xmax = f1->GetXmax();
    hasRange = true;
  }
  const TAxis* axis = h->GetXaxis();
  int first = axis->GetFirst(), last = axis->GetLast();
  if (hasRange) {
    const int ilow = axis->FindFixBin(xmin), ihigh = axis->FindFixBin(xmax);
    if (ilow > last || ihigh < first) {
      Warning("HFitInterface::ExamineRange", "Specified range is outside histogram range - ignore it");
      hasRange = false;
    } else {
      first = std::max(first, ilow);
      last = std::min(last, ihigh);
      if (first < last) {
        if (axis->GetBinCenter(first) < xmin) ++first;
        if (axis->GetBinCenter(last) > xmax) --last;
      }
    }
  }
  FitData& data = ThreadData();
  data.Clear();
  data.kind = ErrorKind::kValue;
  for (int bin = first; bin <= last; ++bin) {
    const double value = h->GetBinContent(bin);
    double error = h->GetBinError(bin);
    // Bins without error are left out; "W" gives every non-empty bin error 1, "WW" every bin.
    if (error <= 0) {
      if (o.useEmpty || (o.unitWeights && std::fabs(value) > 0)) error = 1;
      else continue;
    } else if (o.unitWeights) {
      error = 1;
    }
    data.Add(axis->GetBinCenter(bin), value, error);
  }
  const int status = DoFit(f1, data, o);
  if (status == -1 && data.Size() == 0) return -1;
  const double lo = hasRange ? xmin : axis->GetBinLowEdge(axis->GetFirst());
  const double hi = hasRange ? xmax : axis->GetBinUpEdge(axis->GetLast());
  StoreFunction(h->GetListOfFunctions(), h, f1, o, lo, hi);
  // A histogram already in the current pad is only refitted there, not drawn a second time.
  const bool alreadyDrawn = rootlite::gIsInCurrentPadHook && rootlite::gIsInCurrentPadHook(h);
  if (!o.noStore && !o.noDraw && rootlite::gAppendPadHook && !alreadyDrawn) h->Draw(goption);
  return status;
}

namespace {

// The points of a graph that enter its fit: within the range, with the kind of errors decided on
// all points, as ROOT does. exOf(i) is point i's mean x error; ex and ey are null for a graph
// without them.
template <class XError>
void SelectGraphPoints(FitData& data, int n, const double* gx, const double* gy, const double* ex, const double* ey,
                       XError exOf, const Options& o, bool hasRange, double xmin, double xmax) {
  ErrorKind kind = ErrorKind::kValue;
  if (o.unitWeights || (!ey && (!ex || o.noXErrors))) kind = ErrorKind::kNone;
  else if (ex && !o.noXErrors)
    for (int i = 0; i < n && kind != ErrorKind::kCoordinate; ++i)
      if (ex[i] > 0) kind = ErrorKind::kCoordinate;
  if (ey && kind != ErrorKind::kCoordinate && kind != ErrorKind::kNone) {
    bool allZero = true;
    for (int i = 0; i < n && allZero; ++i) allZero = !(ey[i] > 0);
    if (allZero) kind = ErrorKind::kNone;
  }
  data.Clear();
  data.kind = kind;
  for (int i = 0; i < n; ++i) {
    if (hasRange && (gx[i] < xmin || gx[i] > xmax)) continue;
    switch (kind) {
      case ErrorKind::kNone: data.Add(gx[i], gy[i], 1.0); break;
      case ErrorKind::kValue: {
        double e = ey[i];
        if (e <= 0) {
          if (o.useEmpty) e = 1;
          else continue;
        }
        data.Add(gx[i], gy[i], e);
        break;
      }
      case ErrorKind::kCoordinate: {
        const double exi = std::max(exOf(i), 0.0);
        const double eyi = ey ? ey[i] : 0.0;
        if (exi <= 0 && eyi <= 0 && !o.useEmpty) continue;
        data.Add(gx[i], gy[i], eyi, exi);
        break;
      }
    }
  }
}

}  // namespace

bool FitsAsShape(const TF1& f) {
  return f.GetShape() != TF1::EShape::kGeneric && f.GetNpar() <= kMaxShapeParameters &&
         GetTuning().analyticDerivatives;
}

ShapeModel TakeShapeModel(const TF1& f) {
  ShapeModel m;
  m.function = &f;
  m.npar = f.GetNpar();
  for (int i = 0; i < m.npar; ++i) {
    m.params[static_cast<size_t>(i)] = f.GetParameter(i);
    f.GetParLimits(i, m.parMin[static_cast<size_t>(i)], m.parMax[static_cast<size_t>(i)]);
  }
  return m;
}

void FitGraphPoints(const ShapeModel& model, int n, const double* x, const double* y, const double* ex,
                    const double* ey, const char* option, double xmin, double xmax, ShapeFitResult& result) {
  const Options o = ParseOptions(option);
  bool hasRange = xmin < xmax;
  const TF1& f = *model.function;
  if (!hasRange && o.useRange && f.GetXmin() < f.GetXmax()) {
    xmin = f.GetXmin();
    xmax = f.GetXmax();
    hasRange = true;
  }
  FitData& data = ThreadData();
  SelectGraphPoints(data, n, x, y, ex, ey, [ex](int i) { return ex ? ex[i] : 0.0; }, o, hasRange, xmin, xmax);
  ShapeSummary steps;
  FitShape(model, data, o, result, steps);
  if (data.Size() == 0) result.status = -1;
}

void SetFitResult(TF1& f, const ShapeFitResult& r) {
  for (int i = 0; i < r.npar; ++i) {
    f.SetParLimits(i, r.parMin[static_cast<size_t>(i)], r.parMax[static_cast<size_t>(i)]);
    f.SetParameter(i, r.params[static_cast<size_t>(i)]);
  }
  f.SetParErrors(r.errors.data());
  f.SetChisquare(r.chi2);
  f.SetNDF(r.ndf);
  f.SetNumberFitPoints(r.npfits);
}

Int_t FitGraph(TGraph* g, TF1* f1, const char* option, const char*, Double_t xmin, Double_t xmax) {
  if (!f1) {
    Error("Fit", "function may not be null pointer");
    return -1;
  }
  const Options o = ParseOptions(option);
  bool hasRange = xmin < xmax;
  if (!hasRange && o.useRange && f1->GetXmin() < f1->GetXmax()) {
    xmin = f1->GetXmin();
    xmax = f1->GetXmax();
    hasRange = true;
  }
  FitData& data = ThreadData();
  SelectGraphPoints(
      data, g->GetN(), g->GetX(), g->GetY(), g->GetEX(), g->GetEY(),
      [g](int i) { return 0.5 * (g->GetErrorXlow(i) + g->GetErrorXhigh(i)); }, o, hasRange, xmin, xmax);
  const int status = DoFit(f1, data, o);
  if (status == -1 && data.Size() == 0) return -1;
  double lo = xmin, hi = xmax;
  if (!hasRange) g->GetDrawingRange(lo, hi);
  StoreFunction(g->GetListOfFunctions(), g, f1, o, lo, hi);
  return status;
}

}  // namespace rootlite::fit
