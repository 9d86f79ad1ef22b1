// Two-dimensional histogram with one float per cell.
#pragma once
#include "TArrayF.h"
#include "TBinnedHistogram.h"
#include "TH2.h"

class TH2F : public rootlite::TBinnedHistogram<TH2, TArrayF> {
 public:
  TH2F();
  // Booked with an upper limit not above the lower one (either axis), the histogram buffers its
  // first entries and fixes both ranges from them.
  TH2F(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy, Double_t ylow,
       Double_t yup);
  TH2F(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, Double_t ylow,
       Double_t yup);
  TH2F(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy,
       const Double_t* ybins);
  TH2F(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, const Double_t* ybins);
  TH2F(const TH2F& other);
  TH2F& operator=(const TH2F& other);
  ~TH2F() override = default;

  using TH2::Fill;
  // Filling without a virtual call: the cells are this class's own.
  Int_t Fill(Double_t x, Double_t y) final { return Fill(x, y, 1.0); }
  Int_t Fill(Double_t x, Double_t y, Double_t w) final {
    return FillCell(x, y, w, [this](Int_t bin, Double_t content) { fArray[bin] += static_cast<Element>(content); });
  }

  void Copy(TObject& target) const override;
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TH2F, 4)
};
