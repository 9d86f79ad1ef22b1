#include "TMatrixT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"

// ---- TVectorT ----------------------------------------------------------------------------------

template <> const char* TVectorT<Double_t>::Class_Name() { return "TVectorT<double>"; }
template <> TClass* TVectorT<Double_t>::Class() {
  static TClass* const cls = rootlite::RegisterClass("TVectorT<double>", 4, &rootlite::NewInstance<TVectorT<Double_t>>, "TObject");
  return cls;
}

template <class Element> Element& TVectorT<Element>::operator()(Int_t i) {
  Int_t k = i - fRowLwb;
  if (k < 0 || k >= fNrows) {
    Error("TVectorT::operator()", "request index(%d) outside vector range of %d - %d", i, fRowLwb, fRowLwb + fNrows);
    fDummy = Element();
    return fDummy;
  }
  return fElements[static_cast<size_t>(k)];
}

template <class Element> TVectorT<Element>& TVectorT<Element>::ResizeTo(Int_t lwb, Int_t upb) {
  Int_t n = upb - lwb + 1;
  if (n < 0) n = 0;
  // Elements keep their index (not their position) when the bounds move, as ROOT does.
  std::vector<Element> fresh(static_cast<size_t>(n), Element());
  for (Int_t i = std::max(lwb, fRowLwb); i <= std::min(upb, fRowLwb + fNrows - 1); ++i)
    fresh[static_cast<size_t>(i - lwb)] = fElements[static_cast<size_t>(i - fRowLwb)];
  fElements.swap(fresh);
  fNrows = n;
  fRowLwb = lwb;
  return *this;
}

template <class Element> TVectorT<Element>& TVectorT<Element>::Zero() {
  std::fill(fElements.begin(), fElements.end(), Element());
  return *this;
}
template <class Element> Element TVectorT<Element>::Sum() const {
  Element s{};
  for (Element e : fElements) s += e;
  return s;
}
template <class Element> Element TVectorT<Element>::Norm2Sqr() const {
  Element s{};
  for (Element e : fElements) s += e * e;
  return s;
}
template <class Element> TVectorT<Element>& TVectorT<Element>::operator*=(Element s) {
  for (Element& e : fElements) e *= s;
  return *this;
}

template <class Element> void TVectorT<Element>::Print(Option_t*) const {
  std::printf("\nVector (%d) is as follows\n\n     |        1  |\n------------------\n", fNrows);
  for (Int_t i = 0; i < fNrows; ++i) std::printf("%4d |%10.4g \n", i + fRowLwb, static_cast<double>(fElements[static_cast<size_t>(i)]));
  std::printf("\n");
}

namespace {
// A basic-type pointer member `T* x; //[n]` on disk: flag byte 1 and n values, or a lone 0.
template <class T> void WriteCountedArray(TBuffer& b, const T* data, Int_t n) {
  if (!data || n <= 0) {
    b.WriteChar(0);
    return;
  }
  b.WriteChar(1);
  b.WriteFastArray(data, n);
}
template <class T> void ReadCountedArray(TBuffer& b, std::vector<T>& out, Int_t n) {
  Char_t isArray = b.ReadChar();
  out.assign(static_cast<size_t>(n > 0 ? n : 0), T());
  if (isArray && n > 0) b.ReadFastArray(out.data(), n);
}
}  // namespace

template <class Element> void TVectorT<Element>::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, Class_Name());
    StreamTObject(b);
    fNrows = b.ReadInt();
    fRowLwb = b.ReadInt();
    if (fNrows < 0) throw rootlite::io::ReadError("negative vector length");
    b.CheckCount(fNrows, sizeof(Element));
    if (v > 1) ReadCountedArray(b, fElements, fNrows);
    else { fElements.assign(static_cast<size_t>(fNrows), Element()); b.ReadFastArray(fElements.data(), fNrows); }
    b.CheckByteCount(start, bcnt, Class_Name());
  } else {
    UInt_t pos = b.WriteVersion(Class());
    StreamTObject(b);
    b.WriteInt(fNrows);
    b.WriteInt(fRowLwb);
    WriteCountedArray(b, fElements.data(), fNrows);
    b.SetByteCount(pos);
  }
}

template <class Element> void TVectorT<Element>::DumpJSON(rootlite::JsonWriter& json) const {
  TObject::DumpJSON(json);
  json.Member("fNrows", fNrows);
  json.Member("fRowLwb", fRowLwb);
  json.Array("fElements", fElements.data(), fNrows);
}

