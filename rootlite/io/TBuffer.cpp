/*
 * Moves values, arrays, class names and whole object graphs between memory and a flat byte record.
 * One position, fPos, drives both directions: writing reserves storage before storing, and reading
 * checks what is left before copying. Versioned records are bracketed by WriteVersion and
 * SetByteCount on output, and by ReadVersion and CheckByteCount on input. Pointers go through
 * WriteObjectAny and ReadObjectAny, which name objects and classes by tags computed from buffer
 * positions. Both sides must therefore use the same displacement and fill their maps at the same
 * points, and a failed read must drop its map entries before deleting objects.
 */
#include "TBuffer.h"

#include <algorithm>
#include <cstdio>

#include "TClass.h"
#include "TCollection.h"
#include "TError.h"
#include "TObject.h"

namespace rootlite::io {
TObject* ReadUnknownObject(TBuffer& b, const std::string& className, TFile* file);
}

using rootlite::io::ReadError;

// The size of fStore is capacity, not content: fSize starts at 0 and grows with what is written.
TBuffer::TBuffer(EMode mode, size_t reserve) : fMode(mode) {
  fStore.resize(std::max<size_t>(reserve, 64));
}

// The old bytes of `memory` stay in fStore but do not count as content, since fPos and fSize both
// start at 0.
TBuffer::TBuffer(std::vector<uint8_t> memory) : fMode(kWrite), fStore(std::move(memory)) {
  if (fStore.size() < 64) fStore.resize(64);
}

TBuffer::TBuffer(const void* data, size_t size)
    : fMode(kRead), fRead(static_cast<const uint8_t*>(data)), fSize(size) {}

// At least doubles the storage, so a long run of small writes seldom reallocates. With 64 bytes
// held, a need of 65 gives 128 and a need of 300 gives 300. Pointers into the storage may be
// invalid afterwards.
void TBuffer::Grow(size_t need) {
  size_t n = std::max(need, fStore.size() * 2);
  fStore.resize(n);
}

// When writing, a move past the end reserves the gap and extends fSize over it, while a move back
// leaves fSize alone, so earlier bytes can be patched without shortening the record.
void TBuffer::SetBufferOffset(size_t pos) {
  if (IsReading() && pos > fSize) throw ReadError("offset " + std::to_string(pos) + " past the end of a " + std::to_string(fSize) + "-byte buffer");
  if (IsWriting()) Reserve(pos > fPos ? pos - fPos : 0);
  fPos = pos;
  if (IsWriting()) UpdateSize();
}

// Tags are positions in one record, so entries kept from an earlier record could match unrelated
// objects or classes. The mapped objects themselves are not deleted.
void TBuffer::ResetMap() {
  fWrittenObjects.clear();
  fWrittenClasses.clear();
  fReadObjects.clear();
  fReadClasses.clear();
}

void TBuffer::Overrun(size_t n) const {
  throw ReadError("record too short: needed " + std::to_string(n) + " bytes at offset " + std::to_string(fPos) +
                  " of " + std::to_string(fSize));
}

// Divides the bytes left rather than multiplying the count, so a huge count cannot overflow. With
// 10 bytes left and 4-byte elements the limit is 2, and a count of 3 throws. An element size of 0
// is treated as 1.
void TBuffer::CheckCount(Long64_t count, size_t elemSize) const {
  if (count < 0 || static_cast<unsigned long long>(count) > (fSize - fPos) / std::max<size_t>(elemSize, 1))
    throw ReadError("element count " + std::to_string(count) + " at offset " + std::to_string(fPos) +
                    " exceeds the record");
}

void TBuffer::WriteBytes(const void* p, size_t n) {
  Reserve(n);
  // The test keeps an empty write from indexing fStore at its very end and from passing a possibly
  // null `p` to memcpy.
  if (n) std::memcpy(&fStore[fPos], p, n);
  fPos += n;
  UpdateSize();
}

void TBuffer::ReadBytes(void* p, size_t n) {
  Need(n);
  if (n) std::memcpy(p, fRead + fPos, n);
  fPos += n;
}

