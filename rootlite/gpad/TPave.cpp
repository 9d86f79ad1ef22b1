#include "TPave.h"

#include <cstring>

#include "GraphicsStreaming.h"
#include "JsonWriter.h"
#include "TLatex.h"
#include "TList.h"
#include "TPaveStats.h"
#include "TStreamerInfo.h"
#include "TStyle.h"

ClassImpBases(TPave, "TBox")
ClassImpBases(TPaveText, "TPave")
ClassImpBases(TPaveStats, "TPaveText")

namespace {
const char* const kPaveSchemas = R"schema(
TPave 3
  base TBox 3
  8 double fX1NDC "X1 point in NDC coordinates"
  8 double fY1NDC "Y1 point in NDC coordinates"
  8 double fX2NDC "X2 point in NDC coordinates"
  8 double fY2NDC "Y2 point in NDC coordinates"
  3 int fBorderSize "window box bordersize in pixels"
  3 int fInit "(=0 if transformation to NDC not yet done)"
  3 int fShadowColor "Color of the pave's shadow"
  8 double fCornerRadius "Corner radius in case of option arc"
  65 TString fOption "Pave style"
  65 TString fName "Pave name"
TPaveText 2
  base TPave 3
  base TAttText 2
  65 TString fLabel "Label written at the top of the pavetext"
  3 int fLongest "Length of the longest line"
  5 float fMargin "Text margin"
  64 TList* fLines "List of labels"
TVirtualPaveStats 0
TPaveStats 5
  base TPaveText 2
  base TVirtualPaveStats 0
  3 int fOptFit "option Fit"
  3 int fOptStat "option Stat"
  65 TString fFitFormat "Printing format for fit parameters"
  65 TString fStatFormat "Printing format for stats"
  64 TObject* fParent "owner of this TPaveStats"
)schema";
[[maybe_unused]] const bool kRegistered = rootlite::io::RegisterSchema(kPaveSchemas);
}  // namespace

// ---- TPave --------------------------------------------------------------------------------------

TPave::TPave() { fShadowColor = GetLineColor(); }

TPave::TPave(Double_t x1, Double_t y1, Double_t x2, Double_t y2, Int_t bordersize, Option_t* option)
    : TBox(x1, y1, x2, y2), fBorderSize(bordersize), fInit(0), fOption(option ? option : "") {
  if (fOption == "NDC" || fOption == "ndc") fOption = "brNDC";
  // ROOT names paves from the class inside TPave's constructor, which makes every pave (legends
  // and text boxes too) "TPave"; viewers rely on that name.
  fName = TPave::Class_Name();
  fShadowColor = GetLineColor();
}

void TPave::Draw(Option_t* option) { AppendPad(option && *option ? option : GetOption()); }

void TPave::Streamer(TBuffer& b) {
  rootlite::gpad::StreamRecord(b, "TPave", Class_Version(), [&](Version_t v) {
    if (v < 3) rootlite::gpad::UnsupportedVersion("TPave", v);
    TBox::Streamer(b);
    b.Stream(fX1NDC, fY1NDC, fX2NDC, fY2NDC, fBorderSize, fInit, fShadowColor, fCornerRadius, fOption, fName);
  });
}

void TPave::DumpJSON(rootlite::JsonWriter& j) const {
  TBox::DumpJSON(j);
  j.Member("fX1NDC", fX1NDC);
  j.Member("fY1NDC", fY1NDC);
  j.Member("fX2NDC", fX2NDC);
  j.Member("fY2NDC", fY2NDC);
  j.Member("fBorderSize", fBorderSize);
  j.Member("fInit", fInit);
  j.Member("fShadowColor", fShadowColor);
  j.Member("fCornerRadius", fCornerRadius);
  j.Member("fOption", fOption.Data());
  j.Member("fName", fName.Data());
}

// ---- TPaveText ----------------------------------------------------------------------------------

TPaveText::TPaveText() : fLines(new TList()) { fLines->SetOwner(kTRUE); }

