// A table of entries stored column by column in branches, written and read in ROOT's format.
//
// A tree belongs to the directory current when it is made (gDirectory), like a histogram: in a
// writable file its full baskets go to that file as they fill; without a file (gROOT current, or
// SetDirectory(nullptr)) they are kept in memory, compressed, until the tree is written. Reading
// an entry decodes only the branches someone will see: those bound with SetBranchAddress and
// enabled by SetBranchStatus (or those an expression of Project uses).
#pragma once
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ROOT/TIOFeatures.hxx"
#include "TAttFill.h"
#include "TAttLine.h"
#include "TAttMarker.h"
#include "TBranch.h"
#include "TDirectory.h"
#include "TNamed.h"
#include "TObjArray.h"

class TFile;
class TLeaf;
class TList;
namespace rootlite {
class BasketQueue;
}

class TTree : public TNamed, public TAttLine, public TAttFill, public TAttMarker {
 public:
  static constexpr Long64_t kMaxEntries = kMaxLong64;
  // Return codes of SetBranchAddress (ROOT's ESetBranchAddressStatus).
  enum { kMatch = 0, kMissingBranch = -5 };

  TTree();
  // splitlevel is accepted for ROOT's signature; branches of basic types are never split.
  TTree(const char* name, const char* title, Int_t splitlevel = 99, TDirectory* dir = gDirectory);
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;
  ~TTree() override;

  // ---- building and filling ------------------------------------------------------------------
  // A branch whose leaves are described by `leaflist` ("x/D", "Position/D:Focus:...:n_channels/I")
  // and read from / written to `address` (nullptr: the leaves keep their own values).
  TBranch* Branch(const char* name, void* address, const char* leaflist, Int_t bufsize = 32000);
  // A branch for one variable of a basic type; the leaf takes the branch name and the type.
  template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
  TBranch* Branch(const char* name, T* address, Int_t bufsize = 32000, Int_t splitlevel = 99) {
    (void)splitlevel;
    return Branch(name, static_cast<void*>(address), (std::string(name) + "/" + TypeLetter<T>()).c_str(), bufsize);
  }
  // Appends one entry: every enabled branch takes its variables' current values.
  Int_t Fill();
  // Appends `n` entries given in the form baskets store them: entries[i] holds the n entries of
  // branch i of GetListOfBranches() one after the other (GetEntrySize() bytes each; not read for
  // a disabled branch). Every enabled branch must be one that CanFillEncoded. The baskets are
  // those of n calls of Fill, closed in the same order and so placed at the same positions in the
  // file; the bound variables are not read or changed. Returns -1 when a basket could not be
  // written, else 0.
  Int_t FillEncoded(const uint8_t* const* entries, Long64_t n);

  // ---- reading ---------------------------------------------------------------------------------
  // Loads entry `entry` into the bound variables of the enabled branches (getall: every enabled
  // branch, bound or not). Returns the bytes read; 0 for an entry outside [0, entries), which
  // leaves every variable as it was; -1 when a basket is damaged (reported, naming file, branch
  // and basket): the branches that could be read hold the entry, the damaged ones do not.
  Int_t GetEntry(Long64_t entry = 0, Int_t getall = 0);
  Int_t GetEvent(Long64_t entry = 0, Int_t getall = 0) { return GetEntry(entry, getall); }
  Long64_t GetReadEntry() const { return fReadEntry; }
  Int_t SetBranchAddress(const char* bname, void* address, TBranch** ptr = nullptr);
  // Enables (1) or disables (0) the branches matching `bname` ("*" and "?" as wildcards).
  void SetBranchStatus(const char* bname, Bool_t status = kTRUE, UInt_t* found = nullptr);
  Bool_t GetBranchStatus(const char* bname) const;

  // ---- structure -------------------------------------------------------------------------------
  Long64_t GetEntries() const { return fEntries; }
  Long64_t GetEntriesFast() const { return fEntries; }
  TBranch* GetBranch(const char* name) const;
  // A leaf by its name, or "branch.leaf" / "branch/leaf", or a branch name for its first leaf.
  TLeaf* GetLeaf(const char* name) const;
  TObjArray* GetListOfBranches() { return &fBranches; }
  TObjArray* GetListOfLeaves() { return &fLeaves; }
  Int_t GetDefaultEntryOffsetLen() const { return fDefaultEntryOffsetLen; }
  Long64_t GetTotBytes() const;
  Long64_t GetZipBytes() const;
  Double_t GetWeight() const { return fWeight; }
  void SetWeight(Double_t w = 1) { fWeight = w; }
  Long64_t GetEstimate() const { return fEstimate; }

