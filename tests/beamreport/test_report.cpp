// The report of a generated beam time: pages, run summary, pictures, study tables and graphs,
// reconstruction time lines; and the command's answers to bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "JsrootCheck.h"
#include "PngSize.h"
#include "ReportFixture.h"
#include "SpinningCanvas.h"
#include "Summaries.h"
#include "TCanvas.h"
#include "TFile.h"
#include "TF1.h"
#include "TGraph.h"
#include "TGraphErrors.h"
#include "TKey.h"
#include "TList.h"
#include "TTree.h"
#include "TVectorD.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using reportfixture::ReadText;

// Returns what the first capture group held in each match, in text order with repeats kept. The
// pattern needs a group: without one each match would give an empty string. Callers either put the
// result in a set to drop repeats or use its size as a count.
std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  // The iterator keeps a pointer to the regex, so it has to be a named object that outlives the
  // loop, not a temporary.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str());
  return found;
}

// Splits a text table at white space. The fields stay text, so a caller can look for them on a
// page exactly as the file spells them, or convert them with std::stod.
std::vector<std::vector<std::string>> TableRows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    // Blank lines make no row, so the number of rows is the number of lines that hold data.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

class GeneratedReport : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, but these tests only read the report
  // behind the reference. Tests that run the command write to a scratch folder of their own.
  const reportfixture::BeamTime& bt = reportfixture::Shared();
  // A fatal failure here keeps the test body from running, so a missing report gives this one
  // message and not a string of failures about missing pages.
  void SetUp() override { ASSERT_TRUE(fs::exists(bt.report / "index.html")) << "the shared report was not made"; }
};

// Checks the links in both directions: what the index links must exist, and each page in the
// folder must be linked, apart from the index itself and viewer.html.
TEST_F(GeneratedReport, IndexLinksAPageForEveryRunStudyAndReconstruction) {
  const std::string index = ReadText(bt.report / "index.html");
  // The closing quote must follow .html directly, so a link with a fragment or a query, such as
  // page.html#top, is not collected.
  const std::vector<std::string> links = Matches(index, "href=\"([^\"#?]+\\.html)\"");
  const std::set<std::string> pages(links.begin(), links.end());
  for (const char* page : {"run-PiN_run1.html", "study-protons.html", "study-carbon_ions.html", "recon-fdx_run1.html"})
    EXPECT_TRUE(pages.count(page)) << page << " is not linked from the index";
  for (const std::string& page : pages) EXPECT_TRUE(fs::exists(bt.report / page)) << page << " is linked but missing";
  // Every page of the report can be reached from the index.
  for (const auto& entry : fs::directory_iterator(bt.report))
    if (entry.path().extension() == ".html" && entry.path().filename() != "index.html" &&
        entry.path().filename() != "viewer.html") {
      EXPECT_TRUE(pages.count(entry.path().filename().string())) << entry.path().filename() << " is not linked";
    }
  // Nothing went missing on the way, and the viewer comes with the report.
  EXPECT_EQ(index.find("Not in this report"), std::string::npos) << index;
  EXPECT_TRUE(fs::exists(bt.report / "jsroot" / "modules" / "gui.mjs"));
  EXPECT_TRUE(fs::exists(bt.report / "serve.mjs"));
}

