#include "TAxis.h"

#include <algorithm>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"
#include "TList.h"

ClassImpBases(TAxis, "TNamed,TAttAxis")

TAxis::TAxis(const TAxis& other) : TNamed(), TAttAxis() { other.Copy(*this); }

TAxis& TAxis::operator=(const TAxis& other) {
  if (this != &other) other.Copy(*this);
  return *this;
}

TAxis::~TAxis() {
  delete fLabels;
  delete fModLabs;
}

void TAxis::Set(Int_t nbins, Double_t xlow, Double_t xup) {
  fNbins = nbins;
  fXmin = xlow;
  fXmax = xup;
  fXbins.Set(0);
}

void TAxis::Set(Int_t nbins, const Double_t* xbins) {
  fNbins = nbins;
  fXbins.Set(nbins + 1, xbins);
  for (Int_t i = 0; i < nbins; ++i)
    if (fXbins.fArray[i] > fXbins.fArray[i + 1]) {
      Error("TAxis::Set", "bin edges must be in increasing order");
      break;
    }
  fXmin = fXbins.fArray[0];
  fXmax = fXbins.fArray[nbins];
}

void TAxis::Set(Int_t nbins, const Float_t* xbins) {
  std::vector<Double_t> edges(xbins, xbins + nbins + 1);
  Set(nbins, edges.data());
}

Int_t TAxis::FindVariableBin(Double_t x) const {
  // Edges are sorted: the last edge not above x.
  const Double_t* begin = fXbins.fArray;
  const Double_t* end = fXbins.fArray + fNbins + 1;
  Int_t bin = static_cast<Int_t>(std::upper_bound(begin, end, x) - begin);
  return std::clamp(bin, 1, fNbins);
}

Double_t TAxis::GetBinCenter(Int_t bin) const {
  if (fXbins.fN == 0 || bin < 1 || bin > fNbins) {
    Double_t width = (fXmax - fXmin) / fNbins;
    return fXmin + (bin - 1) * width + 0.5 * width;
  }
  return 0.5 * (fXbins.fArray[bin - 1] + fXbins.fArray[bin]);
}

Double_t TAxis::GetBinLowEdge(Int_t bin) const {
  if (fXbins.fN && bin > 0 && bin <= fNbins) return fXbins.fArray[bin - 1];
  Double_t width = (fXmax - fXmin) / fNbins;
  return fXmin + (bin - 1) * width;
}

Double_t TAxis::GetBinUpEdge(Int_t bin) const {
  if (fXbins.fN && bin > 0 && bin <= fNbins) return fXbins.fArray[bin];
  Double_t width = (fXmax - fXmin) / fNbins;
  return fXmin + bin * width;
}

Double_t TAxis::GetBinWidth(Int_t bin) const {
  if (fNbins <= 0) return 0;
  if (fXbins.fN <= 0) return (fXmax - fXmin) / fNbins;
  if (bin > fNbins) bin = fNbins;
  if (bin < 1) bin = 1;
  return fXbins.fArray[bin] - fXbins.fArray[bin - 1];
}

Int_t TAxis::GetFirst() const {
  if (!TestBit(kAxisRange)) return 1;
  if (fFirst == 0) return 1;
  return fFirst;
}

Int_t TAxis::GetLast() const {
  if (!TestBit(kAxisRange)) return fNbins;
  if (fLast == 0) return fNbins;
  return fLast;
}

void TAxis::SetRange(Int_t first, Int_t last) {
  Int_t nCells = fNbins + 1;  // bins and overflow
  if (last < first || (first < 0 && last < 0) || (first > nCells && last > nCells) || (first == 0 && last == 0)) {
    fFirst = 1;
    fLast = fNbins;
    SetBit(kAxisRange, kFALSE);
  } else {
    fFirst = std::max(first, 0);
    fLast = std::min(last, nCells);
    SetBit(kAxisRange, kTRUE);
  }
}

void TAxis::SetRangeUser(Double_t ufirst, Double_t ulast) {
  Int_t ifirst = FindFixBin(ufirst);
  Int_t ilast = FindFixBin(ulast);
  // A limit on a bin edge selects the bin that starts there, not the one that ends there.
  if (GetBinUpEdge(ifirst) <= ufirst) ++ifirst;
  if (GetBinLowEdge(ilast) >= ulast) --ilast;
  SetRange(ifirst, ilast);
}

