// One-dimensional functions with parameters: from a formula string ("gaus", "pol1",
// "[0]*pow(x,[1])+[2]") or from a C++ function double f(double* x, double* par). Functions are
// fitted to histograms and graphs (TH1::Fit, TGraph::Fit), which keep a copy of the fitted function.
//
// Every named function is also registered globally under its name (replacing an older one of the
// same name in that role), so that a fit can ask for it by name as with ROOT.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "TAttFill.h"
#include "TAttLine.h"
#include "TAttMarker.h"
#include "TNamed.h"

class TFormula;
class TList;
namespace rootlite::formula {
class Program;
}

// Parameter values and names of a function that is not a formula, as stored in files.
class TF1Parameters {
 public:
  static constexpr Version_t Class_Version() { return 1; }
  std::vector<Double_t> fParameters;
  std::vector<std::string> fParNames;
};

class TF1 : public TNamed, public TAttLine, public TAttFill, public TAttMarker {
 public:
  enum EStatusBits { kNotDraw = BIT(9), kNotGlobal = BIT(10) };
  enum class EFType : Int_t {
    kFormula = 0, kPtrScalarFreeFcn, kInterpreted, kTemplVec, kTemplScalar, kCompositionFcn
  };
  // The shapes with analytic derivatives (and ROOT's function numbers 100, 200, 300+n).
  enum class EShape { kGeneric, kGaus, kExpo, kPolynomial };
  using FreeFunction = Double_t (*)(Double_t*, Double_t*);
  using ConstFreeFunction = Double_t (*)(const Double_t*, const Double_t*);

  TF1();
  TF1(const char* name, const char* formula, Double_t xmin = 0, Double_t xmax = 1);
  TF1(const char* name, FreeFunction fcn, Double_t xmin = 0, Double_t xmax = 1, Int_t npar = 0, Int_t ndim = 1);
  TF1(const char* name, ConstFreeFunction fcn, Double_t xmin = 0, Double_t xmax = 1, Int_t npar = 0, Int_t ndim = 1);
  TF1(const TF1& other);
  TF1& operator=(const TF1& other);
  ~TF1() override;

  // ---- evaluation -------------------------------------------------------------------------------
  Double_t Eval(Double_t x, Double_t y = 0, Double_t z = 0, Double_t t = 0) const;
  Double_t operator()(Double_t x, Double_t y = 0, Double_t z = 0, Double_t t = 0) const { return Eval(x, y, z, t); }
  Double_t operator()(const Double_t* x, const Double_t* params = nullptr) const { return EvalPar(x, params); }
  virtual Double_t EvalPar(const Double_t* x, const Double_t* params = nullptr) const;
  // df/dx by Richardson extrapolation with step eps*(xmax - xmin).
  Double_t Derivative(Double_t x, Double_t* params = nullptr, Double_t epsilon = 0.001) const;
  // The largest (smallest) value on [xmin, xmax] (the function's range when xmin >= xmax): a grid
  // scan of fNpx points, then Brent's method to `epsilon`, as ROOT's GetMaximum.
  Double_t GetMaximum(Double_t xmin = 0, Double_t xmax = 0, Double_t epsilon = 1.E-10, Int_t maxiter = 100,
                      Bool_t logx = kFALSE) const;
  Double_t GetMinimum(Double_t xmin = 0, Double_t xmax = 0, Double_t epsilon = 1.E-10, Int_t maxiter = 100,
                      Bool_t logx = kFALSE) const;
  Double_t GetMaximumX(Double_t xmin = 0, Double_t xmax = 0, Double_t epsilon = 1.E-10, Int_t maxiter = 100,
                       Bool_t logx = kFALSE) const;
  Double_t GetMinimumX(Double_t xmin = 0, Double_t xmax = 0, Double_t epsilon = 1.E-10, Int_t maxiter = 100,
                       Bool_t logx = kFALSE) const;

