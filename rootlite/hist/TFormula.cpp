#include "TFormula.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "HistIO.h"
#include "StreamerRecord.h"
#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"

ClassImpBases(TFormula, "TNamed")

namespace rootlite::formula {

namespace {
enum Fn : uint8_t {
  // one argument
  kSqrt, kExp, kLog, kLog10, kAbs, kSin, kCos, kTan, kAsin, kAcos, kAtan, kSinh, kCosh, kTanh, kFloor, kCeil,
  kSq, kErf, kErfc, kGaus1,
  // two arguments
  kPow, kAtan2, kMin, kMax, kGaus2,
  // three arguments
  kGaus3
};

struct FunctionInfo {
  const char* name;
  Fn fn;
  int arity;
};

// Functions by the names formulas use; TMath:: and std:: spellings map to the same code.
const FunctionInfo kFunctions[] = {
    {"sqrt", kSqrt, 1},   {"exp", kExp, 1},      {"log", kLog, 1},      {"log10", kLog10, 1}, {"abs", kAbs, 1},
    {"fabs", kAbs, 1},    {"sin", kSin, 1},      {"cos", kCos, 1},      {"tan", kTan, 1},     {"asin", kAsin, 1},
    {"acos", kAcos, 1},   {"atan", kAtan, 1},    {"sinh", kSinh, 1},    {"cosh", kCosh, 1},   {"tanh", kTanh, 1},
    {"floor", kFloor, 1}, {"ceil", kCeil, 1},    {"erf", kErf, 1},      {"erfc", kErfc, 1},   {"pow", kPow, 2},
    {"atan2", kAtan2, 2}, {"min", kMin, 2},      {"max", kMax, 2},
    {"TMath::Sqrt", kSqrt, 1},   {"TMath::Exp", kExp, 1},     {"TMath::Log", kLog, 1},    {"TMath::Log10", kLog10, 1},
    {"TMath::Abs", kAbs, 1},     {"TMath::Sin", kSin, 1},     {"TMath::Cos", kCos, 1},    {"TMath::Tan", kTan, 1},
    {"TMath::ASin", kAsin, 1},   {"TMath::ACos", kAcos, 1},   {"TMath::ATan", kAtan, 1},  {"TMath::SinH", kSinh, 1},
    {"TMath::CosH", kCosh, 1},   {"TMath::TanH", kTanh, 1},   {"TMath::Floor", kFloor, 1}, {"TMath::Ceil", kCeil, 1},
    {"TMath::Sq", kSq, 1},       {"TMath::Erf", kErf, 1},     {"TMath::Erfc", kErfc, 1},  {"TMath::Power", kPow, 2},
    {"TMath::ATan2", kAtan2, 2}, {"TMath::Min", kMin, 2},     {"TMath::Max", kMax, 2},
    {"std::sqrt", kSqrt, 1},     {"std::exp", kExp, 1},       {"std::log", kLog, 1},      {"std::abs", kAbs, 1},
    {"std::pow", kPow, 2},
};

const struct {
  const char* name;
  double value;
} kConstants[] = {
    {"TMath::Pi", M_PI},          {"TMath::TwoPi", 2 * M_PI}, {"TMath::PiOver2", M_PI / 2}, {"TMath::E", M_E},
    {"TMath::Sqrt2", M_SQRT2},    {"TMath::Ln10", M_LN10},     {"TMath::LogE", M_LOG10E},
};

double Gaus(double x, double mean, double sigma) {
  // TMath::Gaus without normalisation.
  if (sigma == 0) return 1.e30;
  double arg = (x - mean) / sigma;
  if (arg < -39.0 || arg > 39.0) return 0.0;
  return std::exp(-0.5 * arg * arg);
}

double Call1(uint8_t f, double a) {
  switch (f) {
    case kSqrt: return std::sqrt(a);
    case kExp: return std::exp(a);
    case kLog: return std::log(a);
    case kLog10: return std::log10(a);
    case kAbs: return std::fabs(a);
    case kSin: return std::sin(a);
    case kCos: return std::cos(a);
    case kTan: return std::tan(a);
    case kAsin: return std::asin(a);
    case kAcos: return std::acos(a);
    case kAtan: return std::atan(a);
    case kSinh: return std::sinh(a);
    case kCosh: return std::cosh(a);
    case kTanh: return std::tanh(a);
    case kFloor: return std::floor(a);
    case kCeil: return std::ceil(a);
    case kSq: return a * a;
    case kErf: return std::erf(a);
    case kErfc: return std::erfc(a);
    case kGaus1: return Gaus(a, 0, 1);
  }
  return 0;
}
double Call2(uint8_t f, double a, double b) {
  switch (f) {
    case kPow: return std::pow(a, b);
    case kAtan2: return std::atan2(a, b);
    case kMin: return std::min(a, b);
    case kMax: return std::max(a, b);
    case kGaus2: return Gaus(a, b, 1);
  }
  return 0;
}
double Call3(uint8_t f, double a, double b, double c) { return f == kGaus3 ? Gaus(a, b, c) : 0; }

double Binary(Op op, double a, double b) {
  switch (op) {
    case Op::kAdd: return a + b;
    case Op::kSub: return a - b;
    case Op::kMul: return a * b;
    case Op::kDiv: return a / b;
    case Op::kPow: return std::pow(a, b);
    case Op::kEq: return a == b;
    case Op::kNe: return a != b;
    case Op::kLt: return a < b;
    case Op::kLe: return a <= b;
    case Op::kGt: return a > b;
    case Op::kGe: return a >= b;
    case Op::kAnd: return (a != 0) && (b != 0);
    case Op::kOr: return (a != 0) || (b != 0);
    default: return 0;
  }
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// "pN" (or "N") names parameter N.
int NumberedParameter(const std::string& name) {
  size_t start = (!name.empty() && name[0] == 'p') ? 1 : 0;
  if (start >= name.size()) return -1;
  for (size_t i = start; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
  if (name.size() - start > 6) return -1;
  return std::stoi(name.substr(start));
}

// The predefined shapes as formula text with parameters starting at `first`, and their names.
bool ExpandShape(const std::string& name, int first, std::string* text, std::vector<std::string>* names) {
  auto p = [&](int k) { return "[" + std::to_string(first + k) + "]"; };
  names->clear();
  if (name == "gaus" || name == "gausn") {
    std::string core = "exp(-0.5*((x-" + p(1) + ")/" + p(2) + ")*((x-" + p(1) + ")/" + p(2) + "))";
    *text = "(" + p(0) + "*" + core + (name == "gausn" ? "/(sqrt(2*pi)*" + p(2) + ")" : std::string()) + ")";
    *names = {"Constant", "Mean", "Sigma"};
    return true;
  }
  if (name == "expo") {
    *text = "exp(" + p(0) + "+" + p(1) + "*x)";
    *names = {"Constant", "Slope"};
    return true;
  }
  // At most three digits: the degree is checked below, and longer numbers would not fit an int.
  if (name.size() > 3 && name.size() <= 6 && name.compare(0, 3, "pol") == 0 &&
      std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int degree = std::stoi(name.substr(3));
    if (degree > 20) return false;
    std::string t = "(" + p(0);
    for (int k = 1; k <= degree; ++k) t += "+" + p(k) + (k == 1 ? "*x" : "*x^" + std::to_string(k));
    *text = t + ")";
    for (int k = 0; k <= degree; ++k) names->push_back("p" + std::to_string(first + k));
    return true;
  }
  return false;
}
}  // namespace

// Recursive-descent compiler from formula text to the stack program. Precedence, lowest first:
// ||, &&, == !=, < <= > >=, + -, * /, unary - + !, ** ^ (right-associative).
class Compiler {
 public:
  Compiler(const std::string& text, const Resolver& resolve, const std::map<std::string, int>* parameterIndex, Program& out)
      : fText(text), fResolve(resolve), fParamIndex(parameterIndex), fOut(out) {}

  bool Run(std::string* error) {
    try {
      SkipSpace();
      if (fPos >= fText.size()) Fail("empty formula");
      ParseOr();
      SkipSpace();
      if (fPos < fText.size()) Fail(std::string("unexpected '") + fText[fPos] + "'");
    } catch (const std::string& why) {
      if (error) *error = why;
      return false;
    }
    fOut.fNpar = static_cast<Int_t>(fOut.fParamNames.size());
    return true;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw why + " at position " + std::to_string(fPos) + " in \"" + fText + "\"";
  }
  void SkipSpace() {
    while (fPos < fText.size() && std::isspace(static_cast<unsigned char>(fText[fPos]))) ++fPos;
  }
  bool Accept(const char* token) {
    SkipSpace();
    size_t n = std::strlen(token);
    if (fText.compare(fPos, n, token) == 0) {
      fPos += n;
      return true;
    }
    return false;
  }
  void Expect(const char* token) {
    if (!Accept(token)) Fail(std::string("expected '") + token + "'");
  }

  void Push(const Instr& in, int delta) {
    fOut.fCode.push_back(in);
    fDepth += delta;
    fOut.fMaxDepth = std::max(fOut.fMaxDepth, fDepth);
  }
  void PushConst(double v) {
    Instr in{Op::kConst};
    in.value = v;
    Push(in, +1);
  }
  bool LastAreConst(size_t n) const {
    if (fOut.fCode.size() < n) return false;
    for (size_t i = fOut.fCode.size() - n; i < fOut.fCode.size(); ++i)
      if (fOut.fCode[i].op != Op::kConst) return false;
    return true;
  }
  // Emits a binary operation, folding it when both operands are constants.
  void EmitBinary(Op op) {
    if (LastAreConst(2)) {
      double b = fOut.fCode.back().value;
      fOut.fCode.pop_back();
      double a = fOut.fCode.back().value;
      fOut.fCode.back().value = Binary(op, a, b);
      --fDepth;
      return;
    }
    Push(Instr{op}, -1);
  }
  void EmitUnary(Op op) {
    if (LastAreConst(1)) {
      double& v = fOut.fCode.back().value;
      v = op == Op::kNeg ? -v : static_cast<double>(!(v != 0));
      return;
    }
    Push(Instr{op}, 0);
  }
  void EmitCall(Fn fn, int arity) {
    if (LastAreConst(static_cast<size_t>(arity))) {
      double a[3] = {0, 0, 0};
      for (int i = arity - 1; i >= 0; --i) {
        a[i] = fOut.fCode.back().value;
        fOut.fCode.pop_back();
      }
      fDepth -= arity;
      PushConst(arity == 1 ? Call1(fn, a[0]) : arity == 2 ? Call2(fn, a[0], a[1]) : Call3(fn, a[0], a[1], a[2]));
      return;
    }
    Instr in{arity == 1 ? Op::kCall1 : arity == 2 ? Op::kCall2 : Op::kCall3};
    in.function = fn;
    Push(in, 1 - arity);
  }

  void ParseOr() {
    ParseAnd();
    while (Accept("||")) {
      ParseAnd();
      EmitBinary(Op::kOr);
    }
  }
  void ParseAnd() {
    ParseEquality();
    while (Accept("&&")) {
      ParseEquality();
      EmitBinary(Op::kAnd);
    }
  }
  void ParseEquality() {
    ParseRelational();
    for (;;) {
      if (Accept("==")) { ParseRelational(); EmitBinary(Op::kEq); }
      else if (Accept("!=")) { ParseRelational(); EmitBinary(Op::kNe); }
      else return;
    }
  }
  void ParseRelational() {
    ParseAdditive();
    for (;;) {
      if (Accept("<=")) { ParseAdditive(); EmitBinary(Op::kLe); }
      else if (Accept(">=")) { ParseAdditive(); EmitBinary(Op::kGe); }
      else if (Accept("<")) { ParseAdditive(); EmitBinary(Op::kLt); }
      else if (Accept(">")) { ParseAdditive(); EmitBinary(Op::kGt); }
      else return;
    }
  }
  void ParseAdditive() {
    ParseMultiplicative();
    for (;;) {
      if (Accept("+")) { ParseMultiplicative(); EmitBinary(Op::kAdd); }
      else if (Accept("-")) { ParseMultiplicative(); EmitBinary(Op::kSub); }
      else return;
    }
  }
  void ParseMultiplicative() {
    ParseUnary();
    for (;;) {
      SkipSpace();
      if (fText.compare(fPos, 2, "**") != 0 && Accept("*")) { ParseUnary(); EmitBinary(Op::kMul); }
      else if (Accept("/")) { ParseUnary(); EmitBinary(Op::kDiv); }
      else return;
    }
  }
  void ParseUnary() {
    SkipSpace();
    if (fText.compare(fPos, 2, "!=") != 0 && Accept("!")) { ParseUnary(); EmitUnary(Op::kNot); return; }
    if (Accept("-")) { ParseUnary(); EmitUnary(Op::kNeg); return; }
    if (Accept("+")) { ParseUnary(); return; }
    ParsePower();
  }
  void ParsePower() {
    ParsePrimary();
    if (Accept("**") || Accept("^")) {
      ParseUnary();
      EmitBinary(Op::kPow);
    }
  }

  void ParsePrimary() {
    SkipSpace();
    if (fPos >= fText.size()) Fail("unexpected end");
    char c = fText[fPos];
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && fPos + 1 < fText.size() && std::isdigit(static_cast<unsigned char>(fText[fPos + 1])))) {
      ParseNumber();
      return;
    }
    if (Accept("(")) {
      ParseOr();
      Expect(")");
      return;
    }
    if (Accept("[")) {
      size_t close = fText.find(']', fPos);
      if (close == std::string::npos) Fail("unterminated parameter");
      std::string name = fText.substr(fPos, close - fPos);
      fPos = close + 1;
      name.erase(std::remove_if(name.begin(), name.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }), name.end());
      if (name.empty()) Fail("empty parameter name");
      Instr in{Op::kParam};
      in.index = ParameterIndex(name);
      Push(in, +1);
      return;
    }
    if (IsNameStart(c)) {
      ParseName();
      return;
    }
    Fail(std::string("unexpected '") + c + "'");
  }

