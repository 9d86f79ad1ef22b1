#include "TF1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <gsl/gsl_sf_gamma.h>

#include "HistIO.h"
#include "StreamerRecord.h"
#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"
#include "TFile.h"
#include "TFormula.h"
#include "TList.h"

ClassImpBases(TF1, "TNamed,TAttLine,TAttFill,TAttMarker")

namespace {
THashList* Registry() {
  // Never destroyed: functions may be deleted after static destruction has begun.
  static THashList* const list = new THashList();
  return list;
}

const char* const kGausText = "[Constant]*exp(-0.5*((x-[Mean])/[Sigma])*((x-[Mean])/[Sigma]))";
const char* const kExpoText = "exp([Constant]+[Slope]*x)";

std::string PolynomialText(Int_t degree) {
  std::string t = "([p0]";
  for (Int_t k = 1; k <= degree; ++k) t += "+[p" + std::to_string(k) + "]*x" + (k > 1 ? "^" + std::to_string(k) : "");
  return t + ")";
}

// "gaus", "gaus(0)" -> "gaus"; other texts unchanged.
std::string WithoutZeroOffset(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
             text.end());
  if (text.size() > 3 && text.compare(text.size() - 3, 3, "(0)") == 0) text.resize(text.size() - 3);
  return text;
}

// The degree N of a lone "polN", or -1.
Int_t PolynomialDegree(const std::string& text) {
  if (text.size() < 4 || text.compare(0, 3, "pol") != 0) return -1;
  for (size_t i = 3; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  return std::atoi(text.c_str() + 3);
}
}  // namespace

TList* rootlite::GetListOfGlobalFunctions() { return Registry(); }

TF1* rootlite::GetGlobalFunction(const char* name) {
  if (!name || !*name) return nullptr;
  if (auto* f = dynamic_cast<TF1*>(Registry()->FindObject(name))) return f;
  std::string n = name;
  Int_t degree = PolynomialDegree(n);
  if (n == "gaus" || n == "gausn" || n == "expo" || (degree >= 0 && degree <= 9)) {
    // The predefined functions exist from their first use on, as ROOT's standard functions.
    auto* f = new TF1(name, name, -1, 1);
    if (n == "gaus" || n == "gausn") f->SetParameters(1, 0, 1);
    return f;
  }
  return nullptr;
}

// ---- construction ---------------------------------------------------------------------------------

TF1::TF1() : TAttLine(2, 1, 2), TAttFill(19, 0) {}

TF1::TF1(const char* name, const char* formula, Double_t xmin, Double_t xmax)
    : TNamed(name, formula), TAttLine(2, 1, 2), TAttFill(19, 0), fXmin(xmin), fXmax(xmax) {
  SetupFormula(formula);
  RegisterGlobally();
}

TF1::TF1(const char* name, FreeFunction fcn, Double_t xmin, Double_t xmax, Int_t npar, Int_t ndim)
    : TNamed(name, name), TAttLine(2, 1, 2), TAttFill(19, 0), fXmin(xmin), fXmax(xmax), fNdim(ndim),
      fType(EFType::kPtrScalarFreeFcn), fFunction(fcn) {
  InitParameters(npar);
  RegisterGlobally();
}

TF1::TF1(const char* name, ConstFreeFunction fcn, Double_t xmin, Double_t xmax, Int_t npar, Int_t ndim)
    : TNamed(name, name), TAttLine(2, 1, 2), TAttFill(19, 0), fXmin(xmin), fXmax(xmax), fNdim(ndim),
      fType(EFType::kPtrScalarFreeFcn), fConstFunction(fcn) {
  InitParameters(npar);
  RegisterGlobally();
}

TF1::TF1(const TF1& other) : TNamed(), TAttLine(), TAttFill(), TAttMarker() {
  other.Copy(*this);
  // A copy is a function of its own, not the one a fit by name finds.
  SetBit(kNotGlobal);
}

TF1& TF1::operator=(const TF1& other) {
  if (this != &other) {
    DropFromGlobalList();
    other.Copy(*this);
    SetBit(kNotGlobal);
  }
  return *this;
}

TF1::~TF1() { DropFromGlobalList(); }

void TF1::InitParameters(Int_t npar) {
  fNpar = std::max(npar, 0);
  const size_t n = static_cast<size_t>(fNpar);
  fParameters.assign(n, 0.0);
  fParErrors.assign(n, 0.0);
  fParMin.assign(n, 0.0);
  fParMax.assign(n, 0.0);
  if (fParNames.size() != n) {
    fParNames.resize(n);
    for (size_t i = 0; i < n; ++i) fParNames[i] = "p" + std::to_string(i);
  }
}

