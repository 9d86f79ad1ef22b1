// TTree::Project: fills an existing histogram of the current directory from expressions over the
// tree's leaves, entry by entry (what ROOT's Draw("varexp>>hname", selection, "goff") does).
//
// "e" fills a 1-D histogram with e; "e1:e2" fills a 2-D one with x = e2 and y = e1. The
// selection's value times the tree weight is the fill weight, and an entry whose weight is 0 is
// not filled (so a condition selects, an arithmetic selection weighs). Only the branches of the
// leaves the expressions name are read. Array leaves contribute their first element.
#include <algorithm>
#include <array>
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

// Entries evaluated together: the expressions run over a block of entries, each instruction
// over the whole block, which costs a fraction of evaluating them entry by entry.
constexpr size_t kBlock = 256;

// The leaves the expressions use, each with the column of its values over a block of entries. A
// scalar double leaf is copied from where reading the entry put it; others through GetValue.
struct LeafInputs {
  std::map<std::string, const double*> byName;
  std::vector<TLeaf*> leaves;
  std::vector<const double*> inPlace;            // the leaf's own double, or nullptr
  std::deque<std::array<double, kBlock>> columns;  // grows without moving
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
    inputs.leaves.push_back(leaf);
    inputs.inPlace.push_back(ReadInPlace(leaf) ? static_cast<const double*>(leaf->GetValuePointer()) : nullptr);
    inputs.columns.emplace_back();
    const double* column = inputs.columns.back().data();
    inputs.byName[name] = column;
    if (std::find(inputs.branches.begin(), inputs.branches.end(), leaf->GetBranch()) == inputs.branches.end())
      inputs.branches.push_back(leaf->GetBranch());
    return column;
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
  const size_t nleaves = inputs.leaves.size();
  const rootlite::Expression* const x = axes[hist2 ? 1 : 0].get();
  const rootlite::Expression* const y = hist2 ? axes[0].get() : nullptr;
  std::vector<double> scratch;
  std::array<double, kBlock> xs, ys, ws;
  for (Long64_t start = first; start < last;) {
    const size_t n = static_cast<size_t>(std::min<Long64_t>(kBlock, last - start));
    // Read the block's entries; an unreadable one ends the projection after the ones before it.
    size_t read = 0;
    bool damaged = false;
    for (; read < n && !damaged; ++read) {
      const Long64_t i = start + static_cast<Long64_t>(read);
      for (size_t b = 0; b < nbranches; ++b)
        if (branches[b]->GetEntry(i, 1) < 0) damaged = true;
      if (damaged) break;
      for (size_t k = 0; k < nleaves; ++k)
        inputs.columns[k][read] = inputs.inPlace[k] ? *inputs.inPlace[k] : inputs.leaves[k]->GetValue(0);
    }
    if (cut) cut->EvalBlock(read, 1, ws.data(), scratch);
    else std::fill_n(ws.data(), read, 1.0);
    x->EvalBlock(read, 1, xs.data(), scratch);
    if (y) y->EvalBlock(read, 1, ys.data(), scratch);
    for (size_t k = 0; k < read; ++k) {
      const Double_t w = fWeight * ws[k];
      if (w == 0) continue;
      if (y) hist2->Fill(xs[k], ys[k], w);
      else hist->Fill(xs[k], w);
      ++selected;
    }
    if (damaged) return -1;
    start += static_cast<Long64_t>(n);
  }
  return selected;
}
