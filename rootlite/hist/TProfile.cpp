/*
 * Accumulates weighted sums of y per x bin and turns them into a mean and an error only when a bin
 * is read. While fBuffer is in use, Fill hands entries to BufferFill, and they reach the cells
 * later, when the buffer fills up or a reader such as GetBinContent or GetStats calls BufferEmpty.
 * The per-cell arrays must stay fNcells long, which BuildOptions, SetBinsLength and Streamer see
 * to; fBinSumw2 may instead be empty, meaning that squared weights are not kept. Running totals
 * over the whole profile are kept beside the cells, and GetStats chooses between the two.
 */
#include "TProfile.h"

#include <cmath>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"

ClassImpBases(TProfile, "TH1D")

TProfile::TProfile() { BuildOptions(0, 0, ""); }

TProfile::TProfile(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Option_t* option)
    : TH1D(name, title, nbinsx, xlow, xup) {
  BuildOptions(0, 0, option);
  // Limits that do not ascend give no usable axis yet, so entries are buffered first.
  if (xlow >= xup) SetBuffer(fgBufferSize);
}

TProfile::TProfile(const char* name, const char* title, Int_t nbinsx, Double_t xlow, Double_t xup, Double_t ylow,
                   Double_t yup, Option_t* option)
    : TH1D(name, title, nbinsx, xlow, xup) {
  BuildOptions(ylow, yup, option);
  if (xlow >= xup) SetBuffer(fgBufferSize);
}

TProfile::TProfile(const char* name, const char* title, Int_t nbinsx, const Double_t* xbins, Option_t* option)
    : TH1D(name, title, nbinsx, xbins) {
  BuildOptions(0, 0, option);
}

// Runs after the TH1D constructor because it sizes the arrays from fNcells. Equal ymin and ymax,
// as in the 0, 0 passed by most constructors, mean no cut on y.
void TProfile::BuildOptions(Double_t ymin, Double_t ymax, Option_t* option) {
  SetErrorOption(option);
  fBinEntries.Set(fNcells);
  fSumw2.Set(fNcells);
  if (TH1::GetDefaultSumw2() || fBinSumw2.fN > 0) fBinSumw2.Set(fNcells);
  fYmin = ymin;
  fYmax = ymax;
}

void TProfile::SetErrorOption(Option_t* option) {
  TString opt = option ? option : "";
  opt.ToLower();
  fErrorMode = kERRORMEAN;
  // The tests are independent and the last match wins: "sg" ends as kERRORSPREADG.
  if (opt.Contains("s")) fErrorMode = kERRORSPREAD;
  if (opt.Contains("i")) fErrorMode = kERRORSPREADI;
  if (opt.Contains("g")) fErrorMode = kERRORSPREADG;
}

Option_t* TProfile::GetErrorOption() const {
  switch (fErrorMode) {
    case kERRORSPREAD: return "s";
    case kERRORSPREADI: return "i";
    case kERRORSPREADG: return "g";
    default: return "";
  }
}

Int_t TProfile::Fill(Double_t) {
  Error("TProfile::Fill", "Invalid signature - do nothing");
  return -1;
}

Int_t TProfile::Fill(Double_t x, Double_t y, Double_t w) {
  if (!fBuffer.empty()) return BufferFill(x, y, w);
  // The cut comes before ++fEntries, so a rejected y leaves no trace in the counts. NaN needs its
  // own test because both comparisons are false for it.
  if (fYmin != fYmax && (y < fYmin || y > fYmax || std::isnan(y))) return -1;
  ++fEntries;
  Int_t bin = fXaxis.FindBin(x);
  AddBinContent(bin, w * y);
  fSumw2.fArray[bin] += w * y * y;
  // Must come before fBinEntries is increased, since Sumw2 copies the weights so far as their
  // squares. With two entries of weight 1 and then one of weight 3, it copies 2 and the next line
  // makes 11; copying after the increase would start from 5.
  if (!fBinSumw2.fN && w != 1.0 && !TestBit(kIsNotW)) Sumw2();
  if (fBinSumw2.fN) fBinSumw2.fArray[bin] += w * w;
  fBinEntries.fArray[bin] += w;
  // By now an under- or overflow entry is in its cell; -1 only says that it stays out of the
  // running totals.
  if (bin == 0 || bin > fXaxis.GetNbins()) {
    if (!GetStatOverflowsBehaviour()) return -1;
  }
  fTsumw += w;
  fTsumw2 += w * w;
  fTsumwx += w * x;
  fTsumwx2 += w * x * x;
  fTsumwy += w * y;
  fTsumwy2 += w * y * y;
  return bin;
}

