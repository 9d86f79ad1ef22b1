#include "TH2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "CellPasses.h"
#include "CpuDispatch.h"
#include "HistFitter.h"
#include "JsonWriter.h"
#include "TBuffer.h"
#include "TDirectory.h"
#include "TError.h"
#include "TF1.h"
#include "TH1D.h"
#include "TH2F.h"
#include "TList.h"
#include "TObjArray.h"
#include "TProfile.h"
#include "TROOT.h"

ClassImpBases(TH2, "TH1")

TH2::TH2() { fDimension = 2; }

TH2::TH2(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy, Double_t ylow,
         Double_t yup)
    : TH1(name, title, nbinsx, xlow, xup) {
  fDimension = 2;
  if (nbinsy <= 0) {
    Warning("TH2::TH2", "nbinsy is <=0 - set to nbinsy = 1");
    nbinsy = 1;
  }
  fYaxis.Set(nbinsy, ylow, yup);
  fNcells *= nbinsy + 2;
}

TH2::TH2(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, Double_t ylow,
         Double_t yup)
    : TH1(name, title, nbinsx, xbins) {
  fDimension = 2;
  if (nbinsy <= 0) nbinsy = 1;
  fYaxis.Set(nbinsy, ylow, yup);
  fNcells *= nbinsy + 2;
}

TH2::TH2(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Int_t nbinsy,
         const Double_t* ybins)
    : TH1(name, title, nbinsx, xlow, xup) {
  fDimension = 2;
  if (nbinsy <= 0) nbinsy = 1;
  if (ybins) fYaxis.Set(nbinsy, ybins);
  else fYaxis.Set(nbinsy, 0, 1);
  fNcells *= nbinsy + 2;
}

TH2::TH2(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Int_t nbinsy, const Double_t* ybins)
    : TH1(name, title, nbinsx, xbins) {
  fDimension = 2;
  if (nbinsy <= 0) nbinsy = 1;
  if (ybins) fYaxis.Set(nbinsy, ybins);
  else fYaxis.Set(nbinsy, 0, 1);
  fNcells *= nbinsy + 2;
}

// ---- filling ------------------------------------------------------------------------------------

Int_t TH2::Fill(Double_t x, Double_t y) { return Fill(x, y, 1.0); }

Int_t TH2::Fill(Double_t x, Double_t y, Double_t w) {
  return FillCell(x, y, w, [this](Int_t bin, Double_t content) { AddBinContent(bin, content); });
}

void TH2::FillN(Int_t ntimes, const Double_t* x, const Double_t* y, const Double_t* w, Int_t stride) {
  for (Int_t i = 0; i < ntimes; ++i) {
    const size_t k = static_cast<size_t>(i) * static_cast<size_t>(stride);
    Fill(x[k], y[k], w ? w[k] : 1.0);
  }
}

Int_t TH2::Fill(Double_t) {
  Error(Form("%s::Fill", ClassName()), "Invalid signature - do nothing");
  return -1;
}

Int_t TH2::BufferFill(Double_t, Double_t) {
  Error(Form("%s::BufferFill", ClassName()), "Invalid signature - do nothing");
  return -2;
}

Int_t TH2::BufferFill(Double_t x, Double_t y, Double_t w) {
  if (fBuffer.empty()) return -3;
  Int_t nbentries = BufferedEntriesBeforeFill();
  if (3 * nbentries + 3 >= fBufferSize) {
    BufferEmpty(1);
    return Fill(x, y, w);
  }
  fBuffer[static_cast<size_t>(3 * nbentries + 1)] = w;
  fBuffer[static_cast<size_t>(3 * nbentries + 2)] = x;
  fBuffer[static_cast<size_t>(3 * nbentries + 3)] = y;
  fBuffer[0] += 1;
  return -3;
}

void TH2::SetBinContent(Int_t bin, Double_t content) {
  ++fEntries;
  fTsumw = 0;
  if (bin < 0 || bin >= fNcells) return;
  UpdateBinContent(bin, content);
}

void TH2::SetBins(Int_t nx, Double_t xmin, Double_t xmax, Int_t ny, Double_t ymin, Double_t ymax) {
  fXaxis.SetRange(0, 0);
  fYaxis.SetRange(0, 0);
  fXaxis.Set(nx, xmin, xmax);
  fYaxis.Set(ny, ymin, ymax);
  fZaxis.Set(1, 0, 1);
  fNcells = (nx + 2) * (ny + 2);
  SetBinsLength(fNcells);
  if (fSumw2.fN) fSumw2.Set(fNcells);
}