// The length takes one byte up to 254. The value 255 is a marker that a four-byte length follows,
// so a 300-character string has a 5-byte prefix.
void TBuffer::WriteStdString(const std::string& s) {
  size_t n = s.size();
  if (n < 255) {
    WriteUChar(static_cast<UChar_t>(n));
  } else {
    WriteUChar(255);
    WriteInt(static_cast<Int_t>(n));
  }
  WriteBytes(s.data(), n);
}

std::string TBuffer::ReadStdString() {
  size_t n = ReadUChar();
  if (n == 255) {
    Int_t len = ReadInt();
    if (len < 0) throw ReadError("negative string length at offset " + std::to_string(fPos));
    n = static_cast<size_t>(len);
  }
  // Checked before the string is built, so a damaged length throws instead of allocating or
  // reading outside the record.
  Need(n);
  std::string s(reinterpret_cast<const char*>(fRead + fPos), n);
  fPos += n;
  return s;
}

// Bulk big-endian conversion: one pass, no per-element bounds checks.
namespace {
// Goes through an unsigned integer of the same width, so floating-point bit patterns are swapped
// untouched, and through memcpy, because the position in the buffer need not be aligned for T.
template <class T> void StoreBig(uint8_t* out, const T* a, Long64_t n) {
  if constexpr (sizeof(T) == 1) {
    std::memcpy(out, a, static_cast<size_t>(n));
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    for (Long64_t i = 0; i < n; ++i) {
      U u;
      std::memcpy(&u, a + i, sizeof(T));
      u = rootlite::io::ToBig(u);
      std::memcpy(out + i * static_cast<Long64_t>(sizeof(T)), &u, sizeof(T));
    }
  }
}
// Mirror of StoreBig; swapping bytes is its own inverse, so ToBig also converts back. The caller
// must have checked that `n` elements are there.
template <class T> void LoadBig(T* a, const uint8_t* in, Long64_t n) {
  if constexpr (sizeof(T) == 1) {
    std::memcpy(a, in, static_cast<size_t>(n));
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    for (Long64_t i = 0; i < n; ++i) {
      U u;
      std::memcpy(&u, in + i * static_cast<Long64_t>(sizeof(T)), sizeof(T));
      u = rootlite::io::ToBig(u);
      std::memcpy(a + i, &u, sizeof(T));
    }
  }
}
}  // namespace

// Defines the write and read pair for one element type. Space or remaining bytes are checked once
// for the whole array, which lets the conversion loops run unchecked. A count of zero or less does
// nothing.
#define ROOTLITE_FAST_ARRAY(T)                                              \
  void TBuffer::WriteFastArray(const T* a, Long64_t n) {                    \
    if (n <= 0) return;                                                     \
    size_t bytes = static_cast<size_t>(n) * sizeof(T);                      \
    Reserve(bytes);                                                         \
    StoreBig(&fStore[fPos], a, n);                                          \
    fPos += bytes;                                                          \
    UpdateSize();                                                           \
  }                                                                         \
  void TBuffer::ReadFastArray(T* a, Long64_t n) {                           \
    if (n <= 0) return;                                                     \
    CheckCount(n, sizeof(T));                                               \
    LoadBig(a, fRead + fPos, n);                                            \
    fPos += static_cast<size_t>(n) * sizeof(T);                             \
  }
ROOTLITE_FAST_ARRAY(Char_t)
ROOTLITE_FAST_ARRAY(UChar_t)
ROOTLITE_FAST_ARRAY(Short_t)
ROOTLITE_FAST_ARRAY(UShort_t)
ROOTLITE_FAST_ARRAY(Int_t)
ROOTLITE_FAST_ARRAY(UInt_t)
ROOTLITE_FAST_ARRAY(Long64_t)
ROOTLITE_FAST_ARRAY(ULong64_t)
ROOTLITE_FAST_ARRAY(Float_t)
ROOTLITE_FAST_ARRAY(Double_t)
#undef ROOTLITE_FAST_ARRAY

void TBuffer::WriteFastArray(const Bool_t* a, Long64_t n) {
  for (Long64_t i = 0; i < n; ++i) WriteBool(a[i]);
}
// Goes element by element so that any nonzero byte becomes true. Unlike the other array readers, a
// negative count throws here, because CheckCount runs first.
void TBuffer::ReadFastArray(Bool_t* a, Long64_t n) {
  CheckCount(n, 1);
  for (Long64_t i = 0; i < n; ++i) a[i] = ReadBool();
}