template class TVectorT<Double_t>;

// ---- TMatrixTBase / TMatrixT ---------------------------------------------------------------------

template <> const char* TMatrixTBase<Double_t>::Class_Name() { return "TMatrixTBase<double>"; }
template <> TClass* TMatrixTBase<Double_t>::Class() {
  static TClass* const cls = rootlite::RegisterClass("TMatrixTBase<double>", 5, nullptr, "TObject");
  return cls;
}
template <> const char* TMatrixT<Double_t>::Class_Name() { return "TMatrixT<double>"; }
template <> TClass* TMatrixT<Double_t>::Class() {
  static TClass* const cls = rootlite::RegisterClass("TMatrixT<double>", 4, &rootlite::NewInstance<TMatrixT<Double_t>>, "TMatrixTBase<double>");
  return cls;
}
[[maybe_unused]] static TClass* const rootlite_class_registration_matrices[] = {
    TVectorT<Double_t>::Class(), TMatrixTBase<Double_t>::Class(), TMatrixT<Double_t>::Class()};

template <class Element> void TMatrixTBase<Element>::StreamBase(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, Class_Name());
    this->StreamTObject(b);
    fNrows = b.ReadInt();
    fNcols = b.ReadInt();
    fRowLwb = b.ReadInt();
    fColLwb = b.ReadInt();
    fNelems = b.ReadInt();
    fNrowIndex = b.ReadInt();
    fTol = b.ReadDouble();
    b.CheckByteCount(start, bcnt, Class_Name());
    if (fNrows < 0 || fNcols < 0 || static_cast<Long64_t>(fNrows) * fNcols != fNelems)
      throw rootlite::io::ReadError("inconsistent matrix dimensions");
  } else {
    UInt_t pos = b.WriteVersion(Class());
    this->StreamTObject(b);
    b.WriteInt(fNrows);
    b.WriteInt(fNcols);
    b.WriteInt(fRowLwb);
    b.WriteInt(fColLwb);
    b.WriteInt(fNelems);
    b.WriteInt(fNrowIndex);
    b.WriteDouble(fTol);
    b.SetByteCount(pos);
  }
}

template <class Element> void TMatrixTBase<Element>::DumpBase(rootlite::JsonWriter& json) const {
  TObject::DumpJSON(json);
  json.Member("fNrows", fNrows);
  json.Member("fNcols", fNcols);
  json.Member("fRowLwb", fRowLwb);
  json.Member("fColLwb", fColLwb);
  json.Member("fNelems", fNelems);
  json.Member("fNrowIndex", fNrowIndex);
  json.Member("fTol", fTol);
}

template class TMatrixTBase<Double_t>;

template <class Element>
TMatrixT<Element>::TMatrixT(Int_t nrows, Int_t ncols, const Element* values, Option_t* option) {
  ResizeTo(0, nrows - 1, 0, ncols - 1);
  bool columnWise = option && (option[0] == 'F' || option[0] == 'f');
  for (Int_t r = 0; r < nrows; ++r)
    for (Int_t c = 0; c < ncols; ++c)
      fElements[static_cast<size_t>(r * ncols + c)] = columnWise ? values[c * nrows + r] : values[r * ncols + c];
}

template <class Element> Element& TMatrixT<Element>::operator()(Int_t row, Int_t col) {
  Int_t r = row - Base::fRowLwb, c = col - Base::fColLwb;
  if (r < 0 || r >= Base::fNrows || c < 0 || c >= Base::fNcols) {
    Error("TMatrixT::operator()", "request element(%d,%d) outside matrix range of %d - %d, %d - %d", row, col,
          Base::fRowLwb, Base::fRowLwb + Base::fNrows, Base::fColLwb, Base::fColLwb + Base::fNcols);
    fDummy = Element();
    return fDummy;
  }
  return fElements[static_cast<size_t>(r * Base::fNcols + c)];
}

template <class Element>
TMatrixT<Element>& TMatrixT<Element>::ResizeTo(Int_t rowLwb, Int_t rowUpb, Int_t colLwb, Int_t colUpb) {
  Base::fNrows = std::max(0, rowUpb - rowLwb + 1);
  Base::fNcols = std::max(0, colUpb - colLwb + 1);
  Base::fRowLwb = rowLwb;
  Base::fColLwb = colLwb;
  Base::fNelems = Base::fNrows * Base::fNcols;
  Base::fNrowIndex = Base::fNrows + 1;
  fElements.assign(static_cast<size_t>(Base::fNelems), Element());
  return *this;
}