void TF1::SetupFormula(const char* formula) {
  fType = EFType::kFormula;
  fFormulaTitle = formula ? formula : "";
  const std::string text = WithoutZeroOffset(fFormulaTitle);
  const Int_t degree = PolynomialDegree(text);
  if (text == "gaus") {
    fShape = EShape::kGaus;
    fFormulaText = kGausText;
    fParNames = {"Constant", "Mean", "Sigma"};
    InitParameters(3);
    return;
  }
  if (text == "expo") {
    fShape = EShape::kExpo;
    fFormulaText = kExpoText;
    fParNames = {"Constant", "Slope"};
    InitParameters(2);
    return;
  }
  if (degree >= 0 && degree <= 20) {
    fShape = EShape::kPolynomial;
    fFormulaText = PolynomialText(degree);
    fParNames.clear();
    InitParameters(degree + 1);
    return;
  }
  // Any other formula: ROOT's TFormula spelling and the compiled program.
  TFormula compiled(GetName(), fFormulaTitle.c_str());
  fFormulaText = compiled.GetExpFormula().Data();
  fProgram = compiled.fProgram;
  fParNames = compiled.fParNames;
  InitParameters(static_cast<Int_t>(compiled.fParNames.size()));
}

void TF1::RegisterGlobally() {
  if (fName.IsNull()) {
    SetBit(kNotGlobal);
    return;
  }
  THashList* list = Registry();
  if (TObject* old = list->FindObject(GetName())) {
    list->Remove(old);
    old->SetBit(kNotGlobal);
  }
  list->Add(this);
  ResetBit(kNotGlobal);
}

void TF1::DropFromGlobalList() {
  if (!TestBit(kNotGlobal)) Registry()->Remove(this);
  SetBit(kNotGlobal);
}

void TF1::SetName(const char* name) {
  bool global = !TestBit(kNotGlobal);
  if (global) Registry()->Remove(this);
  fName = name ? name : "";
  if (global) Registry()->Add(this);
}

void TF1::Copy(TObject& target) const {
  TNamed::Copy(target);
  auto& f = static_cast<TF1&>(target);
  static_cast<TAttLine&>(f) = *this;
  static_cast<TAttFill&>(f) = *this;
  static_cast<TAttMarker&>(f) = *this;
  f.fXmin = fXmin;
  f.fXmax = fXmax;
  f.fNpar = fNpar;
  f.fNdim = fNdim;
  f.fNpx = fNpx;
  f.fType = fType;
  f.fNpfits = fNpfits;
  f.fNDF = fNDF;
  f.fChisquare = fChisquare;
  f.fMinimum = fMinimum;
  f.fMaximum = fMaximum;
  f.fParErrors = fParErrors;
  f.fParMin = fParMin;
  f.fParMax = fParMax;
  f.fSave = fSave;
  f.fNormalized = fNormalized;
  f.fNormIntegral = fNormIntegral;
  f.fParameters = fParameters;
  f.fParNames = fParNames;
  f.fProgram = fProgram;
  f.fFormulaText = fFormulaText;
  f.fFormulaTitle = fFormulaTitle;
  f.fShape = fShape;
  f.fFunction = fFunction;
  f.fConstFunction = fConstFunction;
  f.fFormula.reset(fFormula ? new TFormula(*fFormula) : nullptr);
  f.fSaveOnWrite = fSaveOnWrite;
  f.fParent = nullptr;
}

TObject* TF1::Clone(const char* newname) const {
  auto* f = new TF1(*this);
  if (newname && *newname) f->SetName(newname);
  return f;
}

// ---- evaluation -------------------------------------------------------------------------------------

Double_t TF1::EvalShape(Double_t x, const Double_t* p, Double_t* grad, Double_t* slope, Double_t* slopeGrad) const {
  switch (fShape) {
    case EShape::kGaus: {
      const Double_t t = (x - p[1]) / p[2];
      const Double_t e = std::exp(-0.5 * t * t);
      const Double_t f = p[0] * e;
      if (grad) {
        grad[0] = e;
        grad[1] = f * t / p[2];
        grad[2] = f * t * t / p[2];
      }
      if (slope) *slope = -f * t / p[2];
      if (slopeGrad) {
        const Double_t s2 = p[2] * p[2];
        slopeGrad[0] = -e * t / p[2];
        slopeGrad[1] = f * (1 - t * t) / s2;
        slopeGrad[2] = f * t * (2 - t * t) / s2;
      }
      return f;
    }
    case EShape::kExpo: {
      const Double_t f = std::exp(p[0] + p[1] * x);
      if (grad) {
        grad[0] = f;
        grad[1] = f * x;
      }
      if (slope) *slope = p[1] * f;
      if (slopeGrad) {
        slopeGrad[0] = p[1] * f;
        slopeGrad[1] = f + p[1] * f * x;
      }
      return f;
    }
    case EShape::kPolynomial: {
      Double_t f = p[0], d = 0, power = 1;  // power = x^(k-1)
      if (grad) grad[0] = 1;
      if (slopeGrad) slopeGrad[0] = 0;
      for (Int_t k = 1; k < fNpar; ++k) {
        d += k * p[k] * power;
        if (slopeGrad) slopeGrad[k] = k * power;
        power *= x;
        f += p[k] * power;
        if (grad) grad[k] = power;
      }
      if (slope) *slope = d;
      return f;
    }
    case EShape::kGeneric: break;
  }
  return EvalPar(&x, p);
}