// The expected cells are built from the result file's own vector with the same FormatNumber, so
// the test is about which entry stands where and in which unit, not about how numbers are written.
TEST_F(GeneratedReport, RunPageShowsTheRunSummaryOfTheResultFile) {
  TFile file(bt.ResultFile().c_str(), "READ");
  ASSERT_TRUE(file.IsOpen());
  // The vector is not attached to the file, so the caller owns what Get returns and has to delete
  // it.
  std::unique_ptr<TVectorD> beaminfo(file.Get<TVectorD>("beaminfo"));
  ASSERT_NE(beaminfo, nullptr);
  ASSERT_EQ(beaminfo->GetNoElements(), 6);
  const std::string page = ReadText(bt.report / "run-PiN_run1.html");
  // With its tags around it a number must fill the whole cell: 12 is not found inside 312.
  const auto cell = [](const std::string& text) { return "<td class=\"num\">" + text + "</td>"; };
  // Beam-on samples with the time they make at 3000 samples per second, then the other entries.
  const double samples = (*beaminfo)[1];
  // With no samples the search below would be for a zero that proves little. As an example, 4500
  // samples make 4500 / 3000 = 1.5 s.
  ASSERT_GT(samples, 0) << "the generated run should have accepted samples";
  EXPECT_NE(page.find(cell(beamreport::FormatNumber(samples) + " (" + beamreport::FormatNumber(samples / 3000) + " s)")),
            std::string::npos);
  // These entries are looked for anywhere on the page; entries 3 and 5 are tied to their labels
  // and units further down.
  for (int i : {2, 3, 4, 5})
    EXPECT_NE(page.find(cell(beamreport::FormatNumber((*beaminfo)[i]))), std::string::npos) << "beaminfo[" << i << "]";
  // Entry 0, which the analysis never accumulates.
  ASSERT_EQ((*beaminfo)[0], 0);
  // The label and its value are searched as one string, so the value has to stand in the cell
  // right after its own label.
  EXPECT_NE(page.find("Integrated signal</td>" + cell("0 (not accumulated)")), std::string::npos);
  // The width is in mm, the chamber integral in particles.
  EXPECT_NE(page.find("Beam width (FWHM)</td>" + cell(beamreport::FormatNumber((*beaminfo)[5])) + "<td>mm</td>"),
            std::string::npos);
  EXPECT_NE(page.find("IC1 integral</td>" + cell(beamreport::FormatNumber((*beaminfo)[3])) + "<td>particles</td>"),
            std::string::npos);
}

// Takes the list of canvases from the file's keys, then asks for each one that the page shows a
// PNG of the canvas's own pixel size and that an SVG lies beside it.
TEST_F(GeneratedReport, EveryCanvasOfTheResultFileIsAPictureAtItsOwnSize) {
  TFile file(bt.ResultFile().c_str(), "READ");
  ASSERT_TRUE(file.IsOpen());
  const std::string page = ReadText(bt.report / "run-PiN_run1.html");
  const std::vector<std::string> images = Matches(page, "<img src=\"([^\"]+)\"");
  const std::set<std::string> shown(images.begin(), images.end());
  std::set<std::string> canvases;
  // The list hands out TObject pointers, but a file's key list holds TKey objects, which makes the
  // static_cast below valid.
  for (TObject* o : *file.GetListOfKeys()) {
    auto* key = static_cast<TKey*>(o);
    // A file may hold several cycles of one name. The set keeps the name once, and Get with the
    // bare name reads the highest cycle.
    if (std::string(key->GetClassName()) == "TCanvas") canvases.insert(key->GetName());
  }
  // Keeps the loop below from passing on a file with few or no canvases.
  ASSERT_GE(canvases.size(), 15u);
  for (const std::string& name : canvases) {
    // Picture names are the canvas name with everything but letters, digits, '-' and '_' turned
    // into '_': "a b/c" becomes "a_b_c", while "Profile0" stays as it is. The cast to unsigned
    // char matters because isalnum is undefined for negative values.
    std::string stem = name;
    for (char& c : stem)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    const std::string png = "pictures/run-PiN_run1/" + stem + ".png";
    ASSERT_TRUE(shown.count(png)) << name << " is not on the page";
    // Owned here and deleted at the end of each pass, while the file is still open.
    std::unique_ptr<TCanvas> canvas(file.Get<TCanvas>(name.c_str()));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(PngSize(bt.report / png), std::make_pair(canvas->GetWw(), canvas->GetWh())) << png;
    EXPECT_NE(ReadText(bt.report / ("pictures/run-PiN_run1/" + stem + ".svg")).find("<svg"), std::string::npos);
  }
  // The main histograms and graphs follow the canvases, at the viewer's default size.
  for (const char* main : {"signalDist", "beamPosTimeGraph", "timePosHist_px", "positionComp"}) {
    const std::string png = std::string("pictures/run-PiN_run1/") + main + ".png";
    EXPECT_TRUE(shown.count(png)) << main;
    EXPECT_EQ(PngSize(bt.report / png), std::make_pair(700u, 500u)) << png;
  }
}

