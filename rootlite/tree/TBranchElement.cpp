/*
 * Stores single members of described classes, or whole strings and vectors of basic types, as tree
 * columns, and turns such branches read from a file back into columns. SetElement picks a shape
 * for the leaf from the member's description, and that shape steers how values are bound, filled
 * and read, so it has to succeed before a leaf carries data. When writing, the branch constructors
 * look the member up among the built-in descriptions, then call SetElement and hand the leaf to
 * the branch. When reading, Streamer restores the branch first; TakeColumns then walks the
 * sub-branches, calls SetElement on their leaves and sorts them into usable columns and reported
 * refusals.
 */
#include "TBranchElement.h"

#include <cstring>
#include <memory>

#include "TCollection.h"

#include "HistIO.h"
#include "JsonWriter.h"
#include "StreamerRecord.h"
#include "TError.h"
#include "TFile.h"
#include "TStreamerInfo.h"
#include "TTree.h"

ClassImpBases(TLeafElement, "TLeaf")
ClassImpBases(TBranchElement, "TBranch")

namespace {
// The object-branch layouts of ROOT 6 (type names as ROOT normalises them, titles as its headers).
const char* const kElementSchemas = R"schema(
TBranchElement 10
  base TBranch 13
  65 TString fClassName "Class name of referenced object"
  65 TString fParentName "Name of parent class"
  65 TString fClonesName "Name of class in TClonesArray (if any)"
  13 'unsigned int' fCheckSum "CheckSum of class"
  2 short fClassVersion "Version number of class"
  3 int fID "element serial number in fInfo"
  3 int fType "branch type"
  3 int fStreamerType "branch streamer type"
  3 int fMaximum "Maximum entries for a TClonesArray or variable array"
  64 TBranchElement* fBranchCount "pointer to primary branchcount branch"
  64 TBranchElement* fBranchCount2 "pointer to secondary branchcount branch"
TLeafElement 1
  base TLeaf 2
  3 int fID "element serial number in fInfo"
  3 int fType "leaf type"
)schema";
// The constant exists for its initialiser, which registers the layouts during static
// initialisation. Streamer asks FindLayout for "TBranchElement" when it reads, and its writing
// side puts the members out in the order listed here, so the two must change together.
[[maybe_unused]] const bool kElementSchemasRegistered = rootlite::io::RegisterSchema(kElementSchemas);

using rootlite::LoadBigEndian;

// The branch type code ROOT gives a member of a standard-library container (the element's own
// code is that of a streamed object).
constexpr Int_t kSTLBranchType = 300;
// Container codes as TStreamerSTL::GetSTLtype reports them; SetElement compares against them and
// CollectionElement passes them in.
constexpr Int_t kSTLvector = 1;
constexpr Int_t kSTLstring = 365;

// Calls f.template operator()<Disk, Memory>() for a basic element type code: the type the values
// have in the basket and the one they have in memory (Double32_t is stored as a float).
template <class F> bool WithBasicType(Int_t code, F&& f) {
  // A code without a case, such as kFloat16 or kCharStar, returns false and f is not called.
  // Callers that ignore the result therefore set a fallback first, as ReadBasket does with ok =
  // false. Only kDouble32 has different disk and memory types, so sizes in a basket must come from
  // Disk and sizes in memory from Memory.
  switch (code) {
    case TStreamerElement::kChar: f.template operator()<Char_t, Char_t>(); return true;
    case TStreamerElement::kShort: f.template operator()<Short_t, Short_t>(); return true;
    case TStreamerElement::kInt:
    case TStreamerElement::kCounter: f.template operator()<Int_t, Int_t>(); return true;
    case TStreamerElement::kLong:
    case TStreamerElement::kLong64: f.template operator()<Long64_t, Long64_t>(); return true;
    case TStreamerElement::kFloat: f.template operator()<Float_t, Float_t>(); return true;
    case TStreamerElement::kDouble: f.template operator()<Double_t, Double_t>(); return true;
    case TStreamerElement::kDouble32: f.template operator()<Float_t, Double_t>(); return true;
    case TStreamerElement::kUChar:
    case TStreamerElement::kLegacyChar: f.template operator()<UChar_t, UChar_t>(); return true;
    case TStreamerElement::kUShort: f.template operator()<UShort_t, UShort_t>(); return true;
    case TStreamerElement::kUInt:
    case TStreamerElement::kBits: f.template operator()<UInt_t, UInt_t>(); return true;
    case TStreamerElement::kULong:
    case TStreamerElement::kULong64: f.template operator()<ULong64_t, ULong64_t>(); return true;
    case TStreamerElement::kBool: f.template operator()<Bool_t, Bool_t>(); return true;
  }
  return false;
}

