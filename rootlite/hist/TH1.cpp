#include "TH1.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CellPasses.h"
#include "HistFitter.h"
#include "JsonWriter.h"
#include "TBuffer.h"
#include "TDirectory.h"
#include "TError.h"
#include "TF1.h"
#include "TList.h"

ClassImpBases(TH1, "TNamed,TAttLine,TAttFill,TAttMarker")

Int_t TH1::fgBufferSize = 1000;
Bool_t TH1::fgStatOverflows = kFALSE;
Bool_t TH1::fgDefaultSumw2 = kFALSE;

// ---- construction, directory ----------------------------------------------------------------------

TH1::TH1() : fFunctions(new TList()) {
  fXaxis.SetName("xaxis");
  fYaxis.SetName("yaxis");
  fZaxis.SetName("zaxis");
  fXaxis.SetParent(this);
  fYaxis.SetParent(this);
  fZaxis.SetParent(this);
}

TH1::TH1(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup) : TH1() {
  fName = name ? name : "";
  SetTitle(title);
  if (nbinsx <= 0) {
    Warning("TH1::TH1", "nbins is <=0 - set to nbins = 1");
    nbinsx = 1;
  }
  fXaxis.Set(nbinsx, xlow, xup);
  fNcells = nbinsx + 2;
  Build();
}

TH1::TH1(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins) : TH1() {
  fName = name ? name : "";
  SetTitle(title);
  if (nbinsx <= 0) {
    Warning("TH1::TH1", "nbins is <=0 - set to nbins = 1");
    nbinsx = 1;
  }
  if (xbins) fXaxis.Set(nbinsx, xbins);
  else fXaxis.Set(nbinsx, 0, 1);
  fNcells = nbinsx + 2;
  Build();
}

// The drawing attributes a histogram takes from ROOT's default style ("Modern") when it is booked,
// as every ROOT 6 file shows them: a dark blue line (colour 602) and a hollow body (fill colour 0,
// solid style), black markers, and a y-axis title placed automatically (offset 0, ROOT >= 6.14).
void TH1::TakeDefaultStyle() {
  SetLineAttributes(602, 1, 1);
  fFillColor = 0;
  fFillStyle = 1001;
  fMarkerColor = 1;
  fMarkerStyle = 1;
  fMarkerSize = 1;
  fYaxis.SetTitleOffset(0);
}

void TH1::Build() {
  TakeDefaultStyle();
  if (AddDirectoryStatus() && gDirectory) {
    fDirectory = gDirectory;
    fDirectory->Append(this, kTRUE);
  }
}

TH1::~TH1() {
  if (fFunctions) {
    // The functions (fit results, statistics boxes) belong to the histogram.
    while (TObject* obj = fFunctions->First()) {
      while (fFunctions->Remove(obj)) {
      }
      if (auto* f = dynamic_cast<TF1*>(obj)) f->SetParent(nullptr);
      delete obj;
    }
    delete fFunctions;
    fFunctions = nullptr;
  }
  if (fDirectory) {
    fDirectory->Remove(this);
    fDirectory = nullptr;
  }
}

void TH1::AddDirectory(Bool_t add) { TDirectory::AddDirectory(add); }
Bool_t TH1::AddDirectoryStatus() { return TDirectory::AddDirectoryStatus(); }

void TH1::SetDirectory(TDirectory* dir) {
  if (fDirectory == dir) return;
  if (fDirectory) fDirectory->Remove(this);
  fDirectory = dir;
  if (fDirectory) fDirectory->Append(this);
}

void TH1::DirectoryAutoAdd(TDirectory* dir) {
  if (AddDirectoryStatus() || !dir) {
    SetDirectory(dir);
    if (dir) ResetBit(kCanDelete);
  }
}

void TH1::SetName(const char* name) {
  // The directory indexes its objects by name: take the histogram out and put it back.
  if (fDirectory) fDirectory->Remove(this);
  fName = name ? name : "";
  if (fDirectory) fDirectory->Append(this);
}

void TH1::SetNameTitle(const char* name, const char* title) {
  SetName(name);
  SetTitle(title);
}

void TH1::SetTitle(const char* title) {
  // "title;x axis title;y axis title;z axis title"; "#;" is a literal semicolon.
  std::string text = title ? title : "";
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && i + 1 < text.size() && text[i + 1] == ';') {
      parts.back() += ';';
      ++i;
    } else if (text[i] == ';' && parts.size() < 4) {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  fTitle = parts[0];
  if (parts.size() > 1) fXaxis.SetTitle(parts[1].c_str());
  if (parts.size() > 2) fYaxis.SetTitle(parts[2].c_str());
  if (parts.size() > 3) fZaxis.SetTitle(parts[3].c_str());
}

// ---- binning ------------------------------------------------------------------------------------

Int_t TH1::GetBin(Int_t binx, Int_t biny, Int_t binz) const {
  Int_t ofx = fXaxis.GetNbins() + 1;
  binx = std::clamp(binx, 0, ofx);
  if (fDimension == 1) return binx;
  Int_t ofy = fYaxis.GetNbins() + 1;
  biny = std::clamp(biny, 0, ofy);
  if (fDimension == 2) return binx + (fXaxis.GetNbins() + 2) * biny;
  Int_t ofz = fZaxis.GetNbins() + 1;
  binz = std::clamp(binz, 0, ofz);
  return binx + (fXaxis.GetNbins() + 2) * (biny + (fYaxis.GetNbins() + 2) * binz);
}

