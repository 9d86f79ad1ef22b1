#include "TTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "BasketQueue.h"
#include "TBranchElement.h"
#include "JsonWriter.h"
#include "TError.h"
#include "TFile.h"
#include "TKey.h"
#include "TLeaf.h"
#include "TList.h"
#include "TROOT.h"
#include "TStreamerInfo.h"

ClassImpBases(TTree, "TNamed,TAttLine,TAttFill,TAttMarker")

namespace {
// TTree as ROOT 6.28 writes it (version 20).
const char* const kTreeSchemas = R"schema(
TTree 20
  base TNamed 1
  base TAttLine 2
  base TAttFill 2
  base TAttMarker 2
  16 Long64_t fEntries "Number of entries"
  16 Long64_t fTotBytes "Total number of bytes in all branches before compression"
  16 Long64_t fZipBytes "Total number of bytes in all branches after compression"
  16 Long64_t fSavedBytes "Number of autosaved bytes"
  16 Long64_t fFlushedBytes "Number of auto-flushed bytes"
  8 double fWeight "Tree weight (see TTree::SetWeight)"
  3 int fTimerInterval "Timer interval in milliseconds"
  3 int fScanField "Number of runs before prompting in Scan"
  3 int fUpdate "Update frequency for EntryLoop"
  3 int fDefaultEntryOffsetLen "Initial Length of fEntryOffset table in the basket buffers"
  6 int fNClusterRange "Number of Cluster range in addition to the one defined by 'AutoFlush'"
  16 Long64_t fMaxEntries "Maximum number of entries in case of circular buffers"
  16 Long64_t fMaxEntryLoop "Maximum number of entries to process"
  16 Long64_t fMaxVirtualSize "Maximum total size of buffers kept in memory"
  16 Long64_t fAutoSave "Autosave tree when fAutoSave entries written or -fAutoSave (compressed) bytes produced"
  16 Long64_t fAutoFlush "Auto-flush tree when fAutoFlush entries written or -fAutoFlush (compressed) bytes produced"
  16 Long64_t fEstimate "Number of entries to estimate histogram limits"
  56 Long64_t* fClusterRangeEnd "[fNClusterRange] Last entry of a cluster range."
  56 Long64_t* fClusterSize "[fNClusterRange] Number of entries in each cluster for a given range."
  62 ROOT::TIOFeatures fIOFeatures "IO features to define for newly-written baskets and branches."
  61 TObjArray fBranches "List of Branches"
  61 TObjArray fLeaves "Direct pointers to individual branch leaves"
  64 TList* fAliases "List of aliases for expressions based on the tree branches."
  62 TArrayD fIndexValues "Sorted index values"
  62 TArrayI fIndex "Index of sorted values"
  64 TVirtualIndex* fTreeIndex "Pointer to the tree Index (if any)"
  64 TList* fFriends "pointer to list of friend elements"
  64 TList* fUserInfo "pointer to a list of user objects associated to this Tree"
  64 TBranchRef* fBranchRef "Branch supporting the TRefTable (if any)"
)schema";
[[maybe_unused]] const bool kTreeSchemasRegistered = rootlite::io::RegisterSchema(kTreeSchemas);

// Shell-style match of a branch name against a pattern with '*' and '?'.
bool WildcardMatch(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// An array of TArray form written by value (count, values) that the layer does not use.
void SkipArray(TBuffer& b, size_t elementSize) {
  const Int_t n = b.ReadInt();
  b.CheckCount(n, elementSize);
  b.Skip(static_cast<size_t>(n) * elementSize);
}

template <class T> void ReadCountedValues(TBuffer& b, std::vector<T>& v, Int_t n) {
  // The count comes from the record: the values must be there before it is taken as a size.
  if (!b.ReadUChar()) {
    if (n > 0) throw rootlite::io::ReadError(std::to_string(n) + " cluster ranges are announced but not stored");
    v.clear();
    return;
  }
  b.CheckCount(n, sizeof(T));
  v.assign(static_cast<size_t>(std::max(n, 0)), T(0));
  for (T& x : v) b >> x;
}

// The tree's own objects (its aliases, friends and user information, and the index and reference
// table the layer does not use) are stored in full inside its record, each of class `T`. What a
// damaged record puts there instead (a reference to an object read before, an object of another
// class, a list holding such references) would be owned twice or lost: it is refused, and what
// the read built is deleted first.
template <class T> T* ReadOwnObject(TBuffer& b, const TString& tree, const char* member) {
  const size_t at = b.Length();
  TObject* obj = b.ReadObjectAny();
  if (!obj) return nullptr;
  const bool built = b.BuiltAt(obj, at);
  auto* collection = dynamic_cast<TCollection*>(obj);
  if (built && (!collection || collection->ReadItsElements()))
    if (auto* wanted = dynamic_cast<T*>(obj)) return wanted;
  const std::string what = built ? std::string("an object of class ") + obj->ClassName() + " there"
                                 : std::string("a reference to an object stored elsewhere");
  if (built) TCollection::DeleteRead(obj);
  throw rootlite::io::ReadError("tree " + tree.str() + ": its " + member + " is " + what);
}
}  // namespace

