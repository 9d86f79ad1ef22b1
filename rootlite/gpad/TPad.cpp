#include "TPad.h"

#include <cstdio>
#include <unordered_set>

#include "GraphicsStreaming.h"
#include "JsonWriter.h"
#include "TCanvas.h"
#include "TError.h"
#include "TExec.h"
#include "TFrame.h"
#include "TList.h"
#include "TROOT.h"
#include "TStreamerInfo.h"
#include "TStyle.h"

ClassImpBases(TVirtualPad, "TObject")
ClassImpBases(TPad, "TVirtualPad")

namespace {
// Layouts of ROOT 6.28. TQObject, a base of TVirtualPad, streams nothing and ROOT writes no
// info for it; it is known here only for the checksum of TVirtualPad.
const char* const kPadSchemas = R"schema(
TQObject 1 checksum=274076 noinfo
TAttBBox2D 0
TAttPad 4
  5 float fLeftMargin "LeftMargin"
  5 float fRightMargin "RightMargin"
  5 float fBottomMargin "BottomMargin"
  5 float fTopMargin "TopMargin"
  5 float fXfile "X position where to draw the file name"
  5 float fYfile "Y position where to draw the file name"
  5 float fAfile "Alignment for the file name"
  5 float fXstat "X position where to draw the statistics"
  5 float fYstat "Y position where to draw the statistics"
  5 float fAstat "Alignment for the statistics"
  2 short fFrameFillColor "Pad frame fill color"
  2 short fFrameLineColor "Pad frame line color"
  2 short fFrameFillStyle "Pad frame fill style"
  2 short fFrameLineStyle "Pad frame line style"
  2 short fFrameLineWidth "Pad frame line width"
  2 short fFrameBorderSize "Pad frame border size"
  3 int fFrameBorderMode "Pad frame border mode"
TVirtualPad 3
  base TObject 1
  base TAttLine 2
  base TAttFill 2
  base TAttPad 4
  base TQObject 1
TPad 13
  base TVirtualPad 3
  base TAttBBox2D 0
  8 double fX1 "X of lower X coordinate"
  8 double fY1 "Y of lower Y coordinate"
  8 double fX2 "X of upper X coordinate"
  8 double fY2 "Y of upper Y coordinate"
  8 double fXtoAbsPixelk "Conversion coefficient for X World to absolute pixel"
  8 double fXtoPixelk "Conversion coefficient for X World to pixel"
  8 double fXtoPixel "xpixel = fXtoPixelk + fXtoPixel*xworld"
  8 double fYtoAbsPixelk "Conversion coefficient for Y World to absolute pixel"
  8 double fYtoPixelk "Conversion coefficient for Y World to pixel"
  8 double fYtoPixel "ypixel = fYtoPixelk + fYtoPixel*yworld"
  8 double fUtoAbsPixelk "Conversion coefficient for U NDC to absolute pixel"
  8 double fUtoPixelk "Conversion coefficient for U NDC to pixel"
  8 double fUtoPixel "xpixel = fUtoPixelk + fUtoPixel*undc"
  8 double fVtoAbsPixelk "Conversion coefficient for V NDC to absolute pixel"
  8 double fVtoPixelk "Conversion coefficient for V NDC to pixel"
  8 double fVtoPixel "ypixel = fVtoPixelk + fVtoPixel*vndc"
  8 double fAbsPixeltoXk "Conversion coefficient for absolute pixel to X World"
  8 double fPixeltoXk "Conversion coefficient for pixel to X World"
  8 double fPixeltoX "xworld = fPixeltoXk + fPixeltoX*xpixel"
  8 double fAbsPixeltoYk "Conversion coefficient for absolute pixel to Y World"
  8 double fPixeltoYk "Conversion coefficient for pixel to Y World"
  8 double fPixeltoY "yworld = fPixeltoYk + fPixeltoY*ypixel"
  8 double fXlowNDC "X bottom left corner of pad in NDC [0,1]"
  8 double fYlowNDC "Y bottom left corner of pad in NDC [0,1]"
  8 double fXUpNDC ""
  8 double fYUpNDC ""
  8 double fWNDC "Width of pad along X in Normalized Coordinates (NDC)"
  8 double fHNDC "Height of pad along Y in Normalized Coordinates (NDC)"
  8 double fAbsXlowNDC "Absolute X top left corner of pad in NDC [0,1]"
  8 double fAbsYlowNDC "Absolute Y top left corner of pad in NDC [0,1]"
  8 double fAbsWNDC "Absolute Width of pad along X in NDC"
  8 double fAbsHNDC "Absolute Height of pad along Y in NDC"
  8 double fUxmin "Minimum value on the X axis"
  8 double fUymin "Minimum value on the Y axis"
  8 double fUxmax "Maximum value on the X axis"
  8 double fUymax "Maximum value on the Y axis"
  8 double fTheta "theta angle to view as lego/surface"
  8 double fPhi "phi angle   to view as lego/surface"
  8 double fAspectRatio "ratio of w/h in case of fixed ratio"
  3 int fNumber "pad number identifier"
  3 int fTickx "Set to 1 if tick marks along X"
  3 int fTicky "Set to 1 if tick marks along Y"
  3 int fLogx "(=0 if X linear scale, =1 if log scale)"
  3 int fLogy "(=0 if Y linear scale, =1 if log scale)"
  3 int fLogz "(=0 if Z linear scale, =1 if log scale)"
  3 int fPadPaint "Set to 1 while painting the pad"
  3 int fCrosshair "Crosshair type (0 if no crosshair requested)"
  3 int fCrosshairPos "Position of crosshair"
  2 short fBorderSize "pad bordersize in pixels"
  2 short fBorderMode "Bordermode (-1=down, 0 = no border, 1=up)"
  18 bool fModified "Set to true when pad is modified"
  18 bool fGridx "Set to true if grid along X"
  18 bool fGridy "Set to true if grid along Y"
  18 bool fAbsCoord "Use absolute coordinates"
  18 bool fEditable "True if canvas is editable"
  18 bool fFixedAspectRatio "True if fixed aspect ratio"
  63 TList* fPrimitives "->List of primitives (subpads)"
  64 TList* fExecs "List of commands to be executed when a pad event occurs"
  65 TString fName "Pad name"
  65 TString fTitle "Pad title"
  3 int fNumPaletteColor "Number of objects with an automatic color"
  3 int fNextPaletteColor "Next automatic color"
TAttCanvas 1
  5 float fXBetween "X distance between pads"
  5 float fYBetween "Y distance between pads"
  5 float fTitleFromTop "Y distance of Global Title from top"
  5 float fXdate "X position where to draw the date"
  5 float fYdate "X position where to draw the date"
  5 float fAdate "Alignment for the date"
)schema";
[[maybe_unused]] const bool kRegistered = rootlite::io::RegisterSchema(kPadSchemas);
}  // namespace