  // ---- parameters -------------------------------------------------------------------------------
  Int_t GetNpar() const { return fNpar; }
  Int_t GetNdim() const { return fNdim; }
  Double_t GetParameter(Int_t i) const { return (i >= 0 && i < fNpar) ? fParameters[static_cast<size_t>(i)] : 0.0; }
  Double_t GetParameter(const char* name) const { return GetParameter(GetParNumber(name)); }
  Double_t* GetParameters() const { return const_cast<Double_t*>(fParameters.data()); }
  void GetParameters(Double_t* params) const;
  void SetParameter(Int_t i, Double_t value);
  void SetParameter(const char* name, Double_t value) { SetParameter(GetParNumber(name), value); }
  void SetParameters(const Double_t* params);
  void SetParameters(Double_t p0, Double_t p1 = 0, Double_t p2 = 0, Double_t p3 = 0, Double_t p4 = 0, Double_t p5 = 0,
                     Double_t p6 = 0, Double_t p7 = 0, Double_t p8 = 0, Double_t p9 = 0, Double_t p10 = 0);
  const char* GetParName(Int_t i) const;
  void SetParName(Int_t i, const char* name);
  void SetParNames(const char* name0 = "p0", const char* name1 = "p1", const char* name2 = "p2",
                   const char* name3 = "p3", const char* name4 = "p4", const char* name5 = "p5",
                   const char* name6 = "p6", const char* name7 = "p7", const char* name8 = "p8",
                   const char* name9 = "p9", const char* name10 = "p10");
  Int_t GetParNumber(const char* name) const;
  Double_t GetParError(Int_t i) const { return (i >= 0 && i < fNpar) ? fParErrors[static_cast<size_t>(i)] : 0.0; }
  const Double_t* GetParErrors() const { return fParErrors.data(); }
  void SetParError(Int_t i, Double_t error);
  void SetParErrors(const Double_t* errors);
  // Limits honoured by fits; low == high fixes the parameter (FixParameter), both 0 release it.
  void SetParLimits(Int_t i, Double_t low, Double_t high);
  void GetParLimits(Int_t i, Double_t& low, Double_t& high) const;
  void FixParameter(Int_t i, Double_t value);
  void ReleaseParameter(Int_t i);
  // Fixed in fits: limits with low >= high, not both zero.
  Bool_t IsFixed(Int_t i) const;
  Int_t GetNumberFreeParameters() const;

  // ---- fit results ------------------------------------------------------------------------------
  Double_t GetChisquare() const { return fChisquare; }
  void SetChisquare(Double_t chi2) { fChisquare = chi2; }
  // Degrees of freedom: as the fit set them, else points minus free parameters.
  Int_t GetNDF() const;
  void SetNDF(Int_t ndf) { fNDF = ndf; }
  Int_t GetNumberFitPoints() const { return fNpfits; }
  void SetNumberFitPoints(Int_t npfits) { fNpfits = npfits; }
  Double_t GetProb() const;

  // ---- range, drawing ---------------------------------------------------------------------------
  Double_t GetXmin() const { return fXmin; }
  Double_t GetXmax() const { return fXmax; }
  void GetRange(Double_t& xmin, Double_t& xmax) const { xmin = fXmin; xmax = fXmax; }
  virtual void SetRange(Double_t xmin, Double_t xmax);
  Int_t GetNpx() const { return fNpx; }
  void SetNpx(Int_t npx = 100);
  void SetMaximum(Double_t maximum = -1111) { fMaximum = maximum; }
  void SetMinimum(Double_t minimum = -1111) { fMinimum = minimum; }
  // Fitted copies store samples of themselves in files (fSave), as ROOT does.
  void SetSaveOnWrite(Bool_t save = kTRUE) { fSaveOnWrite = save; }
  // Samples the function for files (fSave), as ROOT does for fitted copies.
  void Save(Double_t xmin, Double_t xmax, Double_t ymin = 0, Double_t ymax = 0, Double_t zmin = 0, Double_t zmax = 0);

