// Keys written in a batch (compressed on the layer's threads, committed in order) give the file
// that writing them one by one gives, byte for byte, whatever happens inside the batch; a failed
// write inside a batch is reported and the file is not put in place.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ImplicitMT.h"
#include "JsrootCheck.h"
#include "KeyBatch.h"
#include "TError.h"
#include "TFile.h"
#include "TH1D.h"
#include "TKey.h"
#include "TNamed.h"
#include "TROOT.h"
#include "TTree.h"
#include "TVectorD.h"
#include "TestFiles.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Readings of a noisy detector: compressible, but not to nothing.
TVectorD Readings(Int_t n, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> noise(200.0, 3.0);
  TVectorD v(n);
  for (Int_t i = 0; i < n; ++i) v[i] = std::round(noise(engine));
  return v;
}

bool SameValues(const TVectorD& a, const TVectorD& b) {
  return a.GetNrows() == b.GetNrows() &&
         std::equal(a.GetMatrixArray(), a.GetMatrixArray() + a.GetNrows(), b.GetMatrixArray());
}

// 2.5 M doubles: two compression blocks.
constexpr Int_t kLargeRows = 2'500'000;

struct Options {
  unsigned threads;
  bool batch;
};

// Objects of every size (a title under 256 bytes stays uncompressed, a histogram of one block,
// vectors of two), a second cycle, an overwrite, a Get, a subdirectory and a tree whose baskets are
// compressed on the threads too, written in this order with or without a batch.
void WriteMix(const std::string& path, const Options& options) {
  if (options.threads > 1) ROOT::EnableImplicitMT(options.threads);
  else ROOT::DisableImplicitMT();
  TFile file(path.c_str(), "RECREATE", "", 1);
  rootlite::io::KeyBatch batch(options.batch ? &file : nullptr);
  TNamed("note", "a short title").Write();
  auto* h = new TH1D("h", "one block", 100000, 0, 1);
  std::mt19937_64 engine(7);
  std::normal_distribution<double> x(0.5, 0.1);
  for (int i = 0; i < 200000; ++i) h->Fill(x(engine));
  h->Write();
  Readings(kLargeRows, 1).Write("large");
  auto* tree = new TTree("t", "t");
  double value = 0;
  tree->Branch("value", &value, "value/D", 4000);
  // Baskets finished before and after queued keys.
  for (int round = 0; round < 3; ++round) {
    Readings(2000 + round, 10 + round).Write("between");  // cycles 1, 2, 3
    for (int i = 0; i < 2000; ++i) {
      value = x(engine);
      tree->Fill();
    }
  }
  h->Fill(0.25);
  h->Write("", TObject::kOverwrite);
  auto* read = file.Get<TVectorD>("large");
  EXPECT_TRUE(read && SameValues(*read, Readings(kLargeRows, 1)));
  delete read;
  TDirectory* sub = file.mkdir("sub");
  sub->cd();
  Readings(kLargeRows, 2).Write("inside");
  file.cd();
  Readings(300, 3).Write("last");
  tree->Write();
  file.Close();
  ROOT::DisableImplicitMT();
}

class KeyBatchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    // The file's name is part of its bytes: every write goes to the same relative name.
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
  }
  void TearDown() override { std::filesystem::current_path(saved_); }
  std::string Write(const Options& options) {
    WriteMix("mix.root", options);
    const std::string bytes = Contents("mix.root");
    std::filesystem::remove("mix.root");
    return bytes;
  }
  testfiles::ScratchDir dir_;
  std::filesystem::path saved_;
};

TEST_F(KeyBatchFile, GivesTheBytesOfKeyByKeyWritesOnOneAndFourThreads) {
  const std::string keyByKey = Write({1, false});
  ASSERT_GT(keyByKey.size(), 100000u);
  for (const Options options : {Options{1, true}, Options{4, false}, Options{4, true}}) {
    SCOPED_TRACE(std::to_string(options.threads) + (options.batch ? " threads, batch" : " threads, key by key"));
    EXPECT_TRUE(Write(options) == keyByKey);
  }
}

