#include "TLegend.h"

#include "GraphicsStreaming.h"
#include "JsonWriter.h"
#include "TError.h"
#include "TLegendEntry.h"
#include "TList.h"
#include "TPad.h"
#include "TStreamerInfo.h"
#include "TStyle.h"
#include "TVirtualPad.h"

ClassImpBases(TLegendEntry, "TObject")
ClassImpBases(TLegend, "TPave")

namespace {
const char* const kLegendSchemas = R"schema(
TLegendEntry 1
  base TObject 1
  base TAttText 2
  base TAttLine 2
  base TAttFill 2
  base TAttMarker 2
  64 TObject* fObject "pointer to object being represented by this entry"
  65 TString fLabel "Text associated with the entry, will become latex"
  65 TString fOption "Options associated with this entry"
TLegend 3
  base TPave 3
  base TAttText 2
  64 TList* fPrimitives "List of TLegendEntries"
  5 float fEntrySeparation "Separation between entries, as a fraction of"
  5 float fMargin "Fraction of total width used for symbol"
  3 int fNColumns "Number of columns in the legend"
  5 float fColumnSeparation "Separation between columns, as a fraction of"
)schema";
[[maybe_unused]] const bool kRegistered = rootlite::io::RegisterSchema(kLegendSchemas);
}  // namespace

// ---- TLegendEntry -------------------------------------------------------------------------------

TLegendEntry::TLegendEntry() : TAttText(0, 0, 0, 0, 0), TAttLine(1, 1, 1), TAttFill(0, 0), TAttMarker(1, 21, 1) {}

TLegendEntry::TLegendEntry(const TObject* obj, const char* label, Option_t* option) : TLegendEntry() {
  if (!label && obj) fLabel = obj->GetTitle();
  else fLabel = label ? label : "";
  fOption = option ? option : "";
  if (obj) SetObject(const_cast<TObject*>(obj));
}

void TLegendEntry::SetObject(TObject* obj) {
  // A label that merely repeated the old object's title follows the new object.
  if ((fObject && fLabel == fObject->GetTitle()) || fLabel.IsNull())
    if (obj) fLabel = obj->GetTitle();
  fObject = obj;
  rootlite::gpad::NoteReference(obj);
}

void TLegendEntry::Streamer(TBuffer& b) {
  rootlite::gpad::StreamRecord(b, "TLegendEntry", Class_Version(), [&](Version_t) {
    StreamTObject(b);
    StreamAttText(b);
    StreamAttLine(b);
    StreamAttFill(b);
    StreamAttMarker(b);
    if (b.IsReading()) {
      fObject = b.ReadObjectAny();
      rootlite::gpad::NoteReference(fObject);
    } else {
      b.WriteObjectAny(fObject);
    }
    b.Stream(fLabel, fOption);
  });
}

void TLegendEntry::DumpJSON(rootlite::JsonWriter& j) const {
  TObject::DumpJSON(j);
  DumpAttText(j);
  DumpAttLine(j);
  DumpAttFill(j);
  DumpAttMarker(j);
  // The described object is dumped by the pad that draws it; here only which one it is.
  j.Key("fObject");
  if (fObject) {
    j.BeginObject(fObject->ClassName());
    j.Member("fName", fObject->GetName());
    j.EndObject();
  } else {
    j.Null();
  }
  j.Member("fLabel", fLabel.Data());
  j.Member("fOption", fOption.Data());
}

// ---- TLegend ------------------------------------------------------------------------------------

TLegend::TLegend()
    : TPave(0.3, 0.15, 0.3, 0.15, 4, "brNDC"),
      TAttText(12, 0, 1, gStyle->GetLegendFont(), 0),
      fPrimitives(new TList()) {
  fPrimitives->SetOwner(kTRUE);
  SetDefaults();
  SetBorderSize(gStyle->GetLegendBorderSize());
  SetFillColor(gStyle->GetLegendFillColor());
}

