// A ROOT file: header, top directory, records, free segments and the "StreamerInfo" record.
// Modes "READ", "RECREATE"/"recreate", "NEW"/"CREATE", "UPDATE". Files past 2 GB switch to 64-bit
// seek pointers as ROOT does. Damaged files give a message naming the file and never crash.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TBuffer.h"
#include "TDirectory.h"

class TStreamerInfo;
class TFile;
namespace rootlite::io {
class PendingOutput;
class KeyQueue;
class KeyBatch;
class WriteBack;
void AbandonOutput(TFile& file);
}

class TFile : public TDirectoryFile, public rootlite::io::StreamerInfoSink, public rootlite::io::StreamerInfoSource {
 public:
  static constexpr Long64_t kStartBigFile = 2000000000;
  // Status bit set once a write failed (ROOT's TFile::kWriteError).
  enum EStatusBitsFile : UInt_t { kWriteError = BIT(14) };
  static constexpr Int_t kBEGIN = 100;

  TFile();
  TFile(const char* fname, Option_t* option = "", const char* ftitle = "", Int_t compress = 1);
  ~TFile() override;
  // Like the constructor, but nullptr (after the message) when the file cannot be opened.
  static TFile* Open(const char* name, Option_t* option = "", const char* ftitle = "", Int_t compress = 1);

  Bool_t IsOpen() const;
  Bool_t IsWritable() const override { return fWritable && fFd >= 0; }
  void Close(Option_t* option = "") override;
  // Writes every object held in memory, then the keys and directory headers.
  Int_t Write(const char* name = nullptr, Int_t opt = 0, Int_t bufsize = 0) const override;
  TFile* GetFile() const override { return const_cast<TFile*>(this); }
  void ls(Option_t* option = "") const override;

  Int_t GetCompressionSettings() const { return fCompress; }
  Int_t GetCompressionLevel() const { return fCompress % 100; }
  Int_t GetCompressionAlgorithm() const { return fCompress / 100; }
  void SetCompressionSettings(Int_t settings) { fCompress = settings; }
  void SetCompressionLevel(Int_t level) { fCompress = (fCompress / 100) * 100 + level; }
  Int_t GetVersion() const { return fVersion; }
  Long64_t GetEND() const { return fEND; }
  void SetEND(Long64_t end) { fEND = end; }
  Long64_t GetSize() const;
  Int_t GetBEGIN() const { return fBEGIN; }
  Long64_t GetSeekInfo() const { return fSeekInfo; }
  Long64_t GetSeekFree() const { return fSeekFree; }
  const char* GetOption() const override { return fOption.c_str(); }
  // True once a write to this file failed (a full disk, for example); the failure was reported.
  // Bytes still held for a coalesced write are handed to the system first, so the answer covers
  // everything written so far.
  Bool_t GetWriteError() const;
  Bool_t IsBigFile() const { return fEND > kStartBigFile; }

  // The streamer infos read from the file (ROOT's GetStreamerInfoList); owned by the file.
  TList* GetStreamerInfoList();
  TStreamerInfo* FindStreamerInfo(const char* className, Int_t version) const;

  // ---- record-level I/O, used by keys and baskets ---------------------------------------------
  // Reads `len` bytes at `pos`; false (with a message) when that range is outside the file. Sees
  // the bytes written before, also those still held for a coalesced write; changes nothing, so
  // threads may read at once while no one writes.
  Bool_t ReadBuffer(void* buf, Long64_t pos, Long64_t len);
  // Writes `len` bytes at `pos`. Records mostly follow one another: a write that continues the
  // one before is held and handed to the system together with it (a write error is then reported
  // by the write, GetWriteError or Close that hands them over). False once a write failed.
  Bool_t WriteBuffer(const void* buf, Long64_t len, Long64_t pos);
  // Reserves `nbytes` for a record (best free segment as ROOT picks it) and returns its position.
  Long64_t AllocateRecord(Int_t nbytes);
  // A number no other file opened by this process has: tells a file from a later one that got
  // the same address.
  ULong64_t GetSerial() const { return fSerial; }
  // Records finished on worker threads (compressed baskets) reach the file in the order they were
  // made and before any other record: they are placed before every other allocation and at Close.
  class PendingRecords {
   public:
    virtual ~PendingRecords() = default;
    virtual void PlaceAll() = 0;
  };
  PendingRecords* GetPendingRecords() const { return fPendingRecords.get(); }
  void SetPendingRecords(std::unique_ptr<PendingRecords> pending) { fPendingRecords = std::move(pending); }
  // Keys written inside a rootlite::io::KeyBatch wait here for their compression (nullptr when no
  // batch is open); whatever looks at or changes the file's records commits them first.
  rootlite::io::KeyQueue* GetKeyQueue() const { return fKeyQueue.get(); }
  void CommitQueuedKeys() const;
  // Whether a key made now takes 64-bit seeks: the file ends past 2 GB (queued keys that could
  // carry it there are committed first, to tell).
  Bool_t NextRecordIsBig() const;
  // Releases [first, last] (a deleted record) and marks the gap on disk.
  void MakeFree(Long64_t first, Long64_t last);
  // A unique number for objects written into this file's trees and keys.
  void TagClass(const char* className, Version_t version) override;
  Version_t VersionForCheckSum(const char* className, UInt_t checksum) const override;

