#include "TList.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"

ClassImpBases(TCollection, "TObject")
ClassImpBases(TSeqCollection, "TCollection")
ClassImpBases(TList, "TSeqCollection")
ClassImpBases(THashList, "TList")

void TCollection::ls(Option_t* option) const {
  for (Int_t i = 0; i < GetSize(); ++i)
    if (TObject* o = At(i)) o->ls(option);
}
void TCollection::Print(Option_t* option) const {
  std::printf("Collection name='%s', class='%s', size=%d\n", GetName(), ClassName(), GetSize());
  for (Int_t i = 0; i < GetSize(); ++i)
    if (TObject* o = At(i)) o->Print(option);
}

void TCollection::NoteRead(std::vector<TObject*> built, Int_t held) {
  fReadItsElements = built.size() == static_cast<size_t>(held);
  fReadBuilt = std::move(built);
  fWasRead = kTRUE;
}

void TCollection::TakeOverReadElements() {
  if (!fWasRead) return;
  RemoveElementsReadElsewhere();
  SetOwner(kTRUE);
  for (TObject* element : fReadBuilt)
    if (auto* collection = dynamic_cast<TCollection*>(element)) collection->TakeOverReadElements();
}

Int_t TSeqCollection::IndexOf(const TObject* obj) const {
  for (Int_t i = 0; i < GetSize(); ++i)
    if (At(i) == obj) return i;
  return -1;
}

TList::~TList() { Clear(); }

void TList::Insert(TObjLink* lnk, TObjLink* before) {
  if (!before) {  // append
    lnk->fPrev = fLast;
    if (fLast) fLast->fNext = lnk;
    else fFirst = lnk;
    fLast = lnk;
  } else {
    lnk->fNext = before;
    lnk->fPrev = before->fPrev;
    if (before->fPrev) before->fPrev->fNext = lnk;
    else fFirst = lnk;
    before->fPrev = lnk;
  }
  ++fSize;
  fCursor = nullptr;
  Linked(lnk);
}

void TList::AddFirst(TObject* obj, Option_t* opt) {
  if (obj) Insert(new TObjLink(obj, opt), fFirst);
}
void TList::AddLast(TObject* obj, Option_t* opt) {
  if (obj) Insert(new TObjLink(obj, opt), nullptr);
}
void TList::AddBefore(const TObject* before, TObject* obj) {
  if (!obj) return;
  TObjLink* at = before ? FindLink(before) : fFirst;
  Insert(new TObjLink(obj, ""), at ? at : fFirst);
}
void TList::AddBefore(TObjLink* before, TObject* obj) {
  if (obj) Insert(new TObjLink(obj, ""), before ? before : fFirst);
}
void TList::AddAfter(const TObject* after, TObject* obj) {
  if (!obj) return;
  TObjLink* at = after ? FindLink(after) : fLast;
  Insert(new TObjLink(obj, ""), at ? at->fNext : nullptr);
}

TObject* TList::Remove(TObjLink* lnk) {
  if (!lnk) return nullptr;
  Unlinked(lnk);
  if (lnk->fPrev) lnk->fPrev->fNext = lnk->fNext;
  else fFirst = lnk->fNext;
  if (lnk->fNext) lnk->fNext->fPrev = lnk->fPrev;
  else fLast = lnk->fPrev;
  --fSize;
  fCursor = nullptr;
  TObject* obj = lnk->fObject;
  delete lnk;
  return obj;
}

TObject* TList::Remove(TObject* obj) { return obj ? Remove(FindLink(obj)) : nullptr; }

TObjLink* TList::FindLink(const TObject* obj) const {
  for (TObjLink* l = fFirst; l; l = l->fNext)
    if (l->fObject == obj) return l;
  return nullptr;
}

void TList::Clear(Option_t*) {
  while (fFirst) {
    TObject* obj = Remove(fFirst);
    if (fOwner && obj) delete obj;
  }
  ForgetRead();
}

void TList::Delete(Option_t*) {
  while (fFirst) {
    TObject* obj = Remove(fFirst);
    delete obj;
  }
  ForgetRead();
}

void TList::RemoveElementsReadElsewhere() {
  KeepOnlyBuilt([&](auto keep) {
    for (TObjLink* l = fFirst; l;) {
      TObjLink* next = l->fNext;
      if (!keep(l->fObject)) Remove(l);
      l = next;
    }
  });
}

void TList::RecursiveRemove(TObject* obj) {
  for (TObjLink* l = fFirst; l;) {
    TObjLink* next = l->fNext;
    if (l->fObject == obj) Remove(l);
    l = next;
  }
}

TObject* TList::FindObject(const char* name) const {
  if (!name) return nullptr;
  for (TObjLink* l = fFirst; l; l = l->fNext)
    if (l->fObject && std::strcmp(l->fObject->GetName(), name) == 0) return l->fObject;
  return nullptr;
}

