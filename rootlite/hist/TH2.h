// Two-dimensional histograms: statistics in x and y (with the x*y sum for the correlation),
// projections onto either axis, profiles, and Gaussian fits of the slices (FitSlicesY).
#pragma once
#include "FixedBinFinder.h"
#include "TH1.h"

class TH1D;
class TObjArray;
class TProfile;

class TH2 : public TH1 {
 public:
  ~TH2() override = default;

  using TH1::Fill;
  // One coordinate is no entry of a 2-D histogram: reported, nothing filled (-1).
  Int_t Fill(Double_t x) override;
  Int_t Fill(Double_t x, Double_t y) override;
  virtual Int_t Fill(Double_t x, Double_t y, Double_t w);
  // Fills the `ntimes` entries (x[i * stride], y[i * stride]) with weights w[i * stride] (1 when
  // w is null), each as Fill would, in that order.
  virtual void FillN(Int_t ntimes, const Double_t* x, const Double_t* y, const Double_t* w, Int_t stride = 1);
  using TH1::SetBinContent;
  void SetBinContent(Int_t bin, Double_t content) override;
  using TH1::GetBinContent;
  using TH1::GetBinError;
  using TH1::SetBins;
  void SetBins(Int_t nx, Double_t xmin, Double_t xmax, Int_t ny, Double_t ymin, Double_t ymax);
  void Reset(Option_t* option = "") override;

  void GetStats(Double_t* stats) const override;
  void PutStats(Double_t* stats) override;
  Double_t GetCovariance(Int_t axis1 = 1, Int_t axis2 = 2) const;
  Double_t GetCorrelationFactor(Int_t axis1 = 1, Int_t axis2 = 2) const;
  using TH1::Integral;
  Double_t Integral(Option_t* option = "") const override;
  virtual Double_t Integral(Int_t binx1, Int_t binx2, Int_t biny1, Int_t biny2, Option_t* option = "") const;

  // Sum over the y bins firstybin..lastybin of every x bin (default: all y bins including the
  // under- and overflow). The name "_px" gives <name>_px; any other name is used as it is.
  TH1D* ProjectionX(const char* name = "_px", Int_t firstybin = 0, Int_t lastybin = -1, Option_t* option = "") const;
  TH1D* ProjectionY(const char* name = "_py", Int_t firstxbin = 0, Int_t lastxbin = -1, Option_t* option = "") const;
  // Mean of y in every x bin over the y bins firstybin..lastybin (default: the regular bins).
  TProfile* ProfileX(const char* name = "_pfx", Int_t firstybin = 1, Int_t lastybin = -1, Option_t* option = "") const;
  TProfile* ProfileY(const char* name = "_pfy", Int_t firstxbin = 1, Int_t lastxbin = -1, Option_t* option = "") const;
  // Fits every x bin's projection onto y (default: a Gaussian) and makes histograms of the
  // fitted parameters, "<name>_0", "<name>_1", ..., and of chi2/ndf, "<name>_chi2".
  virtual void FitSlicesY(TF1* f1 = nullptr, Int_t firstxbin = 0, Int_t lastxbin = -1, Int_t cut = 0,
                          Option_t* option = "QNR", TObjArray* arr = nullptr);
  virtual void FitSlicesX(TF1* f1 = nullptr, Int_t firstybin = 0, Int_t lastybin = -1, Int_t cut = 0,
                          Option_t* option = "QNR", TObjArray* arr = nullptr);

  Double_t GetScalefactor() const { return fScalefactor; }

  void Copy(TObject& target) const override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  ClassDefOverride(TH2, 5)

 protected:
  TH2();
  TH2(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy, Double_t ylow,
      Double_t yup);
  TH2(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, Double_t ylow, Double_t yup);
  TH2(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy, const Double_t* ybins);
  TH2(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, const Double_t* ybins);

  Int_t BufferFill(Double_t x, Double_t w) override;
  Int_t BufferFill(Double_t x, Double_t y, Double_t w);
  void FillFromBuffer(const Double_t* entry) override { Fill(entry[1], entry[2], entry[0]); }
  void StreamHistogramPart(TBuffer& b) override;
  void DumpTH2(rootlite::JsonWriter& json) const;

  // Fill's work with the bin content added by `addToCell(bin, w)`: the concrete classes pass
  // their own cells, so that their Fill makes no virtual call. Equal-width axes find their bins
  // by multiplication.
  template <class AddToCell> Int_t FillCell(Double_t x, Double_t y, Double_t w, AddToCell addToCell) {
    if (!fBuffer.empty()) return BufferFill(x, y, w);
    ++fEntries;
    if (!fXbins.Describes(fXaxis)) fXbins.Set(fXaxis);
    if (!fYbins.Describes(fYaxis)) fYbins.Set(fYaxis);
    const Int_t binx = fXbins.Find(fXaxis, x);
    const Int_t biny = fYbins.Find(fYaxis, y);
    if (binx < 0 || biny < 0) return -1;
    const Int_t nx = fXaxis.GetNbins(), ny = fYaxis.GetNbins();
    const Int_t bin = biny * (nx + 2) + binx;
    if (!fSumw2.fN && w != 1.0 && !TestBit(kIsNotW)) Sumw2();
    if (fSumw2.fN) fSumw2.fArray[bin] += w * w;
    addToCell(bin, w);
    if (binx == 0 || binx > nx || biny == 0 || biny > ny) {
      if (!GetStatOverflowsBehaviour()) return -1;
    }
    fTsumw += w;
    fTsumw2 += w * w;
    fTsumwx += w * x;
    fTsumwx2 += w * x * x;
    fTsumwy += w * y;
    fTsumwy2 += w * y * y;
    fTsumwxy += w * x * y;
    return bin;
  }

  TH1D* DoProjection(bool onX, const char* name, Int_t firstbin, Int_t lastbin, Option_t* option) const;
  // GetStats with, where it recomputes them from the cells, the sums of w x and w x x only when
  // `xSums`, those of w y and w y y only when `ySums`, and that of w x y only with both (the others
  // are 0): a projection takes the sums of its own axis from the 2-D histogram.
  void GetStats(Double_t* stats, bool xSums, bool ySums) const;
  TProfile* DoProfile(bool onX, const char* name, Int_t firstbin, Int_t lastbin, Option_t* option) const;
  void DoFitSlices(bool onX, TF1* f1, Int_t firstbin, Int_t lastbin, Int_t cut, Option_t* option, TObjArray* arr);

  Double_t fScalefactor = 1;
  Double_t fTsumwy = 0;
  Double_t fTsumwy2 = 0;
  Double_t fTsumwxy = 0;

 private:
  // The bin finders of the two axes, brought up to date when an axis changed (not written).
  rootlite::FixedBinFinder fXbins, fYbins;
};
