#include "TBasket.h"

#include <algorithm>
#include <cstring>

#include "RZip.h"
#include "TBranch.h"
#include "TError.h"
#include "TTree.h"

ClassImpBases(TBasket, "TKey")

namespace {
// Positions of the seeks in a basket key header (always the 64-bit layout, version 1004).
constexpr size_t kSeekKeyAt = 18;
constexpr size_t kSeekPdirAt = 26;
// Header flag values: entry offsets follow (1) or not (2); +10 when the buffer follows.
constexpr char kFlagOffsets = 1;
constexpr char kFlagNoOffsets = 2;
constexpr char kFlagWithBuffer = 10;
constexpr char kFlagGenerateOffsets = 80;
constexpr Int_t kDisplacementMask = static_cast<Int_t>(0xFF000000u);

void StoreBig64(uint8_t* at, Long64_t v) {
  uint64_t u = rootlite::io::ToBig(static_cast<uint64_t>(v));
  std::memcpy(at, &u, 8);
}
}  // namespace

TBasket::TBasket(TBranch* branch) {
  fName = branch->GetName();
  fTitle = branch->GetTree() ? branch->GetTree()->GetName() : "";
  fClassName = "TBasket";
  fVersion = TKey::kVersion + TKey::kBigOffset;  // baskets always carry 64-bit seeks
  fKeylen = static_cast<Short_t>(Sizeof() + kBasketHeaderSize);
  fBufferSize = branch->GetBasketSize();
  fHasOffsets = branch->GetEntryOffsetLen() > 0;
  fNevBufSize = fHasOffsets ? branch->GetEntryOffsetLen() : branch->GetEntrySize();
  fDatime.Set();
  // Room for a full basket at once, but zeroed only as far as entries arrive: a tree of many
  // branches with few entries each costs no basket size of cleared memory per branch.
  fBufferRef = new TBuffer(TBuffer::kWrite, 64);
  fBufferRef->Store().reserve(static_cast<size_t>(std::max(fBufferSize, 64)) + 64);
  Reset(0);
}

TBasket::~TBasket() { delete fBufferRef; }

void TBasket::Reset(Int_t index) {
  fCycle = static_cast<Short_t>(index);
  fNevBuf = 0;
  fEntryOffset.clear();
  fNbytes = 0;
  fObjlen = 0;
  fSeekKey = 0;
  fLast = fKeylen;
  fBufferRef->SetBufferOffset(0);
  WriteHeaderImage();
}

void TBasket::WriteHeaderImage() {
  TBuffer& b = *fBufferRef;
  FillBuffer(b);
  b.WriteShort(kBasketVersion);
  b.WriteInt(fBufferSize);
  b.WriteInt(fNevBufSize);
  b.WriteInt(fNevBuf);
  b.WriteInt(fLast);
  b.WriteChar(0);
}

std::vector<uint8_t> TBasket::MakeRecord(int setting, Long64_t seekPdir) {
  TBuffer& b = *fBufferRef;
  b.SetBufferOffset(static_cast<size_t>(fLast));
  if (fHasOffsets) {
    // The table of entry starts, one slot more than entries (the last one 0), as ROOT writes it.
    b.WriteInt(fNevBuf + 1);
    b.WriteFastArray(fEntryOffset.data(), fNevBuf);
    b.WriteInt(0);
  }
  const size_t objlen = b.Length() - static_cast<size_t>(fKeylen);
  const size_t keylen = static_cast<size_t>(fKeylen);
  // The compressed bytes go straight into the record, after room for its key header.
  std::vector<uint8_t> record;
  if (setting % 100 > 0) record = rootlite::zip::Compress(b.WritableBuffer() + fKeylen, objlen, setting, keylen);
  const bool compressed = !record.empty();
  const size_t stored = compressed ? record.size() - keylen : objlen;
  fObjlen = static_cast<Int_t>(objlen);
  fNbytes = static_cast<Int_t>(keylen + stored);
  fSeekKey = 0;
  fSeekPdir = seekPdir;
  fDatime.Set();
  fBufferSize = std::max(fBufferSize, fLast);

  if (!compressed) {
    record.resize(keylen + objlen);
    std::memcpy(record.data() + keylen, b.WritableBuffer() + keylen, objlen);
  }
  b.SetBufferOffset(0);
  WriteHeaderImage();
  std::memcpy(record.data(), b.WritableBuffer(), keylen);
  b.SetBufferOffset(static_cast<size_t>(fLast));
  return record;
}

void TBasket::PlaceRecord(std::vector<uint8_t>& record, Long64_t seekKey, Long64_t seekPdir) {
  if (record.size() < kSeekPdirAt + 8) return;
  StoreBig64(record.data() + kSeekKeyAt, seekKey);
  StoreBig64(record.data() + kSeekPdirAt, seekPdir);
}

