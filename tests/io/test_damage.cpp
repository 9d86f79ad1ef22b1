// Damaged, truncated and foreign files give a message naming the file and what is wrong, and
// never a crash or a read outside the data (the suite also runs under AddressSanitizer).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "ImplicitMT.h"
#include "KeyBatch.h"
#include "TError.h"
#include "TFile.h"
#include "TKey.h"
#include "TList.h"
#include "TObjString.h"
#include "TVectorD.h"
#include "TestFiles.h"

namespace {

std::string WriteSample(const testfiles::ScratchDir& dir) {
  const std::string path = dir.File("good.root");
  TFile f(path.c_str(), "RECREATE");
  TNamed("named", "a title").Write();
  TVectorD v(4000);
  for (int i = 0; i < 4000; ++i) v[i] = i % 13;
  v.Write("vector");
  TList list;
  list.SetOwner(kTRUE);
  for (int i = 0; i < 50; ++i) list.Add(new TObjString(Form("item %d", i)));
  list.Write("list", TObject::kSingleKey);
  f.Close();
  return path;
}

// Opens `path` and reads every key; returns what was printed on standard error.
std::string OpenAndReadEverything(const std::string& path, bool* opened = nullptr) {
  ::testing::internal::CaptureStderr();
  TFile* f = TFile::Open(path.c_str());
  if (opened) *opened = f != nullptr;
  if (f) {
    std::vector<std::string> names;
    for (TObject* o : *f->GetListOfKeys()) names.push_back(std::string(o->GetName()) + ";" + std::to_string(static_cast<TKey*>(o)->GetCycle()));
    for (const std::string& n : names) f->Get(n.c_str());
    delete f;
  }
  return ::testing::internal::GetCapturedStderr();
}

Long64_t Field32(const std::vector<char>& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return static_cast<Int_t>(__builtin_bswap32(v));
}
void SetField32(std::vector<char>& bytes, size_t at, uint32_t value) {
  value = __builtin_bswap32(value);
  std::memcpy(bytes.data() + at, &value, 4);
}

TEST(DamagedFiles, EachDamageGivesAMessageNamingTheFile) {
  testfiles::ScratchDir dir;
  const std::string good = WriteSample(dir);
  const std::vector<char> bytes = testfiles::ReadAll(good);
  ASSERT_GT(bytes.size(), 1000u);
  struct Case {
    const char* what;
    std::function<std::vector<char>(std::vector<char>)> damage;
    const char* message;  // expected in the output
  };
  const size_t fBEGIN = 100;
  const Long64_t nbytesName = Field32(bytes, 28);
  const Long64_t seekKeys = Field32(bytes, static_cast<size_t>(fBEGIN + nbytesName + 26));
  const size_t keysKeylen = static_cast<size_t>((static_cast<unsigned char>(bytes[static_cast<size_t>(seekKeys) + 14]) << 8) |
                                                static_cast<unsigned char>(bytes[static_cast<size_t>(seekKeys) + 15]));
  std::unique_ptr<TFile> original(TFile::Open(good.c_str()));
  TKey* vectorKey = original->GetKey("vector");
  TKey* namedKey = original->GetKey("named");
  ASSERT_TRUE(vectorKey && namedKey);
  const size_t vectorData = static_cast<size_t>(vectorKey->GetSeekKey() + vectorKey->GetKeylen());
  const size_t namedData = static_cast<size_t>(namedKey->GetSeekKey() + namedKey->GetKeylen());
  const std::vector<Case> cases = {
      {"empty file", [](auto) { return std::vector<char>(); }, "not a ROOT file"},
      {"garbage", [](auto) { return std::vector<char>(50, 'x'); }, "not a ROOT file"},
      {"bad magic", [](auto b) { b[3] = 'X'; return b; }, "not a ROOT file"},
      {"only the header", [](auto b) { b.resize(80); return b; }, "truncated"},
      {"cut in the top directory", [](auto b) { b.resize(150); return b; }, "truncated"},
      {"cut in half", [](auto b) { b.resize(b.size() / 2); return b; }, "probably not closed"},
      {"last byte missing", [](auto b) { b.pop_back(); return b; }, "probably not closed"},
      {"keys list past the end",
       [&](auto b) { SetField32(b, static_cast<size_t>(fBEGIN + nbytesName + 26), 0x7ffffff0); return b; }, "probably not closed"},
      {"keys list count huge", [&](auto b) { SetField32(b, static_cast<size_t>(seekKeys) + keysKeylen, 0x00ffffff); return b; }, "keys list"},
      {"compressed payload damaged",
       [&](auto b) { for (size_t i = 20; i < 60; ++i) b[vectorData + 9 + i] = static_cast<char>(i * 7); return b; }, "decompress"},
      {"compressed block header lies",
       [&](auto b) { b[vectorData + 6] = static_cast<char>(0xff); b[vectorData + 7] = static_cast<char>(0xff); return b; }, "damaged"},
      {"byte count past the record", [&](auto b) { SetField32(b, namedData, 0x40000000u | 5000u); return b; }, "cannot read named"},
      {"key claims a longer object", [&](auto b) { SetField32(b, static_cast<size_t>(namedKey->GetSeekKey()) + 6, 100000); return b; }, "named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("damaged.root");
    testfiles::WriteAll(path, c.damage(bytes));
    std::string err = OpenAndReadEverything(path);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("damaged.root"), std::string::npos) << err;
  }
}

TEST(DamagedFiles, MissingFileAndDirectoryAreNamed) {
  testfiles::ScratchDir dir;
  bool opened = true;
  std::string err = OpenAndReadEverything(dir.File("nowhere.root"), &opened);
  EXPECT_FALSE(opened);
  EXPECT_EQ(err, "Error in <TFile::TFile>: file " + dir.File("nowhere.root") + " does not exist\n");
  err = OpenAndReadEverything(dir.Path().string(), &opened);
  EXPECT_FALSE(opened);
  EXPECT_NE(err.find("is a directory"), std::string::npos);
}

TEST(DamagedFiles, UnclosedFileIsRecovered) {
  // A writer that died before closing leaves objects but no keys list: they are found again.
  testfiles::ScratchDir dir;
  const std::string path = dir.File("unclosed.root");
  std::vector<char> bytes = testfiles::ReadAll(WriteSample(dir));
  std::unique_ptr<TFile> f(TFile::Open(dir.File("good.root").c_str()));
  const Long64_t keysAt = static_cast<TDirectoryFile*>(f.get())->GetSeekKeys();
  f.reset();
  bytes.resize(static_cast<size_t>(keysAt));  // everything after the objects is gone
  testfiles::WriteAll(path, bytes);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<TFile> recovered(TFile::Open(path.c_str()));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(recovered) << err;
  EXPECT_NE(err.find("successfully recovered 3 keys"), std::string::npos) << err;
  auto* v = recovered->Get<TVectorD>("vector");
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ((*v)[3999], 3999 % 13);
}

TEST(DamagedFiles, RandomCorruptionNeverCrashes) {
  testfiles::ScratchDir dir;
  const std::vector<char> bytes = testfiles::ReadAll(WriteSample(dir));
  std::mt19937 rng(12345);
  const std::string path = dir.File("mutant.root");
  for (int round = 0; round < 300; ++round) {
    std::vector<char> mutant = bytes;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) mutant[rng() % mutant.size()] = static_cast<char>(rng());
    if (round % 10 == 0) mutant.resize(rng() % mutant.size());
    testfiles::WriteAll(path, mutant);
    OpenAndReadEverything(path);
  }
  SUCCEED();
}