TPaveText::TPaveText(Double_t x1, Double_t y1, Double_t x2, Double_t y2, Option_t* option)
    : TPave(x1, y1, x2, y2, 4, option),
      TAttText(22, 0, gStyle->GetTextColor(), gStyle->GetTextFont(), 0),
      fLines(new TList()) {
  fLines->SetOwner(kTRUE);
}

TPaveText::~TPaveText() { delete fLines; }

TText* TPaveText::AddText(const char* text) {
  auto* line = new TLatex(0, 0, text);
  line->SetTextAlign(0);
  line->SetTextColor(0);
  line->SetTextFont(0);
  line->SetTextSize(0);
  const Int_t length = text ? static_cast<Int_t>(std::strlen(text)) : 0;
  if (length > fLongest) fLongest = length;
  fLines->Add(line);
  return line;
}

void TPaveText::Clear(Option_t*) {
  fLines->Delete();
  fLongest = 0;
}

TText* TPaveText::GetLine(Int_t number) const { return dynamic_cast<TText*>(fLines->At(number)); }

Int_t TPaveText::GetSize() const { return fLines->GetSize(); }

void TPaveText::StreamPaveTextMembers(TBuffer& b, Version_t version) {
  if (version < 1) rootlite::gpad::UnsupportedVersion("TPaveText", version);
  TPave::Streamer(b);
  StreamAttText(b);
  b.Stream(fLabel, fLongest, fMargin);
  if (b.IsReading()) {
    TObject* lines = b.ReadOwnedObject();
    auto* list = dynamic_cast<TList*>(lines);
    if (lines && !list) {
      delete lines;
      throw rootlite::io::ReadError("TPaveText " + std::string(GetName()) + ": its lines are not a list");
    }
    delete fLines;
    fLines = list ? list : new TList();
    fLines->SetOwner(kTRUE);
  } else {
    b.WriteObjectAny(fLines);
  }
}

void TPaveText::Streamer(TBuffer& b) {
  rootlite::gpad::StreamRecord(b, "TPaveText", Class_Version(), [&](Version_t v) { StreamPaveTextMembers(b, v); });
}

void TPaveText::DumpPaveTextMembers(rootlite::JsonWriter& j) const {
  TPave::DumpJSON(j);
  DumpAttText(j);
  j.Member("fLabel", fLabel.Data());
  j.Member("fLongest", fLongest);
  j.Member("fMargin", fMargin);
  j.Key("fLines");
  j.BeginObject("TList");
  fLines->DumpJSON(j);
  j.EndObject();
}

void TPaveText::DumpJSON(rootlite::JsonWriter& j) const { DumpPaveTextMembers(j); }

// ---- TPaveStats ---------------------------------------------------------------------------------

TPaveStats::TPaveStats() = default;

TPaveStats::TPaveStats(Double_t x1, Double_t y1, Double_t x2, Double_t y2, Option_t* option)
    : TPaveText(x1, y1, x2, y2, option) {}

void TPaveStats::Streamer(TBuffer& b) {
  using rootlite::gpad::StreamRecord;
  StreamRecord(b, "TPaveStats", Class_Version(), [&](Version_t v) {
    if (v < 4) rootlite::gpad::UnsupportedVersion("TPaveStats", v);
    TPaveText::Streamer(b);
    // Version 5 added the (empty) interface base TVirtualPaveStats.
    if (v > 4) StreamRecord(b, "TVirtualPaveStats", 0, [](Version_t) {});
    b.Stream(fOptFit, fOptStat, fFitFormat, fStatFormat);
    if (b.IsReading()) fParent = b.ReadObjectAny();
    else b.WriteObjectAny(fParent);
  });
}

void TPaveStats::DumpJSON(rootlite::JsonWriter& j) const {
  DumpPaveTextMembers(j);
  j.Member("fOptFit", fOptFit);
  j.Member("fOptStat", fOptStat);
  j.Member("fFitFormat", fFitFormat.Data());
  j.Member("fStatFormat", fStatFormat.Data());
  j.Key("fParent");
  if (fParent) {
    j.BeginObject(fParent->ClassName());
    j.Member("fName", fParent->GetName());
    j.EndObject();
  } else {
    j.Null();
  }
}
