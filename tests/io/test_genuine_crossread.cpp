// Every key of every file written by a real ROOT release is read by the layer and by jsroot (the
// ROOT team's own reader), and every member the layer shows has the value jsroot reads (doubles to
// 1e-12 relative), every tree the same entries; a member jsroot reads that the layer does not show
// is reported too, so that none is dropped unseen. The few places where the two readers
// legitimately differ are listed below by name, with the reason.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../tree/TreeExpectation.h"
#include "JsonWriter.h"
#include "JsrootCheck.h"
#include "TFile.h"
#include "TKey.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

struct KnownDifference {
  const char* where;  // a regular expression matched against the checker's line
  const char* why;
};

// Where the layer's view of a member is not jsroot's, and why that is right.
const KnownDifference kKnownDifferences[] = {
    // Members that the stored (older) class version does not have: the layer shows the value ROOT
    // gives such a member when it reads that version, jsroot shows only what is stored.
    {R"(\.f[XYZ]axis\.fBits2: jsroot has no such member, expected 0$)", "TAxis before version 8 (ROOT 4 layout)"},
    {R"(\.(fBufferSize: jsroot has no such member, expected 0|fBuffer: jsroot has no such member, expected array of 0)$)",
     "TH1 before version 4 had no entry buffer"},
    {R"(\.fBinStatErrOpt: jsroot has no such member, expected 0$)", "TH1 before version 7 had no bin error option"},
    {R"(\.fStatOverflows: jsroot has no such member, expected 2$)", "TH1 before version 8 had no overflow option (kNeutral)"},
    // Status bits ROOT itself sets on reading: kIsOnHeap on every object (the non-ROOT writer of
    // the geant4 file stored the word without it), kCanDelete on every primitive of a pad.
    {R"(\.fBits: jsroot 33554432, expected 50331648$)", "kIsOnHeap, set by TObject's streamer on reading"},
    {R"(\.fPrimitives\.arr\[\d+\]\.fBits: jsroot (\d+), expected \d+$)", "kCanDelete, set on a pad's primitives on reading"},
    // A ROOT 5 function (TF1 v7 on the old TFormula) is read into the ROOT 6 function: its
    // parameters move from the old formula's fParams into a ROOT 6 TFormula (compared with the
    // stored values by the ROOT 5 test of the histogram tests); fNormalized and fNormIntegral
    // did not exist and take ROOT 6's defaults.
    {R"(^(correctedE;1 |meanetruevseest;1 \.fFunctions\.arr\[0\])\.(fNormalized|fNormIntegral|fFormula): jsroot has no such member)",
     "ROOT 5 TF1 shown as ROOT 6's"},
    {R"(^(correctedE;1 |meanetruevseest;1 \.fFunctions\.arr\[0\])\.fParams: jsroot Float64Array of 6, expected null$)",
     "ROOT 5 TF1 shown as ROOT 6's"},
    // The old formula's compiled form (operator codes, constants, the expression split into
    // parts, the parameter names as a separate array, linear parts) is rebuilt from the expression
    // when such a function is read, not kept; fNsave is the length of fSave.
    {R"(^(correctedE;1 |meanetruevseest;1 \.fFunctions\.arr\[0\])\.(fNoper|fNconst|fNumber|fNval|fNstring|fExpr|fOper|fConst|fNames|fFunctions|fLinearParts|fNsave): not in the expectation, )",
     "ROOT 5 TF1 shown as ROOT 6's"},
    // jsroot's own TCanvas reader takes the two float members of the canvas size for integers and
    // shows their bit patterns (1097859072 is the float 15).
    {R"(^c1;1 \.f[XY]sizeReal: jsroot \d+, expected \d+$)", "jsroot decodes TCanvas fXsizeReal/fYsizeReal as int"},
};

bool IsKnown(const std::string& line) {
  for (const KnownDifference& k : kKnownDifferences)
    if (std::regex_search(line, std::regex(k.where))) return true;
  return false;
}

std::string UnexplainedLines(const std::string& report) {
  std::istringstream in(report);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !IsKnown(line)) out += line + "\n";
  return out;
}

void CollectKeys(TDirectory* dir, const std::string& prefix, std::vector<std::pair<std::string, TKey*>>& keys) {
  for (TObject* o : *dir->GetListOfKeys()) {
    auto* k = static_cast<TKey*>(o);
    const std::string name = prefix + k->GetName() + ";" + std::to_string(k->GetCycle());
    if (std::string(k->GetClassName()) == "TDirectory") {
      if (auto* sub = dynamic_cast<TDirectory*>(dir->Get(name.substr(prefix.size()).c_str())))
        CollectKeys(sub, prefix + k->GetName() + "/", keys);
      continue;
    }
    keys.emplace_back(name, k);
  }
}

class EveryGenuineKey : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryGenuineKey, ReadsAsJsrootReadsIt) {
  const std::string path = testfiles::Genuine(GetParam());
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  std::vector<std::pair<std::string, TKey*>> keys;
  CollectKeys(f.get(), "", keys);
  ASSERT_FALSE(keys.empty());
  std::string objects, trees;
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStderr();
    TObject* obj = f->Get(name.c_str());
    const std::string messages = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(obj, nullptr) << messages;
    EXPECT_EQ(messages, "") << "reading it is not silent";
    if (auto* tree = dynamic_cast<TTree*>(obj)) {
      if (!trees.empty()) trees += ",";
      trees += treetest::TreeJson(tree, name);
    } else {
      rootlite::JsonWriter json;
      json.BeginObject(obj->ClassName());
      obj->DumpJSON(json);
      json.EndObject();
      if (!objects.empty()) objects += ",";
      objects += "{\"name\":" + jsroot_json::String(name) + ",\"complete\":true,\"expect\":" + json.str() + "}";
    }
    if (!obj->HasDirectoryAutoAdd() && !dynamic_cast<TTree*>(obj)) delete obj;
  }
  const std::string diff = JsrootCrosscheck(path, "{\"objects\":[" + objects + "],\"trees\":[" + trees + "]}");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(UnexplainedLines(diff), "");
}

INSTANTIATE_TEST_SUITE_P(AllTestData, EveryGenuineKey, ::testing::ValuesIn(testfiles::GenuineFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param.substr(0, info.param.size() - 5);
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