void TAxis::ImportAttributes(const TAxis* axis) {
  if (!axis) return;
  SetTitle(axis->GetTitle());
  static_cast<TAttAxis&>(*this) = static_cast<const TAttAxis&>(*axis);
  SetBit(kCenterTitle, axis->TestBit(kCenterTitle));
  SetBit(kCenterLabels, axis->TestBit(kCenterLabels));
  SetBit(kRotateTitle, axis->TestBit(kRotateTitle));
  SetBit(kNoExponent, axis->TestBit(kNoExponent));
  SetBit(kTickPlus, axis->TestBit(kTickPlus));
  SetBit(kTickMinus, axis->TestBit(kTickMinus));
  SetBit(kMoreLogLabels, axis->TestBit(kMoreLogLabels));
  SetBit(kDecimals, axis->TestBit(kDecimals));
  SetTimeFormat(axis->GetTimeFormat());
  fTimeDisplay = axis->fTimeDisplay;
}

void TAxis::Copy(TObject& target) const {
  TNamed::Copy(target);
  auto& a = static_cast<TAxis&>(target);
  static_cast<TAttAxis&>(a) = static_cast<const TAttAxis&>(*this);
  a.fNbins = fNbins;
  a.fXmin = fXmin;
  a.fXmax = fXmax;
  a.fXbins = fXbins;
  a.fFirst = fFirst;
  a.fLast = fLast;
  a.fBits2 = fBits2;
  a.fTimeDisplay = fTimeDisplay;
  a.fTimeFormat = fTimeFormat;
  delete a.fLabels;
  a.fLabels = nullptr;
  delete a.fModLabs;
  a.fModLabs = nullptr;
  if (fLabels) a.fLabels = static_cast<THashList*>(fLabels->Clone());
  if (fModLabs) a.fModLabs = static_cast<TList*>(fModLabs->Clone());
}

void TAxis::Streamer(TBuffer& b) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TAxis");
    if (v < 6)
      throw rootlite::io::ReadError("TAxis version " + std::to_string(v) + " is too old for this program");
    TNamed::Streamer(b);
    StreamAttAxis(b);
    fNbins = b.ReadInt();
    fXmin = b.ReadDouble();
    fXmax = b.ReadDouble();
    fXbins.Streamer(b);
    fFirst = b.ReadInt();
    fLast = b.ReadInt();
    if (v >= 9) fBits2 = b.ReadUShort();
    fTimeDisplay = b.ReadBool();
    fTimeFormat = b.ReadTString();
    delete fLabels;
    fLabels = nullptr;
    delete fModLabs;
    fModLabs = nullptr;
    if (v >= 9) {
      TObject* labels = b.ReadOwnedObject();
      fLabels = dynamic_cast<THashList*>(labels);
      if (labels && !fLabels) b.DeleteReadObject(labels);
    }
    if (v >= 10) {
      TObject* mods = b.ReadOwnedObject();
      fModLabs = dynamic_cast<TList*>(mods);
      if (mods && !fModLabs) b.DeleteReadObject(mods);
    }
    b.CheckByteCount(start, bcnt, "TAxis");
    if (fNbins < 1 || (fXbins.fN != 0 && fXbins.fN != fNbins + 1))
      throw rootlite::io::ReadError("axis " + fName.str() + " has " + std::to_string(fNbins) + " bins and " +
                                    std::to_string(fXbins.fN) + " bin edges");
  } else {
    UInt_t pos = b.WriteVersion(TAxis::Class());
    TNamed::Streamer(b);
    StreamAttAxis(b);
    b.WriteInt(fNbins);
    b.WriteDouble(fXmin);
    b.WriteDouble(fXmax);
    fXbins.Streamer(b);
    b.WriteInt(fFirst);
    b.WriteInt(fLast);
    b.WriteUShort(fBits2);
    b.WriteBool(fTimeDisplay);
    b.WriteTString(fTimeFormat);
    b.WriteObjectAny(fLabels);
    b.WriteObjectAny(fModLabs);
    b.SetByteCount(pos);
  }
}

void TAxis::DumpJSON(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  DumpAttAxis(json);
  json.Member("fNbins", fNbins);
  json.Member("fXmin", fXmin);
  json.Member("fXmax", fXmax);
  json.Array("fXbins", fXbins.fArray, fXbins.fN);
  json.Member("fFirst", fFirst);
  json.Member("fLast", fLast);
  json.Member("fBits2", static_cast<unsigned>(fBits2));
  json.Member("fTimeDisplay", fTimeDisplay);
  json.Member("fTimeFormat", fTimeFormat.Data());
  json.Key("fLabels");
  if (fLabels) {
    json.BeginObject(fLabels->ClassName());
    fLabels->DumpJSON(json);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("fModLabs");
  if (fModLabs) {
    json.BeginObject(fModLabs->ClassName());
    fModLabs->DumpJSON(json);
    json.EndObject();
  } else {
    json.Null();
  }
}