template <class Element> TMatrixT<Element>& TMatrixT<Element>::Zero() {
  std::fill(fElements.begin(), fElements.end(), Element());
  return *this;
}

template <class Element> TMatrixT<Element>& TMatrixT<Element>::UnitMatrix() {
  Zero();
  for (Int_t i = 0; i < std::min(Base::fNrows, Base::fNcols); ++i) fElements[static_cast<size_t>(i * Base::fNcols + i)] = 1;
  return *this;
}

namespace {
// LU decomposition with partial pivoting of an n x n row-major matrix, rows weighed by their
// largest element; `scale` and `perm` take n values each. Returns false when a pivot is below tol
// times the largest element of its row (singular for practical purposes).
bool DecomposeLU(double* a, int n, int* perm, double* scale, double& det, double tol) {
  det = 1;
  for (int i = 0; i < n; ++i) {
    double m = 0;
    for (int j = 0; j < n; ++j) m = std::max(m, std::fabs(a[i * n + j]));
    if (m == 0) return false;
    scale[i] = m;
    perm[i] = i;
  }
  for (int k = 0; k < n; ++k) {
    int p = k;
    double best = 0;
    for (int i = k; i < n; ++i) {
      double v = std::fabs(a[i * n + k]) / scale[i];
      if (v > best) { best = v; p = i; }
    }
    if (best <= tol) return false;
    if (p != k) {
      for (int j = 0; j < n; ++j) std::swap(a[p * n + j], a[k * n + j]);
      std::swap(perm[p], perm[k]);
      std::swap(scale[p], scale[k]);
      det = -det;
    }
    double pivot = a[k * n + k];
    det *= pivot;
    for (int i = k + 1; i < n; ++i) {
      double f = a[i * n + k] /= pivot;
      for (int j = k + 1; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
    }
  }
  return true;
}
}  // namespace

bool rootlite::InvertLU(double* a, int n, double* inverse, double* work, int* perm, double tol, double* det) {
  double* scale = work;
  double* x = work + n;
  double d = 0;
  if (!DecomposeLU(a, n, perm, scale, d, tol)) return false;
  // Solve L U x = P e_j for every unit vector.
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) x[i] = perm[i] == j ? 1.0 : 0.0;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < i; ++k) x[i] -= a[i * n + k] * x[k];
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) x[i] -= a[i * n + k] * x[k];
      x[i] /= a[i * n + i];
    }
    for (int i = 0; i < n; ++i) inverse[i * n + j] = x[i];
  }
  if (det) *det = d;
  return true;
}

template <class Element> Double_t TMatrixT<Element>::Determinant() const {
  if (Base::fNrows != Base::fNcols) return 0;
  const int n = Base::fNrows;
  std::vector<double> a(fElements.begin(), fElements.end()), scale(static_cast<size_t>(n));
  std::vector<int> perm(static_cast<size_t>(n));
  double det = 0;
  return DecomposeLU(a.data(), n, perm.data(), scale.data(), det, 0) ? det : 0.0;
}

template <class Element> TMatrixT<Element>& TMatrixT<Element>::Invert(Double_t* det) {
  int n = Base::fNrows;
  if (n != Base::fNcols) {
    Error("TMatrixT::Invert", "matrix of %d x %d is not square", Base::fNrows, Base::fNcols);
    Base::Invalidate();
    if (det) *det = 0;
    return *this;
  }
  std::vector<double> lu(fElements.begin(), fElements.end());
  std::vector<double> inv(static_cast<size_t>(n * n)), work(2 * static_cast<size_t>(n));
  std::vector<int> perm(static_cast<size_t>(n));
  if (!rootlite::InvertLU(lu.data(), n, inv.data(), work.data(), perm.data(), Base::fTol, det)) {
    Error("TMatrixT::Invert", "matrix is singular");
    Base::Invalidate();
    if (det) *det = 0;
    return *this;
  }
  for (size_t k = 0; k < inv.size(); ++k) fElements[k] = static_cast<Element>(inv[k]);
  return *this;
}