void TH2::Reset(Option_t* option) {
  TH1::Reset(option);
  TString opt = option ? option : "";
  opt.ToUpper();
  if (opt.Contains("ICE") && !opt.Contains("S")) return;
  fTsumwy = fTsumwy2 = fTsumwxy = 0;
}

// ---- statistics ----------------------------------------------------------------------------------

namespace {

// The statistics sums over one row of `n` cells (contents `w`, stored squared errors `sumw2` or
// none, bin centres `x`, the row's centre `y`): w and err^2 always, those of x and of y as asked
// for (GetStats). The terms are computed side by side into `terms` (6 n values), each as the
// one-bin formula has it; the sums then take them one cell after the other.
ROOTLITE_AVX2_CLONES void AddRowStats(const Double_t* __restrict w, const Double_t* __restrict sumw2,
                                      const Double_t* __restrict x, Double_t y, size_t n,
                                      Double_t* __restrict terms, Double_t* sums, bool xSums, bool ySums) {
  Double_t* __restrict err2 = terms;
  Double_t* __restrict wx = terms + n;
  Double_t* __restrict wxx = terms + 2 * n;
  Double_t* __restrict wy = terms + 3 * n;
  Double_t* __restrict wyy = terms + 4 * n;
  Double_t* __restrict wxy = terms + 5 * n;
  // The bin error as GetBinError gives it.
  if (sumw2) {
    for (size_t k = 0; k < n; ++k) {
      const Double_t err = std::fabs(std::sqrt(sumw2[k]));
      err2[k] = err * err;
    }
  } else {
    for (size_t k = 0; k < n; ++k) {
      const Double_t err = std::fabs(std::sqrt(std::fabs(w[k])));
      err2[k] = err * err;
    }
  }
  Double_t s0 = sums[0], s1 = sums[1], s2 = sums[2], s3 = sums[3], s4 = sums[4], s5 = sums[5], s6 = sums[6];
  if (xSums && ySums) {
    for (size_t k = 0; k < n; ++k) {
      wx[k] = w[k] * x[k];
      wxx[k] = w[k] * x[k] * x[k];
      wy[k] = w[k] * y;
      wyy[k] = w[k] * y * y;
      wxy[k] = w[k] * x[k] * y;
    }
    for (size_t k = 0; k < n; ++k) {
      s0 += w[k];
      s1 += err2[k];
      s2 += wx[k];
      s3 += wxx[k];
      s4 += wy[k];
      s5 += wyy[k];
      s6 += wxy[k];
    }
  } else {
    // The sums of one axis: its centres `c` (the bin centres or the row's one).
    Double_t* __restrict wc = wx;
    Double_t* __restrict wcc = wxx;
    if (xSums) {
      for (size_t k = 0; k < n; ++k) {
        wc[k] = w[k] * x[k];
        wcc[k] = w[k] * x[k] * x[k];
      }
    } else if (ySums) {
      for (size_t k = 0; k < n; ++k) {
        wc[k] = w[k] * y;
        wcc[k] = w[k] * y * y;
      }
    }
    Double_t& sc = xSums ? s2 : s4;
    Double_t& scc = xSums ? s3 : s5;
    if (xSums || ySums) {
      for (size_t k = 0; k < n; ++k) {
        s0 += w[k];
        s1 += err2[k];
        sc += wc[k];
        scc += wcc[k];
      }
    } else {
      for (size_t k = 0; k < n; ++k) {
        s0 += w[k];
        s1 += err2[k];
      }
    }
  }
  sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3, sums[4] = s4, sums[5] = s5, sums[6] = s6;
}

// sums[k] += cells[k] (or |cells[k]|): each output bin of a projection onto x takes the next
// integrated bin, several output bins at a time.
ROOTLITE_AVX2_CLONES void AddColumns(Double_t* __restrict sums, const Double_t* __restrict cells, size_t n) {
  for (size_t k = 0; k < n; ++k) sums[k] += cells[k];
}
ROOTLITE_AVX2_CLONES void AddAbsColumns(Double_t* __restrict sums, const Double_t* __restrict cells, size_t n) {
  for (size_t k = 0; k < n; ++k) sums[k] += std::fabs(cells[k]);
}

}  // namespace

void TH2::GetStats(Double_t* stats) const { GetStats(stats, true, true); }

