#include "TGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "HistFitter.h"
#include "HistIO.h"
#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"
#include "TF1.h"
#include "TGraphErrors.h"
#include "TH1F.h"
#include "TList.h"

ClassImpBases(TGraph, "TNamed,TAttLine,TAttFill,TAttMarker")
ClassImpBases(TGraphErrors, "TGraph")

// ---- TGraph ---------------------------------------------------------------------------------------

TGraph::TGraph() : TAttFill(0, 1000), fFunctions(new TList()) {}

TGraph::TGraph(Int_t n) : TNamed("Graph", "Graph"), TAttFill(0, 1000), fFunctions(new TList()) {
  if (n < 0) n = 0;
  fNpoints = n;
  fX.assign(static_cast<size_t>(n), 0.0);
  fY.assign(static_cast<size_t>(n), 0.0);
}

TGraph::TGraph(Int_t n, const Double_t* x, const Double_t* y) : TGraph(n) {
  if (x) std::copy(x, x + fNpoints, fX.begin());
  if (y) std::copy(y, y + fNpoints, fY.begin());
}

TGraph::TGraph(Int_t n, const Float_t* x, const Float_t* y) : TGraph(n) {
  if (x) std::copy(x, x + fNpoints, fX.begin());
  if (y) std::copy(y, y + fNpoints, fY.begin());
}

TGraph::TGraph(Int_t n, const Int_t* x, const Int_t* y) : TGraph(n) {
  if (x) std::copy(x, x + fNpoints, fX.begin());
  if (y) std::copy(y, y + fNpoints, fY.begin());
}

TGraph::TGraph(const TH1* h) : TGraph(h ? h->GetNbinsX() : 0) {
  if (!h) {
    Error("TGraph::TGraph", "Pointer to histogram is null");
    return;
  }
  SetName(Form("Graph_from_%s", h->GetName()));
  SetTitle(h->GetTitle());
  static_cast<TAttLine&>(*this) = *h;
  static_cast<TAttFill&>(*this) = *h;
  static_cast<TAttMarker&>(*this) = *h;
  for (Int_t i = 0; i < fNpoints; ++i) {
    fX[static_cast<size_t>(i)] = h->GetXaxis()->GetBinCenter(i + 1);
    fY[static_cast<size_t>(i)] = h->GetBinContent(i + 1);
  }
}

TGraph::TGraph(const TGraph& other) : TNamed(), TAttLine(), TAttFill(), TAttMarker(), fFunctions(new TList()) {
  other.Copy(*this);
}

TGraph& TGraph::operator=(const TGraph& other) {
  if (this != &other) other.Copy(*this);
  return *this;
}

TGraph::~TGraph() {
  if (fFunctions) {
    while (TObject* obj = fFunctions->First()) {
      while (fFunctions->Remove(obj)) {
      }
      if (auto* f = dynamic_cast<TF1*>(obj)) f->SetParent(nullptr);
      delete obj;
    }
    delete fFunctions;
  }
  delete fHistogram;
}

void TGraph::Copy(TObject& target) const {
  TNamed::Copy(target);
  auto& g = static_cast<TGraph&>(target);
  static_cast<TAttLine&>(g) = *this;
  static_cast<TAttFill&>(g) = *this;
  static_cast<TAttMarker&>(g) = *this;
  g.fNpoints = fNpoints;
  g.fX = fX;
  g.fY = fY;
  g.fMinimum = fMinimum;
  g.fMaximum = fMaximum;
  g.fFunctions->Delete();
  for (TObject* obj : *fFunctions) {
    TObject* copy = obj->Clone();
    if (auto* f = dynamic_cast<TF1*>(copy)) f->SetParent(&g);
    if (copy) g.fFunctions->Add(copy);
  }
  delete g.fHistogram;
  g.fHistogram = nullptr;
  if (fHistogram) {
    Bool_t add = TH1::AddDirectoryStatus();
    TH1::AddDirectory(kFALSE);
    g.fHistogram = new TH1F(*fHistogram);
    TH1::AddDirectory(add);
  }
}

TObject* TGraph::Clone(const char* newname) const {
  TObject* obj = IsA()->New();
  if (!obj) return nullptr;
  Copy(*obj);
  if (newname && *newname) static_cast<TGraph*>(obj)->SetName(newname);
  return obj;
}