// ---- construction and ownership --------------------------------------------------------------------

TTree::TTree() : TAttLine(602, 1, 1), TAttFill(0, 1001), TAttMarker(1, 1, 1) { fBranches.SetOwner(kTRUE); }

TTree::TTree(const char* name, const char* title, Int_t, TDirectory* dir)
    : TNamed(name, title), TAttLine(602, 1, 1), TAttFill(0, 1001), TAttMarker(1, 1, 1) {
  fBranches.SetOwner(kTRUE);
  // A new tree joins the current directory, as ROOT's does (without replacing a same-named one).
  fDirectory = dir;
  if (fDirectory) fDirectory->Append(this);
}

TTree::~TTree() {
  if (fMemoryQueue) fMemoryQueue->PlaceAll();
  if (fDirectory) fDirectory->Remove(this);
  fDirectory = nullptr;
  fLeaves.Clear();
  fBranches.Delete();
  if (fAliases) fAliases->Delete();
  if (fFriends) fFriends->Delete();
  if (fUserInfo) fUserInfo->Delete();
  delete fAliases;
  delete fFriends;
  delete fUserInfo;
}

void TTree::SetDirectory(TDirectory* dir) {
  if (fDirectory == dir) return;
  if (fDirectory) fDirectory->Remove(this);
  fDirectory = dir;
  if (fDirectory) fDirectory->Append(this);
}

TFile* TTree::GetCurrentFile() const { return fDirectory ? fDirectory->GetFile() : nullptr; }

TBranch* TTree::Branch(const char* name, void* address, const char* leaflist, Int_t bufsize) {
  if (!name || !*name) {
    Error("TTree::Branch", "tree %s: a branch needs a name", GetName());
    return nullptr;
  }
  auto* branch = new TBranch(this, name, address, leaflist, bufsize);
  if (!branch->IsValid()) {
    delete branch;
    return nullptr;
  }
  fBranches.Add(branch);
  for (TObject* leaf : *branch->GetListOfLeaves()) fLeaves.Add(leaf);
  return branch;
}

TBranch* TTree::GetBranch(const char* name) const {
  if (!name) return nullptr;
  if (TObject* b = fBranches.FindObject(name)) return static_cast<TBranch*>(b);
  // A member branch of an object is named with the member's dimensions ("hit.fPos[3]"); as in
  // ROOT, the name without them finds it too.
  const size_t len = std::strlen(name);
  for (TObject* o : const_cast<TObjArray&>(fBranches)) {
    const char* n = o->GetName();
    if (std::strncmp(n, name, len) == 0 && n[len] == '[') return static_cast<TBranch*>(o);
  }
  return nullptr;
}

TLeaf* TTree::GetLeaf(const char* name) const {
  if (!name) return nullptr;
  if (TObject* leaf = fLeaves.FindObject(name)) return static_cast<TLeaf*>(leaf);
  const char* sep = std::strpbrk(name, "./");
  if (sep) {
    if (TBranch* b = GetBranch(std::string(name, static_cast<size_t>(sep - name)).c_str())) return b->GetLeaf(sep + 1);
    return nullptr;
  }
  if (TBranch* b = GetBranch(name)) return static_cast<TLeaf*>(b->GetListOfLeaves()->First());
  return nullptr;
}

