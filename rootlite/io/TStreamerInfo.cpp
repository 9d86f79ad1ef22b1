#include "TStreamerInfo.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"

ClassImpBases(TStreamerElement, "TNamed")
ClassImpBases(TStreamerBase, "TStreamerElement")
ClassImpBases(TStreamerBasicType, "TStreamerElement")
ClassImpBases(TStreamerBasicPointer, "TStreamerElement")
ClassImpBases(TStreamerLoop, "TStreamerElement")
ClassImpBases(TStreamerObject, "TStreamerElement")
ClassImpBases(TStreamerObjectAny, "TStreamerElement")
ClassImpBases(TStreamerObjectPointer, "TStreamerElement")
ClassImpBases(TStreamerObjectAnyPointer, "TStreamerElement")
ClassImpBases(TStreamerString, "TStreamerElement")
ClassImpBases(TStreamerSTL, "TStreamerElement")
ClassImpBases(TStreamerSTLstring, "TStreamerSTL")
ClassImpBases(TStreamerInfo, "TNamed")

// ---- elements --------------------------------------------------------------------------------

void TStreamerElement::SetArrayDims(const std::vector<Int_t>& dims) {
  fArrayDim = static_cast<Int_t>(dims.size());
  fArrayLength = dims.empty() ? 0 : 1;
  for (size_t i = 0; i < dims.size() && i < 5; ++i) {
    fMaxIndex[i] = dims[i];
    fArrayLength *= dims[i];
  }
}

void TStreamerElement::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TStreamerElement");
    TNamed::Streamer(b);
    fType = b.ReadInt();
    fSize = b.ReadInt();
    fArrayLength = b.ReadInt();
    fArrayDim = b.ReadInt();
    if (v == 1) {
      Int_t n = b.ReadInt();
      b.CheckCount(n, 4);
      for (Int_t i = 0; i < n; ++i) {
        Int_t x = b.ReadInt();
        if (i < 5) fMaxIndex[i] = x;
      }
    } else {
      b.ReadFastArray(fMaxIndex, 5);
    }
    fTypeName = b.ReadTString();
    if (fType == kUChar && (fTypeName == "Bool_t" || fTypeName == "bool")) fType = kBool;
    if (v == 3) b.Skip(3 * sizeof(double));  // fXmin, fXmax, fFactor of that version
    b.CheckByteCount(start, bcnt, "TStreamerElement", kTRUE);
  } else {
    UInt_t pos = b.WriteVersion(TStreamerElement::Class());
    TNamed::Streamer(b);
    b.WriteInt(fType);
    b.WriteInt(fSize);
    b.WriteInt(fArrayLength);
    b.WriteInt(fArrayDim);
    b.WriteFastArray(fMaxIndex, 5);
    b.WriteTString(fTypeName);
    b.SetByteCount(pos);
  }
}

void TStreamerElement::DumpJSON(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  json.Member("fType", fType);
  json.Member("fSize", fSize);
  json.Member("fArrayLength", fArrayLength);
  json.Member("fArrayDim", fArrayDim);
  json.Array("fMaxIndex", fMaxIndex, 5);
  json.Member("fTypeName", fTypeName.Data());
}

namespace {
// Derived element classes: own byte count and version around the TStreamerElement part and
// their extra fields.
template <class Extra>
void StreamDerived(TBuffer& b, TStreamerElement* self, const TClass* cl, Extra&& extra) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, cl->GetName());
    self->TStreamerElement::Streamer(b);
    extra(v);
    b.CheckByteCount(start, bcnt, cl->GetName(), kTRUE);
  } else {
    UInt_t pos = b.WriteVersion(cl);
    self->TStreamerElement::Streamer(b);
    extra(Version_t(cl->GetClassVersion()));
    b.SetByteCount(pos);
  }
}
}  // namespace

