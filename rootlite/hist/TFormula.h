// Formulas in ROOT's syntax: one compiler to a small postfix program shared by TF1 formula
// strings, ROOT's TFormula class (the form in which a TF1 formula is stored in files) and the
// tree layer's expressions (TTree::Project, selections).
//
// Syntax: numbers (1, .5, 1e-3), + - * /, ** and ^ for powers, comparisons == != < <= > >= (giving
// 1 or 0), && || !, parentheses, parameters [0] [1] ... or [name], variable names, the functions
// sqrt pow exp log log10 abs fabs sin cos tan asin acos atan atan2 sinh cosh tanh min max floor
// ceil, the TMath:: spellings of those plus Sq, Gaus, Erf, Erfc and the constants TMath::Pi(),
// TMath::E(), pi, and the predefined shapes gaus, gausn, expo, polN (optionally with the index of
// their first parameter, "gaus(3)").
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TNamed.h"

namespace rootlite {
namespace formula {

// Where a name's value comes from at evaluation time: a fixed address (tree leaves, caller
// variables) or an argument slot of the evaluation call (x, y, z, t of a function).
struct Operand {
  enum Kind { kUnknown, kPointer, kArgument };
  Kind kind = kUnknown;
  const double* pointer = nullptr;
  int argument = 0;
};
using Resolver = std::function<Operand(const std::string& name)>;

// One instruction of a compiled formula (a stack machine).
enum class Op : uint8_t {
  kConst, kPointer, kArgument, kParam,
  kNeg, kNot, kAdd, kSub, kMul, kDiv, kPow,
  kEq, kNe, kLt, kLe, kGt, kGe, kAnd, kOr,
  kCall1, kCall2, kCall3
};
struct Instr {
  Op op;
  uint8_t function = 0;  // which function for kCall*
  int index = 0;         // parameter or argument slot
  double value = 0;      // constant
  const double* pointer = nullptr;
};

class Program {
 public:
  // Compiles `text`. `parameterIndex` gives the index of named parameters ("[Mean]"); names it
  // does not know are numbered after the highest index in use, and "[pN]" means index N.
  // Returns nullptr and sets *error when the text is not a valid formula.
  static std::shared_ptr<const Program> Compile(const std::string& text, const Resolver& resolve, std::string* error,
                                                const std::map<std::string, int>* parameterIndex = nullptr);

  // Evaluates with the argument slots `args` (may be null when none are used) and the
  // parameter values `params` (at least GetNpar() of them).
  double Run(const double* args, const double* params) const;
  // Evaluates `n` times at once into out[0, n): evaluation k reads each variable at its address
  // plus k * stride doubles. The same operations in the same order as Run, so the same values;
  // `scratch` is working memory the caller keeps between calls.
  void RunBlock(size_t n, size_t stride, const double* args, const double* params, double* out,
                std::vector<double>& scratch) const;
  Int_t GetNpar() const { return fNpar; }
  Int_t GetNdim() const { return fNdim; }
  // Names of the parameters by index ("" where the text used a plain number).
  const std::vector<std::string>& GetParameterNames() const { return fParamNames; }

 private:
  friend class Compiler;
  std::vector<Instr> fCode;
  int fMaxDepth = 0;
  Int_t fNpar = 0;
  Int_t fNdim = 0;  // 1 + highest argument slot used
  std::vector<std::string> fParamNames;
};

}  // namespace formula

// A compiled expression over named variables, for code outside the function classes (e.g. the
// tree's Project and selections).
class Expression {
 public:
  // Compiles `text` in ROOT's formula syntax. Each name that is not a function or constant is
  // passed to resolve(name), which returns the address of the double holding its value at
  // evaluation time, or nullptr if the name is unknown; compilation then fails with
  // *error = "unknown name NAME in FORMULA".
  static std::unique_ptr<Expression> Compile(const std::string& text,
                                             const std::function<const double*(const std::string& name)>& resolve,
                                             std::string* error);
  // The value with the variables' current values.
  double Eval() const { return fProgram->Run(nullptr, fParams.data()); }
  // Eval for `n` sets of values at once (see Program::RunBlock).
  void EvalBlock(size_t n, size_t stride, double* out, std::vector<double>& scratch) const {
    fProgram->RunBlock(n, stride, nullptr, fParams.data(), out, scratch);
  }
  // Values for [0], [1] ... (GetNpar() of them are read).
  void SetParameters(const double* p);
  int GetNpar() const { return fProgram->GetNpar(); }

 private:
  std::shared_ptr<const formula::Program> fProgram;
  std::vector<double> fParams;
};
}  // namespace rootlite

// ROOT's formula class: an expression with named parameters, as a TF1 built from a formula string
// stores it in files. Evaluation uses the layer's compiler.
class TFormula : public TNamed {
 public:
  enum EStatusBits { kNotGlobal = BIT(10), kLinear = BIT(16) };

  TFormula() = default;
  TFormula(const char* name, const char* formula);
  TFormula(const TFormula& other);
  TFormula& operator=(const TFormula& other);
  ~TFormula() override = default;

  Bool_t IsValid() const { return fProgram != nullptr; }
  Double_t Eval(Double_t x, Double_t y = 0, Double_t z = 0, Double_t t = 0) const;
  Double_t EvalPar(const Double_t* x, const Double_t* params = nullptr) const;
  Int_t GetNpar() const { return static_cast<Int_t>(fClingParameters.size()); }
  Int_t GetNdim() const { return fNdim; }
  Double_t GetParameter(Int_t i) const;
  const Double_t* GetParameters() const { return fClingParameters.data(); }
  void SetParameter(Int_t i, Double_t value);
  void SetParameters(const Double_t* values);
  const char* GetParName(Int_t i) const;
  void SetParName(Int_t i, const char* name);
  Int_t GetParNumber(const char* name) const;
  // The expression with "[name]" parameters, as stored in files.
  TString GetExpFormula(Option_t* = "") const { return fFormula; }

  // Sets the stored form directly (the function classes build it from their own description).
  void SetStoredForm(const std::string& expression, const std::vector<std::string>& parNames,
                     const std::vector<double>& values, Int_t ndim);

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;
  void Copy(TObject& target) const override;

  ClassDefOverride(TFormula, 13)

 private:
  friend class TF1;
  void Build();
  // A formula stored by ROOT 5 (versions below 10), read through the file's description.
  void ReadRootFiveLayout(TBuffer& b, UInt_t start);

  std::vector<Double_t> fClingParameters;
  Bool_t fAllParametersSetted = kFALSE;
  std::vector<std::string> fParNames;  // by index; written as the fParams map
  TString fFormula;
  Int_t fNdim = 0;
  Int_t fNumber = 0;
  Bool_t fNumberStored = kFALSE;  // read from a layout that holds fNumber (version 14, ROOT 5)
  Bool_t fVectorized = kFALSE;
  std::shared_ptr<const rootlite::formula::Program> fProgram;
};
