// The framerecon program on frame files written here: messages and their streams, the exit
// status, background subtraction and the beam gate, the tree and the histograms it writes,
// and the same file read back by jsroot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "FrameWriter.h"
#include "FrameProgram.h"
#include "JsrootCheck.h"
#include "TFile.h"
#include "TH2D.h"
#include "TTree.h"
#include "TestFiles.h"
#include "framerecon.h"

using framefiles::Board;
using framefiles::Encode;

namespace {

using framerecon_test::ProgramRun;
using framerecon_test::RunFramerecon;

// Raw pedestal of every channel, constant over the run. Multiples of 125 make the background
// (a sum of pedestal / 1000 over 1000 frames) come out exact, so amplitudes are exact integers
// and the gates can be met to the count.
uint16_t Pedestal(int board, int channel) { return static_cast<uint16_t>(125 * (1 + (board + channel) % 3)); }

// Signal above pedestal per board, channel -> amplitude.
using Signals = std::array<std::map<int, int>, 4>;

// Board 0: a Gaussian beam across the gap after channel 63. The other boards each hold a
// cluster of three channels that the reconstruction would take, but miss the gate by a hair:
// board 1 with a largest amplitude of exactly 100 (1300 in all), board 2 with an integrated
// signal of exactly 1000, board 3 with only 500 in all.
Signals BeamScene() {
  Signals s;
  for (int j = 40; j < 80; ++j) s[0][j] = static_cast<int>(std::lround(4000 * std::exp(-0.5 * std::pow((channelPosition(j) - 48.0) / 3.2, 2))));
  s[1] = {{30, 100}, {31, 100}, {32, 100}};
  for (int j = 40; j < 60; ++j) s[1][j] = 50;
  s[2] = {{100, 150}, {101, 100}, {102, 100}};
  for (int j = 110; j < 123; ++j) s[2][j] = 50;
  s[3] = {{10, 150}, {11, 100}, {12, 100}};
  for (int j = 20; j < 23; ++j) s[3][j] = 50;
  return s;
}

std::string Frame(const Signals& signals, uint16_t counter) {
  std::vector<Board> boards = framefiles::UniformFrame(0, counter);
  for (int b = 0; b < 4; ++b)
    for (int j = 0; j < framefiles::kChannels[b]; ++j) {
      const auto it = signals[b].find(j);
      boards[b].samples[j] = static_cast<uint16_t>(Pedestal(b, j) + (it == signals[b].end() ? 0 : it->second));
    }
  return Encode(boards);
}

// The record the program should reconstruct board `board` from in a frame of `signals`.
fdx_frame_v2 ExpectedRecord(const Signals& signals, int board) {
  fdx_frame_v2 record;
  record.board_number = board;
  record.nrChannels = framefiles::kChannels[board];
  for (int j = 0; j < record.nrChannels; ++j) {
    const auto it = signals[board].find(j);
    record.channel_amp[j] = it == signals[board].end() ? 0 : it->second;
    record.channel_position[j] = channelPosition(j);
  }
  return record;
}

// A run directory with the "root" output folder and the frame file `run`.da2.
struct RunDirectory {
  testfiles::ScratchDir scratch;
  std::string dir = scratch.Path().string() + "/";
  RunDirectory(const std::string& run, const std::string& bytes, bool withOutputFolder = true) {
    if (withOutputFolder) std::filesystem::create_directory(scratch.Path() / "root");
    framefiles::Write(dir + run + ".da2", bytes);
  }
  std::string Output(const std::string& run) const { return dir + "/root/" + run + ".root"; }
};

std::string BackgroundFrames(int n) {
  std::string bytes;
  for (int f = 0; f < n; ++f) bytes += Frame({}, static_cast<uint16_t>(f));
  return bytes;
}

std::string Header(const std::string& input, long frames) {
  return input + " opened successfully.\nROOT file opened successfully\nSample frame size (bytes): 1482\n" +
         "     Solwendata: Nr frames to be read: " + std::to_string(frames) + "\nSetting background levels.\n";
}

// A JSON array of n elements.
std::string JsonList(int n, const std::function<std::string(int)>& element) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + element(i);
  return out + "]";
}

// One entry of a beamRecon branch as jsroot gives it.
std::string RecordJson(const beamRecon& r) {
  using jsroot_json::Number;
  return R"({"Position": )" + Number(r.Position) + R"(, "Focus": )" + Number(r.Focus) + R"(, "Peak": )" + Number(r.Peak) +
         R"(, "Rsqr": )" + Number(r.Rsqr) + R"(, "Skew": )" + Number(r.Skew) + R"(, "Kurtosis": )" + Number(r.Kurtosis) +
         R"(, "Sum": )" + Number(r.Sum) + R"(, "n_channels": )" + std::to_string(r.n_channels) + "}";
}

