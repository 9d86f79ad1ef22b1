/*
 * Turns objects into file records and back. Writing runs in a fixed order: the header fields and
 * object bytes are prepared, the bytes are compressed where that applies, the file gives the
 * record a position, and only then is the header filled in and everything written. Reading goes
 * the other way and treats each length as a claim: the header is compared with the directory's key
 * and the block sizes are added up before the object is decoded and streamed. The owning file is
 * reached through the mother directory, so a key without one can neither be placed nor read.
 */
#include "TKey.h"

#include <cstdio>
#include <cstring>

#include "RZip.h"
#include "StreamerRecord.h"
#include "TBuffer.h"
#include "TDirectory.h"
#include "TError.h"
#include "TFile.h"

ClassImpBases(TKey, "TNamed")

namespace {
// Bytes a string takes in the header: a one-byte length, or from 255 characters on a marker byte
// and a four-byte length. So 254 characters take 255 bytes and 255 take 260.
Int_t StringSize(const TString& s) { return s.Length() < 255 ? 1 + s.Length() : 5 + s.Length(); }
// ROOT keeps key titles below this length.
constexpr Ssiz_t kMaxKeyTitle = 32000;
}  // namespace

TFile* TKey::GetFile() const { return fMotherDir ? fMotherDir->GetFile() : nullptr; }

void TKey::Build(TDirectory* motherDir, const char* className) {
  fMotherDir = motherDir;
  fClassName = className;
  // Directories are stored with the class name "TDirectory" whatever their class in memory.
  if (fClassName == "TDirectoryFile") fClassName = "TDirectory";
  fVersion = kVersion;
  TFile* f = GetFile();
  // This has to be settled before Sizeof() is called, because the version decides whether the two
  // seeks take 8 or 16 bytes. The call can also commit queued keys, so it may change the file.
  if (f && f->NextRecordIsBig()) fVersion += kBigOffset;
  // Cut before the header length is computed, so that fKeylen counts the title as it will be
  // stored.
  if (fTitle.Length() > kMaxKeyTitle) fTitle.Resize(kMaxKeyTitle);
  fCycle = 1;
  fDatime.Set();
}

Int_t TKey::Sizeof() const {
  // The 18 bytes are fNbytes 4, fVersion 2, fObjlen 4, fDatime 4, fKeylen 2 and fCycle 2; two
  // seeks follow. With small seeks, class "TH1F", name "h" and an empty title this gives 26 + 5 +
  // 2 + 1 = 34. It must stay in step with FillBuffer, since ReadKeyBuffer rejects a key whose
  // length differs from what it parsed.
  Int_t n = 18 + (IsBig() ? 16 : 8);
  return n + StringSize(fClassName) + StringSize(fName) + StringSize(fTitle);
}

TKey::TKey(const char* name, const char* title, const char* className, Int_t nbytes, TDirectory* motherDir)
    : TNamed(name, title) {
  Build(motherDir, className);
  fKeylen = static_cast<Short_t>(Sizeof());
  fObjlen = nbytes;
  // fRecord comes out zero-filled at header plus `nbytes`. The caller puts its data behind the
  // first fKeylen bytes through GetBuffer(), and WriteFile adds the header.
  Create(nbytes + fKeylen);
}

TKey::TKey(const TObject* obj, const char* name, Int_t, TDirectory* motherDir, const char* title, Bool_t describeClasses)
    : TNamed(name, title ? title : obj->GetTitle()) {
  std::vector<uint8_t> streamed = StreamObject(obj, motherDir, describeClasses);
  // The key then keeps fSeekKey at 0, which makes a later WriteFile return 0 without writing.
  if (streamed.empty()) return;
  TFile* file = GetFile();
  PlaceRecord(MakeRecord(std::move(streamed), fKeylen, file ? file->GetCompressionSettings() : 0));
}

std::unique_ptr<TKey> TKey::Streamed(const TObject* obj, const char* name, TDirectory* motherDir,
                                     std::vector<uint8_t>& streamed) {
  auto key = std::make_unique<TKey>();
  key->SetName(name);
  key->SetTitle(obj->GetTitle());
  // The caller's memory is moved in and the result moved back, so after a failure `streamed` is
  // empty and its old memory is gone.
  streamed = key->StreamObject(obj, motherDir, kTRUE, std::move(streamed));
  if (streamed.empty()) return nullptr;
  return key;
}

