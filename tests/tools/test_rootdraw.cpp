// rootdraw as ROOT users know rootprint: -d DIR, -o FILE (one document of pages, or a series of
// pictures), -f FORMAT, -D OPTION, --size WxH, FILE:obj and patterns, every drawable object of a
// file by default, trees as their branches' histograms, other objects named and skipped; and a
// picture that never finishes is stopped at the time limit and named.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "TCanvas.h"
#include "TFile.h"
#include "TGraph.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TNtuple.h"
#include "TTree.h"
#include "TVectorD.h"
#include "PngSize.h"
#include "SpinningCanvas.h"
#include "TestFiles.h"
#include "ToolRun.h"

namespace {

namespace fs = std::filesystem;
using toolrun::RunTool;
using toolrun::Slurp;

size_t PdfPages(const fs::path& path) {
  const std::string pdf = Slurp(path);
  const std::regex page(R"(/Type\s*/Page[^s])");
  return static_cast<size_t>(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

std::vector<std::string> Listed(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Rootdraw : public ::testing::Test {
 protected:
  testfiles::ScratchDir dir;
  std::string file = dir.File("objects.root");
  const std::string rootdraw = toolrun::Tool("rootdraw");

  void SetUp() override {
    TFile f(file.c_str(), "RECREATE");
    auto* h1 = new TH1D("h1", "one", 20, -3, 3);
    for (int i = 0; i < 200; ++i) h1->Fill(-3 + 0.03 * i);
    h1->Write();
    auto* h2 = new TH2D("h2", "two", 10, 0, 1, 10, 0, 1);
    h2->Fill(0.5, 0.5);
    h2->Write();
    const double x[3] = {1, 2, 3}, y[3] = {2, 4, 3};
    auto* g = new TGraph(3, x, y);
    g->SetName("g");
    g->Write();
    auto* c = new TCanvas();
    c->SetName("c1");
    h1->Draw();
    c->Write();
    TVectorD info(2);
    info.Write("info");
    (new TH1D("say \"hi\"", "a name with quotes", 5, 0, 1))->Write();
    double v = 0;
    auto* t = new TTree("t", "tree");
    t->Branch("v", &v, "v/D");
    for (int i = 0; i < 10; ++i) v = i, t->Fill();
    t->Write();
    auto* nt = new TNtuple("nt", "ntuple", "w");
    for (int i = 0; i < 10; ++i) nt->Fill(0.5f * static_cast<float>(i));
    nt->Write();
    f.mkdir("sub")->cd();
    (new TH1D("h3", "three", 5, 0, 1))->Write();
    f.cd();
    f.Close();
  }
};

TEST_F(Rootdraw, EveryDrawableObjectByDefaultTreesByBranchOthersNamedAndSkipped) {
  const fs::path out = dir.Path() / "all";
  const auto r = RunTool({rootdraw, "-d", out.string(), "-f", "png", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Listed(out), (std::vector<std::string>{"c1.png", "g.png", "h1.png", "h2.png", "nt_w.png", "say \"hi\".png",
                                                   "sub_h3.png", "t_v.png"}))
      << r.out << r.err;
  EXPECT_NE(r.err.find("info;1 is a TVectorT<double>, which cannot be drawn; skipped"), std::string::npos) << r.err;
  for (const std::string& name : Listed(out)) EXPECT_GT(PngSize(out / name).first, 0u) << name;
}

TEST_F(Rootdraw, ObjectsPatternsFormatsOptionAndSize) {
  const fs::path out = dir.Path() / "some";
  // FILE:obj, a pattern, and a NAME after its FILE; formats repeated or comma-separated.
  auto r = RunTool({rootdraw, "-d", out.string(), "-f", "svg,png", "-f", "pdf", file + ":h?", "say \"hi\""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Listed(out), (std::vector<std::string>{"h1.pdf", "h1.png", "h1.svg", "h2.pdf", "h2.png", "h2.svg",
                                                   "say \"hi\".pdf", "say \"hi\".png", "say \"hi\".svg"}))
      << r.err;
  EXPECT_EQ(Slurp(out / "h1.pdf").substr(0, 5), "%PDF-");
  // The default format is PDF, into the working folder unless -d says otherwise.
  r = RunTool({rootdraw, "-d", (dir.Path() / "one").string(), file + ":sub/h3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Listed(dir.Path() / "one"), std::vector<std::string>{"sub_h3.pdf"});

  // --size sets the pixels, -D the drawing: "lego" draws the 2-D histogram in 3-D (no colour
  // boxes of "col", which the default draws).
  r = RunTool({rootdraw, "-d", out.string(), "-f", "png", "--size", "320x240", file + ":c1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PngSize(out / "c1.png"), (std::pair<unsigned, unsigned>{320, 240}));
  r = RunTool({rootdraw, "-d", (dir.Path() / "lego").string(), "-f", "svg", "-D", "lego", file + ":h2"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lego = Slurp(dir.Path() / "lego" / "h2.svg"), plain = Slurp(out / "h2.svg");
  EXPECT_NE(lego, plain);
  EXPECT_GT(lego.size(), 0u);
}

TEST_F(Rootdraw, OutputMergesIntoOneDocumentOrASeries) {
  auto r = RunTool({rootdraw, "-o", dir.File("hists.pdf"), file + ":h*"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::is_regular_file(dir.File("hists.pdf"))) << r.err;  // a file, not a folder
  EXPECT_EQ(PdfPages(dir.File("hists.pdf")), 2u);
  EXPECT_FALSE(fs::exists(dir.File("hists.pdf.part")));
  EXPECT_FALSE(fs::exists(dir.File("h1.pdf")));

  r = RunTool({rootdraw, "-o", dir.File("series.png"), file + ":h*", file + ":g"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* name : {"series_1.png", "series_2.png", "series_3.png"}) EXPECT_GT(PngSize(dir.File(name)).first, 0u) << name;
  r = RunTool({rootdraw, "-o", dir.File("single.svg"), file + ":g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Slurp(dir.File("single.svg")).find("<svg"), std::string::npos);
  // -o naming a folder is -d.
  fs::create_directories(dir.File("folder"));
  r = RunTool({rootdraw, "-o", dir.File("folder"), "-f", "svg", file + ":g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.File("folder/g.svg")));
}

TEST_F(Rootdraw, WrongCommandLinesAndMissingInput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inErr;
  };
  const Case cases[] = {
      {{"--size", "big", file}, 2, "--size takes WIDTHxHEIGHT"},
      {{"-o", dir.File("x.gif"), file}, 2, "must end in .pdf"},
      {{"-f", "gif", file}, 2, "unknown format gif"},
      {{"-q", file}, 2, "usage: rootdraw"},
      {{}, 2, "usage: rootdraw"},
      {{dir.File("missing.root")}, 1, "missing.root: cannot be read as a ROOT file"},
      {{"-d", dir.File("x"), file + ":nothere*"}, 1, "nothing matches nothere*"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {rootdraw};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool(args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << what << ":\n" << r.err;
  }
  EXPECT_EQ(RunTool({rootdraw, "--help"}).status, 0);
  EXPECT_EQ(RunTool({rootdraw, "--version"}).status, 0);
}

// One flipped bit in the canvas record (the log-scale setting 0 becoming 2^30) keeps the web
// viewer's drawing busy for ever; the picture is stopped at the limit and named, and the
// objects after it are still drawn.
TEST_F(Rootdraw, APictureThatNeverFinishesIsStoppedAtTheLimitAndNamed) {
  const std::string path = dir.File("spin.root");
  ASSERT_EQ(spinningcanvas::Make(path), "");

  const auto begin = std::chrono::steady_clock::now();
  // The limit is short: on a fast machine jsroot's endless loop exhausts node's memory after some
  // seconds, which must not be what ends it here (that path has its own check below).
  const auto r = RunTool({rootdraw, "--time-limit", "3", "-d", dir.File("out"), "-f", "svg", path});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot draw c1;1: drawing took longer than the limit of 3 s; stopped"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.File("out/after.svg"))) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out/c1.svg")));
  EXPECT_LT(seconds, 90) << "the renderer was not stopped near its limit";
}

}  // namespace

namespace {
// A renderer that dies inside the first picture of its first run (as node does when jsroot's
// loop on a damaged record exhausts its memory); later runs are the real renderer.
TEST_F(Rootdraw, ARendererThatDiesInsideAPictureNamesItAndDrawsTheRest) {
  const std::string path = dir.File("spin.root");
  ASSERT_EQ(spinningcanvas::Make(path), "");
  const std::string wrapper = dir.File("dying-node");
  std::ofstream(wrapper) << "#!/bin/sh\n"
                            "if [ \"$3\" = 0 ]; then echo 'start 0'; echo '# Fatal error: out of memory' >&2; kill -ABRT $$; fi\n"
                            "exec node \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  setenv("NODE", wrapper.c_str(), 1);
  const auto r = RunTool({rootdraw, "-d", dir.File("out"), "-f", "svg", path});
  unsetenv("NODE");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot draw c1;1: the renderer ended while drawing it: Fatal error: out of memory"),
            std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.File("out/after.svg"))) << r.err;
}
}  // namespace
