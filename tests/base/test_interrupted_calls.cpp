// A signal that interrupts a system call of the layer is no failure: files written and read
// while signals arrive come out the same, and no error is reported.
//
// The calls are replaced here by versions that, while switched on, fail every other call with
// EINTR (as a signal arriving while the call waits makes it fail) and cut every transfer that
// goes through to half (as a signal arriving during it does), so each of the layer's calls meets
// an interruption for certain. A second test sends real timer signals at a high rate.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "TFile.h"
#include "TH1D.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

enum Call { kOpen, kPread, kPwrite, kWrite, kFsync, kFlock, kCalls };
constexpr const char* kCallNames[kCalls] = {"open", "pread", "pwrite", "write", "fsync", "flock"};

std::atomic<bool> gInterrupting{false};
std::atomic<long> gCalls[kCalls];
std::atomic<long> gInterruptions[kCalls];

// True when this call is to fail with EINTR (errno set).
bool Interrupted(Call call) {
  if (!gInterrupting) return false;
  if (gCalls[call]++ % 2 != 0) return false;
  ++gInterruptions[call];
  errno = EINTR;
  return true;
}

size_t Shortened(size_t n) { return gInterrupting && n > 1 ? n / 2 : n; }

template <class Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return Interrupted(kOpen) ? -1 : real(path, flags, mode);
}
ssize_t pread(int fd, void* buf, size_t n, off_t pos) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return Interrupted(kPread) ? -1 : real(fd, buf, Shortened(n), pos);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t pos) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return Interrupted(kPwrite) ? -1 : real(fd, buf, Shortened(n), pos);
}
ssize_t write(int fd, const void* buf, size_t n) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return Interrupted(kWrite) ? -1 : real(fd, buf, Shortened(n));
}
int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  return Interrupted(kFsync) ? -1 : real(fd);
}
int flock(int fd, int operation) noexcept {
  static const auto real = Real<int (*)(int, int)>("flock");
  return Interrupted(kFlock) ? -1 : real(fd, operation);
}
}

namespace {

constexpr int kEntries = 20000;  // several baskets per branch

// Writes a histogram and a tree of two branches, then reads both back; every value read must be
// the one written, and nothing may be reported.
void WriteAndReadBack(const std::string& path) {
  ::testing::internal::CaptureStderr();
  {
    std::unique_ptr<TFile> out(TFile::Open(path.c_str(), "RECREATE"));
    ASSERT_TRUE(out && !out->IsZombie());
    auto* h = new TH1D("h", "profile", 64, 0, 64);
    auto* t = new TTree("t", "samples");
    Double_t x = 0;
    Int_t n = 0;
    t->Branch("x", &x, "x/D");
    t->Branch("n", &n, "n/I");
    for (n = 0; n < kEntries; ++n) {
      x = 0.25 * n;
      h->Fill(n % 64, 1.0 + n % 7);
      t->Fill();
    }
    out->Write();
    out->Close();
  }
  std::unique_ptr<TFile> in(TFile::Open(path.c_str()));
  ASSERT_TRUE(in && !in->IsZombie());
  auto* h = in->Get<TH1D>("h");
  auto* t = in->Get<TTree>("t");
  ASSERT_TRUE(h && t);
  std::vector<double> expected(64, 0.0);
  for (int n = 0; n < kEntries; ++n) expected[static_cast<size_t>(n % 64)] += 1.0 + n % 7;
  for (int bin = 1; bin <= 64; ++bin) ASSERT_EQ(h->GetBinContent(bin), expected[static_cast<size_t>(bin - 1)]) << bin;
  Double_t x = -1;
  Int_t n = -1;
  t->SetBranchAddress("x", &x);
  t->SetBranchAddress("n", &n);
  ASSERT_EQ(t->GetEntries(), kEntries);
  for (Long64_t i = 0; i < kEntries; ++i) {
    ASSERT_GT(t->GetEntry(i), 0) << i;
    ASSERT_EQ(n, i);
    ASSERT_EQ(x, 0.25 * static_cast<double>(i));
  }
  in->Close();
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages, "");
}

TEST(InterruptedCalls, EveryCallOfTheLayerIsRetried) {
  testfiles::ScratchDir dir;
  for (auto& c : gCalls) c = 0;
  for (auto& c : gInterruptions) c = 0;
  gInterrupting = true;
  WriteAndReadBack(dir.File("interrupted.root"));
  gInterrupting = false;
  // Each call the layer makes on the way met an interruption (writes through write(2) are made
  // only by other paths, so they may not have).
  for (Call call : {kOpen, kPread, kPwrite, kFsync, kFlock})
    EXPECT_GT(gInterruptions[call], 0) << kCallNames[call] << " was never interrupted";
}

std::atomic<long> gSignals{0};
void CountSignal(int) { ++gSignals; }

TEST(InterruptedCalls, TimerSignalsAtAHighRateChangeNothing) {
  testfiles::ScratchDir dir;
  struct sigaction counting{}, previous{};
  counting.sa_handler = CountSignal;
  counting.sa_flags = 0;  // no SA_RESTART: a waiting call fails with EINTR
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &counting, &previous), 0);
  const itimerval every50us{{0, 50}, {0, 50}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every50us, nullptr), 0);
  for (int round = 0; round < 4; ++round) WriteAndReadBack(dir.File("signalled-" + std::to_string(round) + ".root"));
  const itimerval stop{};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(gSignals, 100);  // the signals did arrive while the files were written and read
}

}  // namespace