void TGraph::Grow(Int_t size) {
  if (size <= static_cast<Int_t>(fX.size())) return;
  const size_t capacity = static_cast<size_t>(2 * size);
  fX.resize(capacity, 0.0);
  fY.resize(capacity, 0.0);
}

void TGraph::SetPoint(Int_t i, Double_t x, Double_t y) {
  if (i < 0) return;
  if (i >= static_cast<Int_t>(fX.size())) Grow(i + 1);
  if (i >= fNpoints) {
    // Points between the old end and i start at (0, 0).
    std::fill(fX.begin() + fNpoints, fX.begin() + i + 1, 0.0);
    std::fill(fY.begin() + fNpoints, fY.begin() + i + 1, 0.0);
    fNpoints = i + 1;
  }
  fX[static_cast<size_t>(i)] = x;
  fY[static_cast<size_t>(i)] = y;
}

Int_t TGraph::GetPoint(Int_t i, Double_t& x, Double_t& y) const {
  if (i < 0 || i >= fNpoints) return -1;
  x = fX[static_cast<size_t>(i)];
  y = fY[static_cast<size_t>(i)];
  return i;
}

Int_t TGraph::RemovePoint(Int_t i) {
  if (i < 0 || i >= fNpoints) return -1;
  fX.erase(fX.begin() + i);
  fY.erase(fY.begin() + i);
  --fNpoints;
  return i;
}

void TGraph::Set(Int_t n) {
  if (n < 0) n = fNpoints;
  Grow(n);
  for (Int_t i = fNpoints; i < n; ++i) fX[static_cast<size_t>(i)] = fY[static_cast<size_t>(i)] = 0;
  fNpoints = n;
}

void TGraph::ComputeRange(Double_t& xmin, Double_t& ymin, Double_t& xmax, Double_t& ymax) const {
  if (fNpoints <= 0) {
    xmin = xmax = ymin = ymax = 0;
    return;
  }
  xmin = xmax = fX[0];
  ymin = ymax = fY[0];
  for (Int_t i = 1; i < fNpoints; ++i) {
    xmin = std::min(xmin, fX[static_cast<size_t>(i)]);
    xmax = std::max(xmax, fX[static_cast<size_t>(i)]);
    ymin = std::min(ymin, fY[static_cast<size_t>(i)]);
    ymax = std::max(ymax, fY[static_cast<size_t>(i)]);
  }
}

void TGraph::SetMaximum(Double_t maximum) {
  fMaximum = maximum;
  if (fHistogram) fHistogram->SetMaximum(maximum);
}
void TGraph::SetMinimum(Double_t minimum) {
  fMinimum = minimum;
  if (fHistogram) fHistogram->SetMinimum(minimum);
}

Double_t TGraph::GetMean(Int_t axis) const {
  if (axis < 1 || axis > 2 || fNpoints <= 0) return 0;
  const std::vector<Double_t>& v = axis == 1 ? fX : fY;
  Double_t sum = 0;
  for (Int_t i = 0; i < fNpoints; ++i) sum += v[static_cast<size_t>(i)];
  return sum / fNpoints;
}

Double_t TGraph::GetRMS(Int_t axis) const {
  if (axis < 1 || axis > 2 || fNpoints <= 0) return 0;
  const std::vector<Double_t>& v = axis == 1 ? fX : fY;
  Double_t sum = 0, sum2 = 0;
  for (Int_t i = 0; i < fNpoints; ++i) {
    sum += v[static_cast<size_t>(i)];
    sum2 += v[static_cast<size_t>(i)] * v[static_cast<size_t>(i)];
  }
  Double_t mean = sum / fNpoints;
  return std::sqrt(std::fabs(sum2 / fNpoints - mean * mean));
}

Double_t TGraph::GetCorrelationFactor() const {
  Double_t rms1 = GetRMS(1);
  if (rms1 == 0) return 0;
  Double_t rms2 = GetRMS(2);
  if (rms2 == 0) return 0;
  Double_t sxy = 0;
  for (Int_t i = 0; i < fNpoints; ++i) sxy += fX[static_cast<size_t>(i)] * fY[static_cast<size_t>(i)];
  return (sxy / fNpoints - GetMean(1) * GetMean(2)) / rms1 / rms2;
}

