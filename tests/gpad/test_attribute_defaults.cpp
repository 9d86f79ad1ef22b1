// Drawing attributes a freshly made object carries are the ones ROOT gives the same class: every
// written class is compared with an object of that class (or the nearest one a genuine file holds)
// written by a real ROOT release, member by member, through the layer's reader and through jsroot.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "JsrootCheck.h"
#include "PadTestSupport.h"
#include "StreamerRecord.h"
#include "TBranch.h"
#include "TF1.h"
#include "TFile.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH1F.h"
#include "TH2D.h"
#include "TLatex.h"
#include "TLegend.h"
#include "TLegendEntry.h"
#include "TProfile.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

using Attributes = std::map<std::string, double>;

void AxisAttributes(const char* prefix, const TAttAxis& a, Attributes& out) {
  const std::string p = std::string(prefix) + ".";
  out[p + "fNdivisions"] = a.GetNdivisions();
  out[p + "fAxisColor"] = a.GetAxisColor();
  out[p + "fLabelColor"] = a.GetLabelColor();
  out[p + "fLabelFont"] = a.GetLabelFont();
  out[p + "fLabelOffset"] = a.GetLabelOffset();
  out[p + "fLabelSize"] = a.GetLabelSize();
  out[p + "fTickLength"] = a.GetTickLength();
  out[p + "fTitleOffset"] = a.GetTitleOffset();
  out[p + "fTitleSize"] = a.GetTitleSize();
  out[p + "fTitleColor"] = a.GetTitleColor();
  out[p + "fTitleFont"] = a.GetTitleFont();
}

const char* const kAttributeMembers[] = {
    "fLineColor", "fLineStyle", "fLineWidth", "fFillColor", "fFillStyle", "fMarkerColor", "fMarkerStyle", "fMarkerSize",
    "fTextAngle", "fTextSize", "fTextAlign", "fTextColor", "fTextFont", "fBarOffset", "fBarWidth", "fLeftMargin",
    "fRightMargin", "fBottomMargin", "fTopMargin", "fFrameFillColor", "fFrameLineColor", "fFrameFillStyle",
    "fFrameLineStyle", "fFrameLineWidth", "fFrameBorderSize", "fFrameBorderMode", "fBorderSize", "fBorderMode", "fTickx",
    "fTicky"};
const char* const kAxisMembers[] = {"fNdivisions", "fAxisColor", "fLabelColor", "fLabelFont", "fLabelOffset", "fLabelSize",
                                     "fTickLength", "fTitleOffset", "fTitleSize", "fTitleColor", "fTitleFont"};

// The same members of an object the layer has no class for, read by the file's description.
Attributes AttributesOfRecord(const rootlite::io::Record& r) {
  Attributes out;
  for (const char* m : kAttributeMembers)
    if (r.Numbers(m)) out[m] = r.Number(m);
  for (const char* axis : {"fXaxis", "fYaxis", "fZaxis"})
    if (const rootlite::io::Record* a = r.Sub(axis))
      for (const char* m : kAxisMembers) out[std::string(axis) + "." + m] = a->Number(m);
  return out;
}

// Every attribute member of an object, named as ROOT names it (axes as "fXaxis.fLabelFont").
Attributes AttributesOf(const TObject* o) {
  if (auto* r = dynamic_cast<const rootlite::io::RecordObject*>(o)) return AttributesOfRecord(*r->GetRecord());
  Attributes out;
  if (auto* a = dynamic_cast<const TAttLine*>(o)) {
    out["fLineColor"] = a->GetLineColor();
    out["fLineStyle"] = a->GetLineStyle();
    out["fLineWidth"] = a->GetLineWidth();
  }
  if (auto* a = dynamic_cast<const TAttFill*>(o)) {
    out["fFillColor"] = a->GetFillColor();
    out["fFillStyle"] = a->GetFillStyle();
  }
  if (auto* a = dynamic_cast<const TAttMarker*>(o)) {
    out["fMarkerColor"] = a->GetMarkerColor();
    out["fMarkerStyle"] = a->GetMarkerStyle();
    out["fMarkerSize"] = a->GetMarkerSize();
  }
  if (auto* a = dynamic_cast<const TAttText*>(o)) {
    out["fTextAngle"] = a->GetTextAngle();
    out["fTextSize"] = a->GetTextSize();
    out["fTextAlign"] = a->GetTextAlign();
    out["fTextColor"] = a->GetTextColor();
    out["fTextFont"] = a->GetTextFont();
  }
  if (auto* h = dynamic_cast<const TH1*>(o)) {
    out["fBarOffset"] = h->GetBarOffset();
    out["fBarWidth"] = h->GetBarWidth();
    AxisAttributes("fXaxis", *h->GetXaxis(), out);
    AxisAttributes("fYaxis", *h->GetYaxis(), out);
    AxisAttributes("fZaxis", *h->GetZaxis(), out);
  }
  if (auto* p = dynamic_cast<const TPave*>(o)) out["fBorderSize"] = p->GetBorderSize();
  if (auto* p = dynamic_cast<const TPad*>(o)) {
    out["fLeftMargin"] = p->GetLeftMargin();
    out["fRightMargin"] = p->GetRightMargin();
    out["fBottomMargin"] = p->GetBottomMargin();
    out["fTopMargin"] = p->GetTopMargin();
    out["fFrameFillColor"] = p->GetFrameFillColor();
    out["fFrameLineColor"] = p->GetFrameLineColor();
    out["fFrameFillStyle"] = p->GetFrameFillStyle();
    out["fFrameLineStyle"] = p->GetFrameLineStyle();
    out["fFrameLineWidth"] = p->GetFrameLineWidth();
    out["fFrameBorderSize"] = p->GetFrameBorderSize();
    out["fFrameBorderMode"] = p->GetFrameBorderMode();
    out["fBorderSize"] = p->GetBorderSize();
    out["fBorderMode"] = p->GetBorderMode();
    out["fTickx"] = p->GetTickx();
    out["fTicky"] = p->GetTicky();
  }
  return out;
}