Int_t TH1::FindBin(Double_t x, Double_t y, Double_t z) { return FindFixBin(x, y, z); }

Int_t TH1::FindFixBin(Double_t x, Double_t y, Double_t z) const {
  Int_t binx = fXaxis.FindFixBin(x);
  if (fDimension == 1) return binx;
  Int_t biny = fYaxis.FindFixBin(y);
  if (fDimension == 2) return GetBin(binx, biny);
  return GetBin(binx, biny, fZaxis.FindFixBin(z));
}

void TH1::SetBins(Int_t nx, Double_t xmin, Double_t xmax) {
  if (fDimension != 1) {
    Error(Form("%s::SetBins", ClassName()), "Operation only valid for 1-d histograms");
    return;
  }
  fXaxis.SetRange(0, 0);
  fXaxis.Set(nx, xmin, xmax);
  fYaxis.Set(1, 0, 1);
  fZaxis.Set(1, 0, 1);
  fNcells = nx + 2;
  SetBinsLength(fNcells);
  if (fSumw2.fN) fSumw2.Set(fNcells);
}

void TH1::SetBins(Int_t nx, const Double_t* xbins) {
  if (fDimension != 1) {
    Error(Form("%s::SetBins", ClassName()), "Operation only valid for 1-d histograms");
    return;
  }
  fXaxis.SetRange(0, 0);
  fXaxis.Set(nx, xbins);
  fYaxis.Set(1, 0, 1);
  fZaxis.Set(1, 0, 1);
  fNcells = nx + 2;
  SetBinsLength(fNcells);
  if (fSumw2.fN) fSumw2.Set(fNcells);
}

// ---- contents ------------------------------------------------------------------------------------

Int_t TH1::Fill(Double_t x) { return Fill(x, 1.0); }

Int_t TH1::Fill(Double_t x, Double_t w) {
  if (!fBuffer.empty()) return BufferFill(x, w);
  ++fEntries;
  Int_t bin = fXaxis.FindBin(x);
  if (bin < 0) return -1;
  if (!fSumw2.fN && w != 1.0 && !TestBit(kIsNotW)) Sumw2();
  if (fSumw2.fN) fSumw2.fArray[bin] += w * w;
  AddBinContent(bin, w);
  if (bin == 0 || bin > fXaxis.GetNbins()) {
    if (!GetStatOverflowsBehaviour()) return -1;
  }
  fTsumw += w;
  fTsumw2 += w * w;
  fTsumwx += w * x;
  fTsumwx2 += w * x * x;
  return bin;
}

Double_t TH1::GetBinContent(Int_t bin) const {
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  if (fNcells <= 0) return 0;
  bin = std::clamp(bin, 0, fNcells - 1);
  return RetrieveBinContent(bin);
}

void TH1::SetBinContent(Int_t bin, Double_t content) {
  ++fEntries;
  fTsumw = 0;
  if (bin < 0 || bin >= fNcells) return;
  if (fDimension == 1 && bin > fXaxis.GetNbins() + 1) return;
  UpdateBinContent(bin, content);
}

Double_t TH1::GetBinError(Int_t bin) const {
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  if (fNcells <= 0) return 0;
  bin = std::clamp(bin, 0, fNcells - 1);
  if (fSumw2.fN) return std::sqrt(fSumw2.fArray[bin]);
  return std::sqrt(std::fabs(RetrieveBinContent(bin)));
}

void TH1::SetBinError(Int_t bin, Double_t error) {
  if (!fSumw2.fN) Sumw2();
  if (bin < 0 || bin >= fSumw2.fN) return;
  fSumw2.fArray[bin] = error * error;
  fBinStatErrOpt = kNormal;
}

void TH1::Sumw2(Bool_t flag) {
  if (!flag) {
    fSumw2.Set(0);
    return;
  }
  if (fSumw2.fN == fNcells) {
    if (!fgDefaultSumw2)
      Warning(Form("%s::Sumw2", ClassName()), "Sum of squares of weights structure already created");
    return;
  }
  fSumw2.Set(fNcells);
  if (!fBuffer.empty()) BufferEmpty();
  if (fEntries > 0)
    for (Int_t bin = 0; bin < fNcells; ++bin) fSumw2.fArray[bin] = std::fabs(RetrieveBinContent(bin));
}

void TH1::Reset(Option_t* option) {
  TString opt = option ? option : "";
  opt.ToUpper();
  fSumw2.Reset();
  if (opt.Contains("M")) {
    SetMinimum();
    SetMaximum();
  }
  if (opt.Contains("ICE") && !opt.Contains("S")) return;
  if (!fBuffer.empty()) {
    BufferEmpty();
    fBuffer[0] = 0;
  }
  fTsumw = fTsumw2 = fTsumwx = fTsumwx2 = 0;
  fEntries = 0;
  if (opt == "ICES") return;
  TObject* stats = fFunctions->FindObject("stats");
  if (stats) fFunctions->Remove(stats);
  while (TObject* obj = fFunctions->First()) {
    while (fFunctions->Remove(obj)) {
    }
    delete obj;
  }
  if (stats) fFunctions->Add(stats);
  fContour.Set(0);
}

