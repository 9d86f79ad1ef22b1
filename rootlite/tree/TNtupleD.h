// The ntuple of double-precision columns (see TNtuple.h).
#pragma once
#include "TNtuple.h"

class TNtupleD : public rootlite::tree::NtupleOf<Double_t> {
 public:
  TNtupleD() = default;
  TNtupleD(const char* name, const char* title, const char* varlist, Int_t bufsize = 32000)
      : NtupleOf(name, title, varlist, bufsize) {}
  void Streamer(TBuffer& b) override { StreamNtuple(b, "TNtupleD"); }
  ClassDefOverride(TNtupleD, 1)
};