Double_t TF1::EvalPar(const Double_t* x, const Double_t* params) const {
  const Double_t* p = params ? params : fParameters.data();
  if (fShape != EShape::kGeneric) {
    switch (fShape) {
      case EShape::kGaus: {
        const Double_t t = (x[0] - p[1]) / p[2];
        return p[0] * std::exp(-0.5 * t * t);
      }
      case EShape::kExpo: return std::exp(p[0] + p[1] * x[0]);
      default: return EvalShape(x[0], p, nullptr, nullptr, nullptr);
    }
  }
  if (fProgram) return fProgram->Run(x, p);
  if (fFunction) return fFunction(const_cast<Double_t*>(x), const_cast<Double_t*>(p));
  if (fConstFunction) return fConstFunction(x, p);
  if (fFormula) return fFormula->EvalPar(x, p);
  if (!fSave.empty()) return EvalSaved(x[0]);
  return std::nan("");
}

Double_t TF1::Eval(Double_t x, Double_t y, Double_t z, Double_t t) const {
  const Double_t xx[4] = {x, y, z, t};
  return EvalPar(xx, nullptr);
}

Double_t TF1::EvalSaved(Double_t x) const {
  // A function read from a file without its code: linear interpolation of the stored samples.
  const Int_t np = static_cast<Int_t>(fSave.size()) - 3;
  if (np < 1) return std::nan("");
  const Double_t xmin = fSave[static_cast<size_t>(np + 1)], xmax = fSave[static_cast<size_t>(np + 2)];
  if (xmax <= xmin) return fSave[0];
  const Double_t dx = (xmax - xmin) / np;
  if (x < xmin || x > xmax) return 0;
  Int_t bin = std::min(np - 1, static_cast<Int_t>((x - xmin) / dx));
  const Double_t xlow = xmin + bin * dx;
  const Double_t y0 = fSave[static_cast<size_t>(bin)], y1 = fSave[static_cast<size_t>(bin + 1)];
  return y0 + (x - xlow) * (y1 - y0) / dx;
}

Double_t TF1::Derivative(Double_t x, Double_t* params, Double_t epsilon) const {
  const Double_t* p = params ? params : fParameters.data();
  Double_t h = epsilon * (fXmax - fXmin);
  if (h <= 0) h = 1e-3;
  auto f = [&](Double_t v) { return EvalPar(&v, p); };
  // Richardson extrapolation of central differences with steps h and h/2.
  const Double_t d0 = f(x + h) - f(x - h);
  const Double_t d2 = 2 * (f(x + h / 2) - f(x - h / 2));
  return (4 * d2 - d0) / (6 * h);
}