Bool_t TBasket::CheckOffsets(const std::string& where) {
  if (!fHasOffsets) {
    if (fNevBufSize < 0 || static_cast<Long64_t>(fKeylen) + static_cast<Long64_t>(fNevBuf) * fNevBufSize > fLast) {
      Error("TBasket::ReadBasketBuffers", "%s: basket %d holds %d entries of %d bytes but only %d bytes of data",
            where.c_str(), fCycle, fNevBuf, fNevBufSize, fLast - fKeylen);
      return kFALSE;
    }
    return kTRUE;
  }
  if (static_cast<Int_t>(fEntryOffset.size()) < fNevBuf) {
    Error("TBasket::ReadBasketBuffers", "%s: basket %d lists %zu entry offsets for %d entries", where.c_str(), fCycle,
          fEntryOffset.size(), fNevBuf);
    return kFALSE;
  }
  fEntryOffset.resize(static_cast<size_t>(fNevBuf));
  Int_t previous = fKeylen;
  for (Int_t i = 0; i < fNevBuf; ++i) {
    const Int_t at = fEntryOffset[static_cast<size_t>(i)];
    if (at < previous || at > fLast) {
      Error("TBasket::ReadBasketBuffers", "%s: basket %d: entry %d starts at %d, outside its data [%d, %d]", where.c_str(),
            fCycle, i, at, previous, fLast);
      return kFALSE;
    }
    previous = at;
  }
  return kTRUE;
}

Bool_t TBasket::LoadRecord(const uint8_t* record, size_t nbytes, Bool_t hasEntryOffsets, const std::string& where) {
  Int_t headerEnd = 0;
  char flag = 0;
  try {
    TBuffer b(record, nbytes);
    ReadKeyBuffer(b);
    b.ReadVersion();
    fBufferSize = b.ReadInt();
    fNevBufSize = b.ReadInt();
    if (fNevBufSize < 0) {
      fNevBufSize = -fNevBufSize;
      b.ReadUChar();  // I/O feature bits
    }
    fNevBuf = b.ReadInt();
    fLast = b.ReadInt();
    flag = b.ReadChar();
    headerEnd = static_cast<Int_t>(b.Length());
  } catch (const rootlite::io::ReadError& e) {
    Error("TBasket::ReadBasketBuffers", "%s: damaged basket header: %s", where.c_str(), e.what());
    return kFALSE;
  }
  if (static_cast<size_t>(fNbytes) != nbytes || headerEnd > fKeylen || static_cast<size_t>(fKeylen) > nbytes ||
      fNevBuf < 0 || fLast < fKeylen ||
      static_cast<Long64_t>(fLast) > static_cast<Long64_t>(fKeylen) + fObjlen) {
    Error("TBasket::ReadBasketBuffers",
          "%s: basket %d has an inconsistent header (record %d bytes where %zu were expected, key length %d, data %d bytes, "
          "end of entries %d)",
          where.c_str(), fCycle, fNbytes, nbytes, fKeylen, fObjlen, fLast);
    return kFALSE;
  }
  if (hasEntryOffsets && (flag >= kFlagGenerateOffsets)) {
    Error("TBasket::ReadBasketBuffers", "%s: basket %d relies on generated entry offsets, which this program cannot read",
          where.c_str(), fCycle);
    return kFALSE;
  }
  const size_t stored = nbytes - static_cast<size_t>(fKeylen);
  if (static_cast<size_t>(fObjlen) > stored) {
    // Before allocating what the header claims, the compression blocks must add up to it.
    size_t pos = static_cast<size_t>(fKeylen), total = 0;
    while (pos + rootlite::zip::kBlockHeaderSize <= nbytes && total < static_cast<size_t>(fObjlen)) {
      const uint8_t* h = record + pos;
      total += static_cast<size_t>(h[6] | (h[7] << 8) | (h[8] << 16));
      pos += rootlite::zip::kBlockHeaderSize + static_cast<size_t>(h[3] | (h[4] << 8) | (h[5] << 16));
    }
    if (total != static_cast<size_t>(fObjlen) || pos > nbytes) {
      Error("TBasket::ReadBasketBuffers", "%s: basket %d is damaged: its compressed blocks hold %zu of %d bytes",
            where.c_str(), fCycle, total, fObjlen);
      return kFALSE;
    }
  }
  const size_t imageSize = static_cast<size_t>(fKeylen) + static_cast<size_t>(fObjlen);
  const Bool_t compressed = static_cast<size_t>(fObjlen) > stored;
  // A compressed basket's length is a claim of its header: memory grows only as its blocks decode.
  std::vector<uint8_t>& image =
      fBufferRef ? fBufferRef->Store() : (fBufferRef = new TBuffer(TBuffer::kWrite, compressed ? 64 : imageSize))->Store();
  const size_t keep = compressed ? static_cast<size_t>(fKeylen) : imageSize;
  if (image.size() < keep) image.resize(keep);
  std::memcpy(image.data(), record, static_cast<size_t>(fKeylen));
  if (!compressed) {
    std::memcpy(image.data() + fKeylen, record + fKeylen, static_cast<size_t>(fObjlen));
  } else {
    std::string why;
    if (!rootlite::zip::DecompressGrowing(record + fKeylen, stored, image, static_cast<size_t>(fKeylen),
                                          static_cast<size_t>(fObjlen), &why)) {
      Error("TBasket::ReadBasketBuffers", "%s: cannot decompress basket %d: %s", where.c_str(), fCycle, why.c_str());
      return kFALSE;
    }
  }
  fBufferRef->SetBufferOffset(imageSize);
  fHasOffsets = hasEntryOffsets;
  fEntryOffset.clear();
  if (fHasOffsets && fNevBuf > 0) {
    try {
      TBuffer table(image.data(), imageSize);
      table.SetBufferOffset(static_cast<size_t>(fLast));
      const Int_t n = table.ReadInt();
      table.CheckCount(n, 4);
      fEntryOffset.resize(static_cast<size_t>(n));
      table.ReadFastArray(fEntryOffset.data(), n);
    } catch (const rootlite::io::ReadError& e) {
      Error("TBasket::ReadBasketBuffers", "%s: basket %d: entry offsets unreadable: %s", where.c_str(), fCycle, e.what());
      return kFALSE;
    }
  }
  return CheckOffsets(where);
}