  void ParseNumber() {
    const char* begin = fText.c_str() + fPos;
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end == begin) Fail("bad number");
    fPos += static_cast<size_t>(end - begin);
    PushConst(v);
  }

  int ParameterIndex(const std::string& name) {
    int index = -1;
    if (fParamIndex) {
      auto it = fParamIndex->find(name);
      if (it != fParamIndex->end()) index = it->second;
    }
    if (index < 0) index = NumberedParameter(name);
    if (index < 0) {
      for (size_t i = 0; i < fOut.fParamNames.size(); ++i)
        if (fOut.fParamNames[i] == name) return static_cast<int>(i);
      index = static_cast<int>(fOut.fParamNames.size());
    }
    if (index > 10000) Fail("parameter index too large");
    if (static_cast<size_t>(index) >= fOut.fParamNames.size()) fOut.fParamNames.resize(static_cast<size_t>(index) + 1);
    if (NumberedParameter(name) < 0 && fOut.fParamNames[static_cast<size_t>(index)].empty())
      fOut.fParamNames[static_cast<size_t>(index)] = name;
    return index;
  }

  std::string ReadName() {
    size_t start = fPos;
    while (fPos < fText.size()) {
      if (IsNameChar(fText[fPos])) ++fPos;
      else if (fText.compare(fPos, 2, "::") == 0 && fPos + 2 < fText.size() && IsNameStart(fText[fPos + 2])) fPos += 2;
      else break;
    }
    return fText.substr(start, fPos - start);
  }

  void ParseName() {
    size_t nameStart = fPos;
    std::string name = ReadName();
    SkipSpace();
    bool call = fPos < fText.size() && fText[fPos] == '(';
    // Predefined shapes: "gaus", "gaus(3)" (first parameter 3), "pol1", "expo".
    std::string shapeText;
    std::vector<std::string> shapeNames;
    if (ExpandShape(name, 0, &shapeText, &shapeNames)) {
      int first = static_cast<int>(fOut.fParamNames.size());
      if (call) {
        size_t save = fPos;
        ++fPos;
        SkipSpace();
        const char* begin = fText.c_str() + fPos;
        char* end = nullptr;
        long k = std::strtol(begin, &end, 10);
        fPos += static_cast<size_t>(end - begin);
        if (end == begin || !Accept(")")) {
          fPos = save;
          Fail("a shape takes the index of its first parameter, as in " + name + "(0)");
        }
        first = static_cast<int>(k);
      }
      ExpandShape(name, first, &shapeText, &shapeNames);
      CompileNested(shapeText);
      for (size_t k = 0; k < shapeNames.size(); ++k) {
        size_t index = static_cast<size_t>(first) + k;
        if (index < fOut.fParamNames.size() && fOut.fParamNames[index].empty()) fOut.fParamNames[index] = shapeNames[k];
      }
      return;
    }
    if (call) {
      ++fPos;
      for (const auto& c : kConstants)
        if (name == c.name) {
          Expect(")");
          PushConst(c.value);
          return;
        }
      int nargs = 0;
      SkipSpace();
      if (!Accept(")")) {
        do {
          ParseOr();
          ++nargs;
        } while (Accept(","));
        Expect(")");
      }
      if (name == "TMath::Gaus" || name == "gaus_") {
        if (nargs < 1 || nargs > 3) Fail("TMath::Gaus takes 1 to 3 arguments");
        EmitCall(nargs == 1 ? kGaus1 : nargs == 2 ? kGaus2 : kGaus3, nargs);
        return;
      }
      for (const auto& f : kFunctions)
        if (name == f.name) {
          if (nargs != f.arity) {
            fPos = nameStart;
            Fail(name + " takes " + std::to_string(f.arity) + " argument" + (f.arity > 1 ? "s" : ""));
          }
          EmitCall(f.fn, f.arity);
          return;
        }
      fPos = nameStart;
      Fail("unknown function " + name);
    }
    if (name == "pi") {
      PushConst(M_PI);
      return;
    }
    Operand operand = fResolve ? fResolve(name) : Operand{};
    if (operand.kind == Operand::kPointer && operand.pointer) {
      Instr in{Op::kPointer};
      in.pointer = operand.pointer;
      Push(in, +1);
      return;
    }
    if (operand.kind == Operand::kArgument) {
      Instr in{Op::kArgument};
      in.index = operand.argument;
      fOut.fNdim = std::max(fOut.fNdim, operand.argument + 1);
      Push(in, +1);
      return;
    }
    fPos = nameStart;
    throw "unknown name " + name + " in \"" + fText + "\"";
  }

  // Compiles a piece of generated text (a predefined shape) into the same program.
  void CompileNested(const std::string& text) {
    Compiler nested(text, fResolve, nullptr, fOut);
    nested.fDepth = fDepth;
    nested.SkipSpace();
    nested.ParseOr();
    fDepth = nested.fDepth;
  }

  const std::string fText;
  const Resolver& fResolve;
  const std::map<std::string, int>* fParamIndex;
  Program& fOut;
  size_t fPos = 0;
  int fDepth = 0;
};

