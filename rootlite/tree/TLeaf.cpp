/*
 * Turns the values of a tree's leaves to and from text and ROOT's binary form, and looks after the
 * memory they sit in. A leaf's shape comes either from a spec such as "x[n][3]" or from a stored
 * record, and the value code then works from that shape and the buffer at fValue. Text goes
 * through ReadValueText, or through a bare function from LeafTextParserFor, and both end in
 * ParseElement and ParseNumber. Storage the leaf owns has to be grown before a value is written,
 * because growing it can move fValue. The streamers nest: a derived leaf writes its own header,
 * then the TLeaf part, then its limits.
 */
#include "TLeaf.h"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "TBranch.h"
#include "TLeafB.h"
#include "TLeafC.h"
#include "TLeafD.h"
#include "TLeafF.h"
#include "TLeafI.h"
#include "TLeafL.h"
#include "TLeafO.h"
#include "TLeafS.h"
#include "TObjArray.h"
#include "TStreamerInfo.h"

ClassImpBases(TLeaf, "TNamed")
ClassImpBases(TLeafD, "TLeaf")
ClassImpBases(TLeafF, "TLeaf")
ClassImpBases(TLeafI, "TLeaf")
ClassImpBases(TLeafL, "TLeaf")
ClassImpBases(TLeafS, "TLeaf")
ClassImpBases(TLeafB, "TLeaf")
ClassImpBases(TLeafO, "TLeaf")
ClassImpBases(TLeafC, "TLeaf")

namespace {
// The leaf layouts of ROOT 6 (type names as ROOT 6 normalises them, member titles as its headers).
const char* const kLeafSchemas = R"schema(
TLeaf 2
  base TNamed 1
  3 int fLen "Number of fixed length elements"
  3 int fLenType "Number of bytes for this data type"
  3 int fOffset "Offset in ClonesArray object (if one)"
  18 bool fIsRange "(=kTRUE if leaf has a range, kFALSE otherwise)"
  18 bool fIsUnsigned "(=kTRUE if unsigned, kFALSE otherwise)"
  64 TLeaf* fLeafCount "Pointer to Leaf count if variable length (we do not own the counter)"
TLeafD 1
  base TLeaf 2
  8 double fMinimum "Minimum value if leaf range is specified"
  8 double fMaximum "Maximum value if leaf range is specified"
TLeafF 1
  base TLeaf 2
  5 float fMinimum "Minimum value if leaf range is specified"
  5 float fMaximum "Maximum value if leaf range is specified"
TLeafI 1
  base TLeaf 2
  3 int fMinimum "Minimum value if leaf range is specified"
  3 int fMaximum "Maximum value if leaf range is specified"
TLeafL 1
  base TLeaf 2
  16 Long64_t fMinimum "Minimum value if leaf range is specified"
  16 Long64_t fMaximum "Maximum value if leaf range is specified"
TLeafS 1
  base TLeaf 2
  2 short fMinimum "Minimum value if leaf range is specified"
  2 short fMaximum "Maximum value if leaf range is specified"
TLeafB 1
  base TLeaf 2
  1 char fMinimum "Minimum value if leaf range is specified"
  1 char fMaximum "Maximum value if leaf range is specified"
TLeafO 1
  base TLeaf 2
  18 bool fMinimum "Minimum value if leaf range is specified"
  18 bool fMaximum "Maximum value if leaf range is specified"
TLeafC 1
  base TLeaf 2
  3 int fMinimum "Minimum value if leaf range is specified"
  3 int fMaximum "Maximum value if leaf range is specified"
)schema";
// The bool exists so that its initializer makes the call during static initialization. The member
// order in the text has to match the order of the Stream calls in the streamers below: in TLeaf
// the counter comes last, and in the derived leaves the base comes before fMinimum and fMaximum.
[[maybe_unused]] const bool kLeafSchemasRegistered = rootlite::io::RegisterSchema(kLeafSchemas);