std::vector<double> Fields(const beamRecon& r) {
  return {r.Position, r.Focus, r.Peak, r.Rsqr, r.Skew, r.Kurtosis, r.Sum, double(r.n_channels)};
}

}  // namespace

// 1000 frames of pedestal, then 1000 frames of beam; frame 1500 has board 0 out of place, and
// 100 bytes of a cut-off frame end the file.
TEST(FramereconProgram, ReconstructsEveryFrameOfARun) {
  const Signals beam = BeamScene();
  std::string bytes = BackgroundFrames(1000);
  for (int f = 1000; f < 2000; ++f) {
    std::string frame = Frame(beam, static_cast<uint16_t>(f));
    if (f == 1500) frame[2 + 8 + 8] = 3;  // device number of board 0
    bytes += frame;
  }
  bytes += Frame(beam, 0).substr(0, 100);
  ASSERT_EQ(bytes.size(), 2000 * 1482 + 100u);
  RunDirectory run("run7", bytes);

  const ProgramRun r = RunFramerecon({run.dir, "run7", "x", "y", "vis_true"}, run.scratch);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Header(run.dir + "run7.da2", 2000) + "Background set.\nReading data starting from frame: 0\n        Frame 0\n");
  EXPECT_EQ(r.err, "Error reading board data.\n");

  const beamRecon beamOn = beamreconstruction(ExpectedRecord(beam, 0), 80);
  // The beam as generated: centred at 48.0 with sigma 3.2.
  EXPECT_NEAR(beamOn.Position, 48.0, 0.02);
  EXPECT_NEAR(beamOn.Focus, 2.3548 * 3.2, 0.05);
  EXPECT_NEAR(beamOn.Peak, 4000, 20);
  // Only the gate keeps boards 1 to 3 from a reconstruction.
  for (int b = 1; b < 4; ++b) EXPECT_EQ(beamreconstruction(ExpectedRecord(beam, b), 80).n_channels, 7) << "board " << b;

  TFile in(run.Output("run7").c_str(), "READ");
  ASSERT_TRUE(in.IsOpen());
  auto* tree = dynamic_cast<TTree*>(in.Get("t"));
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(tree->GetTitle(), "SOLWEN Data Root Tree");
  ASSERT_EQ(tree->GetEntries(), 2000);
  beamRecon boards[4];
  int id = -1;
  for (int b = 0; b < 4; ++b) tree->SetBranchAddress(("FDXbeamrecon_" + std::to_string(b)).c_str(), &boards[b]);
  tree->SetBranchAddress("eventID", &id);
  for (Long64_t e = 0; e < tree->GetEntries(); ++e) {
    ASSERT_GT(tree->GetEntry(e), 0);
    ASSERT_EQ(id, e);
    const bool lit = e >= 1000 && e != 1500;
    ASSERT_EQ(Fields(boards[0]), Fields(lit ? beamOn : noBeamRecon)) << "entry " << e;
    for (int b = 1; b < 4; ++b) ASSERT_EQ(Fields(boards[b]), Fields(noBeamRecon)) << "entry " << e << " board " << b;
  }

  // The maps take a board's channels whenever one channel is above 100, whatever the sum.
  const std::array<double, 4> fills = {999.0 * 192, 0, 1000.0 * 192, 1000.0 * 128};
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE("board " + std::to_string(b));
    const std::string name = "TH2D_b" + std::to_string(b) + "_signal_vs_channel";
    auto* map = dynamic_cast<TH2D*>(in.Get(name.c_str()));
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->GetTitle(), name.c_str());
    EXPECT_EQ(map->GetEntries(), fills[b]);
  }
  auto* map3 = dynamic_cast<TH2D*>(in.Get("TH2D_b3_signal_vs_channel"));
  // Channel 10 of board 3 at 150 ADC counts in every beam frame, bins of 22000/1200 ADC counts.
  EXPECT_EQ(map3->GetBinContent(map3->GetXaxis()->FindFixBin(10), map3->GetYaxis()->FindFixBin(150)), 1000);
  EXPECT_EQ(map3->GetBinContent(map3->GetXaxis()->FindFixBin(30), map3->GetYaxis()->FindFixBin(0)), 1000);

  // The same run as jsroot reads it: every field of every entry of boards 0 and 3.
  const std::string board0 = JsonList(2000, [&](int e) { return RecordJson(e >= 1000 && e != 1500 ? beamOn : noBeamRecon); });
  const std::string board3 = JsonList(2000, [&](int) { return RecordJson(noBeamRecon); });
  const std::string ids = JsonList(2000, [](int e) { return std::to_string(e); });
  const std::string leaves = JsonList(8, [](int field) { return std::string(field < 7 ? "\"TLeafD\"" : "\"TLeafI\""); });
  const std::string maps = JsonList(4, [&](int b) {
    return R"({"name": "TH2D_b)" + std::to_string(b) + R"(_signal_vs_channel;1", "expect": {"_typename": "TH2D", "fEntries": )" +
           jsroot_json::Number(fills[b]) +
           R"(, "fXaxis": {"fNbins": 320, "fXmin": 0, "fXmax": 320}, "fYaxis": {"fNbins": 1200, "fXmin": -2000, "fXmax": 20000}}})";
  });
  const std::string diff = JsrootCrosscheck(run.Output("run7"), R"({
    "keys": [{"name": "t", "cycle": 1, "className": "TTree", "title": "SOLWEN Data Root Tree"},
             {"name": "TH2D_b0_signal_vs_channel", "className": "TH2D"},
             {"name": "TH2D_b1_signal_vs_channel", "className": "TH2D"},
             {"name": "TH2D_b2_signal_vs_channel", "className": "TH2D"},
             {"name": "TH2D_b3_signal_vs_channel", "className": "TH2D"},
             {"name": "StreamerInfo"}],
    "objects": )" + maps + R"(,
    "trees": [{"name": "t;1", "entries": 2000,
               "branches": {"eventID": )" + ids + R"(, "FDXbeamrecon_0": )" + board0 + R"(, "FDXbeamrecon_3": )" + board3 + R"(},
               "leaves": {"eventID": "TLeafI", "FDXbeamrecon_0": )" + leaves + R"(}}],
    "readAll": true})");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// The background comes from the first 1000 frames; a run shorter than that gives no entries. An