void TH1::Scale(Double_t c1, Option_t* option) {
  TString opt = option ? option : "";
  opt.ToLower();
  // Scaled contents are no longer counts: keep their errors explicitly.
  if (!opt.Contains("nosw2") && GetSumw2N() == 0) Sumw2();
  if (!fBuffer.empty()) BufferEmpty(1);
  bool width = opt.Contains("width");
  for (Int_t bin = 0; bin < fNcells; ++bin) {
    Double_t factor = c1;
    if (width) {
      Int_t binx = bin % (fXaxis.GetNbins() + 2);
      Int_t biny = fDimension > 1 ? (bin / (fXaxis.GetNbins() + 2)) % (fYaxis.GetNbins() + 2) : 1;
      Double_t area = fXaxis.GetBinWidth(binx) * (fDimension > 1 ? fYaxis.GetBinWidth(biny) : 1.0);
      factor = area != 0 ? c1 / area : 0;
    }
    UpdateBinContent(bin, factor * RetrieveBinContent(bin));
    if (fSumw2.fN) fSumw2.fArray[bin] *= factor * factor;
  }
  if (!width) {
    Double_t s[kNstat] = {0};
    GetStats(s);
    for (Int_t i = 0; i < kNstat; ++i) s[i] = i == 1 ? c1 * c1 * s[i] : c1 * s[i];
    PutStats(s);
  }
  SetMinimum();
  SetMaximum();
}

Bool_t TH1::Add(const TH1* h1, Double_t c1) {
  if (!h1) {
    Error(Form("%s::Add", ClassName()), "Attempt to add a non-existing histogram");
    return kFALSE;
  }
  if (h1->fNcells != fNcells || h1->GetNbinsX() != GetNbinsX() || h1->GetNbinsY() != GetNbinsY() ||
      h1->GetNbinsZ() != GetNbinsZ()) {
    Error(Form("%s::Add", ClassName()), "Attempt to add histograms with different number of bins : nbins h1 = %d , nbins h2 =  %d",
          GetNbinsX(), h1->GetNbinsX());
    return kFALSE;
  }
  if (!fBuffer.empty()) BufferEmpty(1);
  if (!h1->fBuffer.empty()) const_cast<TH1*>(h1)->BufferEmpty();
  if (fSumw2.fN == 0 && h1->GetSumw2N() != 0) Sumw2();
  Double_t entries = std::fabs(GetEntries() + c1 * h1->GetEntries());
  // Statistics survive only a sum with a positive factor (a difference could give negative variances).
  Bool_t resetStats = c1 < 0;
  Double_t s1[kNstat] = {0}, s2[kNstat] = {0};
  if (!resetStats) {
    GetStats(s1);
    h1->GetStats(s2);
  }
  SetMinimum();
  SetMaximum();
  Double_t factor = 1;
  if (h1->GetNormFactor() != 0) factor = h1->GetNormFactor() / h1->GetSumOfWeights();
  for (Int_t bin = 0; bin < fNcells; ++bin) {
    AddBinContent(bin, c1 * factor * h1->RetrieveBinContent(bin));
    if (fSumw2.fN) {
      Double_t e1 = factor * h1->GetBinError(bin);
      fSumw2.fArray[bin] += c1 * c1 * e1 * e1;
    }
  }
  if (resetStats) {
    ResetStats();
  } else {
    for (Int_t i = 0; i < kNstat; ++i) s1[i] += i == 1 ? c1 * c1 * s2[i] : c1 * s2[i];
    PutStats(s1);
    SetEntries(entries);
  }
  return kTRUE;
}

// ---- statistics ----------------------------------------------------------------------------------

void TH1::GetStats(Double_t* stats) const {
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  if ((fTsumw == 0 && fEntries > 0) || fXaxis.TestBit(TAxis::kAxisRange)) {
    for (Int_t i = 0; i < 4; ++i) stats[i] = 0;
    Int_t firstBinX = fXaxis.GetFirst();
    Int_t lastBinX = fXaxis.GetLast();
    if (GetStatOverflowsBehaviour() && !fXaxis.TestBit(TAxis::kAxisRange)) {
      if (firstBinX == 1) firstBinX = 0;
      if (lastBinX == fXaxis.GetNbins()) lastBinX += 1;
    }
    for (Int_t binx = firstBinX; binx <= lastBinX; ++binx) {
      Double_t x = fXaxis.GetBinCenter(binx);
      Double_t w = RetrieveBinContent(binx);
      Double_t err = std::fabs(GetBinError(binx));
      stats[0] += w;
      stats[1] += err * err;
      stats[2] += w * x;
      stats[3] += w * x * x;
    }
  } else {
    stats[0] = fTsumw;
    stats[1] = fTsumw2;
    stats[2] = fTsumwx;
    stats[3] = fTsumwx2;
  }
}

