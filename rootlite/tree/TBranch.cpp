/*
 * Buffers, writes, reads back and serialises the entries of one tree column. Leaves append each
 * entry to the basket being filled; a full basket becomes a compressed record, made at once or
 * through a queue, which goes to the tree's writable file or else stays in fStored. Reading maps
 * an entry number through fBasketEntry to a basket, which may be the one being filled, one
 * embedded in the branch record, a record in memory or one on disk. The basket tables, fEmbedded
 * and fStored share the basket number as index. Sizes, positions and stored records of queued
 * baskets are filled in only when they are placed, so code that needs them calls CompletePending
 * first.
 */
#include "TBranch.h"

#include <algorithm>
#include <cstdio>

#include "BasketQueue.h"
#include "JsonWriter.h"
#include "TBasket.h"
#include "TError.h"
#include "TFile.h"
#include "TLeafB.h"
#include "TLeafC.h"
#include "TLeafD.h"
#include "TLeafF.h"
#include "TLeafI.h"
#include "TLeafL.h"
#include "TLeafO.h"
#include "TLeafS.h"
#include "TStreamerInfo.h"
#include "TTree.h"

ClassImpBases(TBranch, "TNamed,TAttFill")

namespace {
// The member order here is the order in which the writing half of TBranch::Streamer puts out its
// values; a member added, moved or retyped in one place has to change in the other too.
const char* const kBranchSchemas = R"schema(
ROOT::TIOFeatures 1
  11 'unsigned char' fIOBits ""
TBranch 13
  base TNamed 1
  base TAttFill 2
  3 int fCompress "Compression level and algorithm"
  3 int fBasketSize "Initial Size of  Basket Buffer"
  3 int fEntryOffsetLen "Initial Length of fEntryOffset table in the basket buffers"
  3 int fWriteBasket "Last basket number written"
  16 Long64_t fEntryNumber "Current entry number (last one filled in this branch)"
  62 ROOT::TIOFeatures fIOFeatures "IO features for newly-created baskets."
  3 int fOffset "Offset of this branch"
  6 int fMaxBaskets "Maximum number of Baskets so far"
  3 int fSplitLevel "Branch split level"
  16 Long64_t fEntries "Number of entries"
  16 Long64_t fFirstEntry "Number of the first entry in this branch"
  16 Long64_t fTotBytes "Total number of bytes in all leaves before compression"
  16 Long64_t fZipBytes "Total number of bytes in all leaves after compression"
  61 TObjArray fBranches "-> List of Branches of this branch"
  61 TObjArray fLeaves "-> List of leaves of this branch"
  61 TObjArray fBaskets "-> List of baskets of this branch"
  43 int* fBasketBytes "[fMaxBaskets] Length of baskets on file"
  56 Long64_t* fBasketEntry "[fMaxBaskets] Table of first entry in each basket"
  56 Long64_t* fBasketSeek "[fMaxBaskets] Addresses of baskets on file"
  65 TString fFileName "Name of file where buffers are stored (\"\" if in same file as Tree header)"
)schema";
// The initialiser runs the registration during static initialisation; the variable only gives the
// call a place to stand.
[[maybe_unused]] const bool kBranchSchemasRegistered = rootlite::io::RegisterSchema(kBranchSchemas);

constexpr size_t kMinBaskets = 10;  // ROOT writes at least this many slots in the basket tables

// Arrays written through a pointer with a counter: a flag byte, then the values.
template <class T> void WriteCountedArray(TBuffer& b, const std::vector<T>& v, size_t n) {
  // Slots past the end of the vector are written as zeros, so the record holds exactly the `n`
  // values its counter announces even when the table in memory is shorter.
  b.WriteUChar(1);
  for (size_t i = 0; i < n; ++i) b << (i < v.size() ? v[i] : T(0));
}
// `Stored` is the width in the record and `T` the width in memory: version 8 branches keep 32-bit
// entry numbers and positions, which are widened here to 64 bits.
template <class Stored, class T> void ReadCountedArray(TBuffer& b, std::vector<T>& v, Int_t n, const char* what) {
  // The count comes from the record: the values must be there before it is taken as a size.
  if (!b.ReadUChar()) {
    // A missing array is accepted only when the counter says there is nothing to read; the table
    // is then left empty.
    if (n > 0) throw rootlite::io::ReadError(std::string(what) + " of " + std::to_string(n) + " baskets is missing");
    v.clear();
    return;
  }
  b.CheckCount(n, sizeof(Stored));
  v.assign(static_cast<size_t>(n), T(0));
  for (Int_t i = 0; i < n; ++i) {
    Stored s;
    b >> s;
    v[static_cast<size_t>(i)] = static_cast<T>(s);
  }
}
}  // namespace

void ROOT::TIOFeatures::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, "ROOT::TIOFeatures");
    fIOBits = b.ReadUChar();
    b.CheckByteCount(start, bcnt, "ROOT::TIOFeatures", kTRUE);
  } else {
    // No ClassDef: version 0 followed by the class checksum.
    const TStreamerInfo* info = rootlite::io::FindBuiltinStreamerInfo("ROOT::TIOFeatures", Class_Version());
    b.TagStreamerInfo("ROOT::TIOFeatures", Class_Version());
    UInt_t pos = b.WriteVersion(Version_t(0));
    // The checksum stands in for the version number; it is 0 when no streamer info is found for
    // the class.
    b.WriteUInt(info ? info->GetCheckSum() : 0);
    b.WriteUChar(fIOBits);
    b.SetByteCount(pos);
  }
}

// ---- construction ----------------------------------------------------------------------------------

TBranch::TBranch() : TAttFill(0, 1001) {
  fBranches.SetOwner(kTRUE);
  fLeaves.SetOwner(kTRUE);
}