std::shared_ptr<const Program> Program::Compile(const std::string& text, const Resolver& resolve, std::string* error,
                                                const std::map<std::string, int>* parameterIndex) {
  auto program = std::make_shared<Program>();
  Compiler compiler(text, resolve, parameterIndex, *program);
  if (!compiler.Run(error)) return nullptr;
  return program;
}

namespace {
// The evaluation stack of a program: on the machine stack for the usual depths, else on the heap.
template <class T> class EvaluationStack {
 public:
  explicit EvaluationStack(int depth) {
    if (depth > kLocalDepth) {
      fHeap.resize(static_cast<size_t>(depth));
      fData = fHeap.data();
    }
  }
  T* Data() { return fData; }

 private:
  static constexpr int kLocalDepth = 32;
  T fLocal[kLocalDepth];
  std::vector<T> fHeap;
  T* fData = fLocal;
};
}  // namespace

double Program::Run(const double* args, const double* params) const {
  EvaluationStack<double> storage(fMaxDepth);
  double* stack = storage.Data();
  int sp = -1;
  for (const Instr& in : fCode) {
    switch (in.op) {
      case Op::kConst: stack[++sp] = in.value; break;
      case Op::kPointer: stack[++sp] = *in.pointer; break;
      case Op::kArgument: stack[++sp] = args ? args[in.index] : 0.0; break;
      case Op::kParam: stack[++sp] = params ? params[in.index] : 0.0; break;
      case Op::kNeg: stack[sp] = -stack[sp]; break;
      case Op::kNot: stack[sp] = !(stack[sp] != 0); break;
      case Op::kAdd: --sp; stack[sp] += stack[sp + 1]; break;
      case Op::kSub: --sp; stack[sp] -= stack[sp + 1]; break;
      case Op::kMul: --sp; stack[sp] *= stack[sp + 1]; break;
      case Op::kDiv: --sp; stack[sp] /= stack[sp + 1]; break;
      case Op::kCall1: stack[sp] = Call1(in.function, stack[sp]); break;
      case Op::kCall2: --sp; stack[sp] = Call2(in.function, stack[sp], stack[sp + 1]); break;
      case Op::kCall3: sp -= 2; stack[sp] = Call3(in.function, stack[sp], stack[sp + 1], stack[sp + 2]); break;
      default: --sp; stack[sp] = Binary(in.op, stack[sp], stack[sp + 1]); break;
    }
  }
  return sp >= 0 ? stack[sp] : 0.0;
}

