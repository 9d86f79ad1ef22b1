// Inputs built to make a reader loop, grow or wait for ever: a directory that contains itself or
// the top of its file, a record claiming 2 GB, a named pipe in place of a file, a recording that
// lost its line breaks. Every program ends, says which file is wrong, and stays within a modest
// amount of memory; where memory runs out all the same it says so and fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Programs.h"
#include "TFile.h"
#include "TKey.h"
#include "TNamed.h"
#include "TTree.h"
#include "TestFiles.h"

namespace robustness {
namespace {

using Bytes = std::vector<char>;

using testfiles::Big32;
using testfiles::SetBig32;

Invocation Rootls(std::vector<std::string> arguments) {
  Invocation call = Call(Program("tools", "rootls"), std::move(arguments));
  call.timeLimit = 60;
  return call;
}

// Where the records of a file with the directories "a" and "a/b" lie.
struct Layout {
  size_t topHeader = 0;  // the top directory's header (behind its key and name)
  size_t aRecord = 0, aKeylen = 0, aKeys = 0, aKeysBytes = 0;
  size_t bRecord = 0, bKeylen = 0;
};

Layout WriteNestedDirectories(const std::string& path) {
  Layout at;
  {
    TFile f(path.c_str(), "RECREATE");
    TDirectory* a = f.mkdir("a");
    TDirectory* b = a->mkdir("b");
    b->cd();
    TNamed("deep", "inside b").Write();
    f.Close();
  }
  TFile f(path.c_str());
  auto* a = dynamic_cast<TDirectoryFile*>(f.Get("a"));
  auto* b = a ? dynamic_cast<TDirectoryFile*>(a->Get("b")) : nullptr;
  if (!b) return at;
  at.topHeader = static_cast<size_t>(f.GetBEGIN() + f.GetNbytesName());
  at.aRecord = static_cast<size_t>(a->GetSeekDir());
  at.aKeylen = static_cast<size_t>(f.GetKey("a")->GetKeylen());
  at.aKeys = static_cast<size_t>(a->GetSeekKeys());
  at.bRecord = static_cast<size_t>(b->GetSeekDir());
  at.bKeylen = static_cast<size_t>(a->GetKey("b")->GetKeylen());
  const Bytes bytes = testfiles::ReadAll(path);
  at.aKeysBytes = Big32(bytes, at.aKeys);
  return at;
}

// A directory header: keys-list length at +10 and position at +26 (32-bit layout, small files).
constexpr size_t kNbytesKeysAt = 10;
constexpr size_t kSeekKeysAt = 26;

}  // namespace

// `rootls -l -r` on a directory whose keys list leads back to itself, or whose keys list is the
// top directory's: a message naming the file and the directory, status 1, and no endless descent.
TEST(HostileInputs, DirectoryCyclesEndWithAMessage) {
  const struct {
    const char* what;
    void (*forge)(Bytes&, const Layout&);
  } cases[] = {
      {"directory a lists itself in place of b",
       [](Bytes& b, const Layout& at) {
         // b's key in a's keys list becomes a copy of a's own key (same length: one-letter names).
         const Bytes aKey(b.begin() + static_cast<long>(at.aRecord), b.begin() + static_cast<long>(at.aRecord + at.aKeylen));
         const Bytes bKey(b.begin() + static_cast<long>(at.bRecord), b.begin() + static_cast<long>(at.bRecord + at.bKeylen));
         auto where = std::search(b.begin() + static_cast<long>(at.aKeys), b.begin() + static_cast<long>(at.aKeys + at.aKeysBytes),
                                  bKey.begin(), bKey.end());
         ASSERT_NE(where, b.begin() + static_cast<long>(at.aKeys + at.aKeysBytes));
         std::copy(aKey.begin(), aKey.end(), where);
       }},
      {"directory a has the top directory's keys list",
       [](Bytes& b, const Layout& at) {
         const size_t aHeader = at.aRecord + at.aKeylen;
         for (size_t field : {kNbytesKeysAt, kSeekKeysAt}) SetBig32(b, aHeader + field, Big32(b, at.topHeader + field));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testfiles::ScratchDir dir;
    const std::string path = dir.File("cycle.root");
    const Layout at = WriteNestedDirectories(path);
    ASSERT_GT(at.bRecord, 0u);
    Bytes bytes = testfiles::ReadAll(path);
    c.forge(bytes, at);
    testfiles::WriteAll(path, bytes);

    const Outcome outcome = RunProgram(Rootls({"-l", "-r", path}));
    ASSERT_TRUE(outcome.exited) << "killed by signal " << outcome.status << "\n" << outcome.err.substr(0, 2000);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("file " + path + ": directory a (at "), std::string::npos) << outcome.err.substr(0, 2000);
    EXPECT_NE(outcome.err.find("leads back to directory"), std::string::npos) << outcome.err.substr(0, 2000);
  }
}

// The StreamerInfo record's key claims 2 GB: the claim is checked against the file before any
// memory is taken for it, so reading the file costs what a small file costs.
TEST(HostileInputs, StreamerInfoClaimingTwoGigabytesIsNotAllocated) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("claim.root");
  Long64_t seekInfo = 0;
  {
    TFile f(path.c_str(), "RECREATE");
    TNamed("named", "a title").Write();
    f.Close();
  }
  {
    TFile f(path.c_str());
    seekInfo = f.GetSeekInfo();
  }
  ASSERT_GT(seekInfo, 0);
  Bytes bytes = testfiles::ReadAll(path);
  SetBig32(bytes, static_cast<size_t>(seekInfo), 0x7ff00000u);  // the record length in its key
  testfiles::WriteAll(path, bytes);

  for (const char* option : {"-l", "--streamers"}) {
    SCOPED_TRACE(option);
    const Outcome outcome = RunProgram(Rootls({option, path}));
    ASSERT_TRUE(outcome.exited) << "killed by signal " << outcome.status << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find("file " + path + ": record of StreamerInfo at " + std::to_string(seekInfo) +
                               " claims 2146435072 bytes, past the end of the file"),
              std::string::npos)
        << outcome.err;
    EXPECT_LT(outcome.peakMemoryKb, 100 * 1024) << "peak resident memory in kB";
  }
}

