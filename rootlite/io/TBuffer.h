// ROOT's object serialisation buffer: big-endian values, byte counts with class versions, class
// tags and object references. Reads are bounds-checked: running past the end throws
// rootlite::io::ReadError, which the key/file layer turns into a message naming the file.
#pragma once
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "Rtypes.h"
#include "TString.h"

class TObject;
class TFile;

namespace rootlite::io {
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Receives the classes streamed into a buffer, so that the file can describe them in its
// "StreamerInfo" record.
class StreamerInfoSink {
 public:
  virtual ~StreamerInfoSink() = default;
  virtual void TagClass(const char* className, Version_t version) = 0;
};
// Looks up, for reading, the class version that a checksum-only version word refers to.
class StreamerInfoSource {
 public:
  virtual ~StreamerInfoSource() = default;
  virtual Version_t VersionForCheckSum(const char* className, UInt_t checksum) const = 0;
};

inline uint16_t ToBig(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t ToBig(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ToBig(uint64_t v) { return __builtin_bswap64(v); }
}  // namespace rootlite::io

class TBuffer {
 public:
  enum EMode { kRead = 0, kWrite = 1 };
  static constexpr UInt_t kByteCountMask = 0x40000000;
  static constexpr UInt_t kNewClassTag = 0xFFFFFFFF;
  static constexpr UInt_t kClassMask = 0x80000000;
  static constexpr UInt_t kMapOffset = 2;
  static constexpr UInt_t kMaxMapCount = 0x3FFFFFFE;

  // A buffer for writing, growing as needed.
  explicit TBuffer(EMode mode = kWrite, size_t reserve = 4096);
  // A buffer for writing into `memory`, whatever it holds: its bytes are overwritten as the buffer
  // is written, and only those written count. Memory that an earlier object was streamed into is
  // already in place, so a large object does not grow into fresh pages step by step.
  explicit TBuffer(std::vector<uint8_t> memory);
  // A buffer reading `size` bytes at `data` (not copied: the bytes must outlive the buffer).
  TBuffer(const void* data, size_t size);

  Bool_t IsReading() const { return fMode == kRead; }
  Bool_t IsWriting() const { return fMode == kWrite; }
  size_t Length() const { return fPos; }
  size_t BufferSize() const { return fSize; }
  const uint8_t* Buffer() const { return fRead; }
  uint8_t* WritableBuffer() { return fStore.data(); }
  std::vector<uint8_t>& Store() { return fStore; }
  void SetBufferOffset(size_t pos);
  size_t Remaining() const { return fSize - fPos; }
  // Offset added to positions used as object/class tags (baskets store it per entry).
  void SetDisplacement(Int_t d) { fDisplacement = d; }
  void ResetMap();

  void SetStreamerInfoSink(rootlite::io::StreamerInfoSink* sink) { fSink = sink; }
  void SetStreamerInfoSource(const rootlite::io::StreamerInfoSource* src) { fSource = src; }
  void SetParent(TFile* f) { fParent = f; }
  TFile* GetParent() const { return fParent; }
  void TagStreamerInfo(const TClass* cl);
  void TagStreamerInfo(const char* className, Version_t version) { if (fSink) fSink->TagClass(className, version); }

  // ---- writing basic values --------------------------------------------------------------
  void WriteBool(Bool_t v) { WriteUChar(v ? 1 : 0); }
  void WriteChar(Char_t v) { WriteUChar(static_cast<UChar_t>(v)); }
  void WriteUChar(UChar_t v) { Reserve(1); fStore[fPos++] = v; }
  void WriteShort(Short_t v) { WriteRaw16(static_cast<uint16_t>(v)); }
  void WriteUShort(UShort_t v) { WriteRaw16(v); }
  void WriteInt(Int_t v) { WriteRaw32(static_cast<uint32_t>(v)); }
  void WriteUInt(UInt_t v) { WriteRaw32(v); }
  void WriteLong64(Long64_t v) { WriteRaw64(static_cast<uint64_t>(v)); }
  void WriteULong64(ULong64_t v) { WriteRaw64(v); }
  void WriteFloat(Float_t v) { uint32_t u; std::memcpy(&u, &v, 4); WriteRaw32(u); }
  void WriteDouble(Double_t v) { uint64_t u; std::memcpy(&u, &v, 8); WriteRaw64(u); }
  void WriteFastArray(const Bool_t* a, Long64_t n);
  void WriteFastArray(const Char_t* a, Long64_t n);
  void WriteFastArray(const UChar_t* a, Long64_t n);
  void WriteFastArray(const Short_t* a, Long64_t n);
  void WriteFastArray(const UShort_t* a, Long64_t n);
  void WriteFastArray(const Int_t* a, Long64_t n);
  void WriteFastArray(const UInt_t* a, Long64_t n);
  void WriteFastArray(const Long64_t* a, Long64_t n);
  void WriteFastArray(const ULong64_t* a, Long64_t n);
  void WriteFastArray(const Float_t* a, Long64_t n);
  void WriteFastArray(const Double_t* a, Long64_t n);
  // Int count followed by the values (ROOT's WriteArray).
  void WriteArray(const Int_t* a, Int_t n) { WriteInt(n); WriteFastArray(a, n); }
  void WriteArray(const Double_t* a, Int_t n) { WriteInt(n); WriteFastArray(a, n); }
  void WriteArray(const Float_t* a, Int_t n) { WriteInt(n); WriteFastArray(a, n); }
  void WriteTString(const TString& s) { WriteStdString(s.str()); }
  void WriteStdString(const std::string& s);
  void WriteBytes(const void* p, size_t n);

  // ---- reading basic values ----------------------------------------------------------------
  Bool_t ReadBool() { return ReadUChar() != 0; }
  Char_t ReadChar() { return static_cast<Char_t>(ReadUChar()); }
  UChar_t ReadUChar() { Need(1); return fRead[fPos++]; }
  Short_t ReadShort() { return static_cast<Short_t>(ReadRaw16()); }
  UShort_t ReadUShort() { return ReadRaw16(); }
  Int_t ReadInt() { return static_cast<Int_t>(ReadRaw32()); }
  UInt_t ReadUInt() { return ReadRaw32(); }
  Long64_t ReadLong64() { return static_cast<Long64_t>(ReadRaw64()); }
  ULong64_t ReadULong64() { return ReadRaw64(); }
  Float_t ReadFloat() { uint32_t u = ReadRaw32(); Float_t v; std::memcpy(&v, &u, 4); return v; }
  Double_t ReadDouble() { uint64_t u = ReadRaw64(); Double_t v; std::memcpy(&v, &u, 8); return v; }
  void ReadFastArray(Bool_t* a, Long64_t n);
  void ReadFastArray(Char_t* a, Long64_t n);
  void ReadFastArray(UChar_t* a, Long64_t n);
  void ReadFastArray(Short_t* a, Long64_t n);
  void ReadFastArray(UShort_t* a, Long64_t n);
  void ReadFastArray(Int_t* a, Long64_t n);
  void ReadFastArray(UInt_t* a, Long64_t n);
  void ReadFastArray(Long64_t* a, Long64_t n);
  void ReadFastArray(ULong64_t* a, Long64_t n);
  void ReadFastArray(Float_t* a, Long64_t n);
  void ReadFastArray(Double_t* a, Long64_t n);
  TString ReadTString() { return TString(ReadStdString()); }
  std::string ReadStdString();
  void ReadBytes(void* p, size_t n);
  void Skip(size_t n) { Need(n); fPos += n; }
  // Checks that `count` elements of `elemSize` bytes can still be read (before allocating).
  void CheckCount(Long64_t count, size_t elemSize) const;

  // Stream operators with ROOT's spelling (b << x when writing, b >> x when reading).
  template <class T> TBuffer& operator<<(const T& v) { Put(v); return *this; }
  template <class T> TBuffer& operator>>(T& v) { Get(v); return *this; }

  // Reads or writes each value according to the mode: one member list serves both directions.
  template <class... T> void Stream(T&... v) { (StreamOne(v), ...); }

  // ---- versions and byte counts --------------------------------------------------------------
  // Writes a byte-count placeholder and the version of `cl` (tagging its streamer info);
  // returns the position to pass to SetByteCount.
  UInt_t WriteVersion(const TClass* cl, Bool_t useBcnt = kTRUE);
  UInt_t WriteVersion(Version_t version, Bool_t useBcnt = kTRUE);
  void SetByteCount(UInt_t cntpos, Bool_t packInVersion = kFALSE);
  // Reads a version word (with or without byte count). start/bcnt describe the byte count for
  // CheckByteCount; bcnt is 0 when there was none.
  Version_t ReadVersion(UInt_t* start = nullptr, UInt_t* bcnt = nullptr, const char* className = nullptr);
  // After reading an object: verifies the position and moves to the object's end. Reading
  // fewer bytes than written (newer versions with extra members) is tolerated silently when
  // `quiet`; reading past the end is always an error.
  void CheckByteCount(UInt_t start, UInt_t bcnt, const char* className, Bool_t quiet = kFALSE);

  // ---- objects through pointers (class tags, references) ------------------------------------
  void WriteObjectAny(const TObject* obj);
  void WriteObject(const TObject* obj) { WriteObjectAny(obj); }
  // Writes the class information for `className` (new class tag or reference) at the current
  // position; used for non-TObject classes written through a pointer.
  void WriteClass(const char* className);
  // Reads an object written by WriteObjectAny. Unknown classes are skipped using the byte count
  // and give nullptr with a warning. The caller owns the result unless it was a reference.
  TObject* ReadObjectAny();
  // Reads an object through a pointer its reader owns (a member deleted with it): the object when
  // this read built it, a collection owning the elements it built in turn; nullptr for a null
  // pointer and for a reference to an object read before, which stays its first reader's (in a
  // damaged record, or an object two owners share: a graph's histogram listed beside the graph).
  TObject* ReadOwnedObject();
  // Deletes an object just read that its reader does not keep, while the buffer is read on: it
  // and what was read inside it are forgotten, so that a later reference to them (damage) reads
  // as nothing rather than as a deleted object.
  void DeleteReadObject(TObject* obj);
  // Forgets the objects read from buffer position `pos` on, for a reader that deletes them (a
  // record read by its description, say) while the buffer is read on.
  void ForgetObjectsReadSince(size_t pos);
  // Reads the class part of a pointer (for non-TObject members); returns the class name, sets
  // *isNull / *isReference, and for new objects the position just after the class info.
  std::string ReadClassTag(UInt_t* byteCount, Bool_t* isNull, UInt_t* referenceTag);
  void MapObject(const TObject* obj, UInt_t tag);
  // A count that old layouts store as a double (ROOT 4 trees); one no count can be (negative,
  // not a number, too large) reads as -1, which the caller's checks refuse.
  Long64_t ReadDoubleCount() {
    const Double_t d = ReadDouble();
    return d >= 0 && d < 9.0e18 ? static_cast<Long64_t>(d) : -1;
  }
  // Whether ReadObjectAny, called at buffer position `pos`, built `obj` there (rather than
  // finding a reference to an object read before).
  Bool_t BuiltAt(const TObject* obj, size_t pos) const {
    return obj && GetMappedObject(static_cast<UInt_t>(pos) + kMapOffset + static_cast<UInt_t>(fDisplacement)) == obj;
  }
  // Throws ReadError when the object being read by ReadObjectAny went past its byte count, so that
  // an object can clean up before the caller finds out.
  void CheckObjectEnd(const char* className) const;
  // The object read earlier under `tag` (reading), or nullptr.
  TObject* GetMappedObject(UInt_t tag) const {
    auto it = fReadObjects.find(tag);
    return it == fReadObjects.end() ? nullptr : it->second;
  }

 private:
  void Reserve(size_t n) {
    if (fPos + n > fStore.size()) Grow(fPos + n);
  }
  void Grow(size_t need);
  void Need(size_t n) const {
    if (n > fSize - fPos) Overrun(n);
  }
  [[noreturn]] void Overrun(size_t n) const;
  void WriteRaw16(uint16_t v) { Reserve(2); v = rootlite::io::ToBig(v); std::memcpy(&fStore[fPos], &v, 2); fPos += 2; UpdateSize(); }
  void WriteRaw32(uint32_t v) { Reserve(4); v = rootlite::io::ToBig(v); std::memcpy(&fStore[fPos], &v, 4); fPos += 4; UpdateSize(); }
  void WriteRaw64(uint64_t v) { Reserve(8); v = rootlite::io::ToBig(v); std::memcpy(&fStore[fPos], &v, 8); fPos += 8; UpdateSize(); }
  uint16_t ReadRaw16() { Need(2); uint16_t v; std::memcpy(&v, fRead + fPos, 2); fPos += 2; return rootlite::io::ToBig(v); }
  uint32_t ReadRaw32() { Need(4); uint32_t v; std::memcpy(&v, fRead + fPos, 4); fPos += 4; return rootlite::io::ToBig(v); }
  uint64_t ReadRaw64() { Need(8); uint64_t v; std::memcpy(&v, fRead + fPos, 8); fPos += 8; return rootlite::io::ToBig(v); }
  void UpdateSize() { if (fPos > fSize) fSize = fPos; }

  template <class T> void StreamOne(T& v) {
    if (fMode == kRead) Get(v);
    else Put(v);
  }
  void Put(const Bool_t& v) { WriteBool(v); }
  void Put(const Char_t& v) { WriteChar(v); }
  void Put(const UChar_t& v) { WriteUChar(v); }
  void Put(const Short_t& v) { WriteShort(v); }
  void Put(const UShort_t& v) { WriteUShort(v); }
  void Put(const Int_t& v) { WriteInt(v); }
  void Put(const UInt_t& v) { WriteUInt(v); }
  void Put(const Long64_t& v) { WriteLong64(v); }
  void Put(const ULong64_t& v) { WriteULong64(v); }
  void Put(const Long_t& v) { WriteLong64(v); }
  void Put(const Float_t& v) { WriteFloat(v); }
  void Put(const Double_t& v) { WriteDouble(v); }
  void Put(const TString& v) { WriteTString(v); }
  void Get(Bool_t& v) { v = ReadBool(); }
  void Get(Char_t& v) { v = ReadChar(); }
  void Get(UChar_t& v) { v = ReadUChar(); }
  void Get(Short_t& v) { v = ReadShort(); }
  void Get(UShort_t& v) { v = ReadUShort(); }
  void Get(Int_t& v) { v = ReadInt(); }
  void Get(UInt_t& v) { v = ReadUInt(); }
  void Get(Long64_t& v) { v = ReadLong64(); }
  void Get(ULong64_t& v) { v = ReadULong64(); }
  void Get(Long_t& v) { v = static_cast<Long_t>(ReadLong64()); }
  void Get(Float_t& v) { v = ReadFloat(); }
  void Get(Double_t& v) { v = ReadDouble(); }
  void Get(TString& v) { v = ReadTString(); }

  EMode fMode;
  std::vector<uint8_t> fStore;  // owned bytes when writing
  const uint8_t* fRead = nullptr;  // bytes being read (fStore.data() when writing)
  size_t fSize = 0;
  size_t fPos = 0;
  Int_t fDisplacement = 0;
  size_t fObjectEnd = 0;  // end of the object ReadObjectAny is reading (0: none known)
  TFile* fParent = nullptr;
  rootlite::io::StreamerInfoSink* fSink = nullptr;
  const rootlite::io::StreamerInfoSource* fSource = nullptr;
  // Writing: object -> tag, class name -> tag. Reading: tag -> object, tag -> class name.
  std::unordered_map<const TObject*, UInt_t> fWrittenObjects;
  std::unordered_map<std::string, UInt_t> fWrittenClasses;
  std::unordered_map<UInt_t, TObject*> fReadObjects;
  std::unordered_map<UInt_t, std::string> fReadClasses;
};