// ROOT's name and leaf-list letter of a basic element type.
struct BasicName {
  // The case of the letter carries meaning: SetElement treats a lower-case letter as unsigned, so
  // 'i' is UInt_t and 'I' is Int_t. An unknown code gives an empty name and letter 0.
  const char* name;
  char letter;
};
BasicName NameOf(Int_t code) {
  switch (code) {
    case TStreamerElement::kChar: return {"Char_t", 'B'};
    case TStreamerElement::kShort: return {"Short_t", 'S'};
    case TStreamerElement::kInt: case TStreamerElement::kCounter: return {"Int_t", 'I'};
    case TStreamerElement::kLong: return {"Long_t", 'L'};
    case TStreamerElement::kLong64: return {"Long64_t", 'L'};
    case TStreamerElement::kFloat: return {"Float_t", 'F'};
    case TStreamerElement::kDouble: return {"Double_t", 'D'};
    case TStreamerElement::kDouble32: return {"Double32_t", 'D'};
    case TStreamerElement::kUChar: case TStreamerElement::kLegacyChar: return {"UChar_t", 'b'};
    case TStreamerElement::kUShort: return {"UShort_t", 's'};
    case TStreamerElement::kUInt: case TStreamerElement::kBits: return {"UInt_t", 'i'};
    case TStreamerElement::kULong: return {"ULong_t", 'l'};
    case TStreamerElement::kULong64: return {"ULong64_t", 'l'};
    case TStreamerElement::kBool: return {"Bool_t", 'O'};
  }
  return {"", 0};
}

// A string as TString streams it: one length byte (255, then a 4-byte length, for long ones) and
// the characters.
bool ReadCountedString(const uint8_t*& p, const uint8_t* end, std::string& out) {
  // Every length is checked against the bytes left before it is used, by subtracting pointers
  // rather than forming p + len, which could run past the buffer. A string of 300 characters is
  // stored as 255, then 00 00 01 2C, then the characters, 305 bytes in all. On failure p may
  // already have moved, so the caller has to give up the entry.
  if (p >= end) return false;
  size_t len = *p++;
  if (len == 255) {
    if (end - p < 4) return false;
    const Int_t n = LoadBigEndian<Int_t>(p);
    p += 4;
    if (n < 0) return false;
    len = static_cast<size_t>(n);
  }
  if (len > static_cast<size_t>(end - p)) return false;
  out.assign(reinterpret_cast<const char*>(p), len);
  p += len;
  return true;
}

// The header a container member starts with: a byte count (flagged by its top bit) and a
// version. Leaves `p` after it and `contentEnd` at the end the byte count gives.
bool SkipContainerHeader(const uint8_t*& p, const uint8_t* end, const uint8_t*& contentEnd) {
  // Six bytes are the four of the count and the two of the version. Checking them first also keeps
  // end - p - 4 below from going negative.
  if (end - p < 6) return false;
  const UInt_t count = LoadBigEndian<UInt_t>(p);
  contentEnd = end;
  if (count & TBuffer::kByteCountMask) {
    // The count covers what follows its own four bytes, version included, hence the minimum of 2.
    // A vector of three Int_t counts 2 + 4 + 12 = 18, so contentEnd lies 22 bytes after the start,
    // while p moves 6 to the element count.
    const UInt_t bytes = count & ~TBuffer::kByteCountMask;
    if (bytes < 2 || bytes > static_cast<size_t>(end - p - 4)) return false;
    contentEnd = p + 4 + bytes;
    p += 6;
  } else {
    // Without the flag there is no length to go by, so contentEnd stays at the end of the entry.
    p += 2;  // a version alone
  }
  return true;
}