void TH2::GetStats(Double_t* stats, bool xSums, bool ySums) const {
  if (!fBuffer.empty()) const_cast<TH2*>(this)->BufferEmpty();
  if ((fTsumw == 0 && fEntries > 0) || fXaxis.TestBit(TAxis::kAxisRange) || fYaxis.TestBit(TAxis::kAxisRange)) {
    for (Int_t i = 0; i < 7; ++i) stats[i] = 0;
    Int_t firstBinX = fXaxis.GetFirst(), lastBinX = fXaxis.GetLast();
    Int_t firstBinY = fYaxis.GetFirst(), lastBinY = fYaxis.GetLast();
    if (GetStatOverflowsBehaviour()) {
      if (!fXaxis.TestBit(TAxis::kAxisRange)) {
        if (firstBinX == 1) firstBinX = 0;
        if (lastBinX == fXaxis.GetNbins()) lastBinX += 1;
      }
      if (!fYaxis.TestBit(TAxis::kAxisRange)) {
        if (firstBinY == 1) firstBinY = 0;
        if (lastBinY == fYaxis.GetNbins()) lastBinY += 1;
      }
    }
    // Row by row in the order of the cells; each sum takes its terms in the same order as one
    // bin after the other would, in one pass over the cells. The additions alone fix the
    // results, and each sum is a chain of them that no thread could shorten.
    const Int_t nRow = std::max(lastBinX - firstBinX + 1, 0);
    const size_t rowLength = static_cast<size_t>(nRow);
    std::vector<Double_t> xCentres(rowLength), row(rowLength), terms(6 * rowLength);
    for (Int_t k = 0; k < nRow; ++k) xCentres[static_cast<size_t>(k)] = fXaxis.GetBinCenter(firstBinX + k);
    for (Int_t biny = firstBinY; biny <= lastBinY && nRow > 0; ++biny) {
      const Int_t rowStart = GetBin(firstBinX, biny);
      RetrieveBinContents(rowStart, nRow, row.data());
      AddRowStats(row.data(), fSumw2.fN ? fSumw2.fArray + rowStart : nullptr, xCentres.data(),
                  fYaxis.GetBinCenter(biny), rowLength, terms.data(), stats, xSums, ySums);
    }
  } else {
    stats[0] = fTsumw;
    stats[1] = fTsumw2;
    stats[2] = fTsumwx;
    stats[3] = fTsumwx2;
    stats[4] = fTsumwy;
    stats[5] = fTsumwy2;
    stats[6] = fTsumwxy;
  }
}

void TH2::PutStats(Double_t* stats) {
  TH1::PutStats(stats);
  fTsumwy = stats[4];
  fTsumwy2 = stats[5];
  fTsumwxy = stats[6];
}

Double_t TH2::GetCovariance(Int_t axis1, Int_t axis2) const {
  if (axis1 < 1 || axis2 < 1 || axis1 > 2 || axis2 > 2) {
    Error(Form("%s::GetCovariance", ClassName()), "Wrong parameters");
    return 0;
  }
  Double_t s[kNstat] = {0};
  GetStats(s);
  Double_t sumw = s[0];
  if (sumw == 0) return 0;
  Double_t mx = s[2] / sumw, my = s[4] / sumw;
  if (axis1 == 1 && axis2 == 1) return std::fabs(s[3] / sumw - mx * mx);
  if (axis1 == 2 && axis2 == 2) return std::fabs(s[5] / sumw - my * my);
  return s[6] / sumw - mx * my;
}

Double_t TH2::GetCorrelationFactor(Int_t axis1, Int_t axis2) const {
  if (axis1 < 1 || axis2 < 1 || axis1 > 2 || axis2 > 2) {
    Error(Form("%s::GetCorrelationFactor", ClassName()), "Wrong parameters");
    return 0;
  }
  if (axis1 == axis2) return 1;
  Double_t stddev1 = GetStdDev(axis1);
  if (stddev1 == 0) return 0;
  Double_t stddev2 = GetStdDev(axis2);
  if (stddev2 == 0) return 0;
  return GetCovariance(axis1, axis2) / stddev1 / stddev2;
}

Double_t TH2::Integral(Option_t* option) const {
  return Integral(fXaxis.GetFirst(), fXaxis.GetLast(), fYaxis.GetFirst(), fYaxis.GetLast(), option);
}

Double_t TH2::Integral(Int_t binx1, Int_t binx2, Int_t biny1, Int_t biny2, Option_t* option) const {
  if (!fBuffer.empty()) const_cast<TH2*>(this)->BufferEmpty();
  Int_t nx = GetNbinsX() + 2, ny = GetNbinsY() + 2;
  if (binx1 < 0) binx1 = 0;
  if (binx2 >= nx || binx2 < binx1) binx2 = nx - 1;
  if (biny1 < 0) biny1 = 0;
  if (biny2 >= ny || biny2 < biny1) biny2 = ny - 1;
  bool width = option && TString(option).Contains("width", TString::kIgnoreCase);
  Double_t sum = 0;
  for (Int_t biny = biny1; biny <= biny2; ++biny)
    for (Int_t binx = binx1; binx <= binx2; ++binx) {
      Double_t w = width ? fXaxis.GetBinWidth(binx) * fYaxis.GetBinWidth(biny) : 1.0;
      sum += RetrieveBinContent(GetBin(binx, biny)) * w;
    }
  return sum;
}

