// The histogram base class with ROOT's binning, statistics and fitting semantics.
//
// Bins: 0 is the underflow, n+1 the overflow; 2-D histograms number their cells
// binx + (nx+2)*biny. The statistics sums (fTsumw, fTsumw2, fTsumwx, fTsumwx2) are accumulated by
// Fill for in-range entries; SetBinContent zeroes fTsumw, which makes the statistics come from the
// bin contents (bin centres) from then on, as in ROOT. A histogram booked with an upper limit not
// above its lower limit buffers its first entries and fixes its range from them.
//
// A histogram created while a directory is current belongs to it (unless TH1::AddDirectory(kFALSE)),
// is found there by name and is deleted with it.
#pragma once
#include <vector>

#include "TArrayD.h"
#include "TAttFill.h"
#include "TAttLine.h"
#include "TAttMarker.h"
#include "TAxis.h"
#include "TFitResultPtr.h"
#include "TNamed.h"

class TDirectory;
class TF1;
class TList;

class TH1 : public TNamed, public TAttLine, public TAttFill, public TAttMarker {
 public:
  enum EStatusBits {
    kNoStats = BIT(9),
    kUserContour = BIT(10),
    kLogX = BIT(15),
    kIsZoomed = BIT(16),
    kNoTitle = BIT(17),
    kIsAverage = BIT(18),
    kIsNotW = BIT(19),
    kAutoBinPTwo = BIT(20),
  };
  enum EBinErrorOpt { kNormal = 0, kPoisson = 1, kPoisson2 = 2 };
  enum EStatOverflows { kIgnore = 0, kConsider = 1, kNeutral = 2 };
  // Size of the statistics array of GetStats/PutStats.
  static constexpr Int_t kNstat = 13;

  ~TH1() override;

  // ---- binning --------------------------------------------------------------------------------
  Int_t GetDimension() const { return fDimension; }
  Int_t GetNcells() const { return fNcells; }
  Int_t GetNbinsX() const { return fXaxis.GetNbins(); }
  Int_t GetNbinsY() const { return fYaxis.GetNbins(); }
  Int_t GetNbinsZ() const { return fZaxis.GetNbins(); }
  TAxis* GetXaxis() { return &fXaxis; }
  TAxis* GetYaxis() { return &fYaxis; }
  TAxis* GetZaxis() { return &fZaxis; }
  const TAxis* GetXaxis() const { return &fXaxis; }
  const TAxis* GetYaxis() const { return &fYaxis; }
  const TAxis* GetZaxis() const { return &fZaxis; }
  // Global cell number of (binx, biny, binz); indices are clamped to the under/overflow bins.
  virtual Int_t GetBin(Int_t binx, Int_t biny = 0, Int_t binz = 0) const;
  virtual Int_t FindBin(Double_t x, Double_t y = 0, Double_t z = 0);
  virtual Int_t FindFixBin(Double_t x, Double_t y = 0, Double_t z = 0) const;
  Double_t GetBinCenter(Int_t bin) const { return fXaxis.GetBinCenter(bin); }
  Double_t GetBinLowEdge(Int_t bin) const { return fXaxis.GetBinLowEdge(bin); }
  Double_t GetBinWidth(Int_t bin) const { return fXaxis.GetBinWidth(bin); }
  virtual void SetBins(Int_t nx, Double_t xmin, Double_t xmax);
  virtual void SetBins(Int_t nx, const Double_t* xbins);

  // ---- contents -------------------------------------------------------------------------------
  virtual Int_t Fill(Double_t x);
  virtual Int_t Fill(Double_t x, Double_t w);
  virtual Double_t GetBinContent(Int_t bin) const;
  Double_t GetBinContent(Int_t binx, Int_t biny) const { return GetBinContent(GetBin(binx, biny)); }
  Double_t GetBinContent(Int_t binx, Int_t biny, Int_t binz) const { return GetBinContent(GetBin(binx, biny, binz)); }
  virtual void SetBinContent(Int_t bin, Double_t content);
  void SetBinContent(Int_t binx, Int_t biny, Double_t content) { SetBinContent(GetBin(binx, biny), content); }
  virtual Double_t GetBinError(Int_t bin) const;
  Double_t GetBinError(Int_t binx, Int_t biny) const { return GetBinError(GetBin(binx, biny)); }
  virtual void SetBinError(Int_t bin, Double_t error);
  void SetBinError(Int_t binx, Int_t biny, Double_t error) { SetBinError(GetBin(binx, biny), error); }
  virtual void AddBinContent(Int_t bin) { AddBinContent(bin, 1.0); }
  virtual void AddBinContent(Int_t bin, Double_t w) { UpdateBinContent(bin, RetrieveBinContent(bin) + w); }
  // Stores the sums of squared weights per bin, so errors of weighted fills are right.
  virtual void Sumw2(Bool_t flag = kTRUE);
  Int_t GetSumw2N() const { return fSumw2.fN; }
  TArrayD* GetSumw2() { return &fSumw2; }
  const TArrayD* GetSumw2() const { return &fSumw2; }
  virtual void Reset(Option_t* option = "");
  virtual void Scale(Double_t c1 = 1, Option_t* option = "");
  virtual Bool_t Add(const TH1* h1, Double_t c1 = 1);