std::vector<uint8_t> TKey::StreamObject(const TObject* obj, TDirectory* motherDir, Bool_t describeClasses,
                                        std::vector<uint8_t> memory) {
  Build(motherDir, obj->ClassName());
  fKeylen = static_cast<Short_t>(Sizeof());
  TFile* file = GetFile();
  // The object is streamed behind room for the header, so that class tags and references count
  // from the start of the record as ROOT's do.
  if (memory.size() < 16384) memory.resize(16384);
  TBuffer buf(std::move(memory));
  buf.SetParent(file);
  if (describeClasses) buf.SetStreamerInfoSink(file);
  buf.SetBufferOffset(static_cast<size_t>(fKeylen));
  const_cast<TObject*>(obj)->Streamer(buf);
  const size_t objLen = buf.Length() - static_cast<size_t>(fKeylen);
  // Leaves 65536 bytes below the Int_t limit, more than a Short_t header length can reach, so
  // fKeylen plus fObjlen still fits in fNbytes.
  if (objLen > 0x7fffffffu - 0x10000u) {
    Error("TKey::TKey", "object %s is too large (%zu bytes) to be written in one key", GetName(), objLen);
    return {};
  }
  fObjlen = static_cast<Int_t>(objLen);
  std::vector<uint8_t> streamed = std::move(buf.Store());
  // Drops unused buffer space: MakeRecord takes the object length from the vector's size.
  streamed.resize(static_cast<size_t>(fKeylen) + objLen);
  return streamed;
}

std::vector<uint8_t> TKey::MakeRecord(std::vector<uint8_t> streamed, Int_t keylen, int setting,
                                      std::vector<uint8_t>* spare) {
  const size_t objLen = streamed.size() - static_cast<size_t>(keylen);
  // ROOT leaves short objects uncompressed.
  if (setting % 100 > 0 && objLen > 256) {
    std::vector<uint8_t> record =
        rootlite::zip::Compress(streamed.data() + keylen, objLen, setting, static_cast<size_t>(keylen));
    if (!record.empty()) {
      if (spare) *spare = std::move(streamed);
      return record;
    }
  }
  return streamed;
}

Bool_t TKey::PlaceRecord(std::vector<uint8_t> record) {
  fRecord = std::move(record);
  return Create(static_cast<Int_t>(fRecord.size()));
}

Bool_t TKey::Create(Int_t nbytes) {
  TFile* f = GetFile();
  if (!f) return kFALSE;
  fNbytes = nbytes;
  fSeekKey = f->AllocateRecord(nbytes);
  // Position 0 means that no place was given; WriteFile tests for the same value.
  if (!fSeekKey) return kFALSE;
  // The top directory record has no parent; everything else points at its directory's record.
  fSeekPdir = fMotherDir ? fMotherDir->GetSeekDir() : 0;
  // Changes nothing for a record from PlaceRecord, which already has this size.
  fRecord.resize(static_cast<size_t>(nbytes));
  return kTRUE;
}

// The field order here is the one ReadKeyBuffer expects. Since fSeekKey and fCycle are part of the
// header, it can only be final after the record has been placed.
void TKey::FillBuffer(TBuffer& b) const {
  b.WriteInt(fNbytes);
  b.WriteShort(fVersion);
  b.WriteInt(fObjlen);
  b.WriteUInt(fDatime.Get());
  b.WriteShort(fKeylen);
  b.WriteShort(fCycle);
  if (IsBig()) {
    b.WriteLong64(fSeekKey);
    b.WriteLong64(fSeekPdir);
  } else {
    b.WriteInt(static_cast<Int_t>(fSeekKey));
    b.WriteInt(static_cast<Int_t>(fSeekPdir));
  }
  b.WriteTString(fClassName);
  b.WriteTString(fName);
  b.WriteTString(fTitle);
}

void TKey::ReadKeyBuffer(TBuffer& b) {
  // The header may start in the middle of a buffer, as in a keys list, so its length is measured
  // from here.
  size_t start = b.Length();
  fNbytes = b.ReadInt();
  fVersion = b.ReadShort();
  fObjlen = b.ReadInt();
  fDatime.Set(b.ReadUInt());
  fKeylen = b.ReadShort();
  fCycle = b.ReadShort();
  if (fVersion > kBigOffset) {
    fSeekKey = b.ReadLong64();
    // The upper 16 bits may carry a process-id offset.
    fSeekPdir = b.ReadLong64() & 0x0000ffffffffffffLL;
  } else {
    fSeekKey = b.ReadInt();
    fSeekPdir = b.ReadInt();
  }
  fClassName = b.ReadTString();
  fName = b.ReadTString();
  fTitle = b.ReadTString();
  if (fClassName == "TDirectoryFile") fClassName = "TDirectory";
  // A basket's key length also counts the basket header behind the key, and a basket embedded in
  // its branch record keeps the record length 0.
  const size_t consumed = b.Length() - start;
  const bool basket = fClassName == "TBasket";
  const bool lengthsAgree = basket ? static_cast<size_t>(fKeylen) >= consumed && fNbytes >= 0
                                   : static_cast<size_t>(fKeylen) == consumed && fNbytes >= fKeylen;
  // 26 is the 18 fixed bytes plus two 4-byte seeks. The test also stops a negative fKeylen, which
  // as a size_t becomes huge and would pass the basket comparison above.
  if (fKeylen < 26 || !lengthsAgree || fObjlen < 0)
    throw rootlite::io::ReadError("inconsistent key header for " + fName.str() + " (key length " + std::to_string(fKeylen) +
                                  ", record length " + std::to_string(fNbytes) + ")");
}

