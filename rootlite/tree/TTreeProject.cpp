// TTree::Project: fills an existing histogram of the current directory from expressions over the
// tree's leaves, entry by entry (what ROOT's Draw("varexp>>hname", selection, "goff") does).
//
// "e" fills a 1-D histogram with e; "e1:e2" fills a 2-D one with x = e2 and y = e1. The
// selection's value times the tree weight is the fill weight, and an entry whose weight is 0 is
// not filled (so a condition selects, an arithmetic selection weighs). Only the branches of the
// leaves the expressions name are read. Array leaves contribute their first element.
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TDirectory.h"
#include "TError.h"
#include "TFormula.h"
#include "TH1.h"
#include "TH2.h"
#include "TLeaf.h"
#include "TTree.h"

namespace {

// Splits "a:b" at colons outside parentheses and brackets ("::" is kept as a scope operator).
std::vector<std::string> SplitDimensions(const std::string& varexp) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  for (size_t i = 0; i < varexp.size(); ++i) {
    const char c = varexp[i];
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == ':' && depth == 0) {
      if (i + 1 < varexp.size() && varexp[i + 1] == ':') {
        current += "::";
        ++i;
        continue;
      }
      parts.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  parts.push_back(current);
  return parts;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The leaves an expression uses. A scalar double leaf is read in place: the expression points at
// the leaf's own value, which reading an entry overwrites. Other leaves are converted into a
// double of their own after each entry is read.
struct LeafInputs {
  std::map<std::string, const double*> byName;
  std::vector<TLeaf*> converted;
  std::deque<double> values;  // one per converted leaf; grows without moving
  std::vector<TBranch*> branches;
};

bool ReadInPlace(const TLeaf* leaf) {
  return leaf->GetTypeLetter() == 'D' && leaf->GetLenStatic() == 1 && !leaf->GetLeafCount() &&
         leaf->GetValuePointer() != nullptr;
}

}  // namespace

Long64_t TTree::Project(const char* hname, const char* varexp, const char* selection, Option_t*, Long64_t nentries,
                        Long64_t firstentry) {
  std::string histName = hname ? Trim(hname) : "";
  std::string expression = varexp ? varexp : "";
  // "expr>>name" names the histogram inside the expression, as Draw takes it.
  if (size_t arrow = expression.find(">>"); arrow != std::string::npos) {
    if (histName.empty()) histName = Trim(expression.substr(arrow + 2));
    expression.resize(arrow);
  }
  bool keepContents = false;
  if (!histName.empty() && histName[0] == '+') {
    keepContents = true;
    histName = Trim(histName.substr(1));
  }
  auto* hist = gDirectory ? dynamic_cast<TH1*>(gDirectory->Get(histName.c_str())) : nullptr;
  if (!hist) {
    Error("TTree::Project", "tree %s: histogram %s not found in the current directory %s", GetName(), histName.c_str(),
          gDirectory ? gDirectory->GetName() : "(none)");
    return -1;
  }
  std::vector<std::string> dims = SplitDimensions(expression);
  auto* hist2 = dynamic_cast<TH2*>(hist);
  const size_t wanted = hist2 ? 2 : 1;
  if (dims.size() != wanted) {
    Error("TTree::Project", "tree %s: \"%s\" has %zu dimension(s) but histogram %s has %zu", GetName(), expression.c_str(),
          dims.size(), histName.c_str(), wanted);
    return -1;
  }

  LeafInputs inputs;
  auto resolve = [&](const std::string& name) -> const double* {
    auto it = inputs.byName.find(name);
    if (it != inputs.byName.end()) return it->second;
    TLeaf* leaf = GetLeaf(name.c_str());
    if (!leaf) return nullptr;
    const double* value;
    if (ReadInPlace(leaf)) {
      value = static_cast<const double*>(leaf->GetValuePointer());
    } else {
      inputs.converted.push_back(leaf);
      inputs.values.push_back(0);
      value = &inputs.values.back();
    }
    inputs.byName[name] = value;
    if (std::find(inputs.branches.begin(), inputs.branches.end(), leaf->GetBranch()) == inputs.branches.end())
      inputs.branches.push_back(leaf->GetBranch());
    return value;
  };
  std::vector<std::unique_ptr<rootlite::Expression>> axes;
  for (const std::string& d : dims) {
    std::string error;
    auto e = rootlite::Expression::Compile(Trim(d), resolve, &error);
    if (!e) {
      Error("TTree::Project", "tree %s: cannot use \"%s\": %s", GetName(), Trim(d).c_str(), error.c_str());
      return -1;
    }
    axes.push_back(std::move(e));
  }
  std::unique_ptr<rootlite::Expression> cut;
  const std::string sel = selection ? Trim(selection) : "";
  if (!sel.empty()) {
    std::string error;
    cut = rootlite::Expression::Compile(sel, resolve, &error);
    if (!cut) {
      Error("TTree::Project", "tree %s: cannot use the selection \"%s\": %s", GetName(), sel.c_str(), error.c_str());
      return -1;
    }
  }

  if (!keepContents) hist->Reset();
  const Long64_t first = std::max<Long64_t>(firstentry, 0);
  const Long64_t last = nentries >= fEntries - first ? fEntries : first + std::max<Long64_t>(nentries, 0);
  Long64_t selected = 0;
  TBranch* const* const branches = inputs.branches.data();
  const size_t nbranches = inputs.branches.size();
  const size_t nconverted = inputs.converted.size();
  const rootlite::Expression* const x = axes[hist2 ? 1 : 0].get();
  const rootlite::Expression* const y = hist2 ? axes[0].get() : nullptr;
  for (Long64_t i = first; i < last; ++i) {
    for (size_t b = 0; b < nbranches; ++b)
      if (branches[b]->GetEntry(i, 1) < 0) return -1;
    for (size_t k = 0; k < nconverted; ++k) inputs.values[k] = inputs.converted[k]->GetValue(0);
    const Double_t w = fWeight * (cut ? cut->Eval() : 1.0);
    if (w == 0) continue;
    if (y) hist2->Fill(x->Eval(), y->Eval(), w);
    else hist->Fill(x->Eval(), w);
    ++selected;
  }
  return selected;
}