// ---- attribute bases --------------------------------------------------------------------------

void TAttBBox2D::StreamAttBBox2D(TBuffer& b) {
  rootlite::gpad::StreamRecord(b, "TAttBBox2D", Class_Version(), [](Version_t) {});
}

TAttPad::TAttPad()
    : fLeftMargin(gStyle->GetPadLeftMargin()),
      fRightMargin(gStyle->GetPadRightMargin()),
      fBottomMargin(gStyle->GetPadBottomMargin()),
      fTopMargin(gStyle->GetPadTopMargin()),
      fFrameFillColor(gStyle->GetFrameFillColor()),
      fFrameLineColor(gStyle->GetFrameLineColor()),
      fFrameFillStyle(gStyle->GetFrameFillStyle()),
      fFrameLineStyle(gStyle->GetFrameLineStyle()),
      fFrameLineWidth(gStyle->GetFrameLineWidth()),
      fFrameBorderSize(gStyle->GetFrameBorderSize()),
      fFrameBorderMode(gStyle->GetFrameBorderMode()) {}

void TAttPad::StreamAttPad(TBuffer& b) {
  rootlite::gpad::StreamRecord(b, "TAttPad", Class_Version(), [&](Version_t v) {
    b.Stream(fLeftMargin, fRightMargin, fBottomMargin, fTopMargin, fXfile, fYfile, fAfile, fXstat, fYstat, fAstat);
    if (v > 1) b.Stream(fFrameFillColor, fFrameLineColor, fFrameFillStyle, fFrameLineStyle, fFrameLineWidth, fFrameBorderSize, fFrameBorderMode);
  });
}

