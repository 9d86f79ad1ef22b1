// One variable of a branch: its name, element type and dimensions ("x", "ai4[3]", "Af8[n]").
// A leaf knows how to move its value between the variable it is bound to and the big-endian
// bytes of a basket. The typed leaves (TLeafD, TLeafI, ...) differ only in the element type.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TNamed.h"

class TBranch;

class TLeaf : public TNamed {
 public:
  TLeaf() = default;
  // `name` may carry dimensions: "x", "v[3]", "a[n]" (counted by leaf n), "m[2][3]".
  TLeaf(TBranch* parent, const char* name, const char* type);
  TLeaf(const TLeaf&) = delete;
  TLeaf& operator=(const TLeaf&) = delete;
  ~TLeaf() override = default;

  // Elements per entry as the counter now says: the fixed length times the counter's value.
  Int_t GetLen() const { return fLeafCount ? CountedLen() : fLen; }
  // Elements of the entry read or filled last (what GetValue can give).
  Int_t GetNdata() const { return fNdata; }
  // Fixed length per entry (3 for "v[3]", 1 for scalars and for "a[n]").
  Int_t GetLenStatic() const { return fLen; }
  Int_t GetLenType() const { return fLenType; }
  Int_t GetOffset() const { return fOffset; }
  void SetOffset(Int_t offset) { fOffset = offset; }
  Bool_t IsRange() const { return fIsRange; }
  void SetRange(Bool_t range = kTRUE) { fIsRange = range; }
  Bool_t IsUnsigned() const { return fIsUnsigned; }
  void SetUnsigned() { fIsUnsigned = kTRUE; }
  TLeaf* GetLeafCount() const { return fLeafCount; }
  // Whether each entry has its own number of elements (a counted array, a std::vector member).
  virtual Bool_t HasVariableLength() const { return fLeafCount != nullptr; }
  void SetLeafCount(TLeaf* counter) { fLeafCount = counter; }
  // Name of the counter leaf given in the dimensions ("n" for "a[n]"), "" when fixed.
  const std::string& GetCountName() const { return fCountName; }
  TBranch* GetBranch() const { return fBranch; }
  void SetBranch(TBranch* branch) { fBranch = branch; }
  // Largest value the leaf held when it is an array counter (fMaximum of the integer leaves).
  virtual Long64_t GetMaximumCount() const { return 0; }

  // ROOT's type name ("Double_t", "UInt_t", ...) and the leaf-list letter ('D', 'i', ...).
  virtual const char* GetTypeName() const = 0;
  virtual char GetTypeLetter() const = 0;

  // Element i of the current entry converted to double (0 past the current length).
  virtual Double_t GetValue(Int_t i = 0) const = 0;
  // The element as ROOT's Scan prints it (strings as they are).
  virtual std::string GetValueString(Int_t i = 0) const;
  void* GetValuePointer() const { return fValue; }
  // Binds the leaf to the user's variable (the branch address plus this leaf's offset); nullptr
  // gives the leaf storage of its own.
  virtual void SetAddress(void* address);
  Bool_t HasUserAddress() const { return fValue && fValue != fOwnStorage.data(); }

  // Appends the current value(s) to a basket being filled.
  virtual void FillBasket(TBuffer& b) = 0;
  // Decodes this leaf's part of one entry from `p`, advancing it. `entryEnd` bounds the entry;
  // false when the bytes do not hold what the leaf needs (damaged basket).
  virtual Bool_t ReadBasket(const uint8_t*& p, const uint8_t* entryEnd) = 0;
  // For readers that decode stored entries themselves: element 0 of `n` entries whose bytes for
  // this leaf start at `p`, `stride` bytes apart, as GetValue(0) gives it after reading each entry,
  // into out[0, n). False (nothing written) for leaves whose values are not plain numbers.
  virtual Bool_t DecodeColumn(const uint8_t* /*p*/, size_t /*n*/, size_t /*stride*/, Double_t* /*out*/) const {
    return kFALSE;
  }
  // Parses one text field (TTree::ReadFile). Returns the characters consumed from `text`
  // (0: nothing readable) and sets `element` of the current value.
  virtual size_t ReadValueText(const char* text, const char* end, Int_t element) = 0;

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TLeaf, 2)

 protected:
  // Makes sure the leaf's own storage holds `bytes` (only when no user variable is bound).
  void EnsureStorage(size_t bytes);
  Int_t CountedLen() const;
  // Number of elements the current entry has (reading: from the counter or the entry bytes).
  Int_t ElementsToRead(const uint8_t* p, const uint8_t* entryEnd) const;

  Int_t fLen = 1;
  Int_t fLenType = 0;
  Int_t fOffset = 0;
  Bool_t fIsRange = kFALSE;
  Bool_t fIsUnsigned = kFALSE;
  TLeaf* fLeafCount = nullptr;

  TBranch* fBranch = nullptr;           // not owned
  char* fValue = nullptr;               // the bound variable or fOwnStorage
  std::vector<char> fOwnStorage;        // used when nothing is bound
  Int_t fNdata = 1;                     // elements of the entry read or filled last
  std::string fCountName;               // counter named in the dimensions, resolved by the branch
};