// Parses "name", "name[3]", "name[n]", "name[2][3]": the bare name, the product of the numeric
// dimensions and the counter named in brackets, if any.
void ParseDimensions(const std::string& spec, std::string& name, Int_t& len, std::string& counter) {
  // Numeric and named brackets may be mixed: "x[n][2][3]" gives the name "x", len 6 and counter
  // "n". With no bracket, find returns npos, substr takes the whole spec and len stays 1.
  size_t br = spec.find('[');
  name = spec.substr(0, br);
  len = 1;
  counter.clear();
  while (br != std::string::npos) {
    size_t close = spec.find(']', br);
    // An unclosed bracket ends the scan and keeps what was collected so far.
    if (close == std::string::npos) break;
    std::string dim = spec.substr(br + 1, close - br - 1);
    Int_t n = 0;
    auto [ptr, ec] = std::from_chars(dim.data(), dim.data() + dim.size(), n);
    // The whole bracket text has to be a number to count as a dimension, so "3a" is taken as a
    // counter name. Only the first such name is kept.
    if (ec == std::errc() && ptr == dim.data() + dim.size() && n > 0) len *= n;
    else if (counter.empty()) counter = dim;
    br = spec.find('[', close);
  }
}

// Reads a number the way a C++ stream does for the leaf's type: an optional sign, digits (and for
// floating types a fraction and exponent); no "inf"/"nan" words. Returns the end of the number.
template <class T> const char* ParseNumber(const char* text, const char* end, T& value) {
  // Failure is signalled by returning `text` itself, so callers see zero characters consumed. The
  // plus sign is skipped by hand because neither std::from_chars nor fast_float's default mode
  // accepts one.
  const char* p = text;
  if (p < end && *p == '+') ++p;
  if constexpr (std::is_floating_point_v<T>) {
    const char* digits = (p < end && *p == '-') ? p + 1 : p;
    // Requiring a digit or a point first is what keeps out "inf" and "nan", which fast_float would
    // otherwise accept.
    if (digits >= end || !((*digits >= '0' && *digits <= '9') || *digits == '.')) return text;
    // ADC counts are whole numbers of a few digits: converted exactly (as fast_float would), without
    // its general path. Anything with a fraction, an exponent or many digits goes the general way.
    {
      uint64_t whole = 0;
      const char* q = digits;
      while (q < end && q - digits < 16 && *q >= '0' && *q <= '9') whole = whole * 10 + static_cast<uint64_t>(*q++ - '0');
      // The loop may take 16 digits but only 15 or fewer are accepted here. Such numbers stay
      // below 2^53, so a double holds them exactly and a float is rounded just once, in the cast.
      // "1234," returns 1234 at the comma, while "12.5" and "1e3" fall through to fast_float.
      if (q > digits && q - digits < 16 && (q == end || (*q != '.' && *q != 'e' && *q != 'E' && !(*q >= '0' && *q <= '9')))) {
        value = static_cast<T>(whole);
        // Negating the floating value rather than the integer keeps the sign of "-0".
        if (digits != p) value = -value;
        return q;
      }
    }
    auto r = fast_float::from_chars(p, end, value);
    return r.ec == std::errc() ? r.ptr : text;
  } else if constexpr (std::is_same_v<T, bool>) {
    int v = 0;
    auto r = std::from_chars(p, end, v);
    // A bool accepts just the numbers 0 and 1; "2" or "true" counts as no number.
    if (r.ec != std::errc() || (v != 0 && v != 1)) return text;
    value = v != 0;
    return r.ptr;
  } else {
    // Bytes are read through a 16-bit integer, as ROOT's leaves do.
    using Wide = std::conditional_t<sizeof(T) == 1, short, T>;
    Wide v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) return text;
    // The cast wraps values that fit a short but not a byte: "200" becomes -56 in a signed byte,
    // and "300" becomes 44 in either kind. Wider types have no such step, and from_chars rejects
    // what is out of their range.
    value = static_cast<T>(v);
    return r.ptr;
  }
}