namespace {
// A value of the block stack: the same for every evaluation (a constant, parameter or argument),
// `n` values read where they live (a variable with stride 1), or `n` values in a stack row.
struct Slot {
  const double* values = nullptr;  // nullptr: the scalar
  double scalar = 0;
};

template <class F> void Unary(const Slot& a, double* out, size_t n, F f) {
  if (!a.values) std::fill_n(out, n, f(a.scalar));
  else
    for (size_t k = 0; k < n; ++k) out[k] = f(a.values[k]);
}
template <class F> void BinaryBlock(const Slot& a, const Slot& b, double* out, size_t n, F f) {
  if (a.values && b.values)
    for (size_t k = 0; k < n; ++k) out[k] = f(a.values[k], b.values[k]);
  else if (a.values)
    for (size_t k = 0; k < n; ++k) out[k] = f(a.values[k], b.scalar);
  else if (b.values)
    for (size_t k = 0; k < n; ++k) out[k] = f(a.scalar, b.values[k]);
  else
    std::fill_n(out, n, f(a.scalar, b.scalar));
}
void BinaryOp(Op op, const Slot& a, const Slot& b, double* out, size_t n) {
  switch (op) {
    case Op::kAdd: return BinaryBlock(a, b, out, n, [](double x, double y) { return x + y; });
    case Op::kSub: return BinaryBlock(a, b, out, n, [](double x, double y) { return x - y; });
    case Op::kMul: return BinaryBlock(a, b, out, n, [](double x, double y) { return x * y; });
    case Op::kDiv: return BinaryBlock(a, b, out, n, [](double x, double y) { return x / y; });
    case Op::kEq: return BinaryBlock(a, b, out, n, [](double x, double y) { return double(x == y); });
    case Op::kNe: return BinaryBlock(a, b, out, n, [](double x, double y) { return double(x != y); });
    case Op::kLt: return BinaryBlock(a, b, out, n, [](double x, double y) { return double(x < y); });
    case Op::kLe: return BinaryBlock(a, b, out, n, [](double x, double y) { return double(x <= y); });
    case Op::kGt: return BinaryBlock(a, b, out, n, [](double x, double y) { return double(x > y); });
    case Op::kGe: return BinaryBlock(a, b, out, n, [](double x, double y) { return double(x >= y); });
    case Op::kAnd: return BinaryBlock(a, b, out, n, [](double x, double y) { return double((x != 0) & (y != 0)); });
    case Op::kOr: return BinaryBlock(a, b, out, n, [](double x, double y) { return double((x != 0) | (y != 0)); });
    default: return BinaryBlock(a, b, out, n, [op](double x, double y) { return Binary(op, x, y); });
  }
}
}  // namespace

