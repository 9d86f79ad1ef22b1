// Pictures: jsroot, the web viewer's own graphics, draws the canvases the layer writes, and the
// SVG shows what was drawn (objects, axis titles, legend texts). The PNGs are kept in
// BEAM_BINARY_DIR/gpad-pictures for people to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ImageRender.h"
#include "TF1.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TProfile.h"
#include "JsrootCheck.h"
#include "PadTestSupport.h"
#include "TFile.h"
#include "TLatex.h"
#include "TLegend.h"
#include "TPaveText.h"
#include "TestFiles.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path PictureDir() {
  std::filesystem::path dir = std::filesystem::path(BEAM_BINARY_DIR) / "gpad-pictures";
  std::filesystem::create_directories(dir);
  return dir;
}

// Writes the canvases made by `builders` into one file, renders each to SVG and PNG in one run
// of the renderer, and returns the SVG texts by canvas name ("" for all when rendering failed,
// with the reason in *error).
std::map<std::string, std::string> DrawCanvases(const std::string& fileName,
                                                const std::vector<std::pair<std::string, void (*)()>>& builders,
                                                std::string* error) {
  const std::filesystem::path dir = PictureDir();
  const std::string path = (dir / fileName).string();
  std::vector<rootlite::gpad::ImageRequest> requests;
  {
    TFile f(path.c_str(), "RECREATE");
    for (const auto& [name, build] : builders) {
      auto* c = new TCanvas();
      build();
      c->SetName(name.c_str());
      c->Write();
      delete c;
      requests.push_back({name, (dir / (name + ".svg")).string()});
      requests.push_back({name, (dir / (name + ".png")).string()});
    }
    f.Close();
  }
  std::map<std::string, std::string> svgs;
  if (!rootlite::gpad::RenderImages(path, requests, error)) return svgs;
  for (const auto& [name, build] : builders) svgs[name] = Slurp((dir / (name + ".svg")).string());
  return svgs;
}

// The text of every <text> element, joined: what a reader of the picture sees written.
std::string VisibleText(const std::string& svg) {
  std::string out;
  for (size_t pos = 0; (pos = svg.find("<text", pos)) != std::string::npos;) {
    size_t start = svg.find('>', pos), end = svg.find("</text>", pos);
    if (start == std::string::npos || end == std::string::npos) break;
    std::string inner = svg.substr(start + 1, end - start - 1);
    // Drop nested tags (tspans of TLatex).
    std::string plain;
    bool inTag = false;
    for (char ch : inner) {
      if (ch == '<') inTag = true;
      else if (ch == '>') inTag = false;
      else if (!inTag) plain += ch;
    }
    out += plain + "\n";
    pos = end + 7;
  }
  return out;
}

void TextOnAPad() {
  auto* box = new TPaveText(0.15, 0.55, 0.55, 0.85, "brNDC");
  box->AddText("beam profile of sample 1234");
  box->AddText("fwhm = 8.412 mm");
  box->SetFillColor(0);
  box->Draw();
  auto* legend = new TLegend(0.6, 0.7, 0.88, 0.88, "", "brNDC");
  legend->AddEntry(box, "Fibre_fit", "l");
  legend->Draw();
  TLatex latex;
  latex.SetTextColor(632);
  latex.DrawLatexNDC(0.15, 0.3, "adc counts / 312 #mus");
}


// The canvases the analysis draws, built as it builds them.

// Profile fit (PrintProfile/FitAverage): a graph with errors drawn "AP", fitted, with axis titles
// and a text at pad coordinates (millimetres, ADC counts).
void GraphWithFitAndText() {
  auto* res = new TGraphErrors(64);
  for (int i = 0; i < 64; ++i) {
    const double x = 0.8 * i, y = 1500 * std::exp(-0.5 * std::pow((x - 25) / 4, 2)) + 20;
    res->SetPoint(i, x, y);
    res->SetPointError(i, 0, std::sqrt(y));
  }
  res->Fit("gaus", "Q", "", 0, 0);
  res->Draw("AP");
  res->SetTitle("");
  res->GetXaxis()->SetTitle("position [mm]");
  res->GetYaxis()->SetTitle("adc counts / 312 #mus");
  res->GetYaxis()->SetTitleOffset(1.4f);
  auto* text = new TText(34, 900, "fwhm = 9.418 mm");
  text->Draw("SAME");
  gPad->Update();
  gPad->Modified();
}

