// The storage half of the concrete histogram classes: TH1D is a TH1 and a TArrayD holding the
// fNcells bin contents, TH1F a TH1 and a TArrayF, and so on, as in ROOT.
#pragma once
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "TH1.h"

namespace rootlite {
template <class Histogram, class Array> class TBinnedHistogram : public Histogram, public Array {
 public:
  using Element = std::remove_pointer_t<decltype(Array::fArray)>;

  Double_t RetrieveBinContent(Int_t bin) const override { return static_cast<Double_t>(this->fArray[bin]); }
  void UpdateBinContent(Int_t bin, Double_t content) override { this->fArray[bin] = static_cast<Element>(content); }
  void RetrieveBinContents(Int_t firstBin, Int_t n, Double_t* out) const override {
    const Element* cells = this->fArray + firstBin;
    for (Int_t k = 0; k < n; ++k) out[k] = static_cast<Double_t>(cells[k]);
  }
  void RetrieveColumnContents(Int_t firstBin, Int_t n, Int_t stride, Double_t* out) const override {
    const Element* cells = this->fArray + firstBin;
    for (Int_t k = 0; k < n; ++k) out[k] = static_cast<Double_t>(cells[static_cast<ptrdiff_t>(k) * stride]);
  }
  void AddBinContent(Int_t bin) override { AddBinContent(bin, 1.0); }
  void AddBinContent(Int_t bin, Double_t w) override {
    if constexpr (std::is_integral_v<Element>) {
      // Integer bins saturate instead of wrapping around.
      long long v = static_cast<long long>(this->fArray[bin]) + static_cast<long long>(w);
      long long limit = std::numeric_limits<Element>::max();
      this->fArray[bin] = static_cast<Element>(v > limit ? limit : v < -limit ? -limit : v);
    } else {
      this->fArray[bin] += static_cast<Element>(w);
    }
  }
  void SetBinsLength(Int_t n = -1) override {
    if (n < 0) n = this->fNcells;
    this->fNcells = n;
    Array::Set(n);
  }
  void Reset(Option_t* option = "") override {
    Histogram::Reset(option);
    Array::Reset();
  }

 protected:
  TBinnedHistogram() = default;
  template <class... Args> explicit TBinnedHistogram(Args&&... args) : Histogram(std::forward<Args>(args)...) {
    Array::Set(this->fNcells);
    if (TH1::GetDefaultSumw2()) this->Sumw2();
  }
  // Writes this class's byte count and version around the histogram part and the bin array.
  void StreamCells(TBuffer& b, const TClass* cl) {
    if (b.IsReading()) {
      UInt_t start, bcnt;
      b.ReadVersion(&start, &bcnt, cl->GetName());
      this->StreamHistogramPart(b);
      Array::Streamer(b);
      b.CheckByteCount(start, bcnt, cl->GetName());
      this->CheckCells(cl->GetName(), this->fN);
    } else {
      UInt_t pos = b.WriteVersion(cl);
      this->StreamHistogramPart(b);
      Array::Streamer(b);
      b.SetByteCount(pos);
    }
  }
};
}  // namespace rootlite