// ---- versions and byte counts ------------------------------------------------------------------

void TBuffer::TagStreamerInfo(const TClass* cl) {
  if (fSink && cl) fSink->TagClass(cl->GetName(), cl->GetClassVersion());
}

// A null class is not tagged and is written as version 0.
UInt_t TBuffer::WriteVersion(const TClass* cl, Bool_t useBcnt) {
  TagStreamerInfo(cl);
  return WriteVersion(cl ? cl->GetClassVersion() : Version_t(0), useBcnt);
}

// The returned position is meaningful only with a byte count. Without one it is 0, which is also a
// valid position, so the caller must remember which form it asked for.
UInt_t TBuffer::WriteVersion(Version_t version, Bool_t useBcnt) {
  UInt_t cntpos = 0;
  if (useBcnt) {
    cntpos = static_cast<UInt_t>(fPos);
    WriteUInt(0);  // patched by SetByteCount
  }
  WriteShort(version);
  return cntpos;
}

void TBuffer::SetByteCount(UInt_t cntpos, Bool_t) {
  // The count leaves out its own four bytes. With the placeholder at 10 and the position now at
  // 30, it is 16, stored as 0x40000010.
  size_t count = fPos - cntpos - 4;
  if (count >= kMaxMapCount) {
    Error("TBuffer::SetByteCount", "object of %zu bytes is too large to be written", count);
    count = 0;
  }
  uint32_t word = rootlite::io::ToBig(static_cast<uint32_t>(count) | kByteCountMask);
  std::memcpy(&fStore[cntpos], &word, 4);
}

// Tells the two layouts apart by the mask bit in the first four bytes. `start` receives the
// position of that first word, which is the base CheckByteCount measures from.
Version_t TBuffer::ReadVersion(UInt_t* start, UInt_t* bcnt, const char* className) {
  UInt_t startPos = static_cast<UInt_t>(fPos);
  UInt_t count = 0;
  UInt_t word = ReadUInt();
  if (word & kByteCountMask) {
    count = word & ~kByteCountMask;
    // A counted record holds at least the 2-byte version. The subtraction cannot wrap, as the four
    // bytes just read lie inside the buffer.
    if (count < 2 || count > fSize - startPos - 4)
      throw ReadError("byte count " + std::to_string(count) + " at offset " + std::to_string(startPos) +
                      (className ? std::string(" of ") + className : std::string()) + " points past the record");
  } else {
    fPos = startPos;  // a bare 16-bit version without byte count
  }
  Version_t version = ReadShort();
  // Classes without a ClassDef write version 0 followed by their checksum.
  if (version <= 0 && count >= 6) {
    UInt_t checksum = ReadUInt();
    Version_t v = (fSource && className) ? fSource->VersionForCheckSum(className, checksum) : Version_t(0);
    version = v > 0 ? v : Version_t(1);
  }
  if (start) *start = startPos;
  if (bcnt) *bcnt = count;
  return version;
}

// Must be given the values ReadVersion returned: start 10 and count 16 put the end at 30. Stopping
// short moves the position there, so the next read starts in the right place. A count of 0 means
// there is no end to check.
void TBuffer::CheckByteCount(UInt_t start, UInt_t bcnt, const char* className, Bool_t quiet) {
  if (!bcnt) return;
  size_t end = static_cast<size_t>(start) + 4 + bcnt;
  if (fPos == end) return;
  if (fPos > end)
    throw ReadError(std::string("object of class ") + (className ? className : "?") + " read " +
                    std::to_string(fPos - end) + " bytes too many");
  if (!quiet)
    Warning("TBuffer::CheckByteCount", "object of class %s read too few bytes: %zu instead of %u",
            className ? className : "?", fPos - start - 4, bcnt);
  fPos = end;
}

// ---- objects through pointers --------------------------------------------------------------------

void TBuffer::MapObject(const TObject* obj, UInt_t tag) {
  if (IsWriting()) fWrittenObjects[obj] = tag;
  else fReadObjects[tag] = const_cast<TObject*>(obj);
}

