// rootls as ROOT users know it: several files, -1, -l, -t, -r and their combinations, FILE:DIR,
// FILE:object and FILE:pattern, on a small file with two cycles of one key, a tree and nested
// directories; and the older forms (--json, --scan, --streamers) still there.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "TFile.h"
#include "TH1D.h"
#include "TTree.h"
#include "TestFiles.h"
#include "ToolRun.h"

namespace {

using toolrun::RunTool;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Rootls : public ::testing::Test {
 protected:
  testfiles::ScratchDir dir;
  std::string file = dir.File("keys.root");
  const std::string rootls = toolrun::Tool("rootls");

  // Objects made while the file is current belong to it (as in ROOT) and go with it.
  void SetUp() override {
    TFile f(file.c_str(), "RECREATE");
    auto* h1 = new TH1D("h1", "first", 10, 0, 1);
    h1->Write();
    h1->Fill(0.5);
    h1->Write();  // a second cycle
    for (const auto& [name, title] : {std::pair{"h2", "second"}, {"hpx", "p_{x}"}, {"other", "not an h"}})
      (new TH1D(name, title, 10, 0, 1))->Write();
    double x = 0;
    int n = 0;
    auto* t = new TTree("t", "a tree");
    t->Branch("x", &x, "x/D");
    t->Branch("n", &n, "n/I");
    for (n = 0; n < 3; ++n) x = 0.5 * n, t->Fill();
    t->Write();
    TDirectory* sub = f.mkdir("sub", "a directory");
    sub->cd();
    (new TH1D("h3", "in sub", 10, 0, 1))->Write();
    sub->mkdir("deep")->cd();
    (new TH1D("h4", "in deep", 10, 0, 1))->Write();
    f.mkdir("subway")->cd();
    (new TH1D("k", "in subway", 10, 0, 1))->Write();
    f.cd();
    f.Close();
  }
};

TEST_F(Rootls, NamesOneALineOrInColumnsOnATerminal) {
  const std::vector<std::string> names = {"h1", "h2", "hpx", "other", "t", "sub", "subway"};
  // Each name once, in file order; -1 and a pipe give the same.
  for (const std::vector<std::string>& args : {std::vector<std::string>{rootls, file}, {rootls, "-1", file}}) {
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), names) << r.out;
  }
  // A terminal 30 wide: columns filled top to bottom ("subway" is the widest, 6 + 2 a column).
  auto r = RunTool({rootls, file}, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"h1      hpx     t       subway", "h2      other   sub"})) << r.out;
  r = RunTool({rootls, "-1", file}, 30);
  EXPECT_EQ(Lines(r.out), names) << r.out;
}

TEST_F(Rootls, LongFormHasRootsColumnsAndSizesOnlyWhenAsked) {
  auto r = RunTool({rootls, "-l", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 8u) << r.out;  // both cycles of h1
  const std::regex row(R"re(^(\w+) +([A-Z][a-z]{2} \d\d \d\d:\d\d \d{4})  (\S+;\d+) +"(.*)"$)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, row)) << lines[0];
  EXPECT_EQ(m[1], "TH1D");
  EXPECT_EQ(m[3], "h1;2");
  EXPECT_EQ(m[4], "first");
  const size_t dateAt = static_cast<size_t>(m.position(2));
  ASSERT_TRUE(std::regex_match(lines[1], m, row)) << lines[1];
  EXPECT_EQ(m[3], "h1;1");
  ASSERT_TRUE(std::regex_match(lines[3], m, row)) << lines[3];
  EXPECT_EQ(m[4], "p_{x}");
  // The columns line up: every date starts where the first does.
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line.substr(dateAt), std::regex("^[A-Z][a-z]{2} "))) << line;

  r = RunTool({rootls, "-l", "--sizes", file + ":sub"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto sized = Lines(r.out);
  ASSERT_EQ(sized.size(), 3u) << r.out;
  EXPECT_TRUE(std::regex_match(sized[0], std::regex(R"(^CLASS +DATE +NAME;CYCLE +STORED +OBJECT +RATIO +POSITION +TITLE$)"))) << sized[0];
  EXPECT_TRUE(std::regex_match(sized[1], std::regex(R"re(^TH1D +.{17} +h3;1 +\d+ +\d+ +\d+\.\d\d +\d+ +"in sub"$)re"))) << sized[1];
}

TEST_F(Rootls, TreesRecursionAndCombinedFlags) {
  auto r = RunTool({rootls, "-t", file + ":t"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"re(^TTree .* t;1 +"a tree"$)re"))) << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(^  x +x/D \(Double_t\) +3 entries$)"))) << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(^  n +n/I \(Int_t\) +3 entries$)"))) << lines[2];

  // -r: subdirectories below their key, indented; "-lr" is "-l -r".
  r = RunTool({rootls, "-r", file + ":sub*"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"sub :", "h3", "deep", "  h4", "", "subway :", "k"})) << r.out;
  const auto combined = RunTool({rootls, "-lr", file}), apart = RunTool({rootls, "-l", "-r", file});
  EXPECT_EQ(combined.status, 0) << combined.err;
  EXPECT_EQ(combined.out, apart.out);
  EXPECT_NE(combined.out.find("\n    TH1D  "), std::string::npos) << combined.out;  // h4, two levels down
  EXPECT_EQ(RunTool({rootls, "-1tr", file}).out, RunTool({rootls, "-t", "-r", file}).out);
}

