// The fitter behind TH1::Fit and TGraph::Fit: ROOT's χ² fit (data selection, weights, ranges,
// start values of the predefined shapes, error scaling, what is stored on the fitted object),
// solved in place of Minuit by a fixed-size Levenberg-Marquardt for the built-in shapes (gaus,
// expo, polN) and by GSL's nonlinear least squares (trust region) for everything else. Both stop
// as Minuit does, when the estimated distance to the minimum is below the tolerance.
#pragma once
#include <array>

#include "Rtypes.h"

class TF1;
class TGraph;
class TH1;

namespace rootlite::fit {

// The fit options as ROOT reads them (case-insensitive letters anywhere in the string).
struct Options {
  bool quiet = false;          // Q
  bool verbose = false;        // V
  bool noDraw = false;         // 0
  bool noStore = false;        // N
  bool useRange = false;       // R
  bool unitWeights = false;    // W (WW: also empty bins)
  bool useEmpty = false;       // WW
  bool keepFunctions = false;  // +
  bool keepParameters = false; // B
  bool noXErrors = false;      // EX0
};
Options ParseOptions(const char* option);

// The function a fit by name uses: a global function of that name, else a predefined shape
// ("gaus", "expo", "pol0" ... "pol9"); nullptr when there is neither.
TF1* FunctionByName(const char* name);

Int_t FitHistogram(TH1* h, TF1* f1, const char* option, const char* goption, Double_t xmin, Double_t xmax);
Int_t FitGraph(TGraph* g, TF1* f1, const char* option, const char* goption, Double_t xmin, Double_t xmax);

// A fit of a built-in shape computed without touching any object, so that fits can run on worker
// threads; SetFitResult then puts it on the function as TGraph::Fit would have.
constexpr int kMaxShapeParameters = 8;
using ShapeArray = std::array<double, kMaxShapeParameters>;

// What such a fit reads of its function: shape, parameters (the start where the shape has no
// start values of its own) and limits. Taken on one thread, read by any.
struct ShapeModel {
  const TF1* function = nullptr;  // only its shape is read
  int npar = 0;
  ShapeArray params{}, parMin{}, parMax{};
};
// False when `f` needs the general minimiser (a formula or user function, or too many parameters).
bool FitsAsShape(const TF1& f);
ShapeModel TakeShapeModel(const TF1& f);

struct ShapeFitResult {
  int status = -1;  // TGraph::Fit's return value; -1: no point selected
  // The start values were the function's own (gaus on points without positive sum): the result
  // then depends on what the function held, and the fit is to be made where that is known.
  bool startedFromFunction = false;
  int npar = 0, ndf = 0, npfits = 0;
  double chi2 = 0, edm = 0;
  long calls = 0;
  ShapeArray params{}, errors{}, parMin{}, parMax{};
};
// TGraph::Fit(f, option, "", xmin, xmax) of the n points (x, ex, y, ey) of a TGraphErrors, as far
// as the numbers go (no summary printed, nothing stored).
void FitGraphPoints(const ShapeModel& model, int n, const double* x, const double* y, const double* ex,
                    const double* ey, const char* option, double xmin, double xmax, ShapeFitResult& result);
// Parameters, errors, limits, chi2, NDF and fit points of `result` set on `f`.
void SetFitResult(TF1& f, const ShapeFitResult& result);

// Switches for the agreement test and the benchmarks, which compare the fitter with the general
// minimiser and with a generic use of it.
struct Tuning {
  bool shapeSolver = true;          // false: the built-in shapes too go to the general minimiser
  bool analyticDerivatives = true;  // false: central-difference Jacobians for every model
  bool reuseWorkspaces = true;      // false: a fresh GSL workspace for every fit
};
Tuning& GetTuning();

}  // namespace rootlite::fit