// The member a branch stands for: the element at the branch's place in the class description,
// or the one of that name (the last part of the branch name, without dimensions).
const TStreamerElement* FindMember(const TStreamerInfo& info, Int_t id, const std::string& branchName) {
  // Dimensions are cut first, then everything up to the last dot: "track.fPos[3]" becomes
  // "track.fPos" and then "fPos".
  std::string name = branchName.substr(0, branchName.find('['));
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  if (id >= 0 && id < info.GetNelements())
    if (const TStreamerElement* e = info.GetElement(id); e && name == e->GetName()) return e;
  // The place alone is not trusted: if the element there has another name, or id is -1, the whole
  // description is searched by name. Returns nullptr when no element has that name.
  for (Int_t i = 0; i < info.GetNelements(); ++i)
    if (const TStreamerElement* e = info.GetElement(i); e && name == e->GetName()) return e;
  return nullptr;
}

// A branch holding whole std::vector<T> of a basic T, or whole strings, reads like a member of that
// type: the description ROOT's dictionary gives such a member.
std::unique_ptr<TStreamerElement> CollectionElement(const std::string& className, const char* name) {
  // Returns nullptr for a class that cannot be treated this way, such as a vector of objects or
  // one with a second template argument. An element returned here is not yet accepted: SetElement
  // still decides, and refuses a vector of bool, for example.
  if (className == "string" || className == "std::string")
    return std::make_unique<TStreamerSTL>(name, "", "string", kSTLstring, TStreamerElement::kObject, 24);
  const std::vector<std::string> args = rootlite::io::TemplateArguments(className);
  if (className.rfind("vector<", 0) != 0 || args.size() != 1) return nullptr;
  const int basic = rootlite::io::BasicTypeOf(args[0]);
  if (!basic) return nullptr;
  return std::make_unique<TStreamerSTL>(name, "", className.c_str(), kSTLvector, basic, 24);
}
}  // namespace

// ---- TLeafElement ------------------------------------------------------------------------------

TLeafElement::TLeafElement(TBranch* parent, const char* name, Int_t id, Int_t type)
    : TLeaf(parent, name, ""), fID(id), fType(type) {
  // The element size is unknown until SetElement has chosen the type.
  fLenType = 0;
}

Bool_t TLeafElement::SetElement(const TStreamerElement& element, std::string& why) {
  // Cleared first so that a refused element leaves the leaf without a shape, even if an earlier
  // call had given it one. FillBasket then writes nothing and ReadBasket returns false.
  fShape = Shape::kNone;
  const Int_t type = element.GetType();
  const std::string typeName = element.GetTypeName();
  Int_t basic = 0;
  if (type > 0 && type < TStreamerElement::kOffsetL && type != TStreamerElement::kCharStar) {
    fShape = Shape::kValues;
    basic = type;
    fLen = 1;
  } else if (type > TStreamerElement::kOffsetL && type < TStreamerElement::kOffsetP &&
             type - TStreamerElement::kOffsetL != TStreamerElement::kCharStar) {
    fShape = Shape::kValues;
    // A fixed array's type is its element type plus kOffsetL: kOffsetL + kFloat with array length
    // 3 becomes basic type kFloat and fLen 3.
    basic = type - TStreamerElement::kOffsetL;
    fLen = std::max(element.GetArrayLength(), 1);
  } else if (type == TStreamerElement::kTString) {
    fShape = Shape::kTString;
  } else if (type == TStreamerElement::kSTL || type == kSTLBranchType) {
    // If the element is not a TStreamerSTL, the cast gives nullptr and stlType stays 0, so only
    // the type name can still identify a string. The vector test below reads stl only after
    // stlType matched, which rules out the null case.
    auto* stl = dynamic_cast<const TStreamerSTL*>(&element);
    const Int_t stlType = stl ? stl->GetSTLtype() : 0;
    if (stlType == kSTLstring || typeName == "string" || typeName == "std::string") {
      fShape = Shape::kStdString;
    } else if (stlType == kSTLvector && stl->GetCtype() > 0 && stl->GetCtype() < TStreamerElement::kOffsetL &&
               stl->GetCtype() != TStreamerElement::kBool && stl->GetCtype() != TStreamerElement::kCharStar) {
      fShape = Shape::kVector;
      basic = stl->GetCtype();
      fLen = 1;
    }
  }
  if (basic == TStreamerElement::kFloat16 ||
      (basic == TStreamerElement::kDouble32 && element.GetTitle()[0] == '[' && std::strchr(element.GetTitle(), ','))) {
    // A Double32_t whose title opens with a bracket holding a comma, like "[0,1,16]", declares a
    // range and is stored packed. A title like "[fN]" has no comma and passes. The shape was
    // already set above, so it has to be taken back here.
    why = std::string("member ") + element.GetName() + " (" + typeName + ") is stored in a packed form that is not decoded";
    fShape = Shape::kNone;
    return kFALSE;
  }
  if (fShape == Shape::kNone) {
    why = std::string("member ") + element.GetName() + " is of type " + typeName +
          ", which a column cannot hold (basic types, fixed arrays, strings and vectors of basic types can)";
    return kFALSE;
  }
  // For strings this is 0, since their shape alone tells FillBasket and ReadBasket what to do.
  fDiskType = basic;
  fIsUnsigned = kFALSE;
  if (fShape == Shape::kTString || fShape == Shape::kStdString) {
    fTypeName = fShape == Shape::kTString ? "TString" : "string";
    fLetter = 'C';
    fLenType = 1;
    fLen = 1;
  } else {
    const BasicName n = NameOf(basic);
    fTypeName = fShape == Shape::kVector ? typeName : n.name;
    fLetter = n.letter;
    fIsUnsigned = n.letter >= 'a' && n.letter <= 'z';
    // Bytes per element as stored (what sizes a basket's entries; a Double32_t is a float there).
    WithBasicType(basic, [&]<class Disk, class Memory>() { fLenType = sizeof(Disk); });
  }
  // A vector has no values until an entry is read, so GetValue returns 0 for any index before
  // that.
  fNdata = fShape == Shape::kVector ? 0 : fLen;
  // Done last, because SetAddress chooses the storage by the shape settled above. It also drops
  // any variable bound earlier, so callers bind their address after SetElement.
  SetAddress(nullptr);
  return kTRUE;
}

