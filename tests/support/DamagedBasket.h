// One basket of a tree damaged as a bad disk sector or a failed transfer damages it: a byte of
// its stored (compressed) data changed, so that the basket no longer decodes.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TFile.h"
#include "TTree.h"
#include "TestFiles.h"

namespace testfiles {

// Changes a byte two thirds into basket `basket` of branch `branchName` of tree `treeName` in
// the file `path`. Returns the first entry the basket holds (-1 when there is no such basket).
inline Long64_t DamageBasket(const std::string& path, const char* treeName, const char* branchName, int basket) {
  Long64_t seek = 0, first = -1;
  Int_t nbytes = 0;
  {
    TFile file(path.c_str());
    TTree* tree = file.Get<TTree>(treeName);
    TBranch* branch = tree ? tree->GetBranch(branchName) : nullptr;
    if (!branch || branch->GetWriteBasket() <= basket) return -1;
    seek = branch->GetBasketSeek(basket);
    nbytes = branch->GetBasketBytes(basket);
    first = branch->GetBasketEntry(basket);
  }
  std::vector<char> bytes = ReadAll(path);
  bytes[static_cast<size_t>(seek + nbytes - nbytes / 3)] ^= 0x10;
  WriteAll(path, bytes);
  return first;
}

}  // namespace testfiles