TObject* TList::FindObject(const TObject* obj) const {
  TObjLink* l = FindLink(obj);
  return l ? l->fObject : nullptr;
}

TObject* TList::At(Int_t i) const {
  if (i < 0 || i >= fSize) return nullptr;
  TObjLink* l;
  Int_t k;
  if (fCursor && fCursorIndex <= i) {
    l = fCursor;
    k = fCursorIndex;
  } else {
    l = fFirst;
    k = 0;
  }
  while (k < i) { l = l->fNext; ++k; }
  fCursor = l;
  fCursorIndex = i;
  return l->fObject;
}

TObject* TList::After(const TObject* obj) const {
  TObjLink* l = FindLink(obj);
  return l && l->fNext ? l->fNext->fObject : nullptr;
}
TObject* TList::Before(const TObject* obj) const {
  TObjLink* l = FindLink(obj);
  return l && l->fPrev ? l->fPrev->fObject : nullptr;
}

void TList::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    Clear();
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TList");
    if (v > 3) {
      StreamTObject(b);
      fName = b.ReadTString();
    }
    Int_t n = b.ReadInt();
    b.CheckCount(n, 4);
    // Elements read as new objects belong to no one else yet: on damage they are deleted here.
    std::vector<TObject*> built;
    try {
      for (Int_t i = 0; i < n; ++i) {
        const size_t at = b.Length();
        TObject* obj = b.ReadObjectAny();
        if (obj && b.BuiltAt(obj, at)) built.push_back(obj);
        std::string opt;
        if (v > 3) opt = b.ReadStdString();
        if (obj) AddLast(obj, opt.c_str());
      }
      b.CheckByteCount(start, bcnt, "TList");
      b.CheckObjectEnd("TList");
    } catch (...) {
      const Bool_t owner = fOwner;
      fOwner = kFALSE;
      Clear();
      fOwner = owner;
      for (TObject* obj : built) TCollection::DeleteRead(obj);
      throw;
    }
    NoteRead(std::move(built), fSize);
  } else {
    // THashList has no streamer of its own: ROOT streams it as a TList, with TList's version
    // (its own is 0, which a reader takes for a class without a version and looks for a checksum).
    b.TagStreamerInfo(IsA());
    UInt_t pos = b.WriteVersion(TList::Class());
    StreamTObject(b);
    b.WriteTString(fName);
    b.WriteInt(fSize);
    for (TObjLink* l = fFirst; l; l = l->fNext) {
      b.WriteObjectAny(l->fObject);
      b.WriteStdString(l->fOption);
    }
    b.SetByteCount(pos);
  }
}

void TList::DumpJSON(rootlite::JsonWriter& json) const {
  TObject::DumpJSON(json);
  json.Member("name", fName.Data());
  json.Key("arr");
  json.BeginArray();
  for (TObjLink* l = fFirst; l; l = l->fNext) {
    json.BeginObject(l->fObject->ClassName());
    l->fObject->DumpJSON(json);
    json.EndObject();
  }
  json.EndArray();
  json.Key("opt");
  json.BeginArray();
  for (TObjLink* l = fFirst; l; l = l->fNext) json.Value(l->GetOption());
  json.EndArray();
}

THashList::~THashList() { Clear(); }

void THashList::Linked(TObjLink* lnk) {
  fByObject[lnk->GetObject()] = lnk;
  fByName.emplace(lnk->GetObject()->GetName(), lnk);
}

void THashList::Unlinked(TObjLink* lnk) {
  fByObject.erase(lnk->GetObject());
  auto range = fByName.equal_range(lnk->GetObject()->GetName());
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == lnk) { fByName.erase(it); return; }
  // The object was renamed while listed: find its entry the slow way.
  for (auto it = fByName.begin(); it != fByName.end(); ++it)
    if (it->second == lnk) { fByName.erase(it); return; }
}

TObjLink* THashList::FindLink(const TObject* obj) const {
  auto it = fByObject.find(obj);
  return it == fByObject.end() ? nullptr : it->second;
}

TObject* THashList::FindObject(const TObject* obj) const {
  TObjLink* l = FindLink(obj);
  return l ? l->GetObject() : nullptr;
}

TObject* THashList::FindObject(const char* name) const {
  if (!name) return nullptr;
  auto range = fByName.equal_range(name);
  TObjLink* first = nullptr;
  // Several objects of one name: the one nearest the front of the list, as a linear scan finds.
  for (auto it = range.first; it != range.second; ++it) {
    if (std::strcmp(it->second->GetObject()->GetName(), name) != 0) continue;
    if (!first) { first = it->second; continue; }
    for (TObjLink* l = FirstLink(); l; l = l->Next()) {
      if (l == it->second) { first = l; break; }
      if (l == first) break;
    }
  }
  return first ? first->GetObject() : nullptr;
}

void THashList::Rehash() {
  fByName.clear();
  for (TObjLink* l = FirstLink(); l; l = l->Next()) fByName.emplace(l->GetObject()->GetName(), l);
}