// Values are copied out in their memory type, so a Double32_t is read as a double here. Going
// through Double_t rounds 64-bit integers beyond 2^53: 9007199254740993 comes back as
// 9007199254740992. An index outside [0, fNdata) gives 0.
Double_t TLeafElement::GetValue(Int_t i) const {
  if (i < 0 || i >= fNdata || !fValue || fShape == Shape::kTString || fShape == Shape::kStdString) return 0;
  Double_t v = 0;
  WithBasicType(fDiskType, [&]<class Disk, class Memory>() {
    Memory m;
    std::memcpy(&m, fValue + static_cast<size_t>(i) * sizeof(Memory), sizeof(Memory));
    v = static_cast<Double_t>(m);
  });
  return v;
}

std::string TLeafElement::GetValueString(Int_t i) const {
  // A string is one value, so the index is ignored.
  if (fShape == Shape::kTString || fShape == Shape::kStdString) return fText;
  return TLeaf::GetValueString(i);
}

void TLeafElement::SetAddress(void* address) {
  if (fShape == Shape::kValues) {
    TLeaf::SetAddress(address);
    return;
  }
  // Strings and vectors are read into the leaf's own storage (GetValue, GetValueString): ROOT binds
  // them through pointers to objects it allocates, which the layer does not do.
  if (address && fShape != Shape::kNone)
    Error("TLeafElement::SetAddress", "leaf %s (%s): a variable cannot be bound to it; its values are read with GetValue",
          GetName(), fTypeName.c_str());
  // Reached after the error as well, so the leaf falls back to its own storage instead of keeping
  // the refused address. The size is only a start: ReadBasket asks for more when an entry needs
  // it.
  fValue = nullptr;
  EnsureStorage(8);
}