// A named pipe where a program expects its input would block it for ever (no one writes into
// it): each program refuses it with a message naming it, and fails.
TEST(HostileInputs, NamedPipesAreRefused) {
  testfiles::ScratchDir dir;
  const std::string d = dir.Path().string() + "/";
  std::filesystem::create_directories(d + "pin");
  std::filesystem::create_directories(d + "root");
  std::filesystem::create_directories(d + "out");
  const std::string pipes[] = {d + "pipe.root", d + "pin/PiN_run1.root", d + "fdx_run1.da2", d + "PiN_run1.csv",
                               d + "intensitylist_protons.prn"};
  for (const std::string& pipe : pipes) ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << pipe;

  const struct {
    const char* what;
    Invocation call;
    std::string message;  // on standard error, naming the pipe ("" for a program that reports on standard output)
  } cases[] = {
      {"rootls", Rootls({"-l", pipes[0]}), pipes[0] + " is a named pipe (FIFO)"},
      {"beamscan", Call(Program("beamscan", "beamscan"), {"PiN_run1.root"}, {{"BEAMSCAN_DIRNAME", d}}),
       pipes[1] + " is a named pipe (FIFO)"},
      {"framerecon", Call(Program("framerecon", "framerecon"), {d, "fdx_run1"}), pipes[2] + " is a named pipe (FIFO)"},
      {"runmerge",
       Call(Program("runmerge", "runmerge"), {"PiN_run1.csv"},
            {{"RUNMERGE_DBASENAME", d + "database.csv"}, {"RUNMERGE_DIRNAME", d}, {"RUNMERGE_OUTPUTDIRNAME", d + "out/"},
             {"RUNMERGE_DIRCSV", d}}),
       "cannot read the detector recording " + pipes[3]},
      {"ratestudy_light", Call(Program("ratestudy", "ratestudy_light"), {}, {{"RATESTUDY_DIRNAME", d}}, d), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Invocation call = c.call;
    call.timeLimit = 60;
    const Outcome outcome = RunProgram(call);
    ASSERT_TRUE(outcome.exited) << "killed by signal " << outcome.status << " (a blocked program is killed)\n"
                                << outcome.err;
    EXPECT_NE(outcome.status, 0);
    if (!c.message.empty()) {
      EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
  }
}

// A recording of 128 MB that lost its line breaks, converted under a limit of the address space
// (`ulimit -v`): the one line is longer than the text reader holds, so it is reported and dropped
// within less memory than the line takes, and the run tree is written empty as for an empty
// recording. Under a limit too small for the program's own threads and buffers, memory runs out
// wherever it does (in the main thread, or starting a worker thread, which no caller can catch):
// a message, status 1, no run tree and nothing half-written, never an abort.
TEST(HostileInputs, RecordingWithoutALineBreakUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
  testfiles::ScratchDir dir;
  const std::string d = dir.Path().string() + "/";
  const std::string recording = d + "PiN_run1.csv";
  {
    // Samples as the detector writes them, each line break turned into a tab.
    std::string sample = "36900.500000\t0\t0\t0\t1\t0.000\t0.1204";
    for (int channel = 0; channel < 128; ++channel) sample += "\t" + std::to_string(300 + 5 * channel);
    sample += "\t";
    std::string block;
    while (block.size() < (1u << 20)) block += sample;
    std::ofstream out(recording, std::ios::binary);
    for (int i = 0; i < 128; ++i) out << block;
  }
  constexpr long kMegabyte = 1L << 20;
  enum Ending { kConverted, kOutOfMemory, kEither };
  const struct {
    const char* what;
    const char* threads;
    long memoryLimit;
    Ending ending;
  } cases[] = {
      {"one thread in 96 MB", "1", 96 * kMegabyte, kConverted},
      {"all CPUs in 24 MB", "", 24 * kMegabyte, kOutOfMemory},
      // Each worker thread reserves its stack and heap: with many CPUs a worker cannot start.
      {"all CPUs in 256 MB", "", 256 * kMegabyte, kEither},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = d + "out" + std::to_string(++n) + "/";
    std::filesystem::create_directories(out);
    Invocation call = Call(Program("runmerge", "runmerge"), {"PiN_run1.csv"},
                           {{"RUNMERGE_DBASENAME", d + "database.csv"}, {"RUNMERGE_DIRNAME", d},
                            {"RUNMERGE_OUTPUTDIRNAME", out}, {"RUNMERGE_DIRCSV", d}, {"RUNMERGE_THREADS", c.threads}});
    call.memoryLimit = c.memoryLimit;
    call.timeLimit = 120;
    const Outcome outcome = RunProgram(call);
    ASSERT_TRUE(outcome.exited) << "killed by signal " << outcome.status << "\n" << outcome.err;
    if (c.ending == kConverted || (c.ending == kEither && outcome.status == 0)) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_NE(outcome.err.find("file " + recording + ": line 1 is longer than 16777216 bytes; ignoring line"),
                std::string::npos)
          << outcome.err;
      TFile runTree((out + "PiN_run1.root").c_str());
      auto* t = runTree.IsOpen() ? runTree.Get<TTree>("t") : nullptr;
      ASSERT_TRUE(t) << outcome.err;
      EXPECT_EQ(t->GetEntries(), 0);
    } else {
      EXPECT_EQ(outcome.status, 1) << outcome.err;
      EXPECT_NE(outcome.err.find("out of memory"), std::string::npos) << outcome.err;
      EXPECT_TRUE(std::filesystem::is_empty(out)) << "a run tree or its temporary was left";
    }
  }
}

}  // namespace robustness
