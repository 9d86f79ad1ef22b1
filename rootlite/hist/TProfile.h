// Profile histogram: the mean of y (and its error) in each x bin. The TH1D contents hold the sums
// of w*y, fSumw2 the sums of w*y*y, fBinEntries the sums of w (fBinSumw2 the sums of w*w when
// weighted), as ROOT stores them.
#pragma once
#include "TH1D.h"

class TProfile : public TH1D {
 public:
  // kERRORMEAN: error of the mean; kERRORSPREAD ("s"): spread; kERRORSPREADI ("i"): spread of
  // integer values; kERRORSPREADG ("g"): 1/sqrt(sum of weights).
  enum EErrorType { kERRORMEAN = 0, kERRORSPREAD, kERRORSPREADI, kERRORSPREADG };

  TProfile();
  TProfile(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Option_t* option = "");
  TProfile(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Double_t ylow,
           Double_t yup, Option_t* option = "");
  TProfile(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Option_t* option = "");
  ~TProfile() override = default;

  using TH1::Fill;
  // A profile's entry has a y: one coordinate is reported and fills nothing (-1).
  Int_t Fill(Double_t x) override;
  Int_t Fill(Double_t x, Double_t y) override { return Fill(x, y, 1.0); }
  virtual Int_t Fill(Double_t x, Double_t y, Double_t w);
  Double_t GetBinContent(Int_t bin) const override;
  using TH1::GetBinContent;
  Double_t GetBinError(Int_t bin) const override;
  using TH1::GetBinError;
  Double_t GetBinEntries(Int_t bin) const;
  Double_t GetBinEffectiveEntries(Int_t bin) const;
  TArrayD* GetBinSumw2() { return &fBinSumw2; }
  void SetErrorOption(Option_t* option = "");
  Option_t* GetErrorOption() const;
  void Sumw2(Bool_t flag = kTRUE) override;
  void Reset(Option_t* option = "") override;
  void Scale(Double_t c1 = 1, Option_t* option = "") override;

  void GetStats(Double_t* stats) const override;
  void PutStats(Double_t* stats) override;
  Double_t GetYmin() const { return fYmin; }
  Double_t GetYmax() const { return fYmax; }

  // The mean of bin `bin`, as the histogram algorithms of TH1 see the contents of a profile.
  Double_t RetrieveBinContent(Int_t bin) const override {
    return fBinEntries.fArray[bin] > 0 ? fArray[bin] / fBinEntries.fArray[bin] : 0;
  }
  void RetrieveBinContents(Int_t firstBin, Int_t n, Double_t* out) const override {
    for (Int_t k = 0; k < n; ++k) out[k] = RetrieveBinContent(firstBin + k);
  }
  void UpdateBinContent(Int_t bin, Double_t content) override { fArray[bin] = content; }
  void AddBinContent(Int_t bin, Double_t w) override { fArray[bin] += w; }
  void SetBinsLength(Int_t n = -1) override;

  void Copy(TObject& target) const override;
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TProfile, 7)

 protected:
  Int_t BufferFill(Double_t x, Double_t y) override { return BufferFill(x, y, 1.0); }
  Int_t BufferFill(Double_t x, Double_t y, Double_t w);
  void FillFromBuffer(const Double_t* entry) override { Fill(entry[1], entry[2], entry[0]); }

 private:
  void BuildOptions(Double_t ymin, Double_t ymax, Option_t* option);

  TArrayD fBinEntries;
  EErrorType fErrorMode = kERRORMEAN;
  Double_t fYmin = 0;
  Double_t fYmax = 0;
  Double_t fTsumwy = 0;
  Double_t fTsumwy2 = 0;
  TArrayD fBinSumw2;
};