// ---- projections and profiles ------------------------------------------------------------------------

namespace {
// An object of that name that a projection would replace and reuse: in the current directory or
// in ROOT's own lists. Unnamed projections are always new: a caller holding one unnamed histogram
// must not see it reset and reused by the next.
TObject* FindReusable(const char* name) {
  if (!name || !*name) return nullptr;
  if (gDirectory)
    if (TObject* obj = gDirectory->FindObject(name)) return obj;
  return gROOT->FindObject(name);
}

// The bins a projection or profile runs over along `axis`: its user range, or all bins.
void UserRangeOrAllBins(const TAxis& axis, Int_t& first, Int_t& last) {
  first = axis.GetFirst();
  last = axis.GetLast();
  if (first == 0 && last == 0) {
    first = 1;
    last = axis.GetNbins();
  }
}

std::string ProjectionName(const TObject* h, const char* name, const char* expected) {
  if (name && std::strcmp(name, expected) == 0) return std::string(h->GetName()) + name;
  return name ? name : "";
}
}  // namespace

TH1D* TH2::ProjectionX(const char* name, Int_t firstybin, Int_t lastybin, Option_t* option) const {
  return DoProjection(true, name, firstybin, lastybin, option);
}
TH1D* TH2::ProjectionY(const char* name, Int_t firstxbin, Int_t lastxbin, Option_t* option) const {
  return DoProjection(false, name, firstxbin, lastxbin, option);
}

namespace {
// Projections onto y over at most this many integrated bins take them a column at a time, for
// blocks of this many output bins.
constexpr Int_t kColumnsAtATime = 8;
constexpr Int_t kColumnBlock = 512;
}  // namespace