void TAttPad::DumpAttPad(rootlite::JsonWriter& j) const {
  j.Member("fLeftMargin", fLeftMargin);
  j.Member("fRightMargin", fRightMargin);
  j.Member("fBottomMargin", fBottomMargin);
  j.Member("fTopMargin", fTopMargin);
  j.Member("fXfile", fXfile);
  j.Member("fYfile", fYfile);
  j.Member("fAfile", fAfile);
  j.Member("fXstat", fXstat);
  j.Member("fYstat", fYstat);
  j.Member("fAstat", fAstat);
  j.Member("fFrameFillColor", fFrameFillColor);
  j.Member("fFrameLineColor", fFrameLineColor);
  j.Member("fFrameFillStyle", fFrameFillStyle);
  j.Member("fFrameLineStyle", fFrameLineStyle);
  j.Member("fFrameLineWidth", fFrameLineWidth);
  j.Member("fFrameBorderSize", fFrameBorderSize);
  j.Member("fFrameBorderMode", fFrameBorderMode);
}

void TAttCanvas::StreamAttCanvas(TBuffer& b) {
  rootlite::gpad::StreamRecord(b, "TAttCanvas", Class_Version(), [&](Version_t) {
    b.Stream(fXBetween, fYBetween, fTitleFromTop, fXdate, fYdate, fAdate);
  });
}

void TAttCanvas::DumpAttCanvas(rootlite::JsonWriter& j) const {
  j.Member("fXBetween", fXBetween);
  j.Member("fYBetween", fYBetween);
  j.Member("fTitleFromTop", fTitleFromTop);
  j.Member("fXdate", fXdate);
  j.Member("fYdate", fYdate);
  j.Member("fAdate", fAdate);
}

// ---- cleanup of deleted objects --------------------------------------------------------------
//
// Deleting an object flagged kMustCleanup tells gROOT's cleanup list. Histograms carry the flag
// and are created and deleted by the million, so instead of every canvas, one entry stands for
// all of them and looks further only for objects some pad or legend refers to: one hash lookup
// per deletion, whatever the number of canvases.

namespace {
std::unordered_set<const TObject*>& Referenced() {
  static auto* referenced = new std::unordered_set<const TObject*>();
  return *referenced;
}
std::unordered_set<TCanvas*>& Canvases() {
  static auto* canvases = new std::unordered_set<TCanvas*>();
  return *canvases;
}

class PadCleanup final : public TObject {
 public:
  void RecursiveRemove(TObject* obj) override {
    if (Referenced().erase(obj) == 0) return;
    for (TCanvas* canvas : Canvases())
      if (canvas != obj) canvas->RecursiveRemove(obj);
  }
};

// Primitives lists note what they hold.
class PrimitiveList final : public TList {
 protected:
  void Linked(TObjLink* link) override { rootlite::gpad::NoteReference(link->GetObject()); }
};
}  // namespace

void rootlite::gpad::RegisterCanvas(TCanvas* canvas) {
  static const bool cleanupListed = [] {
    gROOT->GetListOfCleanups()->Add(new PadCleanup());  // lives as long as the program
    return true;
  }();
  (void)cleanupListed;
  Canvases().insert(canvas);
}