Double_t TF1::FindExtremum(Double_t xmin, Double_t xmax, Double_t epsilon, Int_t maxiter, bool maximum, bool wantX) const {
  if (xmin >= xmax) {
    xmin = fXmin;
    xmax = fXmax;
  }
  // Brent's method minimises g; for a maximum g = -f.
  auto g = [&](Double_t x) {
    Double_t v = EvalPar(&x, nullptr);
    return maximum ? -v : v;
  };
  const Int_t npx = std::max(fNpx, 2);
  constexpr Double_t kGolden = 0.381966011250105097;  // (3 - sqrt(5)) / 2
  Double_t lo = xmin, hi = xmax, xbest = xmin, gbest = 0;
  bool converged = false;
  for (Int_t round = 0; round < 10 && !converged; ++round) {
    // Grid scan for the best starting point, then a bracket one grid step either side.
    const Double_t dx = (hi - lo) / (npx - 1);
    xbest = lo;
    gbest = g(lo);
    for (Int_t i = 1; i < npx; ++i) {
      Double_t x = lo + i * dx;
      Double_t v = g(x);
      if (v < gbest) {
        gbest = v;
        xbest = x;
      }
    }
    Double_t a = std::max(lo, xbest - dx), b = std::min(hi, xbest + dx);
    Double_t x = xbest, w = xbest, v = xbest;
    Double_t fx = gbest, fw = gbest, fv = gbest;
    Double_t d = 0, e = 0;
    for (Int_t iter = 0; iter < maxiter; ++iter) {
      const Double_t m = 0.5 * (a + b);
      const Double_t tol = epsilon * std::fabs(x) + epsilon;
      const Double_t t2 = 2 * tol;
      if (std::fabs(x - m) <= t2 - 0.5 * (b - a)) {
        converged = true;
        break;
      }
      bool golden = true;
      if (std::fabs(e) > tol) {
        // Parabola through (v, w, x).
        Double_t r = (x - w) * (fx - fv);
        Double_t q = (x - v) * (fx - fw);
        Double_t p = (x - v) * q - (x - w) * r;
        q = 2 * (q - r);
        if (q > 0) p = -p;
        else q = -q;
        r = e;
        e = d;
        if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
          d = p / q;
          Double_t u = x + d;
          if (u - a < t2 || b - u < t2) d = x < m ? tol : -tol;
          golden = false;
        }
      }
      if (golden) {
        e = x < m ? b - x : a - x;
        d = kGolden * e;
      }
      const Double_t u = std::fabs(d) >= tol ? x + d : x + (d > 0 ? tol : -tol);
      const Double_t fu = g(u);
      if (fu <= fx) {
        if (u < x) b = x;
        else a = x;
        v = w;
        fv = fw;
        w = x;
        fw = fx;
        x = u;
        fx = fu;
      } else {
        if (u < x) a = u;
        else b = u;
        if (fu <= fw || w == x) {
          v = w;
          fv = fw;
          w = u;
          fw = fu;
        } else if (fu <= fv || v == x || v == w) {
          v = u;
          fv = fu;
        }
      }
    }
    xbest = x;
    gbest = fx;
    lo = a;
    hi = b;
  }
  if (!converged) Warning("BrentMinimizer1D::Minimize", "Search didn't converge");
  if (wantX) return xbest;
  return maximum ? -gbest : gbest;
}

Double_t TF1::GetMaximum(Double_t xmin, Double_t xmax, Double_t epsilon, Int_t maxiter, Bool_t) const {
  return FindExtremum(xmin, xmax, epsilon, maxiter, true, false);
}
Double_t TF1::GetMinimum(Double_t xmin, Double_t xmax, Double_t epsilon, Int_t maxiter, Bool_t) const {
  return FindExtremum(xmin, xmax, epsilon, maxiter, false, false);
}
Double_t TF1::GetMaximumX(Double_t xmin, Double_t xmax, Double_t epsilon, Int_t maxiter, Bool_t) const {
  return FindExtremum(xmin, xmax, epsilon, maxiter, true, true);
}
Double_t TF1::GetMinimumX(Double_t xmin, Double_t xmax, Double_t epsilon, Int_t maxiter, Bool_t) const {
  return FindExtremum(xmin, xmax, epsilon, maxiter, false, true);
}

// ---- parameters -------------------------------------------------------------------------------------

void TF1::GetParameters(Double_t* params) const {
  if (params) std::copy(fParameters.begin(), fParameters.end(), params);
}

void TF1::SetParameter(Int_t i, Double_t value) {
  if (i >= 0 && i < fNpar) fParameters[static_cast<size_t>(i)] = value;
}

void TF1::SetParameters(const Double_t* params) {
  if (params) std::copy(params, params + fNpar, fParameters.begin());
}

void TF1::SetParameters(Double_t p0, Double_t p1, Double_t p2, Double_t p3, Double_t p4, Double_t p5, Double_t p6,
                        Double_t p7, Double_t p8, Double_t p9, Double_t p10) {
  const Double_t p[11] = {p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10};
  for (Int_t i = 0; i < std::min(fNpar, 11); ++i) fParameters[static_cast<size_t>(i)] = p[i];
}

const char* TF1::GetParName(Int_t i) const {
  return (i >= 0 && i < fNpar) ? fParNames[static_cast<size_t>(i)].c_str() : "";
}

void TF1::SetParName(Int_t i, const char* name) {
  if (i < 0 || i >= fNpar || !name) return;
  // Formula functions name their parameters in the stored expression too.
  if (fType == EFType::kFormula) {
    const std::string from = "[" + fParNames[static_cast<size_t>(i)] + "]", to = std::string("[") + name + "]";
    for (size_t pos = 0; (pos = fFormulaText.find(from, pos)) != std::string::npos; pos += to.size())
      fFormulaText.replace(pos, from.size(), to);
  }
  if (fFormula) fFormula->SetParName(i, name);
  fParNames[static_cast<size_t>(i)] = name;
}

void TF1::SetParNames(const char* n0, const char* n1, const char* n2, const char* n3, const char* n4, const char* n5,
                      const char* n6, const char* n7, const char* n8, const char* n9, const char* n10) {
  const char* names[11] = {n0, n1, n2, n3, n4, n5, n6, n7, n8, n9, n10};
  for (Int_t i = 0; i < std::min(fNpar, 11); ++i) SetParName(i, names[i]);
}