  // ---- statistics -----------------------------------------------------------------------------
  // s[0] sum of weights, s[1] sum of squared weights, s[2] sum w*x, s[3] sum w*x*x (TH2: also
  // s[4] w*y, s[5] w*y*y, s[6] w*x*y).
  virtual void GetStats(Double_t* stats) const;
  virtual void PutStats(Double_t* stats);
  virtual void ResetStats();
  virtual Double_t GetEntries() const;
  virtual void SetEntries(Double_t n) { fEntries = n; }
  virtual Double_t GetEffectiveEntries() const;
  virtual Double_t GetMean(Int_t axis = 1) const;
  virtual Double_t GetMeanError(Int_t axis = 1) const;
  virtual Double_t GetStdDev(Int_t axis = 1) const;
  virtual Double_t GetStdDevError(Int_t axis = 1) const;
  Double_t GetRMS(Int_t axis = 1) const { return GetStdDev(axis); }
  Double_t GetRMSError(Int_t axis = 1) const { return GetStdDevError(axis); }
  virtual Double_t GetSumOfWeights() const;
  Double_t GetSum() const { return GetSumOfWeights(); }
  virtual Double_t Integral(Option_t* option = "") const;
  virtual Double_t Integral(Int_t binx1, Int_t binx2, Option_t* option = "") const;
  virtual Double_t GetMaximum(Double_t maxval = 3.40282347e+38) const;
  virtual Double_t GetMinimum(Double_t minval = -3.40282347e+38) const;
  virtual Int_t GetMaximumBin() const;
  virtual Int_t GetMinimumBin() const;
  virtual void SetMaximum(Double_t maximum = -1111) { fMaximum = maximum; }
  virtual void SetMinimum(Double_t minimum = -1111) { fMinimum = minimum; }
  Double_t GetNormFactor() const { return fNormFactor; }
  void SetNormFactor(Double_t factor = 1) { fNormFactor = factor; }
  void SetStats(Bool_t stats = kTRUE) { SetBit(kNoStats, !stats); }
  void SetBinErrorOption(EBinErrorOpt type) { fBinStatErrOpt = type; }
  // Per-histogram choice whether under/overflows enter the statistics (kNeutral: the global one).
  void SetStatOverflows(EStatOverflows statOverflows) { fStatOverflows = statOverflows; }
  Bool_t GetStatOverflowsBehaviour() const { return fStatOverflows == kNeutral ? fgStatOverflows : fStatOverflows == kConsider; }
  static void StatOverflows(Bool_t flag = kTRUE) { fgStatOverflows = flag; }
  static Bool_t GetDefaultSumw2() { return fgDefaultSumw2; }
  static void SetDefaultSumw2(Bool_t sumw2 = kTRUE) { fgDefaultSumw2 = sumw2; }

  // ---- buffer of first entries (automatic axis range) --------------------------------------------
  virtual void SetBuffer(Int_t buffersize, Option_t* option = "");
  virtual Int_t BufferEmpty(Int_t action = 0);
  const Double_t* GetBuffer() const { return fBuffer.empty() ? nullptr : fBuffer.data(); }
  Int_t GetBufferSize() const { return fBufferSize; }
  static void SetDefaultBufferSize(Int_t buffersize = 1000) { fgBufferSize = buffersize > 0 ? buffersize : 0; }
  static Int_t GetDefaultBufferSize() { return fgBufferSize; }

  // ---- fits -----------------------------------------------------------------------------------
  // Fits with the function of that name (a global function, or a predefined shape such as
  // "gaus" or "pol1"); returns 0 on success, as ROOT's fit status.
  virtual TFitResultPtr Fit(const char* formula, Option_t* option = "", Option_t* goption = "", Double_t xmin = 0,
                            Double_t xmax = 0);
  virtual TFitResultPtr Fit(TF1* f1, Option_t* option = "", Option_t* goption = "", Double_t xmin = 0, Double_t xmax = 0);
  TList* GetListOfFunctions() const { return fFunctions; }
  TF1* GetFunction(const char* name) const;

  // ---- directory --------------------------------------------------------------------------------
  TDirectory* GetDirectory() const { return fDirectory; }
  virtual void SetDirectory(TDirectory* dir);
  void DirectoryAutoAdd(TDirectory* dir) override;
  Bool_t HasDirectoryAutoAdd() const override { return kTRUE; }
  static void AddDirectory(Bool_t add = kTRUE);
  static Bool_t AddDirectoryStatus();
  // Renaming re-registers the histogram so that lookups by name in its directory stay right.
  void SetName(const char* name) override;
  void SetNameTitle(const char* name, const char* title) override;

