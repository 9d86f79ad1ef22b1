// The formula engine shared by TF1 and the tree's expressions: ROOT's syntax and semantics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "TF1.h"
#include "TFormula.h"

namespace {

// The variables a tree entry would supply; the resolver hands out addresses into this map, so
// it is passed by reference.
struct Variables {
  std::map<std::string, double> values{{"a", 2.0}, {"b", -3.0}, {"c", 0.5}, {"ic1_1", 0.02}, {"beamon", 1.0},
                                       {"pos.y", 4.0}};
  const double* operator()(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

struct ExpressionCase {
  const char* text;
  double expected;
};

// Expected values worked out by hand from ROOT's (C++) operator rules.
const ExpressionCase kExpressions[] = {
    {"1+2*3", 7},
    {"(1+2)*3", 9},
    {"2**3", 8},
    {"2^3", 8},
    {"-2^2", -4},                 // unary minus binds looser than the power
    {"2^-1", 0.5},
    {"2^3^2", 512},               // right-associative
    {"a*b+c", -5.5},
    {"a/b", 2.0 / -3.0},
    {"1e-3*1000", 1},
    {".5+2.", 2.5},
    {"sqrt(16)+pow(a,3)", 12},
    {"exp(0)+log(1)+log10(100)", 3},
    {"abs(b)+fabs(-1)", 4},
    {"sin(0)+cos(0)+tan(0)+atan(0)", 1},
    {"atan2(1,1)*4", M_PI},
    {"min(a,b)+max(a,b)", -1},
    {"TMath::Abs(b)*TMath::Sqrt(4)", 6},
    {"TMath::Power(a,2)+TMath::Exp(0)+TMath::Log(1)", 5},
    {"TMath::Pi()", M_PI},
    {"pi/2", M_PI / 2},
    {"a==2", 1},
    {"a!=2", 0},
    {"a<b", 0},
    {"a<=2", 1},
    {"a>b", 1},
    {"b>=-3", 1},
    {"a>1&&b<0", 1},
    {"a>1&&b>0", 0},
    {"a<1||b<0", 1},
    {"!(a>1)", 0},
    {"!0", 1},
    {"1+(a>1)*2", 3},             // comparisons are 1/0 in arithmetic
    {"a>1 && b<0 || c>1", 1},     // && binds tighter than ||
    {"1<2==1", 1},                // relational before equality
    {"beamon==1&&ic1_1>0.001", 1},
    {"pos.y*2", 8},
    {"(a+b)*(c>0.1)", -1},
    {"TMath::Gaus(0)", 1},
    {"TMath::Sq(b)", 9},
};

TEST(Expression, EvaluatesTableOfExpressions) {
  Variables vars;
  for (const ExpressionCase& c : kExpressions) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto e = rootlite::Expression::Compile(c.text, std::cref(vars), &error);
    ASSERT_TRUE(e) << error;
    EXPECT_DOUBLE_EQ(e->Eval(), c.expected);
  }
}

// Evaluating a block of entries at once gives, bit for bit, what evaluating them one by one gives:
// every operation, with variables and constants on either side, over values that include zero,
// negative numbers, infinities and NaN.
TEST(Expression, BlockEvaluationEqualsOneByOne) {
  const char* const extra[] = {"2-a", "a-2", "1/a", "a/0", "c^a", "-a", "!a", "a&&b", "b||0", "0||b", "a&&0",
                               "TMath::Gaus(a,1,2)", "TMath::Gaus(1,a,c)", "sqrt(b)", "abs(b)", "exp(a)*log(c)",
                               "pow(2,a)", "pow(a,2)", "atan2(a,b)", "min(a,2)", "max(2,b)", "5", "-(a>b)",
                               "a*b-c/(pos.y+1)", "[0]*a+[1]", "beamon==1&&ic1_1>0.001&&a<b"};
  std::vector<std::string> texts(std::begin(extra), std::end(extra));
  for (const ExpressionCase& c : kExpressions) texts.push_back(c.text);
  const double special[] = {0, -0.0, 1, -1, 2, -3, 0.5, 1e300, -1e-300, INFINITY, -INFINITY, std::nan("")};
  const std::vector<std::string> names = {"a", "b", "c", "ic1_1", "beamon", "pos.y"};
  constexpr size_t kN = 37;
  // Variable v's value in evaluation k, in a layout with `stride` doubles between evaluations.
  auto value = [&](size_t v, size_t k) { return special[(k * (v + 1) + v) % std::size(special)]; };
  const double params[2] = {1.5, -2};
  for (const size_t stride : {size_t{1}, size_t{3}}) {
    std::vector<std::vector<double>> columns(names.size(), std::vector<double>(kN * stride, -99));
    for (size_t v = 0; v < names.size(); ++v)
      for (size_t k = 0; k < kN; ++k) columns[v][k * stride] = value(v, k);
    std::vector<double> single(names.size());
    for (const std::string& text : texts) {
      SCOPED_TRACE(text + " stride " + std::to_string(stride));
      auto index = [&](const std::string& n) {
        return static_cast<size_t>(std::find(names.begin(), names.end(), n) - names.begin());
      };
      auto block = rootlite::Expression::Compile(
          text, [&](const std::string& n) { return index(n) < names.size() ? columns[index(n)].data() : nullptr; }, nullptr);
      auto one = rootlite::Expression::Compile(
          text, [&](const std::string& n) { return index(n) < names.size() ? &single[index(n)] : nullptr; }, nullptr);
      ASSERT_TRUE(block && one);
      block->SetParameters(params);
      one->SetParameters(params);
      std::vector<double> out(kN), scratch;
      block->EvalBlock(kN, stride, out.data(), scratch);
      for (size_t k = 0; k < kN; ++k) {
        for (size_t v = 0; v < names.size(); ++v) single[v] = value(v, k);
        const double want = one->Eval();
        EXPECT_TRUE(std::memcmp(&want, &out[k], sizeof want) == 0 || (std::isnan(want) && std::isnan(out[k])))
            << "evaluation " << k << ": " << out[k] << " instead of " << want;
      }
    }
  }
}

TEST(Expression, ReadsVariablesAtEvaluationTime) {
  double x = 1;
  auto e = rootlite::Expression::Compile("x*x+1", [&](const std::string& n) { return n == "x" ? &x : nullptr; }, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Eval(), 2);
  x = 3;
  EXPECT_EQ(e->Eval(), 10);
}

TEST(Expression, ParametersInBrackets) {
  Variables vars;
  auto e = rootlite::Expression::Compile("[0]*pow(a,[1])+[2]", std::cref(vars), nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetNpar(), 3);
  const double p[3] = {3, 2, 1};
  e->SetParameters(p);
  EXPECT_DOUBLE_EQ(e->Eval(), 13);
}

TEST(Expression, NaNFollowsCppComparisonRules) {
  double nan = std::nan("");
  auto resolve = [&](const std::string& n) { return n == "v" ? &nan : nullptr; };
  auto gt = rootlite::Expression::Compile("v>0", resolve, nullptr);
  auto ne = rootlite::Expression::Compile("v!=v", resolve, nullptr);
  auto both = rootlite::Expression::Compile("v&&1", resolve, nullptr);
  ASSERT_TRUE(gt && ne && both);
  EXPECT_EQ(gt->Eval(), 0);
  EXPECT_EQ(ne->Eval(), 1);
  EXPECT_EQ(both->Eval(), 1);  // NaN is "true" in C++
}

TEST(Expression, ErrorsNameTheProblem) {
  Variables vars;
  struct Bad {
    const char* text;
    const char* message;
  } cases[] = {
      {"a+zz", "unknown name zz"},
      {"a+", "unexpected end"},
      {"(a+b", "expected ')'"},
      {"foo(a)", "unknown function foo"},
      {"pow(a)", "pow takes 2 arguments"},
      {"a $ b", "unexpected '$'"},
      {"", "empty formula"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(rootlite::Expression::Compile(c.text, std::cref(vars), &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(Formula, StoresExpressionsAsRootSpellsThem) {
  TFormula f("f", "[0] + [1]*x");
  ASSERT_TRUE(f.IsValid());
  EXPECT_STREQ(f.GetExpFormula().Data(), "[p0]+[p1]*x");
  EXPECT_EQ(f.GetNpar(), 2);
  EXPECT_STREQ(f.GetParName(1), "p1");
  const double p[2] = {1, 2};
  const double x[1] = {3};
  EXPECT_EQ(f.EvalPar(x, p), 7);
}

TEST(Formula, NamedParametersAndShapesInsideFormulas) {
  TFormula g("g", "gaus(0)+[3]");
  ASSERT_TRUE(g.IsValid());
  EXPECT_EQ(g.GetNpar(), 4);
  EXPECT_STREQ(g.GetParName(0), "Constant");
  EXPECT_STREQ(g.GetParName(2), "Sigma");
  const double p[4] = {2, 1, 0.5, 3};
  const double x[1] = {1.5};
  EXPECT_DOUBLE_EQ(g.EvalPar(x, p), 2 * std::exp(-0.5 * 1.0 * 1.0) + 3);
  TFormula named("n", "[A]*x+[B]");
  EXPECT_EQ(named.GetParNumber("B"), 1);
}

TEST(FunctionFormulas, PredefinedShapesAndFormulaStrings) {
  TF1 gaus("t_gaus", "gaus", -5, 5);
  gaus.SetParameters(2, 1, 0.5);
  EXPECT_DOUBLE_EQ(gaus.Eval(1.5), 2 * std::exp(-0.5 * 1.0));
  EXPECT_EQ(gaus.GetNumber(), 100);
  EXPECT_STREQ(gaus.GetParName(1), "Mean");
  EXPECT_STREQ(gaus.GetExpFormula().Data(), "[Constant]*exp(-0.5*((x-[Mean])/[Sigma])*((x-[Mean])/[Sigma]))");
  TF1 line("t_pol1", "pol1", 0, 1);
  line.SetParameters(10, 1);
  EXPECT_EQ(line(2.0), 12);
  EXPECT_EQ(line.GetNumber(), 301);
  EXPECT_STREQ(line.GetExpFormula().Data(), "([p0]+[p1]*x)");
  TF1 power("t_power", "[0]*pow(x,[1])+[2]", 50, 250);
  power.SetParameters(303.746, -0.873697, 1.01335);
  EXPECT_DOUBLE_EQ(power.Eval(100), 303.746 * std::pow(100, -0.873697) + 1.01335);
  EXPECT_DOUBLE_EQ(power.Eval(1000), 303.746 * std::pow(1000, -0.873697) + 1.01335);  // beyond the range
}

}  // namespace