Int_t TF1::GetParNumber(const char* name) const {
  for (Int_t i = 0; i < fNpar; ++i)
    if (name && fParNames[static_cast<size_t>(i)] == name) return i;
  return -1;
}

void TF1::SetParError(Int_t i, Double_t error) {
  if (i >= 0 && i < fNpar) fParErrors[static_cast<size_t>(i)] = error;
}

void TF1::SetParErrors(const Double_t* errors) {
  if (errors) std::copy(errors, errors + fNpar, fParErrors.begin());
}

void TF1::SetParLimits(Int_t i, Double_t low, Double_t high) {
  if (i < 0 || i >= fNpar) return;
  fParMin[static_cast<size_t>(i)] = low;
  fParMax[static_cast<size_t>(i)] = high;
}

void TF1::GetParLimits(Int_t i, Double_t& low, Double_t& high) const {
  low = high = 0;
  if (i < 0 || i >= fNpar) return;
  low = fParMin[static_cast<size_t>(i)];
  high = fParMax[static_cast<size_t>(i)];
}

void TF1::FixParameter(Int_t i, Double_t value) {
  if (i < 0 || i >= fNpar) return;
  SetParameter(i, value);
  if (value != 0) SetParLimits(i, value, value);
  else SetParLimits(i, 1, 0);
}

void TF1::ReleaseParameter(Int_t i) { SetParLimits(i, 0, 0); }

Bool_t TF1::IsFixed(Int_t i) const {
  if (i < 0 || i >= fNpar) return kFALSE;
  const Double_t low = fParMin[static_cast<size_t>(i)], high = fParMax[static_cast<size_t>(i)];
  return low * high != 0 && low >= high;
}

Int_t TF1::GetNumberFreeParameters() const {
  Int_t nfree = fNpar;
  for (Int_t i = 0; i < fNpar; ++i) nfree -= IsFixed(i);
  return nfree;
}

Int_t TF1::GetNDF() const {
  if (fNDF == 0 && fNpfits > fNpar) return fNpfits - fNpar;
  return fNDF;
}

Double_t TF1::GetProb() const {
  Int_t ndf = GetNDF();
  if (ndf <= 0) return 0;
  if (fChisquare <= 0) return 1;
  return gsl_sf_gamma_inc_Q(0.5 * ndf, 0.5 * fChisquare);
}

// ---- range, description -------------------------------------------------------------------------------

void TF1::SetRange(Double_t xmin, Double_t xmax) {
  fXmin = xmin;
  fXmax = xmax;
}

void TF1::SetNpx(Int_t npx) {
  if (npx < 4) {
    Warning("TF1::SetNpx", "Number of points must be >=4 && <= 10000000, fNpx set to 4");
    npx = 4;
  } else if (npx > 10000000) {
    Warning("TF1::SetNpx", "Number of points must be >=4 && <= 10000000, fNpx set to 10000000");
    npx = 10000000;
  }
  fNpx = npx;
}

void TF1::Save(Double_t xmin, Double_t xmax, Double_t, Double_t, Double_t, Double_t) {
  fSave.clear();
  if (fNpx <= 0) return;
  fSave.resize(static_cast<size_t>(fNpx + 3));
  const Double_t dx = (xmax - xmin) / fNpx;
  for (Int_t i = 0; i <= fNpx; ++i) {
    Double_t x = xmin + dx * i;
    fSave[static_cast<size_t>(i)] = EvalPar(&x, nullptr);
  }
  fSave[static_cast<size_t>(fNpx + 1)] = xmin;
  fSave[static_cast<size_t>(fNpx + 2)] = xmax;
}

std::vector<Double_t> TF1::SavedSamples() const {
  if (!fSave.empty()) return fSave;
  const bool sampled = fSaveOnWrite || fType != EFType::kFormula;
  if (!sampled || fNpx <= 0) return {};
  TF1 copy(*this);
  copy.Save(fXmin, fXmax);
  return copy.fSave;
}

Int_t TF1::GetNumber() const {
  switch (fShape) {
    case EShape::kGaus: return 100;
    case EShape::kExpo: return 200;
    case EShape::kPolynomial: return 300 + fNpar - 1;
    default: return 0;
  }
}

Bool_t TF1::IsValid() const {
  return fShape != EShape::kGeneric || fProgram || fFunction || fConstFunction || fFormula || !fSave.empty();
}