Bool_t TBasket::GetEntryBytes(Int_t i, const uint8_t** begin, const uint8_t** end) const {
  if (i < 0 || i >= fNevBuf || !fBufferRef) return kFALSE;
  const uint8_t* data = fBufferRef->WritableBuffer();
  Int_t b, e;
  if (fHasOffsets) {
    b = fEntryOffset[static_cast<size_t>(i)];
    e = i + 1 < fNevBuf ? fEntryOffset[static_cast<size_t>(i) + 1] : fLast;
  } else {
    b = fKeylen + i * fNevBufSize;
    e = b + fNevBufSize;
  }
  if (e > fLast || b > e) return kFALSE;
  *begin = data + b;
  *end = data + e;
  return kTRUE;
}

void TBasket::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    ReadKeyBuffer(b);
    Version_t v = b.ReadVersion();
    fBufferSize = b.ReadInt();
    fNevBufSize = b.ReadInt();
    if (fNevBufSize < 0) {
      fNevBufSize = -fNevBufSize;
      b.ReadUChar();
    }
    fNevBuf = b.ReadInt();
    fLast = b.ReadInt();
    char flag = b.ReadChar();
    if (fNevBuf < 0 || fLast < 0) throw rootlite::io::ReadError("basket " + fName.str() + " has a negative size");
    if (flag >= kFlagGenerateOffsets)
      throw rootlite::io::ReadError("basket " + fName.str() + " relies on generated entry offsets, which cannot be read");
    fHasOffsets = flag != 0 && flag % 10 != kFlagNoOffsets;
    fEntryOffset.clear();
    if (fHasOffsets && fNevBuf > 0) {
      const Int_t n = b.ReadInt();
      b.CheckCount(n, 4);
      fEntryOffset.resize(static_cast<size_t>(n));
      b.ReadFastArray(fEntryOffset.data(), n);
      if (flag > 20 && flag < 40)
        for (Int_t& off : fEntryOffset) off &= ~kDisplacementMask;
    }
    if (flag > 40) {
      const Int_t n = b.ReadInt();
      b.CheckCount(n, 4);
      b.Skip(static_cast<size_t>(n) * 4);
    }
    if (flag == kFlagOffsets || flag > kFlagWithBuffer) {
      Int_t size = fLast;
      if (v <= 1) size = b.ReadInt();
      b.CheckCount(size, 1);
      if (!fBufferRef) fBufferRef = new TBuffer(TBuffer::kWrite, static_cast<size_t>(size));
      std::vector<uint8_t>& image = fBufferRef->Store();
      if (image.size() < static_cast<size_t>(size)) image.resize(static_cast<size_t>(size));
      b.ReadBytes(image.data(), static_cast<size_t>(size));
      fBufferRef->SetBufferOffset(static_cast<size_t>(size));
      fLast = size;
    } else {
      fNevBuf = 0;  // a header without its buffer holds no entries we could read
    }
    if (!CheckOffsets("embedded basket of branch " + fName.str()))
      throw rootlite::io::ReadError("basket " + fName.str() + " embedded in its branch is damaged");
  } else {
    // The full form: key, basket header, entry offsets and the whole buffer.
    fNbytes = 0;
    fObjlen = 0;
    fSeekKey = 0;
    fDatime.Set();
    fBufferSize = std::max(fBufferSize, fLast);
    FillBuffer(b);
    b.WriteShort(kBasketVersion);
    b.WriteInt(fBufferSize);
    b.WriteInt(fNevBufSize);
    b.WriteInt(fNevBuf);
    b.WriteInt(fLast);
    const Bool_t offsets = fHasOffsets && fNevBuf > 0;
    b.WriteChar(static_cast<char>((offsets ? kFlagOffsets : kFlagNoOffsets) + kFlagWithBuffer));
    if (offsets) {
      b.WriteInt(fNevBuf);
      b.WriteFastArray(fEntryOffset.data(), fNevBuf);
    }
    b.WriteBytes(fBufferRef->WritableBuffer(), static_cast<size_t>(fLast));
  }
}