template <class Element> TMatrixT<Element>& TMatrixT<Element>::T() {
  std::vector<Element> t(fElements.size());
  for (Int_t r = 0; r < Base::fNrows; ++r)
    for (Int_t c = 0; c < Base::fNcols; ++c) t[static_cast<size_t>(c * Base::fNrows + r)] = fElements[static_cast<size_t>(r * Base::fNcols + c)];
  fElements.swap(t);
  std::swap(Base::fNrows, Base::fNcols);
  std::swap(Base::fRowLwb, Base::fColLwb);
  Base::fNrowIndex = Base::fNrows + 1;
  return *this;
}

template <class Element> TMatrixT<Element>& TMatrixT<Element>::operator*=(Element s) {
  for (Element& e : fElements) e *= s;
  return *this;
}

template <class Element> void TMatrixT<Element>::Print(Option_t*) const {
  std::printf("\n%dx%d matrix is as follows\n\n", Base::fNrows, Base::fNcols);
  for (Int_t r = 0; r < Base::fNrows; ++r) {
    std::printf("%4d |", r + Base::fRowLwb);
    for (Int_t c = 0; c < Base::fNcols; ++c) std::printf(" %11.4g", static_cast<double>(fElements[static_cast<size_t>(r * Base::fNcols + c)]));
    std::printf("\n");
  }
}

template <class Element> void TMatrixT<Element>::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, Class_Name());
    Base::StreamBase(b);
    b.CheckCount(Base::fNelems, sizeof(Element));
    ReadCountedArray(b, fElements, Base::fNelems);
    if (v <= 2) {  // old files stored the matrix column-wise
      std::vector<Element> rowMajor(fElements.size());
      for (Int_t r = 0; r < Base::fNrows; ++r)
        for (Int_t c = 0; c < Base::fNcols; ++c)
          rowMajor[static_cast<size_t>(r * Base::fNcols + c)] = fElements[static_cast<size_t>(c * Base::fNrows + r)];
      fElements.swap(rowMajor);
    }
    b.CheckByteCount(start, bcnt, Class_Name());
  } else {
    UInt_t pos = b.WriteVersion(Class());
    Base::StreamBase(b);
    WriteCountedArray(b, fElements.data(), Base::fNelems);
    b.SetByteCount(pos);
  }
}

template <class Element> void TMatrixT<Element>::DumpJSON(rootlite::JsonWriter& json) const {
  Base::DumpBase(json);
  json.Array("fElements", fElements.data(), Base::fNelems);
}

template class TMatrixT<Double_t>;

template <class Element> TVectorT<Element> operator*(const TMatrixT<Element>& m, const TVectorT<Element>& v) {
  TVectorT<Element> out(m.GetRowLwb(), m.GetRowLwb() + m.GetNrows() - 1);
  if (m.GetNcols() != v.GetNrows()) {
    Error("operator*", "matrix of %d columns times vector of %d rows", m.GetNcols(), v.GetNrows());
    return out;
  }
  const Element* a = m.GetMatrixArray();
  const Element* x = v.GetMatrixArray();
  Element* y = out.GetMatrixArray();
  for (Int_t r = 0; r < m.GetNrows(); ++r) {
    Element s{};
    for (Int_t c = 0; c < m.GetNcols(); ++c) s += a[r * m.GetNcols() + c] * x[c];
    y[r] = s;
  }
  return out;
}

template <class Element> TMatrixT<Element> operator*(const TMatrixT<Element>& a, const TMatrixT<Element>& b) {
  TMatrixT<Element> out(a.GetNrows(), b.GetNcols());
  if (a.GetNcols() != b.GetNrows()) {
    Error("operator*", "matrices of %d columns and %d rows cannot be multiplied", a.GetNcols(), b.GetNrows());
    return out;
  }
  for (Int_t r = 0; r < a.GetNrows(); ++r)
    for (Int_t c = 0; c < b.GetNcols(); ++c) {
      Element s{};
      for (Int_t k = 0; k < a.GetNcols(); ++k) s += a.GetMatrixArray()[r * a.GetNcols() + k] * b.GetMatrixArray()[k * b.GetNcols() + c];
      out.GetMatrixArray()[r * b.GetNcols() + c] = s;
    }
  return out;
}

template TVectorT<Double_t> operator*(const TMatrixT<Double_t>&, const TVectorT<Double_t>&);
template TMatrixT<Double_t> operator*(const TMatrixT<Double_t>&, const TMatrixT<Double_t>&);