// Basic values and fixed arrays are taken from fValue, strings and vectors from the object behind
// fObject. The bytes written for each shape must match what ReadBasket expects: a TString has no
// header, while a std::string and a vector start with a byte count and version.
void TLeafElement::FillBasket(TBuffer& b) {
  switch (fShape) {
    case Shape::kNone: return;
    case Shape::kValues:
      WithBasicType(fDiskType, [&]<class Disk, class Memory>() {
        for (Int_t k = 0; k < fLen; ++k) {
          Memory m;
          std::memcpy(&m, fValue + static_cast<size_t>(k) * sizeof(Memory), sizeof(Memory));
          // A Double32_t is narrowed to float at this point, so 0.1 reads back as about
          // 0.100000001.
          b << static_cast<Disk>(m);
        }
      });
      return;
    // Without an object an empty string is written, so the entry still has its bytes and can be
    // read back.
    case Shape::kTString: b.WriteTString(fObject ? *static_cast<const TString*>(fObject) : TString()); return;
    case Shape::kStdString: {
      // The byte count is known only after the content is written: WriteVersion returns its
      // position and SetByteCount fills it in.
      const UInt_t pos = b.WriteVersion(rootlite::hist::kStlMemberVersion);
      b.WriteStdString(fObject ? *static_cast<const std::string*>(fObject) : std::string());
      b.SetByteCount(pos);
      return;
    }
    case Shape::kVector: {
      const UInt_t pos = b.WriteVersion(rootlite::hist::kStlMemberVersion);
      WithBasicType(fDiskType, [&]<class Disk, class Memory>() {
        static const std::vector<Memory> none;
        // The object must really be a std::vector of the memory type: for Double32_t that is a
        // vector of double, though floats are stored. With no object the empty vector is written,
        // 10 bytes in all: count 4, version 2, size 4.
        const auto& v = fObject ? *static_cast<const std::vector<Memory>*>(fObject) : none;
        b.WriteInt(static_cast<Int_t>(v.size()));
        for (const Memory& m : v) b << static_cast<Disk>(m);
      });
      b.SetByteCount(pos);
      return;
    }
  }
}

// Reads one entry and moves p past it. It returns false when the bytes are too few for the content
// they announce; p may then stand anywhere within the entry.
Bool_t TLeafElement::ReadBasket(const uint8_t*& p, const uint8_t* entryEnd) {
  switch (fShape) {
    case Shape::kNone: return kFALSE;
    case Shape::kTString:
      fNdata = 1;
      return ReadCountedString(p, entryEnd, fText);
    case Shape::kStdString: {
      const uint8_t* contentEnd;
      // The string is bounded by the container's own end rather than the entry's, so a wrong
      // length cannot reach into the bytes after it.
      if (!SkipContainerHeader(p, entryEnd, contentEnd) || !ReadCountedString(p, contentEnd, fText)) return kFALSE;
      fNdata = 1;
      p = contentEnd;
      return kTRUE;
    }
    case Shape::kValues:
    case Shape::kVector: {
      const uint8_t* end = entryEnd;
      Long64_t n = fLen;
      if (fShape == Shape::kVector) {
        // For a vector, end now becomes the end of the container, which bounds the size check
        // below.
        if (!SkipContainerHeader(p, entryEnd, end) || end - p < 4) return kFALSE;
        n = LoadBigEndian<Int_t>(p);
        p += 4;
        if (n < 0) return kFALSE;
      }
      bool ok = false;
      WithBasicType(fDiskType, [&]<class Disk, class Memory>() {
        // Comparing by division avoids overflow and comes before any storage is requested. With 40
        // bytes left, at most 10 Int_t fit, so a stored size of 11 is refused. ok then stays
        // false.
        if (n > (end - p) / static_cast<Long64_t>(sizeof(Disk))) return;
        EnsureStorage(static_cast<size_t>(n) * sizeof(Memory));  // a bound variable holds fLen values already
        for (Long64_t k = 0; k < n; ++k) {
          // Source and target advance by different steps when the types differ: three Double32_t
          // take 12 bytes from the basket and 24 in memory.
          const Memory m = static_cast<Memory>(LoadBigEndian<Disk>(p + k * static_cast<Long64_t>(sizeof(Disk))));
          std::memcpy(fValue + k * static_cast<Long64_t>(sizeof(Memory)), &m, sizeof(Memory));
        }
        p += n * static_cast<Long64_t>(sizeof(Disk));
        ok = true;
      });
      if (!ok) return kFALSE;
      // Skips whatever the byte count covers beyond the elements, so the next read starts after
      // the container.
      if (fShape == Shape::kVector) p = end;
      // Set only once all values are in place; a refused entry keeps the previous count.
      fNdata = static_cast<Int_t>(n);
      return kTRUE;
    }
  }
  return kFALSE;
}