// Works once per prepared record: the bytes are released afterwards, even when the write failed,
// so a second call finds the sizes unequal and returns 0. A negative `cycle` keeps the one already
// set.
Int_t TKey::WriteFile(Int_t cycle) {
  TFile* f = GetFile();
  if (!f || fRecord.size() != static_cast<size_t>(fNbytes) || !fSeekKey) return 0;
  if (cycle >= 0) fCycle = static_cast<Short_t>(cycle);
  TBuffer head(TBuffer::kWrite, static_cast<size_t>(fKeylen));
  FillBuffer(head);
  std::memcpy(fRecord.data(), head.WritableBuffer(), static_cast<size_t>(fKeylen));
  Bool_t ok = f->WriteBuffer(fRecord.data(), fNbytes, fSeekKey);
  fRecord.clear();
  fRecord.shrink_to_fit();
  return ok ? fNbytes : 0;
}

std::vector<uint8_t> TKey::ReadRecord() {
  TFile* f = GetFile();
  std::vector<uint8_t> out;
  if (!f) return out;
  // The record's length is a claim of the key: it must fit in the file before it is allocated.
  if (fSeekKey < 0 || fNbytes < fKeylen || fSeekKey + fNbytes > f->GetSize()) {
    Error("TKey::ReadObj", "file %s: record of %s at %lld claims %d bytes, past the end of the file (%lld bytes)",
          f->GetName(), GetName(), fSeekKey, fNbytes, f->GetSize());
    return out;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(fNbytes));
  if (!f->ReadBuffer(raw.data(), fSeekKey, fNbytes)) return out;
  // The record starts with a copy of the key: a mismatch means one of them was damaged.
  try {
    TBuffer hb(raw.data(), raw.size());
    TKey onDisk;
    onDisk.ReadKeyBuffer(hb);
    if (onDisk.fNbytes != fNbytes || onDisk.fObjlen != fObjlen || onDisk.fKeylen != fKeylen || onDisk.fSeekKey != fSeekKey)
      throw rootlite::io::ReadError("its header does not match the directory's key");
  } catch (const rootlite::io::ReadError& e) {
    Error("TKey::ReadObj", "file %s: record of %s at %lld is damaged: %s", f->GetName(), GetName(), fSeekKey, e.what());
    return out;
  }
  const Int_t stored = fNbytes - fKeylen;
  // The object is stored uncompressed when the bytes behind the header are enough to hold it. With
  // fNbytes 134, fKeylen 34 and fObjlen 100, stored is 100 and the record is returned as read;
  // surplus bytes at the end are cut off.
  if (fObjlen <= stored) {
    if (fObjlen < stored) raw.resize(static_cast<size_t>(fKeylen + fObjlen));
    return raw;
  }
  // Compressed: check the block headers add up before allocating the object's size.
  size_t pos = static_cast<size_t>(fKeylen), total = 0;
  while (pos + rootlite::zip::kBlockHeaderSize <= raw.size() && total < static_cast<size_t>(fObjlen)) {
    const uint8_t* h = raw.data() + pos;
    // Both sizes are 24-bit numbers, lowest byte first: bytes 0x10, 0x27, 0x00 give 0x2710, or
    // 10000. One block thus describes at most 16777215 bytes, and larger objects need several.
    size_t c = h[3] | (h[4] << 8) | (h[5] << 16);
    size_t u = h[6] | (h[7] << 8) | (h[8] << 16);
    total += u;
    pos += rootlite::zip::kBlockHeaderSize + c;
  }
  // A last block that claims to run beyond the record leaves pos past its end, even if the totals
  // agree.
  if (total != static_cast<size_t>(fObjlen) || pos > raw.size()) {
    Error("TKey::ReadObj", "file %s: compressed record of %s (at %lld) is damaged: its blocks hold %zu of %d bytes",
          f->GetName(), GetName(), fSeekKey, total, fObjlen);
    return out;
  }
  // The object's length is a claim of the header too: memory grows only as its blocks decode.
  out.assign(raw.begin(), raw.begin() + fKeylen);
  std::string why;
  if (!rootlite::zip::DecompressGrowing(raw.data() + fKeylen, static_cast<size_t>(stored), out,
                                        static_cast<size_t>(fKeylen), static_cast<size_t>(fObjlen), &why)) {
    Error("TKey::ReadObj", "file %s: cannot decompress %s (at %lld): %s", f->GetName(), GetName(), fSeekKey, why.c_str());
    out.clear();
  }
  return out;
}