// A negative `compress` means take the setting of the tree's file, or 1 when there is no file; 0
// is a setting of its own and is kept.
TBranch::TBranch(TTree* tree, const char* name, const char* title, Int_t compress)
    : TNamed(name, title), TAttFill(0, 1001), fTree(tree) {
  fBranches.SetOwner(kTRUE);
  fLeaves.SetOwner(kTRUE);
  SetBit(kDoNotUseBufferMap);
  fSplitLevel = 0;
  TFile* file = tree && tree->GetDirectory() ? tree->GetDirectory()->GetFile() : nullptr;
  fCompress = compress >= 0 ? compress : (file ? file->GetCompressionSettings() : 1);
  GrowBasketTables(kMinBaskets);
}

// The order matters: parsing sets fEntryOffsetLen, which SetBasketSize needs for its minimum, and
// creates the leaves with their offsets, which SetAddress needs. A bad leaf list throws nothing;
// it leaves a constructed branch with no leaves, no address and no basket size applied.
TBranch::TBranch(TTree* tree, const char* name, void* address, const char* leaflist, Int_t basketsize, Int_t compress)
    : TBranch(tree, name, leaflist, compress) {
  if (!ParseLeafList(leaflist)) {
    fLeaves.Delete();
    return;
  }
  SetBasketSize(basketsize);
  SetAddress(address);
}

// Held baskets have not reached the queue and are dropped uncompressed. Queued ones must be placed
// before anything else goes, because their callbacks use this branch and put their baskets into
// fSpare, which is therefore emptied afterwards. fCurrent only points at a basket owned by another
// member, so it is not deleted.
TBranch::~TBranch() {
  for (const HeldBasket& held : fHeld) delete held.basket;
  CompletePending();
  for (TBasket* b : fSpare) delete b;
  delete fFilling;
  delete fDecoded;
  for (TBasket* b : fEmbedded) delete b;
}

// Upper and lower case integer letters share a class, which is given the letter to tell them
// apart. A letter outside the list gives null, which ParseLeafList reports.
TLeaf* TBranch::MakeLeaf(const std::string& spec, char type) {
  const char letter[2] = {type, 0};
  switch (type) {
    case 'D': return new TLeafD(this, spec.c_str(), letter);
    case 'F': return new TLeafF(this, spec.c_str(), letter);
    case 'I': case 'i': return new TLeafI(this, spec.c_str(), letter);
    case 'L': case 'l': return new TLeafL(this, spec.c_str(), letter);
    case 'S': case 's': return new TLeafS(this, spec.c_str(), letter);
    case 'B': case 'b': return new TLeafB(this, spec.c_str(), letter);
    case 'O': return new TLeafO(this, spec.c_str(), letter);
    case 'C': return new TLeafC(this, spec.c_str(), letter);
  }
  return nullptr;
}

// "a/D:b:c/I": each element is name[dims][/T]; a type holds for the following names until the next
// type, and a list without any starts as float.
Bool_t TBranch::ParseLeafList(const char* leaflist) {
  const std::string list = leaflist ? leaflist : "";
  if (list.empty()) {
    Error("TBranch::TBranch", "branch %s: empty leaf list", GetName());
    return kFALSE;
  }
  char type = 'F';
  Int_t offset = 0;
  Bool_t variable = kFALSE;
  size_t start = 0;
  while (start <= list.size()) {
    // Without a further colon, `start` moves past size() and ends the loop. A trailing colon as in
    // "a/I:" leaves start equal to size(), so one more, empty element is seen and rejected as a
    // leaf without a name.
    size_t colon = list.find(':', start);
    std::string element = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? list.size() + 1 : colon + 1;
    size_t slash = element.rfind('/');
    if (slash != std::string::npos) {
      // Exactly one character may follow the slash: "a/D" has its slash at 1 and length 3 and
      // passes, while "a/" and "a/DD" fail.
      if (slash + 2 != element.size()) {
        Error("TBranch::TBranch", "branch %s: illegal leaf type in \"%s\"", GetName(), element.c_str());
        return kFALSE;
      }
      // `type` lives outside the loop and so carries over: "a/D:b:c/I" makes a and b doubles and c
      // an integer.
      type = element[slash + 1];
      element.resize(slash);
    }
    if (element.empty() || element[0] == '[') {
      Error("TBranch::TBranch", "branch %s: leaf without a name in \"%s\"", GetName(), list.c_str());
      return kFALSE;
    }
    TLeaf* leaf = MakeLeaf(element, type);
    if (!leaf) {
      Error("TBranch::TBranch", "branch %s: illegal leaf type %c in \"%s\"", GetName(), type, list.c_str());
      return kFALSE;
    }
    // The branch's own leaves are looked up first, so a local counter hides one of the same name
    // elsewhere in the tree. Because leaves are added at the end of each pass, a counter in the
    // same list must come before the leaf it counts.
    if (!leaf->GetCountName().empty()) {
      // The counter is a leaf listed before in this branch, or a leaf of the tree.
      TLeaf* counter = GetLeaf(leaf->GetCountName().c_str());
      if (!counter && fTree) counter = fTree->GetLeaf(leaf->GetCountName().c_str());
      const char c = counter ? counter->GetTypeLetter() : 0;
      if (!counter || !(c == 'I' || c == 'i' || c == 'S' || c == 's' || c == 'B' || c == 'b' || c == 'L' || c == 'l')) {
        Error("TBranch::TBranch", "branch %s: leaf %s is counted by %s, which is not an integer leaf of the tree",
              GetName(), leaf->GetName(), leaf->GetCountName().c_str());
        // The leaf is not in fLeaves yet, so nothing else would free it.
        delete leaf;
        return kFALSE;
      }
      // Marks the counter as one that other leaves depend on; CanFillEncoded tests this mark to
      // keep such a branch on the normal filling path.
      counter->SetRange();
      leaf->SetLeafCount(counter);
      variable = kTRUE;
    }
    if (type == 'C') variable = kTRUE;
    // Offsets are packed without alignment padding: in "a/I:b/D" the leaf b starts at byte 4.
    // Memory handed to SetAddress has to be laid out the same way.
    leaf->SetOffset(offset);
    offset += leaf->GetLenStatic() * leaf->GetLenType();
    fLeaves.Add(leaf);
  }
  // Zero means entries of one fixed size and no entry-offset table; a positive value says that a
  // table is needed, as for counted arrays and strings.
  fEntryOffsetLen = variable ? (fTree ? fTree->GetDefaultEntryOffsetLen() : 1000) : 0;
  return kTRUE;
}