TFitResultPtr TGraph::Fit(const char* formula, Option_t* option, Option_t* goption, Axis_t xmin, Axis_t xmax) {
  TF1* f1 = rootlite::fit::FunctionByName(formula);
  if (!f1) {
    std::printf("Unknown function: %s\n", formula ? formula : "");
    return -1;
  }
  return Fit(f1, option, goption, xmin, xmax);
}

TFitResultPtr TGraph::Fit(TF1* f1, Option_t* option, Option_t* goption, Axis_t xmin, Axis_t xmax) {
  return rootlite::fit::FitGraph(this, f1, option, goption, xmin, xmax);
}

TF1* TGraph::GetFunction(const char* name) const { return dynamic_cast<TF1*>(fFunctions->FindObject(name)); }

void TGraph::GetDrawingRange(Double_t& xmin, Double_t& xmax) const {
  if (fHistogram) {
    xmin = fHistogram->GetXaxis()->GetXmin();
    xmax = fHistogram->GetXaxis()->GetXmax();
    return;
  }
  Double_t rwxmin, rwxmax, rwymin, rwymax;
  ComputeRange(rwxmin, rwymin, rwxmax, rwymax);
  if (rwxmin == rwxmax) rwxmax += 1.;
  Double_t dx = 0.1 * (rwxmax - rwxmin);
  xmin = rwxmin - dx;
  xmax = rwxmax + dx;
  // Points that are all positive (negative) keep the axis from crossing zero.
  if (xmin < 0 && rwxmin >= 0) xmin = 0;
  if (xmax > 0 && rwxmax <= 0) xmax = 0;
}

TH1F* TGraph::GetHistogram() const {
  if (fHistogram) return fHistogram;
  Double_t rwxmin, rwxmax, rwymin, rwymax;
  ComputeRange(rwxmin, rwymin, rwxmax, rwymax);
  if (rwymin == rwymax) rwymax += 1.;
  Double_t dy = 0.1 * (rwymax - rwymin);
  Double_t minimum = rwymin - dy, maximum = rwymax + dy;
  if (fMinimum != -1111) minimum = fMinimum;
  if (fMaximum != -1111) maximum = fMaximum;
  if (minimum < 0 && rwymin >= 0) minimum = 0.9 * rwymin;
  Double_t uxmin, uxmax;
  GetDrawingRange(uxmin, uxmax);
  const char* gname = GetName()[0] ? GetName() : "Graph";
  Int_t npt = std::max(100, fNpoints);
  Bool_t add = TH1::AddDirectoryStatus();
  TH1::AddDirectory(kFALSE);
  fHistogram = new TH1F(gname, GetTitle(), npt, uxmin, uxmax);
  TH1::AddDirectory(add);
  fHistogram->SetMinimum(minimum);
  fHistogram->SetMaximum(maximum);
  fHistogram->SetBit(TH1::kNoStats);
  fHistogram->GetYaxis()->SetLimits(minimum, maximum);
  return fHistogram;
}

TAxis* TGraph::GetXaxis() const { return GetHistogram()->GetXaxis(); }
TAxis* TGraph::GetYaxis() const { return GetHistogram()->GetYaxis(); }

void TGraph::SetName(const char* name) {
  fName = name ? name : "";
  if (fHistogram) fHistogram->SetName(name);
}

void TGraph::SetTitle(const char* title) {
  fTitle = title ? title : "";
  if (fHistogram) fHistogram->SetTitle(title);
}

void TGraph::Draw(Option_t* option) { AppendPad(option); }

void TGraph::Print(Option_t*) const {
  for (Int_t i = 0; i < fNpoints; ++i)
    std::printf("x[%d]=%g, y[%d]=%g\n", i, fX[static_cast<size_t>(i)], i, fY[static_cast<size_t>(i)]);
}