TH1D* TH2::DoProjection(bool onX, const char* name, Int_t firstbin, Int_t lastbin, Option_t* option) const {
  TString opt = option ? option : "";
  opt.ToLower();
  const TAxis& outAxis = onX ? fXaxis : fYaxis;
  const TAxis& inAxis = onX ? fYaxis : fXaxis;
  const Int_t inNbin = inAxis.GetNbins();
  Int_t firstOutBin, lastOutBin;
  UserRangeOrAllBins(outAxis, firstOutBin, lastOutBin);
  if (lastbin < firstbin && inAxis.TestBit(TAxis::kAxisRange)) UserRangeOrAllBins(inAxis, firstbin, lastbin);
  if (firstbin < 0) firstbin = 0;
  if (lastbin < 0) lastbin = inNbin + 1;
  if (lastbin > inNbin + 1) lastbin = inNbin + 1;

  const std::string pname = ProjectionName(this, name, onX ? "_px" : "_py");
  const TArrayD* bins = outAxis.GetXbins();
  TH1D* h1 = nullptr;
  if (TObject* existing = FindReusable(pname.c_str()); existing && existing->InheritsFrom("TH1")) {
    if (existing->IsA() != TH1D::Class()) {
      Error(Form("%s::DoProjection", ClassName()), "Histogram with name %s must be a TH1D and is a %s", pname.c_str(),
            existing->ClassName());
      return nullptr;
    }
    h1 = static_cast<TH1D*>(existing);
    h1->Reset();
    if (bins->fN == 0)
      h1->SetBins(lastOutBin - firstOutBin + 1, outAxis.GetBinLowEdge(firstOutBin), outAxis.GetBinUpEdge(lastOutBin));
    else
      h1->SetBins(lastOutBin - firstOutBin + 1, &bins->fArray[firstOutBin - 1]);
  }
  if (!h1) {
    if (bins->fN == 0)
      h1 = new TH1D(pname.c_str(), GetTitle(), lastOutBin - firstOutBin + 1, outAxis.GetBinLowEdge(firstOutBin),
                    outAxis.GetBinUpEdge(lastOutBin));
    else
      h1 = new TH1D(pname.c_str(), GetTitle(), lastOutBin - firstOutBin + 1, &bins->fArray[firstOutBin - 1]);
    if (opt.Contains("e") || GetSumw2N()) h1->Sumw2();
  }
  h1->GetXaxis()->ImportAttributes(&outAxis);
  h1->SetLineColor(GetLineColor());
  h1->SetFillColor(GetFillColor());
  h1->SetMarkerColor(GetMarkerColor());
  h1->SetMarkerStyle(GetMarkerStyle());

  if (!fBuffer.empty()) const_cast<TH2*>(this)->BufferEmpty();
  const bool computeErrors = h1->GetSumw2N() != 0;
  const Int_t stride = fXaxis.GetNbins() + 2;
  const Int_t nOut = outAxis.GetNbins() + 2;
  // Every output bin's sum over the integrated bins, each taking its terms in the order of the
  // integrated bins; the cells are visited in memory order (for a projection onto x one row of
  // the map after the other, not one column at a time).
  std::vector<Double_t> cont(static_cast<size_t>(nOut), 0.0), err2(static_cast<size_t>(nOut), 0.0);
  const Int_t nIn = lastbin - firstbin + 1;
  // Output bins [first, first + n): each sums over the integrated bins in their order, as one
  // pass does; a large histogram's output bins are shared out among the layer's threads in groups.
  auto project = [&](Int_t first, Int_t n) {
    std::vector<Double_t> cells(static_cast<size_t>(std::max(onX ? n : nIn, 0)));
    // One output bin's sum over `count` integrated bins from firstCell on.
    auto addCells = [&](Int_t firstCell, Int_t count, Double_t& sum, Double_t& errSum) {
      RetrieveBinContents(firstCell, count, cells.data());
      for (Int_t k = 0; k < count; ++k) {
        sum += cells[static_cast<size_t>(k)];
        if (computeErrors) errSum += fSumw2.fN ? fSumw2.fArray[firstCell + k] : std::fabs(cells[static_cast<size_t>(k)]);
      }
    };
    if (onX) {
      const size_t count = static_cast<size_t>(n);
      for (Int_t inbin = firstbin; inbin <= lastbin; ++inbin) {
        const Int_t firstCell = stride * inbin + first;
        RetrieveBinContents(firstCell, n, cells.data());
        AddColumns(cont.data() + first, cells.data(), count);
        if (!computeErrors) continue;
        if (fSumw2.fN) AddColumns(err2.data() + first, fSumw2.fArray + firstCell, count);
        else AddAbsColumns(err2.data() + first, cells.data(), count);
      }
    } else if (nIn <= kColumnsAtATime) {
      // A few integrated bins (one channel's history): each one's column of a block of output
      // bins in one call, added to the block's sums in the order of the integrated bins.
      std::vector<Double_t> column(static_cast<size_t>(kColumnBlock));
      for (Int_t blockStart = first; blockStart < first + n; blockStart += kColumnBlock) {
        const Int_t rows = std::min(kColumnBlock, first + n - blockStart);
        const size_t count = static_cast<size_t>(rows);
        for (Int_t inbin = firstbin; inbin <= lastbin; ++inbin) {
          const Int_t firstCell = inbin + stride * blockStart;
          RetrieveColumnContents(firstCell, rows, stride, column.data());
          AddColumns(cont.data() + blockStart, column.data(), count);
          if (!computeErrors) continue;
          if (fSumw2.fN) {
            for (Int_t k = 0; k < rows; ++k)
              err2[static_cast<size_t>(blockStart + k)] += fSumw2.fArray[firstCell + static_cast<ptrdiff_t>(k) * stride];
          } else {
            AddAbsColumns(err2.data() + blockStart, column.data(), count);
          }
        }
      }
    } else {
      for (Int_t outbin = first; outbin < first + n; ++outbin)
        addCells(firstbin + stride * outbin, nIn, cont[static_cast<size_t>(outbin)], err2[static_cast<size_t>(outbin)]);
    }
  };
  const Long64_t cells = static_cast<Long64_t>(std::max(nIn, 0)) * nOut;
  if (nIn > 0 && !rootlite::WorthThreads(cells)) {
    project(0, nOut);
  } else if (nIn > 0) {
    // Groups of whole cache lines of a row (onto x: a run's map of 66 bins a row in two parts, its
    // rows read whole), or of many output bins (onto y).
    const Int_t group = onX ? 64 : 8192;
    const int parts = static_cast<int>((nOut + group - 1) / group);
    rootlite::ForEachPart(cells, parts, [&](int part) {
      const Int_t first = part * group;
      project(first, std::min(group, nOut - first));
    });
  }
  Double_t totcont = 0;
  for (Int_t outbin = 0; outbin < nOut; ++outbin) {
    if (outAxis.TestBit(TAxis::kAxisRange) && (outbin < firstOutBin || outbin > lastOutBin)) continue;
    const Double_t c = cont[static_cast<size_t>(outbin)];
    Int_t binOut = h1->GetXaxis()->FindBin(outAxis.GetBinCenter(outbin));
    h1->SetBinContent(binOut, c);
    if (computeErrors) h1->SetBinError(binOut, std::sqrt(err2[static_cast<size_t>(outbin)]));
    totcont += c;
  }
  // The 2-D statistics carry over when the integrated range is the one they describe.
  bool reuseStats = (!GetStatOverflowsBehaviour() && firstbin == 1 && lastbin == inNbin) ||
                    (GetStatOverflowsBehaviour() && firstbin == 0 && lastbin == inNbin + 1);
  if (!reuseStats) {
    double eps = IsA() == TH2F::Class() ? 1.E-6 : 1.E-12;
    if (fTsumw != 0 && std::fabs(fTsumw - totcont) < std::fabs(fTsumw) * eps) reuseStats = true;
  }
  const bool reuseEntries = reuseStats && firstbin == 0 && lastbin == inNbin + 1;
  if (reuseStats) {
    Double_t stats[kNstat] = {0};
    GetStats(stats, onX, !onX);
    if (!onX) {
      stats[2] = stats[4];
      stats[3] = stats[5];
    }
    h1->PutStats(stats);
  } else {
    h1->SetEntries(h1->GetEffectiveEntries());
  }
  if (reuseEntries) {
    h1->SetEntries(fEntries);
  } else {
    Double_t entries = std::floor(totcont + 0.5);
    if (h1->GetSumw2N()) entries = h1->GetEffectiveEntries();
    h1->SetEntries(entries);
  }
  return h1;
}