void rootlite::gpad::UnregisterCanvas(TCanvas* canvas) { Canvases().erase(canvas); }

void rootlite::gpad::NoteReference(const TObject* obj) {
  if (obj) Referenced().insert(obj);
}

// ---- the current pad --------------------------------------------------------------------------

TVirtualPad*& TVirtualPad::Pad() {
  static TVirtualPad* current = nullptr;
  return current;
}

// ---- TPad ---------------------------------------------------------------------------------------

TPad::TPad() : fPrimitives(new PrimitiveList()) { SetBit(kMustCleanup); }

TPad::TPad(const char* name, const char* title, Double_t xlow, Double_t ylow, Double_t xup, Double_t yup,
           Color_t color, Short_t bordersize, Short_t bordermode)
    : fPrimitives(new PrimitiveList()), fExecs(new TList()), fName(name), fTitle(title) {
  SetBit(kMustCleanup);
  SetBit(kCanDelete);
  InitFromStyle();
  if (color >= 0) SetFillColor(color);
  if (bordersize >= 0) fBorderSize = bordersize;
  if (bordermode >= -1) fBorderMode = bordermode;
  if (!gPad) {
    Error("TPad::TPad", "You must create a TCanvas before creating a TPad");
    MakeZombie();
    return;
  }
  fMother = dynamic_cast<TPad*>(gPad);
  fCanvas = gPad->GetCanvas();
  if (xlow < 0 || xlow > 1 || ylow < 0 || ylow > 1) {
    Error("TPad::TPad", "illegal bottom left position: x=%f, y=%f", xlow, ylow);
    MakeZombie();
  } else if (xup < 0 || xup > 1 || yup < 0 || yup > 1) {
    Error("TPad::TPad", "illegal top right position: x=%f, y=%f", xup, yup);
    MakeZombie();
  } else if (xup - xlow <= 0) {
    Error("TPad::TPad", "illegal width: %f", xup - xlow);
    MakeZombie();
  } else if (yup - ylow <= 0) {
    Error("TPad::TPad", "illegal height: %f", yup - ylow);
    MakeZombie();
  }
  if (IsZombie()) return;
  SetPad(xlow, ylow, xup, yup);
  Range(0, 0, 1, 1);
}

void TPad::InitFromStyle() {
  SetFillColor(gStyle->GetPadColor());
  SetFillStyle(1001);
  fBorderSize = gStyle->GetPadBorderSize();
  fBorderMode = static_cast<Short_t>(gStyle->GetPadBorderMode());
  fGridx = gStyle->GetPadGridX();
  fGridy = gStyle->GetPadGridY();
  fTickx = gStyle->GetPadTickX();
  fTicky = gStyle->GetPadTickY();
  fLogx = gStyle->GetOptLogx();
  fLogy = gStyle->GetOptLogy();
  fLogz = gStyle->GetOptLogz();
}

TPad::~TPad() {
  DeletePrimitives();
  if (fMother && fMother != this && fMother->fPrimitives) fMother->fPrimitives->Remove(this);
  delete fPrimitives;
  fPrimitives = nullptr;
  if (fExecs) fExecs->Delete();
  delete fExecs;
  if (gPad == this) gPad = fMother && fMother != this ? fMother : nullptr;
}

void TPad::DeletePrimitives() {
  if (!fPrimitives) return;
  // Taken out of the list before deletion, so that the cleanup calls their destructors make
  // find nothing left to remove.
  while (TObjLink* first = fPrimitives->FirstLink()) {
    TObject* obj = fPrimitives->Remove(first);
    if (obj == fFrame) {
      fFrame = nullptr;
      delete obj;
    } else if (obj->TestBit(kCanDelete)) {
      delete obj;
    }
  }
  delete fFrame;
  fFrame = nullptr;
}