std::unique_ptr<TFormula> TF1::MakeStoredFormula() const {
  auto formula = std::make_unique<TFormula>();
  formula->SetName(GetName());
  formula->SetTitle(fFormulaTitle.c_str());
  formula->SetStoredForm(fFormulaText, fParNames, fParameters, fNdim);
  formula->SetBit(TFormula::kNotGlobal);
  if (fShape == EShape::kPolynomial) formula->SetBit(TFormula::kLinear);
  return formula;
}

TFormula* TF1::GetFormula() {
  if (fType != EFType::kFormula) return nullptr;
  if (!fFormula) fFormula = MakeStoredFormula();
  else if (fFormula->GetNpar() == fNpar) fFormula->SetParameters(fParameters.data());
  return fFormula.get();
}

TString TF1::GetExpFormula(Option_t*) const { return fFormulaText; }

void TF1::Print(Option_t*) const {
  std::printf("Formula based function:     %s \n", GetName());
  std::printf("%20s : %s Ndim= %d, Npar= %d, Number= %d \n", GetName(), GetTitle(), fNdim, fNpar, GetNumber());
  if (!fFormulaText.empty()) std::printf(" Formula expression: \n\t%s \n", fFormulaText.c_str());
  for (Int_t i = 0; i < fNpar; ++i)
    std::printf("Par %3d %20s = %g \n", i, fParNames[static_cast<size_t>(i)].c_str(), fParameters[static_cast<size_t>(i)]);
}

void TF1::Draw(Option_t* option) { AppendPad(option); }

// ---- streaming -------------------------------------------------------------------------------------------

void TF1::Streamer(TBuffer& b) {
  using namespace rootlite::hist;
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TF1");
    if (v < 9) {
      ReadRootFiveLayout(b, start, bcnt, v);
      return;
    }
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    Int_t type = 0;
    b.Stream(fXmin, fXmax, fNpar, fNdim, fNpx, type, fNpfits, fNDF, fChisquare, fMinimum, fMaximum);
    if (fNpar < 0 || fNpar > 100000) throw rootlite::io::ReadError("function " + fName.str() + " has " + std::to_string(fNpar) + " parameters");
    fType = (type >= 0 && type <= 5) ? static_cast<EFType>(type) : EFType::kFormula;
    StreamDoubles(b, fParErrors, "TF1::fParErrors");
    StreamDoubles(b, fParMin, "TF1::fParMin");
    StreamDoubles(b, fParMax, "TF1::fParMax");
    StreamDoubles(b, fSave, "TF1::fSave");
    fNormalized = b.ReadBool();
    fNormIntegral = b.ReadDouble();
    TObject* formula = b.ReadOwnedObject();
    fFormula.reset(dynamic_cast<TFormula*>(formula));
    if (formula && !fFormula) b.DeleteReadObject(formula);
    // fParams: TF1Parameters through a pointer, behind its class tag.
    UInt_t tagCount;
    Bool_t isNull;
    UInt_t reference;
    const size_t tagStart = b.Length();
    std::string parClass = b.ReadClassTag(&tagCount, &isNull, &reference);
    TF1Parameters params;
    if (!isNull && !reference) {
      if (parClass == "TF1Parameters") {
        UInt_t pstart, pbcnt;
        b.ReadVersion(&pstart, &pbcnt, "TF1Parameters");
        StreamDoubles(b, params.fParameters, "TF1Parameters::fParameters");
        StreamStrings(b, params.fParNames, "TF1Parameters::fParNames");
        b.CheckByteCount(pstart, pbcnt, "TF1Parameters");
      } else if (tagCount) {
        b.SetBufferOffset(tagStart + 4 + tagCount);
      }
    }
    if (v >= 10) {
      // Compositions (convolutions, normalised sums) are not kept: said, and the function then
      // evaluates from the samples the file stores of it.
      if (TObject* composition = b.ReadOwnedObject()) {
        Warning("TF1::Streamer", "file %s: function %s: its composition (%s) is not kept; it evaluates from its stored samples",
                b.GetParent() ? b.GetParent()->GetName() : "", GetName(), composition->ClassName());
        b.DeleteReadObject(composition);
      }
    }
    b.CheckByteCount(start, bcnt, "TF1");

    // Rebuild the in-memory description.
    const size_t n = static_cast<size_t>(fNpar);
    fParErrors.resize(n, 0.0);
    fParMin.resize(n, 0.0);
    fParMax.resize(n, 0.0);
    fProgram.reset();
    fShape = EShape::kGeneric;
    fFunction = nullptr;
    fConstFunction = nullptr;
    fFormulaTitle = GetTitle();
    if (fFormula) {
      fFormulaText = fFormula->GetExpFormula().Data();
      fFormulaTitle = fFormula->GetTitle();
      fParameters.assign(fFormula->GetParameters(), fFormula->GetParameters() + fFormula->GetNpar());
      fParNames = fFormula->fParNames;
      fProgram = fFormula->fProgram;
      // The predefined shapes are recognised by their stored expression.
      if (fFormulaText == kGausText && fNpar == 3) fShape = EShape::kGaus;
      else if (fFormulaText == kExpoText && fNpar == 2) fShape = EShape::kExpo;
      else if (fNpar >= 1 && fFormulaText == PolynomialText(fNpar - 1)) fShape = EShape::kPolynomial;
    } else {
      fFormulaText.clear();
      fParameters = params.fParameters;
      fParNames = params.fParNames;
    }
    fParameters.resize(n, 0.0);
    fParNames.resize(n);
    for (size_t i = 0; i < n; ++i)
      if (fParNames[i].empty()) fParNames[i] = "p" + std::to_string(i);
    fSaveOnWrite = !fSave.empty();
  } else {
    UInt_t pos = b.WriteVersion(TF1::Class());
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    Int_t type = static_cast<Int_t>(fType);
    b.Stream(fXmin, fXmax, fNpar, fNdim, fNpx, type, fNpfits, fNDF, fChisquare, fMinimum, fMaximum);
    StreamDoubles(b, fParErrors, "TF1::fParErrors");
    StreamDoubles(b, fParMin, "TF1::fParMin");
    StreamDoubles(b, fParMax, "TF1::fParMax");
    std::vector<Double_t> save = SavedSamples();
    StreamDoubles(b, save, "TF1::fSave");
    b.WriteBool(fNormalized);
    b.WriteDouble(fNormIntegral);
    b.WriteObjectAny(fType == EFType::kFormula ? GetFormula() : nullptr);
    if (fType != EFType::kFormula) {
      UInt_t cntpos = static_cast<UInt_t>(b.Length());
      b.WriteUInt(0);
      b.WriteClass("TF1Parameters");
      b.TagStreamerInfo("TF1Parameters", TF1Parameters::Class_Version());
      UInt_t ppos = b.WriteVersion(TF1Parameters::Class_Version());
      std::vector<Double_t> values = fParameters;
      std::vector<std::string> names = fParNames;
      StreamDoubles(b, values, "TF1Parameters::fParameters");
      StreamStrings(b, names, "TF1Parameters::fParNames");
      b.SetByteCount(ppos);
      b.SetByteCount(cntpos);
    } else {
      b.WriteUInt(0);
    }
    b.WriteObjectAny(nullptr);
    b.SetByteCount(pos);
  }
}