TProfile* TH2::ProfileX(const char* name, Int_t firstybin, Int_t lastybin, Option_t* option) const {
  return DoProfile(true, name, firstybin, lastybin, option);
}
TProfile* TH2::ProfileY(const char* name, Int_t firstxbin, Int_t lastxbin, Option_t* option) const {
  return DoProfile(false, name, firstxbin, lastxbin, option);
}

TProfile* TH2::DoProfile(bool onX, const char* name, Int_t firstbin, Int_t lastbin, Option_t* option) const {
  TString opt = option ? option : "";
  opt.ToLower();
  const TAxis& outAxis = onX ? fXaxis : fYaxis;
  const TAxis& inAxis = onX ? fYaxis : fXaxis;
  const Int_t inN = inAxis.GetNbins();
  Int_t firstOutBin, lastOutBin;
  UserRangeOrAllBins(outAxis, firstOutBin, lastOutBin);
  if (lastbin < firstbin && inAxis.TestBit(TAxis::kAxisRange)) UserRangeOrAllBins(inAxis, firstbin, lastbin);
  if (firstbin < 0) firstbin = 1;
  if (lastbin < 0) lastbin = inN;
  if (lastbin > inN + 1) lastbin = inN;

  const std::string pname = ProjectionName(this, name, onX ? "_pfx" : "_pfy");
  // The error option letters of TProfile: "s", "i", "g".
  TString errorOption;
  for (char c : std::string(opt.Data()))
    if (c == 's' || c == 'i' || c == 'g') errorOption += c;
  const TArrayD* bins = outAxis.GetXbins();
  TProfile* h1 = nullptr;
  if (TObject* existing = FindReusable(pname.c_str()); existing && existing->InheritsFrom("TH1")) {
    if (existing->IsA() != TProfile::Class()) {
      Error(Form("%s::DoProfile", ClassName()), "Histogram with name %s must be a TProfile and is a %s", pname.c_str(),
            existing->ClassName());
      return nullptr;
    }
    h1 = static_cast<TProfile*>(existing);
    h1->Reset();
    if (bins->fN == 0)
      h1->SetBins(lastOutBin - firstOutBin + 1, outAxis.GetBinLowEdge(firstOutBin), outAxis.GetBinUpEdge(lastOutBin));
    else
      h1->SetBins(lastOutBin - firstOutBin + 1, &bins->fArray[firstOutBin - 1]);
  }
  if (!h1) {
    if (bins->fN == 0)
      h1 = new TProfile(pname.c_str(), GetTitle(), lastOutBin - firstOutBin + 1, outAxis.GetBinLowEdge(firstOutBin),
                        outAxis.GetBinUpEdge(lastOutBin), errorOption.Data());
    else
      h1 = new TProfile(pname.c_str(), GetTitle(), lastOutBin - firstOutBin + 1, &bins->fArray[firstOutBin - 1],
                        errorOption.Data());
  }
  h1->GetXaxis()->ImportAttributes(&outAxis);
  h1->SetLineColor(GetLineColor());
  h1->SetFillColor(GetFillColor());
  h1->SetMarkerColor(GetMarkerColor());
  h1->SetMarkerStyle(GetMarkerStyle());

  if (!fBuffer.empty()) const_cast<TH2*>(this)->BufferEmpty();
  const bool useWeights = GetSumw2N() > 0;
  if (useWeights) h1->Sumw2();
  TArrayD& binSumw2 = *h1->GetBinSumw2();
  for (Int_t outbin = 0; outbin <= outAxis.GetNbins() + 1; ++outbin) {
    if (outAxis.TestBit(TAxis::kAxisRange) && (outbin < firstOutBin || outbin > lastOutBin)) continue;
    Double_t xOut = outAxis.GetBinCenter(outbin);
    Int_t binOut = h1->GetXaxis()->FindBin(xOut);
    if (binOut < 0) continue;
    for (Int_t inbin = firstbin; inbin <= lastbin; ++inbin) {
      Int_t bin = onX ? GetBin(outbin, inbin) : GetBin(inbin, outbin);
      Double_t cxy = RetrieveBinContent(bin);
      if (cxy) {
        // Each cell enters with its content as weight; the squared weights are the cell's own.
        Double_t kept = useWeights ? binSumw2.fArray[binOut] : 0;
        h1->Fill(xOut, inAxis.GetBinCenter(inbin), cxy);
        if (useWeights) binSumw2.fArray[binOut] = kept + fSumw2.fArray[bin];
      }
    }
  }
  h1->ResetStats();
  h1->SetEntries(h1->GetEffectiveEntries());
  return h1;
}