TVirtualPad* TPad::cd(Int_t subpadnumber) {
  if (!subpadnumber) {
    gPad = this;
    return this;
  }
  for (TObject* obj : *fPrimitives)
    if (auto* pad = dynamic_cast<TPad*>(obj); pad && pad->GetNumber() == subpadnumber) return pad->cd();
  return nullptr;
}

void TPad::Clear(Option_t*) {
  if (!IsEditable()) return;
  DeletePrimitives();
  cd();
  fCrosshairPos = 0;
  fNumPaletteColor = 0;
  Modified();
}

void TPad::Update() {
  // Painting would happen here; without a screen the pad only records that it is up to date.
  fModified = kFALSE;
  for (TObject* obj : *fPrimitives)
    if (auto* pad = dynamic_cast<TPad*>(obj)) pad->Update();
}

TObject* TPad::FindObject(const char* name) const {
  if (TObject* found = fPrimitives->FindObject(name)) return found;
  for (TObject* obj : *fPrimitives)
    if (auto* pad = dynamic_cast<TPad*>(obj))
      if (TObject* found = pad->FindObject(name)) return found;
  return nullptr;
}

TObject* TPad::FindObject(const TObject* obj) const {
  if (TObject* found = fPrimitives->FindObject(obj)) return found;
  for (TObject* p : *fPrimitives)
    if (auto* pad = dynamic_cast<TPad*>(p))
      if (TObject* found = pad->FindObject(obj)) return found;
  return nullptr;
}

TObject* TPad::GetPrimitive(const char* name) const { return FindObject(name); }

TFrame* TPad::GetFrame() {
  if (!fFrame) fFrame = dynamic_cast<TFrame*>(fPrimitives->FindObject("TFrame"));
  if (!fFrame) {
    fFrame = new TFrame(0, 0, 1, 1);
    Color_t framecolor = GetFrameFillColor();
    if (!framecolor) framecolor = GetFillColor();
    fFrame->SetFillColor(framecolor);
    fFrame->SetFillStyle(GetFrameFillStyle());
    fFrame->SetLineColor(GetFrameLineColor());
    fFrame->SetLineStyle(GetFrameLineStyle());
    fFrame->SetLineWidth(GetFrameLineWidth());
    fFrame->SetBorderSize(GetFrameBorderSize());
    fFrame->SetBorderMode(static_cast<Short_t>(GetFrameBorderMode()));
  }
  if (!fPrimitives->FindObject(static_cast<TObject*>(fFrame))) {
    fFrame->SetBit(kMustCleanup);
    fPrimitives->AddFirst(fFrame);
  }
  return fFrame;
}

void TPad::Add(TObject* obj, Option_t* option) {
  if (!obj) return;
  obj->SetBit(kMustCleanup);
  fPrimitives->Add(obj, option);
  Modified();
}

void TPad::AddExec(const char* name, const char* command) {
  if (!fExecs) {
    fExecs = new TList();
    fExecs->SetOwner(kTRUE);
  }
  fExecs->Add(new TExec(name, command));
}

TObject* TPad::Remove(TObject* obj) {
  TObject* removed = fPrimitives->Remove(obj);
  if (removed) Modified();
  return removed;
}

void TPad::Draw(Option_t* option) {
  auto* target = dynamic_cast<TPad*>(gPad);
  if (!target || target == this) return;
  if (fMother && fMother != this) fMother->fPrimitives->Remove(this);
  fMother = target;
  fCanvas = target->GetCanvas();
  ResizePad();
  target->Add(this, option);
}

void TPad::SetFixedAspectRatio(Bool_t fixed) {
  fFixedAspectRatio = fixed;
  fAspectRatio = fixed && CanvasHeight() ? Double_t(CanvasWidth()) / Double_t(CanvasHeight()) : 0;
}

void TPad::Range(Double_t x1, Double_t y1, Double_t x2, Double_t y2) {
  if (!(x1 < x2) || !(y1 < y2)) {
    Error("TPad::Range", "illegal world coordinates range: x1=%f, y1=%f, x2=%f, y2=%f", x1, y1, x2, y2);
    return;
  }
  fX1 = x1;
  fY1 = y1;
  fX2 = x2;
  fY2 = y2;
  ResizePad();
  Modified();
}

