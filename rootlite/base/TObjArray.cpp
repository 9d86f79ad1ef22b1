#include "TObjArray.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"

ClassImpBases(TObjArray, "TSeqCollection")

TObjArray::TObjArray(Int_t capacity, Int_t lowerBound) : fLowerBound(lowerBound) {
  fCont.assign(static_cast<size_t>(capacity > 0 ? capacity : 0), nullptr);
}

TObjArray::~TObjArray() { Clear(); }

void TObjArray::AddLast(TObject* obj) { AddAt(obj, fLowerBound + fLast + 1); }

void TObjArray::AddAt(TObject* obj, Int_t idx) {
  Int_t i = idx - fLowerBound;
  if (i < 0) {
    Error("TObjArray::AddAt", "index %d out of bounds (lower bound %d)", idx, fLowerBound);
    return;
  }
  if (i >= GetSize()) Expand(std::max(i + 1, 2 * GetSize()));
  fCont[static_cast<size_t>(i)] = obj;
  if (obj && i > fLast) fLast = i;
  else if (!obj && i == fLast) UpdateLast();
}

TObject* TObjArray::RemoveAt(Int_t idx) {
  Int_t i = idx - fLowerBound;
  if (i < 0 || i >= GetSize()) return nullptr;
  TObject* obj = fCont[static_cast<size_t>(i)];
  fCont[static_cast<size_t>(i)] = nullptr;
  if (i == fLast) UpdateLast();
  return obj;
}

TObject* TObjArray::Remove(TObject* obj) {
  Int_t i = IndexOf(obj);
  return i == fLowerBound - 1 ? nullptr : RemoveAt(i);
}

void TObjArray::UpdateLast() {
  while (fLast >= 0 && !fCont[static_cast<size_t>(fLast)]) --fLast;
}

void TObjArray::Clear(Option_t*) {
  if (fOwner)
    for (TObject*& o : fCont) { delete o; o = nullptr; }
  std::fill(fCont.begin(), fCont.end(), nullptr);
  fLast = -1;
  ForgetRead();
}

void TObjArray::Delete(Option_t*) {
  for (TObject*& o : fCont) { delete o; o = nullptr; }
  fLast = -1;
  ForgetRead();
}

void TObjArray::Compress() {
  size_t j = 0;
  for (size_t i = 0; i < fCont.size(); ++i)
    if (fCont[i]) fCont[j++] = fCont[i];
  std::fill(fCont.begin() + static_cast<long>(j), fCont.end(), nullptr);
  fLast = static_cast<Int_t>(j) - 1;
}

void TObjArray::Expand(Int_t newSize) {
  if (newSize < 0) return;
  fCont.resize(static_cast<size_t>(newSize), nullptr);
  if (fLast >= newSize) { fLast = newSize - 1; UpdateLast(); }
}

Int_t TObjArray::GetEntries() const {
  Int_t n = 0;
  for (Int_t i = 0; i <= fLast; ++i) n += fCont[static_cast<size_t>(i)] != nullptr;
  return n;
}

TObject* TObjArray::FindObject(const char* name) const {
  for (Int_t i = 0; i <= fLast; ++i) {
    TObject* o = fCont[static_cast<size_t>(i)];
    if (o && std::strcmp(o->GetName(), name) == 0) return o;
  }
  return nullptr;
}

TObject* TObjArray::FindObject(const TObject* obj) const {
  Int_t i = IndexOf(obj);
  return i == fLowerBound - 1 ? nullptr : const_cast<TObject*>(obj);
}

Int_t TObjArray::IndexOf(const TObject* obj) const {
  for (Int_t i = 0; i <= fLast; ++i)
    if (fCont[static_cast<size_t>(i)] == obj) return i + fLowerBound;
  return fLowerBound - 1;
}

void TObjArray::RecursiveRemove(TObject* obj) {
  for (Int_t i = 0; i <= fLast; ++i)
    if (fCont[static_cast<size_t>(i)] == obj) fCont[static_cast<size_t>(i)] = nullptr;
  UpdateLast();
}

void TObjArray::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    Clear();
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TObjArray");
    if (v > 2) StreamTObject(b);
    if (v > 1) fName = b.ReadTString();
    Int_t n = b.ReadInt();
    const Int_t lowerBound = b.ReadInt();
    b.CheckCount(n, 4);
    // Indices are taken relative to the lower bound: one near the ends of the integers (a damaged
    // record; arrays in files start at 0) would make them overflow.
    constexpr Int_t kLargestLowerBound = 1 << 30;
    if (lowerBound < -kLargestLowerBound || lowerBound > kLargestLowerBound)
      throw rootlite::io::ReadError("array with the impossible lower bound " + std::to_string(lowerBound));
    fLowerBound = lowerBound;
    fCont.assign(static_cast<size_t>(n), nullptr);
    fLast = n - 1;
    // Elements read as new objects belong to no one else yet: on damage they are deleted here.
    std::vector<TObject*> built;
    try {
      for (Int_t i = 0; i < n; ++i) {
        const size_t at = b.Length();
        TObject* obj = b.ReadObjectAny();
        fCont[static_cast<size_t>(i)] = obj;
        if (obj && b.BuiltAt(obj, at)) built.push_back(obj);
      }
      UpdateLast();
      fSlotsOnDisk = n;
      b.CheckByteCount(start, bcnt, "TObjArray");
      b.CheckObjectEnd("TObjArray");
    } catch (...) {
      std::fill(fCont.begin(), fCont.end(), nullptr);
      fLast = -1;
      for (TObject* obj : built) TCollection::DeleteRead(obj);
      throw;
    }
    Int_t held = 0;
    for (TObject* obj : fCont) held += obj != nullptr;
    NoteRead(std::move(built), held);
  } else {
    UInt_t pos = b.WriteVersion(TObjArray::Class());
    StreamTObject(b);
    b.WriteTString(fName);
    b.WriteInt(fLast + 1);
    b.WriteInt(fLowerBound);
    for (Int_t i = 0; i <= fLast; ++i) b.WriteObjectAny(fCont[static_cast<size_t>(i)]);
    b.SetByteCount(pos);
  }
}

void TObjArray::DumpJSON(rootlite::JsonWriter& json) const {
  json.Member("name", fName.Data());
  json.Key("arr");
  json.BeginArray();
  for (Int_t i = 0; i < std::max(fLast + 1, std::min(fSlotsOnDisk, GetSize())); ++i) {
    TObject* o = fCont[static_cast<size_t>(i)];
    if (!o) { json.Null(); continue; }
    json.BeginObject(o->ClassName());
    o->DumpJSON(json);
    json.EndObject();
  }
  json.EndArray();
}

Int_t TObjArray::DeleteElementsItBuilt() {
  const std::unordered_set<TObject*> built(fReadBuilt.begin(), fReadBuilt.end());
  std::vector<TObject*> doomed;
  std::unordered_set<TObject*> seen;
  for (TObject*& slot : fCont) {
    if (!slot || !built.count(slot)) continue;
    if (seen.insert(slot).second) doomed.push_back(slot);
    slot = nullptr;
  }
  fReadBuilt.clear();
  UpdateLast();
  fReadItsElements = GetEntries() == 0;
  for (TObject* obj : doomed) TCollection::DeleteRead(obj);
  return static_cast<Int_t>(doomed.size());
}

void TObjArray::RemoveElementsReadElsewhere() {
  KeepOnlyBuilt([&](auto keep) {
    for (TObject*& slot : fCont)
      if (slot && !keep(slot)) slot = nullptr;
  });
  UpdateLast();
}