// The branch owns the leaf from here on. The basket size is applied again because its minimum
// depends on the fEntryOffsetLen just set.
void TBranch::AdoptLeaf(TLeaf* leaf, Bool_t variableSize) {
  fLeaves.Add(leaf);
  fEntryOffsetLen = variableSize ? (fTree ? fTree->GetDefaultEntryOffsetLen() : 1000) : 0;
  SetBasketSize(fBasketSize);
}

void TBranch::SetBasketSize(Int_t size) {
  // Room for at least a few entries and the offset table, as ROOT requires.
  fBasketSize = std::max(size, 100 + fEntryOffsetLen);
}

// Adds up static lengths only, so for a branch with counted leaves or strings this is not the size
// of a given entry.
Int_t TBranch::GetEntrySize() const {
  Int_t n = 0;
  for (TObject* o : const_cast<TObjArray&>(fLeaves)) {
    auto* leaf = static_cast<TLeaf*>(o);
    n += leaf->GetLenStatic() * leaf->GetLenType();
  }
  return n;
}

TLeaf* TBranch::GetLeaf(const char* name) const { return static_cast<TLeaf*>(fLeaves.FindObject(name)); }

void TBranch::SetAddress(void* address) {
  fAddress = static_cast<char*>(address);
  for (TObject* o : fLeaves) {
    auto* leaf = static_cast<TLeaf*>(o);
    // A null branch address is passed on as null, not as null plus the leaf's offset.
    leaf->SetAddress(fAddress ? fAddress + leaf->GetOffset() : nullptr);
  }
}

// Grows the three tables together, at least doubling so that repeated calls stay cheap: from 10
// slots a need of 12 gives 20. New slots are zero, which in fBasketSeek means no place in a file.
void TBranch::GrowBasketTables(size_t need) {
  if (fBasketEntry.size() >= need) return;
  size_t n = std::max(need, fBasketEntry.size() * 2);
  fBasketBytes.resize(n, 0);
  fBasketEntry.resize(n, 0);
  fBasketSeek.resize(n, 0);
}

Long64_t TBranch::GetMemoryBytes() const {
  // Queued baskets add their records to fStored when placed, so they have to be in before the sum.
  // Capacity is counted rather than size, since that is the memory actually taken.
  CompletePending();
  Long64_t n = fFilling ? fFilling->GetLast() : 0;
  for (const auto& r : fStored) n += static_cast<Long64_t>(r.capacity());
  return n;
}

std::string TBranch::Where() const {
  TFile* f = fTree && fTree->GetDirectory() ? fTree->GetDirectory()->GetFile() : nullptr;
  std::string w = f ? std::string("file ") + f->GetName() + ", " : std::string();
  return w + "tree " + (fTree ? fTree->GetName() : "?") + ", branch " + GetName();
}

// ---- filling ---------------------------------------------------------------------------------------

TBasket* TBranch::FillingBasket() {
  if (!fFilling) {
    // fWriteBasket is the number of the basket being filled, so an embedded basket in that slot is
    // the unfinished one. Its ownership moves to fFilling and the slot is cleared, or the
    // destructor would delete it twice.
    if (fWriteBasket < static_cast<Int_t>(fEmbedded.size()) && fEmbedded[static_cast<size_t>(fWriteBasket)]) {
      // Filling continues in the basket an auto-saved tree was read with.
      fFilling = fEmbedded[static_cast<size_t>(fWriteBasket)];
      fEmbedded[static_cast<size_t>(fWriteBasket)] = nullptr;
      // The read position may point at this same basket with an entry range that filling is about
      // to outgrow; clearing it makes the next read load afresh.
      fCurrent = nullptr;
    } else {
      fFilling = new TBasket(this);
      fFilling->Reset(fWriteBasket);
    }
  }
  return fFilling;
}

Int_t TBranch::Fill() {
  TBuffer& buf = FillingBasket()->GetBufferRef();
  const Int_t start = static_cast<Int_t>(buf.Length());
  for (TObject* o : fLeaves) static_cast<TLeaf*>(o)->FillBasket(buf);
  const Int_t nbytes = static_cast<Int_t>(buf.Length()) - start;
  // The basket and the entry counts are updated before the size test: WriteBasket records fEntries
  // as the first entry of the next basket, so this entry must already be included.
  fFilling->Update(start);
  ++fEntries;
  ++fEntryNumber;
  // Four bytes per entry for the offset table, which the test below counts twice. For fixed
  // entries of 8 bytes and a basket size of 32000, a basket ending at 31991 stays open (31999) and
  // one ending at 31992 is closed (32000).
  const Int_t offsets = fEntryOffsetLen ? 4 * fFilling->GetNevBuf() : 0;
  if (fFilling->GetLast() + 2 * offsets + nbytes >= fBasketSize) {
    // The entry is already counted when -1 is returned, so filling it again would add a second
    // one.
    if (WriteBasket() < 0) return -1;
  }
  return nbytes;
}

// FillEncoded copies bytes without calling the leaves, so this admits only fixed-size entries
// whose leaves neither have a counter, nor serve as one, nor hold strings. Callers must check it
// before using FillEncoded.
Bool_t TBranch::CanFillEncoded() const {
  if (fEntryOffsetLen != 0) return kFALSE;
  for (TObject* o : const_cast<TObjArray&>(fLeaves)) {
    auto* leaf = static_cast<TLeaf*>(o);
    if (leaf->GetLeafCount() || leaf->IsRange() || leaf->GetTypeLetter() == 'C') return kFALSE;
  }
  return kTRUE;
}

