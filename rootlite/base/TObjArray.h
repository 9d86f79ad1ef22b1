// Array of object pointers with a lower bound (ROOT's TObjArray).
#pragma once
#include <vector>

#include "TCollection.h"

class TObjArray : public TSeqCollection {
 public:
  explicit TObjArray(Int_t capacity = 16, Int_t lowerBound = 0);
  TObjArray(const TObjArray&) = delete;
  TObjArray& operator=(const TObjArray&) = delete;
  ~TObjArray() override;

  void Add(TObject* obj) override { AddLast(obj); }
  void AddFirst(TObject* obj) override { AddAt(obj, fLowerBound); }
  void AddLast(TObject* obj) override;
  void AddAt(TObject* obj, Int_t idx);
  void AddAtAndExpand(TObject* obj, Int_t idx) { AddAt(obj, idx); }
  TObject* RemoveAt(Int_t idx);
  void RemoveElementsReadElsewhere() override;
  // Deletes the objects the last read built itself, keeping the references to objects read
  // before, for an array that only refers to what others own. Returns how many it deleted.
  Int_t DeleteElementsItBuilt();
  TObject* Remove(TObject* obj) override;
  void Clear(Option_t* option = "") override;
  void Delete(Option_t* option = "") override;
  void Compress();
  void Expand(Int_t newSize);
  TObject* FindObject(const char* name) const override;
  TObject* FindObject(const TObject* obj) const override;
  Int_t GetSize() const override { return static_cast<Int_t>(fCont.size()); }
  // Number of non-empty slots.
  Int_t GetEntries() const override;
  // Index of the last slot plus one, empty slots included.
  Int_t GetEntriesFast() const { return fLast + 1; }
  Int_t GetLast() const { return fLast; }
  Int_t GetLowerBound() const { return fLowerBound; }
  TObject* At(Int_t idx) const override { return UncheckedAt(idx - fLowerBound); }
  TObject* UncheckedAt(Int_t i) const { return (i >= 0 && i < GetSize()) ? fCont[static_cast<size_t>(i)] : nullptr; }
  TObject* operator[](Int_t idx) const { return At(idx); }
  TObject* First() const override { return UncheckedAt(0); }
  TObject* Last() const override { return fLast >= 0 ? fCont[static_cast<size_t>(fLast)] : nullptr; }
  Int_t IndexOf(const TObject* obj) const override;
  void RecursiveRemove(TObject* obj) override;
  TObject** begin() { return fCont.data(); }
  TObject** end() { return fCont.data() + fLast + 1; }

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TObjArray, 3)

 private:
  void UpdateLast();
  std::vector<TObject*> fCont;
  Int_t fLowerBound;
  Int_t fLast = -1;
  Int_t fSlotsOnDisk = 0;  // slots the array had in the file it was read from, empty ones included
};
