// The file's low-level writes: records that follow one another are gathered and handed to the
// system together. What a reader sees, during the writing and on disk, is what was written, in
// the order it was written; a write that fails inside a gathered one is reported like any other.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TFile.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

// Far behind the records of the file itself, which stay below it.
constexpr Long64_t kBase = 8 << 20;

TEST(WritePath, ReadersSeeEveryWriteInOrderBeforeAndAfterClose) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("writes.root");
  std::vector<char> model;  // the bytes from kBase on, as they must read
  std::mt19937 rng(20261221);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto* f = new TFile(path.c_str(), "RECREATE", "", 0);
  size_t end = 0;  // where the last write ended, relative to kBase
  std::vector<char> bytes;
  for (int step = 0; step < 4000; ++step) {
    const size_t kind = below(100);
    size_t at, n;
    if (kind < 50) {
      at = end, n = 1 + below(20000);  // continues the last write
    } else if (kind < 65) {
      n = 1 + below(4096), at = end > n ? end - n - below(std::min<size_t>(end - n, 65536)) : 0;  // just behind it
    } else if (kind < 75) {
      at = below(6 << 20), n = 1 + below(40000);  // anywhere
    } else if (kind < 78) {
      at = below(6 << 20), n = (1 << 20) + below(2 << 20);  // larger than what is gathered
    } else {
      if (model.empty()) continue;
      const size_t from = below(model.size());
      const size_t len = 1 + below(std::min<size_t>(model.size() - from, 3 << 20));
      bytes.assign(len, 0x55);
      ASSERT_TRUE(f->ReadBuffer(bytes.data(), kBase + static_cast<Long64_t>(from), static_cast<Long64_t>(len)))
          << "step " << step;
      ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), model.begin() + static_cast<long>(from)))
          << "step " << step << ": " << len << " bytes read at " << from;
      continue;
    }
    bytes.resize(n);
    for (char& c : bytes) c = static_cast<char>(rng());
    ASSERT_TRUE(f->WriteBuffer(bytes.data(), static_cast<Long64_t>(n), kBase + static_cast<Long64_t>(at)));
    if (model.size() < at + n) model.resize(at + n, 0);
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<long>(at));
    end = at + n;
  }
  EXPECT_FALSE(f->GetWriteError());
  f->Close();
  EXPECT_FALSE(f->GetWriteError());
  delete f;
  const std::vector<char> disk = testfiles::ReadAll(path);
  ASSERT_EQ(disk.size(), static_cast<size_t>(kBase) + model.size());
  EXPECT_TRUE(std::equal(model.begin(), model.end(), disk.begin() + kBase));
  // The file's own records are intact below.
  std::unique_ptr<TFile> back(TFile::Open(path.c_str()));
  ASSERT_TRUE(back);
}

// A tree of `megabytes` of uncompressed baskets written into `path` under a file-size limit, in
// a child process. Returns what it printed on standard error.
std::string WriteTreeUnderLimit(const std::string& path, double megabytes, rlim_t limit, int* exitStatus) {
  return testfiles::StderrOfChild(
      [&] {
        struct rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        auto* f = new TFile(path.c_str(), "RECREATE", "", 0);
        auto* t = new TTree("t", "t");
        double x = 0;
        t->Branch("x", &x, "x/D");
        for (long i = 0; i < static_cast<long>(megabytes * 1e6 / 8); ++i, x += 1) t->Fill();
        t->Write();
        f->Close();
        const bool failed = f->GetWriteError();
        delete f;
        return failed ? 3 : 0;
      },
      exitStatus);
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WritePath, AFailureInsideGatheredWritesIsReportedAndTheEarlierFileKept) {
  struct Case {
    const char* what;
    double megabytes;
    rlim_t limit;
    bool basketReported;  // the failing hand-over was made by a basket's write
  };
  const Case cases[] = {
      {"the bytes held fail at Close", 0.4, 256 << 10, false},
      {"a later basket hands the held bytes over and fails", 3.0, 1536 << 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testfiles::ScratchDir dir;
    const std::string path = dir.File("limited.root");
    const std::vector<char> earlier(1000, 'e');
    testfiles::WriteAll(path, earlier);
    int status = 0;
    const std::string err = WriteTreeUnderLimit(path, c.megabytes, c.limit, &status);
    EXPECT_EQ(status, 3) << err;
    EXPECT_EQ(Occurrences(err, "error writing to file " + path), 1u) << err;
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_EQ(err.find("could not be written") != std::string::npos, c.basketReported) << err;
    EXPECT_NE(err.find("it is not put in place, an earlier file of that name is kept"), std::string::npos) << err;
    EXPECT_EQ(testfiles::ReadAll(path), earlier);
  }
}

}  // namespace