// beamscan's profile canvases keep ROOT's default x-title offset, with which the viewer draws the
// title over the last tick labels; the report's pictures set it just below them (in the SVG: the
// labels' row from its offset down one font size, the title centred at its offset).
TEST_F(GeneratedReport, ProfileAxisTitlesSitBelowTheTickLabels) {
  // Groups 1 and 2 are the font size and vertical offset of the tick labels, taken at the first
  // label; the other labels are skipped. Groups 3 and 4 are the same for the title. The raw
  // strings need the delimiter "re" because the pattern itself contains a parenthesis followed by
  // a quote, which would end a plain raw string.
  const std::regex labelsThenTitle(
      R"re(font-size="(\d+)"[^>]*text-anchor="middle"><text dy="\.8em" transform="translate\(-?[\d.]+,(-?[\d.]+)\)">)re"
      R"re([^<]*</text>(?:<text[^>]*>[^<]*</text>)*</g><g [^>]*font-size="(\d+)"[^>]*transform="translate\([\d.]+,([\d.]+)\)">)re"
      R"re(<text[^>]*>position \[mm\]</text>)re");
  for (int offset = 0; offset < 5; ++offset) {
    const std::string name = "Profile" + std::to_string(offset);
    SCOPED_TRACE(name);
    const std::string svg = ReadText(bt.report / ("pictures/run-PiN_run1/" + name + ".svg"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, labelsThenTitle)) << svg.substr(0, 400);
    const double labelSize = std::stod(m[1]), labelsTop = std::stod(m[2]);
    const double titleSize = std::stod(m[3]), titleMiddle = std::stod(m[4]);
    // The title reaches half its font size above its middle, and the labels one font size below
    // their top. With labels at 10 and both sizes 14, the labels end at 24 and the title's middle
    // must be at 31 or lower.
    EXPECT_GE(titleMiddle - titleSize / 2, labelsTop + labelSize);
  }
  // The result file keeps ROOT's default offset.
  TFile file(bt.ResultFile().c_str(), "READ");
  std::unique_ptr<TCanvas> canvas(file.Get<TCanvas>("Profile0"));
  ASSERT_NE(canvas, nullptr);
  // The graph must be the first thing drawn on the canvas; any other type gives null here. The
  // canvas owns it, so it is not deleted.
  auto* graph = dynamic_cast<TGraph*>(canvas->GetListOfPrimitives()->First());
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->GetXaxis()->GetTitleOffset(), 1.f);
}