void Program::RunBlock(size_t n, size_t stride, const double* args, const double* params, double* out,
                       std::vector<double>& scratch) const {
  // One row of `n` values per stack depth; each instruction runs over the whole block. Variables
  // read with stride 1 are used where they are, and values the same for the whole block stay
  // single numbers, so only results are written.
  EvaluationStack<Slot> storage(fMaxDepth);
  Slot* slot = storage.Data();
  scratch.resize(static_cast<size_t>(std::max(fMaxDepth, 1)) * n);
  auto row = [&](int depth) { return scratch.data() + static_cast<size_t>(depth) * n; };
  auto result = [&](int depth) -> double* {
    slot[depth].values = row(depth);
    return row(depth);
  };
  int sp = -1;
  for (const Instr& in : fCode) {
    switch (in.op) {
      case Op::kConst: slot[++sp] = {nullptr, in.value}; break;
      case Op::kArgument: slot[++sp] = {nullptr, args ? args[in.index] : 0.0}; break;
      case Op::kParam: slot[++sp] = {nullptr, params ? params[in.index] : 0.0}; break;
      case Op::kPointer: {
        ++sp;
        if (stride == 1) {
          slot[sp] = {in.pointer, 0};
        } else {
          double* s = result(sp);
          for (size_t k = 0; k < n; ++k) s[k] = in.pointer[k * stride];
        }
        break;
      }
      case Op::kNeg: {
        const Slot a = slot[sp];
        Unary(a, result(sp), n, [](double x) { return -x; });
        break;
      }
      case Op::kNot: {
        const Slot a = slot[sp];
        Unary(a, result(sp), n, [](double x) { return double(!(x != 0)); });
        break;
      }
      case Op::kCall1: {
        const Slot a = slot[sp];
        double* s = result(sp);
        if (in.function == kSqrt) Unary(a, s, n, [](double x) { return std::sqrt(x); });
        else if (in.function == kAbs) Unary(a, s, n, [](double x) { return std::fabs(x); });
        else Unary(a, s, n, [f = in.function](double x) { return Call1(f, x); });
        break;
      }
      case Op::kCall2: {
        --sp;
        const Slot a = slot[sp], b = slot[sp + 1];
        BinaryBlock(a, b, result(sp), n, [f = in.function](double x, double y) { return Call2(f, x, y); });
        break;
      }
      case Op::kCall3: {
        sp -= 2;
        const Slot a = slot[sp], b = slot[sp + 1], c = slot[sp + 2];
        double* s = result(sp);
        for (size_t k = 0; k < n; ++k)
          s[k] = Call3(in.function, a.values ? a.values[k] : a.scalar, b.values ? b.values[k] : b.scalar,
                       c.values ? c.values[k] : c.scalar);
        break;
      }
      default: {
        --sp;
        const Slot a = slot[sp], b = slot[sp + 1];
        BinaryOp(in.op, a, b, result(sp), n);
        break;
      }
    }
  }
  if (sp < 0) std::fill_n(out, n, 0.0);
  else if (!slot[sp].values) std::fill_n(out, n, slot[sp].scalar);
  else std::copy_n(slot[sp].values, n, out);
}

}  // namespace rootlite::formula