// Parses one element and copies its bytes to `out`, which need not be aligned for T. The copy is
// made even when nothing was parsed, so for integers and bools a failed parse overwrites the old
// element with zero; callers have to look at the returned position.
template <class T> const char* ParseElement(const char* text, const char* end, char* out, Bool_t isUnsigned) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // Unsigned leaves share the signed T of their class, so the unsigned type is chosen at run
    // time. Without this, 4000000000 in a UInt_t column would be out of range for Int_t.
    if (isUnsigned) {
      using U = std::make_unsigned_t<T>;
      U u = 0;
      const char* stop = ParseNumber<U>(text, end, u);
      std::memcpy(out, &u, sizeof(T));
      return stop;
    }
  }
  T v{};
  const char* stop = ParseNumber<T>(text, end, v);
  std::memcpy(out, &v, sizeof(T));
  return stop;
}

// Left undefined on purpose of the design: a T without a specialization below fails to compile.
// Floating types and bool have no unsigned form and repeat the same name.
template <class T> struct LeafTypeName;
template <> struct LeafTypeName<Double_t> { static constexpr const char* kSigned = "Double_t"; static constexpr const char* kUnsigned = "Double_t"; static constexpr char kLetter = 'D'; };
template <> struct LeafTypeName<Float_t> { static constexpr const char* kSigned = "Float_t"; static constexpr const char* kUnsigned = "Float_t"; static constexpr char kLetter = 'F'; };
template <> struct LeafTypeName<Int_t> { static constexpr const char* kSigned = "Int_t"; static constexpr const char* kUnsigned = "UInt_t"; static constexpr char kLetter = 'I'; };
template <> struct LeafTypeName<Long64_t> { static constexpr const char* kSigned = "Long64_t"; static constexpr const char* kUnsigned = "ULong64_t"; static constexpr char kLetter = 'L'; };
template <> struct LeafTypeName<Short_t> { static constexpr const char* kSigned = "Short_t"; static constexpr const char* kUnsigned = "UShort_t"; static constexpr char kLetter = 'S'; };
template <> struct LeafTypeName<Char_t> { static constexpr const char* kSigned = "Char_t"; static constexpr const char* kUnsigned = "UChar_t"; static constexpr char kLetter = 'B'; };
template <> struct LeafTypeName<Bool_t> { static constexpr const char* kSigned = "Bool_t"; static constexpr const char* kUnsigned = "Bool_t"; static constexpr char kLetter = 'O'; };

// Gives the shortest text that reads back to the same value. A float has to be narrowed first:
// 0.1f held in a double would print as 0.10000000149011612 instead of 0.1. The shortest form of
// either type fits well within 40 characters.
std::string FormatNumber(double v, bool isFloat) {
  char buf[40];
  auto r = isFloat ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v)) : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
}  // namespace

namespace {
// Fixes type and signedness at compile time so that the parser is a plain function pointer needing
// no leaf object. It returns the number of characters consumed, 0 when there is no number.
template <class T, bool isUnsigned> size_t ParseText(const char* text, const char* end, char* out) {
  return static_cast<size_t>(ParseElement<T>(text, end, out, isUnsigned) - text);
}
}  // namespace

// Lower-case letters select the unsigned variants, matching what NumericLeaf::GetTypeLetter
// returns.
rootlite::LeafTextParser rootlite::LeafTextParserFor(char type) {
  switch (type) {
    case 'D': return &ParseText<Double_t, false>;
    case 'F': return &ParseText<Float_t, false>;
    case 'I': return &ParseText<Int_t, false>;
    case 'i': return &ParseText<Int_t, true>;
    case 'L': return &ParseText<Long64_t, false>;
    case 'l': return &ParseText<Long64_t, true>;
    case 'S': return &ParseText<Short_t, false>;
    case 's': return &ParseText<Short_t, true>;
    case 'B': return &ParseText<Char_t, false>;
    case 'b': return &ParseText<Char_t, true>;
    case 'O': return &ParseText<Bool_t, false>;
  }
  // Other letters, 'C' among them, have no numeric parser, so the caller has to test for null.
  return nullptr;
}