void TH1::PutStats(Double_t* stats) {
  fTsumw = stats[0];
  fTsumw2 = stats[1];
  fTsumwx = stats[2];
  fTsumwx2 = stats[3];
}

void TH1::ResetStats() {
  Double_t stats[kNstat] = {0};
  fTsumw = 0;
  fEntries = 1;  // forces GetStats to recompute from the bins
  GetStats(stats);
  PutStats(stats);
  fEntries = std::fabs(fTsumw);
  // Weighted histograms: the effective number of entries (sum w)^2 / sum w^2.
  if (fSumw2.fN > 0 && fTsumw > 0 && stats[1] > 0) fEntries = stats[0] * stats[0] / stats[1];
}

Double_t TH1::GetEntries() const {
  if (!fBuffer.empty()) {
    Int_t n = static_cast<Int_t>(fBuffer[0]);
    if (n > 0) return n;
  }
  return fEntries;
}

Double_t TH1::GetEffectiveEntries() const {
  Double_t s[kNstat] = {0};
  GetStats(s);
  return s[1] != 0 ? s[0] * s[0] / s[1] : std::fabs(s[0]);
}

namespace {
// Index of the sum of w*coordinate in the statistics array for axis 1, 2, 3.
Int_t MomentIndex(Int_t axis) { return axis == 1 ? 2 : axis == 2 ? 4 : 7; }
}  // namespace

Double_t TH1::GetMean(Int_t axis) const {
  if (axis < 1 || axis > 3) return 0;
  Double_t s[kNstat] = {0};
  GetStats(s);
  if (s[0] == 0) return 0;
  return s[MomentIndex(axis)] / s[0];
}

Double_t TH1::GetStdDev(Int_t axis) const {
  if (axis < 1 || axis > 3) return 0;
  Double_t s[kNstat] = {0};
  GetStats(s);
  if (s[0] == 0) return 0;
  Int_t ax = MomentIndex(axis);
  Double_t x = s[ax] / s[0];
  Double_t variance = s[ax + 1] / s[0] - x * x;
  return variance > 0 ? std::sqrt(variance) : 0.0;
}

Double_t TH1::GetMeanError(Int_t axis) const {
  Double_t neff = GetEffectiveEntries();
  return neff > 0 ? GetStdDev(axis) / std::sqrt(neff) : 0.0;
}

Double_t TH1::GetStdDevError(Int_t axis) const {
  Double_t neff = GetEffectiveEntries();
  if (neff <= 0) return 0;
  Double_t sigma = GetStdDev(axis);
  return std::sqrt(sigma * sigma / (2 * neff));
}

Double_t TH1::GetSumOfWeights() const {
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  Double_t sum = 0;
  for (Int_t binz = 1; binz <= (fDimension > 2 ? GetNbinsZ() : 1); ++binz)
    for (Int_t biny = 1; biny <= (fDimension > 1 ? GetNbinsY() : 1); ++biny)
      for (Int_t binx = 1; binx <= GetNbinsX(); ++binx) sum += RetrieveBinContent(GetBin(binx, biny, binz));
  return sum;
}

Double_t TH1::Integral(Option_t* option) const { return Integral(fXaxis.GetFirst(), fXaxis.GetLast(), option); }

Double_t TH1::Integral(Int_t binx1, Int_t binx2, Option_t* option) const {
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  Int_t nx = GetNbinsX() + 2;
  if (binx1 < 0) binx1 = 0;
  if (binx2 >= nx || binx2 < binx1) binx2 = nx - 1;
  bool width = option && TString(option).Contains("width", TString::kIgnoreCase);
  Double_t sum = 0;
  for (Int_t bin = binx1; bin <= binx2; ++bin)
    sum += RetrieveBinContent(bin) * (width ? fXaxis.GetBinWidth(bin) : 1.0);
  return sum;
}

namespace {
// The largest (more: a > b) or smallest (more: a < b) bin content within `limit` over the axes'
// ranges, x fastest, the first of equal values kept. A large histogram's rows are taken in parts on
// the layer's threads; the parts' results are taken in row order as one pass meets them.
template <class More> Double_t ExtremeContent(const TH1& h, Double_t start, Double_t limit, More more) {
  const TAxis &x = *h.GetXaxis(), &y = *h.GetYaxis(), &z = *h.GetZaxis();
  const Int_t xFirst = x.GetFirst(), nx = x.GetLast() - xFirst + 1;
  const Int_t yFirst = y.GetFirst(), yLast = h.GetDimension() > 1 ? y.GetLast() : 1;
  const Int_t zFirst = z.GetFirst(), zLast = h.GetDimension() > 2 ? z.GetLast() : 1;
  const Int_t ny = std::max(yLast - yFirst + 1, 0), rows = ny * std::max(zLast - zFirst + 1, 0);
  if (nx <= 0 || rows <= 0) return start;
  constexpr Int_t kRowsPerPart = 4096;
  const int parts = (rows + kRowsPerPart - 1) / kRowsPerPart;
  std::vector<Double_t> found(static_cast<size_t>(parts), start);
  rootlite::ForEachPart(static_cast<Long64_t>(nx) * rows, parts, [&](int part) {
    std::vector<Double_t> cells(static_cast<size_t>(nx));
    Double_t extreme = start;
    for (Int_t row = part * kRowsPerPart; row < std::min(rows, (part + 1) * kRowsPerPart); ++row) {
      h.RetrieveBinContents(h.GetBin(xFirst, yFirst + row % ny, zFirst + row / ny), nx, cells.data());
      for (const Double_t value : cells)
        if (more(value, extreme) && more(limit, value)) extreme = value;
    }
    found[static_cast<size_t>(part)] = extreme;
  });
  Double_t extreme = start;
  for (const Double_t value : found)
    if (more(value, extreme)) extreme = value;
  return extreme;
}
}  // namespace