// input that cannot be opened, or holds not one readable frame, gives no output at all.
TEST(FramereconProgram, SignalMapsBinAmplitudesAsTH2DFillDoes) {
  // A pedestal of 4000 on board 0, then frames whose amplitudes lie on bin edges (whole numbers
  // -2000 + 55 m, every third edge of bins 55/3 wide), just beside them, below the axis
  // (-4000, -2001) and from its end on (20000, 61535), at even and odd channels alike; and frames
  // of amplitudes away from every edge, some beyond one end of the axis, so that whole groups of
  // neighbouring channels are binned without the finder.
  constexpr uint16_t kPedestal = 4000;
  const std::vector<int> edges = {-4000, -2001, -2000, -1999, -1945, -1944, 200, 199, 201, 1000,
                                  19945, 19999, 20000, 20001, 61535, 0, 110, -1946, 18330, 18331};
  const std::vector<int> clearAndOver = {150, 20010, 300, 7001, 123, 456, 789, 1011, 1213, 1415};
  const std::vector<int> clearAndUnder = {150, -2500, 300, 7001, 123, 456, 789, 1011, 1213, 1415, 1617};
  for (const auto& amplitudes : {edges, clearAndOver, clearAndUnder}) {
    SCOPED_TRACE(amplitudes.size());
    std::string bytes;
    for (int f = 0; f < 1000; ++f) bytes += Encode(framefiles::UniformFrame(kPedestal, static_cast<uint16_t>(f)));
    TH2D want("want", "want", 320, 0, 320, 1200, -2000, 20000);
    want.SetDirectory(nullptr);
    for (int f = 0; f < 30; ++f) {
      std::vector<Board> boards = framefiles::UniformFrame(kPedestal, static_cast<uint16_t>(1000 + f));
      for (int j = 0; j < framefiles::kChannels[0]; ++j) {
        const int a = amplitudes[static_cast<size_t>(j + f) % amplitudes.size()];
        boards[0].samples[static_cast<size_t>(j)] = static_cast<uint16_t>(kPedestal + a);
        want.Fill(j, a);
      }
      bytes += Encode(boards);
    }
    RunDirectory run("edges", bytes);
    const ProgramRun r = RunFramerecon({run.dir, "edges"}, run.scratch, {{"FRAMERECON_THREADS", "2"}});
    ASSERT_EQ(r.status, 0) << r.err;
    TFile in(run.Output("edges").c_str(), "READ");
    auto* map = dynamic_cast<TH2D*>(in.Get("TH2D_b0_signal_vs_channel"));
    ASSERT_NE(map, nullptr);
    for (Int_t bin = 0; bin < want.GetNcells(); ++bin) ASSERT_EQ(map->GetBinContent(bin), want.GetBinContent(bin)) << "bin " << bin;
    Double_t got[TH1::kNstat] = {}, expected[TH1::kNstat] = {};
    map->GetStats(got);
    want.GetStats(expected);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(got[k], expected[k]) << "statistic " << k;
    EXPECT_EQ(map->GetEntries(), want.GetEntries());
  }
}