// ---- TLeaf ---------------------------------------------------------------------------------------

TLeaf::TLeaf(TBranch* parent, const char* name, const char* type) : fBranch(parent) {
  std::string bare;
  // Only the counter's name is recorded here; fLeafCount is not set. The title keeps the full spec
  // with its brackets while fName gets the bare name.
  ParseDimensions(name ? name : "", bare, fLen, fCountName);
  fName = bare.c_str();
  fTitle = name ? name : "";
  fNdata = fLen;
  if (type && *type >= 'a' && *type <= 'z') fIsUnsigned = kTRUE;
}

// Needs fLeafCount to be set. With fLen 3 and a counter value of 4 the result is 12; a zero or
// negative counter gives 0.
Int_t TLeaf::CountedLen() const {
  const Double_t count = fLeafCount->GetValue(0);
  return count > 0 ? fLen * static_cast<Int_t>(count) : 0;
}

std::string TLeaf::GetValueString(Int_t i) const {
  const char t = GetTypeLetter();
  const double v = GetValue(i);
  if (t == 'D' || t == 'F') return FormatNumber(v, t == 'F');
  if (t == 'O') return v != 0 ? "1" : "0";
  // Integers: convert from the stored bits so 64-bit values keep every digit.
  if (!fValue || i < 0 || i >= fNdata) return "0";
  // GetValue returns a double, which is exact only up to 2^53, so integers are read again from
  // memory. The byte 0xFF comes out as "-1" or "255" depending on fIsUnsigned.
  const char* at = fValue + static_cast<size_t>(i) * static_cast<size_t>(fLenType);
  long long s = 0;
  unsigned long long u = 0;
  switch (fLenType) {
    case 1: { int8_t x; std::memcpy(&x, at, 1); s = x; u = static_cast<uint8_t>(x); break; }
    case 2: { int16_t x; std::memcpy(&x, at, 2); s = x; u = static_cast<uint16_t>(x); break; }
    case 4: { int32_t x; std::memcpy(&x, at, 4); s = x; u = static_cast<uint32_t>(x); break; }
    default: { int64_t x; std::memcpy(&x, at, 8); s = x; u = static_cast<uint64_t>(x); break; }
  }
  return fIsUnsigned ? std::to_string(u) : std::to_string(s);
}

void TLeaf::SetAddress(void* address) {
  if (address) {
    fValue = static_cast<char*>(address);
    return;
  }
  // Bytes for one entry: three 4-byte elements per count and a recorded maximum of 10 give 120.
  // The lower bounds of 1 keep the buffer from being empty, so fValue points at real storage even
  // when a length is 0.
  size_t need = static_cast<size_t>(std::max(fLen, 1)) * static_cast<size_t>(std::max(fLenType, 1));
  // Room for the largest count the writer recorded; reading grows it if an entry holds more.
  constexpr size_t kPreallocateAtMost = 1 << 20;
  if (fLeafCount) need *= static_cast<size_t>(std::max<Long64_t>(fLeafCount->GetMaximumCount(), 1));
  // The cap of 1 MiB keeps a very large recorded count from claiming memory before any entry needs
  // it.
  need = std::min(need, kPreallocateAtMost);
  if (fOwnStorage.size() < need) fOwnStorage.assign(need, 0);
  fValue = fOwnStorage.data();
}

void TLeaf::EnsureStorage(size_t bytes) {
  // A bound variable belongs to the caller and cannot be grown, so this call does not guarantee
  // room in that case.
  if (HasUserAddress()) return;
  // resize keeps the elements already stored, which matters when ReadValueText fills an array one
  // element at a time. fValue is set again afterwards because the vector may have moved.
  if (fOwnStorage.size() < bytes) fOwnStorage.resize(bytes, 0);
  fValue = fOwnStorage.data();
}