void TBuffer::WriteClass(const char* className) {
  auto it = fWrittenClasses.find(className);
  if (it != fWrittenClasses.end()) {
    WriteUInt(it->second | kClassMask);
    return;
  }
  // The tag is taken before the marker is written, so it names the marker's own position. A class
  // first written at offset 4 gets tag 6 with no displacement, and later uses write 0x80000006.
  // The added 2 keeps position 0 from yielding tag 0, which means null.
  UInt_t tag = static_cast<UInt_t>(fPos) + kMapOffset + static_cast<UInt_t>(fDisplacement);
  WriteUInt(kNewClassTag);
  WriteBytes(className, std::strlen(className) + 1);
  fWrittenClasses.emplace(className, tag);
}

void TBuffer::WriteObjectAny(const TObject* obj) {
  if (!obj) {
    WriteUInt(0);
    return;
  }
  auto it = fWrittenObjects.find(obj);
  if (it != fWrittenObjects.end()) {
    WriteUInt(it->second);
    return;
  }
  UInt_t cntpos = static_cast<UInt_t>(fPos);
  WriteUInt(0);
  WriteClass(obj->ClassName());
  // Registered before streaming the members, so that a pointer back to this object from inside it
  // becomes a reference instead of endless recursion. An object starting at 0 gets tag 2.
  fWrittenObjects.emplace(obj, cntpos + kMapOffset + static_cast<UInt_t>(fDisplacement));
  const_cast<TObject*>(obj)->Streamer(*this);
  SetByteCount(cntpos);
}