// Solves the test in Fill for the number of entries that closes the basket: room divided by size,
// rounded up, less one. With 100 bytes of room and entries of 8 bytes that is 13 - 1 = 12: after
// 12 entries 96 + 8 reaches 100, after 11 only 96 is reached. The result is at least 1, because
// Fill tests only after adding an entry.
Long64_t TBranch::GetEntriesToBasketEnd() {
  const Long64_t size = std::max(GetEntrySize(), 1);
  // Fill closes the basket after the first entry that leaves less than one more entry's room.
  const Long64_t room = fBasketSize - FillingBasket()->GetLast();
  return std::max<Long64_t>(1, (room + size - 1) / size - 1);
}

// Appends in runs that end where Fill would have closed the basket, so both ways give the same
// basket boundaries. Returns 0 or -1, not a byte count.
Int_t TBranch::FillEncoded(const uint8_t* entries, Long64_t n) {
  const Long64_t size = GetEntrySize();
  if (size <= 0) return n > 0 ? -1 : 0;
  Int_t status = 0;
  while (n > 0) {
    // This call also creates fFilling when there is none, which the append below relies on; it
    // must be repeated each pass because WriteBasket changes the basket.
    const Long64_t fit = GetEntriesToBasketEnd();
    const Long64_t take = std::min(fit, n);
    fFilling->AppendEntries(entries, static_cast<Int_t>(take), static_cast<Int_t>(size));
    fEntries += take;
    fEntryNumber += take;
    entries += take * size;
    n -= take;
    // A failed write is remembered but does not stop the loop; the remaining entries still go in,
    // so the entry count matches what the caller passed.
    if (take == fit && WriteBasket() < 0) status = -1;
  }
  return status;
}

// Closes the basket being filled and starts the next. The direct path returns the record's byte
// count or -1; the queued path returns 0, which says only that the basket was handed over, and a
// later write error is reported by PlaceBasket. An empty basket is not written and gives 0.
Int_t TBranch::WriteBasket() {
  if (!fFilling || fFilling->GetNevBuf() == 0) return 0;
  TDirectory* dir = fTree ? fTree->GetDirectory() : nullptr;
  TFile* file = dir ? dir->GetFile() : nullptr;
  // A read-only file is treated like no file: the record stays in memory.
  if (file && !file->IsWritable()) file = nullptr;
  const Long64_t seekPdir = file ? dir->GetSeekDir() : 0;
  const size_t k = static_cast<size_t>(fWriteBasket);
  // Slot k + 1 is written just below, so k + 2 slots are needed. If basket 0 closes after 100
  // entries, fBasketEntry[1] becomes 100, both the end of basket 0 and the start of basket 1.
  GrowBasketTables(k + 2);
  if (fStored.size() <= k) fStored.resize(k + 1);
  fBasketEntry[k + 1] = fEntries;
  // Raised before the Reset calls below, which take the number of the new basket.
  ++fWriteBasket;
  // Without a tree there is no in-memory queue to use, so the basket is compressed right here.
  if (!fTree || !rootlite::BasketQueue::InUse()) {
    std::vector<uint8_t> record = fFilling->MakeRecord(fCompress, seekPdir);
    const Int_t status = PlaceBasket(k, *fFilling, record, file, seekPdir);
    // The basket object is about to be emptied and reused, so a read position on it would no
    // longer hold.
    if (fCurrent == fFilling) fCurrent = nullptr;
    fFilling->Reset(fWriteBasket);
    return status;
  }
  // The full basket is compressed on a worker thread; filling goes on in another one.
  TBasket* full = fFilling;
  if (fSpare.empty()) {
    fFilling = new TBasket(this);
  } else {
    fFilling = fSpare.back();
    fSpare.pop_back();
  }
  // Reads the size and layout of `full`, so it has to happen before `full` is queued and a worker
  // may be changing it.
  fFilling->ContinueFrom(*full, seekPdir);
  fFilling->Reset(fWriteBasket);
  if (fCurrent == full) fCurrent = nullptr;
  // Held baskets wait for ReleaseFinishedBaskets. They are not counted in fPending yet, so
  // CompletePending does not cover them.
  if (fHoldFinished) {
    fHeld.push_back({full, k, file, seekPdir});
    return 0;
  }
  QueueBasket(full, k, file, seekPdir);
  return 0;
}

// A basket is let go once its last entry lies below `end`, since the next slot of fBasketEntry is
// one past that entry. A basket with entries 0 to 99 has 100 there: `end` of 100 releases it, 99
// does not. Taking from the front keeps baskets in order.
void TBranch::ReleaseFinishedBaskets(Long64_t end) {
  while (!fHeld.empty() && fBasketEntry[fHeld.front().index + 1] <= end) {
    const HeldBasket held = fHeld.front();
    fHeld.pop_front();
    QueueBasket(held.basket, held.index, held.file, held.seekPdir);
  }
}

void TBranch::QueueBasket(TBasket* full, size_t k, TFile* file, Long64_t seekPdir) {
  rootlite::BasketQueue* queue = file ? &rootlite::BasketQueue::Of(*file) : &fTree->MemoryBasketQueue();
  // A tree moved to another place: what still waits in the old queue goes first, so that one
  // queue holds every pending basket of the branch.
  if (fQueue && fQueue != queue && fPending > 0) fQueue->PlaceAll();
  fQueue = queue;
  ++fPending;
  // Copied so that the worker does not read the branch, and a later change of fCompress affects
  // only baskets queued after it.
  const Int_t setting = fCompress;
  // The first function compresses; the second receives that record and updates the tables. `full`
  // is in use until the second is done and only then becomes a spare. Both the basket and this
  // branch must outlive the queued work.
  fQueue->Push([full, setting, seekPdir] { return full->MakeRecord(setting, seekPdir); },
               [this, k, full, file, seekPdir](std::vector<uint8_t>& record) {
                 PlaceBasket(k, *full, record, file, seekPdir);
                 --fPending;
                 fSpare.push_back(full);
               });
}

