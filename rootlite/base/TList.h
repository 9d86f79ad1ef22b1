// Doubly linked list of objects with a per-entry option string (ROOT's TList), and THashList,
// which adds constant-time lookup by name and by pointer for the lists of directories.
#pragma once
#include <string>
#include <unordered_map>

#include "TCollection.h"

class TObjLink {
 public:
  TObjLink(TObject* obj, const char* opt) : fObject(obj), fOption(opt ? opt : "") {}
  TObject* GetObject() const { return fObject; }
  TObject*& GetObjectRef() { return fObject; }
  TObjLink* Next() const { return fNext; }
  TObjLink* Prev() const { return fPrev; }
  Option_t* GetOption() const { return fOption.c_str(); }
  void SetOption(Option_t* opt) { fOption = opt ? opt : ""; }

 private:
  friend class TList;
  TObject* fObject;
  std::string fOption;
  TObjLink* fNext = nullptr;
  TObjLink* fPrev = nullptr;
};

class TList : public TSeqCollection {
 public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  ~TList() override;

  void Add(TObject* obj) override { AddLast(obj); }
  void Add(TObject* obj, Option_t* opt) { AddLast(obj, opt); }
  void AddFirst(TObject* obj) override { AddFirst(obj, ""); }
  void AddFirst(TObject* obj, Option_t* opt);
  void AddLast(TObject* obj) override { AddLast(obj, ""); }
  void AddLast(TObject* obj, Option_t* opt);
  void AddBefore(const TObject* before, TObject* obj);
  void AddBefore(TObjLink* before, TObject* obj);
  void AddAfter(const TObject* after, TObject* obj);
  TObject* Remove(TObject* obj) override;
  TObject* Remove(TObjLink* lnk);
  TObject* RemoveFirst() { return fFirst ? Remove(fFirst) : nullptr; }
  void Clear(Option_t* option = "") override;
  void Delete(Option_t* option = "") override;
  TObject* FindObject(const char* name) const override;
  TObject* FindObject(const TObject* obj) const override;
  virtual TObjLink* FindLink(const TObject* obj) const;
  Int_t GetSize() const override { return fSize; }
  TObject* At(Int_t i) const override;
  TObject* First() const override { return fFirst ? fFirst->fObject : nullptr; }
  TObject* Last() const override { return fLast ? fLast->fObject : nullptr; }
  TObjLink* FirstLink() const { return fFirst; }
  TObjLink* LastLink() const { return fLast; }
  TObject* After(const TObject* obj) const;
  TObject* Before(const TObject* obj) const;
  void RecursiveRemove(TObject* obj) override;
  void RemoveElementsReadElsewhere() override;

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  // Range-for over the objects.
  class iterator {
   public:
    explicit iterator(TObjLink* l) : fLink(l) {}
    TObject* operator*() const { return fLink->GetObject(); }
    iterator& operator++() { fLink = fLink->Next(); return *this; }
    bool operator!=(const iterator& o) const { return fLink != o.fLink; }

   private:
    TObjLink* fLink;
  };
  iterator begin() const { return iterator(fFirst); }
  iterator end() const { return iterator(nullptr); }

  ClassDefOverride(TList, 5)

 protected:
  // Hooks for THashList's indexes.
  virtual void Linked(TObjLink*) {}
  virtual void Unlinked(TObjLink*) {}

 private:
  void Insert(TObjLink* lnk, TObjLink* before);
  TObjLink* fFirst = nullptr;
  TObjLink* fLast = nullptr;
  Int_t fSize = 0;
  // Last position handed out by At(), so that sequential At(i) / TIter walks stay O(1).
  mutable TObjLink* fCursor = nullptr;
  mutable Int_t fCursorIndex = -1;
};

class THashList : public TList {
 public:
  THashList() = default;
  ~THashList() override;
  TObject* FindObject(const char* name) const override;
  TObject* FindObject(const TObject* obj) const override;
  TObjLink* FindLink(const TObject* obj) const override;
  // Re-reads every object's name (after names changed while in the list).
  void Rehash();
  void Streamer(TBuffer& b) override { TList::Streamer(b); }

  ClassDefOverride(THashList, 0)

 protected:
  void Linked(TObjLink* lnk) override;
  void Unlinked(TObjLink* lnk) override;

 private:
  std::unordered_map<const TObject*, TObjLink*> fByObject;
  std::unordered_multimap<std::string, TObjLink*> fByName;
};
