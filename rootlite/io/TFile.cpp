#include "TFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "KeyBatch.h"
#include "PendingOutput.h"
#include "RZip.h"
#include "SystemFiles.h"
#include "TObjArray.h"
#include "TError.h"
#include "TKey.h"
#include "TROOT.h"
#include "TStreamerInfo.h"

ClassImpBases(TFile, "TDirectoryFile")

namespace {
// Writes that continue one another are gathered up to this size before they reach the system:
// a tree's baskets of a few kilobytes each would otherwise cost a system call apiece.
constexpr size_t kWriteBehindBytes = 1 << 20;
// What the system gets in one write. The page cache takes folios as large as the write; up to
// 32 kB the allocator serves them from its per-CPU lists of pages just freed, larger ones from
// its free areas, which on a virtual machine the host may have taken back and must map afresh.
// 196 MB of a run tree's baskets measured here: 0.07-0.12 s as 32 kB writes, 0.36-0.68 s as
// 64 kB ones, 0.23-0.31 s as the baskets' own 5.8 kB.
constexpr Long64_t kSystemWriteBytes = 32 << 10;
// Each time this much has reached the system, the disk is asked to start writing it back.
constexpr Long64_t kWriteBackBytes = 8 << 20;
}  // namespace

namespace rootlite::io {

// Asks the disk to write ranges of a file back, on a thread of its own: the request allocates
// the blocks and submits their writes, work the writer would otherwise wait for (60 ms of a run
// tree's 196 MB here). Only a request: the fsync at Close waits for the disk and reports failures.
class WriteBack {
 public:
  explicit WriteBack(int fd) : fFd(fd), fThread([this] { Run(); }) {}
  ~WriteBack() {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fStop = true;
    }
    fWake.notify_one();
    fThread.join();
  }
  void Request(Long64_t first, Long64_t end) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fRanges.emplace_back(first, end);
    }
    fWake.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(fMutex);
    for (;;) {
      fWake.wait(lock, [this] { return fStop || !fRanges.empty(); });
      if (fRanges.empty()) return;
      const auto [first, end] = fRanges.front();
      fRanges.pop_front();
      lock.unlock();
      (void)::sync_file_range(fFd, first, end - first, SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }

  const int fFd;
  std::mutex fMutex;
  std::condition_variable fWake;
  std::deque<std::pair<Long64_t, Long64_t>> fRanges;
  bool fStop = false;
  std::thread fThread;  // last: starts once the rest is there
};

}  // namespace rootlite::io

TFile* gFile = nullptr;


namespace {
ULong64_t NextFileSerial() {
  static std::atomic<ULong64_t> serial{0};
  return ++serial;
}
}  // namespace

TFile::TFile() : TDirectoryFile(), fSerial(NextFileSerial()) {}