Int_t TBranch::PlaceBasket(size_t k, const TBasket& basket, std::vector<uint8_t>& record, TFile* file,
                           Long64_t seekPdir) {
  // The sizes are those MakeRecord left in the basket, so the record must have been made first.
  // fTotBytes counts the uncompressed content plus key header, fZipBytes the record as stored.
  fBasketBytes[k] = basket.GetNbytes();
  fTotBytes += basket.GetObjlen() + basket.GetKeylen();
  fZipBytes += basket.GetNbytes();
  Int_t status = basket.GetNbytes();
  if (file) {
    const Long64_t seek = file->AllocateRecord(basket.GetNbytes());
    // The position is known only once space is allocated, which is after compression, so it is
    // patched into the finished record before writing.
    TBasket::PlaceRecord(record, seek, seekPdir);
    if (!seek || !file->WriteBuffer(record.data(), static_cast<Long64_t>(record.size()), seek)) {
      Error("TBranch::WriteBasket", "%s: basket %zu could not be written", Where().c_str(), k);
      status = -1;
    }
    fBasketSeek[k] = seek;
  } else {
    // Position 0 means the record is not in a file; LoadBasket looks in fStored before it looks at
    // the position.
    fBasketSeek[k] = 0;
    fStored[k] = std::move(record);
  }
  return status;
}

// Declared const so that readers can call it, although the callbacks it triggers change the
// tables, totals and fStored through the pointer captured in QueueBasket.
void TBranch::CompletePending() const {
  if (fPending > 0 && fQueue) fQueue->PlaceAll();
}

// Closes the current basket even when it is only partly full.
Int_t TBranch::FlushBaskets() { return WriteBasket(); }

Bool_t TBranch::WriteStoredBaskets(TDirectory* dir, Bool_t release) {
  CompletePending();
  TFile* file = dir ? dir->GetFile() : nullptr;
  // Records written ahead into this very directory are there already.
  const bool sameDir = file && fAhead.dir == dir && fAhead.fileSerial == file->GetSerial();
  // The note about records written ahead is used up by this call, whatever its outcome; a later
  // call starts again from the first record.
  const WrittenAhead ahead = fAhead;
  fAhead = {};
  if (!file || !file->IsWritable()) return kFALSE;
  // Records that went into another directory and were then freed cannot be written here, so the
  // call fails instead of leaving a gap.
  if (!sameDir && ahead.released && ahead.records > 0) return ReportReleasedRecords(ahead.records);
  const size_t skip = sameDir ? ahead.records : 0;
  // Records written ahead may have been kept in memory at the time; a release now covers them too.
  if (release)
    for (size_t k = 0; k < skip; ++k) ReleaseStored(k);
  return WriteStoredRecords(dir, skip, release);
}

// Writes the records present so far and remembers how many, so that later calls continue from
// there: with 5 stored it writes 0 to 4, and once there are 8 it writes 5 to 7. WriteStoredBaskets
// then skips the noted ones.
Bool_t TBranch::WriteStoredBasketsAhead(TDirectory* dir, Bool_t release) {
  CompletePending();
  TFile* file = dir ? dir->GetFile() : nullptr;
  if (!file || !file->IsWritable()) return kFALSE;
  // The serial is compared along with the pointer because a new directory can be given the address
  // of a deleted one.
  const bool sameDir = fAhead.dir == dir && fAhead.fileSerial == file->GetSerial();
  if (!sameDir && fAhead.released && fAhead.records > 0) return ReportReleasedRecords(fAhead.records);
  const Bool_t ok = WriteStoredRecords(dir, sameDir ? fAhead.records : 0, release);
  // Once records were released for this directory the flag stays set, even if this call keeps its
  // own, because the earlier ones are still gone from memory.
  fAhead = {dir, file->GetSerial(), fStored.size(), release || (sameDir && fAhead.released)};
  return ok;
}

Bool_t TBranch::ReportReleasedRecords(size_t records) const {
  Error("TBranch::WriteStoredBaskets", "%s: its first %zu baskets were written into another file and are no longer in memory",
        Where().c_str(), records);
  return kFALSE;
}

Bool_t TBranch::WriteStoredRecords(TDirectory* dir, size_t from, Bool_t release) {
  TFile* file = dir->GetFile();
  Bool_t ok = kTRUE;
  for (size_t k = from; k < fStored.size(); ++k) {
    std::vector<uint8_t>& record = fStored[k];
    // Empty slots belong to baskets that went straight to a file or were released; their table
    // entries are left alone.
    if (record.empty()) continue;
    const Long64_t seek = file->AllocateRecord(static_cast<Int_t>(record.size()));
    // Patches the kept record itself. Unless released, it can be patched again for another
    // directory later.
    TBasket::PlaceRecord(record, seek, dir->GetSeekDir());
    if (!seek || !file->WriteBuffer(record.data(), static_cast<Long64_t>(record.size()), seek)) {
      Error("TBranch::WriteStoredBaskets", "%s: basket %zu could not be written into %s", Where().c_str(), k, file->GetName());
      ok = kFALSE;
    }
    fBasketSeek[k] = seek;
    if (release) ReleaseStored(k);
  }
  return ok;
}

void TBranch::ReleaseStored(size_t k) {
  // The decoded basket may come from the record being freed, so the next read has to load again.
  if (fCurrent == fDecoded) fCurrent = nullptr;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(fStored[k]);
}

// ---- reading ---------------------------------------------------------------------------------------

Int_t TBranch::GetEntry(Long64_t entry, Int_t getall) {
  // Returns the bytes read, 0 for an entry out of range or a branch switched off (unless
  // `getall`), and -1 when the basket or the entry cannot be read.
  if (entry < 0 || entry >= fEntries) return 0;
  if (TestBit(kDoNotProcess) && !getall) return 0;
  const uint8_t* begin;
  const uint8_t* end;
  if (!LocateEntry(entry, &begin, &end)) return -1;
  fReadEntry = entry;
  const uint8_t* p = begin;
  // Leaves are read in the order in which Fill wrote them, from one position moving towards `end`.
  for (TObject* o : fLeaves) {
    if (!static_cast<TLeaf*>(o)->ReadBasket(p, end)) {
      Error("TBranch::GetEntry", "%s: entry %lld is damaged: its %td bytes do not hold leaf %s", Where().c_str(), entry,
            end - begin, o->GetName());
      return -1;
    }
  }
  return static_cast<Int_t>(end - begin);
}