void TPad::RangeAxis(Double_t xmin, Double_t ymin, Double_t xmax, Double_t ymax) {
  if (!(xmin < xmax) || !(ymin < ymax)) {
    Error("TPad::RangeAxis", "illegal axis coordinates range: xmin=%f, ymin=%f, xmax=%f, ymax=%f", xmin, ymin, xmax, ymax);
    return;
  }
  fUxmin = xmin;
  fUymin = ymin;
  fUxmax = xmax;
  fUymax = ymax;
  // The pad extends beyond the frame by the margins.
  const Double_t dx = (xmax - xmin) / (1 - fLeftMargin - fRightMargin);
  const Double_t dy = (ymax - ymin) / (1 - fBottomMargin - fTopMargin);
  Range(xmin - dx * fLeftMargin, ymin - dy * fBottomMargin, xmax + dx * fRightMargin, ymax + dy * fTopMargin);
}

void TPad::SetPad(Double_t xlow, Double_t ylow, Double_t xup, Double_t yup) {
  fXlowNDC = xlow;
  fYlowNDC = ylow;
  fXUpNDC = xup;
  fYUpNDC = yup;
  fWNDC = xup - xlow;
  fHNDC = yup - ylow;
  ResizePad();
}

UInt_t TPad::CanvasWidth() const { return fCanvas ? fCanvas->GetWw() : 0; }
UInt_t TPad::CanvasHeight() const { return fCanvas ? fCanvas->GetWh() : 0; }

void TPad::ResizePad() {
  if (fMother && fMother != this) {
    fAbsXlowNDC = fXlowNDC * fMother->fAbsWNDC + fMother->fAbsXlowNDC;
    fAbsYlowNDC = fYlowNDC * fMother->fAbsHNDC + fMother->fAbsYlowNDC;
    fAbsWNDC = fWNDC * fMother->fAbsWNDC;
    fAbsHNDC = fHNDC * fMother->fAbsHNDC;
  } else {
    fAbsXlowNDC = fXlowNDC;
    fAbsYlowNDC = fYlowNDC;
    fAbsWNDC = fWNDC;
    fAbsHNDC = fHNDC;
  }
  const Double_t ww = CanvasWidth(), wh = CanvasHeight();
  if (ww <= 0 || wh <= 0) return;
  const Double_t pxlow = fAbsXlowNDC * ww, pylow = (1 - fAbsYlowNDC) * wh;
  const Double_t pxrange = fAbsWNDC * ww, pyrange = -fAbsHNDC * wh;
  const Double_t rounding = 0.00005;
  const Double_t xrange = fX2 - fX1, yrange = fY2 - fY1;
  fXtoAbsPixelk = rounding + pxlow - pxrange * fX1 / xrange;
  fXtoPixelk = rounding - pxrange * fX1 / xrange;
  fXtoPixel = pxrange / xrange;
  fAbsPixeltoXk = fX1 - pxlow * xrange / pxrange;
  fPixeltoXk = fX1;
  fPixeltoX = xrange / pxrange;
  fYtoAbsPixelk = rounding + pylow - pyrange * fY1 / yrange;
  fYtoPixelk = rounding - pyrange - pyrange * fY1 / yrange;
  fYtoPixel = pyrange / yrange;
  fAbsPixeltoYk = fY1 - pylow * yrange / pyrange;
  fPixeltoYk = fY1;
  fPixeltoY = yrange / pyrange;
  fUtoAbsPixelk = rounding + pxlow;
  fUtoPixelk = rounding;
  fUtoPixel = pxrange;
  fVtoAbsPixelk = rounding + pylow;
  fVtoPixelk = -pyrange;
  fVtoPixel = pyrange;
  for (TObject* obj : *fPrimitives)
    if (auto* pad = dynamic_cast<TPad*>(obj)) pad->ResizePad();
}