Long64_t TTree::GetTotBytes() const {
  Long64_t n = 0;
  for (TObject* o : const_cast<TObjArray&>(fBranches)) n += static_cast<TBranch*>(o)->GetTotBytes();
  return n;
}

Long64_t TTree::GetZipBytes() const {
  Long64_t n = 0;
  for (TObject* o : const_cast<TObjArray&>(fBranches)) n += static_cast<TBranch*>(o)->GetZipBytes();
  return n;
}

// ---- filling and reading ---------------------------------------------------------------------------

Int_t TTree::Fill() {
  Int_t nbytes = 0;
  Bool_t failed = kFALSE;
  for (TObject* o : fBranches) {
    auto* branch = static_cast<TBranch*>(o);
    if (branch->TestBit(TBranch::kDoNotProcess)) continue;
    const Int_t n = branch->Fill();
    if (n < 0) failed = kTRUE;
    else nbytes += n;
  }
  ++fEntries;
  return failed ? -1 : nbytes;
}

Int_t TTree::FillEncoded(const uint8_t* const* entries, Long64_t n) {
  Int_t status = 0;
  Long64_t done = 0;
  while (done < n) {
    // Up to the next entry at which some basket closes: Fill closes the baskets of one entry in
    // branch order, and each branch here closes its basket, if at all, after the last entry of
    // the step, in branch order too.
    Long64_t step = n - done;
    for (TObject* o : fBranches) {
      auto* branch = static_cast<TBranch*>(o);
      if (!branch->TestBit(TBranch::kDoNotProcess)) step = std::min(step, branch->GetEntriesToBasketEnd());
    }
    Int_t i = 0;
    for (TObject* o : fBranches) {
      auto* branch = static_cast<TBranch*>(o);
      const uint8_t* from = entries[i++];
      if (branch->TestBit(TBranch::kDoNotProcess)) continue;
      if (branch->FillEncoded(from + done * branch->GetEntrySize(), step) < 0) status = -1;
    }
    done += step;
  }
  fEntries += n;
  return status;
}

Int_t TTree::GetEntry(Long64_t entry, Int_t getall) {
  if (entry < 0 || entry >= fEntries) return 0;
  fReadEntry = entry;
  Int_t nbytes = 0;
  Bool_t damaged = kFALSE;
  for (TObject* o : fBranches) {
    auto* branch = static_cast<TBranch*>(o);
    if (branch->TestBit(TBranch::kDoNotProcess)) continue;
    if (!getall && !branch->GetAddress()) continue;  // nobody will look at its values
    // The other branches are still read: only the damaged one keeps the previous entry's values,
    // and the caller learns it from the return value.
    const Int_t n = branch->GetEntry(entry, getall);
    if (n < 0) damaged = kTRUE;
    else nbytes += n;
  }
  return damaged ? -1 : nbytes;
}

Int_t TTree::SetBranchAddress(const char* bname, void* address, TBranch** ptr) {
  TBranch* branch = GetBranch(bname);
  if (ptr) *ptr = branch;
  if (!branch) {
    Error("TTree::SetBranchAddress", "unknown branch -> %s", bname ? bname : "");
    return kMissingBranch;
  }
  branch->SetAddress(address);
  return kMatch;
}

void TTree::SetBranchStatus(const char* bname, Bool_t status, UInt_t* found) {
  const char* pattern = bname ? bname : "*";
  UInt_t matched = 0;
  for (TObject* o : fBranches) {
    auto* branch = static_cast<TBranch*>(o);
    if (!WildcardMatch(pattern, branch->GetName())) continue;
    ++matched;
    branch->SetBit(TBranch::kDoNotProcess, !status);
    if (!status) continue;
    // A variable-length array needs its counter.
    for (TObject* l : *branch->GetListOfLeaves()) {
      TLeaf* counter = static_cast<TLeaf*>(l)->GetLeafCount();
      if (counter && counter->GetBranch()) counter->GetBranch()->ResetBit(TBranch::kDoNotProcess);
    }
  }
  if (found) *found = matched;
  if (!matched) Error("TTree::SetBranchStatus", "unknown branch -> %s", pattern);
}