TEST_F(Rootls, PathsObjectsAndPatterns) {
  struct Case {
    std::string path;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"sub", {"h3", "deep"}},              // a directory: its keys
      {"sub/deep", {"h4"}},
      {"/sub/deep/", {"h4"}},               // slashes around do not matter
      {"hpx", {"hpx"}},                     // an object: its key
      {"h*", {"h1", "h2", "hpx"}},          // objects matching
      {"h?", {"h1", "h2"}},
      {"[ho]*", {"h1", "h2", "hpx", "other"}},
      {"s*/h?", {"h3"}},                    // wildcards in the directory part
      {"*", {"h1", "h2", "hpx", "other", "t", "", "sub :", "h3", "deep", "", "subway :", "k"}},
  };
  for (const Case& c : cases) {
    const auto r = RunTool({rootls, file + ":" + c.path});
    EXPECT_EQ(r.status, 0) << c.path << ": " << r.err;
    EXPECT_EQ(Lines(r.out), c.lines) << c.path << ":\n" << r.out;
  }
  // A cycle picks one key of two.
  auto r = RunTool({rootls, "-l", file + ":h1;1"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_NE(r.out.find(" h1;1 "), std::string::npos) << r.out;
  // Nothing matching is an error naming the pattern.
  for (const char* path : {"nothere", "sub/x*", "h1;7"}) {
    r = RunTool({rootls, file + ":" + path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_NE(r.err.find(std::string("nothing matches ") + path), std::string::npos) << r.err;
  }
}

TEST_F(Rootls, SeveralFilesEachUnderItsNameAndAMissingOneFails) {
  const std::string graphs = testfiles::Genuine("graphs.root");
  auto r = RunTool({rootls, file + ":sub", graphs});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{file + ":sub :", "h3", "deep", "", graphs + " :", "tg", "tge", "tgae"}))
      << r.out;
  // The files after an unreadable one are still listed.
  r = RunTool({rootls, dir.File("missing.root"), graphs});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.root: cannot be read as a ROOT file"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("tgae"), std::string::npos) << r.out;
}

TEST_F(Rootls, CommandLineErrorsHelpAndTheOtherViews) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOut, inErr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "-l,--longListing", ""},
      {{"--version"}, 0, "rootls ", ""},
      {{"-x", file}, 2, "", "usage: rootls"},
      {{"--bogus", file}, 2, "", "--bogus"},
      {{}, 2, "", "usage: rootls"},
      {{"--json", file, "hpx"}, 0, "\"fTitle\":\"p_{x}\"", ""},
      {{"--json", file, "sub/h3"}, 0, "\"fTitle\":\"in sub\"", ""},
      {{"--scan", file, "t", "n"}, 0, "entry\tn\n0\t0\n1\t1\n2\t2\n", ""},
      {{"--scan", file, "t", "nope"}, 1, "", "has no branch nope"},
      {{"--streamers", file}, 0, "TH1D", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {rootls};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool(args);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << what << ":\n" << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << what << ":\n" << r.err;
  }
}

}  // namespace