void TF1::ReadRootFiveLayout(TBuffer& b, UInt_t start, UInt_t bcnt, Version_t version) {
  using rootlite::io::Record;
  if (!bcnt) throw rootlite::io::ReadError("TF1 version " + std::to_string(version) + " without byte count");
  const char* fileName = b.GetParent() ? b.GetParent()->GetName() : "";
  std::unique_ptr<Record> r;
  b.SetBufferOffset(start);
  try {
    r = rootlite::io::ReadRecordByInfo(b, "TF1", b.GetParent());
  } catch (const rootlite::io::ReadError& e) {
    b.SetBufferOffset(start + 4 + bcnt);
    b.ForgetObjectsReadSince(start);  // deleted with what the record read
    MakeZombie();
    Warning("TF1::Streamer", "file %s: function of TF1 version %d (ROOT 5) cannot be read: %s", fileName, version, e.what());
    return;
  }
  b.SetBufferOffset(start + 4 + bcnt);
  b.ForgetObjectsReadSince(start);  // the record and what it read are deleted on return
  fName = r->Text("fName");
  fTitle = r->Text("fTitle");
  // The status bits as stored (kNotDraw of a fit made with "0", ...), as TObject's streamer keeps them.
  const UInt_t bits = static_cast<UInt_t>(r->Number("fBits")) & ~UInt_t(kIsReferenced);
  ResetBit(0x00ffffffu & ~UInt_t(kIsOnHeap | kNotDeleted));
  SetBit(bits & 0x00ffffffu);
  fLineColor = static_cast<Color_t>(r->Number("fLineColor", fLineColor));
  fLineStyle = static_cast<Style_t>(r->Number("fLineStyle", fLineStyle));
  fLineWidth = static_cast<Width_t>(r->Number("fLineWidth", fLineWidth));
  fFillColor = static_cast<Color_t>(r->Number("fFillColor", fFillColor));
  fFillStyle = static_cast<Style_t>(r->Number("fFillStyle", fFillStyle));
  fMarkerColor = static_cast<Color_t>(r->Number("fMarkerColor", fMarkerColor));
  fMarkerStyle = static_cast<Style_t>(r->Number("fMarkerStyle", fMarkerStyle));
  fMarkerSize = static_cast<Size_t>(r->Number("fMarkerSize", fMarkerSize));
  fXmin = r->Number("fXmin");
  fXmax = r->Number("fXmax", 1);
  fNpx = static_cast<Int_t>(r->Number("fNpx", 100));
  fNpfits = static_cast<Int_t>(r->Number("fNpfits"));
  fNDF = static_cast<Int_t>(r->Number("fNDF"));
  fChisquare = r->Number("fChisquare");
  fMinimum = r->Number("fMinimum", -1111);
  fMaximum = r->Number("fMaximum", -1111);
  const Int_t npar = static_cast<Int_t>(r->Number("fNpar"));
  if (npar < 0 || npar > 100000) throw rootlite::io::ReadError("function " + fName.str() + " has " + std::to_string(npar) + " parameters");
  fProgram.reset();
  fShape = EShape::kGeneric;
  fFunction = nullptr;
  fConstFunction = nullptr;
  fFormula.reset();
  // ROOT 5 keeps the expression as the title of the formula base; fType 0 marks a formula, 1 a
  // compiled and 2 an interpreted C++ function, whose values only the stored samples keep.
  const bool isFormula = r->Number("fType") == 0 && !fTitle.IsNull();
  if (isFormula) {
    SetupFormula(fTitle.Data());
    if (fNpar != npar) {
      Warning("TF1::Streamer", "file %s: function %s: the expression \"%s\" has %d parameters, the file stores %d", fileName,
              GetName(), GetTitle(), fNpar, npar);
      fProgram.reset();
      fShape = EShape::kGeneric;
    }
  } else {
    fType = EFType::kPtrScalarFreeFcn;
    fFormulaText.clear();
    fFormulaTitle = GetTitle();
  }
  if (fNpar != npar) {
    fParNames.clear();
    InitParameters(npar);
  }
  fNdim = std::max(1, static_cast<Int_t>(r->Number("fNdim", 1)));
  const size_t n = static_cast<size_t>(npar);
  auto take = [&](const char* member, std::vector<Double_t>& into) {
    if (const std::vector<double>* v = r->Numbers(member)) into.assign(v->begin(), v->end());
    into.resize(n, 0.0);
  };
  take("fParams", fParameters);
  take("fParErrors", fParErrors);
  take("fParMin", fParMin);
  take("fParMax", fParMax);
  if (const rootlite::io::RecordMember* names = r->Find("fNames"); names && names->kind == rootlite::io::RecordMember::kTexts)
    for (size_t i = 0; i < n && i < names->texts.size(); ++i)
      if (!names->texts[i].empty()) fParNames[i] = names->texts[i];
  if (const std::vector<double>* save = r->Numbers("fSave")) fSave.assign(save->begin(), save->end());
  else fSave.clear();
  fSaveOnWrite = !fSave.empty();
  fNormalized = kFALSE;
  fNormIntegral = 0;
  if (!IsValid())
    Warning("TF1::Streamer", "file %s: function %s (%s) of ROOT 5 cannot be evaluated: neither its expression nor stored samples can be used",
            fileName, GetName(), GetTitle());
}