// ---- Expression ----------------------------------------------------------------------------------

std::unique_ptr<rootlite::Expression> rootlite::Expression::Compile(
    const std::string& text, const std::function<const double*(const std::string& name)>& resolve, std::string* error) {
  formula::Resolver resolver = [&](const std::string& name) {
    formula::Operand op;
    if (const double* p = resolve ? resolve(name) : nullptr) {
      op.kind = formula::Operand::kPointer;
      op.pointer = p;
    }
    return op;
  };
  auto program = formula::Program::Compile(text, resolver, error);
  if (!program) return nullptr;
  auto expr = std::unique_ptr<Expression>(new Expression());
  expr->fProgram = std::move(program);
  expr->fParams.assign(static_cast<size_t>(expr->fProgram->GetNpar()), 0.0);
  return expr;
}

void rootlite::Expression::SetParameters(const double* p) {
  if (p) std::copy(p, p + fParams.size(), fParams.begin());
}

// ---- TFormula ------------------------------------------------------------------------------------

namespace {
// x, y, z, t are the four coordinates a function of up to four dimensions is evaluated at.
rootlite::formula::Operand CoordinateOperand(const std::string& name) {
  rootlite::formula::Operand op;
  static const char* const kCoordinates[] = {"x", "y", "z", "t"};
  for (int i = 0; i < 4; ++i)
    if (name == kCoordinates[i]) {
      op.kind = rootlite::formula::Operand::kArgument;
      op.argument = i;
    }
  return op;
}

// ROOT's order of the parameter map: numeric names ("p3", "12") first by number, then the others
// alphabetically.
bool ParamOrderLess(const std::string& a, const std::string& b) {
  auto numeric = [](const std::string& s, int* value) {
    size_t start = (!s.empty() && s[0] == 'p') ? 1 : 0;
    if (start >= s.size()) return false;
    for (size_t i = start; i < s.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    *value = std::atoi(s.c_str() + start);
    return true;
  };
  int va = 0, vb = 0;
  bool na = numeric(a, &va), nb = numeric(b, &vb);
  if (na && !nb) return true;
  if (!na && nb) return false;
  if (na && nb) return va < vb;
  return a < b;
}

// "[0] + [1]*x" -> "[p0]+[p1]*x": the stored spelling of a formula.
std::string StoredSpelling(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    out += c;
    if (c == '[' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) out += 'p';
  }
  return out;
}
}  // namespace

