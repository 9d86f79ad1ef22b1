// What the report finds and how it names and explains it: file recognition by content, study
// table names, run names, the run summary in words, and the escaping of names into pages.
#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <fstream>

#include "Inputs.h"
#include "Report.h"
#include "Summaries.h"
#include "TFile.h"
#include "TH1D.h"
#include "TTree.h"
#include "TVectorD.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using beamreport::RootKind;

// A folder of the files a beam time holds, each written as its program writes it (in miniature).
class BeamTimeFolder : public ::testing::Test {
 protected:
  testfiles::ScratchDir scratch;
  void SetUp() override {
    const fs::path& d = scratch.Path();
    fs::create_directories(d / "data" / "pin");
    fs::create_directories(d / "study" / "plots");
    {
      TFile f((d / "data" / "SAVE_PiN_run4.root").c_str(), "RECREATE");
      TVectorD info(6);
      for (int i = 0; i < 6; ++i) info[i] = i + 0.5;
      f.WriteTObject(&info, "beaminfo");
      f.Close();
    }
    {
      TFile f((d / "data" / "pin" / "PiN_run4.root").c_str(), "RECREATE");
      auto* t = new TTree("t", "t");
      double ch00 = 0;
      t->Branch("ch00", &ch00, "ch00/D");
      t->Fill();
      f.Write();
      f.Close();
    }
    {
      TFile f((d / "data" / "fdx_run2.root").c_str(), "RECREATE");
      auto* t = new TTree("t", "SOLWEN Data Root Tree");
      double record[8] = {};
      t->Branch("FDXbeamrecon_0", record, "Position/D:Focus:Peak:Rsqr:Skew:Kurtosis:Sum:n_channels/I");
      t->Fill();
      f.Write();
      f.Close();
    }
    {
      TFile f((d / "study" / "plots" / "SAVE_int_p_run01.root_plots").c_str(), "RECREATE");
      new TH1D("h_beamSignal_corr", "h_beamSignal_corr", 10, 0, 1);
      f.Write();
      f.Close();
    }
    std::ofstream(d / "study" / "ic1energyfile_int_p.txt") << "18.8 98.2 0.2 SAVE_int_p_run01.root\n21.9 77.1 0.1 SAVE_int_p_run02.root\n";
    std::ofstream(d / "study" / "focusfile_int_p.txt") << "18.8 7.3 0.4\n";
    std::ofstream(d / "study" / "noisefile_int_c.txt") << "5.1 1 2\n";
    std::ofstream(d / "data" / "PiN_run4.csv") << "0\t1\t2\n";
    std::ofstream(d / "data" / "broken.root") << "root" << std::string(40, '\0');
  }
  const beamreport::RootInput* Find(const beamreport::Inputs& inputs, const std::string& name) {
    for (const auto& r : inputs.roots)
      if (r.path.filename() == name) return &r;
    return nullptr;
  }
};

TEST_F(BeamTimeFolder, FilesAreRecognisedByWhatTheyHold) {
  const beamreport::Inputs inputs = beamreport::FindInputs({scratch.Path()}, scratch.Path() / "report");
  const std::pair<const char*, RootKind> expected[] = {{"SAVE_PiN_run4.root", RootKind::kResult},
                                                       {"PiN_run4.root", RootKind::kRunTree},
                                                       {"fdx_run2.root", RootKind::kRecon},
                                                       {"SAVE_int_p_run01.root_plots", RootKind::kStudyPlots}};
  for (const auto& [name, kind] : expected) {
    const auto* found = Find(inputs, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->kind, kind) << name;
  }
  EXPECT_EQ(inputs.roots.size(), 4u) << "the recording and the damaged file are no ROOT inputs";
  ASSERT_EQ(inputs.problems.size(), 1u);
  EXPECT_EQ(inputs.problems[0].path.filename(), "broken.root");

  // Two studies by suffix, in the same folder; the plot file belongs to the run its first table names.
  ASSERT_EQ(inputs.studies.size(), 2u);
  const auto& protons = inputs.studies[0].suffix == "_int_p" ? inputs.studies[0] : inputs.studies[1];
  const auto& carbon = inputs.studies[0].suffix == "_int_p" ? inputs.studies[1] : inputs.studies[0];
  EXPECT_EQ(protons.Species(), "protons");
  EXPECT_EQ(carbon.Species(), "carbon ions");
  ASSERT_EQ(protons.tables.size(), 2u);
  EXPECT_EQ(protons.tables[0].stem, "ic1energyfile") << "tables come in the order the study writes them";
  EXPECT_EQ(protons.tables[0].rows.size(), 2u);
  EXPECT_EQ(protons.tables[0].rows[1][3], "SAVE_int_p_run02.root");
  ASSERT_EQ(protons.plotFiles.size(), 1u);
  EXPECT_TRUE(carbon.plotFiles.empty());
}