  // ---- description --------------------------------------------------------------------------------
  // ROOT's function number: 100 gaus, 200 expo, 300+n polN, 0 otherwise.
  Int_t GetNumber() const;
  EShape GetShape() const { return fShape; }
  Int_t GetPolynomialDegree() const { return fShape == EShape::kPolynomial ? fNpar - 1 : -1; }
  Bool_t IsLinear() const { return fShape == EShape::kPolynomial; }
  Bool_t IsValid() const;
  EFType GetType() const { return fType; }
  TFormula* GetFormula();
  TString GetExpFormula(Option_t* option = "") const;
  TObject* GetParent() const { return fParent; }
  void SetParent(TObject* parent = nullptr) { fParent = parent; }
  // The value of an analytic shape (not kGeneric) at x with parameters p; fills, where not null,
  // its gradient in the parameters, its slope df/dx and the gradient of the slope.
  Double_t EvalShape(Double_t x, const Double_t* p, Double_t* grad, Double_t* slope, Double_t* slopeGrad) const;

  void SetName(const char* name) override;
  void Print(Option_t* option = "") const override;
  void Draw(Option_t* option = "") override;
  void Copy(TObject& target) const override;
  TObject* Clone(const char* newname = "") const override;
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TF1, 12)

 private:
  void InitParameters(Int_t npar);
  // A function stored by ROOT 5 (TF1 versions 5 to 8, a TFormula base of that era), read member
  // by member through the file's own description of those versions.
  void ReadRootFiveLayout(TBuffer& b, UInt_t start, UInt_t bcnt, Version_t version);
  void SetupFormula(const char* formula);
  void RegisterGlobally();
  void DropFromGlobalList();
  // The persistent TFormula of a formula function, made from the compiled description.
  std::unique_ptr<TFormula> MakeStoredFormula() const;
  Double_t EvalSaved(Double_t x) const;
  // What a file stores in fSave: the samples of fitted copies and of C++ functions.
  std::vector<Double_t> SavedSamples() const;
  Double_t FindExtremum(Double_t xmin, Double_t xmax, Double_t epsilon, Int_t maxiter, bool maximum, bool wantX) const;

  Double_t fXmin = 0;
  Double_t fXmax = 1;
  Int_t fNpar = 0;
  Int_t fNdim = 1;
  Int_t fNpx = 100;
  EFType fType = EFType::kFormula;
  Int_t fNpfits = 0;
  Int_t fNDF = 0;
  Double_t fChisquare = 0;
  Double_t fMinimum = -1111;
  Double_t fMaximum = -1111;
  std::vector<Double_t> fParErrors;
  std::vector<Double_t> fParMin;
  std::vector<Double_t> fParMax;
  std::vector<Double_t> fSave;
  Bool_t fNormalized = kFALSE;
  Double_t fNormIntegral = 0;

  // In memory: parameter values and names, the compiled formula (shared between copies) or the
  // C++ function, and what the fit of a histogram or graph sees of the function.
  std::vector<Double_t> fParameters;
  std::vector<std::string> fParNames;
  std::shared_ptr<const rootlite::formula::Program> fProgram;
  std::string fFormulaText;  // the formula in its stored spelling ("[p0]+[p1]*x")
  std::string fFormulaTitle; // the formula as given
  EShape fShape = EShape::kGeneric;
  FreeFunction fFunction = nullptr;
  ConstFreeFunction fConstFunction = nullptr;
  mutable std::unique_ptr<TFormula> fFormula;  // made on demand (GetFormula, writing)
  Bool_t fSaveOnWrite = kFALSE;  // fitted copies store samples of themselves in files
  TObject* fParent = nullptr;
};

namespace rootlite {
// The function registered under `name` (ROOT's gROOT->GetFunction): a named TF1, or a predefined
// shape made on first request ("gaus", "gausn", "expo", "pol0" ... "pol9", range -1..1).
TF1* GetGlobalFunction(const char* name);
// The registered functions (ROOT's gROOT->GetListOfFunctions()).
TList* GetListOfGlobalFunctions();
}  // namespace rootlite