// Gives direct access to a run of stored, still big-endian entries. Returns 1 with the run, 0 when
// this way does not apply and GetEntry has to be used, -1 when the basket cannot be loaded. The
// pointer leads into the current basket, so it holds only until that basket is replaced or
// changed.
Int_t TBranch::GetEntriesInPlace(Long64_t entry, Long64_t want, const uint8_t** data, Long64_t* count, Int_t* stride) {
  *count = 0;
  if (entry < 0 || entry >= fEntries || want <= 0 || fEntryOffsetLen > 0) return 0;
  for (TObject* o : fLeaves)
    if (static_cast<TLeaf*>(o)->GetLeafCount()) return 0;
  const uint8_t* begin;
  const uint8_t* end;
  if (!LocateEntry(entry, &begin, &end)) return -1;
  // The basket is asked as well as the branch, since offsets in it would mean that entries need
  // not be equally long.
  if (fCurrent->HasEntryOffsets() || end - begin < GetEntrySize()) return 0;
  // Entries of one size follow each other: the last one wanted must lie inside the basket too.
  const Long64_t n = std::min(want, fCurrentEnd - entry);
  const uint8_t* lastBegin;
  const uint8_t* lastEnd;
  // With entry 95 in a basket of entries 0 to 99 and 10 wanted, n is 5 and entry 99 is the one
  // checked.
  if (!fCurrent->GetEntryBytes(static_cast<Int_t>(entry + n - 1 - fCurrentFirst), &lastBegin, &lastEnd)) return 0;
  *data = begin;
  *count = n;
  *stride = static_cast<Int_t>(end - begin);
  return 1;
}

// Loads the baskets in turn and returns the first entry of the first one that fails, or -1 when
// none does. It moves the current basket along as it goes.
Long64_t TBranch::FindDamagedBasket() {
  for (Int_t k = 0; k <= fWriteBasket && k < GetMaxBaskets(); ++k) {
    const Long64_t first = fBasketEntry[static_cast<size_t>(k)];
    // An empty basket still being filled starts at fEntries and has nothing to check.
    if (first >= fEntries) break;
    if (!LoadBasket(k)) return first;
  }
  return -1;
}

Bool_t TBranch::LocateEntry(Long64_t entry, const uint8_t** begin, const uint8_t** end) {
  // Entries inside the current basket skip the search, which makes reading in sequence cheap.
  if (!fCurrent || entry < fCurrentFirst || entry >= fCurrentEnd) {
    // The basket whose first entry is the last one not after `entry`.
    auto first = fBasketEntry.begin();
    // Only slots up to the basket being filled are searched; the spare ones behind are zero and
    // would break the ascending order the binary search needs.
    auto last = first + std::min<size_t>(static_cast<size_t>(fWriteBasket) + 1, fBasketEntry.size());
    // With starts 0, 100 and 250, entry 100 finds slot 2 and so basket 1, while entry 99 finds
    // slot 1 and so basket 0.
    auto it = std::upper_bound(first, last, entry);
    const Int_t index = static_cast<Int_t>(it - first) - 1;
    if (index < 0 || !LoadBasket(index)) return kFALSE;
    if (entry < fCurrentFirst || entry >= fCurrentEnd) {
      Error("TBranch::GetEntry", "%s: entry %lld is not in basket %d, which holds entries %lld to %lld", Where().c_str(),
            entry, index, fCurrentFirst, fCurrentEnd - 1);
      fCurrent = nullptr;
      return kFALSE;
    }
  }
  if (!fCurrent->GetEntryBytes(static_cast<Int_t>(entry - fCurrentFirst), begin, end)) {
    Error("TBranch::GetEntry", "%s: entry %lld lies outside its basket", Where().c_str(), entry);
    return kFALSE;
  }
  return kTRUE;
}

// Makes basket `index` current, trying the basket being filled, then an embedded one, then a
// record in memory, then the file. On failure fCurrent stays null, so no earlier basket is taken
// for this one.
Bool_t TBranch::LoadBasket(Int_t index) {
  // A queued basket has neither a stored record nor a file position until it is placed.
  CompletePending();
  fCurrent = nullptr;
  const size_t k = static_cast<size_t>(index);
  if (index == fWriteBasket && fFilling && fFilling->GetNevBuf() > 0) {
    fCurrent = fFilling;
  } else if (k < fEmbedded.size() && fEmbedded[k]) {
    fCurrent = fEmbedded[k];
  } else {
    if (!fDecoded) fDecoded = new TBasket();
    if (k < fStored.size() && !fStored[k].empty()) {
      if (!fDecoded->LoadRecord(fStored[k].data(), fStored[k].size(), fEntryOffsetLen > 0, Where())) return kFALSE;
    } else {
      // The file holds only baskets numbered below fWriteBasket, so entries claimed for this one
      // have nowhere to come from.
      if (index >= fWriteBasket) {
        Error("TBranch::GetEntry", "%s: basket %d holding entry data is missing", Where().c_str(), index);
        return kFALSE;
      }
      if (fFileName.Length() > 0) {
        Error("TBranch::GetEntry", "%s: baskets stored in another file (%s) cannot be read", Where().c_str(), fFileName.Data());
        return kFALSE;
      }
      TFile* file = fTree && fTree->GetDirectory() ? fTree->GetDirectory()->GetFile() : nullptr;
      const Long64_t seek = fBasketSeek[k];
      const Int_t nbytes = fBasketBytes[k];
      if (!file || seek <= 0 || nbytes <= 0) {
        Error("TBranch::GetEntry", "%s: basket %d has no place in a file (position %lld, %d bytes)", Where().c_str(), index,
              seek, nbytes);
        return kFALSE;
      }
      // The basket table's length is a claim: it must fit in the file before it is allocated.
      if (seek + nbytes > file->GetSize()) {
        Error("TBranch::GetEntry", "%s: basket %d at %lld claims %d bytes, past the end of the file (%lld bytes)",
              Where().c_str(), index, seek, nbytes, file->GetSize());
        return kFALSE;
      }
      fRecordBuffer.resize(static_cast<size_t>(nbytes));
      if (!file->ReadBuffer(fRecordBuffer.data(), seek, nbytes)) return kFALSE;
      if (!fDecoded->LoadRecord(fRecordBuffer.data(), fRecordBuffer.size(), fEntryOffsetLen > 0, Where())) return kFALSE;
    }
    fCurrent = fDecoded;
  }
  fCurrentFirst = fBasketEntry[k];
  // For the basket being filled this is a snapshot: entries added later lie past fCurrentEnd, and
  // LocateEntry then loads it again to extend the range.
  fCurrentEnd = std::min(fEntries, fCurrentFirst + fCurrent->GetNevBuf());
  // Only closed baskets can be checked this way, as the start of the following one is not yet
  // known for the basket being filled. With starts 100 and 250 the basket must hold 150 entries.
  if (index < fWriteBasket && k + 1 < fBasketEntry.size() && fBasketEntry[k + 1] - fCurrentFirst != fCurrent->GetNevBuf()) {
    Error("TBranch::GetEntry", "%s: basket %d holds %d entries, the branch expects %lld", Where().c_str(), index,
          fCurrent->GetNevBuf(), fBasketEntry[k + 1] - fCurrentFirst);
    fCurrent = nullptr;
    return kFALSE;
  }
  return kTRUE;
}