TH1D* TimeProfile(const char* name, double centre, double width, double scale) {
  auto* h = new TH1D(name, name, 200, 0, 199);
  for (int b = 1; b <= 200; ++b) h->SetBinContent(b, scale * std::exp(-0.5 * std::pow((b - centre) / width, 2)));
  return h;
}

// Reference-monitor comparison (GetSig_e_ic_Hist): normalised overlays "HIST L" / "HIST SAME L"
// in red and the default colour, with a legend in NDC.
void HistogramOverlaysWithLegend() {
  TH1D* ic1Hist = TimeProfile("ic1Hist", 90, 30, 2.0);
  TH1D* sigHist = TimeProfile("sigHist", 95, 25, 1.0);
  ic1Hist->Scale(1 / ic1Hist->Integral());
  ic1Hist->SetLineColor(632);
  ic1Hist->Draw("HIST L");
  sigHist->Scale(1 / sigHist->Integral());
  sigHist->SetLineColor(600);
  sigHist->SetLineWidth(2);
  sigHist->Draw("HIST SAME L");
  auto* legend = new TLegend(0.1, 0.7, 0.48, 0.9, "", "brNDC");
  legend->AddEntry(ic1Hist, "ic", "l");
  legend->AddEntry(sigHist, "Fibre", "l");
  legend->Draw();
}

// Signal against time (signalOverTime2d): a 2-D histogram drawn "colz" with axis titles.
void TwoDimensionalColz() {
  auto* h = new TH2D("sigTime2d", "", 50, 0, 10, 100, 0, 5000);
  for (int i = 0; i < 20000; ++i) {
    const double t = 10.0 * (i % 1000) / 1000.0;
    h->Fill(t, 2500 + 1500 * std::sin(t) + 300 * std::sin(7.0 * i));
  }
  h->Draw("colz");
  h->GetXaxis()->SetTitle("time [s]");
  h->GetYaxis()->SetTitle("adc counts / 312 #mus");
}

// Calibration (IcFitSlicesY): a profile drawn "E" in black with a straight-line fit.
void ProfileWithErrors() {
  auto* p = new TProfile("sigIcScatterPlot11_pfy", "", 40, 0, 4e6);
  for (int i = 0; i < 4000; ++i) {
    const double ic = 1e3 * i;
    p->Fill(ic, 0.8 * ic + 2e5 * std::sin(0.37 * i));
  }
  p->SetLineColor(1);
  p->Draw("E");
  p->GetXaxis()->SetRangeUser(0, p->GetXaxis()->GetXmax());
  p->SetMinimum(0);
  p->SetTitle("");
  p->GetXaxis()->SetTitle("ionisation chamber signal [particles / 312 #mus]");
  p->GetYaxis()->SetTitle("mean photodiode signal [particles / 312 #mus]");
  p->Fit("pol1", "Q", "");
  gPad->Modified();
}

class Pictures : public PadTest {};