TEST_F(BeamTimeFolder, TheReportFolderIsNotSearched) {
  fs::create_directories(scratch.Path() / "report" / "files");
  fs::copy_file(scratch.Path() / "data" / "SAVE_PiN_run4.root", scratch.Path() / "report" / "files" / "SAVE_PiN_run4.root");
  const beamreport::Inputs inputs = beamreport::FindInputs({scratch.Path()}, scratch.Path() / "report");
  int results = 0;
  for (const auto& r : inputs.roots) results += r.kind == RootKind::kResult;
  EXPECT_EQ(results, 1);
}

TEST(StudyTableNames, OnlyTheElevenTablesOfEitherSpecies) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"ic1energyfile_int_p.txt", "ic1energyfile", "_int_p"},
      {"beamenergyfile_iccorr_int_c.txt", "beamenergyfile_iccorr", "_int_c"},
      {"chi2Fitfile_int_p.txt", "chi2Fitfile", "_int_p"},
      {"ic1energyfile_int_x.txt", nullptr, nullptr},
      {"ic1energyfile_int_p.csv", nullptr, nullptr},
      {"notes_int_p.txt", nullptr, nullptr},
      {"_int_p.txt", nullptr, nullptr},
  };
  for (const auto& [name, stem, suffix] : cases) {
    const auto split = beamreport::SplitStudyTableName(name);
    if (!stem) {
      EXPECT_FALSE(split) << name;
      continue;
    }
    ASSERT_TRUE(split) << name;
    EXPECT_EQ(split->first, stem);
    EXPECT_EQ(split->second, suffix);
  }
  EXPECT_EQ(beamreport::StudyTableStems().size(), 11u);
}

TEST(RunNames, FromTheResultFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/SAVE_PiN_run32.root", "PiN_run32"},
      {"SAVE_mat2_PiN_run3.root", "PiN_run3 (mat 2)"},
      {"SAVE_PiN_run7_sipm.root", "PiN_run7_sipm"},
      {"results.root", "results"},
      {"SAVE_int_p_run01.root_plots", "int_p_run01.root_plots"},
  };
  for (const auto& [file, name] : cases) EXPECT_EQ(beamreport::RunNameOf(file), name) << file;
}

TEST(RunSummary, SixEntriesInWordsAndUnits) {
  const auto lines = beamreport::ExplainBeamInfo({0, 6000, 1500.5, 4.2e7, 3.3e8, 9.25}, 3000);
  auto line = [&](const std::string& quantity) {
    for (const auto& l : lines)
      if (l.quantity == quantity) return l;
    ADD_FAILURE() << "no line " << quantity;
    return beamreport::SummaryLine{};
  };
  EXPECT_EQ(line("Beam-on samples").value, "6000 (2 s)");
  EXPECT_EQ(line("Beam width (FWHM)").value, "9.25");
  EXPECT_EQ(line("Beam width (FWHM)").unit, "mm");
  EXPECT_EQ(line("IC1 integral").value, "4.2e+07");
  EXPECT_EQ(line("IC1 integral").unit, "particles");
  EXPECT_EQ(line("IC1 per beam-on sample").value, "7000");
  EXPECT_EQ(line("Complete integral").unit, "ADC counts");
  EXPECT_EQ(line("Signal spread").value, "1500.5");
  for (const auto& l : lines) EXPECT_FALSE(l.meaning.empty()) << l.quantity;
}