Bool_t TTree::GetBranchStatus(const char* bname) const {
  TBranch* branch = GetBranch(bname);
  return branch && !branch->TestBit(TBranch::kDoNotProcess);
}

// ---- writing ---------------------------------------------------------------------------------------

rootlite::BasketQueue& TTree::MemoryBasketQueue() {
  if (!fMemoryQueue) fMemoryQueue = std::make_unique<rootlite::BasketQueue>();
  return *fMemoryQueue;
}

Int_t TTree::FlushBaskets() const {
  Int_t nbytes = 0;
  for (TObject* o : const_cast<TObjArray&>(fBranches)) {
    const Int_t n = static_cast<TBranch*>(o)->FlushBaskets();
    if (n > 0) nbytes += n;
  }
  return nbytes;
}

Int_t TTree::Write(const char* name, Int_t option, Int_t bufsize) const {
  TDirectory* target = gDirectory;
  TFile* file = target ? target->GetFile() : nullptr;
  if (!file || !file->IsWritable()) {
    Error("TTree::Write", "cannot write tree %s: the current directory %s is not in a file open for writing", GetName(),
          target ? target->GetName() : "(none)");
    return 0;
  }
  FlushBaskets();
  // Baskets held in memory become records of the file; the tree keeps its copies unless it lives
  // in that file.
  const Bool_t release = GetCurrentFile() == file;
  for (TObject* o : const_cast<TObjArray&>(fBranches))
    if (!static_cast<TBranch*>(o)->WriteStoredBaskets(target, release)) return 0;
  return TObject::Write(name, option, bufsize);
}