Double_t TH1::GetMaximum(Double_t maxval) const {
  if (fMaximum != -1111) return fMaximum;
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  return ExtremeContent(*this, -FLT_MAX, maxval, [](Double_t a, Double_t b) { return a > b; });
}

Double_t TH1::GetMinimum(Double_t minval) const {
  if (fMinimum != -1111) return fMinimum;
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  return ExtremeContent(*this, FLT_MAX, minval, [](Double_t a, Double_t b) { return a < b; });
}

Int_t TH1::GetMaximumBin() const {
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  Double_t maximum = -FLT_MAX;
  Int_t located = 0;
  for (Int_t binz = fZaxis.GetFirst(); binz <= (fDimension > 2 ? fZaxis.GetLast() : 1); ++binz)
    for (Int_t biny = fYaxis.GetFirst(); biny <= (fDimension > 1 ? fYaxis.GetLast() : 1); ++biny)
      for (Int_t binx = fXaxis.GetFirst(); binx <= fXaxis.GetLast(); ++binx) {
        Int_t bin = GetBin(binx, biny, binz);
        Double_t value = RetrieveBinContent(bin);
        if (value > maximum) {
          maximum = value;
          located = bin;
        }
      }
  return located;
}

Int_t TH1::GetMinimumBin() const {
  if (!fBuffer.empty()) const_cast<TH1*>(this)->BufferEmpty();
  Double_t minimum = FLT_MAX;
  Int_t located = 0;
  for (Int_t binz = fZaxis.GetFirst(); binz <= (fDimension > 2 ? fZaxis.GetLast() : 1); ++binz)
    for (Int_t biny = fYaxis.GetFirst(); biny <= (fDimension > 1 ? fYaxis.GetLast() : 1); ++biny)
      for (Int_t binx = fXaxis.GetFirst(); binx <= fXaxis.GetLast(); ++binx) {
        Int_t bin = GetBin(binx, biny, binz);
        Double_t value = RetrieveBinContent(bin);
        if (value < minimum) {
          minimum = value;
          located = bin;
        }
      }
  return located;
}

// ---- buffer of first entries ----------------------------------------------------------------------

void TH1::SetBuffer(Int_t buffersize, Option_t*) {
  if (!fBuffer.empty()) {
    BufferEmpty();
    fBuffer.clear();
  }
  if (buffersize <= 0) {
    fBufferSize = 0;
    return;
  }
  if (buffersize < 100) buffersize = 100;
  fBufferSize = 1 + buffersize * BufferStride();
  fBuffer.assign(static_cast<size_t>(fBufferSize), 0.0);
}

Int_t TH1::BufferedEntriesBeforeFill() {
  Int_t nbentries = static_cast<Int_t>(fBuffer[0]);
  if (nbentries < 0) {
    // Already emptied once (action 0): the next emptying refills from scratch.
    nbentries = -nbentries;
    fBuffer[0] = nbentries;
    if (fEntries > 0) {
      std::vector<Double_t> keep;
      keep.swap(fBuffer);
      Reset("ICES");
      fBuffer.swap(keep);
    }
  }
  return nbentries;
}

Int_t TH1::BufferFill(Double_t x, Double_t w) {
  if (fBuffer.empty()) return -2;
  Int_t nbentries = BufferedEntriesBeforeFill();
  if (2 * nbentries + 2 >= fBufferSize) {
    BufferEmpty(1);
    return Fill(x, w);
  }
  fBuffer[static_cast<size_t>(2 * nbentries + 1)] = w;
  fBuffer[static_cast<size_t>(2 * nbentries + 2)] = x;
  fBuffer[0] += 1;
  return -2;
}