TEST_F(GeneratedReport, StudyTablesAreTablesAndTheirResultsGraphsAgainstIntensity) {
  const std::string page = ReadText(bt.report / "study-protons.html");
  // Each stem names both the study's text file, stem_int_p.txt, and the table's id on the page,
  // table-stem.
  for (const std::string stem : {"ic1energyfile", "beamenergyfile", "beamenergyfile_iccorr", "ic2energyfile",
                                  "noisefile", "focusfile", "focusSOLWENfile", "skewfile", "kurtfile", "focusFitfile",
                                  "chi2Fitfile"}) {
    const auto rows = TableRows(bt.study / (stem + "_int_p.txt"));
    ASSERT_EQ(rows.size(), 8u) << stem;
    // Cuts the page down to this one table, from its id to the next closing tag, so a number in
    // another table cannot satisfy the checks.
    const size_t start = page.find("id=\"table-" + stem + "\"");
    ASSERT_NE(start, std::string::npos) << stem;
    const std::string table = page.substr(start, page.find("</table>", start) - start);
    // Counts only rows that open with a td cell, so a heading row of th cells does not add to the
    // number.
    EXPECT_EQ(Matches(table, "(<tr><td)").size(), rows.size()) << stem;
    for (const auto& row : rows)
      for (const std::string& field : row) EXPECT_NE(table.find(">" + field + "<"), std::string::npos) << stem << ": " << field;
  }
  // The first table as a graph on a canvas of its own: intensity on x, the IC1 signal and its
  // error, with the straight-line fit of the calibration, read back by the layer and by jsroot.
  const auto rows = TableRows(bt.study / "ic1energyfile_int_p.txt");
  TFile derived((bt.report / "derived" / "study-protons.root").c_str(), "READ");
  ASSERT_TRUE(derived.IsOpen());
  std::unique_ptr<TCanvas> canvas(derived.Get<TCanvas>("ic1energyfile"));
  ASSERT_NE(canvas, nullptr);
  auto* graph = dynamic_cast<TGraphErrors*>(canvas->GetListOfPrimitives()->FindObject("ic1energyfile"));
  ASSERT_NE(graph, nullptr);
  // The sizes must agree before the loop uses the graph's index on the rows.
  ASSERT_EQ(static_cast<size_t>(graph->GetN()), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // Columns 0, 1 and 2 of the text table are the x value, the y value and the error of y.
    EXPECT_DOUBLE_EQ(graph->GetX()[i], std::stod(rows[i][0]));
    EXPECT_DOUBLE_EQ(graph->GetY()[i], std::stod(rows[i][1]));
    EXPECT_DOUBLE_EQ(graph->GetEY()[i], std::stod(rows[i][2]));
  }
  // Looks the function up by name in the list stored with the graph, so it is the fit as saved,
  // not one made anew. The graph owns it.
  TF1* line = graph->GetFunction("pol1");
  ASSERT_NE(line, nullptr) << "the calibration line is not stored with the graph";
  // The slope is a weighted least-squares one: check it against the normal equations.
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  // Each point weighs one over its squared error, so no error may be 0. For the points (1,2),
  // (2,4), (3,6) with errors of 1 the sums are sw 3, sx 6, sy 12, sxx 14 and sxy 28, and the slope
  // is (84 - 72) / (42 - 36) = 2.
  for (int i = 0; i < graph->GetN(); ++i) {
    const double w = 1 / (graph->GetEY()[i] * graph->GetEY()[i]), xi = graph->GetX()[i], yi = graph->GetY()[i];
    sw += w, sx += w * xi, sy += w * yi, sxx += w * xi * xi, sxy += w * xi * yi;
  }
  const double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx);
  // The tolerance scales with the slope, and fabs keeps it positive for a falling line.
  EXPECT_NEAR(line->GetParameter(1), slope, 1e-6 * std::fabs(slope));
  EXPECT_NE(page.find("Straight-line fit: slope " + beamreport::FormatNumber(line->GetParameter(1)) + " ± " +
                      beamreport::FormatNumber(line->GetParError(1))),
            std::string::npos);
  EXPECT_NE(page.find("<caption>fit <code>pol1</code>"), std::string::npos);
  const std::string diff = JsrootCrosscheck((bt.report / "derived" / "study-protons.root").string(), R"({"readAll": true})");
  // GTEST_SKIP returns from the test at this point; an empty text is the answer that means both
  // readers agree.
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
  EXPECT_NE(page.find("pictures/study-protons/ic1energyfile.png"), std::string::npos);
}