void TF1::DumpJSON(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  DumpAttLine(json);
  DumpAttFill(json);
  DumpAttMarker(json);
  json.Member("fXmin", fXmin);
  json.Member("fXmax", fXmax);
  json.Member("fNpar", fNpar);
  json.Member("fNdim", fNdim);
  json.Member("fNpx", fNpx);
  json.Member("fType", static_cast<int>(fType));
  json.Member("fNpfits", fNpfits);
  json.Member("fNDF", fNDF);
  json.Member("fChisquare", fChisquare);
  json.Member("fMinimum", fMinimum);
  json.Member("fMaximum", fMaximum);
  json.Array("fParErrors", fParErrors.data(), static_cast<long long>(fParErrors.size()));
  json.Array("fParMin", fParMin.data(), static_cast<long long>(fParMin.size()));
  json.Array("fParMax", fParMax.data(), static_cast<long long>(fParMax.size()));
  std::vector<Double_t> save = SavedSamples();
  json.Array("fSave", save.data(), static_cast<long long>(save.size()));
  json.Member("fNormalized", fNormalized);
  json.Member("fNormIntegral", fNormIntegral);
  json.Key("fFormula");
  if (fType == EFType::kFormula) {
    TFormula* formula = const_cast<TF1*>(this)->GetFormula();
    json.BeginObject("TFormula");
    formula->DumpJSON(json);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("fParams");
  if (fType != EFType::kFormula) {
    json.BeginObject("TF1Parameters");
    json.Array("fParameters", fParameters.data(), static_cast<long long>(fParameters.size()));
    json.Key("fParNames");
    json.BeginArray();
    for (const std::string& n : fParNames) json.Value(n);
    json.EndArray();
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("fComposition");
  json.Null();
}