// The pattern jsroot matches against the object: nested members for the axes.
std::string Pattern(const Attributes& attributes) {
  std::map<std::string, std::string> groups;
  std::string top;
  for (const auto& [name, value] : attributes) {
    const size_t dot = name.find('.');
    std::string& into = dot == std::string::npos ? top : groups[name.substr(0, dot)];
    if (!into.empty()) into += ",";
    into += "\"" + (dot == std::string::npos ? name : name.substr(dot + 1)) + "\":" + jsroot_json::Number(value);
  }
  for (const auto& [group, members] : groups) top += ",\"" + group + "\":{" + members + "}";
  return "{" + top + "}";
}

TObject* Primitive(TObject* pad, int i) { return static_cast<TPad*>(pad)->GetListOfPrimitives()->At(i); }

struct Case {
  const char* key;                          // the key of our object in the written file
  std::function<TObject*()> make;           // how the programs make it
  const char* genuineFile;
  std::function<TObject*(TFile&)> genuine;  // the same class (or the nearest) in that file
  const char* why;                          // where the genuine object is of another class
};

std::vector<Case> Cases() {
  static double x[3] = {1, 2, 3}, y[3] = {4, 5, 7};
  return {
      {"h1", [] { return new TH1D("h1", "booked", 10, 0, 1); }, "dirs-6.14.00.root",
       [](TFile& f) { return f.Get("dir1/dir11/h1"); }, "TH1F: the same TH1 constructor and style, no TH1D is in a ROOT 6 file"},
      {"h2", [] { return new TH2D("h2", "booked", 10, 0, 1, 4, 0, 1); }, "tprofile.root",
       [](TFile& f) { return f.Get("p2d"); }, "TProfile2D, a TH2D: no TH2D is in a ROOT 6 file"},
      {"p", [] { return new TProfile("p", "booked", 10, 0, 1); }, "tprofile.root", [](TFile& f) { return f.Get("p1d"); }, ""},
      {"g", [] { auto* g = new TGraph(3, x, y); g->SetName("g"); return g; }, "tcanvas.root",
       [](TFile& f) { return Primitive(f.Get("c1"), 0); }, ""},
      {"ge", [] { auto* g = new TGraphErrors(3, x, y, x, y); g->SetName("ge"); return g; }, "tcanvas.root",
       [](TFile& f) { return Primitive(f.Get("c1"), 0); },
       "TGraph: the only genuine TGraphErrors (graphs.root, ROOT 6.08) predates the fill default (colour 0, "
       "style 1000) current ROOT gives TGraph and so to TGraphErrors"},
      {"fpol1", [] { return new TF1("fpol1", "pol1", 0, 1); }, "tcanvas.root",
       [](TFile& f) { return static_cast<TGraph*>(Primitive(f.Get("c1"), 0))->GetListOfFunctions()->At(0); }, ""},
      {"fformula", [] { return new TF1("fformula", "[0]*exp(-x*[1])", 0, 1); }, "tformula.root",
       [](TFile& f) { return f.Get("func1"); }, ""},
      {"c1", [] { auto* c = new TCanvas(); return c; }, "tcanvas.root", [](TFile& f) { return f.Get("c1"); }, ""},
      {"tree", [] { return new TTree("tree", "a tree"); }, "uproot-sample-6.20.04-zlib.root",
       [](TFile& f) { return f.Get("sample"); }, ""},
      {"graphHistogram", [] { auto* g = new TGraph(3, x, y); auto* h = static_cast<TH1*>(g->GetHistogram()->Clone("graphHistogram")); delete g; return h; },
       "tcanvas.root", [](TFile& f) { return static_cast<TGraph*>(Primitive(f.Get("c1"), 0))->GetHistogram(); }, ""},
  };
}

