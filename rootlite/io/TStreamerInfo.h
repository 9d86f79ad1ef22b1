// Descriptions of on-disk class layouts (ROOT's TStreamerInfo and TStreamerElement family).
// Every file carries them in its "StreamerInfo" record, so that any reader can decode the
// objects. The layer describes the classes it writes with a small text schema (see
// StreamerSchema.cpp), from which the infos and ROOT's class checksums are built.
#pragma once
#include <string>
#include <vector>

#include "TNamed.h"
#include "TObjArray.h"

class TStreamerElement : public TNamed {
 public:
  // Element type codes as ROOT numbers them.
  enum EType {
    kBase = 0, kChar = 1, kShort = 2, kInt = 3, kLong = 4, kFloat = 5, kCounter = 6, kCharStar = 7,
    kDouble = 8, kDouble32 = 9, kLegacyChar = 10, kUChar = 11, kUShort = 12, kUInt = 13, kULong = 14,
    kBits = 15, kLong64 = 16, kULong64 = 17, kBool = 18, kFloat16 = 19,
    kOffsetL = 20, kOffsetP = 40, kObject = 61, kAny = 62, kObjectp = 63, kObjectP = 64,
    kTString = 65, kTObject = 66, kTNamed = 67, kAnyp = 68, kAnyP = 69, kSTL = 500, kStreamLoop = 501
  };

  TStreamerElement() = default;
  TStreamerElement(const char* name, const char* title, Int_t type, const char* typeName, Int_t size)
      : TNamed(name, title), fType(type), fSize(size), fTypeName(typeName) {}

  Int_t GetType() const { return fType; }
  Int_t GetSize() const { return fSize; }
  Int_t GetArrayLength() const { return fArrayLength; }
  Int_t GetArrayDim() const { return fArrayDim; }
  Int_t GetMaxIndex(Int_t i) const { return (i >= 0 && i < 5) ? fMaxIndex[i] : 0; }
  const char* GetTypeName() const { return fTypeName.Data(); }
  void SetArrayDims(const std::vector<Int_t>& dims);
  void SetMaxIndex(Int_t i, Int_t v) { if (i >= 0 && i < 5) fMaxIndex[i] = v; }
  virtual Bool_t IsBase() const { return kFALSE; }

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TStreamerElement, 4)

 protected:
  Int_t fType = 0;
  Int_t fSize = 0;
  Int_t fArrayLength = 0;
  Int_t fArrayDim = 0;
  Int_t fMaxIndex[5] = {0, 0, 0, 0, 0};
  TString fTypeName;
};

class TStreamerBase : public TStreamerElement {
 public:
  TStreamerBase() = default;
  TStreamerBase(const char* name, const char* title, Int_t type, Int_t baseVersion, UInt_t baseCheckSum)
      : TStreamerElement(name, title, type, "BASE", 0), fBaseVersion(baseVersion) {
    fMaxIndex[1] = static_cast<Int_t>(baseCheckSum);
  }
  Int_t GetBaseVersion() const { return fBaseVersion; }
  UInt_t GetBaseCheckSum() const { return static_cast<UInt_t>(fMaxIndex[1]); }
  Bool_t IsBase() const override { return kTRUE; }
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;
  ClassDefOverride(TStreamerBase, 3)

 private:
  Int_t fBaseVersion = 0;
};

class TStreamerBasicType : public TStreamerElement {
 public:
  using TStreamerElement::TStreamerElement;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerBasicType, 2)
};

class TStreamerBasicPointer : public TStreamerElement {
 public:
  TStreamerBasicPointer() = default;
  TStreamerBasicPointer(const char* name, const char* title, Int_t type, const char* typeName,
                        const char* countName, const char* countClass, Int_t countVersion)
      : TStreamerElement(name, title, type, typeName, 8), fCountVersion(countVersion), fCountName(countName),
        fCountClass(countClass) {}
  const char* GetCountName() const { return fCountName.Data(); }
  const char* GetCountClass() const { return fCountClass.Data(); }
  Int_t GetCountVersion() const { return fCountVersion; }
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;
  ClassDefOverride(TStreamerBasicPointer, 2)