Int_t TProfile::BufferFill(Double_t x, Double_t y, Double_t w) {
  if (fBuffer.empty()) return -2;
  Int_t nbentries = BufferedEntriesBeforeFill();
  // Slot 0 holds the count and each entry takes three slots, in the order w, x, y that
  // FillFromBuffer reads. The last index needed is 3 * nbentries + 3: with a size of 10, the third
  // entry uses slots 7 to 9 and a fourth would need 12, so the buffer is emptied. Fill then relies
  // on fBuffer being empty, or it would return here.
  if (3 * nbentries + 3 >= fBufferSize) {
    BufferEmpty(1);
    return Fill(x, y, w);
  }
  fBuffer[static_cast<size_t>(3 * nbentries + 1)] = w;
  fBuffer[static_cast<size_t>(3 * nbentries + 2)] = x;
  fBuffer[static_cast<size_t>(3 * nbentries + 3)] = y;
  fBuffer[0] += 1;
  return -2;
}

Double_t TProfile::GetBinContent(Int_t bin) const {
  if (!fBuffer.empty()) const_cast<TProfile*>(this)->BufferEmpty();
  if (bin < 0 || bin >= fNcells) return 0;
  return RetrieveBinContent(bin);
}

Double_t TProfile::GetBinEntries(Int_t bin) const {
  if (!fBuffer.empty()) const_cast<TProfile*>(this)->BufferEmpty();
  if (bin < 0 || bin >= fNcells) return 0;
  return fBinEntries.fArray[bin];
}

Double_t TProfile::GetBinEffectiveEntries(Int_t bin) const {
  if (bin < 0 || bin >= fNcells) return 0;
  Double_t sumOfWeights = fBinEntries.fArray[bin];
  if (fBinSumw2.fN == 0) return sumOfWeights;
  Double_t sumOfWeightsSquare = fBinSumw2.fArray[bin];
  // Weights 1 and 3 give 4 * 4 / 10 = 1.6 effective entries; equal weights give the plain number
  // of entries.
  return sumOfWeightsSquare > 0 ? sumOfWeights * sumOfWeights / sumOfWeightsSquare : 0;
}

Double_t TProfile::GetBinError(Int_t bin) const {
  if (!fBuffer.empty()) const_cast<TProfile*>(this)->BufferEmpty();
  if (bin < 0 || bin >= fNcells) return 0;
  Double_t cont = fArray[bin];
  Double_t sum = fBinEntries.fArray[bin];
  Double_t err2 = fSumw2.fArray[bin];
  Double_t neff = GetBinEffectiveEntries(bin);
  // An empty bin leaves here, before the divisions by sum.
  if (sum == 0) return 0;
  if (fErrorMode == kERRORSPREADG) return 1. / std::sqrt(sum);
  // Spread of y in the bin, then the error the mode asks for.
  Double_t contsum = cont / sum;
  // Mean of the squares minus square of the mean; fabs keeps a tiny negative rounding result out
  // of sqrt. Entries y = 1 and 3 of weight 1 give 10 / 2 - 2 * 2 = 1, so the spread is 1 and the
  // error of the mean 1 / sqrt(2), about 0.71.
  Double_t eprim = std::sqrt(std::fabs(err2 / sum - contsum * contsum));
  if (fErrorMode == kERRORSPREADI) {
    if (eprim != 0) return eprim / std::sqrt(neff);
    return 1. / std::sqrt(12 * neff);  // integer values with no spread: the rounding error
  }
  if (fErrorMode == kERRORSPREAD) return eprim;
  return eprim / std::sqrt(neff);
}

void TProfile::Sumw2(Bool_t flag) {
  if (!flag) {
    fBinSumw2.Set(0);
    return;
  }
  if (fBinSumw2.fN == fNcells) {
    if (!TH1::GetDefaultSumw2())
      Warning("TProfile::Sumw2", "Sum of squares of profile bin weights structure already created");
    return;
  }
  fBinSumw2.Set(fNcells);
  // Until now every weight was 1: the sums of squares equal the sums of weights.
  for (Int_t bin = 0; bin < fNcells; ++bin) fBinSumw2.fArray[bin] = fBinEntries.fArray[bin];
}

void TProfile::Reset(Option_t* option) {
  TH1D::Reset(option);
  fBinEntries.Reset();
  fBinSumw2.Reset();
  TString opt = option ? option : "";
  opt.ToUpper();
  // With "ICE" and no "S" the totals of y survive, although the bin weights above are already
  // cleared.
  if (opt.Contains("ICE") && !opt.Contains("S")) return;
  fTsumwy = fTsumwy2 = 0;
}

void TProfile::Scale(Double_t c1, Option_t*) {
  // Scales the y values: the means by c1, the spreads by |c1|.
  for (Int_t bin = 0; bin < fNcells; ++bin) {
    // The weights in fBinEntries stay as they are, so scaling the sums scales the mean: y = 2 and
    // 4 with c1 = -2 turn the sums 6 and 20 into -12 and 80, giving mean -6 and spread 2.
    fArray[bin] *= c1;
    fSumw2.fArray[bin] *= c1 * c1;
  }
  Double_t s[kNstat] = {0};
  GetStats(s);
  s[4] *= c1;
  s[5] *= c1 * c1;
  PutStats(s);
}