  const char* GetOption() const override { return fOption.Data(); }
  void SetOption(Option_t* option = " ") { fOption = option; }
  Option_t* GetDrawOption() const override { return fOption.Data(); }
  void SetDrawOption(Option_t* option) override { fOption = option; }
  Short_t GetBarOffset() const { return fBarOffset; }
  Short_t GetBarWidth() const { return fBarWidth; }
  void SetBarOffset(Float_t offset = 0.25) { fBarOffset = static_cast<Short_t>(1000 * offset); }
  void SetBarWidth(Float_t width = 0.5) { fBarWidth = static_cast<Short_t>(1000 * width); }
  // Axis titles of the histogram ("title;x title;y title" in SetTitle, as ROOT splits it).
  void SetTitle(const char* title = "") override;
  void SetXTitle(const char* title) { fXaxis.SetTitle(title); }
  void SetYTitle(const char* title) { fYaxis.SetTitle(title); }

  // A deep copy (functions included) that joins the current directory, as ROOT's Clone does.
  TObject* Clone(const char* newname = "") const override;
  void Copy(TObject& target) const override;
  void Print(Option_t* option = "") const override;
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;

  // Storage of the bin contents (the array base of TH1D, TH1F, ...).
  virtual Double_t RetrieveBinContent(Int_t bin) const = 0;
  // Cells [firstBin, firstBin + n) as RetrieveBinContent gives them, into out[0, n): one call for
  // a row of cells where a pass over many of them would otherwise make one call each.
  virtual void RetrieveBinContents(Int_t firstBin, Int_t n, Double_t* out) const {
    for (Int_t k = 0; k < n; ++k) out[k] = RetrieveBinContent(firstBin + k);
  }
  // Cells firstBin, firstBin + stride, ... (n of them) into out[0, n): a column of a 2-D
  // histogram's cells in one call.
  virtual void RetrieveColumnContents(Int_t firstBin, Int_t n, Int_t stride, Double_t* out) const {
    for (Int_t k = 0; k < n; ++k) out[k] = RetrieveBinContent(firstBin + k * stride);
  }
  virtual void UpdateBinContent(Int_t bin, Double_t content) = 0;
  virtual void SetBinsLength(Int_t n = -1) = 0;

  ClassDefOverride(TH1, 8)

 protected:
  TH1();
  TH1(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup);
  TH1(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins);
  TH1(const TH1&) = delete;
  TH1& operator=(const TH1&) = delete;

  // Takes the default style's attributes and joins the current directory (when AddDirectoryStatus()).
  void Build();
  void TakeDefaultStyle();
  virtual Int_t BufferFill(Double_t x, Double_t w);
  // Entries in the buffer before the next one is added; a buffer emptied once before (by
  // BufferEmpty(0)) starts over, the statistics of its first emptying reset.
  Int_t BufferedEntriesBeforeFill();
  // Doubles per buffered entry: the weight and the coordinates.
  virtual Int_t BufferStride() const { return fDimension + 1; }
  // Fills without going through the buffer (used when the buffer is emptied).
  virtual void FillFromBuffer(const Double_t* entry) { Fill(entry[1], entry[0]); }
  // Finds good limits for an axis from the range [xmin, xmax] of the buffered entries.
  static void OptimizeLimits(Int_t nbins, Double_t& xmin, Double_t& xmax, Bool_t isInteger);
  // Reads the TH1 part of any version found in files; writes version 8.
  void StreamTH1(TBuffer& b);
  // The part of the concrete classes before their bin array: TH1 for TH1D, TH2 for TH2D.
  virtual void StreamHistogramPart(TBuffer& b) { StreamTH1(b); }
  void CheckCells(const char* what, Int_t arrayLength) const;
  void DumpTH1(rootlite::JsonWriter& json) const;

  Int_t fNcells = 0;
  TAxis fXaxis;
  TAxis fYaxis;
  TAxis fZaxis;
  Short_t fBarOffset = 0;
  Short_t fBarWidth = 1000;
  Double_t fEntries = 0;
  Double_t fTsumw = 0;
  Double_t fTsumw2 = 0;
  Double_t fTsumwx = 0;
  Double_t fTsumwx2 = 0;
  Double_t fMaximum = -1111;
  Double_t fMinimum = -1111;
  Double_t fNormFactor = 0;
  TArrayD fContour;
  TArrayD fSumw2;
  TString fOption;
  TList* fFunctions = nullptr;
  Int_t fBufferSize = 0;
  std::vector<Double_t> fBuffer;  // [0] = entries, then (w, x) pairs; (w, x, y) for 2-D
  EBinErrorOpt fBinStatErrOpt = kNormal;
  EStatOverflows fStatOverflows = kNeutral;

  TDirectory* fDirectory = nullptr;
  Int_t fDimension = 1;

  static Int_t fgBufferSize;
  static Bool_t fgStatOverflows;
  static Bool_t fgDefaultSumw2;
};
