// What a tree holds, as the layer reads it, written in the form of the jsroot checker's "trees"
// section (tests/jsroot/README.md): every entry of every leaf, in the representation jsroot gives
// it. Comparing that with jsroot's own reading shows both readers decode the same values.
#pragma once
#include <string>

#include "JsrootCheck.h"
#include "TBranch.h"
#include "TLeaf.h"
#include "TTree.h"

namespace treetest {

// One entry's value of a leaf as jsroot represents it.
inline std::string LeafValueJson(TLeaf* leaf) {
  const char type = leaf->GetTypeLetter();
  if (type == 'C') return jsroot_json::String(leaf->GetValueString(0));
  const bool array = leaf->HasVariableLength() || leaf->GetLenStatic() > 1;
  auto element = [&](Int_t i) -> std::string {
    if (type == 'O') return leaf->GetValue(i) != 0 ? "true" : "false";
    if (type == 'D' || type == 'F') return jsroot_json::Number(leaf->GetValue(i));
    // Integers as exact decimal text (64-bit values beyond 2^53 as digit strings).
    const std::string s = leaf->GetValueString(i);
    const double v = leaf->GetValue(i);
    return (v > 9007199254740992.0 || v < -9007199254740992.0) ? "\"" + s + "\"" : s;
  };
  if (!array) return element(0);
  if (type == 'B' && !leaf->GetLeafCount()) {
    // jsroot reads a fixed array of signed bytes as the string of its bytes up to the first zero.
    std::string bytes;
    for (Int_t i = 0; i < leaf->GetNdata(); ++i) {
      const char c = static_cast<char>(static_cast<int>(leaf->GetValue(i)));
      if (c == 0) break;
      bytes += c;
    }
    return jsroot_json::String(bytes);
  }
  std::string out = "[";
  for (Int_t i = 0; i < leaf->GetNdata(); ++i) out += (i ? "," : "") + element(i);
  return out + "]";
}

// {"name": "NAME;CYCLE", "entries": N, "branches": {...every leaf, every entry...}}. A branch
// with several leaves is given leaf by leaf as "branch.leaf".
inline std::string TreeJson(TTree* tree, const std::string& keyName) {
  std::string branches;
  for (TObject* o : *tree->GetListOfBranches()) {
    auto* branch = static_cast<TBranch*>(o);
    const Int_t nleaves = branch->GetListOfLeaves()->GetEntriesFast();
    for (Int_t l = 0; l < nleaves; ++l) {
      auto* leaf = static_cast<TLeaf*>(branch->GetListOfLeaves()->At(l));
      std::string key = nleaves == 1 ? branch->GetName() : std::string(branch->GetName()) + "." + leaf->GetName();
      std::string values = "[";
      for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
        if (branch->GetEntry(i, 1) < 0) return "cannot read entry " + std::to_string(i) + " of " + key;
        values += (i ? "," : "") + LeafValueJson(leaf);
      }
      branches += (branches.empty() ? "" : ",") + jsroot_json::String(key) + ":" + values + "]";
    }
  }
  return "{\"name\":" + jsroot_json::String(keyName) + ",\"entries\":" + std::to_string(tree->GetEntries()) +
         ",\"branches\":{" + branches + "}}";
}

}  // namespace treetest