void TGraph::StreamTGraph(TBuffer& b) {
  using rootlite::hist::StreamCountedDoubles;
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TGraph");
    if (v < 4) throw rootlite::io::ReadError("TGraph version " + std::to_string(v) + " is too old for this program");
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    fNpoints = b.ReadInt();
    if (fNpoints < 0) throw rootlite::io::ReadError("graph " + fName.str() + " has a negative number of points");
    StreamCountedDoubles(b, fX, fNpoints, "TGraph::fX");
    StreamCountedDoubles(b, fY, fNpoints, "TGraph::fY");
    TObject* functions = b.ReadOwnedObject();
    delete fFunctions;
    fFunctions = dynamic_cast<TList*>(functions);
    if (!fFunctions) {
      b.DeleteReadObject(functions);
      fFunctions = new TList();
    }
    for (TObjLink* l = fFunctions->FirstLink(); l;) {
      TObjLink* next = l->Next();
      if (auto* f = dynamic_cast<TF1*>(l->GetObject())) {
        if (f->IsZombie()) delete fFunctions->Remove(l);  // a function that could not be read
        else f->SetParent(this);
      }
      l = next;
    }
    TObject* histogram = b.ReadOwnedObject();
    delete fHistogram;
    fHistogram = dynamic_cast<TH1F*>(histogram);
    if (histogram && !fHistogram) b.DeleteReadObject(histogram);
    b.Stream(fMinimum, fMaximum);
    b.CheckByteCount(start, bcnt, "TGraph");
  } else {
    UInt_t pos = b.WriteVersion(TGraph::Class());
    TNamed::Streamer(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    b.WriteInt(fNpoints);
    StreamCountedDoubles(b, fX, fNpoints, "TGraph::fX");
    StreamCountedDoubles(b, fY, fNpoints, "TGraph::fY");
    b.WriteObjectAny(fFunctions);
    b.WriteObjectAny(fHistogram);
    b.Stream(fMinimum, fMaximum);
    b.SetByteCount(pos);
  }
}

void TGraph::Streamer(TBuffer& b) { StreamTGraph(b); }