Long64_t TTree::AutoSave(Option_t* option) {
  if (!fDirectory || fDirectory == GetROOT() || !fDirectory->IsWritable()) return 0;
  std::string opt = option ? option : "";
  for (char& c : opt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (opt.find("flushbaskets") != std::string::npos) FlushBaskets();
  for (TObject* o : fBranches)
    if (!static_cast<TBranch*>(o)->WriteStoredBaskets(fDirectory, kTRUE)) return 0;
  fSavedBytes = GetZipBytes();
  TKey* previous = fDirectory->GetKey(GetName());
  Long64_t nbytes;
  if (opt.find("overwrite") != std::string::npos) {
    nbytes = fDirectory->WriteTObject(this, "", "overwrite");
  } else {
    nbytes = fDirectory->WriteTObject(this);
    if (nbytes && previous && std::strcmp(previous->GetClassName(), ClassName()) == 0) {
      previous->Delete();
      delete previous;
    }
  }
  if (opt.find("saveself") != std::string::npos) fDirectory->SaveSelf();
  return nbytes;
}

// ---- streaming -------------------------------------------------------------------------------------

void TTree::DropUnreadableBranches(TFile* file) {
  // Object branches (TBranchElement) give the columns of their members; whatever cannot be read
  // as a column (whole objects, split collections, branch classes without a reader here) is
  // named and left out, so that the tree's other branches are read.
  std::vector<TObject*> kept, dropped;
  std::vector<std::pair<std::string, std::string>> unread;
  // Slots are walked directly: indices of a read array count from its stored lower bound.
  for (TObject* o : fBranches) {
    if (!o) continue;
    if (auto* element = dynamic_cast<TBranchElement*>(o)) {
      std::vector<TBranch*> columns;
      element->TakeColumns(file, columns, unread);
      kept.insert(kept.end(), columns.begin(), columns.end());
      if (columns.empty() || columns.front() != element) dropped.push_back(element);
    } else if (dynamic_cast<TBranch*>(o)) {
      kept.push_back(o);
    } else {
      unread.emplace_back(o->GetName(), std::string("the layer has no reader for branches of class ") + o->ClassName());
      dropped.push_back(o);
    }
  }
  for (const auto& [branch, why] : unread)
    Warning("TTree::Streamer", "file %s: tree %s: branch %s is not read (%s); the tree's other branches are",
            file ? file->GetName() : "", GetName(), branch.c_str(), why.c_str());
  if (dropped.empty()) return;
  // Each branch once, and none both kept and left out (a damaged record may list one twice).
  std::unordered_set<const TObject*> keptSet, droppedSet;
  std::vector<TObject*> columns;
  for (TObject* o : kept)
    if (keptSet.insert(o).second) columns.push_back(o);
  std::vector<TObject*> doomed;
  for (TObject* o : dropped)
    if (!keptSet.count(o) && droppedSet.insert(o).second) doomed.push_back(o);
  // The leaves of the branches left out go with them: the tree keeps those of its columns only,
  // and a leaf a column lists stays the column's, found by address before anything is deleted.
  std::unordered_set<const TObject*> keptLeaves;
  for (TObject* o : columns)
    for (TObject* leaf : *static_cast<TBranch*>(o)->GetListOfLeaves()) keptLeaves.insert(leaf);
  std::vector<TBranch*> walk;
  for (TObject* o : doomed)
    if (auto* b = dynamic_cast<TBranch*>(o)) walk.push_back(b);
  while (!walk.empty()) {
    TBranch* b = walk.back();
    walk.pop_back();
    for (TObject*& leaf : *b->GetListOfLeaves())
      if (leaf && keptLeaves.count(leaf)) leaf = nullptr;
    for (TObject* sub : *b->GetListOfBranches())
      if (auto* s = dynamic_cast<TBranch*>(sub)) walk.push_back(s);
  }
  for (TObject*& leaf : fLeaves)
    if (leaf && !keptLeaves.count(leaf)) leaf = nullptr;
  fLeaves.Compress();
  for (TObject*& branch : fBranches) branch = nullptr;
  fBranches.Compress();
  for (TObject* o : columns) fBranches.Add(o);
  for (TObject* o : doomed) delete o;
}

void TTree::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    if (fDirectory) fDirectory->Remove(this);
    fDirectory = nullptr;
    UInt_t start, bcnt;
    const Version_t v = b.ReadVersion(&start, &bcnt, "TTree");
    // ROOT 4 (v5) and ROOT 5.26 to 6 (v16-v20) layouts.
    if (v != 5 && (v < 16 || v > 20))
      throw rootlite::io::ReadError("TTree version " + std::to_string(v) + " is not supported (5 and 16 to 20 are)");
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    Long64_t totBytes = 0, zipBytes = 0;
    if (v == 5) {
      fEntries = b.ReadDoubleCount();
      totBytes = b.ReadDoubleCount();
      zipBytes = b.ReadDoubleCount();
      fSavedBytes = b.ReadDoubleCount();
      b.Stream(fTimerInterval, fScanField, fUpdate);
      fMaxEntryLoop = b.ReadInt();
      fMaxVirtualSize = b.ReadInt();
      fAutoSave = b.ReadInt();
      fEstimate = b.ReadInt();
    } else {
      b.Stream(fEntries, totBytes, zipBytes, fSavedBytes);
      if (v >= 18) b.Stream(fFlushedBytes);
      b.Stream(fWeight, fTimerInterval, fScanField, fUpdate);
      if (v >= 17) b.Stream(fDefaultEntryOffsetLen);
      Int_t nClusterRange = 0;
      if (v >= 19) b.Stream(nClusterRange);
      b.Stream(fMaxEntries, fMaxEntryLoop, fMaxVirtualSize, fAutoSave);
      if (v >= 18) b.Stream(fAutoFlush);
      b.Stream(fEstimate);
      if (v >= 19) {
        if (nClusterRange < 0) throw rootlite::io::ReadError("negative number of cluster ranges");
        ReadCountedValues(b, fClusterRangeEnd, nClusterRange);
        ReadCountedValues(b, fClusterSize, nClusterRange);
      }
      if (v >= 20) fIOFeatures.Streamer(b);
    }
    fBranches.Streamer(b);
    fBranches.SetOwner(kTRUE);
    fBranches.RemoveElementsReadElsewhere();  // owned where they were read (damaged records only)
    fLeaves.Streamer(b);
    fLeaves.SetOwner(kFALSE);
    // The tree's list of leaves refers to the leaves its branches own; one stored in the list
    // itself belongs to no branch (a damaged record) and is refused.
    if (fLeaves.DeleteElementsItBuilt() > 0)
      throw rootlite::io::ReadError("tree " + fName.str() + " lists a leaf that none of its branches holds");
    if (v >= 16) fAliases = ReadOwnObject<TList>(b, fName, "fAliases");
    SkipArray(b, 8);  // fIndexValues
    SkipArray(b, 4);  // fIndex
    if (v >= 16) {
      b.DeleteReadObject(ReadOwnObject<TObject>(b, fName, "fTreeIndex"));  // rebuilt on demand in ROOT, not used here
      fFriends = ReadOwnObject<TList>(b, fName, "fFriends");
      fUserInfo = ReadOwnObject<TList>(b, fName, "fUserInfo");
      b.DeleteReadObject(ReadOwnObject<TObject>(b, fName, "fBranchRef"));  // TRef auto-loading is not supported
    }
    b.CheckByteCount(start, bcnt, "TTree");
    if (fEntries < 0) throw rootlite::io::ReadError("tree " + fName.str() + " has a negative number of entries");
    DropUnreadableBranches(b.GetParent());
    Long64_t held = 0;
    // Readers walk the tree's leaves: each must be one (a damaged reference reads as nothing).
    for (TObject* o : fLeaves)
      if (!dynamic_cast<TLeaf*>(o))
        throw rootlite::io::ReadError("tree " + fName.str() + " lists " + (o ? o->ClassName() : "nothing") +
                                      " among its leaves");
    for (TObject* o : fBranches) {
      auto* branch = dynamic_cast<TBranch*>(o);
      if (!branch)
        throw rootlite::io::ReadError("tree " + fName.str() + " holds a branch of class " +
                                      (o ? o->ClassName() : "nothing"));
      branch->SetTree(this);
      held = std::max(held, branch->GetEntries());
    }
    // Readers size their work by the entry count (a histogram bin per entry): it must be one the
    // branches hold, each of which was checked against its baskets.
    if (fBranches.GetEntriesFast() > 0 && fEntries > held)
      throw rootlite::io::ReadError("tree " + fName.str() + " claims " + std::to_string(fEntries) +
                                    " entries but its branches hold " + std::to_string(held));
  } else {
    UInt_t pos = b.WriteVersion(TTree::Class());
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    Long64_t totBytes = GetTotBytes(), zipBytes = GetZipBytes();
    Int_t nClusterRange = static_cast<Int_t>(fClusterRangeEnd.size());
    b.Stream(fEntries, totBytes, zipBytes, fSavedBytes, fFlushedBytes, fWeight, fTimerInterval, fScanField, fUpdate,
             fDefaultEntryOffsetLen, nClusterRange, fMaxEntries, fMaxEntryLoop, fMaxVirtualSize, fAutoSave, fAutoFlush,
             fEstimate);
    for (const auto* ranges : {&fClusterRangeEnd, &fClusterSize}) {
      b.WriteUChar(nClusterRange > 0 ? 1 : 0);
      for (Int_t i = 0; i < nClusterRange; ++i) b.WriteLong64((*ranges)[static_cast<size_t>(i)]);
    }
    fIOFeatures.Streamer(b);
    fBranches.Streamer(b);
    fLeaves.Streamer(b);
    b.WriteObjectAny(fAliases);
    b.WriteInt(0);  // fIndexValues
    b.WriteInt(0);  // fIndex
    b.WriteObjectAny(nullptr);  // fTreeIndex
    b.WriteObjectAny(fFriends);
    b.WriteObjectAny(fUserInfo);
    b.WriteObjectAny(nullptr);  // fBranchRef
    b.SetByteCount(pos);
  }
}

void TTree::DumpJSON(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  json.Member("fEntries", fEntries);
  json.Member("fTotBytes", GetTotBytes());
  json.Member("fZipBytes", GetZipBytes());
  json.Member("fWeight", fWeight);
  json.Key("fBranches");
  json.BeginObject("TObjArray");
  fBranches.DumpJSON(json);
  json.EndObject();
}

void TTree::Print(Option_t* option) const {
  std::printf("******************************************************************************\n");
  std::printf("*Tree    :%-10s: %-54s *\n", GetName(), GetTitle());
  std::printf("*Entries : %8lld : Total = %15lld bytes  File  Size = %10lld *\n", fEntries, GetTotBytes(), GetZipBytes());
  std::printf("******************************************************************************\n");
  for (TObject* o : const_cast<TObjArray&>(fBranches)) o->Print(option);
}
