// The report as a reader sees it, in headless Chromium (browser_check.mjs): the index and a run
// page load without a console error, their pictures are there, the run page names its run tree
// and shows the fit tables beside their pictures, and the embedded ROOT web viewer
// lists the result file's keys and draws a canvas that is not blank. The screenshots are kept in
// the build tree (test-scratch/beamreport-screenshots) for looking at.
#include <gtest/gtest.h>

#include <memory>

#include "ReportFixture.h"
#include "TFile.h"
#include "TKey.h"
#include "TList.h"

namespace {

namespace fs = std::filesystem;

TEST(ReportInBrowser, IndexAndRunPageLoadAndTheViewerDrawsTheResultFile) {
  const reportfixture::BeamTime& bt = reportfixture::Shared();
  ASSERT_TRUE(fs::exists(bt.report / "run-PiN_run1.html"));
  const fs::path work = fs::path(BEAM_BINARY_DIR) / "test-scratch" / "beamreport-screenshots";
  fs::remove_all(work);
  fs::create_directories(work);

  // The keys as the layer lists them, "name;cycle", the form the viewer shows.
  std::string firstCanvas;
  {
    TFile file(bt.ResultFile().c_str(), "READ");
    ASSERT_TRUE(file.IsOpen());
    std::ofstream keys(work / "keys.txt");
    for (TObject* o : *file.GetListOfKeys()) {
      auto* key = static_cast<TKey*>(o);
      keys << key->GetName() << ';' << key->GetCycle() << '\n';
      if (firstCanvas.empty() && std::string(key->GetClassName()) == "TCanvas") firstCanvas = key->GetName();
    }
  }
  const auto r = reportfixture::Run("node " + reportfixture::Quote(fs::path(BEAM_SOURCE_DIR) / "tests" / "beamreport" / "browser_check.mjs") +
                                        " " + reportfixture::Quote(bt.report) + " " + reportfixture::Quote(work) +
                                        " run-PiN_run1.html " + reportfixture::Quote(work / "keys.txt") + " " + firstCanvas,
                                    work / "check.log");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
  for (const char* shot : {"index.png", "run.png", "provenance.png", "fit.png", "viewer.png", "viewer-canvas.png"})
    EXPECT_TRUE(fs::exists(work / shot)) << shot;
}

}  // namespace