void TLeafElement::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, "TLeafElement");
    // The base part comes before the leaf's own members, the order the registered layout gives.
    TLeaf::Streamer(b);
    b.Stream(fID, fType);
    b.CheckByteCount(start, bcnt, "TLeafElement");
  } else {
    const UInt_t pos = b.WriteVersion(TLeafElement::Class());
    TLeaf::Streamer(b);
    b.Stream(fID, fType);
    b.SetByteCount(pos);
  }
}

void TLeafElement::DumpJSON(rootlite::JsonWriter& json) const {
  TLeaf::DumpJSON(json);
  json.Member("fID", fID);
  json.Member("fType", fType);
}

// ---- TBranchElement ----------------------------------------------------------------------------

TBranchElement::TBranchElement() = default;

TBranchElement::TBranchElement(TTree* tree, const char* name, const char* className, const char* member, void* address,
                               Int_t basketsize)
    : TBranch(tree, name, "", -1), fClassName(className), fParentName(className) {
  const TStreamerInfo* info = nullptr;
  // Of several descriptions with this class name, the one with the highest version wins.
  for (const TStreamerInfo* i : rootlite::io::BuiltinStreamerInfos())
    if (fClassName == i->GetName() && (!info || i->GetClassVersion() > info->GetClassVersion())) info = i;
  const TStreamerElement* element = info ? FindMember(*info, -1, member ? member : "") : nullptr;
  if (!element) {
    Error("TBranchElement::TBranchElement", "branch %s: class %s has no described member %s", name, className,
          member ? member : "");
    // Leaving here, or after a refused element below, gives a branch without leaves, which IsValid
    // reports as false.
    return;
  }
  // FindMember searched by name, so the element's position is recovered by comparing pointers. It
  // is stored as fID, which lets TakeColumns try that place first.
  for (Int_t i = 0; i < info->GetNelements(); ++i)
    if (info->GetElement(i) == element) fID = i;
  fCheckSum = info->GetCheckSum();
  fClassVersion = info->GetClassVersion();
  // The branch stores a container member under the branch code, not the element's own; SetElement
  // accepts either.
  fStreamerType = element->GetType() == TStreamerElement::kSTL ? kSTLBranchType : element->GetType();
  auto* leaf = new TLeafElement(this, name, fID, fStreamerType);
  std::string why;
  if (!leaf->SetElement(*element, why)) {
    Error("TBranchElement::TBranchElement", "branch %s: %s", name, why.c_str());
    // The branch owns the leaf only after AdoptLeaf, so until then it must be deleted here.
    delete leaf;
    return;
  }
  // Strings and vectors differ in length from entry to entry, and the branch has to know this
  // before the first Fill.
  AdoptLeaf(leaf, leaf->GetTypeLetter() == 'C' || leaf->HasVariableLength());
  SetBasketSize(basketsize);
  // FillBasket takes strings and vectors from an object, so the address goes to the leaf through
  // FillFrom. SetAddress would report an error for them.
  if (leaf->GetTypeLetter() == 'C' || leaf->HasVariableLength()) leaf->FillFrom(address);
  else SetAddress(address);
}

TBranchElement::TBranchElement(TTree* tree, const char* name, const char* className, Bool_t split, void* address)
    : TBranch(tree, name, "", -1), fClassName(className) {
  for (const TStreamerInfo* i : rootlite::io::BuiltinStreamerInfos())
    if (fClassName == i->GetName() && i->GetClassVersion() >= fClassVersion) {
      // Raising fClassVersion on each match leaves the highest version and its checksum. A class
      // without a description keeps the members' initial values.
      fClassVersion = i->GetClassVersion();
      fCheckSum = i->GetCheckSum();
    }
  // The object's own leaf: it holds nothing when the object is split.
  auto* leaf = new TLeafElement(this, name, -1, split ? 0 : -1);
  // Only an unsplit string or vector of a basic type gets a shape here. For a split object the
  // leaf stays without one and writes no bytes, as the values belong to the sub-branches.
  if (const std::unique_ptr<TStreamerElement> whole = split ? nullptr : CollectionElement(className, name)) {
    std::string why;
    leaf->SetElement(*whole, why);
  }
  AdoptLeaf(leaf, !split);
  leaf->FillFrom(address);
}