TFile::TFile(const char* fname, Option_t* option, const char* ftitle, Int_t compress)
    : TDirectoryFile(), fSerial(NextFileSerial()) {
  // Repeated messages are counted per file: a new file's first one is always printed.
  rootlite::EndRepeatedMessages();
  fName = fname ? fname : "";
  fTitle = ftitle ? ftitle : "";
  fFile = this;
  fCompress = compress < 0 ? 1 : compress;
  std::string opt = option ? option : "";
  for (char& c : opt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (opt.empty()) opt = "READ";
  if (opt == "NEW") opt = "CREATE";
  fOption = opt;
  GetROOT()->GetListOfFiles()->Add(this);

  bool create = false, recreate = opt == "RECREATE", update = opt == "UPDATE";
  struct stat st{};
  bool exists = ::stat(fName.Data(), &st) == 0;
  if (opt == "CREATE") {
    if (exists) {
      Zombie("file %s already exists", fName.Data());
      Error("TFile::TFile", "file %s already exists", fName.Data());
      return;
    }
    create = true;
  }
  if (update && !exists) {
    update = false;
    create = true;  // ROOT creates a missing file opened for update
  }
  if (recreate) create = true;
  if (!create && !update && opt != "READ") {
    Error("TFile::TFile", "file %s: unknown option %s, opening for reading", fName.Data(), opt.c_str());
    fOption = "READ";
  }

  if (create) {
    if (exists && S_ISDIR(st.st_mode)) {
      Zombie("%s is a directory", fName.Data());
      Error("TFile::TFile", "file %s can not be opened: it is a directory", fName.Data());
      return;
    }
    // Past a file-size limit the system would kill the process with SIGXFSZ; with the signal
    // ignored the write fails with EFBIG instead, which is reported like any failed write.
    static const bool sizeLimitSignalIgnored = [] { return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
    (void)sizeLimitSignalIgnored;
    struct stat target{};
    const bool device = ::stat(fName.Data(), &target) == 0 && !S_ISREG(target.st_mode);
    if (device) {
      // A device or pipe given as the output is written as it is.
      fFd = rootlite::OpenRetrying(fName.Data(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fFd < 0) {
        Zombie("cannot create");
        SysError("TFile::TFile", "file %s can not be opened", fName.Data());
        return;
      }
    } else {
      // The file is written beside its place and replaces an earlier one only once it is closed
      // complete; the same bytes as ROOT's, under the name the caller gave.
      fPending = new rootlite::io::PendingOutput();
      std::string why;
      if (!fPending->Open(fName.Data(), rootlite::io::PendingOutput::Kind::kFile, &why)) {
        Zombie("cannot create");
        Error("TFile::TFile", "file %s can not be opened: %s", fName.Data(), why.c_str());
        return;
      }
      fFd = fPending->TakeDescriptor();
      fCoalesceWrites = kTRUE;
    }
    fWritable = kTRUE;
    Init(kTRUE);
    cd();
    return;
  }
  if (!exists) {
    Zombie("does not exist");
    Error("TFile::TFile", "file %s does not exist", fName.Data());
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    Zombie("is a directory");
    Error("TFile::TFile", "file %s is a directory, not a ROOT file", fName.Data());
    return;
  }
  if (const std::string kind = rootlite::NotARegularFile(fName.Data()); !kind.empty()) {
    Zombie("not a regular file");
    Error("TFile::TFile", "file %s is %s, not a ROOT file", fName.Data(), kind.c_str());
    return;
  }
  std::string why;
  fFd = rootlite::OpenRegularFile(fName.Data(), update, &why);
  if (fFd < 0) {
    Zombie("cannot open");
    Error("TFile::TFile", "file %s can not be opened%s (%s)", fName.Data(), update ? " for update" : " for reading",
          why.c_str());
    return;
  }
  if (::fstat(fFd, &st) != 0) st.st_size = 0;  // the file that was opened, not the one looked at
  fWritable = update;
  fCoalesceWrites = update;
  fFileSize = st.st_size;
  Init(kFALSE);
  if (!IsZombie()) cd();
}

TFile::~TFile() {
  if (!fClosed) Close();
  EndKeyBatches();
  delete fPending;
  if (fInfoList) {
    fInfoList->Delete();
    delete fInfoList;
  }
  if (TROOT* root = GetROOT()) root->GetListOfFiles()->Remove(this);
  if (gFile == this) gFile = nullptr;
}

TFile* TFile::Open(const char* name, Option_t* option, const char* ftitle, Int_t compress) {
  auto* f = new TFile(name, option, ftitle, compress);
  if (f->IsZombie()) {
    delete f;
    return nullptr;
  }
  return f;
}

void TFile::Zombie(const char*, ...) {
  MakeZombie();
  fWriteBehind.clear();
  EndWriteBack();
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
  if (fPending) fPending->Abandon();
  fWritable = kFALSE;
  fClosed = kTRUE;
}

Bool_t TFile::IsOpen() const { return !IsZombie() && fFd >= 0 && !fClosed; }

Long64_t TFile::GetSize() const {
  if (fWritable) return std::max(fEND, fFileSize);
  return fFileSize;
}

// ---- raw I/O -------------------------------------------------------------------------------------

Bool_t TFile::ReadBuffer(void* buf, Long64_t pos, Long64_t len) {
  if (fFd < 0) return kFALSE;
  if (pos < 0 || len < 0 || pos + len > GetSize()) {
    Error("TFile::ReadBuffer", "file %s: attempt to read %lld bytes at %lld, past the end of the file (%lld bytes)",
          GetName(), len, pos, GetSize());
    return kFALSE;
  }
  auto* p = static_cast<char*>(buf);
  const Long64_t heldFirst = fWriteBehindAt;
  const Long64_t heldEnd = fWriteBehindAt + static_cast<Long64_t>(fWriteBehind.size());
  if (fWriteBehind.empty() || pos >= heldEnd || pos + len <= heldFirst) return ReadFromSystem(p, len, pos);
  // Bytes still held come from memory, those around them from the file.
  if (pos < heldFirst && !ReadFromSystem(p, heldFirst - pos, pos)) return kFALSE;
  const Long64_t from = std::max(pos, heldFirst);
  const Long64_t to = std::min(pos + len, heldEnd);
  std::memcpy(p + (from - pos), fWriteBehind.data() + (from - heldFirst), static_cast<size_t>(to - from));
  return to == pos + len || ReadFromSystem(p + (to - pos), pos + len - to, to);
}

Bool_t TFile::ReadFromSystem(char* p, Long64_t len, Long64_t pos) {
  while (len > 0) {
    const ssize_t n = rootlite::RetryInterrupted([&] { return ::pread(fFd, p, static_cast<size_t>(len), pos); });
    if (n == 0 && !fWriteBehind.empty()) {
      // Past what reached the system lies a gap before the held bytes: nothing written there.
      std::memset(p, 0, static_cast<size_t>(len));
      return kTRUE;
    }
    if (n <= 0) {
      SysError("TFile::ReadBuffer", "error reading from file %s at %lld", GetName(), pos);
      return kFALSE;
    }
    p += n;
    pos += n;
    len -= n;
  }
  return kTRUE;
}

Bool_t TFile::WriteBuffer(const void* buf, Long64_t len, Long64_t pos) {
  if (fFd < 0 || !fWritable) return kFALSE;
  const auto* p = static_cast<const char*>(buf);
  if (fCoalesceWrites && len > 0) {
    const Long64_t heldEnd = fWriteBehindAt + static_cast<Long64_t>(fWriteBehind.size());
    if (!fWriteBehind.empty() && pos >= fWriteBehindAt && pos + len <= heldEnd) {
      // Inside what is held (a gap's mark, a header written again): changed there.
      std::memcpy(fWriteBehind.data() + (pos - fWriteBehindAt), p, static_cast<size_t>(len));
      return kTRUE;
    }
    const bool continues = !fWriteBehind.empty() && pos == heldEnd;
    if ((!continues || fWriteBehind.size() + static_cast<size_t>(len) > kWriteBehindBytes) && !FlushWriteBehind())
      return kFALSE;
    if (static_cast<size_t>(len) < kWriteBehindBytes) {
      if (fWriteBehind.empty()) {
        fWriteBehindAt = pos;
        fWriteBehind.reserve(kWriteBehindBytes);
      }
      fWriteBehind.insert(fWriteBehind.end(), p, p + len);
      fFileSize = std::max(fFileSize, pos + len);
      return kTRUE;
    }
  }
  return WriteToSystem(p, len, pos);
}

Bool_t TFile::FlushWriteBehind() {
  if (fWriteBehind.empty()) return kTRUE;
  const Bool_t written = WriteToSystem(fWriteBehind.data(), static_cast<Long64_t>(fWriteBehind.size()), fWriteBehindAt);
  fWriteBehind.clear();
  return written;
}

Bool_t TFile::WriteToSystem(const char* p, Long64_t len, Long64_t pos) {
  const Long64_t first = pos;
  while (len > 0) {
    const size_t piece = static_cast<size_t>(std::min(len, kSystemWriteBytes));
    const ssize_t n = rootlite::RetryInterrupted([&] { return ::pwrite(fFd, p, piece, pos); });
    if (n <= 0) {
      if (!fWriteError) SysError("TFile::WriteBuffer", "error writing to file %s", GetName());
      fWriteError = kTRUE;
      SetBit(kWriteError);
      return kFALSE;
    }
    p += n;
    pos += n;
    len -= n;
  }
  if (pos > fFileSize) fFileSize = pos;
  if (fCoalesceWrites) StartWriteBack(first, pos - first);
  return kTRUE;
}

void TFile::StartWriteBack(Long64_t pos, Long64_t len) {
  if (fWriteBackEnd == fWriteBackFirst) {
    fWriteBackFirst = pos;
    fWriteBackEnd = pos + len;
  } else {
    fWriteBackFirst = std::min(fWriteBackFirst, pos);
    fWriteBackEnd = std::max(fWriteBackEnd, pos + len);
  }
  if (fWriteBackEnd - fWriteBackFirst < kWriteBackBytes) return;
  if (!fWriteBack) fWriteBack = std::make_unique<rootlite::io::WriteBack>(fFd);
  fWriteBack->Request(fWriteBackFirst, fWriteBackEnd);
  fWriteBackFirst = fWriteBackEnd = 0;
}

void TFile::EndWriteBack() {
  fWriteBack.reset();
  fWriteBackFirst = fWriteBackEnd = 0;
}

Bool_t TFile::GetWriteError() const {
  if (!fWriteBehind.empty()) const_cast<TFile*>(this)->FlushWriteBehind();
  return fWriteError || TestBit(kWriteError);
}

Long64_t TFile::AllocateRecord(Int_t nbytes) {
  // Queued keys were written before any basket still pending; a key being committed goes alone.
  if (!fKeyQueue || !fKeyQueue->Committing()) {
    CommitQueuedKeys();
    if (fPendingRecords) fPendingRecords->PlaceAll();
  }
  if (fFree.empty()) {
    Error("TFile::AllocateRecord", "file %s: no free space list", GetName());
    return 0;
  }
  // ROOT's best-free rule: an exact fit, else the first segment with room to spare for a gap mark.
  size_t best = fFree.size();
  for (size_t i = 0; i < fFree.size(); ++i) {
    Long64_t left = fFree[i].last - fFree[i].first + 1;
    if (left == nbytes) { best = i; break; }
    if (left > nbytes + 3 && best == fFree.size()) best = i;
  }
  if (best == fFree.size()) {
    best = fFree.size() - 1;
    fFree[best].last += 1000000000LL;
  }
  FreeSegment& seg = fFree[best];
  Long64_t seek = seg.first;
  if (seek >= fEND) {
    fEND = seek + nbytes;
    seg.first = fEND;
    if (fEND > seg.last) seg.last += 1000000000LL;
  } else {
    Long64_t left = seg.last - seek - nbytes + 1;
    if (left == 0) {
      fFree.erase(fFree.begin() + static_cast<long>(best));
    } else {
      // The rest of the gap keeps its mark (negative length) for sequential scans.
      seg.first = seek + nbytes;
      Int_t mark = static_cast<Int_t>(-std::min<Long64_t>(left, 2000000000LL));
      uint32_t big = rootlite::io::ToBig(static_cast<uint32_t>(mark));
      WriteBuffer(&big, 4, seg.first);
    }
  }
  return seek;
}

void TFile::MakeFree(Long64_t first, Long64_t last) {
  // Records made before this one was released reach the file first, as they do on one thread:
  // otherwise a basket still compressing could land in the gap.
  CommitQueuedKeys();
  if (fPendingRecords) fPendingRecords->PlaceAll();
  if (fFree.empty() || first > last) return;
  // Insert [first, last] into the sorted list, merging neighbours.
  auto it = std::lower_bound(fFree.begin(), fFree.end(), first, [](const FreeSegment& s, Long64_t v) { return s.first < v; });
  it = fFree.insert(it, FreeSegment{first, last});
  size_t i = static_cast<size_t>(it - fFree.begin());
  if (i + 1 < fFree.size() && fFree[i].last + 1 >= fFree[i + 1].first) {
    fFree[i].last = std::max(fFree[i].last, fFree[i + 1].last);
    fFree.erase(fFree.begin() + static_cast<long>(i) + 1);
  }
  if (i > 0 && fFree[i - 1].last + 1 >= fFree[i].first) {
    fFree[i - 1].last = std::max(fFree[i - 1].last, fFree[i].last);
    fFree.erase(fFree.begin() + static_cast<long>(i));
    --i;
  }
  Long64_t nfirst = fFree[i].first;
  Long64_t nlast = fFree[i].last;
  Long64_t len = std::min<Long64_t>(nlast - nfirst + 1, 2000000000LL);
  if (last == fEND - 1) fEND = nfirst;
  uint32_t mark = rootlite::io::ToBig(static_cast<uint32_t>(-static_cast<Int_t>(len)));
  if (nfirst < fEND) WriteBuffer(&mark, 4, nfirst);
}

// ---- keys written in a batch -----------------------------------------------------------------

void TFile::CommitQueuedKeys() const {
  if (fKeyQueue && !fKeyQueue->Committing()) fKeyQueue->Commit();
}

Bool_t TFile::NextRecordIsBig() const {
  if (fKeyQueue && !fKeyQueue->Empty() && !fKeyQueue->Committing()) {
    // The queued keys add at most their uncompressed records to the end of the file.
    const Long64_t end = std::max(fEND, fFree.empty() ? fEND : fFree.back().first);
    if (end + fKeyQueue->QueuedBytes() > kStartBigFile) CommitQueuedKeys();
  }
  return fEND > kStartBigFile;
}

void TFile::BeginKeyBatch(rootlite::io::KeyBatch* batch) {
  if (!IsWritable()) {
    batch->fFile = nullptr;  // nothing to write into: the writes go (or fail) as without a batch
    return;
  }
  if (!fKeyQueue) fKeyQueue = std::make_unique<rootlite::io::KeyQueue>(*this);
  fKeyBatches.push_back(batch);
}

void TFile::EndKeyBatch(rootlite::io::KeyBatch* batch) {
  fKeyBatches.erase(std::remove(fKeyBatches.begin(), fKeyBatches.end(), batch), fKeyBatches.end());
  if (!fKeyQueue) return;
  fKeyQueue->Commit();
  if (fKeyBatches.empty()) fKeyQueue.reset();
}

void TFile::EndKeyBatches() {
  for (rootlite::io::KeyBatch* batch : fKeyBatches) batch->fFile = nullptr;
  fKeyBatches.clear();
  if (fKeyQueue) fKeyQueue->Commit();
  fKeyQueue.reset();
}

// ---- header and top directory ----------------------------------------------------------------

void TFile::Init(Bool_t create) {
  if (create) {
    fVersion = rootlite::io::kWrittenRootVersion;
    fBEGIN = kBEGIN;
    fEND = fBEGIN;
    fFree.assign(1, FreeSegment{fBEGIN, kStartBigFile});
    rootlite::io::FillUUID(fUUID, GetName());
    fDatimeC.Set();
    fDatimeM = fDatimeC;
    Int_t namelen = (fName.Length() < 255 ? 1 : 5) + fName.Length() + (fTitle.Length() < 255 ? 1 : 5) + fTitle.Length();
    // The top directory record comes first; its parent offset is 0 because fSeekDir is not set yet.
    TKey key(GetName(), GetTitle(), "TFile", namelen + 60, this);
    fNbytesName = key.GetKeylen() + namelen;
    fSeekDir = key.GetSeekKey();
    WriteHeader();
    TBuffer body(TBuffer::kWrite, static_cast<size_t>(namelen) + 64);
    body.WriteTString(fName);
    body.WriteTString(fTitle);
    FillDirHeader(body);
    std::memcpy(key.GetBuffer().data() + key.GetKeylen(), body.WritableBuffer(), body.Length());
    key.WriteFile(1);
    fModified = kTRUE;
    return;
  }
  if (!ReadHeader()) return;

  // The top directory's header sits right behind its key and TNamed part.
  std::vector<uint8_t> dirbuf(60);
  if (fBEGIN + fNbytesName + 60 > fFileSize ||
      !ReadBuffer(dirbuf.data(), fBEGIN + fNbytesName, std::min<Long64_t>(60, fFileSize - fBEGIN - fNbytesName))) {
    Error("TFile::Init", "file %s is truncated: its top directory record is missing", GetName());
    Zombie("truncated");
    return;
  }
  try {
    TBuffer b(dirbuf.data(), dirbuf.size());
    Int_t nbytesName = fNbytesName;
    ReadDirHeader(b);
    fNbytesName = nbytesName;
  } catch (const rootlite::io::ReadError& e) {
    Error("TFile::Init", "file %s: damaged top directory record: %s", GetName(), e.what());
    Zombie("damaged");
    return;
  }
  fSeekDir = fBEGIN;
  fSeekParent = 0;

  Bool_t intact = fSeekKeys > fBEGIN && fEND <= fFileSize && fSeekKeys + fNbytesKeys <= fFileSize;
  if (intact) {
    if (!ReadKeys()) intact = kFALSE;
  }
  if (!intact) {
    Warning("TFile::Init", "file %s probably not closed, trying to recover", GetName());
    if (!Recover()) {
      Warning("TFile::Init", "no keys recovered, file has been made a Zombie");
      Zombie("not recoverable");
      return;
    }
  } else if (fWritable && fSeekFree > fBEGIN) {
    ReadFree();
  } else if (fWritable) {
    fFree.assign(1, FreeSegment{fEND, std::max<Long64_t>(kStartBigFile, fEND + 1000000000LL)});
  }
  if (fSeekInfo > fBEGIN) ReadStreamerInfo();
}

Bool_t TFile::ReadHeader() {
  uint8_t h[100] = {0};
  Long64_t n = std::min<Long64_t>(100, fFileSize);
  if (fFileSize < 4 || !ReadBuffer(h, 0, n) || std::memcmp(h, "root", 4) != 0) {
    Error("TFile::Init", "%s not a ROOT file", GetName());
    Zombie("not ROOT");
    return kFALSE;
  }
  if (n < 64) {
    Error("TFile::Init", "file %s is truncated: its header is only %lld bytes long", GetName(), n);
    Zombie("truncated");
    return kFALSE;
  }
  try {
    TBuffer b(h, static_cast<size_t>(n));
    b.SetBufferOffset(4);
    fVersion = b.ReadInt();
    fBEGIN = b.ReadInt();
    bool big = fVersion >= 1000000;
    if (big) {
      fEND = b.ReadLong64();
      fSeekFree = b.ReadLong64();
    } else {
      fEND = b.ReadInt();
      fSeekFree = b.ReadInt();
    }
    fNbytesFree = b.ReadInt();
    b.ReadInt();  // number of free segments
    fNbytesName = b.ReadInt();
    fUnits = b.ReadUChar();
    fCompress = b.ReadInt();
    if (big) fSeekInfo = b.ReadLong64();
    else fSeekInfo = b.ReadInt();
    fNbytesInfo = b.ReadInt();
    if (big) fVersion -= 1000000;
  } catch (const rootlite::io::ReadError& e) {
    Error("TFile::Init", "file %s: damaged header: %s", GetName(), e.what());
    Zombie("damaged");
    return kFALSE;
  }
  if (fBEGIN >= 64 && fBEGIN >= fFileSize) {
    Error("TFile::Init", "file %s is truncated: it ends at %lld bytes, before its first record at %d", GetName(), fFileSize, fBEGIN);
    Zombie("truncated");
    return kFALSE;
  }
  if (fBEGIN < 64 || fNbytesName < 26 || fNbytesName > 100000) {
    Error("TFile::Init", "file %s: damaged header (first record at %d, top directory name length %d, file of %lld bytes)",
          GetName(), fBEGIN, fNbytesName, fFileSize);
    Zombie("damaged");
    return kFALSE;
  }
  return kTRUE;
}

void TFile::WriteHeader() {
  // The free list ends with the segment beginning at the end of the data.
  if (!fFree.empty()) fEND = fFree.back().first;
  bool big = fEND > kStartBigFile;
  TBuffer b(TBuffer::kWrite, 128);
  b.WriteBytes("root", 4);
  b.WriteInt(big ? fVersion + 1000000 : fVersion);
  b.WriteInt(fBEGIN);
  if (big) {
    b.WriteLong64(fEND);
    b.WriteLong64(fSeekFree);
  } else {
    b.WriteInt(static_cast<Int_t>(fEND));
    b.WriteInt(static_cast<Int_t>(fSeekFree));
  }
  b.WriteInt(fNbytesFree);
  b.WriteInt(static_cast<Int_t>(fFree.size()));
  b.WriteInt(fNbytesName);
  b.WriteUChar(big ? 8 : 4);
  b.WriteInt(fCompress);
  if (big) b.WriteLong64(fSeekInfo);
  else b.WriteInt(static_cast<Int_t>(fSeekInfo));
  b.WriteInt(fNbytesInfo);
  b.WriteBytes(fUUID, 18);
  while (b.Length() < static_cast<size_t>(fBEGIN)) b.WriteUChar(0);
  WriteBuffer(b.WritableBuffer(), fBEGIN, 0);
}

// ---- free segments ---------------------------------------------------------------------------------

Bool_t TFile::ReadFree() {
  fFree.clear();
  std::vector<uint8_t> data;
  if (fNbytesFree > 0 && fSeekFree + fNbytesFree <= fFileSize) {
    data.resize(static_cast<size_t>(fNbytesFree));
    if (ReadBuffer(data.data(), fSeekFree, fNbytesFree)) {
      try {
        TBuffer b(data.data(), data.size());
        TKey header;
        header.ReadKeyBuffer(b);
        b.SetBufferOffset(static_cast<size_t>(header.GetKeylen()));
        while (b.Remaining() >= 10) {
          Version_t v = b.ReadShort();
          FreeSegment s{};
          if (v > 1000) {
            s.first = b.ReadLong64();
            s.last = b.ReadLong64();
          } else {
            s.first = b.ReadInt();
            s.last = b.ReadInt();
          }
          if (s.first == 0 && s.last == 0) break;
          fFree.push_back(s);
          if (s.last > fEND) break;
        }
      } catch (const rootlite::io::ReadError&) {
        fFree.clear();
      }
    }
  }
  if (fFree.empty() || fFree.back().last <= fEND) {
    Warning("TFile::ReadFree", "file %s: free segments list unreadable; new records go at the end", GetName());
    fFree.assign(1, FreeSegment{fEND, std::max<Long64_t>(kStartBigFile, fEND + 1000000000LL)});
  }
  // The old list's record is released; a new one is written on close.
  MakeFree(fSeekFree, fSeekFree + fNbytesFree - 1);
  fSeekFree = 0;
  fNbytesFree = 0;
  return kTRUE;
}

void TFile::WriteFree() {
  if (fSeekFree != 0) MakeFree(fSeekFree, fSeekFree + fNbytesFree - 1);
  auto entrySize = [](const FreeSegment& s) { return s.last > kStartBigFile ? 18 : 10; };
  auto listSize = [&]() {
    Int_t n = 0;
    for (const FreeSegment& s : fFree) n += entrySize(s);
    return n;
  };
  Int_t nbytes = listSize();
  if (!nbytes) return;
  Bool_t wasBig = fEND > kStartBigFile;
  auto key = std::make_unique<TKey>(GetName(), GetTitle(), "TFile", nbytes, this);
  if (!key->GetSeekKey()) return;
  if (!wasBig && fEND > kStartBigFile) {
    // The list itself pushed the file past 2 GB: seeks widen, so rebuild the record.
    key->Delete();
    nbytes = listSize();
    key = std::make_unique<TKey>(GetName(), GetTitle(), "TFile", nbytes, this);
    if (!key->GetSeekKey()) return;
  }
  TBuffer b(TBuffer::kWrite, static_cast<size_t>(nbytes) + 32);
  for (const FreeSegment& s : fFree) {
    if (s.last > kStartBigFile) {
      b.WriteShort(1001);
      b.WriteLong64(s.first);
      b.WriteLong64(s.last);
    } else {
      b.WriteShort(1);
      b.WriteInt(static_cast<Int_t>(s.first));
      b.WriteInt(static_cast<Int_t>(s.last));
    }
  }
  std::vector<uint8_t>& rec = key->GetBuffer();
  // A free segment used for this very record leaves one entry fewer: the rest stays zero.
  std::memcpy(rec.data() + key->GetKeylen(), b.WritableBuffer(), std::min<size_t>(b.Length(), static_cast<size_t>(nbytes)));
  fNbytesFree = key->GetNbytes();
  fSeekFree = key->GetSeekKey();
  key->WriteFile(1);
}

// ---- streamer infos --------------------------------------------------------------------------------

void TFile::TagClass(const char* className, Version_t version) { fClassesWritten.emplace(className, version); }

TList* TFile::GetStreamerInfoList() {
  if (!fInfoList) fInfoList = new TList();
  return fInfoList;
}

TStreamerInfo* TFile::FindStreamerInfo(const char* className, Int_t version) const {
  if (!fInfoList) return nullptr;
  for (TObject* o : *fInfoList) {
    auto* info = dynamic_cast<TStreamerInfo*>(o);
    if (info && std::strcmp(info->GetName(), className) == 0 && info->GetClassVersion() == version) return info;
  }
  return nullptr;
}

Version_t TFile::VersionForCheckSum(const char* className, UInt_t checksum) const {
  if (fInfoList)
    for (TObject* o : *fInfoList) {
      auto* info = dynamic_cast<TStreamerInfo*>(o);
      if (info && info->GetCheckSum() == checksum && std::strcmp(info->GetName(), className) == 0)
        return static_cast<Version_t>(info->GetClassVersion());
    }
  return 0;
}

void TFile::ReadStreamerInfo() {
  TKey key;
  key.SetMotherDir(this);
  if (fNbytesInfo <= 0 || fSeekInfo + fNbytesInfo > fFileSize) {
    Warning("TFile::ReadStreamerInfo", "file %s: the StreamerInfo record lies outside the file; class layouts are taken as known", GetName());
    return;
  }
  std::vector<uint8_t> head(static_cast<size_t>(std::min<Long64_t>(fNbytesInfo, 512)));
  if ( !ReadBuffer(head.data(), fSeekInfo, static_cast<Long64_t>(head.size()))) {
    Warning("TFile::ReadStreamerInfo", "file %s: the StreamerInfo record lies outside the file; class layouts are taken as known", GetName());
    return;
  }
  try {
    TBuffer hb(head.data(), head.size());
    key.ReadKeyBuffer(hb);
  } catch (const rootlite::io::ReadError& e) {
    Warning("TFile::ReadStreamerInfo", "file %s: damaged StreamerInfo record: %s", GetName(), e.what());
    return;
  }
  // Keep the record's own offset: ROOT writers store it, but trust where the header pointed.
  TObject* obj = key.ReadObj();
  auto* list = dynamic_cast<TList*>(obj);
  if (!list) {
    delete obj;
    Warning("TFile::ReadStreamerInfo", "file %s: the StreamerInfo record could not be read", GetName());
    return;
  }
  // Reading the record may have asked for the list already (an empty one was made then).
  if (fInfoList) {
    fInfoList->Delete();
    delete fInfoList;
  }
  fInfoList = list;
  fInfoList->SetOwner(kTRUE);
  // A damaged record may refer to one object from several places (the list, an info's elements,
  // an array in the list): each object gets one owner, the first that holds it in its own right.
  std::set<TObject*> owned;
  for (TObject* o : *fInfoList)
    if (auto* info = dynamic_cast<TStreamerInfo*>(o); info && info->GetElements()) {
      owned.insert(info->GetElements());  // the info's array itself, should the list refer to it
      for (TObject* element : *info->GetElements()) owned.insert(element);
    }
  if (!fInfoList->ReadItsElements()) {
    std::vector<TObject*> members;
    for (TObject* o : *fInfoList) members.push_back(o);
    fInfoList->SetOwner(kFALSE);
    fInfoList->Clear();
    fInfoList->SetOwner(kTRUE);
    for (TObject* o : members)
      if (owned.insert(o).second) fInfoList->Add(o);
  } else {
    for (TObject* o : *fInfoList) owned.insert(o);
  }
  for (TObject* o : *fInfoList) {
    if (auto* inner = dynamic_cast<TList*>(o)) {
      // The schema-evolution rules come as a list of strings inside the list: the file owns them
      // too, but for what a damaged list only refers to (objects read elsewhere).
      inner->TakeOverReadElements();
    } else if (auto* array = dynamic_cast<TObjArray*>(o)) {
      // Only in a damaged record: the array owns what it read itself and no one holds already.
      if (!array->ReadItsElements()) array->RemoveElementsReadElsewhere();
      for (Int_t i = 0; i < array->GetEntriesFast(); ++i)
        if (TObject* element = array->UncheckedAt(i); element && !owned.insert(element).second)
          array->RemoveAt(array->GetLowerBound() + i);
      array->SetOwner(kTRUE);
    }
  }
}

void TFile::WriteStreamerInfo() {
  if (!fWritable) return;
  TList list;
  list.ResetBit(kIsOnHeap);
  std::set<std::pair<std::string, int>> listed;
  std::vector<TStreamerInfo*> infos;
  // Infos already in the file (update mode) stay.
  if (fInfoList)
    for (TObject* o : *fInfoList)
      if (auto* info = dynamic_cast<TStreamerInfo*>(o); info && listed.emplace(info->GetName(), info->GetClassVersion()).second)
        infos.push_back(info);
  for (const auto& [name, version] : fClassesWritten)
    for (TStreamerInfo* info : rootlite::io::InfosToWrite(name, static_cast<Version_t>(version)))
      if (listed.emplace(info->GetName(), info->GetClassVersion()).second) infos.push_back(info);
  if (infos.empty() && fSeekInfo) return;
  for (TStreamerInfo* info : infos) {
    info->GetElements()->ResetBit(kIsOnHeap);
    list.Add(info);
  }
  if (fSeekInfo) MakeFree(fSeekInfo, fSeekInfo + fNbytesInfo - 1);
  TKey key(&list, "StreamerInfo", 0, this, "Doubly linked list", kFALSE);
  if (key.GetSeekKey()) {
    fSeekInfo = key.GetSeekKey();
    fNbytesInfo = key.GetNbytes();
    key.WriteFile(1);
  }
  list.Clear();
}

// ---- recovery of files that were not closed ------------------------------------------------------

Bool_t TFile::Recover() {
  fKeys->Delete();
  fKeysByName.clear();
  Long64_t pos = fBEGIN;
  Int_t recovered = 0;
  Long64_t size = fFileSize;
  while (pos + 26 <= size) {
    uint8_t head[512];
    Long64_t n = std::min<Long64_t>(sizeof head, size - pos);
    if (!ReadBuffer(head, pos, n)) break;
    Int_t nbytes;
    std::memcpy(&nbytes, head, 4);
    nbytes = static_cast<Int_t>(rootlite::io::ToBig(static_cast<uint32_t>(nbytes)));
    if (nbytes == 0) break;
    if (nbytes < 0) {
      pos -= nbytes;
      continue;
    }
    if (pos + nbytes > size) break;  // the last record was cut off
    auto* key = new TKey();
    key->SetMotherDir(this);
    try {
      TBuffer b(head, static_cast<size_t>(n));
      key->ReadKeyBuffer(b);
    } catch (const rootlite::io::ReadError&) {
      delete key;
      break;
    }
    std::string cls = key->GetClassName();
    if (key->GetSeekPdir() == fSeekDir && key->GetNbytes() == nbytes && cls != "TFile" && cls != "TBasket" &&
        !(cls == "TList" && std::strcmp(key->GetName(), "StreamerInfo") == 0)) {
      fKeys->Add(key);
      fKeysByName[key->GetName()].insert(fKeysByName[key->GetName()].begin(), key);
      ++recovered;
      Info("TFile::Recover", "%s, recovered key %s:%s at address %lld", GetName(), key->GetClassName(), key->GetName(), pos);
    } else {
      if (cls == "TList" && std::strcmp(key->GetName(), "StreamerInfo") == 0) {
        fSeekInfo = pos;
        fNbytesInfo = nbytes;
      }
      delete key;
    }
    pos += nbytes;
  }
  fEND = pos;
  if (fWritable) fFree.assign(1, FreeSegment{fEND, std::max<Long64_t>(kStartBigFile, fEND + 1000000000LL)});
  for (auto& [name, v] : fKeysByName)
    std::stable_sort(v.begin(), v.end(), [](TKey* a, TKey* b) { return a->GetCycle() > b->GetCycle(); });
  if (recovered) Warning("TFile::Init", "successfully recovered %d keys", recovered);
  fModified = kTRUE;
  return recovered > 0;
}

// ---- closing -------------------------------------------------------------------------------------

Int_t TFile::Write(const char* name, Int_t opt, Int_t bufsize) const {
  if (!const_cast<TFile*>(this)->IsWritable()) {
    Warning("TFile::Write", "file %s not opened in write mode", GetName());
    return 0;
  }
  Int_t nbytes = TDirectory::Write(name, opt, bufsize);
  const_cast<TFile*>(this)->SaveSelf(kTRUE);
  return nbytes;
}

void TFile::Close(Option_t* option) {
  if (fClosed) return;
  EndKeyBatches();
  if (fPendingRecords) fPendingRecords->PlaceAll();
  if (IsWritable() && !fAbandon) {
    WriteStreamerInfo();
    TDirectoryFile::Save();
  }
  // Objects owned by the file's directories go with it.
  TDirectory* saved = gDirectory;
  TDirectory::Close(option);
  fKeys->Delete();
  fKeysByName.clear();
  if (IsWritable() && !fAbandon) {
    WriteFree();
    WriteHeader();
    FlushWriteBehind();
    EndWriteBack();
    const int synced = rootlite::RetryInterrupted([&] { return ::fsync(fFd); });
    if (synced != 0 && !fWriteError) {
      SysError("TFile::Close", "error flushing file %s", GetName());
      fWriteError = kTRUE;
    }
  }
  std::vector<char>().swap(fWriteBehind);  // an abandoned file's last bytes are not written
  EndWriteBack();
  if (fFd >= 0 && ::close(fFd) != 0 && fWritable && !fWriteError && !fAbandon) {
    SysError("TFile::Close", "error closing file %s", GetName());
    fWriteError = kTRUE;
  }
  fFd = -1;
  if (fPending) {
    std::string why;
    if (fAbandon) {
      fPending->Abandon();
    } else if (fWriteError) {
      fPending->Abandon();
      Error("TFile::Close", "file %s was not written completely: it is not put in place, an earlier file of that name is kept",
            GetName());
    } else if (!fPending->Commit(&why)) {
      Error("TFile::Close", "file %s: %s", GetName(), why.c_str());
      fWriteError = kTRUE;
      SetBit(kWriteError);
    }
  }
  fClosed = kTRUE;
  if (gFile == this) gFile = nullptr;
  if (saved == this || gDirectory == this) GetROOT()->cd();
  if (TROOT* root = GetROOT()) root->GetListOfFiles()->Remove(this);
}

void TFile::ls(Option_t* option) const {
  CommitQueuedKeys();
  std::printf("TFile**\t\t%s\t%s\n", GetName(), GetTitle());
  std::printf(" TFile*\t\t%s\t%s\n", GetName(), GetTitle());
  for (TObject* o : *fList) std::printf("  OBJ: %s\t%s\t%s : 0 at: %p\n", o->ClassName(), o->GetName(), o->GetTitle(), static_cast<void*>(o));
  for (TObject* o : *fKeys) {
    auto* k = static_cast<TKey*>(o);
    std::printf("  KEY: %s\t%s;%d\t%s\n", k->GetClassName(), k->GetName(), k->GetCycle(), k->GetTitle());
  }
  (void)option;
}

namespace rootlite::io {

void AbandonOutput(TFile& file) {
  if (file.fClosed) return;
  file.fAbandon = kTRUE;
  file.Close();
}

}  // namespace rootlite::io