void TStreamerBase::Streamer(TBuffer& b) {
  StreamDerived(b, this, Class(), [&](Version_t v) {
    if (b.IsReading()) { if (v > 2) fBaseVersion = b.ReadInt(); }
    else b.WriteInt(fBaseVersion);
  });
}
void TStreamerBase::DumpJSON(rootlite::JsonWriter& json) const {
  TStreamerElement::DumpJSON(json);
  json.Member("fBaseVersion", fBaseVersion);
}

void TStreamerBasicPointer::Streamer(TBuffer& b) {
  StreamDerived(b, this, IsA(), [&](Version_t) {
    if (b.IsReading()) {
      fCountVersion = b.ReadInt();
      fCountName = b.ReadTString();
      fCountClass = b.ReadTString();
    } else {
      b.WriteInt(fCountVersion);
      b.WriteTString(fCountName);
      b.WriteTString(fCountClass);
    }
  });
}
void TStreamerBasicPointer::DumpJSON(rootlite::JsonWriter& json) const {
  TStreamerElement::DumpJSON(json);
  json.Member("fCountVersion", fCountVersion);
  json.Member("fCountName", fCountName.Data());
  json.Member("fCountClass", fCountClass.Data());
}
void TStreamerLoop::Streamer(TBuffer& b) { TStreamerBasicPointer::Streamer(b); }

void TStreamerBasicType::Streamer(TBuffer& b) { StreamDerived(b, this, Class(), [](Version_t) {}); }
void TStreamerObject::Streamer(TBuffer& b) { StreamDerived(b, this, Class(), [](Version_t) {}); }
void TStreamerObjectAny::Streamer(TBuffer& b) { StreamDerived(b, this, Class(), [](Version_t) {}); }
void TStreamerObjectPointer::Streamer(TBuffer& b) { StreamDerived(b, this, Class(), [](Version_t) {}); }
void TStreamerObjectAnyPointer::Streamer(TBuffer& b) { StreamDerived(b, this, Class(), [](Version_t) {}); }
void TStreamerString::Streamer(TBuffer& b) { StreamDerived(b, this, Class(), [](Version_t) {}); }

void TStreamerSTL::Streamer(TBuffer& b) {
  StreamDerived(b, this, TStreamerSTL::Class(), [&](Version_t) {
    if (b.IsReading()) {
      fSTLtype = b.ReadInt();
      fCtype = b.ReadInt();
    } else {
      b.WriteInt(fSTLtype);
      b.WriteInt(fCtype);
    }
  });
}
void TStreamerSTL::DumpJSON(rootlite::JsonWriter& json) const {
  TStreamerElement::DumpJSON(json);
  json.Member("fSTLtype", fSTLtype);
  json.Member("fCtype", fCtype);
}
void TStreamerSTLstring::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, "TStreamerSTLstring");
    TStreamerSTL::Streamer(b);
    b.CheckByteCount(start, bcnt, "TStreamerSTLstring", kTRUE);
  } else {
    UInt_t pos = b.WriteVersion(Class());
    TStreamerSTL::Streamer(b);
    b.SetByteCount(pos);
  }
}

// ---- the info ------------------------------------------------------------------------------------

TStreamerInfo::TStreamerInfo() : fElements(new TObjArray()) { fElements->SetOwner(kTRUE); }

TStreamerInfo::TStreamerInfo(const char* className, Version_t classVersion)
    : TNamed(className, ""), fClassVersion(classVersion), fElements(new TObjArray()) {
  fElements->SetOwner(kTRUE);
  SetBit(BIT(16));  // kIsCompiled, as ROOT's own infos carry
}

TStreamerInfo::~TStreamerInfo() { delete fElements; }

void TStreamerInfo::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, "TStreamerInfo");
    TNamed::Streamer(b);
    fCheckSum = b.ReadUInt();
    fClassVersion = b.ReadInt();
    // Only an array read here is this info's own, and of it the elements it read itself: a
    // reference (damage) stays another info's.
    TObject* elements = b.ReadOwnedObject();
    auto* array = dynamic_cast<TObjArray*>(elements);
    if (elements && !array) b.DeleteReadObject(elements);
    if (array) {
      delete fElements;
      fElements = array;
    }
    b.CheckByteCount(start, bcnt, "TStreamerInfo");
  } else {
    UInt_t pos = b.WriteVersion(Class());
    TNamed::Streamer(b);
    b.WriteUInt(fCheckSum);
    b.WriteInt(fClassVersion);
    b.WriteObjectAny(fElements);
    b.SetByteCount(pos);
  }
}