// Returns the number of elements, not bytes, that this entry holds for the leaf, or -1 when the
// count cannot be right.
Int_t TLeaf::ElementsToRead(const uint8_t* p, const uint8_t* entryEnd) const {
  if (!fLeafCount) return fLen;
  Long64_t count = 0;
  TBranch* counterBranch = fLeafCount->GetBranch();
  if (counterBranch == fBranch || !fBranch || fBranch->GetListOfLeaves()->GetEntriesFast() > 1) {
    // The counter was decoded just before (same branch) or is brought to this entry first.
    if (counterBranch && counterBranch != fBranch && counterBranch->GetReadEntry() != fBranch->GetReadEntry())
      counterBranch->GetEntry(fBranch->GetReadEntry());
    count = static_cast<Long64_t>(fLeafCount->GetValue(0));
  } else {
    // The only leaf of its branch: the entry's own length gives the number of elements.
    const Long64_t elementBytes = static_cast<Long64_t>(fLen) * fLenType;
    const Long64_t span = entryEnd - p;
    // With fLen 2 and 4-byte elements, 24 remaining bytes make a count of 3 and so 6 elements; 25
    // bytes do not divide evenly and are refused. This works only when no other leaf shares the
    // entry's bytes.
    if (elementBytes <= 0 || span % elementBytes != 0) return -1;
    count = span / elementBytes;
  }
  if (count < 0) return -1;
  // A variable bound by the user is sized for the largest count the writer recorded.
  const Long64_t largest = fLeafCount->GetMaximumCount();
  if (HasUserAddress() && largest > 0 && count > largest) return -1;
  // Holds the result to 268435455 elements, so that even at 8 bytes each the size in bytes still
  // fits an Int_t.
  if (count * fLen > kMaxInt / 8) return -1;
  return static_cast<Int_t>(count * fLen);
}

void TLeaf::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, "TLeaf");
    TNamed::Streamer(b);
    b.Stream(fLen, fLenType, fOffset, fIsRange, fIsUnsigned);
    // The counter is a leaf of the same tree, owned by the branch that lists it (read before, so
    // referred to here); one stored here instead has no owner and is refused.
    const size_t at = b.Length();
    // The position has to be taken before this call, since BuiltAt compares it to tell a new
    // object from a reference to an earlier one.
    TObject* counter = b.ReadObjectAny();
    if (counter && b.BuiltAt(counter, at)) {
      TCollection::DeleteRead(counter);
      throw rootlite::io::ReadError("leaf " + fName.str() + ": its counter is stored inside it rather than among the tree's leaves");
    }
    // An object that is not a leaf becomes null here, and the leaf is then treated as having a
    // fixed length.
    fLeafCount = dynamic_cast<TLeaf*>(counter);
    b.CheckByteCount(start, bcnt, "TLeaf");
    constexpr Int_t kMaxElements = 1 << 24;
    // These values come from the file and later set buffer sizes and strides, so they are bounded
    // before use: at most 16777216 elements of at most 8 bytes.
    if (fLen < 0 || fLen > kMaxElements || fLenType < 0 || fLenType > 8)
      throw rootlite::io::ReadError("leaf " + fName.str() + " has an impossible layout (length " + std::to_string(fLen) +
                                    ", element size " + std::to_string(fLenType) + ")");
    if (fLeafCount) fCountName = fLeafCount->GetName();
    // A counted leaf has no elements until an entry is read.
    fNdata = fLeafCount ? 0 : fLen;
  } else {
    UInt_t pos = b.WriteVersion(TLeaf::Class());
    TNamed::Streamer(b);
    b.Stream(fLen, fLenType, fOffset, fIsRange, fIsUnsigned);
    b.WriteObjectAny(fLeafCount);
    b.SetByteCount(pos);
  }
}