// The fits of the result file, each beside its picture with the values the file holds.
TEST_F(GeneratedReport, EveryStoredFitIsTabulatedBesideItsPicture) {
  const std::string page = ReadText(bt.report / "run-PiN_run1.html");
  // Only Profile0 is required to have a fit; the other two names are checked when the returned map
  // holds them.
  const auto fits = beamreport::ReadFits(bt.ResultFile(), {"Profile0", "avgGraph", "sigIcScatterGraph"});
  ASSERT_TRUE(fits.count("Profile0")) << "the profile canvas should hold its fit";
  for (const auto& [key, list] : fits) {
    // As with the tables, only the part from this figure's id to its closing tag is searched, so a
    // fit shown beside another picture does not count.
    const size_t figure = page.find("id=\"fig-" + key + "\"");
    ASSERT_NE(figure, std::string::npos) << key;
    const std::string html = page.substr(figure, page.find("</figure>", figure) - figure);
    for (const beamreport::FitResult& fit : list) {
      EXPECT_NE(html.find("<caption>fit <code>" + fit.function + "</code>"), std::string::npos) << key << "\n" << html;
      // The names, values and errors of a fit run in parallel, one index for one parameter. Each
      // must appear as a complete row of three adjoining cells.
      for (size_t i = 0; i < fit.values.size(); ++i) {
        EXPECT_NE(html.find("<td>" + fit.names[i] + "</td><td class=\"num\">" + beamreport::FormatNumber(fit.values[i]) +
                            "</td><td class=\"num\">± " + beamreport::FormatNumber(fit.errors[i]) + "</td>"),
                  std::string::npos)
            << key << " " << fit.names[i];
      }
      EXPECT_NE(html.find(beamreport::FormatNumber(fit.chi2) + " / " + std::to_string(fit.ndf)), std::string::npos) << key;
    }
  }
  // Captions promise no fit the picture does not have.
  EXPECT_EQ(page.find("with its fit"), std::string::npos);
}

// Where the result came from, by beamscan's own rule, and what the run was.
TEST_F(GeneratedReport, RunPageNamesItsRunTreeAndTheBeam) {
  const std::string page = ReadText(bt.report / "run-PiN_run1.html");
  EXPECT_NE(page.find("analysed from the run tree <code>" + (bt.scanData / "pin" / "PiN_run1.root").string() + "</code>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>Ion</td><td>proton (ION-SORT 1)</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>Energy</td><td>"), std::string::npos);
  // The generator's run trees come with no run database of their beam time: the page says why
  // their facility file cannot be told.
  EXPECT_NE(page.find("<td>Facility file</td><td>not known</td><td>the facility record file merged into the run tree "
                      "cannot be told: beamtime has no record of making this run tree; no run database"),
            std::string::npos);
  // Spills: the separator entries of the result tree.
  TFile file(bt.ResultFile().c_str(), "READ");
  // The tree must be declared after the file. Destruction runs in reverse order, so the tree is
  // deleted first; a file closed earlier would delete its tree itself, and the pointer would then
  // free it a second time.
  std::unique_ptr<TTree> tree(file.Get<TTree>("newdata"));
  ASSERT_NE(tree, nullptr);
  // GetEntry writes into this variable through the branch address. It starts at 1 so that it does
  // not look like a separator before an entry has been read.
  double beamOn = 1;
  tree->SetBranchAddress("beamOn", &beamOn);
  int spills = 0;
  for (Long64_t e = 0; e < tree->GetEntries(); ++e)
    if (tree->GetEntry(e) > 0 && beamOn == 0) ++spills;
  // Without a separator in the tree, the comparison would only show that the page can print 0.
  ASSERT_GT(spills, 0);
  EXPECT_NE(page.find("<td>Spills</td><td>" + std::to_string(spills) + "</td>"), std::string::npos);
}