TFormula::TFormula(const char* name, const char* formula) : TNamed(name, formula) {
  fFormula = StoredSpelling(formula ? formula : "");
  Build();
  if (!fProgram) return;
  fClingParameters.assign(fParNames.size(), 0.0);
  fAllParametersSetted = fParNames.empty();
}

TFormula::TFormula(const TFormula& other) : TNamed(other) { other.Copy(*this); }

TFormula& TFormula::operator=(const TFormula& other) {
  if (this != &other) other.Copy(*this);
  return *this;
}

void TFormula::Copy(TObject& target) const {
  TNamed::Copy(target);
  auto& t = static_cast<TFormula&>(target);
  t.fClingParameters = fClingParameters;
  t.fAllParametersSetted = fAllParametersSetted;
  t.fParNames = fParNames;
  t.fFormula = fFormula;
  t.fNdim = fNdim;
  t.fNumber = fNumber;
  t.fVectorized = fVectorized;
  t.fProgram = fProgram;
}

void TFormula::Build() {
  std::map<std::string, int> index;
  for (size_t i = 0; i < fParNames.size(); ++i) index[fParNames[i]] = static_cast<int>(i);
  std::string why;
  fProgram = rootlite::formula::Program::Compile(fFormula.str(), CoordinateOperand, &why, &index);
  if (!fProgram) {
    Error("TFormula::Compile", "formula %s: %s", GetName(), why.c_str());
    return;
  }
  const auto& names = fProgram->GetParameterNames();
  if (fParNames.size() < names.size()) fParNames.resize(names.size());
  for (size_t i = 0; i < fParNames.size(); ++i)
    if (fParNames[i].empty()) fParNames[i] = i < names.size() && !names[i].empty() ? names[i] : "p" + std::to_string(i);
  fNdim = std::max(fNdim, fProgram->GetNdim());
}

void TFormula::SetStoredForm(const std::string& expression, const std::vector<std::string>& parNames,
                             const std::vector<double>& values, Int_t ndim) {
  fFormula = expression;
  fParNames = parNames;
  fClingParameters = values;
  fClingParameters.resize(parNames.size(), 0.0);
  fAllParametersSetted = kTRUE;
  fNdim = ndim;
  Build();
}

Double_t TFormula::Eval(Double_t x, Double_t y, Double_t z, Double_t t) const {
  const Double_t xx[4] = {x, y, z, t};
  return EvalPar(xx, nullptr);
}

Double_t TFormula::EvalPar(const Double_t* x, const Double_t* params) const {
  if (!fProgram) return std::nan("");
  return fProgram->Run(x, params ? params : fClingParameters.data());
}

Double_t TFormula::GetParameter(Int_t i) const {
  return (i >= 0 && i < GetNpar()) ? fClingParameters[static_cast<size_t>(i)] : 0.0;
}
void TFormula::SetParameter(Int_t i, Double_t value) {
  if (i >= 0 && i < GetNpar()) fClingParameters[static_cast<size_t>(i)] = value;
}
void TFormula::SetParameters(const Double_t* values) {
  if (values) std::copy(values, values + GetNpar(), fClingParameters.begin());
  fAllParametersSetted = kTRUE;
}
const char* TFormula::GetParName(Int_t i) const {
  return (i >= 0 && i < static_cast<Int_t>(fParNames.size())) ? fParNames[static_cast<size_t>(i)].c_str() : "";
}
void TFormula::SetParName(Int_t i, const char* name) {
  if (i < 0 || i >= static_cast<Int_t>(fParNames.size()) || !name) return;
  // The stored expression names its parameters, so it follows the rename.
  std::string from = "[" + fParNames[static_cast<size_t>(i)] + "]", to = std::string("[") + name + "]";
  std::string f = fFormula.str();
  for (size_t pos = 0; (pos = f.find(from, pos)) != std::string::npos; pos += to.size()) f.replace(pos, from.size(), to);
  fFormula = f;
  fParNames[static_cast<size_t>(i)] = name;
}
Int_t TFormula::GetParNumber(const char* name) const {
  for (size_t i = 0; i < fParNames.size(); ++i)
    if (name && fParNames[i] == name) return static_cast<Int_t>(i);
  return -1;
}