namespace {
// A "nice" binning covering [a1, a2] with about `nold` bins: the bin width's mantissa is rounded
// up to 1, 2 or 5, and the edges are multiples of the width (ROOT's THLimitsFinder::Optimize).
void OptimizeBinning(Double_t a1, Double_t a2, Int_t nold, Double_t& binLow, Double_t& binHigh, Int_t& nbins,
                     Double_t& binWidth) {
  nbins = 0;
  Double_t al = std::min(a1, a2);
  Double_t ah = std::max(a1, a2);
  if (al == ah) ah = al + 1;
  Int_t ntemp = std::max(nold, 2);
  for (;;) {
    Double_t awidth = (ah - al) / ntemp;
    if (awidth >= FLT_MAX || awidth <= 0) break;
    Int_t jlog = static_cast<Int_t>(std::log10(awidth));
    if (jlog < -200 || jlog > 200) {
      binLow = 0;
      binHigh = 1;
      binWidth = 0.01;
      nbins = 100;
      return;
    }
    if (awidth <= 1) --jlog;
    Double_t sigfig = awidth * std::pow(10.0, -jlog) - 1e-10;
    Double_t siground;
    if (sigfig <= 1) siground = 1;
    else if (sigfig <= 2) siground = 2;
    else if (sigfig <= 5) siground = 5;
    else {
      siground = 1;
      ++jlog;
    }
    binWidth = siground * std::pow(10.0, jlog);
    Double_t alb = al / binWidth;
    if (std::fabs(alb) > 1e9) {
      binLow = al;
      binHigh = ah;
      if (nbins > 10 * nold && nbins > 10000) nbins = nold;
      return;
    }
    Int_t lwid = static_cast<Int_t>(alb);
    if (alb < 0) --lwid;
    binLow = binWidth * lwid;
    alb = ah / binWidth + 1.00001;
    Int_t kwid = static_cast<Int_t>(alb);
    if (alb < 0) --kwid;
    binHigh = binWidth * kwid;
    nbins = kwid - lwid;
    if (nold <= 5) {
      // Few bins are a special case: one bin gets twice the width.
      if (nold > 1 || nbins == 1) break;
      binWidth *= 2;
      nbins = 1;
      break;
    }
    if (2 * nbins == nold) {
      ++ntemp;
      continue;
    }
    break;
  }
  // Drop a whole bin that lies beyond the data at either end (unless the edges would cross).
  Double_t oldLow = binLow, oldHigh = binHigh;
  Int_t oldBins = nbins;
  Double_t tolerance = 1e-4 * binWidth;
  if (al - binLow >= binWidth - tolerance) {
    binLow += binWidth;
    --nbins;
  }
  if (binHigh - ah >= binWidth - tolerance) {
    binHigh -= binWidth;
    --nbins;
  }
  if (binLow >= binHigh) {
    binLow = oldLow;
    binHigh = oldHigh;
    nbins = oldBins;
  }
}
}  // namespace

void TH1::OptimizeLimits(Int_t nbins, Double_t& xmin, Double_t& xmax, Bool_t isInteger) {
  Double_t dx = 0.1 * (xmax - xmin);
  if (isInteger) dx = 5 * (xmax - xmin) / nbins;
  Double_t umin = xmin - dx;
  Double_t umax = xmax + dx;
  // Data that are all positive (negative) keep the axis from crossing zero.
  if (umin < 0 && xmin >= 0) umin = 0;
  if (umax > 0 && xmax <= 0) umax = 0;
  Double_t binLow = 0, binHigh = 0, binWidth = 0;
  Int_t n = 0;
  OptimizeBinning(umin, umax, nbins, binLow, binHigh, n, binWidth);
  if (binWidth <= 0 || binWidth > 1.e+39) {
    xmin = -1;
    xmax = 1;
  } else {
    xmin = binLow;
    xmax = binHigh;
  }
}

Int_t TH1::BufferEmpty(Int_t action) {
  if (fBuffer.empty()) return 0;
  Int_t nbentries = static_cast<Int_t>(fBuffer[0]);
  if (!nbentries) return 0;
  if (nbentries < 0 && action == 0) return 0;  // already filled from the buffer
  std::vector<Double_t> buffer;
  buffer.swap(fBuffer);  // no buffering while the entries are filled in
  if (nbentries < 0) {
    nbentries = -nbentries;
    Reset("ICES");
  }
  const Int_t stride = BufferStride();
  auto coordinate = [&](Int_t i, Int_t axis) { return buffer[static_cast<size_t>(stride * i + 2 + axis)]; };
  // The first emptying of a histogram booked without a range fixes the range for good.
  TAxis* axes[2] = {&fXaxis, &fYaxis};
  bool invalid = false;
  for (Int_t a = 0; a < std::min(fDimension, 2); ++a) invalid |= axes[a]->GetXmax() <= axes[a]->GetXmin();
  if (invalid) {
    Double_t lo[2], hi[2];
    for (Int_t a = 0; a < std::min(fDimension, 2); ++a) {
      lo[a] = hi[a] = coordinate(0, a);
      for (Int_t i = 1; i < nbentries; ++i) {
        lo[a] = std::min(lo[a], coordinate(i, a));
        hi[a] = std::max(hi[a], coordinate(i, a));
      }
      if (lo[a] >= hi[a]) {
        lo[a] -= 1;
        hi[a] += 1;
      }
      OptimizeLimits(axes[a]->GetNbins(), lo[a], hi[a], axes[a]->TestBit(TAxis::kIsInteger));
    }
    const bool keepSumw2 = fSumw2.fN != 0;
    if (fDimension == 1) {
      TH1::SetBins(fXaxis.GetNbins(), lo[0], hi[0]);
    } else {
      fXaxis.Set(fXaxis.GetNbins(), lo[0], hi[0]);
      fYaxis.Set(fYaxis.GetNbins(), lo[1], hi[1]);
      fNcells = (fXaxis.GetNbins() + 2) * (fYaxis.GetNbins() + 2);
      SetBinsLength(fNcells);
      if (keepSumw2) fSumw2.Set(fNcells);
    }
  }
  for (Int_t i = 0; i < nbentries; ++i) FillFromBuffer(&buffer[static_cast<size_t>(stride * i + 1)]);
  if (action > 0) {
    fBufferSize = 0;
    return nbentries;
  }
  buffer.swap(fBuffer);
  // Marked as emptied when the histogram holds exactly the buffered entries.
  fBuffer[0] = nbentries == static_cast<Int_t>(fEntries) ? -nbentries : 0;
  return nbentries;
}