TEST(WriteFailures, AFullDiskIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not available";
  ::testing::internal::CaptureStderr();
  long errorsBefore = rootlite::ErrorCount();
  auto* f = new TFile("/dev/full", "RECREATE");
  TNamed("n", "t").Write();
  bool failed = f->GetWriteError();
  bool flagged = f->TestBit(TFile::kWriteError);
  delete f;
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(flagged);
  EXPECT_GT(rootlite::ErrorCount(), errorsBefore);
  EXPECT_NE(err.find("error writing to file /dev/full"), std::string::npos) << err;
}

TEST(WriteFailures, AFileSizeLimitIsReportedNotFatal) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("limited.root");
  int status = 0;
  const std::string err = testfiles::StderrOfChild(
      [&] {
        struct rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto* f = new TFile(path.c_str(), "RECREATE", "", 0);
        TVectorD v(100000);  // 800 kB, past the limit
        v.Write("v");
        bool failed = f->GetWriteError();
        delete f;
        return failed ? 3 : 0;
      },
      &status);
  ASSERT_LT(status, 128) << "killed by signal " << status - 128;
  EXPECT_EQ(status, 3);
  EXPECT_NE(err.find("error writing to file " + path), std::string::npos) << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
}

// A run's tree passes 2 GB: keys, directory records and the header switch to 64-bit seeks, also
// when the keys are queued in a batch (compressed on the threads, committed in order): each key
// takes them exactly when the file ended past 2 GB before it.
TEST(BigFiles, RoundTripPastTwoGigabytes) {
  testfiles::ScratchDir dir;
  struct statvfs fs{};
  if (statvfs(dir.Path().c_str(), &fs) != 0 || double(fs.f_bavail) * fs.f_frsize < 3.0e9)
    GTEST_SKIP() << "needs 3 GB of free disk space for a file past 2 GB; skipped";
  const std::string path = dir.File("big.root");
  const int nrows = 2 * 1024 * 1024;  // 16 MB a record
  const int nrecords = 130;           // 2.18 GB in all
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "in a batch on 4 threads" : "key by key");
    {
      if (batched) ROOT::EnableImplicitMT(4);
      TFile f(path.c_str(), "RECREATE", "", 0);
      rootlite::io::KeyBatch batch(batched ? &f : nullptr);
      TVectorD v(nrows);
      for (int r = 0; r < nrecords; ++r) {
        v[0] = r;
        v[nrows - 1] = -r;
        ASSERT_GT(v.Write(Form("v%03d", r)), 0);
      }
      EXPECT_TRUE(f.IsBigFile());
      f.Close();
      ROOT::DisableImplicitMT();
    }
    std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
    ASSERT_TRUE(f);
    EXPECT_GT(f->GetEND(), TFile::kStartBigFile);
    EXPECT_EQ(f->GetListOfKeys()->GetSize(), nrecords);
    for (TObject* o : *f->GetListOfKeys()) {
      auto* key = static_cast<TKey*>(o);
      // The records follow one another: the file ended where the key begins.
      EXPECT_EQ(key->IsBig(), key->GetSeekKey() > TFile::kStartBigFile) << key->GetName();
    }
    TKey* last = f->GetKey(Form("v%03d", nrecords - 1));
    ASSERT_TRUE(last);
    EXPECT_GT(last->GetSeekKey(), TFile::kStartBigFile);
    EXPECT_TRUE(last->IsBig());
    for (int r : {0, 100, nrecords - 1}) {
      std::unique_ptr<TVectorD> v(static_cast<TVectorD*>(f->GetKey(Form("v%03d", r))->ReadObj()));
      ASSERT_TRUE(v);
      EXPECT_EQ((*v)[0], r);
      EXPECT_EQ((*v)[nrows - 1], -r);
    }
  }
}

}  // namespace