TLegend::TLegend(Double_t x1, Double_t y1, Double_t x2, Double_t y2, const char* header, Option_t* option)
    : TPave(x1, y1, x2, y2, 4, option),
      TAttText(12, 0, 1, gStyle->GetLegendFont(), 0),
      fPrimitives(new TList()) {
  fPrimitives->SetOwner(kTRUE);
  if (header && *header) {
    auto* headerEntry = new TLegendEntry(nullptr, header, "h");
    headerEntry->SetTextAlign(0);
    headerEntry->SetTextAngle(0);
    headerEntry->SetTextColor(0);
    headerEntry->SetTextFont(gStyle->GetLegendFont());
    headerEntry->SetTextSize(0);
    fPrimitives->AddFirst(headerEntry);
  }
  SetDefaults();
  SetBorderSize(gStyle->GetLegendBorderSize());
  SetFillColor(gStyle->GetLegendFillColor());
}

TLegend::~TLegend() { delete fPrimitives; }

void TLegend::SetDefaults() {
  fEntrySeparation = 0.1f;
  fMargin = 0.25f;
  fNColumns = 1;
  fColumnSeparation = 0;
}

TLegendEntry* TLegend::AddEntry(const TObject* obj, const char* label, Option_t* option) {
  const char* text = label;
  if (obj && (!label || !*label)) text = obj->GetTitle();
  auto* entry = new TLegendEntry(obj, text, option);
  fPrimitives->Add(entry);
  return entry;
}

TLegendEntry* TLegend::AddEntry(const char* name, const char* label, Option_t* option) {
  if (!gPad) {
    Error("TLegend::AddEntry", "need to create a canvas first");
    return nullptr;
  }
  return AddEntry(gPad->GetPrimitive(name), label, option);
}

TLegendEntry* TLegend::GetEntry() const { return dynamic_cast<TLegendEntry*>(fPrimitives->First()); }

void TLegend::SetHeader(const char* header, Option_t* option) {
  TString opt = option ? option : "";
  opt.ToLower();
  if (auto* first = GetEntry()) {
    TString firstOption = first->GetOption();
    firstOption.ToLower();
    if (firstOption.Contains("h")) {
      first->SetLabel(header);
      if (opt.Contains("c")) first->SetTextAlign(22);
      return;
    }
  }
  auto* entry = new TLegendEntry(nullptr, header, "h");
  entry->SetTextAlign(opt.Contains("c") ? 22 : 0);
  entry->SetTextAngle(0);
  entry->SetTextColor(0);
  entry->SetTextFont(GetTextFont());
  entry->SetTextSize(0);
  fPrimitives->AddFirst(entry);
}

const char* TLegend::GetHeader() const {
  if (auto* first = GetEntry()) {
    TString opt = first->GetOption();
    opt.ToLower();
    if (opt.Contains("h")) return first->GetLabel();
  }
  return nullptr;
}

Int_t TLegend::GetNRows() const {
  const Int_t entries = fPrimitives->GetSize();
  return entries == 0 ? 0 : (entries + fNColumns - 1) / fNColumns;
}

void TLegend::Clear(Option_t*) { fPrimitives->Delete(); }

void TLegend::RecursiveRemove(TObject* obj) {
  for (TObject* entry : *fPrimitives) entry->RecursiveRemove(obj);
}

void TLegend::Streamer(TBuffer& b) {
  rootlite::gpad::StreamRecord(b, "TLegend", Class_Version(), [&](Version_t v) {
    if (v < 2) rootlite::gpad::UnsupportedVersion("TLegend", v);
    TPave::Streamer(b);
    StreamAttText(b);
    if (b.IsReading()) {
      TObject* entries = b.ReadOwnedObject();
      auto* list = dynamic_cast<TList*>(entries);
      if (entries && !list) {
        delete entries;
        throw rootlite::io::ReadError("TLegend " + std::string(GetName()) + ": its entries are not a list");
      }
      delete fPrimitives;
      fPrimitives = list ? list : new TList();
      fPrimitives->SetOwner(kTRUE);
    } else {
      b.WriteObjectAny(fPrimitives);
    }
    b.Stream(fEntrySeparation, fMargin, fNColumns, fColumnSeparation);
  });
}

void TLegend::DumpJSON(rootlite::JsonWriter& j) const {
  TPave::DumpJSON(j);
  DumpAttText(j);
  j.Key("fPrimitives");
  j.BeginObject("TList");
  fPrimitives->DumpJSON(j);
  j.EndObject();
  j.Member("fEntrySeparation", fEntrySeparation);
  j.Member("fMargin", fMargin);
  j.Member("fNColumns", fNColumns);
  j.Member("fColumnSeparation", fColumnSeparation);
}
