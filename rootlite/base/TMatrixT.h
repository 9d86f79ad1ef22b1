// Dense matrix of doubles (ROOT's TMatrixT<double>, alias TMatrixD), stored row-major, with the
// operations the analyses use: element access, products with vectors and matrices, inversion.
#pragma once
#include <vector>

#include "TObject.h"
#include "TVectorT.h"

template <class Element> class TMatrixTBase : public TObject {
 public:
  enum { kStatus = BIT(14) };  // set when the matrix is invalid (e.g. singular on inversion)
  Int_t GetNrows() const { return fNrows; }
  Int_t GetNcols() const { return fNcols; }
  Int_t GetRowLwb() const { return fRowLwb; }
  Int_t GetColLwb() const { return fColLwb; }
  Int_t GetNoElements() const { return fNelems; }
  Double_t GetTol() const { return fTol; }
  Bool_t IsValid() const { return !TestBit(kStatus); }
  void Invalidate() { SetBit(kStatus); }

  static TClass* Class();
  static const char* Class_Name();
  static constexpr Version_t Class_Version() { return 5; }
  TClass* IsA() const override { return TMatrixTBase::Class(); }

 protected:
  void StreamBase(TBuffer& b);
  void DumpBase(rootlite::JsonWriter& json) const;
  Int_t fNrows = 0;
  Int_t fNcols = 0;
  Int_t fRowLwb = 0;
  Int_t fColLwb = 0;
  Int_t fNelems = 0;
  Int_t fNrowIndex = 0;
  Double_t fTol = 2.2204460492503131e-16;  // tolerance for singularity (DBL_EPSILON)
};

namespace rootlite {
// The inverse of the n x n row-major matrix `a` as TMatrixT::Invert computes it (LU decomposition
// with partial pivoting, rows weighed by their largest element), on storage the caller provides,
// so that small fixed-size systems need no allocation: `a` is overwritten by its factors,
// `inverse` receives n x n values, `work` is room for 2 n doubles and `perm` for n ints; *det
// receives the determinant. False, with `inverse` and *det untouched, when a pivot is at or below
// tol times the largest element of its row.
bool InvertLU(double* a, int n, double* inverse, double* work, int* perm, double tol, double* det = nullptr);
}  // namespace rootlite

template <class Element> class TMatrixT : public TMatrixTBase<Element> {
 public:
  TMatrixT() = default;
  TMatrixT(Int_t nrows, Int_t ncols) { ResizeTo(0, nrows - 1, 0, ncols - 1); }
  TMatrixT(Int_t rowLwb, Int_t rowUpb, Int_t colLwb, Int_t colUpb) { ResizeTo(rowLwb, rowUpb, colLwb, colUpb); }
  TMatrixT(Int_t nrows, Int_t ncols, const Element* values, Option_t* option = "");

  Element& operator()(Int_t row, Int_t col);
  const Element& operator()(Int_t row, Int_t col) const { return const_cast<TMatrixT*>(this)->operator()(row, col); }
  Element* GetMatrixArray() { return fElements.data(); }
  const Element* GetMatrixArray() const { return fElements.data(); }
  TMatrixT& ResizeTo(Int_t rowLwb, Int_t rowUpb, Int_t colLwb, Int_t colUpb);
  TMatrixT& ResizeTo(Int_t nrows, Int_t ncols) { return ResizeTo(0, nrows - 1, 0, ncols - 1); }
  TMatrixT& Zero();
  TMatrixT& UnitMatrix();
  // In-place inverse by LU decomposition with partial pivoting; *det receives the determinant.
  // A singular (or non-square) matrix is reported, left unchanged and marked invalid.
  TMatrixT& Invert(Double_t* det = nullptr);
  TMatrixT& InvertFast(Double_t* det = nullptr) { return Invert(det); }
  Double_t Determinant() const;
  TMatrixT& T();  // transpose in place
  TMatrixT& operator*=(Element s);
  void Print(Option_t* option = "") const override;

  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  static TClass* Class();
  static const char* Class_Name();
  static constexpr Version_t Class_Version() { return 4; }
  TClass* IsA() const override { return TMatrixT::Class(); }

 private:
  using Base = TMatrixTBase<Element>;
  std::vector<Element> fElements;
  Element fDummy{};
};

template <class Element> TVectorT<Element> operator*(const TMatrixT<Element>& m, const TVectorT<Element>& v);
template <class Element> TMatrixT<Element> operator*(const TMatrixT<Element>& a, const TMatrixT<Element>& b);

using TMatrixD = TMatrixT<Double_t>;
