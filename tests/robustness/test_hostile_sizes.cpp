// Sizes in a file are claims: a key, basket or record claiming gigabytes, a tree or histogram
// whose header claims more than it holds. Reading such a file reports the bad size and never
// allocates what the claim asks for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>

#include "TFile.h"
#include "TGraph.h"
#include "TH1D.h"
#include "TKey.h"
#include "TTree.h"
#include "TVectorD.h"
#include "TestFiles.h"

// Every allocation of this test program goes through here, so that a test can see the largest
// one a read asked for. All forms are replaced, so that each allocation and its release pair up.
namespace {
std::atomic<size_t> gLargestAllocation{0};

void* TrackedAllocation(std::size_t size) noexcept {
  size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  return std::malloc(size ? size : 1);
}
void* TrackedAllocationOrThrow(std::size_t size) {
  if (void* p = TrackedAllocation(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// GCC cannot see that the replaced operator new allocates with malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return TrackedAllocationOrThrow(size); }
void* operator new[](std::size_t size) { return TrackedAllocationOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TrackedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TrackedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr size_t kMegabyte = 1 << 20;

using Bytes = std::vector<char>;

using testfiles::Big32;
using testfiles::SetBig32;
void SetBig64(Bytes& b, size_t at, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(b.data() + at, &v, 8);
}

// Every place where `pattern` occurs.
std::vector<size_t> FindAll(const Bytes& b, const Bytes& pattern) {
  std::vector<size_t> at;
  for (auto it = b.begin(); (it = std::search(it, b.end(), pattern.begin(), pattern.end())) != b.end(); ++it)
    at.push_back(static_cast<size_t>(it - b.begin()));
  return at;
}

// A key's header is stored twice: in front of its record and in its directory's keys list. Both
// copies begin with the same bytes.
std::vector<size_t> KeyHeaderCopies(const Bytes& b, Long64_t seekKey, Int_t keylen) {
  const Bytes head(b.begin() + seekKey, b.begin() + seekKey + keylen);
  return FindAll(b, head);
}

constexpr Long64_t kTreeEntries = 4321;

// One file of each kind of object the programs read, compressed or not.
std::string WriteSample(const testfiles::ScratchDir& dir, const char* name, int compression) {
  const std::string path = dir.File(name);
  TFile f(path.c_str(), "RECREATE", "", compression);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(0, 1);
  TVectorD vector(4000);
  for (int i = 0; i < 4000; ++i) vector[i] = uniform(random);
  vector.Write("vector");
  auto* tree = new TTree("t", "t");
  double x = 0;
  int n = 0;
  tree->Branch("x", &x, "x/D");
  tree->Branch("n", &n, "n/I");
  for (Long64_t i = 0; i < kTreeEntries; ++i) {
    x = uniform(random);
    n = static_cast<int>(i);
    tree->Fill();
  }
  tree->Write();
  auto* histogram = new TH1D("histogram", "", 100, 0, 1);  // the file owns it
  for (int i = 0; i < 1000; ++i) histogram->Fill(uniform(random));
  histogram->Write();
  TGraph graph(50);
  for (int i = 0; i < 50; ++i) graph.SetPoint(i, i, uniform(random));
  graph.Write("graph");
  f.Close();
  return path;
}

struct Located {
  Long64_t seek = 0;
  Int_t keylen = 0;
  Int_t nbytes = 0;
};
Located LocateKey(const std::string& path, const char* name) {
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  TKey* key = f ? f->GetKey(name) : nullptr;
  if (!key) return {};
  return {key->GetSeekKey(), key->GetKeylen(), key->GetNbytes()};
}
Located LocateFirstBasket(const std::string& path) {
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  auto* tree = f ? f->Get<TTree>("t") : nullptr;
  TBranch* branch = tree ? tree->GetBranch("x") : nullptr;
  if (!branch) return {};
  return {branch->GetBasketSeek(0), 0, branch->GetBasketBytes(0)};
}

// Block headers that claim 16 MB each from one byte of payload, as many as fit in `room` bytes.
// Returns the total they claim.
uint64_t ForgeBlocks(Bytes& b, size_t at, size_t room) {
  const size_t blocks = std::min<size_t>(room / 10, 127);  // 127 x 16 MB stays below 2 GB
  for (size_t k = 0; k < blocks; ++k) {
    char* h = b.data() + at + 10 * k;
    const char header[10] = {'Z', 'L', 8, 1, 0, 0, '\xff', '\xff', '\xff', 0};
    std::memcpy(h, header, 10);
  }
  return static_cast<uint64_t>(blocks) * 0xffffff;
}

struct HostileCase {
  const char* what;
  int compression;
  // Damages the file's bytes; false when the place to damage was not found.
  std::function<bool(Bytes&, const std::string& path)> damage;
  const char* message;  // what the report says
};

class HostileSizes : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSizes, AreReportedWithoutAllocatingThem) {
  const HostileCase& c = GetParam();
  testfiles::ScratchDir dir;
  const std::string intact = WriteSample(dir, "intact.root", c.compression);
  Bytes bytes = testfiles::ReadAll(intact);
  ASSERT_TRUE(c.damage(bytes, intact)) << "the place to damage was not found";
  const std::string path = dir.File("hostile.root");
  testfiles::WriteAll(path, bytes);

  ::testing::internal::CaptureStderr();
  gLargestAllocation = 0;
  {
    std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
    ASSERT_TRUE(f);
    for (const char* name : {"vector", "t", "histogram", "graph"}) {
      TObject* obj = f->Get(name);
      if (auto* tree = dynamic_cast<TTree*>(obj)) {
        // Every entry holds bytes: one that reads none ends the loop (a count it cannot keep).
        for (Long64_t i = 0; i < tree->GetEntries(); ++i)
          if (tree->GetEntry(i, 1) <= 0) break;
      } else {
        delete obj;
      }
    }
  }
  const size_t largest = gLargestAllocation;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  // The sample's own records are below 100 kB; one forged block may cost its 16 MB.
  EXPECT_LT(largest, 20 * kMegabyte);
}

const HostileCase kCases[] = {
    {"key claiming a 2 GB record", 1,
     [](Bytes& b, const std::string& path) {
       const Located key = LocateKey(path, "vector");
       const auto copies = KeyHeaderCopies(b, key.seek, key.keylen);
       if (copies.size() != 2) return false;
       for (size_t at : copies) SetBig32(b, at, 0x7ff00000u);
       return true;
     },
     "points outside the file"},
    {"key claiming a 2 GB object in forged compression blocks", 1,
     [](Bytes& b, const std::string& path) {
       const Located key = LocateKey(path, "vector");
       const auto copies = KeyHeaderCopies(b, key.seek, key.keylen);
       if (copies.size() != 2 || key.nbytes - key.keylen < 1300) return false;
       const uint64_t claimed = ForgeBlocks(b, static_cast<size_t>(key.seek + key.keylen),
                                            static_cast<size_t>(key.nbytes - key.keylen));
       for (size_t at : copies) SetBig32(b, at + 6, static_cast<uint32_t>(claimed));  // fObjlen
       return true;
     },
     "cannot decompress vector"},
    {"basket claiming a 2 GB buffer in forged compression blocks", 1,
     [](Bytes& b, const std::string& path) {
       const Located basket = LocateFirstBasket(path);
       if (basket.seek <= 0) return false;
       const size_t keylen = (static_cast<unsigned char>(b[static_cast<size_t>(basket.seek) + 14]) << 8) |
                             static_cast<unsigned char>(b[static_cast<size_t>(basket.seek) + 15]);
       const size_t stored = static_cast<size_t>(basket.nbytes) - keylen;
       if (stored < 1300) return false;
       const uint64_t claimed = ForgeBlocks(b, static_cast<size_t>(basket.seek) + keylen, stored);
       SetBig32(b, static_cast<size_t>(basket.seek) + 6, static_cast<uint32_t>(claimed));  // fObjlen
       return true;
     },
     "cannot decompress basket 0"},
    {"tree whose header claims 68 billion entries", 0,
     [](Bytes& b, const std::string&) {
       Bytes entries(8, 0);
       SetBig64(entries, 0, kTreeEntries);
       const auto found = FindAll(b, entries);
       if (found.empty()) return false;
       SetBig64(b, found.front(), 1ULL << 36);  // the tree's own count comes before its branches'
       return true;
     },
     "claims 68719476736 entries but its branches hold 4321"},
    {"branch whose header claims 68 billion entries", 0,
     [](Bytes& b, const std::string&) {
       Bytes entries(8, 0);
       SetBig64(entries, 0, kTreeEntries);
       const auto found = FindAll(b, entries);
       // The tree's count, then per branch its last entry number and its count.
       if (found.size() < 3) return false;
       SetBig64(b, found.front(), 1ULL << 36);
       SetBig64(b, found[2], 1ULL << 36);
       return true;
     },
     "branch x claims 68719476736 entries but its baskets hold 4321"},
    {"histogram whose axis claims 268 million bins", 0,
     [](Bytes& b, const std::string& path) {
       const Located key = LocateKey(path, "histogram");
       if (key.seek <= 0) return false;
       // The x axis's bin count (100) follows its name "xaxis" and attributes: the first
       // big-endian 100 in the record after the name.
       const Bytes name = {'x', 'a', 'x', 'i', 's'};
       Bytes record(b.begin() + key.seek, b.begin() + key.seek + key.nbytes);
       const auto names = FindAll(record, name);
       if (names.empty()) return false;
       for (size_t at = names.front(); at + 4 <= record.size(); ++at)
         if (Big32(record, at) == 100) {
           SetBig32(b, static_cast<size_t>(key.seek) + at, 1u << 28);
           return true;
         }
       return false;
     },
     "inconsistent"},
    {"graph claiming 268 million points", 0,
     [](Bytes& b, const std::string& path) {
       const Located key = LocateKey(path, "graph");
       if (key.seek <= 0) return false;
       // fNpoints (50) right before the first array's presence flag.
       Bytes record(b.begin() + key.seek, b.begin() + key.seek + key.nbytes);
       const Bytes points = {0, 0, 0, 50, 1};
       const auto found = FindAll(record, points);
       if (found.empty()) return false;
       SetBig32(b, static_cast<size_t>(key.seek) + found.front(), 1u << 28);
       return true;
     },
     "cannot read graph"},
};

INSTANTIATE_TEST_SUITE_P(Claims, HostileSizes, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});

}  // namespace