// ---- fits ---------------------------------------------------------------------------------------

TFitResultPtr TH1::Fit(const char* formula, Option_t* option, Option_t* goption, Double_t xmin, Double_t xmax) {
  TF1* f1 = rootlite::fit::FunctionByName(formula);
  if (!f1) {
    std::printf("Unknown function: %s\n", formula ? formula : "");
    return -1;
  }
  return Fit(f1, option, goption, xmin, xmax);
}

TFitResultPtr TH1::Fit(TF1* f1, Option_t* option, Option_t* goption, Double_t xmin, Double_t xmax) {
  return rootlite::fit::FitHistogram(this, f1, option, goption, xmin, xmax);
}

TF1* TH1::GetFunction(const char* name) const { return dynamic_cast<TF1*>(fFunctions->FindObject(name)); }

// ---- copies, printing ------------------------------------------------------------------------------

TObject* TH1::Clone(const char* newname) const {
  TObject* obj = TObject::Clone(newname);
  auto* h = dynamic_cast<TH1*>(obj);
  if (!h) return obj;
  // Functions are copied as functions: a streamed copy of a C++ function would keep only samples.
  h->fFunctions->Delete();
  for (TObjLink* l = fFunctions->FirstLink(); l; l = l->Next()) {
    TObject* copy = l->GetObject()->Clone();
    if (auto* f = dynamic_cast<TF1*>(copy)) f->SetParent(h);
    if (copy) h->fFunctions->Add(copy, l->GetOption());
  }
  if (AddDirectoryStatus() && gDirectory) {
    h->fDirectory = gDirectory;
    gDirectory->Append(h);
  }
  return obj;
}

void TH1::Copy(TObject& target) const {
  auto& h = static_cast<TH1&>(target);
  if (h.fDirectory) {
    h.fDirectory->Remove(&h);
    h.fDirectory = nullptr;
  }
  TNamed::Copy(target);
  static_cast<TAttLine&>(h) = *this;
  static_cast<TAttFill&>(h) = *this;
  static_cast<TAttMarker&>(h) = *this;
  h.fNcells = fNcells;
  fXaxis.Copy(h.fXaxis);
  fYaxis.Copy(h.fYaxis);
  fZaxis.Copy(h.fZaxis);
  h.fBarOffset = fBarOffset;
  h.fBarWidth = fBarWidth;
  h.fEntries = fEntries;
  h.fTsumw = fTsumw;
  h.fTsumw2 = fTsumw2;
  h.fTsumwx = fTsumwx;
  h.fTsumwx2 = fTsumwx2;
  h.fMaximum = fMaximum;
  h.fMinimum = fMinimum;
  h.fNormFactor = fNormFactor;
  h.fContour = fContour;
  h.fSumw2 = fSumw2;
  h.fOption = fOption;
  h.fBufferSize = fBufferSize;
  h.fBuffer = fBuffer;
  h.fBinStatErrOpt = fBinStatErrOpt;
  h.fStatOverflows = fStatOverflows;
  h.fDimension = fDimension;
  if (AddDirectoryStatus() && gDirectory) {
    h.fDirectory = gDirectory;
    gDirectory->Append(&h);
  }
}

void TH1::Print(Option_t*) const {
  std::printf("TH1.Print Name  = %s, Entries= %d, Total sum= %g\n", GetName(), static_cast<Int_t>(fEntries), GetSumOfWeights());
}

// ---- streaming ------------------------------------------------------------------------------------

void TH1::CheckCells(const char* what, Int_t arrayLength) const {
  // In floating point: damaged axes may claim bin counts whose product overflows any integer.
  const double expected = (fXaxis.GetNbins() + 2.0) * (fDimension > 1 ? fYaxis.GetNbins() + 2.0 : 1.0) *
                          (fDimension > 2 ? fZaxis.GetNbins() + 2.0 : 1.0);
  if (fNcells != expected || arrayLength != fNcells || (fSumw2.fN != 0 && fSumw2.fN != fNcells))
    throw rootlite::io::ReadError(std::string(what) + " " + fName.str() + " is inconsistent: " + std::to_string(fNcells) +
                                  " cells for its axes' " + TString::Format("%.0f", expected).Data() + ", " +
                                  std::to_string(arrayLength) +
                                  " bin contents and " + std::to_string(fSumw2.fN) + " squared weights");
}

