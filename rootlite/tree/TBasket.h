// A buffer of consecutive entries of one branch, and the record it becomes in the file.
//
// Image layout (what fBufferRef holds, offsets counted from its first byte as ROOT counts them):
// [key header + basket header = fKeylen bytes][entry 0][entry 1]...[entry n-1] -> fLast.
// Branches whose entries vary in size keep an entry-offset table (the start of each entry). On
// disk the bytes after fKeylen (entries, then the table as count + offsets + 0) are compressed at
// the branch's setting; a basket still being filled when its tree is auto-saved is instead
// written whole inside the branch record ("embedded" basket).
#pragma once
#include <algorithm>
#include <vector>

#include "TBuffer.h"
#include "TKey.h"

class TBranch;

class TBasket : public TKey {
 public:
  static constexpr Version_t kBasketVersion = 3;  // ROOT 6.14 and later
  static constexpr Int_t kBasketHeaderSize = 19;  // version, 4 ints, flag

  TBasket() = default;
  // An empty basket for `branch` (name = branch name, title = tree name).
  explicit TBasket(TBranch* branch);
  ~TBasket() override;
  TBasket(const TBasket&) = delete;
  TBasket& operator=(const TBasket&) = delete;

  // ---- filling -----------------------------------------------------------------------------
  // Empties the basket for the entries of basket number `index`.
  void Reset(Int_t index);
  TBuffer& GetBufferRef() { return *fBufferRef; }
  // Called after an entry was appended to the buffer that began at `entryStart`.
  void Update(Int_t entryStart) {
    if (fHasOffsets) fEntryOffset.push_back(entryStart);
    ++fNevBuf;
    fLast = static_cast<Int_t>(fBufferRef->Length());
  }
  // Appends `n` entries of `entrySize` bytes each, given in their stored (big-endian) form; for
  // baskets without entry offsets.
  void AppendEntries(const uint8_t* entries, Int_t n, Int_t entrySize) {
    fBufferRef->WriteBytes(entries, static_cast<size_t>(n) * static_cast<size_t>(entrySize));
    fNevBuf += n;
    fLast = static_cast<Int_t>(fBufferRef->Length());
  }
  // Makes this basket the one that follows `previous` of the same branch, as if `previous` were
  // emptied and filled again once written into the directory whose record is at `seekPdir`: the
  // buffer size it ends with (grown by an outsized entry), its entry layout and its directory
  // carry over. The image's key header (copied whole when the basket goes inside its branch
  // record) then reads the same whether this object is new or a reused one.
  void ContinueFrom(const TBasket& previous, Long64_t seekPdir) {
    fBufferSize = std::max(previous.fBufferSize, previous.fLast);
    fNevBufSize = previous.fNevBufSize;
    fHasOffsets = previous.fHasOffsets;
    fSeekPdir = seekPdir;
  }
  Int_t GetNevBuf() const { return fNevBuf; }
  Int_t GetNevBufSize() const { return fNevBufSize; }
  Int_t GetLast() const { return fLast; }
  Int_t GetBufferSize() const { return fBufferSize; }
  // The directory record the basket belongs to (written into its key).
  void SetSeekPdir(Long64_t seekPdir) { fSeekPdir = seekPdir; }
  Bool_t HasEntryOffsets() const { return fHasOffsets; }

  // Compresses the filled basket at `setting` and returns the complete record (key header, basket
  // header, stored data), with its seeks left at 0 for PlaceRecord. fNbytes/fObjlen are set.
  std::vector<uint8_t> MakeRecord(int setting, Long64_t seekPdir);
  // Writes the seek of the record and of its directory into a record made by MakeRecord.
  static void PlaceRecord(std::vector<uint8_t>& record, Long64_t seekKey, Long64_t seekPdir);

  // ---- reading -----------------------------------------------------------------------------
  // Takes over a record read from a file (or kept in memory): checks the headers, decompresses
  // and reads the entry offsets. `where` names the file and branch for messages.
  Bool_t LoadRecord(const uint8_t* record, size_t nbytes, Bool_t hasEntryOffsets, const std::string& where);
  // The bytes of entry `i` of the basket; false when the basket does not hold them.
  Bool_t GetEntryBytes(Int_t i, const uint8_t** begin, const uint8_t** end) const;

  // Writes/reads the full form used for baskets embedded in their branch record.
  void Streamer(TBuffer& b) override;

  ClassDefOverride(TBasket, 3)

 private:
  void WriteHeaderImage();
  Bool_t CheckOffsets(const std::string& where);

  Int_t fBufferSize = 0;
  Int_t fNevBufSize = 0;
  Int_t fNevBuf = 0;
  Int_t fLast = 0;
  Bool_t fHasOffsets = kFALSE;
  std::vector<Int_t> fEntryOffset;
  TBuffer* fBufferRef = nullptr;  // the image (owned)
};