TEST(RunSummary, AShortVectorIsShownAsSuchAndNoSampleGivesNoRate) {
  const auto lines = beamreport::ExplainBeamInfo({0, 0, 1}, 3000);
  bool note = false, rate = false;
  for (const auto& l : lines) {
    note |= l.quantity == "Note" && l.value == "3 entries";
    rate |= l.quantity == "IC1 per beam-on sample";
    if (l.quantity == "Beam width (FWHM)") {
      EXPECT_EQ(l.value, "nan");
    }
  }
  EXPECT_TRUE(note);
  EXPECT_FALSE(rate) << "no division by zero beam-on samples";
}

// A run without an accepted sample has no beam to describe, and an IC1 integral of 0 no IC data:
// said in words, not shown as numbers.
TEST(RunSummary, ValuesThatMeanNothingAreSaidToMeanNothing) {
  struct Case {
    std::vector<double> beaminfo;
    const char *samples, *spread, *ic1, *width;
    bool rate;
  };
  const Case cases[] = {
      {{0, 0, 12.5, 0, 3.3e8, 4.36}, "0 (no beam)", "no beam", "no IC data", "no beam", false},
      {{0, 0, 12.5, 4.2e7, 3.3e8, 4.36}, "0 (no beam)", "no beam", "4.2e+07", "no beam", false},
      {{0, 6000, 1500.5, 0, 3.3e8, 9.25}, "6000 (2 s)", "1500.5", "no IC data", "9.25", false},
      {{0, 6000, 1500.5, 4.2e7, 3.3e8, 9.25}, "6000 (2 s)", "1500.5", "4.2e+07", "9.25", true},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> shown;
    for (const auto& l : beamreport::ExplainBeamInfo(c.beaminfo, 3000)) shown[l.quantity] = l.value;
    EXPECT_EQ(shown["Beam-on samples"], c.samples);
    EXPECT_EQ(shown["Signal spread"], c.spread);
    EXPECT_EQ(shown["IC1 integral"], c.ic1);
    EXPECT_EQ(shown["Beam width (FWHM)"], c.width);
    EXPECT_EQ(shown.count("IC1 per beam-on sample") == 1, c.rate) << c.samples << " " << c.ic1;
    // Entry 0 is never accumulated by the analysis.
    EXPECT_EQ(shown["Integrated signal"], "0 (not accumulated)");
  }
}

TEST(PageText, NamesAreEscapedForPagesAddressesAndFileNames) {
  EXPECT_EQ(beamreport::HtmlEscape("<b>\"x\" & 'y'</b>"), "&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;");
  EXPECT_EQ(beamreport::UrlComponent("files/signal over time;1&x=#"), "files/signal%20over%20time%3B1%26x%3D%23");
  EXPECT_EQ(beamreport::Slug("signal over time"), "signal_over_time");
  EXPECT_EQ(beamreport::Slug("a/b;2"), "a_b_2");
  EXPECT_EQ(beamreport::Slug(""), "unnamed");
}

TEST(Numbers, OrdinaryMagnitudesPlainOthersWithExponent) {
  const std::pair<double, const char*> cases[] = {{0, "0"}, {9.016, "9.016"}, {13233, "13233"}, {4.38262e7, "4.38262e+07"},
                                                  {3.5e-6, "3.5000e-06"}, {2e9, "2.0000e+09"}, {std::nan(""), "nan"},
                                                  {-INFINITY, "-inf"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(beamreport::FormatNumber(value), text) << value;
}

}  // namespace