namespace rootlite {
// Reads one number of a leaf type from [text, end) as a C++ stream reads it and stores it in native
// form at `out`; returns the characters used, 0 when the text does not start with such a number.
using LeafTextParser = size_t (*)(const char* text, const char* end, char* out);
// The parser for a leaf-list letter ('D', 'F', 'I', 'i', 'L', 'l', 'S', 's', 'B', 'b', 'O'); nullptr
// for others.
LeafTextParser LeafTextParserFor(char type);

// Big-endian element codecs shared by the numeric leaves.
template <class T> inline void StoreBigEndian(uint8_t* out, const char* in) {
  if constexpr (sizeof(T) == 1) {
    *out = static_cast<uint8_t>(*in);
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    U u;
    std::memcpy(&u, in, sizeof(T));
    u = rootlite::io::ToBig(u);
    std::memcpy(out, &u, sizeof(T));
  }
}
template <class T> inline T LoadBigEndian(const uint8_t* in) {
  if constexpr (std::is_same_v<T, bool>) {
    return *in != 0;  // a damaged byte may hold any value; a bool holds only two
  } else if constexpr (sizeof(T) == 1) {
    T v;
    std::memcpy(&v, in, 1);
    return v;
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    U u;
    std::memcpy(&u, in, sizeof(T));
    u = rootlite::io::ToBig(u);
    T v;
    std::memcpy(&v, &u, sizeof(T));
    return v;
  }
}

// A leaf of a fixed-size numeric type T (the signed type; unsigned leaves keep the same bits and
// differ in how values are converted). fMinimum/fMaximum are written as ROOT writes them; the
// maximum is tracked for leaves that count the elements of another leaf.
template <class T> class NumericLeaf : public TLeaf {
 public:
  NumericLeaf() { fLenType = sizeof(T); }
  NumericLeaf(TBranch* parent, const char* name, const char* type) : TLeaf(parent, name, type) {
    fLenType = sizeof(T);
  }
  Long64_t GetMaximumCount() const override { return static_cast<Long64_t>(fMaximum); }
  T GetMinimum() const { return fMinimum; }
  T GetMaximum() const { return fMaximum; }
  const char* GetTypeName() const override;
  char GetTypeLetter() const override;

  Double_t GetValue(Int_t i = 0) const override {
    if (i < 0 || i >= fNdata || !fValue) return 0;
    T v;
    std::memcpy(&v, fValue + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (fIsUnsigned) return static_cast<Double_t>(static_cast<std::make_unsigned_t<T>>(v));
    }
    return static_cast<Double_t>(v);
  }

  void FillBasket(TBuffer& b) override {
    const Int_t n = GetLen();
    fNdata = n;
    if (n <= 0) return;
    // A counted array filled from the leaf's own storage holds as many elements as its count
    // says (the text import reads one value for it): those never set are zero, not bytes past
    // the storage.
    if (!HasUserAddress()) EnsureStorage(static_cast<size_t>(n) * sizeof(T));
    if (fIsRange && n > 0) {
      T v;
      std::memcpy(&v, fValue, sizeof(T));
      if (v > fMaximum) fMaximum = v;
    }
    if (n == 1) {
      T v;
      std::memcpy(&v, fValue, sizeof(T));
      b << v;
    } else {
      b.WriteFastArray(reinterpret_cast<const T*>(fValue), n);
    }
  }

  size_t ReadValueText(const char* text, const char* end, Int_t element) override;
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  Bool_t DecodeColumn(const uint8_t* p, size_t n, size_t stride, Double_t* out) const override {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (fIsUnsigned) {
        for (size_t k = 0; k < n; ++k)
          out[k] = static_cast<Double_t>(static_cast<std::make_unsigned_t<T>>(LoadBigEndian<T>(p + k * stride)));
        return kTRUE;
      }
    }
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<Double_t>(LoadBigEndian<T>(p + k * stride));
    return kTRUE;
  }

  Bool_t ReadBasket(const uint8_t*& p, const uint8_t* entryEnd) override {
    const Int_t n = ElementsToRead(p, entryEnd);
    if (n < 0) return kFALSE;
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    if (bytes > static_cast<size_t>(entryEnd - p)) return kFALSE;
    EnsureStorage(bytes);
    for (Int_t i = 0; i < n; ++i) {
      T v = LoadBigEndian<T>(p + i * sizeof(T));
      std::memcpy(fValue + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
    }
    p += bytes;
    fNdata = n;
    return kTRUE;
  }

 protected:
  T fMinimum = 0;
  T fMaximum = 0;
};
}  // namespace rootlite