void TPad::RecursiveRemove(TObject* obj) {
  if (!fPrimitives) return;
  if (obj == fFrame) fFrame = nullptr;
  if (fPrimitives->Remove(obj)) fModified = kTRUE;
  // Objects that refer to others (legends, sub-pads) drop their references too.
  for (TObject* p : *fPrimitives)
    if (p->TestBit(kMustCleanup)) p->RecursiveRemove(obj);
}

void TPad::ls(Option_t*) const {
  std::printf("%s %s %s\n", ClassName(), GetName(), GetTitle());
  for (TObjLink* l = fPrimitives->FirstLink(); l; l = l->Next())
    std::printf(" %s %s option \"%s\"\n", l->GetObject()->ClassName(), l->GetObject()->GetName(), l->GetOption());
}

void TPad::AdoptPrimitives(TCanvas* canvas) {
  fCanvas = canvas;
  for (TObject* obj : *fPrimitives) {
    obj->SetBit(kCanDelete);
    obj->SetBit(kMustCleanup);
    if (auto* pad = dynamic_cast<TPad*>(obj)) {
      pad->fMother = this;
      pad->AdoptPrimitives(canvas);
    }
  }
}

void TPad::Streamer(TBuffer& b) {
  using rootlite::gpad::StreamRecord;
  if (b.IsWriting()) ResizePad();
  StreamRecord(b, "TPad", Class_Version(), [&](Version_t version) {
    if (version != 13) rootlite::gpad::UnsupportedVersion("TPad", version);
    StreamRecord(b, "TVirtualPad", TVirtualPad::Class_Version(), [&](Version_t) {
      StreamTObject(b);
      StreamAttLine(b);
      StreamAttFill(b);
      StreamAttPad(b);
    });
    StreamAttBBox2D(b);
    b.Stream(fX1, fY1, fX2, fY2, fXtoAbsPixelk, fXtoPixelk, fXtoPixel, fYtoAbsPixelk, fYtoPixelk, fYtoPixel);
    b.Stream(fUtoAbsPixelk, fUtoPixelk, fUtoPixel, fVtoAbsPixelk, fVtoPixelk, fVtoPixel);
    b.Stream(fAbsPixeltoXk, fPixeltoXk, fPixeltoX, fAbsPixeltoYk, fPixeltoYk, fPixeltoY);
    b.Stream(fXlowNDC, fYlowNDC, fXUpNDC, fYUpNDC, fWNDC, fHNDC, fAbsXlowNDC, fAbsYlowNDC, fAbsWNDC, fAbsHNDC);
    b.Stream(fUxmin, fUymin, fUxmax, fUymax, fTheta, fPhi, fAspectRatio);
    b.Stream(fNumber, fTickx, fTicky, fLogx, fLogy, fLogz, fPadPaint, fCrosshair, fCrosshairPos);
    b.Stream(fBorderSize, fBorderMode, fModified, fGridx, fGridy, fAbsCoord, fEditable, fFixedAspectRatio);
    if (b.IsReading()) {
      DeletePrimitives();
      fPrimitives->Streamer(b);
      TObject* execs = b.ReadOwnedObject();
      if (fExecs) fExecs->Delete();
      delete fExecs;
      fExecs = nullptr;
      if (execs && !dynamic_cast<TList*>(execs)) {
        const std::string kind = execs->ClassName();
        delete execs;
        throw rootlite::io::ReadError(std::string("pad ") + fName.Data() + ": its list of commands is a " + kind);
      }
      fExecs = static_cast<TList*>(execs);
    } else {
      fPrimitives->Streamer(b);
      b.WriteObjectAny(fExecs);
    }
    b.Stream(fName, fTitle, fNumPaletteColor, fNextPaletteColor);
  });
  if (b.IsReading()) {
    fFrame = nullptr;
    AdoptPrimitives(fCanvas);
  }
}