// ---- slice fits ---------------------------------------------------------------------------------------

void TH2::FitSlicesY(TF1* f1, Int_t firstxbin, Int_t lastxbin, Int_t cut, Option_t* option, TObjArray* arr) {
  DoFitSlices(true, f1, firstxbin, lastxbin, cut, option, arr);
}
void TH2::FitSlicesX(TF1* f1, Int_t firstybin, Int_t lastybin, Int_t cut, Option_t* option, TObjArray* arr) {
  DoFitSlices(false, f1, firstybin, lastybin, cut, option, arr);
}

void TH2::DoFitSlices(bool onX, TF1* f1, Int_t firstbin, Int_t lastbin, Int_t cut, Option_t* option, TObjArray* arr) {
  // onX: the slices are x bins fitted along y (FitSlicesY).
  const TAxis& outerAxis = onX ? fXaxis : fYaxis;
  const TAxis& innerAxis = onX ? fYaxis : fXaxis;
  const Int_t nbins = outerAxis.GetNbins();
  if (lastbin < firstbin && outerAxis.TestBit(TAxis::kAxisRange)) {
    firstbin = outerAxis.GetFirst();
    lastbin = outerAxis.GetLast();
    if (firstbin == 0 && lastbin == 0) {
      firstbin = 1;
      lastbin = nbins;
    }
  }
  if (firstbin < 0) firstbin = 0;
  if (lastbin < 0 || lastbin > nbins + 1) lastbin = nbins + 1;
  if (lastbin < firstbin) {
    firstbin = 0;
    lastbin = nbins + 1;
  }
  TString opt = option ? option : "";
  opt.ToLower();
  Int_t ngroup = 1;
  for (int g = 2; g <= 5; ++g) {
    std::string token = "g" + std::to_string(g);
    if (opt.Contains(token.c_str())) {
      ngroup = g;
      opt.ReplaceAll(token.c_str(), "");
    }
  }
  Int_t nstep = ngroup;
  if (opt.Contains("s")) nstep = 1;

  if (!f1) {
    f1 = rootlite::fit::FunctionByName("gaus");
    if (!f1) return;
    f1->SetRange(innerAxis.GetXmin(), innerAxis.GetXmax());
  }
  const Int_t npar = f1->GetNpar();
  if (npar <= 0) return;
  std::vector<Double_t> parsave(f1->GetParameters(), f1->GetParameters() + npar);
  if (arr) {
    arr->SetOwner();
    arr->Expand(npar + 1);
  }

  const TArrayD* bins = outerAxis.GetXbins();
  const Int_t firstOutBin = outerAxis.TestBit(TAxis::kAxisRange) ? std::max(firstbin, 1) : 1;
  const Int_t lastOutBin = outerAxis.TestBit(TAxis::kAxisRange) ? std::min(lastbin, nbins) : nbins;
  Int_t nOutBins = lastOutBin - firstOutBin + 1;
  if (bins->fN == 0) nOutBins /= ngroup;
  auto book = [&](const std::string& name, const std::string& title) {
    delete gDirectory->FindObject(name.c_str());
    TH1D* h = bins->fN == 0 ? new TH1D(name.c_str(), title.c_str(), nOutBins, outerAxis.GetBinLowEdge(firstOutBin),
                                       outerAxis.GetBinUpEdge(lastOutBin))
                            : new TH1D(name.c_str(), title.c_str(), nOutBins, &bins->fArray[firstOutBin - 1]);
    h->GetXaxis()->SetTitle(outerAxis.GetTitle());
    return h;
  };
  std::vector<TH1D*> hlist(static_cast<size_t>(npar));
  for (Int_t ipar = 0; ipar < npar; ++ipar) {
    hlist[static_cast<size_t>(ipar)] = book(std::string(GetName()) + "_" + std::to_string(ipar),
                                            "Fitted value of par[" + std::to_string(ipar) + "]=" + f1->GetParName(ipar));
    if (arr) arr->AddAt(hlist[static_cast<size_t>(ipar)], ipar);
  }
  TH1D* hchi2 = book(std::string(GetName()) + "_chi2", "chisquare");
  if (arr) arr->AddAt(hchi2, npar);

  // A quiet fit ("Q") of the slices is quiet about the slices too, as in ROOT 5.34 (ROOT 6 looks
  // for an upper-case Q in the lower-cased option and so reports every slice). The slices'
  // functions are neither stored nor drawn.
  const bool quiet = opt.Contains("q");
  opt += " n ";
  const std::string where = std::string(ClassName()) + "::DoFitSlices";
  TH1D* hp = nullptr;
  for (Int_t bin = firstbin; bin + ngroup - 1 <= lastbin; bin += nstep) {
    hp = onX ? ProjectionY("_temp", bin, bin + ngroup - 1, "e") : ProjectionX("_temp", bin, bin + ngroup - 1, "e");
    if (!hp) continue;
    Double_t nentries = hp->GetEntries();
    if (nentries <= 0 || nentries < cut) {
      if (!quiet)
        Info(where.c_str(), "Slice %d skipped, the number of entries is zero or smaller than the given cut value, n=%f",
             bin, nentries);
      continue;
    }
    f1->SetParameters(parsave.data());
    Int_t binOn = hlist[0]->FindBin(outerAxis.GetBinCenter(bin + ngroup / 2));
    if (!quiet)
      Info(where.c_str(), "Slice fit %d (%f,%f)", binOn, hlist[0]->GetXaxis()->GetBinLowEdge(binOn),
           hlist[0]->GetXaxis()->GetBinUpEdge(binOn));
    hp->Fit(f1, opt.Data());
    Int_t npfits = f1->GetNumberFitPoints();
    if (npfits > npar && npfits >= cut) {
      for (Int_t ipar = 0; ipar < npar; ++ipar) {
        hlist[static_cast<size_t>(ipar)]->SetBinContent(binOn, f1->GetParameter(ipar));
        hlist[static_cast<size_t>(ipar)]->SetBinError(binOn, f1->GetParError(ipar));
      }
      hchi2->SetBinContent(binOn, f1->GetChisquare() / (npfits - npar));
    } else if (!quiet) {
      Info(where.c_str(), "Fitted slice %d skipped, the number of fitted points is too small, n=%d", binOn, npfits);
    }
  }
  delete hp;
}