// Sorts the leading word into null, object reference, new class or known class. For null and
// references the returned name is empty, so callers must look at those outputs first.
std::string TBuffer::ReadClassTag(UInt_t* byteCount, Bool_t* isNull, UInt_t* referenceTag) {
  *isNull = kFALSE;
  *referenceTag = 0;
  *byteCount = 0;
  UInt_t startPos = static_cast<UInt_t>(fPos);
  UInt_t word = ReadUInt();
  UInt_t tag = word;
  // The new-class marker has all bits set, the byte-count bit among them, so it has to be excluded
  // explicitly.
  if ((word & kByteCountMask) && word != kNewClassTag) {
    *byteCount = word & ~kByteCountMask;
    if (*byteCount > fSize - startPos - 4)
      throw ReadError("byte count of an object at offset " + std::to_string(startPos) + " points past the record");
    tag = ReadUInt();
  }
  if (!(tag & kClassMask)) {  // an object reference (0 = null)
    if (tag == 0) *isNull = kTRUE;
    else *referenceTag = tag;
    return {};
  }
  if (tag == kNewClassTag) {
    // Rebuilds the tag WriteClass assigned: the position is now just past the marker, so 4 is
    // taken off. A marker at offset 4 leaves the position at 8, giving 8 - 4 + 2 = 6.
    UInt_t classTag = static_cast<UInt_t>(fPos) - 4 + kMapOffset + static_cast<UInt_t>(fDisplacement);
    const uint8_t* begin = fRead + fPos;
    // The search for the terminating zero is bounded by the record, and names over 255 characters
    // are refused.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(begin, 0, fSize - fPos));
    if (!end || end - begin > 255) throw ReadError("unterminated class name at offset " + std::to_string(fPos));
    std::string name(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
    fPos += name.size() + 1;
    fReadClasses[classTag] = name;
    return name;
  }
  UInt_t classTag = tag & ~kClassMask;
  auto it = fReadClasses.find(classTag);
  if (it == fReadClasses.end())
    throw ReadError("reference to an unknown class tag " + std::to_string(classTag) + " at offset " + std::to_string(startPos));
  return it->second;
}

void TBuffer::CheckObjectEnd(const char* className) const {
  if (fObjectEnd && fPos > fObjectEnd) throw ReadError(std::string("object of class ") + className + " overran its byte count");
}

// Drops entries by tag range, from `pos` up to the current position, so call it before moving the
// position back. From 100 to 180 without displacement, tags 102 to 182 go. Class names stay known,
// since later records may still refer to them.
void TBuffer::ForgetObjectsReadSince(size_t pos) {
  const UInt_t first = static_cast<UInt_t>(pos) + kMapOffset + static_cast<UInt_t>(fDisplacement);
  const UInt_t last = static_cast<UInt_t>(fPos) + kMapOffset + static_cast<UInt_t>(fDisplacement);
  std::erase_if(fReadObjects, [&](const auto& entry) { return entry.first >= first && entry.first <= last; });
}

// Call it straight after reading the object: everything mapped from its start to the current
// position is forgotten, including objects read after it. The entries go before the deletion, so
// the map does not keep dangling pointers.
void TBuffer::DeleteReadObject(TObject* obj) {
  if (!obj) return;
  UInt_t tag = 0;
  for (const auto& [t, o] : fReadObjects)
    if (o == obj) tag = t;
  if (tag) ForgetObjectsReadSince(tag - kMapOffset - static_cast<UInt_t>(fDisplacement));
  TCollection::DeleteRead(obj);
}

TObject* TBuffer::ReadOwnedObject() {
  const size_t at = fPos;
  TObject* obj = ReadObjectAny();
  // A new object is mapped under the position where its read began, while a reference resolves to
  // an object mapped under another position. That difference decides ownership.
  if (!obj || !BuiltAt(obj, at)) return nullptr;
  if (auto* collection = dynamic_cast<TCollection*>(obj)) collection->TakeOverReadElements();
  return obj;
}

TObject* TBuffer::ReadObjectAny() {
  UInt_t startPos = static_cast<UInt_t>(fPos);
  UInt_t bcnt;
  Bool_t isNull;
  UInt_t ref;
  std::string className = ReadClassTag(&bcnt, &isNull, &ref);
  if (isNull) return nullptr;
  if (ref) {
    auto it = fReadObjects.find(ref);
    if (it == fReadObjects.end()) {
      // A reference to an object we could not build (unknown class): nothing to point to.
      return nullptr;
    }
    return it->second;
  }
  // The byte count starts after its own word, hence the 4. Zero means the end is unknown, which
  // turns off the end checks below.
  size_t objEnd = bcnt ? static_cast<size_t>(startPos) + 4 + bcnt : 0;
  TClass* cl = TClass::GetClass(className);
  TObject* obj = cl ? cl->New() : nullptr;
  if (!obj) {
    // No C++ class: read it by the layout the file describes, as a stand-in object.
    obj = rootlite::io::ReadUnknownObject(*this, className, fParent);
    if (obj) {
      MapObject(obj, startPos + kMapOffset + static_cast<UInt_t>(fDisplacement));
      if (objEnd) fPos = objEnd;
      return obj;
    }
  }
  if (!obj) {
    // Without a byte count there is no telling where the next value begins, so reading cannot go
    // on.
    if (!objEnd) throw ReadError("object of unknown class " + className + " without byte count");
    Warning("TBuffer::ReadObjectAny", "skipping object of class %s, which this program cannot read", className.c_str());
    // An absolute position, so it holds wherever the attempt to read the unknown class stopped.
    fPos = objEnd;
    return nullptr;
  }
  // Mapped before streaming, matching the writer, so references to this object from its own
  // members resolve.
  fReadObjects[startPos + kMapOffset + static_cast<UInt_t>(fDisplacement)] = obj;
  // Objects nest, so the outer limit is saved and put back on both the normal and the exception
  // path. Otherwise CheckObjectEnd would test the outer object against the end of an inner one.
  const size_t enclosingEnd = fObjectEnd;
  fObjectEnd = objEnd;
  try {
    obj->Streamer(*this);
  } catch (...) {
    // Whatever was read inside it goes with it.
    fObjectEnd = enclosingEnd;
    ForgetObjectsReadSince(startPos);
    TCollection::DeleteRead(obj);
    throw;
  }
  fObjectEnd = enclosingEnd;
  // Unread trailing bytes are skipped without a warning. Reading too far has consumed bytes of
  // whatever follows, so the object is dropped and the read fails.
  if (objEnd && fPos != objEnd) {
    if (fPos > objEnd) {
      ForgetObjectsReadSince(startPos);
      TCollection::DeleteRead(obj);
      throw ReadError("object of class " + className + " overran its byte count");
    }
    fPos = objEnd;
  }
  return obj;
}