  // ---- where it lives ---------------------------------------------------------------------------
  TDirectory* GetDirectory() const { return fDirectory; }
  // Moves the tree to `dir` (nullptr: memory only); baskets filled from now on go to its file.
  void SetDirectory(TDirectory* dir);
  void DirectoryAutoAdd(TDirectory* dir) override { SetDirectory(dir); }
  Bool_t HasDirectoryAutoAdd() const override { return kTRUE; }
  TFile* GetCurrentFile() const;

  // ---- writing ---------------------------------------------------------------------------------
  // Closes the baskets being filled (into the tree's file, or memory).
  Int_t FlushBaskets() const;
  // Where the baskets of a tree without a writable file wait while worker threads compress them.
  rootlite::BasketQueue& MemoryBasketQueue();
  // Writes the tree into the current directory (gDirectory) after flushing its baskets; baskets a
  // tree without file held in memory are written into that file first.
  Int_t Write(const char* name = nullptr, Int_t option = 0, Int_t bufsize = 0) const override;
  // Writes the tree into its own directory with the baskets still being filled stored inside the
  // branch records, then removes the copy written before ("overwrite": the old key goes first and
  // the new one takes its cycle; "flushbaskets": baskets are closed first; "saveself": the
  // directory's keys are saved too). Returns the bytes written; 0 for a tree without writable file.
  Long64_t AutoSave(Option_t* option = "");

  // ---- text import and projections -----------------------------------------------------------
  // Reads a text table into the tree (see TTreeReadFile.cpp). Returns the number of lines filled.
  Long64_t ReadFile(const char* filename, const char* branchDescriptor = "", char delimiter = ' ');
  Long64_t ReadStream(std::istream& in, const char* branchDescriptor = "", char delimiter = ' ');
  // Fills the histogram `hname` of the current directory with `varexp` ("e" or "y:x") for the
  // entries passing `selection`, whose value is the weight. Returns the entries filled, -1 on error.
  Long64_t Project(const char* hname, const char* varexp, const char* selection = "", Option_t* option = "",
                   Long64_t nentries = kMaxEntries, Long64_t firstentry = 0);

  void Print(Option_t* option = "") const override;
  void Streamer(TBuffer& b) override;
  // After reading from `file`: the members of object branches become columns; branches that
  // cannot be read are named in a message and left out.
  void DropUnreadableBranches(TFile* file);
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TTree, 20)

 private:
  template <class T> static constexpr const char* TypeLetter() {
    if constexpr (std::is_same_v<T, Double_t>) return "D";
    else if constexpr (std::is_same_v<T, Float_t>) return "F";
    else if constexpr (std::is_same_v<T, Bool_t>) return "O";
    else if constexpr (std::is_same_v<T, Char_t> || std::is_same_v<T, signed char>) return "B";
    else if constexpr (std::is_same_v<T, UChar_t>) return "b";
    else if constexpr (std::is_same_v<T, Short_t>) return "S";
    else if constexpr (std::is_same_v<T, UShort_t>) return "s";
    else if constexpr (std::is_same_v<T, Int_t>) return "I";
    else if constexpr (std::is_same_v<T, UInt_t>) return "i";
    else if constexpr (std::is_signed_v<T>) return "L";
    else return "l";
  }
  // Text import shared by ReadFile and ReadStream; `source` names the input in messages.
  Long64_t ReadText(std::istream& in, const std::string& source, const char* branchDescriptor, char delimiter);

  Long64_t fEntries = 0;
  Long64_t fSavedBytes = 0;
  Long64_t fFlushedBytes = 0;
  Double_t fWeight = 1;
  Int_t fTimerInterval = 0;
  Int_t fScanField = 25;
  Int_t fUpdate = 0;
  Int_t fDefaultEntryOffsetLen = 1000;
  Long64_t fMaxEntries = 1000000000000LL;
  Long64_t fMaxEntryLoop = 1000000000000LL;
  Long64_t fMaxVirtualSize = 0;
  Long64_t fAutoSave = -300000000;
  Long64_t fAutoFlush = -30000000;
  Long64_t fEstimate = 1000000;
  std::vector<Long64_t> fClusterRangeEnd;
  std::vector<Long64_t> fClusterSize;
  ROOT::TIOFeatures fIOFeatures;
  TObjArray fBranches;
  TObjArray fLeaves;  // every leaf of every branch (not owned: the branches own them)
  TList* fAliases = nullptr;
  TList* fFriends = nullptr;
  TList* fUserInfo = nullptr;

  TDirectory* fDirectory = nullptr;
  Long64_t fReadEntry = -1;
  std::unique_ptr<rootlite::BasketQueue> fMemoryQueue;
};
