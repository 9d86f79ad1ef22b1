// Branches of objects (ROOT's TBranchElement) and their leaves (TLeafElement).
//
// ROOT stores an object of a user class either whole in one branch, or split: a tree of
// branches with one branch per data member, each under the name ROOT gave it when writing
// ("hit.fEnergy", "fPos[3]"). The baskets of such a member branch hold, entry by entry, exactly
// what the class's streamer writes for that member, so a member of a basic type, a fixed array of
// one, a TString, a std::string or a std::vector of a basic type reads like any column; so does a
// branch holding whole std::vector<T> of a basic T or whole strings. When a
// tree is read, those member branches become columns of the tree under ROOT's names; branches
// holding anything else (whole objects, split collections of objects) are named in a message and
// left out, and the tree's other branches are read.
#pragma once
#include <string>
#include <vector>

#include "TBranch.h"
#include "TLeaf.h"

class TFile;
class TStreamerElement;

class TLeafElement : public TLeaf {
 public:
  TLeafElement() = default;
  TLeafElement(TBranch* parent, const char* name, Int_t id, Int_t type);

  // Prepares the leaf to decode (and encode) the values of `element`. False, with the reason in
  // `why`, when the member is not of a kind a column holds.
  Bool_t SetElement(const TStreamerElement& element, std::string& why);
  Int_t GetID() const { return fID; }
  Int_t GetType() const { return fType; }
  // True for a std::vector member: each entry has its own number of elements.
  Bool_t HasVariableLength() const override { return fShape == Shape::kVector; }

  const char* GetTypeName() const override { return fTypeName.c_str(); }
  char GetTypeLetter() const override { return fLetter; }
  Double_t GetValue(Int_t i = 0) const override;
  std::string GetValueString(Int_t i = 0) const override;
  // A scalar or fixed-array member binds to a variable of the member's type; vectors and strings
  // are read into the leaf's own storage.
  void SetAddress(void* address) override;
  // Filling a vector or string member: `object` is the std::vector, std::string or TString.
  void FillFrom(void* object) { fObject = object; }

  void FillBasket(TBuffer& b) override;
  Bool_t ReadBasket(const uint8_t*& p, const uint8_t* entryEnd) override;
  size_t ReadValueText(const char*, const char*, Int_t) override { return 0; }

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TLeafElement, 1)

 private:
  enum class Shape { kNone, kValues, kTString, kStdString, kVector };
  // Element type code of the values as stored (ROOT's numbering: 8 double, 9 Double32_t ...).
  Int_t fDiskType = 0;
  Shape fShape = Shape::kNone;
  std::string fTypeName = "";
  char fLetter = 0;
  std::string fText;  // the string of the current entry
  void* fObject = nullptr;  // the std::vector, std::string or TString filled from (not owned)

  // Persistent.
  Int_t fID = -1;    // the member's place in the class's description
  Int_t fType = -1;  // its element type code
};

class TBranchElement : public TBranch {
 public:
  TBranchElement();
  // A branch for data member `member` of class `className`, as the layer's description of that
  // class lists it (split object: one branch per member), named `name` and filled from `address`
  // (the member's own type: T, T[n], TString, std::string or std::vector<T>). Invalid (no leaves)
  // when the class or member is unknown or the member is of another kind.
  TBranchElement(TTree* tree, const char* name, const char* className, const char* member, void* address,
                 Int_t basketsize = 32000);
  // The top of a split object of class `className` (its members' branches go below it), or with
  // `split` false a branch holding whole objects of that class; a std::vector of a basic type (or a
  // std::string) is filled from `address`.
  TBranchElement(TTree* tree, const char* name, const char* className, Bool_t split, void* address = nullptr);
  ~TBranchElement() override;

  const char* GetClassName() const { return fClassName.Data(); }
  Int_t GetID() const { return fID; }
  Int_t GetType() const { return fType; }
  Int_t GetStreamerType() const { return fStreamerType; }

  // Detaches from this branch and its sub-branches every member branch that reads as a column
  // (with `file`'s descriptions of the classes) and appends it to `columns`; each branch that
  // cannot be read is appended to `unread` with the reason.
  void TakeColumns(TFile* file, std::vector<TBranch*>& columns, std::vector<std::pair<std::string, std::string>>& unread);

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TBranchElement, 10)

 private:
  // Persistent (ROOT's TBranchElement v10 members).
  TString fClassName;   // class of the object, or of the object holding the member
  TString fParentName;  // class of the parent branch's object
  TString fClonesName;  // class of the elements of a TClonesArray or collection
  UInt_t fCheckSum = 0;
  Int_t fClassVersion = 0;
  Int_t fID = -1;            // member's place in the class's description; -1 for a whole object
  Int_t fType = 0;           // 0 member or whole object, 1 base, 2 object member, 3/4 collection, 31/41 their members
  Int_t fStreamerType = -1;  // the member's element type code
  Int_t fMaximum = 0;
  TBranchElement* fBranchCount = nullptr;   // not owned
  TBranchElement* fBranchCount2 = nullptr;  // not owned
};
