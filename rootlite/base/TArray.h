// Arrays of basic values (ROOT's TArray family). On disk: an int count and the values, with no
// byte count and no version.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "Rtypes.h"
#include "TBuffer.h"
#include "ZeroedMemory.h"

class TArray {
 public:
  TArray() = default;
  explicit TArray(Int_t n) : fN(n > 0 ? n : 0) {}
  virtual ~TArray() = default;
  Int_t GetSize() const { return fN; }
  virtual void Set(Int_t n) = 0;
  virtual Double_t GetAt(Int_t i) const = 0;
  virtual void SetAt(Double_t v, Int_t i) = 0;

  Int_t fN = 0;  // number of elements
};

namespace rootlite {
// The values live in zeroed memory from AllocateZeroed: a very large array (a run's channel x
// sample map) is then pages the kernel zeroes as they are first touched, by whichever thread fills
// them, instead of a pass over all of it before anything is filled.
template <class T> class TArrayOf : public TArray {
  static_assert(std::is_trivially_copyable_v<T>, "the values are moved as bytes");

 public:
  TArrayOf() = default;
  explicit TArrayOf(Int_t n) : TArray(n) { Allocate(); }
  TArrayOf(Int_t n, const T* values) : TArray(n) { CopyIn(values); }
  TArrayOf(const TArrayOf& o) : TArray(o.fN) { CopyIn(o.fArray); }
  TArrayOf& operator=(const TArrayOf& o) {
    if (this != &o) {
      Release();
      fN = o.fN;
      CopyIn(o.fArray);
    }
    return *this;
  }
  ~TArrayOf() override { Release(); }

  // Resizes keeping the first values (new ones are 0), as ROOT's TArray::Set(n).
  void Set(Int_t n) override {
    n = n > 0 ? n : 0;
    if (n == fN) return;
    if (fN == 0 || n == 0) {
      Release();
      fN = n;
      Allocate();
      return;
    }
    T* grown = static_cast<T*>(std::realloc(fArray, Bytes(n)));
    if (!grown) throw std::bad_alloc();
    if (n > fN) std::memset(static_cast<void*>(grown + fN), 0, Bytes(n - fN));
    fArray = grown;
    fN = n;
  }
  // `values` may lie in this array: the old values go once the new ones are copied.
  void Set(Int_t n, const T* values) {
    T* old = fArray;
    fArray = nullptr;
    fN = n > 0 ? n : 0;
    CopyIn(values);
    std::free(old);
  }
  void Reset(T v = T(0)) { std::fill(fArray, fArray + fN, v); }
  Double_t GetAt(Int_t i) const override { return InRange(i) ? static_cast<Double_t>(fArray[i]) : 0.0; }
  void SetAt(Double_t v, Int_t i) override { if (InRange(i)) fArray[i] = static_cast<T>(v); }
  void AddAt(T v, Int_t i) { if (InRange(i)) fArray[i] = v; }
  const T* GetArray() const { return fArray; }
  T* GetArray() { return fArray; }
  T& operator[](Int_t i) { return fArray[i]; }
  const T& operator[](Int_t i) const { return fArray[i]; }
  Double_t GetSum() const {
    Double_t s = 0;
    for (Int_t i = 0; i < fN; ++i) s += fArray[i];
    return s;
  }
  void Streamer(TBuffer& b) {
    if (b.IsReading()) {
      Int_t n = b.ReadInt();
      b.CheckCount(n, sizeof(T));
      Set(n);
      b.ReadFastArray(fArray, n);
    } else {
      b.WriteInt(fN);
      b.WriteFastArray(fArray, fN);
    }
  }

  T* fArray = nullptr;  // the values (nullptr when there are none)

 private:
  bool InRange(Int_t i) const { return i >= 0 && i < fN; }
  static std::size_t Bytes(Int_t n) { return static_cast<std::size_t>(n) * sizeof(T); }
  // fN zeroed values.
  void Allocate() {
    if (fN == 0) return;
    fArray = static_cast<T*>(AllocateZeroed(Bytes(fN)));
    if (!fArray) throw std::bad_alloc();
  }
  // fN values copied from `values`.
  void CopyIn(const T* values) {
    if (fN == 0) return;
    fArray = static_cast<T*>(std::malloc(Bytes(fN)));
    if (!fArray) throw std::bad_alloc();
    std::memcpy(static_cast<void*>(fArray), values, Bytes(fN));
  }
  void Release() {
    std::free(fArray);
    fArray = nullptr;
  }
};
}  // namespace rootlite

class TArrayD : public rootlite::TArrayOf<Double_t> {
 public:
  using TArrayOf::TArrayOf;
};
class TArrayF : public rootlite::TArrayOf<Float_t> {
 public:
  using TArrayOf::TArrayOf;
};
class TArrayI : public rootlite::TArrayOf<Int_t> {
 public:
  using TArrayOf::TArrayOf;
};
class TArrayS : public rootlite::TArrayOf<Short_t> {
 public:
  using TArrayOf::TArrayOf;
};
class TArrayC : public rootlite::TArrayOf<Char_t> {
 public:
  using TArrayOf::TArrayOf;
};
class TArrayL64 : public rootlite::TArrayOf<Long64_t> {
 public:
  using TArrayOf::TArrayOf;
};