TBranchElement::~TBranchElement() = default;

// A branch with sub-branches hands over its descendants and does not become a column itself. One
// without them either appends itself to columns or adds its name and the reason to unread.
void TBranchElement::TakeColumns(TFile* file, std::vector<TBranch*>& columns,
                                 std::vector<std::pair<std::string, std::string>>& unread) {
  TObjArray& subs = *GetListOfBranches();
  if (subs.GetEntriesFast() > 0) {
    if (fType == 3 || fType == 4) {
      // One refusal stands for the whole collection; its sub-branches are not visited.
      unread.emplace_back(GetName(), "it holds a collection of " + std::string(fClonesName.Data()) +
                                         " objects split member by member, which is not read");
      return;
    }
    // Slots are walked directly: indices of a read array count from its stored lower bound.
    for (TObject*& slot : subs) {
      auto* sub = dynamic_cast<TBranchElement*>(slot);
      if (!sub) {
        if (slot) unread.emplace_back(slot->GetName(), std::string("a branch of class ") + slot->ClassName() +
                                                           " inside an object branch is not read");
        continue;
      }
      const size_t before = columns.size();
      sub->TakeColumns(file, columns, unread);
      // A sub-branch that became a column is the last one appended. If it has sub-branches of its
      // own, the last column is one of its descendants, so it keeps its slot here. Clearing the
      // slot leaves the column listed in one place only.
      if (columns.size() > before && columns.back() == sub) slot = nullptr;  // now a column of the tree
    }
    // Closes the gaps left by the cleared slots, after the walk so that slots do not shift during
    // it.
    subs.Compress();
    return;
  }
  if (fID < 0) {
    // A negative fID means the branch stands for an object rather than a member. It is usable only
    // if that object is a string or a vector of a basic type and the branch has exactly one
    // element leaf.
    const std::unique_ptr<TStreamerElement> whole = CollectionElement(fClassName.Data(), GetName());
    auto* leaf = GetListOfLeaves()->GetEntriesFast() == 1 ? dynamic_cast<TLeafElement*>(GetListOfLeaves()->At(0)) : nullptr;
    std::string why;
    if (whole && leaf && leaf->SetElement(*whole, why)) {
      columns.push_back(this);
      return;
    }
    unread.emplace_back(GetName(), "it holds whole objects of class " + std::string(fClassName.Data()) +
                                       ", not split into members");
    return;
  }
  // The layout is looked up for the class version stored with the branch, as member positions and
  // types can differ between versions.
  const TStreamerInfo* info = rootlite::io::FindLayout(fClassName.Data(), fClassVersion, file);
  const TStreamerElement* element = info ? FindMember(*info, fID, GetName()) : nullptr;
  if (!element) {
    unread.emplace_back(GetName(), "the file does not describe its member of class " + std::string(fClassName.Data()) +
                                       " version " + std::to_string(fClassVersion));
    return;
  }
  auto* leaf = GetListOfLeaves()->GetEntriesFast() == 1 ? dynamic_cast<TLeafElement*>(GetListOfLeaves()->At(0)) : nullptr;
  // Preset for a branch without a single element leaf; when SetElement runs and refuses, it
  // replaces this text with its own reason.
  std::string why = "it has no element leaf";
  if (!leaf || !leaf->SetElement(*element, why)) {
    unread.emplace_back(GetName(), why);
    return;
  }
  // A column reads alone: it is counted by nothing (the branches that counted collections are
  // not kept).
  fBranchCount = fBranchCount2 = nullptr;
  columns.push_back(this);
}

