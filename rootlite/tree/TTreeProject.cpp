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
using Column = std::array<double, kBlock>;

// The leaves the expressions use, each with the column of its values over a block of entries,
// grouped by branch. A branch whose entries all have one size is decoded straight from its
// basket into the columns; any other (or an entry its basket cannot give so) is read entry by
// entry through GetEntry.
struct LeafInput {
  TLeaf* leaf;
  size_t offset;   // bytes from the start of an entry to the leaf's first element
  double* column;
};
struct BranchInput {
  TBranch* branch;
  bool inPlace;
  std::vector<LeafInput> leaves;
};
struct Inputs {
  std::map<std::string, const double*> byName;
  std::deque<Column> columns;  // grows without moving
  std::vector<BranchInput> branches;

  const double* Add(const std::string& name, TLeaf* leaf) {
    TBranch* branch = leaf->GetBranch();
    auto it = std::find_if(branches.begin(), branches.end(), [&](const BranchInput& b) { return b.branch == branch; });
    if (it == branches.end()) {
      branches.push_back({branch, branch->GetEntryOffsetLen() == 0, {}});
      it = branches.end() - 1;
    }
    size_t offset = 0;
    for (TObject* o : *branch->GetListOfLeaves()) {
      auto* l = static_cast<TLeaf*>(o);
      if (l == leaf) break;
      offset += static_cast<size_t>(l->GetLenStatic()) * static_cast<size_t>(l->GetLenType());
    }
    // A leaf that decodes columns says so for an empty one.
    if (leaf->GetLeafCount() || !leaf->DecodeColumn(nullptr, 0, 0, nullptr)) it->inPlace = false;
    columns.emplace_back();
    double* column = columns.back().data();
    it->leaves.push_back({leaf, offset, column});
    byName[name] = column;
    return column;
  }

  // Entries [first, first + n) of one branch into the columns at `at`; returns how many could be
  // read before a damaged one (reported).
  static size_t ReadEntries(const BranchInput& b, Long64_t first, size_t n, size_t at) {
    for (size_t k = 0; k < n; ++k) {
      if (b.branch->GetEntry(first + static_cast<Long64_t>(k), 1) < 0) return k;
      for (const LeafInput& l : b.leaves) l.column[at + k] = l.leaf->GetValue(0);
    }
    return n;
  }

  // Entries [first, first + n) of every branch into the columns; returns how many entries all of
  // them could give before a damaged one.
  size_t ReadBlock(Long64_t first, size_t n) {
    size_t readable = n;
    for (const BranchInput& b : branches) {
      size_t done = 0;
      while (b.inPlace && done < n) {
        const uint8_t* data = nullptr;
        Long64_t count = 0;
        Int_t stride = 0;
        const Int_t got = b.branch->GetEntriesInPlace(first + static_cast<Long64_t>(done), static_cast<Long64_t>(n - done),
                                                      &data, &count, &stride);
        if (got < 0) break;
        if (got == 0) {
          if (ReadEntries(b, first + static_cast<Long64_t>(done), 1, done) == 0) break;
          ++done;
          continue;
        }
        for (const LeafInput& l : b.leaves)
          l.leaf->DecodeColumn(data + l.offset, static_cast<size_t>(count), static_cast<size_t>(stride), l.column + done);
        done += static_cast<size_t>(count);
      }
      if (!b.inPlace) done = ReadEntries(b, first, n, 0);
      readable = std::min(readable, done);
    }
    return readable;
  }
};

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

  Inputs inputs;
  auto resolve = [&](const std::string& name) -> const double* {
    auto it = inputs.byName.find(name);
    if (it != inputs.byName.end()) return it->second;
    TLeaf* leaf = GetLeaf(name.c_str());
    return leaf ? inputs.Add(name, leaf) : nullptr;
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
  const rootlite::Expression* const x = axes[hist2 ? 1 : 0].get();
  const rootlite::Expression* const y = hist2 ? axes[0].get() : nullptr;
  std::vector<double> scratch;
  std::array<double, kBlock> xs, ys, ws;
  Long64_t end = first;  // one past the last entry read
  bool damaged = false;
  for (Long64_t start = first; start < last && !damaged;) {
    const size_t n = static_cast<size_t>(std::min<Long64_t>(kBlock, last - start));
    // An unreadable entry ends the projection after the ones before it.
    const size_t read = inputs.ReadBlock(start, n);
    damaged = read < n;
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
    end = start + static_cast<Long64_t>(read);
    start += static_cast<Long64_t>(n);
  }
  if (damaged) return -1;
  // The leaves hold the last entry's values afterwards, as when every entry is read in turn.
  if (end > first)
    for (const BranchInput& b : inputs.branches)
      if (b.inPlace) b.branch->GetEntry(end - 1, 1);
  return selected;
}