// ---- copies and streaming ------------------------------------------------------------------------------

void TH2::Copy(TObject& target) const {
  TH1::Copy(target);
  auto& h = static_cast<TH2&>(target);
  h.fScalefactor = fScalefactor;
  h.fTsumwy = fTsumwy;
  h.fTsumwy2 = fTsumwy2;
  h.fTsumwxy = fTsumwxy;
}

void TH2::StreamHistogramPart(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TH2");
    if (v < 3) throw rootlite::io::ReadError("TH2 version " + std::to_string(v) + " is too old for this program");
    StreamTH1(b);
    b.Stream(fScalefactor, fTsumwy, fTsumwy2, fTsumwxy);
    b.CheckByteCount(start, bcnt, "TH2");
  } else {
    UInt_t pos = b.WriteVersion(TH2::Class());
    StreamTH1(b);
    b.Stream(fScalefactor, fTsumwy, fTsumwy2, fTsumwxy);
    b.SetByteCount(pos);
  }
}

void TH2::DumpTH2(rootlite::JsonWriter& json) const {
  DumpTH1(json);
  json.Member("fScalefactor", fScalefactor);
  json.Member("fTsumwy", fTsumwy);
  json.Member("fTsumwy2", fTsumwy2);
  json.Member("fTsumwxy", fTsumwxy);
}

void TH2::DumpJSON(rootlite::JsonWriter& json) const { DumpTH2(json); }
