// Two-dimensional histogram with one double per cell.
#pragma once
#include "TArrayD.h"
#include "TBinnedHistogram.h"
#include "TH2.h"

class TH2D : public rootlite::TBinnedHistogram<TH2, TArrayD> {
 public:
  TH2D();
  // Booked with an upper limit not above the lower one (either axis), the histogram buffers its
  // first entries and fixes both ranges from them.
  TH2D(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy, Double_t ylow,
       Double_t yup);
  TH2D(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, Double_t ylow,
       Double_t yup);
  TH2D(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy,
       const Double_t* ybins);
  TH2D(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, const Double_t* ybins);
  TH2D(const TH2D& other);
  TH2D& operator=(const TH2D& other);
  ~TH2D() override = default;

  using TH2::Fill;
  // Filling without a virtual call: the cells are this class's own.
  Int_t Fill(Double_t x, Double_t y) final { return Fill(x, y, 1.0); }
  Int_t Fill(Double_t x, Double_t y, Double_t w) final {
    return FillCell(x, y, w, [this](Int_t bin, Double_t content) { fArray[bin] += static_cast<Element>(content); });
  }
  void FillN(Int_t ntimes, const Double_t* x, const Double_t* y, const Double_t* w, Int_t stride = 1) final {
    for (Int_t i = 0; i < ntimes; ++i) {
      const size_t k = static_cast<size_t>(i) * static_cast<size_t>(stride);
      FillCell(x[k], y[k], w ? w[k] : 1.0, [this](Int_t bin, Double_t content) { fArray[bin] += static_cast<Element>(content); });
    }
  }

  void Copy(TObject& target) const override;
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TH2D, 4)
};