// A result file alone, beside a run tree of the same name in another folder: that tree is not
// its source, and the page says the real one is missing.
TEST(BeamReportCommand, ARunTreeElsewhereIsNotTakenForTheSource) {
  testfiles::ScratchDir scratch;
  const reportfixture::BeamTime& bt = reportfixture::Shared();
  // The results folder gets no pin subfolder, which is where the source is expected, while a tree
  // with the right file name lies in the other folder given on the command line.
  fs::create_directories(scratch.Path() / "results");
  fs::create_directories(scratch.Path() / "elsewhere");
  fs::copy_file(bt.ResultFile(), scratch.Path() / "results" / "SAVE_PiN_run1.root");
  fs::copy_file(bt.scanData / "pin" / "PiN_run1.root", scratch.Path() / "elsewhere" / "PiN_run1.root");
  const auto r = reportfixture::Run(reportfixture::Quote(BEAMREPORT_PROGRAM) + " -o " + scratch.File("r") + " " +
                                        scratch.File("results") + " " + scratch.File("elsewhere"),
                                    scratch.Path() / "out.log");
  // A run tree that cannot be found is stated on the page but does not make the command fail.
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string page = ReadText(scratch.Path() / "r" / "run-PiN_run1.html");
  EXPECT_NE(page.find("run tree not found (beamscan analyses <code>" +
                      (scratch.Path() / "results" / "pin" / "PiN_run1.root").string() + "</code>)"),
            std::string::npos)
      << page.substr(0, 600);
  EXPECT_EQ(page.find("elsewhere"), std::string::npos);
  EXPECT_NE(page.find("<td>Ion</td><td>run tree not found</td>"), std::string::npos);
}

