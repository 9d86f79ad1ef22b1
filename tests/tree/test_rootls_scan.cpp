// rootls --scan prints one entry a line, so its table can be read back column by column whatever
// the text values hold.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "JsrootCheck.h"
#include "TFile.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

// Stores texts with tabs, line breaks and backslashes in a tree, runs the rootls program on the
// file as a separate process, and compares its captured output line by line. The table must have
// one header and one line per entry with tabs between columns, so a control character printed raw
// would break the comparison. The file has to be closed before the program is started.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RootlsScan, TextValuesAreEscapedSoThatEachEntryIsOneLine) {
  const std::string rootls = std::string(BEAM_BINARY_DIR) + "/tools/rootls";
  // Skips instead of failing in a build without the tool.
  if (!std::filesystem::exists(rootls)) GTEST_SKIP() << "rootls is not built";
  testfiles::ScratchDir dir;
  const std::string path = dir.File("texts.root");
  struct Case { const char* stored; const char* shown; };
  const Case cases[] = {{"plain", "plain"},
                        {"tab\there", "tab\\there"},
                        {"two\nlines", "two\\nlines"},
                        {"back\\slash", "back\\\\slash"},
                        {"dos\r\nend", "dos\\r\\nend"},
                        {"\\n is not a newline", "\\\\n is not a newline"}};
  {
    TFile f(path.c_str(), "RECREATE");
    auto* tree = new TTree("t", "texts");
    char text[64] = {};
    Int_t n = 0;
    tree->Branch("text", text, "text/C");
    tree->Branch("n", &n, "n/I");
    for (const Case& c : cases) {
      // strncpy fills the rest with zeros, so a short text keeps nothing of a longer one before
      // it, and the last byte stays zero as the terminator.
      std::strncpy(text, c.stored, sizeof text - 1);
      ++n;
      tree->Fill();
    }
    tree->Write();
    f.Close();
  }
  const auto run = jsroot_check_detail::RunCapturingOutput({rootls, "--scan", path, "t"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  // Stops the test here on a wrong count, since the loop below indexes lines up to the number of
  // cases.
  ASSERT_EQ(lines.size(), 1 + std::size(cases)) << run.output;
  EXPECT_EQ(lines[0], "entry\ttext\tn");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[i + 1], std::to_string(i) + "\t" + cases[i].shown + "\t" + std::to_string(i + 1));
  // The help says how to read the escapes back.
  const auto help = jsroot_check_detail::RunCapturingOutput({rootls, "--help"});
  ASSERT_EQ(help.status, 0) << help.output;
  EXPECT_NE(help.output.find(R"(\\ \t \n \r stand for backslash, tab, newline, carriage return)"), std::string::npos)
      << help.output;
}

}  // namespace