TEST(FramereconProgram, FailuresLeaveAnOutputFileAndAFailedStatus) {
  struct Case {
    const char* name;
    std::string bytes;
    bool createInput;
    std::string out;  // after the header lines, or all of it
    std::string err;
    long entries;     // -1: no output file
  };
  std::string cutShort = BackgroundFrames(1200);
  for (size_t at = 1150 * 1482; at < cutShort.size(); ++at) cutShort[at] = '\x01';
  const Case cases[] = {
      {"999 frames", BackgroundFrames(999), true, "", "File read failed.\n ### Solwendata: Frame 999 could not be read!\n", 0},
      {"frames 1150 on unreadable", cutShort, true, "Background set.\nReading data starting from frame: 0\n        Frame 0\n",
       "Unrealistic number(!=) of boards to be read:257\nWill try to resync frame.\nResync failed.\n"
       " ### Solwendata: Frame 1150 could not be read! Stopping.\n",
       1150},
      {"empty file", "", true, "", "File read failed.\n ### Solwendata: First frame could not be read!\n", -1},
      {"no input file", "", false, "", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory run("short", c.bytes);
    std::string expectedOut = c.out, expectedErr = c.err;
    if (!c.createInput) {
      std::filesystem::remove(run.dir + "short.da2");
      expectedErr = " ### Solwendata: File could not be opened!" + run.dir + "short.da2\n";
    } else if (!c.bytes.empty()) {
      expectedOut = Header(run.dir + "short.da2", static_cast<long>(c.bytes.size() / 1482)) + c.out;
    } else {
      expectedOut = run.dir + "short.da2 opened successfully.\n" + c.out;
    }
    const ProgramRun r = RunFramerecon({run.dir, "short"}, run.scratch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(r.err, expectedErr);
    if (c.entries < 0) {
      EXPECT_TRUE(std::filesystem::is_empty(run.dir + "root")) << "an output was made";
      continue;
    }

    TFile in(run.Output("short").c_str(), "READ");
    ASSERT_TRUE(in.IsOpen());
    auto* tree = dynamic_cast<TTree*>(in.Get("t"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetEntries(), c.entries);
    for (int b = 0; b < 4; ++b) {
      auto* map = dynamic_cast<TH2D*>(in.Get(("TH2D_b" + std::to_string(b) + "_signal_vs_channel").c_str()));
      ASSERT_NE(map, nullptr);
      EXPECT_EQ(map->GetEntries(), 0);
    }
  }
}

// A run name or directory typed wrongly must not cost the good reconstruction made before.
TEST(FramereconProgram, MistypedInputKeepsTheEarlierReconstruction) {
  RunDirectory run("run1", BackgroundFrames(1000));
  ASSERT_EQ(RunFramerecon({run.dir, "run1"}, run.scratch).status, 0);
  const std::vector<char> good = testfiles::ReadAll(run.Output("run1"));
  ASSERT_FALSE(good.empty());
  // The command line now names a frame file that is not there.
  std::filesystem::rename(run.dir + "run1.da2", run.dir + "elsewhere.da2");
  const ProgramRun r = RunFramerecon({run.dir, "run1"}, run.scratch);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(run.dir + "run1.da2"), std::string::npos) << r.err;
  EXPECT_TRUE(testfiles::ReadAll(run.Output("run1")) == good) << "the earlier reconstruction was touched";
}

TEST(FramereconProgram, UnwritableOutputStillAnalysesButFails) {
  RunDirectory run("run1", BackgroundFrames(1000), /*withOutputFolder=*/false);
  const ProgramRun r = RunFramerecon({run.dir, "run1"}, run.scratch);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ROOT file failed to open. \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Background set.\nReading data starting from frame: 0\n        Frame 0\n"), std::string::npos) << r.out;
}

// The data directory is a prefix of the input's name: without its final "/" it names the same
// directory, not a file "DIRrun1.da2" beside it.
TEST(FramereconProgram, DirectoryWithoutTheFinalSlash) {
  RunDirectory run("run1", BackgroundFrames(1000));
  const std::string dir = run.scratch.Path().string();
  const ProgramRun r = RunFramerecon({dir, "run1"}, run.scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(dir + "/run1.da2 opened successfully.\n", 0), 0u) << r.out;
  TFile in(run.Output("run1").c_str(), "READ");
  ASSERT_TRUE(in.IsOpen());
  auto* tree = dynamic_cast<TTree*>(in.Get("t"));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->GetEntries(), 1000);
}

TEST(FramereconProgram, TooFewArgumentsGiveAUsageLine) {
  testfiles::ScratchDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{dir.Path().string() + "/"}}) {
    const ProgramRun r = RunFramerecon(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, " ### Solwendata: Usage: framerecon data-directory/ run-name [third fourth vis_true]\n");
  }
}
