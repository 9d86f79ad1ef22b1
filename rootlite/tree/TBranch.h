// A column of a tree: one or more leaves ("x/D", "Position/D:Focus:...:n_channels/I") filled
// together entry by entry into baskets.
//
// Where the baskets of a branch live: written records in the tree's file (fBasketSeek), compressed
// records held in memory while the tree has no file (written out when the tree is written), the
// basket being filled, and baskets embedded in the branch record of an auto-saved tree. Reading
// keeps one decoded basket and reuses it while the entries stay inside it.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "ROOT/TIOFeatures.hxx"
#include "TAttFill.h"
#include "TNamed.h"
#include "TObjArray.h"

class TBasket;
class TDirectory;
class TFile;
class TLeaf;
class TTree;
namespace rootlite {
class BasketQueue;
}

class TBranch : public TNamed, public TAttFill {
 public:
  enum EStatusBits : UInt_t {
    kDoNotProcess = BIT(10),       // disabled by SetBranchStatus: neither filled nor read
    kDoNotUseBufferMap = BIT(22),  // set by ROOT on every branch it creates
  };

  TBranch();
  // A branch of `tree` whose leaves are described by `leaflist` and bound to `address` (nullptr:
  // the leaves hold their own values). `compress` -1 takes the setting of the tree's file.
  TBranch(TTree* tree, const char* name, void* address, const char* leaflist, Int_t basketsize = 32000,
          Int_t compress = -1);
  TBranch(const TBranch&) = delete;
  TBranch& operator=(const TBranch&) = delete;
  ~TBranch() override;

  // False when the leaf list could not be understood (the reason was reported).
  Bool_t IsValid() const { return fLeaves.GetEntriesFast() > 0; }

  // Appends the current values of the leaves as one entry; returns the bytes added.
  Int_t Fill();
  // Whether FillEncoded can take this branch's entries: leaves of fixed size that count nothing.
  Bool_t CanFillEncoded() const;
  // Appends `n` entries given in the form a basket stores them (GetEntrySize() big-endian bytes
  // each, one after the other): the same baskets as n calls of Fill with those values. Returns
  // -1 when a basket could not be written, else 0.
  Int_t FillEncoded(const uint8_t* entries, Long64_t n);
  // How many more entries of GetEntrySize() bytes go into the basket being filled before Fill
  // closes it: the last of them closes it (at least 1).
  Long64_t GetEntriesToBasketEnd();
  // Loads entry `entry` into the bound variables: bytes read, 0 when the entry does not exist or
  // the branch is disabled, -1 when its basket is damaged (reported).
  Int_t GetEntry(Long64_t entry = 0, Int_t getall = 0);
  // For readers that decode entries themselves (TTree::Project): the stored bytes of consecutive
  // entries from `entry`, at most `want` of them and all in one basket, with `*count` set to how
  // many and `*stride` to the bytes from one entry to the next. Returns 1 with the bytes; 0 when
  // the branch's entries cannot be given so (entries of varying size, or bytes too short for the
  // leaves: GetEntry then reads or reports them); -1 when the basket is damaged (reported).
  Int_t GetEntriesInPlace(Long64_t entry, Long64_t want, const uint8_t** data, Long64_t* count, Int_t* stride);
  // Decodes every basket once, before a reader relies on the branch: returns the first entry of
  // the first basket that cannot be read (reported), or -1 when all of them can.
  Long64_t FindDamagedBasket();
  Long64_t GetReadEntry() const { return fReadEntry; }
  void SetAddress(void* address);
  char* GetAddress() const { return fAddress; }
  TObjArray* GetListOfLeaves() { return &fLeaves; }
  const TObjArray* GetListOfLeaves() const { return &fLeaves; }
  TObjArray* GetListOfBranches() { return &fBranches; }
  TLeaf* GetLeaf(const char* name) const;
  TTree* GetTree() const { return fTree; }
  void SetTree(TTree* tree) { fTree = tree; }

  Long64_t GetEntries() const { return fEntries; }
  Int_t GetBasketSize() const { return fBasketSize; }
  void SetBasketSize(Int_t size);
  Int_t GetEntryOffsetLen() const { return fEntryOffsetLen; }
  // Bytes of one entry when all leaves have a fixed size.
  Int_t GetEntrySize() const;
  Int_t GetCompressionSettings() const { return fCompress; }
  void SetCompressionSettings(Int_t settings) { fCompress = settings; }
  Int_t GetWriteBasket() const { return fWriteBasket; }
  Long64_t GetTotBytes() const {
    CompletePending();
    return fTotBytes;
  }
  Long64_t GetZipBytes() const {
    CompletePending();
    return fZipBytes;
  }
  Int_t GetMaxBaskets() const { return static_cast<Int_t>(fBasketEntry.size()); }
  Long64_t GetBasketEntry(Int_t i) const { return i >= 0 && i < GetMaxBaskets() ? fBasketEntry[static_cast<size_t>(i)] : 0; }
  Long64_t GetBasketSeek(Int_t i) const {
    CompletePending();
    return i >= 0 && i < GetMaxBaskets() ? fBasketSeek[static_cast<size_t>(i)] : 0;
  }
  Int_t GetBasketBytes(Int_t i) const {
    CompletePending();
    return i >= 0 && i < GetMaxBaskets() ? fBasketBytes[static_cast<size_t>(i)] : 0;
  }
  // Bytes of basket data held in memory (compressed records of a tree without a file, plus the
  // basket being filled).
  Long64_t GetMemoryBytes() const;