TEST_F(Pictures, TextsAndLegendsAreDrawn) {
  if (!NodeAvailable()) GTEST_SKIP() << "node is not installed";
  std::string error;
  const auto svgs = DrawCanvases("gpad_texts.root", {{"textOnPad", &TextOnAPad}}, &error);
  ASSERT_EQ(error, "");
  const std::string text = VisibleText(svgs.at("textOnPad"));
  for (const char* expected : {"beam profile of sample 1234", "fwhm = 8.412 mm", "Fibre_fit", "adc counts / 312"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
  // "#mu" is TLatex for the Greek letter.
  EXPECT_NE(text.find("\u03bcs"), std::string::npos) << text;
  EXPECT_EQ(text.find("#mu"), std::string::npos) << text;
}

// A path element drawn in a colour as jsroot writes it: "red" for index 2, "rgb(255, 0, 0)" for
// kRed (632).
bool HasStroke(const std::string& svg, const char* colour) {
  return svg.find(std::string("stroke: ") + colour) != std::string::npos ||
         svg.find(std::string("stroke=\"") + colour) != std::string::npos;
}

TEST_F(Pictures, AnalysisCanvasesShowTheirObjects) {
  if (!NodeAvailable()) GTEST_SKIP() << "node is not installed";
  std::string error;
  const auto svgs = DrawCanvases("gpad_analysis.root",
                                 {{"Profile0", &GraphWithFitAndText},
                                  {"SignalComp_vs_Time", &HistogramOverlaysWithLegend},
                                  {"signalOverTime2d", &TwoDimensionalColz},
                                  {"icFitSlicesY", &ProfileWithErrors}},
                                 &error);
  ASSERT_EQ(error, "");
  struct Case { const char* canvas; std::vector<std::string> texts; std::vector<const char*> strokes; };
  const Case cases[] = {
      // The fitted Gaussian in the function colour (red), the text at (34, 900).
      {"Profile0", {"position [mm]", "adc counts / 312 \u03bcs", "fwhm = 9.418 mm"}, {"red"}},
      // Both histograms in their line colours (632 and 600), and the legend.
      {"SignalComp_vs_Time", {"ic", "Fibre"}, {"rgb(255, 0, 0)", "rgb(0, 0, 255)"}},
      {"signalOverTime2d", {"time [s]", "adc counts / 312 \u03bcs"}, {}},
      // The straight-line fit in red over the black profile.
      {"icFitSlicesY", {"ionisation chamber signal [particles / 312 \u03bcs]", "mean photodiode signal [particles / 312 \u03bcs]"}, {"red", "black"}}};
  for (const Case& c : cases) {
    const std::string& svg = svgs.at(c.canvas);
    const std::string text = VisibleText(svg);
    for (const std::string& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << c.canvas << ": no \"" << t << "\" in\n" << text;
    for (const char* colour : c.strokes) EXPECT_TRUE(HasStroke(svg, colour)) << c.canvas << ": nothing drawn in " << colour;
  }
  // "colz": the colour boxes of the bins and the palette beside them.
  const std::string& colz = svgs.at("signalOverTime2d");
  EXPECT_GT(std::count(colz.begin(), colz.end(), 'M'), 50) << "no bins drawn";
  EXPECT_NE(colz.find("fill: rgb("), std::string::npos);
}

// A histogram booked and filled with nothing set on it, drawn as the web viewer draws it.
void PlainHistogram() {
  auto* h = new TH1D("plain", "plain", 20, 0, 20);
  for (int i = 0; i < 400; ++i) h->Fill((i * 7) % 13 + 0.5);
  h->Draw();
}

// The style a path element of the picture is drawn with, for the first path stroked in `colour`.
std::string StyleOfPathStroked(const std::string& svg, const std::string& colour) {
  for (size_t pos = 0; (pos = svg.find("<path", pos)) != std::string::npos; ++pos) {
    const std::string element = svg.substr(pos, svg.find('>', pos) - pos);
    if (element.find("stroke: " + colour + ";") != std::string::npos) return element.substr(element.find("style="));
  }
  return "";
}

TEST_F(Pictures, HistogramsAreDrawnAsALineNotAFilledArea) {
  if (!NodeAvailable()) GTEST_SKIP() << "node is not installed";
  std::string error;
  const auto svgs = DrawCanvases("gpad_plain_histogram.root", {{"plainHistogram", &PlainHistogram}}, &error);
  ASSERT_EQ(error, "");
  // ROOT's colour 602 (dark blue), the line colour of every histogram ROOT books, not filled.
  const std::string style = StyleOfPathStroked(svgs.at("plainHistogram"), "rgb(0, 0, 154)");
  ASSERT_NE(style, "") << "no histogram line in the histogram colour";
  EXPECT_NE(style.find("fill: none"), std::string::npos) << style;
}

TEST_F(Pictures, SaveAsWritesTheFormatOfTheExtension) {
  if (!NodeAvailable()) GTEST_SKIP() << "node is not installed";
  testfiles::ScratchDir dir;
  auto* c = new TCanvas();
  TText text(0.3, 0.5, "saved as a picture");
  text.Draw();
  struct Case { std::string file; std::string begins; std::string message; };
  const Case cases[] = {
      {dir.File("c.png"), "\x89PNG", "png file " + dir.File("c.png") + " has been created"},
      {dir.File("c.svg"), "<svg", "SVG file " + dir.File("c.svg") + " has been created"},
      // No extension: PostScript, as ROOT writes it (FitSnapshot saves "Snapshot%d" so).
      {dir.File("Snapshot0"), "%!PS", "ps file " + dir.File("Snapshot0") + " has been created"}};
  for (const Case& k : cases) {
    ::testing::internal::CaptureStderr();
    c->SaveAs(k.file.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Info in <TCanvas::Print>: " + k.message), std::string::npos) << err;
    EXPECT_EQ(Slurp(k.file).substr(0, k.begins.size()), k.begins) << k.file;
  }
  EXPECT_NE(Slurp(dir.File("c.svg")).find("saved as a picture"), std::string::npos);
}

TEST(RootdrawCommand, DrawsNamedObjectsAndNamesWhatItCannotDraw) {
  if (!NodeAvailable()) GTEST_SKIP() << "node is not installed";
  const std::string command = std::string(BEAM_BINARY_DIR) + "/tools/rootdraw";
  if (!std::filesystem::exists(command)) GTEST_SKIP() << "rootdraw is not built";
  testfiles::ScratchDir dir;
  const std::string file = testfiles::Genuine("graphs.root");
  auto run = jsroot_check_detail::RunCapturingOutput({command, "-d", dir.File("out"), "-f", "svg,png", file, "tg", "tge;1"});
  EXPECT_EQ(run.status, 0) << run.output;
  for (const char* made : {"out/tg.svg", "out/tg.png", "out/tge.svg", "out/tge.png"})
    EXPECT_TRUE(std::filesystem::exists(dir.File(made))) << made;
  EXPECT_EQ(Slurp(dir.File("out/tg.png")).substr(0, 4), "\x89PNG");

  run = jsroot_check_detail::RunCapturingOutput({command, "-d", dir.File("out"), "-f", "svg", file, "nothere"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("rootdraw: " + file + ": nothing matches nothere"), std::string::npos) << run.output;
  run = jsroot_check_detail::RunCapturingOutput({command, "-f", "gif", file, "tg"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("unknown format gif"), std::string::npos) << run.output;
}

TEST_F(Pictures, SaveAsReportsWhatItCannotDo) {
  testfiles::ScratchDir dir;
  auto* c = new TCanvas();
  ::testing::internal::CaptureStderr();
  c->SaveAs(dir.File("c.gif").c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error in <TCanvas::SaveAs>: cannot save canvas c1 as " + dir.File("c.gif")), std::string::npos) << err;
  EXPECT_NE(err.find("unknown picture format"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("c.gif")));

  const char* saved = std::getenv("NODE");
  const std::string savedNode = saved ? saved : "";
  setenv("NODE", "/nonexistent/node", 1);
  ::testing::internal::CaptureStderr();
  c->SaveAs(dir.File("c.png").c_str());
  err = ::testing::internal::GetCapturedStderr();
  if (saved) setenv("NODE", savedNode.c_str(), 1);
  else unsetenv("NODE");
  EXPECT_NE(err.find("node is not installed"), std::string::npos) << err;
}

}  // namespace