void TPad::DumpJSON(rootlite::JsonWriter& j) const {
  TObject::DumpJSON(j);
  DumpAttLine(j);
  DumpAttFill(j);
  DumpAttPad(j);
  j.Member("fX1", fX1);
  j.Member("fY1", fY1);
  j.Member("fX2", fX2);
  j.Member("fY2", fY2);
  j.Member("fXtoAbsPixelk", fXtoAbsPixelk);
  j.Member("fXtoPixelk", fXtoPixelk);
  j.Member("fXtoPixel", fXtoPixel);
  j.Member("fYtoAbsPixelk", fYtoAbsPixelk);
  j.Member("fYtoPixelk", fYtoPixelk);
  j.Member("fYtoPixel", fYtoPixel);
  j.Member("fUtoAbsPixelk", fUtoAbsPixelk);
  j.Member("fUtoPixelk", fUtoPixelk);
  j.Member("fUtoPixel", fUtoPixel);
  j.Member("fVtoAbsPixelk", fVtoAbsPixelk);
  j.Member("fVtoPixelk", fVtoPixelk);
  j.Member("fVtoPixel", fVtoPixel);
  j.Member("fAbsPixeltoXk", fAbsPixeltoXk);
  j.Member("fPixeltoXk", fPixeltoXk);
  j.Member("fPixeltoX", fPixeltoX);
  j.Member("fAbsPixeltoYk", fAbsPixeltoYk);
  j.Member("fPixeltoYk", fPixeltoYk);
  j.Member("fPixeltoY", fPixeltoY);
  j.Member("fXlowNDC", fXlowNDC);
  j.Member("fYlowNDC", fYlowNDC);
  j.Member("fXUpNDC", fXUpNDC);
  j.Member("fYUpNDC", fYUpNDC);
  j.Member("fWNDC", fWNDC);
  j.Member("fHNDC", fHNDC);
  j.Member("fAbsXlowNDC", fAbsXlowNDC);
  j.Member("fAbsYlowNDC", fAbsYlowNDC);
  j.Member("fAbsWNDC", fAbsWNDC);
  j.Member("fAbsHNDC", fAbsHNDC);
  j.Member("fUxmin", fUxmin);
  j.Member("fUymin", fUymin);
  j.Member("fUxmax", fUxmax);
  j.Member("fUymax", fUymax);
  j.Member("fTheta", fTheta);
  j.Member("fPhi", fPhi);
  j.Member("fAspectRatio", fAspectRatio);
  j.Member("fNumber", fNumber);
  j.Member("fTickx", fTickx);
  j.Member("fTicky", fTicky);
  j.Member("fLogx", fLogx);
  j.Member("fLogy", fLogy);
  j.Member("fLogz", fLogz);
  j.Member("fPadPaint", fPadPaint);
  j.Member("fCrosshair", fCrosshair);
  j.Member("fCrosshairPos", fCrosshairPos);
  j.Member("fBorderSize", fBorderSize);
  j.Member("fBorderMode", fBorderMode);
  j.Member("fModified", fModified);
  j.Member("fGridx", fGridx);
  j.Member("fGridy", fGridy);
  j.Member("fAbsCoord", fAbsCoord);
  j.Member("fEditable", fEditable);
  j.Member("fFixedAspectRatio", fFixedAspectRatio);
  j.Key("fPrimitives");
  j.BeginObject("TList");
  fPrimitives->DumpJSON(j);
  j.EndObject();
  j.Key("fExecs");
  if (fExecs) {
    j.BeginObject("TList");
    fExecs->DumpJSON(j);
    j.EndObject();
  } else {
    j.Null();
  }
  j.Member("fName", fName.Data());
  j.Member("fTitle", fTitle.Data());
  j.Member("fNumPaletteColor", fNumPaletteColor);
  j.Member("fNextPaletteColor", fNextPaletteColor);
}