void TGraph::DumpTGraph(rootlite::JsonWriter& json) const {
  TNamed::DumpJSON(json);
  DumpAttLine(json);
  DumpAttFill(json);
  DumpAttMarker(json);
  json.Member("fNpoints", fNpoints);
  json.Array("fX", fX.data(), fNpoints);
  json.Array("fY", fY.data(), fNpoints);
  json.Key("fFunctions");
  json.BeginObject("TList");
  fFunctions->DumpJSON(json);
  json.EndObject();
  json.Key("fHistogram");
  if (fHistogram) {
    json.BeginObject("TH1F");
    fHistogram->DumpJSON(json);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Member("fMinimum", fMinimum);
  json.Member("fMaximum", fMaximum);
}

void TGraph::DumpJSON(rootlite::JsonWriter& json) const { DumpTGraph(json); }

// ---- TGraphErrors ---------------------------------------------------------------------------------

TGraphErrors::TGraphErrors(Int_t n) : TGraph(n) {
  fEX.assign(fX.size(), 0.0);
  fEY.assign(fX.size(), 0.0);
}

TGraphErrors::TGraphErrors(Int_t n, const Double_t* x, const Double_t* y, const Double_t* ex, const Double_t* ey)
    : TGraphErrors(n) {
  for (Int_t i = 0; i < fNpoints; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (x) fX[k] = x[i];
    if (y) fY[k] = y[i];
    if (ex) fEX[k] = ex[i];
    if (ey) fEY[k] = ey[i];
  }
}

TGraphErrors::TGraphErrors(Int_t n, const Float_t* x, const Float_t* y, const Float_t* ex, const Float_t* ey)
    : TGraphErrors(n) {
  for (Int_t i = 0; i < fNpoints; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (x) fX[k] = x[i];
    if (y) fY[k] = y[i];
    if (ex) fEX[k] = ex[i];
    if (ey) fEY[k] = ey[i];
  }
}

TGraphErrors::TGraphErrors(const TH1* h) : TGraph(h) {
  fEX.assign(fX.size(), 0.0);
  fEY.assign(fX.size(), 0.0);
  if (!h) return;
  for (Int_t i = 0; i < fNpoints; ++i) {
    fEX[static_cast<size_t>(i)] = h->GetXaxis()->GetBinWidth(i + 1) * 0.5;
    fEY[static_cast<size_t>(i)] = h->GetBinError(i + 1);
  }
}

TGraphErrors::TGraphErrors(const TGraphErrors& other) : TGraph() { other.Copy(*this); }

TGraphErrors& TGraphErrors::operator=(const TGraphErrors& other) {
  if (this != &other) other.Copy(*this);
  return *this;
}

void TGraphErrors::Copy(TObject& target) const {
  TGraph::Copy(target);
  auto& g = static_cast<TGraphErrors&>(target);
  g.fEX = fEX;
  g.fEY = fEY;
}

void TGraphErrors::Grow(Int_t size) {
  TGraph::Grow(size);
  fEX.resize(fX.size(), 0.0);
  fEY.resize(fX.size(), 0.0);
}

Double_t TGraphErrors::GetErrorX(Int_t i) const {
  return (i >= 0 && i < fNpoints) ? fEX[static_cast<size_t>(i)] : -1;
}
Double_t TGraphErrors::GetErrorY(Int_t i) const {
  return (i >= 0 && i < fNpoints) ? fEY[static_cast<size_t>(i)] : -1;
}

void TGraphErrors::SetPointError(Int_t i, Double_t ex, Double_t ey) {
  if (i < 0) return;
  if (i >= fNpoints) TGraph::SetPoint(i, 0., 0.);
  fEX[static_cast<size_t>(i)] = ex;
  fEY[static_cast<size_t>(i)] = ey;
}

Int_t TGraphErrors::RemovePoint(Int_t i) {
  if (i < 0 || i >= fNpoints) return -1;
  fEX.erase(fEX.begin() + i);
  fEY.erase(fEY.begin() + i);
  return TGraph::RemovePoint(i);
}

void TGraphErrors::Set(Int_t n) {
  Int_t old = fNpoints;
  TGraph::Set(n);
  for (Int_t i = old; i < fNpoints; ++i) fEX[static_cast<size_t>(i)] = fEY[static_cast<size_t>(i)] = 0;
}

void TGraphErrors::ComputeRange(Double_t& xmin, Double_t& ymin, Double_t& xmax, Double_t& ymax) const {
  if (fNpoints <= 0) {
    xmin = xmax = ymin = ymax = 0;
    return;
  }
  for (Int_t i = 0; i < fNpoints; ++i) {
    const size_t k = static_cast<size_t>(i);
    Double_t x0 = fX[k] - fEX[k], x1 = fX[k] + fEX[k], y0 = fY[k] - fEY[k], y1 = fY[k] + fEY[k];
    if (i == 0) {
      xmin = x0;
      xmax = x1;
      ymin = y0;
      ymax = y1;
      continue;
    }
    xmin = std::min(xmin, x0);
    xmax = std::max(xmax, x1);
    ymin = std::min(ymin, y0);
    ymax = std::max(ymax, y1);
  }
}

void TGraphErrors::Streamer(TBuffer& b) {
  using rootlite::hist::StreamCountedDoubles;
  if (b.IsReading()) {
    UInt_t start, bcnt;
    Version_t v = b.ReadVersion(&start, &bcnt, "TGraphErrors");
    if (v < 3) throw rootlite::io::ReadError("TGraphErrors version " + std::to_string(v) + " is too old for this program");
    StreamTGraph(b);
    StreamCountedDoubles(b, fEX, fNpoints, "TGraphErrors::fEX");
    StreamCountedDoubles(b, fEY, fNpoints, "TGraphErrors::fEY");
    b.CheckByteCount(start, bcnt, "TGraphErrors");
  } else {
    UInt_t pos = b.WriteVersion(TGraphErrors::Class());
    StreamTGraph(b);
    StreamCountedDoubles(b, fEX, fNpoints, "TGraphErrors::fEX");
    StreamCountedDoubles(b, fEY, fNpoints, "TGraphErrors::fEY");
    b.SetByteCount(pos);
  }
}

void TGraphErrors::DumpJSON(rootlite::JsonWriter& json) const {
  DumpTGraph(json);
  json.Array("fEX", fEX.data(), fNpoints);
  json.Array("fEY", fEY.data(), fNpoints);
}