// Reading follows the stored layout member by member, so every member must consume exactly its
// bytes, even one whose name is not used. Writing has a fixed order that must match the registered
// layout.
void TBranchElement::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    const Version_t v = b.ReadVersion(&start, &bcnt, "TBranchElement");
    // Members by the file's description of its version (they changed type and number over
    // ROOT's releases), else the layer's own.
    const TStreamerInfo* info = rootlite::io::FindLayout("TBranchElement", v, b.GetParent());
    if (!info) throw rootlite::io::ReadError("TBranchElement version " + std::to_string(v) + " is not described");
    for (Int_t i = 0; i < info->GetNelements(); ++i) {
      const TStreamerElement* e = info->GetElement(i);
      if (!e) continue;
      const std::string name = e->GetName();
      const Int_t type = e->GetType();
      if (e->IsBase()) {
        if (name != "TBranch") throw rootlite::io::ReadError("TBranchElement with base class " + name);
        TBranch::Streamer(b);
      } else if (type == TStreamerElement::kTString) {
        const TString s = b.ReadTString();
        if (name == "fClassName") fClassName = s;
        else if (name == "fParentName") fParentName = s;
        else if (name == "fClonesName") fClonesName = s;
      } else if (type == TStreamerElement::kObjectp || type == TStreamerElement::kObjectP) {
        // The counting branches are branches of the same tree, owned where they are listed (read
        // before, so referred to here); one stored here instead has no owner and is refused.
        const size_t at = b.Length();
        // The position is taken before reading so that BuiltAt can tell an object created by this
        // very read from a reference to one read earlier.
        TObject* read = b.ReadObjectAny();
        if (read && b.BuiltAt(read, at)) {
          // Nothing else owns the object just built, so it is deleted before the exception leaves.
          TCollection::DeleteRead(read);
          throw rootlite::io::ReadError("branch " + std::string(GetName()) + ": its " + name +
                                        " is stored inside it rather than among the tree's branches");
        }
        auto* counter = dynamic_cast<TBranchElement*>(read);
        if (name == "fBranchCount") fBranchCount = counter;
        else if (name == "fBranchCount2") fBranchCount2 = counter;
      } else if (type > 0 && type < TStreamerElement::kOffsetL && type != TStreamerElement::kCharStar) {
        Long64_t value = 0;
        WithBasicType(type, [&]<class Disk, class Memory>() {
          // Reading in the stored type consumes the right number of bytes, whichever integer type
          // that version used. A class version of 3 takes two bytes as a short and four as an int,
          // and ends up as 3 either way.
          Disk d;
          b >> d;
          value = static_cast<Long64_t>(d);
        });
        if (name == "fCheckSum") fCheckSum = static_cast<UInt_t>(value);
        else if (name == "fClassVersion") fClassVersion = static_cast<Int_t>(value);
        else if (name == "fID") fID = static_cast<Int_t>(value);
        else if (name == "fType") fType = static_cast<Int_t>(value);
        else if (name == "fStreamerType") fStreamerType = static_cast<Int_t>(value);
        else if (name == "fMaximum") fMaximum = static_cast<Int_t>(value);
      } else {
        // The size of such a member is unknown, so skipping it would misplace everything after it;
        // reading stops instead.
        throw rootlite::io::ReadError("TBranchElement version " + std::to_string(v) + ": member " + name + " of type " +
                                      e->GetTypeName() + " cannot be read");
      }
    }
    b.CheckByteCount(start, bcnt, "TBranchElement");
  } else {
    const UInt_t pos = b.WriteVersion(TBranchElement::Class());
    TBranch::Streamer(b);
    b.WriteTString(fClassName);
    b.WriteTString(fParentName);
    b.WriteTString(fClonesName);
    b.WriteUInt(fCheckSum);
    // Written as a short because the registered layout declares it so, although the member is an
    // Int_t.
    b.WriteShort(static_cast<Short_t>(fClassVersion));
    b.Stream(fID, fType, fStreamerType, fMaximum);
    b.WriteObjectAny(fBranchCount);
    b.WriteObjectAny(fBranchCount2);
    b.SetByteCount(pos);
    // Readers need the description of the class whose members the branch holds.
    if (fClassName.Length() > 0 && fCheckSum) b.TagStreamerInfo(fClassName.Data(), static_cast<Version_t>(fClassVersion));
  }
}

void TBranchElement::DumpJSON(rootlite::JsonWriter& json) const {
  // The base class members come first; the two counting branches are left out of the dump.
  TBranch::DumpJSON(json);
  json.Member("fClassName", fClassName.Data());
  json.Member("fParentName", fParentName.Data());
  json.Member("fClonesName", fClonesName.Data());
  json.Member("fCheckSum", fCheckSum);
  json.Member("fClassVersion", fClassVersion);
  json.Member("fID", fID);
  json.Member("fType", fType);
  json.Member("fStreamerType", fStreamerType);
  json.Member("fMaximum", fMaximum);
}