void TStreamerInfo::DumpJSON(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  json.Member("fCheckSum", fCheckSum);
  json.Member("fClassVersion", fClassVersion);
  json.Key("fElements");
  json.BeginObject("TObjArray");
  fElements->DumpJSON(json);
  json.EndObject();
}

void TStreamerInfo::ls(Option_t*) const {
  std::printf("StreamerInfo for class: %s, version=%d, checksum=0x%x\n", GetName(), fClassVersion, fCheckSum);
  for (Int_t i = 0; i < GetNelements(); ++i) {
    const TStreamerElement* e = GetElement(i);
    if (!e) continue;
    std::string name = e->GetName();
    for (Int_t d = 0; d < e->GetArrayDim(); ++d) name += "[" + std::to_string(e->GetMaxIndex(d)) + "]";
    std::printf("  %-14s %-20s offset=%3d type=%2d %-20s\n", e->GetTypeName(), name.c_str(), 0, e->GetType(), e->GetTitle());
  }
}

namespace {
bool IsBasicTypeName(const std::string& t) {
  static const std::set<std::string> basic = {
      "char", "unsigned char", "short", "unsigned short", "int", "unsigned int", "long", "unsigned long",
      "long long", "unsigned long long", "float", "double", "bool", "Long64_t", "ULong64_t", "Double32_t",
      "Float16_t", "Char_t", "UChar_t", "Short_t", "UShort_t", "Int_t", "UInt_t", "Long_t", "ULong_t",
      "Float_t", "Double_t", "Bool_t", "Color_t", "Style_t", "Width_t", "Size_t", "Version_t", "Option_t",
      "Ssiz_t", "Font_t", "Stat_t", "Axis_t"};
  return basic.count(t) != 0;
}
// The checksum arithmetic: unsigned 32-bit, characters taken as signed.
void Mix(UInt_t& id, const char* s) {
  for (const char* p = s; *p; ++p) id = id * 3 + static_cast<UInt_t>(static_cast<int>(static_cast<signed char>(*p)));
}
void Add(UInt_t& id, UInt_t n) { id = id * 3 + n; }
}  // namespace

UInt_t TStreamerInfo::ComputeCheckSum() const {
  UInt_t id = 0;
  Mix(id, GetName());
  std::string name = GetName();
  bool isCollection = name.rfind("vector<", 0) == 0 || name.rfind("map<", 0) == 0 || name.rfind("list<", 0) == 0 ||
                      name.rfind("set<", 0) == 0 || name.rfind("deque<", 0) == 0;
  for (Int_t i = 0; i < GetNelements(); ++i) {
    const TStreamerElement* e = GetElement(i);
    if (!e || !e->IsBase() || isCollection) continue;
    Mix(id, e->GetName());
    Add(id, static_cast<const TStreamerBase*>(e)->GetBaseCheckSum());
  }
  for (Int_t i = 0; i < GetNelements(); ++i) {
    const TStreamerElement* e = GetElement(i);
    if (!e || e->IsBase()) continue;
    if (e->GetType() == TStreamerElement::kInt && !IsBasicTypeName(e->GetTypeName())) Add(id, 1);
    Mix(id, e->GetName());
    Mix(id, e->GetTypeName());
    for (Int_t d = 0; d < e->GetArrayDim(); ++d) Add(id, static_cast<UInt_t>(e->GetMaxIndex(d)));
    const char* t = e->GetTitle();
    while (*t == ' ' || *t == '\t' || *t == '/') ++t;
    if (*t == '[') {
      const char* close = std::strchr(t, ']');
      if (close) Mix(id, std::string(t + 1, static_cast<size_t>(close - t - 1)).c_str());
    }
  }
  return id;
}