TEST_F(GeneratedReport, ReconstructionTimeLinesAreBlockMeansOfTheFramesWithBeam) {
  // The expectation, straight from the tree: 3000 frames in blocks of 2 (at most 2000 points).
  TFile recon(bt.ReconFile().c_str(), "READ");
  ASSERT_TRUE(recon.IsOpen());
  // Declared after the file for the same reason as the tree of the spill count: it has to be
  // deleted first.
  std::unique_ptr<TTree> tree(recon.Get<TTree>("t"));
  ASSERT_NE(tree, nullptr);
  // ROOT copies the branch's leaves into this struct byte by byte, so the order and types of the
  // members, seven doubles and then an int, must match the branch.
  struct Record {
    double position, focus, peak, rsqr, skew, kurtosis, sum;
    int n;
  } board0{};
  tree->SetBranchAddress("FDXbeamrecon_0", &board0);
  std::vector<double> positions;
  double blockSum = 0;
  int blockCount = 0;
  for (Long64_t e = 0; e < tree->GetEntries(); ++e) {
    tree->GetEntry(e);
    // A frame that fails either condition is left out of both the sum and the count, so it does
    // not pull the mean of its block.
    if (board0.n > 0 && board0.position != -128) {
      blockSum += board0.position;
      ++blockCount;
    }
    // An odd entry ends a block of two. Positions 10 and 12 give 11; if only the second frame
    // counts, the point is 12; if neither does, the block gives no point. Blocks of two follow
    // from 3000 / 2000 = 1.5, rounded up.
    if (e % 2 == 1 && blockCount) {
      positions.push_back(blockSum / blockCount);
      blockSum = 0;
      blockCount = 0;
    }
  }
  ASSERT_GT(positions.size(), 100u) << "board 0 should see beam in the generated run";

  TFile derived((bt.report / "derived" / "recon-fdx_run1.root").c_str(), "READ");
  ASSERT_TRUE(derived.IsOpen());
  std::unique_ptr<TCanvas> canvas(derived.Get<TCanvas>("position_vs_frame"));
  ASSERT_NE(canvas, nullptr);
  auto* graph = dynamic_cast<TGraph*>(canvas->GetListOfPrimitives()->FindObject("board0"));
  ASSERT_NE(graph, nullptr);
  // Also shows that empty blocks were left out on the report's side, and makes the index in the
  // next loop valid for both.
  ASSERT_EQ(static_cast<size_t>(graph->GetN()), positions.size());
  for (size_t i = 0; i < positions.size(); ++i) ASSERT_NEAR(graph->GetY()[i], positions[i], 1e-9) << "point " << i;
  // Boards that never saw beam have no graph.
  EXPECT_EQ(canvas->GetListOfPrimitives()->FindObject("board3"), nullptr);

  const std::string diff = JsrootCrosscheck((bt.report / "derived" / "recon-fdx_run1.root").string(), R"({"readAll": true})");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// ---- the command on bad input -------------------------------------------------------------------

struct BadInput {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // letters and digits.
  const char* name;
  // A function and not a fixed string, because the scratch folder exists only once the test runs.
  // Lambdas without captures convert to this pointer.
  std::string (*arguments)(const fs::path& scratch);  // after the program
  // In these cases 2 answers a wrong command line and 1 answers paths the command cannot work
  // with.
  int status;
  const char* message;  // part of standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failure messages then show the case's name.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class CommandAnswers : public ::testing::TestWithParam<BadInput> {};

// Lays out the same files for each case; the case's arguments pick the ones it needs.
TEST_P(CommandAnswers, WithAClearMessage) {
  testfiles::ScratchDir scratch;
  // The stream is a temporary, so the file is closed and complete at the end of the statement,
  // before the program starts.
  std::ofstream(scratch.File("notes.txt")) << "nothing for a report\n";
  // Begins with the four letters that open a ROOT file, but no valid header follows, so a look at
  // the first bytes alone would accept it.
  std::ofstream(scratch.File("damaged.root")) << "root" << std::string(60, '\x01');
  // The folder must exist first, since opening a stream does not create one. The file in it makes
  // the folder a non-empty one that is no earlier report.
  fs::create_directories(scratch.Path() / "foreign");
  std::ofstream(scratch.File("foreign/thesis.tex")) << "\\documentclass{article}\n";
  const BadInput& c = GetParam();
  const auto r = reportfixture::Run(reportfixture::Quote(BEAMREPORT_PROGRAM) + " " + c.arguments(scratch.Path()),
                                    scratch.Path() / "out.log");
  EXPECT_EQ(r.status, c.status) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandAnswers,
    ::testing::Values(
        BadInput{"NoPath", [](const fs::path&) { return std::string(); }, 2, "usage: beamreport"},
        BadInput{"NoProcesses", [](const fs::path& s) { return "-j 0 " + s.string(); }, 2, "-j takes a number"},
        BadInput{"MissingPath", [](const fs::path& s) { return "-o " + (s / "r").string() + " " + (s / "gone").string(); }, 1,
                 "gone: no such file or directory"},
        BadInput{"DamagedRootFile",
                 [](const fs::path& s) { return "-o " + (s / "r").string() + " " + (s / "damaged.root").string(); }, 1,
                 "damaged.root: not a readable ROOT file"},
        BadInput{"NeitherRootNorTable",
                 [](const fs::path& s) { return "-o " + (s / "r").string() + " " + (s / "notes.txt").string(); }, 1,
                 "notes.txt: neither a ROOT file nor one of the intensity study's tables"},
        BadInput{"ForeignOutputFolder",
                 [](const fs::path& s) { return "-o " + (s / "foreign").string() + " " + (s / "notes.txt").string(); }, 1,
                 "is not empty and holds no earlier report"}),
    [](const auto& info) { return std::string(info.param.name); });

// One damaged and one good input together: the exit status is 1, yet the report is written and the
// good file has its page.
TEST(BeamReportCommand, ListsWhatItCouldNotShowOnTheIndex) {
  testfiles::ScratchDir scratch;
  std::ofstream(scratch.File("damaged.root")) << "root" << std::string(60, '\x01');
  const auto r = reportfixture::Run(reportfixture::Quote(BEAMREPORT_PROGRAM) + " -o " + scratch.File("r") + " " +
                                        scratch.File("damaged.root") + " " + reportfixture::Shared().ResultFile().string(),
                                    scratch.Path() / "out.log");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string index = ReadText(scratch.Path() / "r" / "index.html");
  EXPECT_NE(index.find("Not in this report"), std::string::npos);
  EXPECT_NE(index.find("damaged.root</code>: not a readable ROOT file"), std::string::npos) << index;
  // The rest of the report is there all the same.
  EXPECT_TRUE(fs::exists(scratch.Path() / "r" / "run-PiN_run1.html"));
}

// A damaged canvas that keeps the viewer drawing for ever is stopped at the time limit, named on
// the index, and the rest of the report is made.
TEST(BeamReportCommand, APictureThatNeverFinishesIsStoppedAndNamed) {
  testfiles::ScratchDir scratch;
  // Make answers with an empty text when it succeeded.
  ASSERT_EQ(spinningcanvas::Make(scratch.File("spin.root")), "");
  const auto r = reportfixture::Run(reportfixture::Quote(BEAMREPORT_PROGRAM) + " --time-limit 3 -o " + scratch.File("r") +
                                        " " + scratch.File("spin.root"),
                                    scratch.Path() / "out.log");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("cannot draw c1: drawing took longer than the limit of 3 s; stopped"), std::string::npos)
      << r.output;
  const std::string index = ReadText(scratch.Path() / "r" / "index.html");
  EXPECT_NE(index.find("cannot draw c1: drawing took longer than the limit of 3 s"), std::string::npos);
  // This picture comes from the same file as the one that was stopped, so the limit ends a single
  // drawing and not the work on the whole file.
  EXPECT_TRUE(fs::exists(scratch.Path() / "r" / "pictures" / "run-spin" / "after.png")) << r.output;
}

TEST(BeamReportCommand, ReplacesItsOwnEarlierReportOnly) {
  testfiles::ScratchDir scratch;
  const std::string command = reportfixture::Quote(BEAMREPORT_PROGRAM) + " -o " + scratch.File("r") + " " +
                              reportfixture::Shared().ReconFile().string();
  ASSERT_EQ(reportfixture::Run(command, scratch.Path() / "1.log").status, 0);
  // A file that no run would write. If it is gone after the second run, the folder was replaced
  // and not just written over.
  std::ofstream(scratch.File("r/pictures/stale.png")) << "old";
  ASSERT_EQ(reportfixture::Run(command, scratch.Path() / "2.log").status, 0);
  EXPECT_FALSE(fs::exists(scratch.Path() / "r" / "pictures" / "stale.png"));
  EXPECT_TRUE(fs::exists(scratch.Path() / "r" / "recon-fdx_run1.html"));

  // A report that cannot be finished (here: no web viewer to copy) leaves the earlier one whole,
  // and nothing beside it.
  std::ofstream(scratch.File("r/pictures/mark.png")) << "earlier";
  // The assignment in front of the command sets the variable for this one run only, so the same
  // command fails here after succeeding twice above.
  const auto failed = reportfixture::Run("JSROOT_DIR=" + scratch.File("nowhere") + " " + command, scratch.Path() / "3.log");
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_NE(failed.output.find("jsroot is not installed"), std::string::npos) << failed.output;
  // The mark was planted after the last good run, so its presence shows that the earlier folder
  // was kept and not rebuilt.
  EXPECT_TRUE(fs::exists(scratch.Path() / "r" / "pictures" / "mark.png"));
  EXPECT_TRUE(fs::exists(scratch.Path() / "r" / "recon-fdx_run1.html"));
  // Collects entries next to the report whose names start with ".r."; rfind with position 0 tests
  // only the start of the name.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(scratch.Path()))
    if (e.path().filename().string().rfind(".r.", 0) == 0) beside.push_back(e.path().filename().string());
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(beside.empty()) << beside.front();
}

}  // namespace