void TProfile::SetBinsLength(Int_t n) {
  TH1D::SetBinsLength(n);
  fBinEntries.Set(fNcells);
  fSumw2.Set(fNcells);
  // Resized only when in use, because a non-zero length is what switches on the squared weights.
  if (fBinSumw2.fN) fBinSumw2.Set(fNcells);
}

void TProfile::GetStats(Double_t* stats) const {
  if (!fBuffer.empty()) const_cast<TProfile*>(this)->BufferEmpty();
  // The running totals cover the full axis, so a selected range, or totals with no weight, calls
  // for a new sum over the cells. There each entry counts at its bin centre, so the x sums are
  // approximate.
  if (fTsumw == 0 || fXaxis.TestBit(TAxis::kAxisRange)) {
    for (Int_t i = 0; i < 6; ++i) stats[i] = 0;
    if (!fBinEntries.fArray) return;
    Int_t firstBinX = fXaxis.GetFirst(), lastBinX = fXaxis.GetLast();
    if (GetStatOverflowsBehaviour() && !fXaxis.TestBit(TAxis::kAxisRange)) {
      if (firstBinX == 1) firstBinX = 0;
      if (lastBinX == fXaxis.GetNbins()) lastBinX += 1;
    }
    for (Int_t binx = firstBinX; binx <= lastBinX; ++binx) {
      Double_t w = fBinEntries.fArray[binx];
      Double_t w2 = fBinSumw2.fN ? fBinSumw2.fArray[binx] : w;
      Double_t x = fXaxis.GetBinCenter(binx);
      stats[0] += w;
      stats[1] += w2;
      stats[2] += w * x;
      stats[3] += w * x * x;
      // Reads the raw sum of w*y; RetrieveBinContent would give the mean instead.
      stats[4] += fArray[binx];
      stats[5] += fSumw2.fArray[binx];
    }
  } else {
    stats[0] = fTsumw;
    stats[1] = fTsumw2;
    stats[2] = fTsumwx;
    stats[3] = fTsumwx2;
    stats[4] = fTsumwy;
    stats[5] = fTsumwy2;
  }
}

void TProfile::PutStats(Double_t* stats) {
  TH1::PutStats(stats);
  fTsumwy = stats[4];
  fTsumwy2 = stats[5];
}

void TProfile::Copy(TObject& target) const {
  TH1D::Copy(target);
  // The cast is unchecked: the target must be a TProfile.
  auto& p = static_cast<TProfile&>(target);
  p.fBinEntries = fBinEntries;
  p.fErrorMode = fErrorMode;
  p.fYmin = fYmin;
  p.fYmax = fYmax;
  p.fTsumwy = fTsumwy;
  p.fTsumwy2 = fTsumwy2;
  p.fBinSumw2 = fBinSumw2;
}

void TProfile::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TProfile");
    if (v < 3) throw rootlite::io::ReadError("TProfile version " + std::to_string(v) + " is too old for this program");
    TH1D::Streamer(b);
    fBinEntries.Streamer(b);
    Int_t mode = b.ReadInt();
    // An unknown mode from the file falls back to the error of the mean.
    fErrorMode = (mode >= kERRORMEAN && mode <= kERRORSPREADG) ? static_cast<EErrorType>(mode) : kERRORMEAN;
    b.Stream(fYmin, fYmax, fTsumwy, fTsumwy2);
    // Cleared first so that reading a version below 5 into a used object keeps no old squared
    // weights.
    fBinSumw2.Set(0);
    if (v >= 5) fBinSumw2.Streamer(b);
    b.CheckByteCount(start, bcnt, "TProfile");
    // Filling and reading index these arrays by cell number without looking at their lengths, so a
    // mismatch is refused here.
    if (fBinEntries.fN != fNcells || (fBinSumw2.fN != 0 && fBinSumw2.fN != fNcells))
      throw rootlite::io::ReadError("profile " + fName.str() + " has " + std::to_string(fNcells) + " cells but " +
                                    std::to_string(fBinEntries.fN) + " bin entries and " + std::to_string(fBinSumw2.fN) +
                                    " squared weights");
    if (fSumw2.fN != fNcells) fSumw2.Set(fNcells);
  } else {
    UInt_t pos = b.WriteVersion(TProfile::Class());
    // The write order must match the reading branch field by field.
    TH1D::Streamer(b);
    fBinEntries.Streamer(b);
    b.WriteInt(fErrorMode);
    b.Stream(fYmin, fYmax, fTsumwy, fTsumwy2);
    fBinSumw2.Streamer(b);
    b.SetByteCount(pos);
  }
}

void TProfile::DumpJSON(rootlite::JsonWriter& json) const {
  TH1D::DumpJSON(json);
  json.Array("fBinEntries", fBinEntries.fArray, fBinEntries.fN);
  json.Member("fErrorMode", static_cast<int>(fErrorMode));
  json.Member("fYmin", fYmin);
  json.Member("fYmax", fYmax);
  json.Member("fTsumwy", fTsumwy);
  json.Member("fTsumwy2", fTsumwy2);
  json.Array("fBinSumw2", fBinSumw2.fArray, fBinSumw2.fN);
}