TEST_F(KeyBatchFile, IsReadBackByTheLayerAndByJsroot) {
  WriteMix("mix.root", {4, true});
  {
    TFile file("mix.root");
    std::vector<std::string> keys;
    for (TObject* o : *file.GetListOfKeys()) {
      auto* key = static_cast<TKey*>(o);
      keys.push_back(std::string(key->GetName()) + ";" + std::to_string(key->GetCycle()));
    }
    // The overwritten histogram's key leaves its place: the new one goes to the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"note;1", "large;1", "between;3", "between;2", "between;1", "h;1",
                                              "sub;1", "last;1", "t;1"}));
    auto* inside = file.Get<TVectorD>("sub/inside");
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(SameValues(*inside, Readings(kLargeRows, 2)));
    delete inside;
    auto* h = file.Get<TH1D>("h");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetEntries(), 200001);
  }
  const std::string diff = JsrootCrosscheck(
      dir_.File("mix.root"),
      R"({"objects": [{"name": "h;1", "expect": {"fEntries": 200001, "fXaxis": {"fNbins": 100000}}},
                      {"name": "large;1", "expect": {"fNrows": )" + std::to_string(kLargeRows) + R"(}},
                      {"name": "sub/inside;1", "expect": {"fNrows": )" + std::to_string(kLargeRows) + R"(}},
                      {"name": "last;1", "expect": {"fElements": )" + jsroot_json::Array(std::span<const double>(
          Readings(300, 3).GetMatrixArray(), 300)) + R"(}}],
          "trees": [{"name": "t;1", "entries": 6000}],
          "readAll": true})");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// What looks at the file's keys inside a batch sees every write made before it.
TEST_F(KeyBatchFile, WhatLooksAtTheKeysSeesTheQueuedWrites) {
  struct Look {
    const char* what;
    std::function<bool(TFile&)> sees;  // whether the two writes below are there
  };
  const std::vector<Look> looks = {
      {"GetListOfKeys", [](TFile& f) { return f.GetListOfKeys()->GetSize() == 2; }},
      {"GetKey", [](TFile& f) { return f.GetKey("large") && f.GetKey("small"); }},
      {"Get", [](TFile& f) { return std::unique_ptr<TObject>(f.Get("large")) != nullptr; }},
      {"Delete", [](TFile& f) {
         f.Delete("large;1");
         return f.GetListOfKeys()->GetSize() == 1;
       }},
      {"mkdir", [](TFile& f) {  // the directory's key comes after them
         f.mkdir("sub");
         TList* keys = f.GetListOfKeys();
         return keys->GetSize() == 3 && std::string(keys->At(2)->GetName()) == "sub";
       }},
  };
  ROOT::EnableImplicitMT(4);
  for (const Look& look : looks) {
    SCOPED_TRACE(look.what);
    TFile file("look.root", "RECREATE", "", 1);
    rootlite::io::KeyBatch batch(&file);
    Readings(kLargeRows, 5).Write("large");
    TNamed("small", "title").Write();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(look.sees(file));
    ::testing::internal::GetCapturedStderr();
  }
  ROOT::DisableImplicitMT();
}

// The first failed write is reported as without a batch; the file does not replace the earlier
// one of its name.
TEST_F(KeyBatchFile, AWriteFailureInsideABatchIsReportedAndTheFileIsNotPutInPlace) {
  { std::ofstream("mix.root") << "earlier result"; }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 1 << 20;  // the large vectors do not fit
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool writeError = false;
  {
    ROOT::EnableImplicitMT(4);
    TFile file("mix.root", "RECREATE", "", 1);
    {
      rootlite::io::KeyBatch batch(&file);
      for (int i = 0; i < 8; ++i) Readings(kLargeRows / 4, 20 + i).Write(("part" + std::to_string(i)).c_str());
      EXPECT_FALSE(batch.Commit());
    }
    writeError = file.GetWriteError();
    file.Close();
    ROOT::DisableImplicitMT();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(writeError);
  const std::string reported = "error writing to file mix.root";
  ASSERT_NE(err.find(reported), std::string::npos) << err;
  EXPECT_EQ(err.find(reported, err.find(reported) + 1), std::string::npos) << "reported more than once:\n" << err;
  EXPECT_NE(err.find("was not written completely"), std::string::npos) << err;
  EXPECT_EQ(Contents("mix.root"), "earlier result");
}

}  // namespace