 protected:
  Int_t fCountVersion = 0;
  TString fCountName;
  TString fCountClass;
};

class TStreamerLoop : public TStreamerBasicPointer {
 public:
  using TStreamerBasicPointer::TStreamerBasicPointer;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerLoop, 2)
};

// Object members: by value (TObject-derived or not), by pointer, TString.
class TStreamerObject : public TStreamerElement {
 public:
  using TStreamerElement::TStreamerElement;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerObject, 2)
};
class TStreamerObjectAny : public TStreamerElement {
 public:
  using TStreamerElement::TStreamerElement;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerObjectAny, 2)
};
class TStreamerObjectPointer : public TStreamerElement {
 public:
  using TStreamerElement::TStreamerElement;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerObjectPointer, 2)
};
class TStreamerObjectAnyPointer : public TStreamerElement {
 public:
  using TStreamerElement::TStreamerElement;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerObjectAnyPointer, 2)
};
class TStreamerString : public TStreamerElement {
 public:
  using TStreamerElement::TStreamerElement;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerString, 2)
};

class TStreamerSTL : public TStreamerElement {
 public:
  TStreamerSTL() = default;
  TStreamerSTL(const char* name, const char* title, const char* typeName, Int_t stlType, Int_t ctype, Int_t size)
      : TStreamerElement(name, title, kSTL, typeName, size), fSTLtype(stlType), fCtype(ctype) {}
  Int_t GetSTLtype() const { return fSTLtype; }
  Int_t GetCtype() const { return fCtype; }
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;
  ClassDefOverride(TStreamerSTL, 3)

 protected:
  Int_t fSTLtype = 0;
  Int_t fCtype = 0;
};

class TStreamerSTLstring : public TStreamerSTL {
 public:
  using TStreamerSTL::TStreamerSTL;
  void Streamer(TBuffer& b) override;
  ClassDefOverride(TStreamerSTLstring, 2)
};

class TStreamerInfo : public TNamed {
 public:
  TStreamerInfo();
  TStreamerInfo(const char* className, Version_t classVersion);
  ~TStreamerInfo() override;

  Int_t GetClassVersion() const { return fClassVersion; }
  UInt_t GetCheckSum() const { return fCheckSum; }
  void SetCheckSum(UInt_t c) { fCheckSum = c; }
  TObjArray* GetElements() const { return fElements; }
  void AddElement(TStreamerElement* e) { fElements->Add(e); }
  // nullptr for an empty slot, and for an object of another class that a damaged record put among
  // the elements.
  TStreamerElement* GetElement(Int_t i) const { return dynamic_cast<TStreamerElement*>(fElements->At(i)); }
  Int_t GetNelements() const { return fElements->GetEntriesFast(); }
  // ROOT's class checksum computed from the elements (the kLatestCheckSum rule). Base
  // checksums come from the base elements; `isCollection` skips them as ROOT does for STL.
  UInt_t ComputeCheckSum() const;

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;
  void ls(Option_t* option = "") const override;

  ClassDefOverride(TStreamerInfo, 9)

 private:
  UInt_t fCheckSum = 0;
  Int_t fClassVersion = 0;
  TObjArray* fElements;
};

namespace rootlite::io {
// The layer's own description of (class, version), or nullptr.
TStreamerInfo* FindBuiltinStreamerInfo(const std::string& className, Version_t version);
// Registers schema text (see StreamerSchema.cpp for the format). Called by static initialisers
// of each area of the layer for the classes it writes.
bool RegisterSchema(const char* schemaText);
// Every (class, version) the layer describes.
std::vector<TStreamerInfo*> BuiltinStreamerInfos();
// The classes whose infos must accompany an info of `className` in a file: bases and object
// members, recursively (what ROOT's ForceWriteInfo marks). Includes the class itself first.
std::vector<TStreamerInfo*> InfosToWrite(const std::string& className, Version_t version);
// The ROOT release whose class versions and checksums the layer writes.
constexpr int kWrittenRootVersion = 62808;  // ROOT 6.28/08
constexpr const char* kWrittenRootRelease = "6.28/08";
}  // namespace rootlite::io
