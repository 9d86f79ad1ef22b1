// Containers of TObject pointers with ROOT's interface: TCollection (abstract), TSeqCollection,
// iteration with TIter and range-for.
#pragma once
#include "TObject.h"
#include "TString.h"

#include <unordered_set>
#include <vector>

class TIterator;

class TCollection : public TObject {
 public:
  ~TCollection() override = default;
  virtual void Add(TObject* obj) = 0;
  virtual TObject* Remove(TObject* obj) = 0;
  virtual void Clear(Option_t* option = "") = 0;
  virtual void Delete(Option_t* option = "") = 0;
  virtual TObject* FindObject(const char* name) const = 0;
  virtual TObject* FindObject(const TObject* obj) const = 0;
  virtual Int_t GetSize() const = 0;
  virtual Int_t GetEntries() const { return GetSize(); }
  // Element i in iteration order (nullptr past the end).
  virtual TObject* At(Int_t i) const = 0;
  Bool_t Contains(const char* name) const { return FindObject(name) != nullptr; }
  Bool_t Contains(const TObject* obj) const { return FindObject(obj) != nullptr; }
  Bool_t IsEmpty() const { return GetSize() == 0; }
  // An owning collection deletes its elements when cleared or destroyed.
  virtual void SetOwner(Bool_t enable = kTRUE) { fOwner = enable; }
  Bool_t IsOwner() const { return fOwner; }
  void SetName(const char* name) { fName = name; }
  const char* GetName() const override { return fName.Data(); }
  Bool_t IsFolder() const override { return kTRUE; }
  void ls(Option_t* option = "") const override;
  void Print(Option_t* option = "") const override;

  ClassDefOverride(TCollection, 3)

 protected:
  // For the streamers, at the end of a read: the elements it built itself, each once (the other
  // elements it holds are references to objects read before); `held` counts what it holds.
  void NoteRead(std::vector<TObject*> built, Int_t held);
  // For Clear and Delete: what the collection holds now was not read.
  void ForgetRead() {
    fReadBuilt.clear();
    fWasRead = fReadItsElements = kFALSE;
  }
  // For RemoveElementsReadElsewhere: calls walk(keep) to walk the places, where keep(element)
  // says whether the element stays (the first place of one the read built).
  template <class Walk> void KeepOnlyBuilt(Walk walk) {
    if (!fWasRead) return;
    std::unordered_set<TObject*> unclaimed(fReadBuilt.begin(), fReadBuilt.end());
    fReadBuilt.clear();
    walk([&](TObject* element) {
      const bool keep = element && unclaimed.erase(element) > 0;
      if (keep) fReadBuilt.push_back(element);
      return keep;
    });
    fReadItsElements = kTRUE;
  }
  std::vector<TObject*> fReadBuilt;  // see NoteRead
  Bool_t fWasRead = kFALSE;
  Bool_t fReadItsElements = kFALSE;  // see ReadItsElements

 public:
  // True when the collection's last read built each of its elements itself, none being a
  // reference to an object read before: it may own them as they are.
  Bool_t ReadItsElements() const { return fReadItsElements; }
  // Empties the places of the elements the last read did not build itself (references to objects
  // read before, owned where they were read) and those repeating an element, so that the
  // collection may own what is left. Nothing for a collection that was not read.
  virtual void RemoveElementsReadElsewhere() = 0;
  // Makes the collection the owner of the elements its last read built, leaving out those it
  // only referred to, and so each such element that is a collection in turn (a list of arrays):
  // for whoever takes over what a read built.
  void TakeOverReadElements();
  // Deletes an object a read built when no one took it over: a collection takes the elements it
  // built itself along (nobody else holds them).
  static void DeleteRead(TObject* obj) {
    if (auto* collection = dynamic_cast<TCollection*>(obj)) collection->TakeOverReadElements();
    delete obj;
  }
  TString fName;
  Bool_t fOwner = kFALSE;
};

class TSeqCollection : public TCollection {
 public:
  virtual void AddFirst(TObject* obj) = 0;
  virtual void AddLast(TObject* obj) = 0;
  virtual TObject* First() const = 0;
  virtual TObject* Last() const = 0;
  virtual Int_t IndexOf(const TObject* obj) const;
  ClassDefOverride(TSeqCollection, 0)
};

// ROOT's forward iterator over a collection: TIter next(list); while ((obj = next())) ...
class TIter {
 public:
  explicit TIter(const TCollection* col) : fCol(col) {}
  TIter(const TCollection& col) : fCol(&col) {}
  TObject* Next() { return fCol ? fCol->At(fIndex++) : nullptr; }
  TObject* operator()() { return Next(); }
  void Reset() { fIndex = 0; }

 private:
  const TCollection* fCol;
  Int_t fIndex = 0;
};