void TFormula::Streamer(TBuffer& b) {
  using namespace rootlite::hist;
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TFormula");
    if (v < 10) {
      ReadRootFiveLayout(b, start);
      return;
    }
    TNamed::Streamer(b);
    StreamDoubles(b, fClingParameters, "TFormula::fClingParameters");
    fAllParametersSetted = b.ReadBool();
    std::vector<std::pair<std::string, int>> params;
    StreamNameIndexMap(b, params, "TFormula::fParams");
    fFormula = b.ReadTString();
    if (v >= 11) fNdim = b.ReadInt();
    fNumberStored = v >= 14;
    if (fNumberStored) fNumber = b.ReadInt();
    StreamObjectVector(b, "TFormula::fLinearParts");
    if (v >= 12) fVectorized = b.ReadBool();
    b.CheckByteCount(start, bcnt, "TFormula");
    fParNames.assign(fClingParameters.size(), std::string());
    for (const auto& [name, index] : params) {
      if (index < 0 || index > 10000) throw rootlite::io::ReadError("TFormula " + fName.str() + ": bad parameter index");
      if (static_cast<size_t>(index) >= fParNames.size()) fParNames.resize(static_cast<size_t>(index) + 1);
      fParNames[static_cast<size_t>(index)] = name;
    }
    fClingParameters.resize(fParNames.size(), 0.0);
    Build();
  } else {
    UInt_t pos = b.WriteVersion(TFormula::Class());
    TNamed::Streamer(b);
    StreamDoubles(b, fClingParameters, "TFormula::fClingParameters");
    b.WriteBool(fAllParametersSetted);
    std::vector<std::pair<std::string, int>> params;
    for (size_t i = 0; i < fParNames.size(); ++i) params.emplace_back(fParNames[i], static_cast<int>(i));
    std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& c) { return ParamOrderLess(a.first, c.first); });
    StreamNameIndexMap(b, params, "TFormula::fParams");
    b.WriteTString(fFormula);
    b.WriteInt(fNdim);
    StreamObjectVector(b, "TFormula::fLinearParts");
    b.WriteBool(fVectorized);
    b.SetByteCount(pos);
  }
}

void TFormula::ReadRootFiveLayout(TBuffer& b, UInt_t start) {
  // ROOT 5 kept the expression as the title and compiled it on reading; its members (operator
  // codes, constants) describe that compilation and are recomputed here from the expression.
  b.SetBufferOffset(start);
  std::unique_ptr<rootlite::io::Record> r = rootlite::io::ReadRecordByInfo(b, "TFormula", b.GetParent());
  *this = TFormula(r->Text("fName").c_str(), r->Text("fTitle").c_str());
  fNumber = static_cast<Int_t>(r->Number("fNumber"));
  fNumberStored = kTRUE;
  fNdim = std::max(fNdim, static_cast<Int_t>(r->Number("fNdim")));
  const size_t npar = static_cast<size_t>(std::max(0.0, r->Number("fNpar")));
  if (const std::vector<double>* values = r->Numbers("fParams")) fClingParameters.assign(values->begin(), values->end());
  fClingParameters.resize(npar, 0.0);
  if (fParNames.size() < npar)
    for (size_t i = fParNames.size(); i < npar; ++i) fParNames.push_back("p" + std::to_string(i));
  if (const rootlite::io::RecordMember* names = r->Find("fNames"); names && names->kind == rootlite::io::RecordMember::kTexts)
    for (size_t i = 0; i < npar && i < names->texts.size(); ++i)
      if (!names->texts[i].empty()) fParNames[i] = names->texts[i];
  fAllParametersSetted = kTRUE;
}

void TFormula::DumpJSON(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  json.Array("fClingParameters", fClingParameters.data(), static_cast<long long>(fClingParameters.size()));
  json.Member("fAllParametersSetted", fAllParametersSetted);
  std::vector<std::pair<std::string, int>> params;
  for (size_t i = 0; i < fParNames.size(); ++i) params.emplace_back(fParNames[i], static_cast<int>(i));
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& c) { return ParamOrderLess(a.first, c.first); });
  json.Key("fParams");
  json.BeginArray();
  for (const auto& [name, index] : params) {
    json.BeginObject("pair<TString,int,TFormulaParamOrder>");
    json.Member("first", name);
    json.Member("second", index);
    json.EndObject();
  }
  json.EndArray();
  json.Member("fFormula", fFormula.Data());
  json.Member("fNdim", fNdim);
  // Written (version 13) as ROOT 6.28 does, without it; shown when the file held it.
  if (fNumberStored) json.Member("fNumber", fNumber);
  json.Key("fLinearParts");
  json.BeginArray();
  json.EndArray();
  json.Member("fVectorized", fVectorized);
}