  // While held, the baskets this branch fills up (with worker threads in use) wait in the branch
  // instead of going to compression, so that several branches can be filled at once on different
  // threads; ReleaseFinishedBaskets then hands them over on one thread, in the order a single
  // thread filling the branches one after another would have.
  void HoldFinishedBaskets(Bool_t hold) { fHoldFinished = hold; }
  // Hands the held baskets whose entries end at or before entry `end` to compression, oldest first.
  void ReleaseFinishedBaskets(Long64_t end);
  // Closes the basket being filled (written to the tree's file, or kept in memory).
  Int_t FlushBaskets();
  // Waits for the baskets of this branch still being compressed on worker threads and places
  // them (their sizes and positions are known from then on).
  void CompletePending() const;
  // Writes the baskets held in memory into the file of `dir`; `release` drops the memory copies
  // (the tree now lives in that file). Returns false when a record could not be written.
  Bool_t WriteStoredBaskets(TDirectory* dir, Bool_t release);
  // Writes the baskets held in memory into the file of `dir` now, ahead of the tree's Write into
  // that directory, which then writes only the baskets made after them: the same records at the
  // same places as when Write writes them all, while the caller's thread goes on with other
  // work (the branch is neither filled nor read meanwhile, and nothing else writes the file).
  // `release` drops the memory copies of what was written, for a tree that is written into that
  // directory and then deleted: its entries can no longer be read, nor written anywhere else.
  Bool_t WriteStoredBasketsAhead(TDirectory* dir, Bool_t release = kFALSE);

  void Print(Option_t* option = "") const override;
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TBranch, 13)

 protected:
  // A branch without leaves yet, for branch classes that make their own (AdoptLeaf).
  TBranch(TTree* tree, const char* name, const char* title, Int_t compress);
  // Takes `leaf` as a leaf of this branch; `variableSize`: its entries differ in length.
  void AdoptLeaf(TLeaf* leaf, Bool_t variableSize);

 private:
  TLeaf* MakeLeaf(const std::string& spec, char type);
  Bool_t ParseLeafList(const char* leaflist);
  void GrowBasketTables(size_t need);
  Int_t WriteBasket();
  // Sends the full basket `k` to a worker thread for compression; placed in order later.
  void QueueBasket(TBasket* full, size_t k, TFile* file, Long64_t seekPdir);
  TBasket* FillingBasket();
  // Records the finished basket `k` (made from `basket`) and writes it into `file`, or keeps it
  // in memory when there is no file.
  Int_t PlaceBasket(size_t k, const TBasket& basket, std::vector<uint8_t>& record, TFile* file, Long64_t seekPdir);
  // Writes the records held in memory from number `from` on into the file of `dir`.
  Bool_t WriteStoredRecords(TDirectory* dir, size_t from, Bool_t release);
  // A write elsewhere of records written ahead and dropped: says so, returns false.
  Bool_t ReportReleasedRecords(size_t records) const;
  // Drops the memory copy of record `k` (it is in the tree's file).
  void ReleaseStored(size_t k);
  // Finds the bytes of `entry`, loading its basket when needed.
  Bool_t LocateEntry(Long64_t entry, const uint8_t** begin, const uint8_t** end);
  Bool_t LoadBasket(Int_t index);
  // After reading: throws ReadError when the entry count is more than the baskets hold.
  void CheckEntryCount() const;
  std::string Where() const;

  // Persistent (ROOT's TBranch v13 members).
  Int_t fCompress = 1;
  Int_t fBasketSize = 32000;
  Int_t fEntryOffsetLen = 0;
  Int_t fWriteBasket = 0;
  Long64_t fEntryNumber = 0;
  ROOT::TIOFeatures fIOFeatures;
  Int_t fOffset = 0;
  Int_t fSplitLevel = 0;
  Long64_t fEntries = 0;
  Long64_t fFirstEntry = 0;
  Long64_t fTotBytes = 0;
  Long64_t fZipBytes = 0;
  TObjArray fBranches;
  TObjArray fLeaves;
  std::vector<Int_t> fBasketBytes;
  std::vector<Long64_t> fBasketEntry;
  std::vector<Long64_t> fBasketSeek;
  TString fFileName;

  // Transient.
  TTree* fTree = nullptr;
  char* fAddress = nullptr;
  Long64_t fReadEntry = -1;
  TBasket* fFilling = nullptr;                   // basket being filled (owned)
  std::vector<TBasket*> fEmbedded;               // baskets read with the branch record (owned)
  std::vector<std::vector<uint8_t>> fStored;     // records kept in memory, by basket number
  TBasket* fDecoded = nullptr;                   // reused for baskets read from records (owned)
  const TBasket* fCurrent = nullptr;             // basket holding the entries being read
  Long64_t fCurrentFirst = 0;
  Long64_t fCurrentEnd = 0;
  std::vector<uint8_t> fRecordBuffer;            // compressed record just read from the file
  rootlite::BasketQueue* fQueue = nullptr;       // where finished baskets wait to be placed
  Int_t fPending = 0;                            // baskets of this branch waiting there
  std::vector<TBasket*> fSpare;                  // placed baskets, to be filled again (owned)
  struct HeldBasket {
    TBasket* basket;
    size_t index;
    TFile* file;
    Long64_t seekPdir;
  };
  Bool_t fHoldFinished = kFALSE;
  std::deque<HeldBasket> fHeld;                  // full baskets not yet queued (owned)
  // Records [0, records) of fStored written ahead into `dir` of the file numbered `fileSerial`,
  // and whether their memory copies were dropped.
  struct WrittenAhead {
    TDirectory* dir = nullptr;
    ULong64_t fileSerial = 0;
    size_t records = 0;
    bool released = false;
  } fAhead;
};