// ---- streaming -------------------------------------------------------------------------------------

void TBranch::CheckEntryCount() const {
  // The entry count of a read branch sizes what its readers book (one histogram bin per entry, for
  // example): it must be one the basket tables account for, not just a number in the header.
  const size_t written = static_cast<size_t>(fWriteBasket);
  // Starts must not decrease, which the binary search in LocateEntry also depends on; equal starts
  // are allowed.
  Long64_t previous = 0;
  for (size_t k = 0; k <= written && k < fBasketEntry.size(); ++k) {
    if (fBasketEntry[k] < previous)
      throw rootlite::io::ReadError("branch " + fName.str() + ": basket " + std::to_string(k) + " starts at entry " +
                                    std::to_string(fBasketEntry[k]) + ", before the basket ahead of it");
    previous = fBasketEntry[k];
  }
  // The start of the unfinished basket is the number of entries in the closed ones. With a start
  // of 250 and 30 entries embedded, 280 are held, and a claim of 281 is refused.
  Long64_t held = written < fBasketEntry.size() ? fBasketEntry[written] : 0;
  if (written < fEmbedded.size() && fEmbedded[written]) held += fEmbedded[written]->GetNevBuf();
  if (fEntries > held)
    throw rootlite::io::ReadError("branch " + fName.str() + " claims " + std::to_string(fEntries) +
                                  " entries but its baskets hold " + std::to_string(held));
}

