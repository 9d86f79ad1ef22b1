// A record of a ROOT file: the key header (lengths, date, cycle, position, class, name, title)
// and the object bytes behind it, compressed at the file's setting.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TDatime.h"
#include "TNamed.h"

class TDirectory;
class TFile;

class TKey : public TNamed {
 public:
  static constexpr Version_t kVersion = 4;
  static constexpr Version_t kBigOffset = 1000;  // added to the version when seeks are 64-bit
  // Directories nested deeper than this are taken for a damaged file (no real file comes close).
  static constexpr int kMaxDirectoryDepth = 256;

  TKey() = default;
  // Streams `obj` into a new record of `motherDir` under `name`, compressed at the file setting,
  // and reserves its place in the file (written by WriteFile).
  TKey(const TObject* obj, const char* name, Int_t bufsize, TDirectory* motherDir, const char* title = nullptr,
       Bool_t describeClasses = kTRUE);
  // The first half of the constructor above, for writes compressed elsewhere: a key of
  // `motherDir` whose object is streamed into `streamed` (behind room for the header) but neither
  // compressed nor placed. `streamed` may come with memory to stream into (what it holds does not
  // matter). nullptr when the object cannot be written (reported).
  static std::unique_ptr<TKey> Streamed(const TObject* obj, const char* name, TDirectory* motherDir,
                                        std::vector<uint8_t>& streamed);
  // The record of streamed object bytes: room for a `keylen` header, then the object compressed
  // at `setting` (or as it is, where ROOT stores it so). When the record is compressed and `spare`
  // is given, the memory of `streamed` is left there for streaming another object. Touches
  // nothing shared: any thread.
  static std::vector<uint8_t> MakeRecord(std::vector<uint8_t> streamed, Int_t keylen, int setting,
                                         std::vector<uint8_t>* spare = nullptr);
  // Takes a record made by MakeRecord and gives it its place in the file (Create).
  Bool_t PlaceRecord(std::vector<uint8_t> record);
  // A record of `nbytes` object bytes filled in by the caller (directory and bookkeeping records).
  TKey(const char* name, const char* title, const char* className, Int_t nbytes, TDirectory* motherDir);
  ~TKey() override = default;

  // Parses a key header at the buffer's position (keys list entries and record starts).
  void ReadKeyBuffer(TBuffer& b);
  // Writes the key header into `b` at its current position.
  void FillBuffer(TBuffer& b) const;
  // Length of the header for the current version and strings.
  Int_t Sizeof() const;

  // Reads and decodes the object. nullptr, with a message naming the file, when it cannot.
  virtual TObject* ReadObj();
  // The uncompressed record (header followed by object bytes), or empty with a message.
  std::vector<uint8_t> ReadRecord();
  // Writes the prepared record to its place in the file; returns bytes written, 0 on failure.
  virtual Int_t WriteFile(Int_t cycle = 1);
  // Frees the record on disk and removes the key from its directory.
  virtual void Delete(Option_t* option = "");

  const char* GetClassName() const { return fClassName.Data(); }
  Short_t GetCycle() const { return fCycle; }
  void SetCycle(Short_t c) { fCycle = c; }
  Long64_t GetSeekKey() const { return fSeekKey; }
  Long64_t GetSeekPdir() const { return fSeekPdir; }
  Int_t GetNbytes() const { return fNbytes; }
  Int_t GetObjlen() const { return fObjlen; }
  Int_t GetKeylen() const { return fKeylen; }
  Version_t GetKeyVersion() const { return fVersion; }
  const TDatime& GetDatime() const { return fDatime; }
  TDirectory* GetMotherDir() const { return fMotherDir; }
  void SetMotherDir(TDirectory* d) { fMotherDir = d; }
  Bool_t IsBig() const { return fVersion > kBigOffset; }
  // The prepared record bytes (header + stored data) of a key being written.
  std::vector<uint8_t>& GetBuffer() { return fRecord; }
  // Places a prepared record of `nbytes` in the file (free segment or end) and sets fSeekKey.
  Bool_t Create(Int_t nbytes);
  void ls(Option_t* option = "") const override;
  void Print(Option_t* option = "") const override;

  ClassDefOverride(TKey, 4)

 protected:
  void Build(TDirectory* motherDir, const char* className);
  // Fills the header fields and streams `obj` behind room for the header; empty when too large.
  // `memory`, when given, is streamed into instead of a new buffer.
  std::vector<uint8_t> StreamObject(const TObject* obj, TDirectory* motherDir, Bool_t describeClasses,
                                    std::vector<uint8_t> memory = {});
  TFile* GetFile() const;

  Version_t fVersion = kVersion;
  Int_t fNbytes = 0;
  Int_t fObjlen = 0;
  TDatime fDatime;
  Short_t fKeylen = 0;
  Short_t fCycle = 0;
  Long64_t fSeekKey = 0;
  Long64_t fSeekPdir = 0;
  TString fClassName;
  TDirectory* fMotherDir = nullptr;
  std::vector<uint8_t> fRecord;  // header + data of a record being written
};