  struct FreeSegment {
    Long64_t first;
    Long64_t last;
  };
  const std::vector<FreeSegment>& GetFreeSegments() const { return fFree; }

  ClassDefOverride(TFile, 8)

 private:
  friend void rootlite::io::AbandonOutput(TFile& file);
  friend class rootlite::io::KeyBatch;
  void BeginKeyBatch(rootlite::io::KeyBatch* batch);
  void EndKeyBatch(rootlite::io::KeyBatch* batch);
  // Commits what is queued and ends every batch still open (the file closes).
  void EndKeyBatches();
  void Init(Bool_t create);
  Bool_t ReadHeader();
  void WriteHeader();
  void WriteStreamerInfo();
  void WriteFree();
  Bool_t ReadFree();
  void ReadStreamerInfo();
  Bool_t Recover();
  void Zombie(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // pread of `len` bytes at `pos` into `p`, retried and reported as every read is.
  Bool_t ReadFromSystem(char* p, Long64_t len, Long64_t pos);
  // Hands the held bytes to the system; false (reported) when that failed.
  Bool_t FlushWriteBehind();
  // pwrite of [buf, buf + len) at `pos`, retried and reported as every write is.
  Bool_t WriteToSystem(const char* buf, Long64_t len, Long64_t pos);
  // Starts the disk's write-back of what was handed over, so the fsync at Close has little left.
  void StartWriteBack(Long64_t pos, Long64_t len);
  // Waits for the write-back requests under way (before the descriptor is synced or closed).
  void EndWriteBack();

  const ULong64_t fSerial;
  int fFd = -1;
  std::string fOption;
  Int_t fVersion = 0;
  Int_t fBEGIN = kBEGIN;
  Long64_t fEND = 0;
  Long64_t fSeekFree = 0;
  Int_t fNbytesFree = 0;
  Long64_t fSeekInfo = 0;
  Int_t fNbytesInfo = 0;
  Int_t fCompress = 1;
  Int_t fUnits = 4;
  Long64_t fFileSize = 0;  // bytes on disk when opened for reading
  Bool_t fWriteError = kFALSE;
  Bool_t fClosed = kFALSE;
  std::vector<FreeSegment> fFree;
  std::set<std::pair<std::string, int>> fClassesWritten;  // (class, version) streamed into the file
  TList* fInfoList = nullptr;  // streamer infos read from the file
  // A created file is written under a temporary name and put in place by a successful Close.
  rootlite::io::PendingOutput* fPending = nullptr;
  Bool_t fAbandon = kFALSE;  // Close removes the temporary instead
  std::unique_ptr<PendingRecords> fPendingRecords;
  // Bytes written from fWriteBehindAt on, not yet handed to the system (regular files only).
  std::vector<char> fWriteBehind;
  Long64_t fWriteBehindAt = 0;
  Bool_t fCoalesceWrites = kFALSE;
  // Handed to the system but not yet sent to the disk: [fWriteBackFirst, fWriteBackEnd).
  Long64_t fWriteBackFirst = 0;
  Long64_t fWriteBackEnd = 0;
  std::unique_ptr<rootlite::io::KeyQueue> fKeyQueue;
  std::vector<rootlite::io::KeyBatch*> fKeyBatches;  // open batches, outermost first
  std::unique_ptr<rootlite::io::WriteBack> fWriteBack;  // made once there is something to send
};

// The file of the current directory (ROOT's gFile).
extern TFile* gFile;
