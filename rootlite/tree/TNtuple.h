// Ntuples: trees of one number per column, booked from a list of names ("x:y:z"), each column a
// branch of one leaf (Float_t in TNtuple, Double_t in TNtupleD). They read and write as trees with
// one more member, the number of columns.
#pragma once
#include <string>
#include <vector>

#include "TTree.h"

namespace rootlite::tree {
// What TNtuple and TNtupleD share: the columns, filled from an array or from arguments.
template <class Value> class NtupleOf : public TTree {
 public:
  NtupleOf() = default;
  NtupleOf(const char* name, const char* title, const char* varlist, Int_t bufsize);
  using TTree::Fill;
  Int_t Fill(const Value* values);
  Int_t Fill(Value x0, Value x1 = 0, Value x2 = 0, Value x3 = 0, Value x4 = 0, Value x5 = 0, Value x6 = 0, Value x7 = 0,
             Value x8 = 0, Value x9 = 0, Value x10 = 0, Value x11 = 0, Value x12 = 0, Value x13 = 0, Value x14 = 0);
  Int_t GetNvar() const { return fNvar; }
  // The values of the entry read last (GetEntry), one per column.
  const Value* GetArgs() const { return fArgs.data(); }

 protected:
  void StreamNtuple(TBuffer& b, const char* className);
  Int_t fNvar = 0;
  std::vector<Value> fArgs;  // the columns' buffer (not written)
};
}  // namespace rootlite::tree

class TNtuple : public rootlite::tree::NtupleOf<Float_t> {
 public:
  TNtuple() = default;
  TNtuple(const char* name, const char* title, const char* varlist, Int_t bufsize = 32000)
      : NtupleOf(name, title, varlist, bufsize) {}
  void Streamer(TBuffer& b) override { StreamNtuple(b, "TNtuple"); }
  ClassDefOverride(TNtuple, 2)
};