TObject* TKey::ReadObj() {
  TFile* f = GetFile();
  if (!f) return nullptr;
  if (fClassName == "TDirectory") {
    // A damaged keys list can lead back to a directory being read (itself, the top) or down an
    // endless chain: refuse both before descending.
    int depth = 0;
    // Walks up from the mother directory to the top. A directory with 256 others above it still
    // passes; with 257, depth reaches 256 at the last one and it is refused.
    for (TDirectory* d = fMotherDir; d; d = d->GetMotherDir(), ++depth) {
      if (d->GetSeekDir() == fSeekKey) {
        Error("TKey::ReadObj", "file %s: directory %s (at %lld) leads back to directory %s, which contains it",
              f->GetName(), GetName(), fSeekKey, d->GetName());
        return nullptr;
      }
      if (depth >= kMaxDirectoryDepth) {
        Error("TKey::ReadObj", "file %s: directory %s lies %d levels deep, deeper than any file nests its directories",
              f->GetName(), GetName(), depth + 1);
        return nullptr;
      }
    }
    std::vector<uint8_t> rec = ReadRecord();
    if (rec.empty()) return nullptr;
    auto* dir = new TDirectoryFile();
    dir->SetName(GetName());
    dir->SetTitle(GetTitle());
    try {
      TBuffer b(rec.data(), rec.size());
      b.SetBufferOffset(static_cast<size_t>(fKeylen));
      dir->InitFromKey(f, fMotherDir, fSeekKey, fKeylen);
      dir->ReadDirHeader(b);
    } catch (const rootlite::io::ReadError& e) {
      Error("TKey::ReadObj", "file %s: damaged directory record %s: %s", f->GetName(), GetName(), e.what());
      delete dir;
      return nullptr;
    }
    if (!dir->ReadKeys()) {
      delete dir;
      return nullptr;
    }
    return dir;
  }
  TClass* cl = TClass::GetClass(fClassName);
  TObject* obj = cl ? cl->New() : nullptr;
  // Reached with no class at all, or with one that cannot be instantiated. If the file has no
  // description either, the two checks below report which case it was.
  if (!obj && rootlite::io::DescribesClass(fClassName.Data(), f)) {
    // No C++ class, but the file describes the layout: read it member by member, so that it can
    // at least be listed and dumped.
    std::unique_ptr<rootlite::io::Record> record = rootlite::io::ReadKeyAsRecord(this);
    return record ? new rootlite::io::RecordObject(std::move(record)) : nullptr;
  }
  if (!cl) {
    Error("TKey::ReadObj", "file %s: %s is of class %s, which this program cannot read", f->GetName(), GetName(), fClassName.Data());
    return nullptr;
  }
  if (!obj) {
    Error("TKey::ReadObj", "file %s: cannot create an object of abstract class %s for %s", f->GetName(), fClassName.Data(), GetName());
    return nullptr;
  }
  std::vector<uint8_t> rec = ReadRecord();
  if (rec.empty()) {
    delete obj;
    return nullptr;
  }
  try {
    TBuffer b(rec.data(), rec.size());
    b.SetParent(f);
    b.SetStreamerInfoSource(f);
    // The same offset as in StreamObject, so class tags and references, which count from the start
    // of the record, resolve to the positions they were written with.
    b.SetBufferOffset(static_cast<size_t>(fKeylen));
    obj->Streamer(b);
  } catch (const std::exception& e) {
    // ReadError for damaged bytes; length or allocation errors for absurd counts in them.
    Error("TKey::ReadObj", "file %s: cannot read %s of class %s: %s", f->GetName(), GetName(), fClassName.Data(), e.what());
    delete obj;
    return nullptr;
  }
  return obj;
}

void TKey::Delete(Option_t*) {
  TFile* f = GetFile();
  // MakeFree takes an inclusive range: a record of 50 bytes at 100 frees 100 to 149. This comes
  // before RemoveKey, after which the key is not touched again.
  if (f && f->IsWritable() && fSeekKey > 0) f->MakeFree(fSeekKey, fSeekKey + fNbytes - 1);
  if (auto* dir = dynamic_cast<TDirectoryFile*>(fMotherDir)) dir->RemoveKey(this);
}

void TKey::ls(Option_t*) const { std::printf("KEY: %s\t%s;%d\t%s\n", fClassName.Data(), GetName(), fCycle, GetTitle()); }
void TKey::Print(Option_t*) const {
  std::printf("TKey Name = %s, Title = %s, Cycle = %d\n", GetName(), GetTitle(), fCycle);
}