void TBranch::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    const Version_t v = b.ReadVersion(&start, &bcnt, "TBranch");
    // ROOT 4 (v8) and ROOT 5/6 (v11-v13) layouts.
    if (v != 8 && (v < 11 || v > 13))
      throw rootlite::io::ReadError("TBranch version " + std::to_string(v) + " is not supported (8 and 11 to 13 are)");
    TNamed::Streamer(b);
    StreamAttFill(b);
    b.Stream(fCompress, fBasketSize, fEntryOffsetLen, fWriteBasket);
    if (v >= 11) {
      fEntryNumber = b.ReadLong64();
    } else {
      fEntryNumber = b.ReadInt();
    }
    if (v >= 13) fIOFeatures.Streamer(b);
    Int_t maxBaskets = 0;
    b.Stream(fOffset, maxBaskets, fSplitLevel);
    if (v >= 11) {
      b.Stream(fEntries, fFirstEntry, fTotBytes, fZipBytes);
    } else {
      // Version 8 keeps these three counts in another form and has no fFirstEntry, which keeps the
      // value it had.
      fEntries = b.ReadDoubleCount();
      fTotBytes = b.ReadDoubleCount();
      fZipBytes = b.ReadDoubleCount();
    }
    // A branch owns the sub-branches and leaves it read; a damaged record may list one read
    // elsewhere (owned there), which is left out rather than owned twice — each list as soon as
    // it is read, so that a failure in the next one does not delete what is owned elsewhere.
    fBranches.Streamer(b);
    fBranches.RemoveElementsReadElsewhere();
    fLeaves.Streamer(b);
    fLeaves.RemoveElementsReadElsewhere();
    TObjArray baskets;
    baskets.SetOwner(kTRUE);  // the ones not taken over below go with it, also on damage
    baskets.Streamer(b);
    // Only baskets this record built itself are the branch's; a reference to an object read
    // elsewhere (a damaged record) stays its first reader's, also when a check below fails.
    baskets.RemoveElementsReadElsewhere();
    // Checked before the counts are turned into sizes and indexes. An empty table still allows
    // fWriteBasket to be 0, the state of a branch with no closed basket.
    if (maxBaskets < 0 || fWriteBasket < 0 || fWriteBasket >= std::max(maxBaskets, 1) || fEntries < 0)
      throw rootlite::io::ReadError("branch " + fName.str() + " has inconsistent basket counts (" +
                                    std::to_string(fWriteBasket) + " written of " + std::to_string(maxBaskets) + ")");
    ReadCountedArray<Int_t>(b, fBasketBytes, maxBaskets, "the basket length table");
    if (v >= 11) {
      ReadCountedArray<Long64_t>(b, fBasketEntry, maxBaskets, "the basket entry table");
      ReadCountedArray<Long64_t>(b, fBasketSeek, maxBaskets, "the basket position table");
    } else {
      ReadCountedArray<Int_t>(b, fBasketEntry, maxBaskets, "the basket entry table");
      ReadCountedArray<Int_t>(b, fBasketSeek, maxBaskets, "the basket position table");
    }
    fFileName = b.ReadTString();
    b.CheckByteCount(start, bcnt, "TBranch");
    // Makes sure that the slots of the unfinished basket and the one after it exist, however short
    // the tables in the record were.
    GrowBasketTables(static_cast<size_t>(fWriteBasket) + 2);
    // The baskets are taken over each once, whatever lower bound a damaged array claims.
    for (Int_t i = 0; i < baskets.GetEntriesFast(); ++i) {
      auto* basket = dynamic_cast<TBasket*>(baskets.UncheckedAt(i));
      if (!basket) continue;
      // `baskets` owns what it still contains and would delete the basket at the end of this
      // block, so it is detached before the branch keeps it.
      baskets.RemoveAt(baskets.GetLowerBound() + i);
      if (std::find(fEmbedded.begin(), fEmbedded.end(), basket) != fEmbedded.end()) continue;
      // The array position is the basket number; gaps are filled with null so that fEmbedded can
      // be indexed by it.
      if (fEmbedded.size() <= static_cast<size_t>(i)) fEmbedded.resize(static_cast<size_t>(i) + 1, nullptr);
      fEmbedded[static_cast<size_t>(i)] = basket;
    }
    // What is left at this point is not a basket, and it is disposed of through the buffer that
    // created it.
    for (Int_t i = 0; i < baskets.GetEntriesFast(); ++i)
      if (TObject* other = baskets.RemoveAt(baskets.GetLowerBound() + i)) b.DeleteReadObject(other);
    // Has to follow the takeover above, as the entries of the embedded basket count towards what
    // is held.
    CheckEntryCount();
    // The type is verified for the whole list first; the static casts here and in the other
    // methods rely on it.
    for (TObject* o : fLeaves) {
      auto* leaf = dynamic_cast<TLeaf*>(o);
      if (!leaf) throw rootlite::io::ReadError("branch " + fName.str() + " holds an object that is not a leaf");
      leaf->SetBranch(this);
    }
    for (TObject* o : fLeaves) static_cast<TLeaf*>(o)->SetAddress(nullptr);
  } else {
    // Positions, sizes and totals of queued baskets must be final before they are written out.
    CompletePending();
    // This one number serves as the stored fMaxBaskets and as the length of the three tables,
    // which must agree for a reader. With fWriteBasket at 3 it is 10, with 14 it is 15.
    const size_t maxBaskets = std::max(kMinBaskets, static_cast<size_t>(fWriteBasket) + 1);
    UInt_t pos = b.WriteVersion(TBranch::Class());
    TNamed::Streamer(b);
    StreamAttFill(b);
    b.Stream(fCompress, fBasketSize, fEntryOffsetLen, fWriteBasket, fEntryNumber);
    fIOFeatures.Streamer(b);
    Int_t max = static_cast<Int_t>(maxBaskets);
    b.Stream(fOffset, max, fSplitLevel, fEntries, fFirstEntry, fTotBytes, fZipBytes);
    fBranches.Streamer(b);
    fLeaves.Streamer(b);
    // fBaskets: a slot per basket up to the one being filled, which goes inside the record when it
    // holds entries (auto-save); baskets already on disk are not repeated.
    {
      // The array is written by hand in the layout of a TObjArray (base object, name, size, lower
      // bound, elements), since no such array exists in memory.
      UInt_t arr = b.WriteVersion(TObjArray::Class());
      TObject().Streamer(b);
      b.WriteTString("");
      b.WriteInt(fWriteBasket + 1);
      b.WriteInt(0);
      // Baskets that only ever lived inside a branch record (read that way) stay there.
      TDirectory* dir = fTree ? fTree->GetDirectory() : nullptr;
      for (Int_t i = 0; i <= fWriteBasket; ++i) {
        TBasket* inside = i < static_cast<Int_t>(fEmbedded.size()) ? fEmbedded[static_cast<size_t>(i)] : nullptr;
        // The basket being filled takes precedence in its slot; its entries would otherwise be
        // missing from the record while fEntries counts them.
        if (i == fWriteBasket && fFilling && fFilling->GetNevBuf() > 0) inside = fFilling;
        // The key header inside the embedded image names its directory, which may have changed
        // since the basket was begun.
        if (inside) inside->SetSeekPdir(dir ? dir->GetSeekDir() : 0);
        b.WriteObjectAny(inside);
      }
      b.SetByteCount(arr);
    }
    WriteCountedArray(b, fBasketBytes, maxBaskets);
    WriteCountedArray(b, fBasketEntry, maxBaskets);
    WriteCountedArray(b, fBasketSeek, maxBaskets);
    b.WriteTString(fFileName);
    b.SetByteCount(pos);
  }
}

void TBranch::DumpJSON(rootlite::JsonWriter& json) const {
  CompletePending();
  TNamed::DumpJSON(json);
  json.Member("fCompress", fCompress);
  json.Member("fBasketSize", fBasketSize);
  json.Member("fEntryOffsetLen", fEntryOffsetLen);
  json.Member("fWriteBasket", fWriteBasket);
  json.Member("fEntryNumber", fEntryNumber);
  json.Member("fEntries", fEntries);
  json.Member("fTotBytes", fTotBytes);
  json.Member("fZipBytes", fZipBytes);
  json.Key("fLeaves");
  json.BeginObject("TObjArray");
  fLeaves.DumpJSON(json);
  json.EndObject();
}

void TBranch::Print(Option_t*) const {
  // Brings the totals and the compression ratio up to date before they are printed.
  CompletePending();
  std::printf("*Br %-20s : %-50s *\n", GetName(), GetTitle());
  std::printf("*Entries : %10lld : Total  Size=%11lld bytes  File Size  = %10lld *\n", fEntries, fTotBytes, fZipBytes);
  // With nothing stored yet the ratio is shown as 1, which also avoids a division by zero.
  std::printf("*Baskets : %10d : Basket Size=%11d bytes  Compression= %6.2f     *\n", fWriteBasket, fBasketSize,
              fZipBytes > 0 ? double(fTotBytes) / double(fZipBytes) : 1.0);
}