void TH1::StreamTH1(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TH1");
    if (v < 3) throw rootlite::io::ReadError("TH1 version " + std::to_string(v) + " is too old for this program");
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    fNcells = b.ReadInt();
    fXaxis.Streamer(b);
    fYaxis.Streamer(b);
    fZaxis.Streamer(b);
    fBarOffset = b.ReadShort();
    fBarWidth = b.ReadShort();
    b.Stream(fEntries, fTsumw, fTsumw2, fTsumwx, fTsumwx2, fMaximum, fMinimum, fNormFactor);
    fContour.Streamer(b);
    fSumw2.Streamer(b);
    fOption = b.ReadTString();
    fFunctions->Streamer(b);
    // The histogram deletes its functions: not one its list only refers to (read before).
    fFunctions->TakeOverReadElements();
    fBuffer.clear();
    fBufferSize = 0;
    if (v >= 4) {
      fBufferSize = b.ReadInt();
      if (fBufferSize < 0) throw rootlite::io::ReadError("negative buffer size of histogram " + fName.str());
      if (b.ReadUChar() && fBufferSize > 0) {
        b.CheckCount(fBufferSize, sizeof(Double_t));
        fBuffer.resize(static_cast<size_t>(fBufferSize));
        b.ReadFastArray(fBuffer.data(), fBufferSize);
      }
    }
    if (v >= 7) {
      Int_t opt = b.ReadInt();
      fBinStatErrOpt = (opt >= kNormal && opt <= kPoisson2) ? static_cast<EBinErrorOpt>(opt) : kNormal;
    }
    if (v >= 8) {
      Int_t opt = b.ReadInt();
      fStatOverflows = (opt >= kIgnore && opt <= kNeutral) ? static_cast<EStatOverflows>(opt) : kNeutral;
    }
    b.CheckByteCount(start, bcnt, "TH1");
    for (TObjLink* l = fFunctions->FirstLink(); l;) {
      TObjLink* next = l->Next();
      if (auto* f = dynamic_cast<TF1*>(l->GetObject())) {
        if (f->IsZombie()) delete fFunctions->Remove(l);  // a function that could not be read
        else f->SetParent(this);
      }
      l = next;
    }
  } else {
    UInt_t pos = b.WriteVersion(TH1::Class());
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    b.WriteInt(fNcells);
    fXaxis.Streamer(b);
    fYaxis.Streamer(b);
    fZaxis.Streamer(b);
    b.WriteShort(fBarOffset);
    b.WriteShort(fBarWidth);
    b.Stream(fEntries, fTsumw, fTsumw2, fTsumwx, fTsumwx2, fMaximum, fMinimum, fNormFactor);
    fContour.Streamer(b);
    fSumw2.Streamer(b);
    b.WriteTString(fOption);
    fFunctions->Streamer(b);
    bool buffered = fBufferSize > 0 && static_cast<Int_t>(fBuffer.size()) == fBufferSize;
    b.WriteInt(buffered ? fBufferSize : 0);
    b.WriteUChar(buffered ? 1 : 0);
    if (buffered) b.WriteFastArray(fBuffer.data(), fBufferSize);
    b.WriteInt(fBinStatErrOpt);
    b.WriteInt(fStatOverflows);
    b.SetByteCount(pos);
  }
}

void TH1::Streamer(TBuffer& b) { StreamTH1(b); }

void TH1::DumpTH1(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  DumpAttLine(json);
  DumpAttFill(json);
  DumpAttMarker(json);
  json.Member("fNcells", fNcells);
  const TAxis* axes[3] = {&fXaxis, &fYaxis, &fZaxis};
  const char* names[3] = {"fXaxis", "fYaxis", "fZaxis"};
  for (int i = 0; i < 3; ++i) {
    json.Key(names[i]);
    json.BeginObject("TAxis");
    axes[i]->DumpJSON(json);
    json.EndObject();
  }
  json.Member("fBarOffset", fBarOffset);
  json.Member("fBarWidth", fBarWidth);
  json.Member("fEntries", fEntries);
  json.Member("fTsumw", fTsumw);
  json.Member("fTsumw2", fTsumw2);
  json.Member("fTsumwx", fTsumwx);
  json.Member("fTsumwx2", fTsumwx2);
  json.Member("fMaximum", fMaximum);
  json.Member("fMinimum", fMinimum);
  json.Member("fNormFactor", fNormFactor);
  json.Array("fContour", fContour.fArray, fContour.fN);
  json.Array("fSumw2", fSumw2.fArray, fSumw2.fN);
  json.Member("fOption", fOption.Data());
  json.Key("fFunctions");
  json.BeginObject("TList");
  fFunctions->DumpJSON(json);
  json.EndObject();
  bool buffered = fBufferSize > 0 && static_cast<Int_t>(fBuffer.size()) == fBufferSize;
  json.Member("fBufferSize", buffered ? fBufferSize : 0);
  json.Array("fBuffer", fBuffer.data(), buffered ? fBufferSize : 0);
  json.Member("fBinStatErrOpt", static_cast<int>(fBinStatErrOpt));
  json.Member("fStatOverflows", static_cast<int>(fStatOverflows));
}

void TH1::DumpJSON(rootlite::JsonWriter& json) const { DumpTH1(json); }