void TLeaf::DumpJSON(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  json.Member("fLen", fLen);
  json.Member("fLenType", fLenType);
  json.Member("fOffset", fOffset);
  json.Member("fIsRange", fIsRange);
  json.Member("fIsUnsigned", fIsUnsigned);
  json.Key("fLeafCount");
  // Writes just the counter's class and name, not its full contents.
  if (fLeafCount) {
    json.BeginObject(fLeafCount->ClassName());
    json.Member("fName", fLeafCount->GetName());
    json.EndObject();
  } else {
    json.Null();
  }
  json.Member("typeName", GetTypeName());
}

// ---- numeric leaves --------------------------------------------------------------------------------

template <class T> const char* rootlite::NumericLeaf<T>::GetTypeName() const {
  return fIsUnsigned ? LeafTypeName<T>::kUnsigned : LeafTypeName<T>::kSigned;
}

template <class T> char rootlite::NumericLeaf<T>::GetTypeLetter() const {
  const char c = LeafTypeName<T>::kLetter;
  // Shifts the letter to lower case for unsigned integers, 'I' to 'i' for example; floating types
  // and bool keep the capital.
  return fIsUnsigned && std::is_integral_v<T> && !std::is_same_v<T, bool> ? static_cast<char>(c - 'A' + 'a') : c;
}

// Stores one element at a zero-based index and returns the characters consumed, 0 when no number
// was found. Element 2 of an Int_t leaf needs 12 bytes of storage.
template <class T> size_t rootlite::NumericLeaf<T>::ReadValueText(const char* text, const char* end, Int_t element) {
  if (element < 0) return 0;
  EnsureStorage(static_cast<size_t>(element + 1) * sizeof(T));
  const char* stop = ParseElement<T>(text, end, fValue + static_cast<size_t>(element) * sizeof(T), fIsUnsigned);
  return static_cast<size_t>(stop - text);
}

template <class T> void rootlite::NumericLeaf<T>::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, ClassName());
    TLeaf::Streamer(b);
    b.Stream(fMinimum, fMaximum);
    b.CheckByteCount(start, bcnt, ClassName());
    // TLeaf::Streamer accepts any size from 0 to 8, so the exact match is checked here.
    // GetValueString steps by fLenType while ReadValueText steps by sizeof(T), and the two have to
    // agree.
    if (fLenType != static_cast<Int_t>(sizeof(T)))
      throw rootlite::io::ReadError("leaf " + fName.str() + " of class " + ClassName() + " claims " +
                                    std::to_string(fLenType) + "-byte elements");
  } else {
    UInt_t pos = b.WriteVersion(IsA());
    TLeaf::Streamer(b);
    b.Stream(fMinimum, fMaximum);
    b.SetByteCount(pos);
  }
}

template <class T> void rootlite::NumericLeaf<T>::DumpJSON(rootlite::JsonWriter& json) const {
  TLeaf::DumpJSON(json);
  if constexpr (std::is_same_v<T, Char_t> || std::is_same_v<T, Short_t>) {
    // Widened to int so that a Char_t limit is passed on as a number rather than as a character.
    json.Member("fMinimum", static_cast<int>(fMinimum));
    json.Member("fMaximum", static_cast<int>(fMaximum));
  } else {
    json.Member("fMinimum", fMinimum);
    json.Member("fMaximum", fMaximum);
  }
}

// The member templates are defined in this source file, so other sources can link only to the
// types instantiated here. A new T also needs a LeafTypeName specialization.
template class rootlite::NumericLeaf<Double_t>;
template class rootlite::NumericLeaf<Float_t>;
template class rootlite::NumericLeaf<Int_t>;
template class rootlite::NumericLeaf<Long64_t>;
template class rootlite::NumericLeaf<Short_t>;
template class rootlite::NumericLeaf<Char_t>;
template class rootlite::NumericLeaf<Bool_t>;