// Written classes of which no genuine file here holds an object: the attributes ROOT 6's own
// constructors give them under the default style ("Modern": legend font 42, border 1, fill colour
// 0), as TLegend.cxx, TLegendEntry.cxx, TText.cxx (TAttText from the style: align 11, font 62, size
// 0.05) and TLatex.cxx (line width 2) set them.
struct SourceCase {
  const char* key;
  std::function<TObject*()> make;
  Attributes roots;
};

std::vector<SourceCase> SourceCases() {
  const Attributes styleText = {{"fTextAngle", 0}, {"fTextSize", 0.05f}, {"fTextAlign", 11}, {"fTextColor", 1}, {"fTextFont", 62}};
  Attributes latex = styleText;
  latex.insert({{"fLineColor", 1}, {"fLineStyle", 1}, {"fLineWidth", 2}});
  return {
      {"legend", [] { return new TLegend(0.1, 0.7, 0.48, 0.9); },
       {{"fTextAngle", 0}, {"fTextSize", 0}, {"fTextAlign", 12}, {"fTextColor", 1}, {"fTextFont", 42}, {"fLineColor", 1},
        {"fLineStyle", 1}, {"fLineWidth", 1}, {"fFillColor", 0}, {"fFillStyle", 1001}, {"fBorderSize", 1}}},
      {"entry", [] { return new TLegendEntry(nullptr, "label", "l"); },
       {{"fTextAngle", 0}, {"fTextSize", 0}, {"fTextAlign", 0}, {"fTextColor", 0}, {"fTextFont", 0}, {"fLineColor", 1},
        {"fLineStyle", 1}, {"fLineWidth", 1}, {"fFillColor", 0}, {"fFillStyle", 0}, {"fMarkerColor", 1},
        {"fMarkerStyle", 21}, {"fMarkerSize", 1}}},
      {"text", [] { return new TText(0.5, 0.5, "text"); }, styleText},
      {"latex", [] { return new TLatex(0.5, 0.5, "#mu"); }, latex},
  };
}

class AttributeDefaults : public PadTest {};

TEST_F(AttributeDefaults, ClassesNoGenuineFileHoldsStartFromRootsConstructors) {
  for (const SourceCase& c : SourceCases()) {
    SCOPED_TRACE(c.key);
    std::unique_ptr<TObject> ours(c.make());
    EXPECT_EQ(AttributesOf(ours.get()), c.roots);
  }
}

TEST_F(AttributeDefaults, EveryWrittenClassStartsFromRootsOwn) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(std::string(c.key) + (*c.why ? std::string(" against ") + c.why : ""));
    std::unique_ptr<TFile> f(TFile::Open(testfiles::Genuine(c.genuineFile).c_str()));
    ASSERT_TRUE(f);
    TObject* genuine = c.genuine(*f);
    ASSERT_NE(genuine, nullptr);
    std::unique_ptr<TObject> ours(c.make());
    if (!*c.why) {
      EXPECT_STREQ(ours->ClassName(), genuine->ClassName());
    }
    const Attributes expected = AttributesOf(genuine), got = AttributesOf(ours.get());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
  }
}

// Branches carry a fill attribute of their own.
TEST_F(AttributeDefaults, BranchesStartFromRootsOwn) {
  std::unique_ptr<TFile> f(TFile::Open(testfiles::Genuine("uproot-sample-6.20.04-zlib.root").c_str()));
  ASSERT_TRUE(f);
  auto* genuine = static_cast<TBranch*>(static_cast<TTree*>(f->Get("sample"))->GetListOfBranches()->At(0));
  TTree tree("t", "t");
  Double_t v = 0;
  TBranch* ours = tree.Branch("v", &v, "v/D");
  EXPECT_EQ(ours->GetFillColor(), genuine->GetFillColor());
  EXPECT_EQ(ours->GetFillStyle(), genuine->GetFillStyle());
}

// What is written is what jsroot reads: the genuine values, in our file.
TEST_F(AttributeDefaults, JsrootReadsThemFromOurFile) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("defaults.root");
  std::string objects;
  {
    TFile out(path.c_str(), "RECREATE");
    for (const Case& c : Cases()) {
      std::unique_ptr<TFile> f(TFile::Open(testfiles::Genuine(c.genuineFile).c_str()));
      ASSERT_TRUE(f);
      const Attributes expected = AttributesOf(c.genuine(*f));
      out.cd();
      TObject* ours = c.make();
      ours->Write(c.key);
      if (!objects.empty()) objects += ",";
      objects += "{\"name\":\"" + std::string(c.key) + ";1\",\"expect\":" + Pattern(expected) + "}";
    }
    for (const SourceCase& c : SourceCases()) {
      out.cd();
      std::unique_ptr<TObject> ours(c.make());
      ours->Write(c.key);
      objects += ",{\"name\":\"" + std::string(c.key) + ";1\",\"expect\":" + Pattern(c.roots) + "}";
    }
    out.Close();
  }
  const std::string diff = JsrootCrosscheck(path, "{\"objects\":[" + objects + "]}");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

}  // namespace
