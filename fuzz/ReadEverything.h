// Reads everything in an open ROOT file as the programs and the viewers would: every key of every
// directory, each object by its class and by its file's description, and every entry of every
// tree with all its branches (through the leaves and through a projection). Shared by the ROOT
// file harness and the damaged-file tests.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "StreamerRecord.h"
#include "TCollection.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TH1D.h"
#include "TKey.h"
#include "TLeaf.h"
#include "TROOT.h"
#include "TTree.h"

namespace readeverything {

// What could be read: a damaged file reads less than its intact original.
struct Contents {
  long objects = 0;  // keys whose object was read
  long entries = 0;  // tree entries read in full
  long brokenTrees = 0;  // trees whose reading stopped at a damaged entry
};

// More entries than any small file holds: a damaged entry count (of a tree whose branches were
// lost, say) is read this far, not for hours.
constexpr Long64_t kMaxEntriesRead = 100000;

inline void ReadEntries(TTree* tree, Contents& contents) {
  TObjArray* leaves = tree->GetListOfLeaves();
  const Long64_t entries = std::min(tree->GetEntries(), kMaxEntriesRead);
  for (Long64_t i = 0; i < entries; ++i) {
    // A damaged basket is reported once; the reader stops there as a program would.
    if (tree->GetEntry(i, 1) < 0) {
      ++contents.brokenTrees;
      return;
    }
    for (TObject* o : *leaves) {
      const auto* leaf = static_cast<TLeaf*>(o);
      for (Int_t k = 0; k < leaf->GetNdata(); ++k) (void)leaf->GetValue(k);
    }
    ++contents.entries;
  }
  if (leaves->GetEntriesFast() > 0) {
    TDirectory* saved = gDirectory;
    gROOT->cd();
    TH1D histogram("readeverything_projection", "", 10, 0, 0);  // range from the first entries
    tree->Project("readeverything_projection", leaves->UncheckedAt(0)->GetName());
    if (saved) saved->cd();
  }
}

inline void ReadDirectory(TDirectory* dir, int depth, Contents& contents) {
  if (!dir || depth > 4 || !dir->GetListOfKeys()) return;
  std::vector<TKey*> keys;
  for (TObject* o : *dir->GetListOfKeys()) keys.push_back(static_cast<TKey*>(o));
  for (TKey* k : keys) {
    const std::string nameCycle = std::string(k->GetName()) + ";" + std::to_string(k->GetCycle());
    TObject* obj = dir->Get(nameCycle.c_str());
    if (obj) ++contents.objects;
    if (auto* sub = dynamic_cast<TDirectory*>(obj)) {
      ReadDirectory(sub, depth + 1, contents);
      continue;
    }
    if (auto* tree = dynamic_cast<TTree*>(obj)) ReadEntries(tree, contents);
    // A viewer lists what a collection holds.
    if (auto* collection = dynamic_cast<TCollection*>(obj))
      for (Int_t i = 0; i < collection->GetSize(); ++i)
        if (const TObject* element = collection->At(i)) (void)element->GetName();
    // Owned by the caller; a collection's elements too, those it read itself.
    if (obj && !obj->HasDirectoryAutoAdd()) TCollection::DeleteRead(obj);
    rootlite::io::ReadKeyAsRecord(k);
  }
}

// Opens `path` and reads everything; nothing when it does not open.
inline Contents ReadFile(const std::string& path) {
  Contents contents;
  if (TFile* f = TFile::Open(path.c_str())) {
    ReadDirectory(f, 0, contents);
    delete f;
  }
  return contents;
}

}  // namespace readeverything