// ---- TLeafC ----------------------------------------------------------------------------------------

TLeafC::TLeafC(TBranch* parent, const char* name, const char* type) : TLeaf(parent, name, type) { fLenType = 1; }

// Text has no numeric value; GetValueString is the way to read it.
Double_t TLeafC::GetValue(Int_t) const { return 0; }

std::string TLeafC::GetValueString(Int_t) const { return GetValueString(); }

void TLeafC::FillBasket(TBuffer& b) {
  const char* s = fValue ? fValue : "";
  const size_t len = std::strlen(s);
  // Both fields track the longest string plus its terminator: "muon" raises them to at least 5.
  // ReadBasket relies on fLen to know how much a bound buffer holds.
  if (static_cast<Long64_t>(len) >= fMaximum) fMaximum = static_cast<Int_t>(len + 1);
  if (static_cast<Long64_t>(len) >= fLen) fLen = static_cast<Int_t>(len + 1);
  // A string of 255 or more characters writes the marker byte 255 and then a 4-byte length, so a
  // length of exactly 255 already needs the long form. The terminator is not stored.
  if (len < 255) {
    b.WriteUChar(static_cast<UChar_t>(len));
  } else {
    b.WriteUChar(255);
    b.WriteInt(static_cast<Int_t>(len));
  }
  b.WriteBytes(s, len);
}

// Returns false when the entry ends before the length or the text does; `p` may already have moved
// past the length by then.
Bool_t TLeafC::ReadBasket(const uint8_t*& p, const uint8_t* entryEnd) {
  if (p >= entryEnd) return kFALSE;
  size_t len = *p++;
  if (len == 255) {
    if (entryEnd - p < 4) return kFALSE;
    const Int_t n = rootlite::LoadBigEndian<Int_t>(p);
    p += 4;
    if (n < 0) return kFALSE;
    len = static_cast<size_t>(n);
  }
  // Checked before any storage is grown, so a damaged length cannot cause a huge allocation or a
  // read beyond the entry.
  if (len > static_cast<size_t>(entryEnd - p)) return kFALSE;
  size_t keep = len;
  if (HasUserAddress()) {
    // The user's buffer holds the longest string the writer recorded.
    const size_t room = static_cast<size_t>(std::max(fLen, 1));
    // Leaves one byte for the terminator: with fLen 5, a 10-character string is cut to 4.
    if (keep >= room) keep = room - 1;
  } else {
    EnsureStorage(len + 1);
  }
  std::memcpy(fValue, p, keep);
  fValue[keep] = '\0';
  // Advances by the stored length, not the shortened one, so that whatever follows in the entry is
  // read from the right place.
  p += len;
  fNdata = 1;
  return kTRUE;
}

size_t TLeafC::ReadValueText(const char* text, const char* end, Int_t element) {
  // A string leaf has a single element and takes everything up to `end`, so the caller has to find
  // where the field stops. Empty text returns 0 and leaves the previous string in place.
  if (element != 0 || end <= text) return 0;
  const size_t len = static_cast<size_t>(end - text);
  EnsureStorage(len + 1);
  std::memcpy(fValue, text, len);
  fValue[len] = '\0';
  return len;
}

void TLeafC::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, "TLeafC");
    TLeaf::Streamer(b);
    b.Stream(fMinimum, fMaximum);
    b.CheckByteCount(start, bcnt, "TLeafC");
  } else {
    UInt_t pos = b.WriteVersion(TLeafC::Class());
    TLeaf::Streamer(b);
    b.Stream(fMinimum, fMaximum);
    b.SetByteCount(pos);
  }
}

void TLeafC::DumpJSON(rootlite::JsonWriter& json) const {
  TLeaf::DumpJSON(json);
  json.Member("fMinimum", fMinimum);
  json.Member("fMaximum", fMaximum);
}
