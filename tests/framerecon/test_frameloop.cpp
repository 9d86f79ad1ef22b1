// The frame loop on several threads against the frame-by-frame loop on one: beamgen's frame
// files, clean and damaged, give the same output file, messages and status for every thread
// count, and the same entries and maps as reading, reconstructing and filling one frame after
// the other. The one-pass skewness and kurtosis against GSL's.
#include <gsl/gsl_statistics_double.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "FrameProgram.h"
#include "TFile.h"
#include "TH2D.h"
#include "TTree.h"
#include "TestFiles.h"
#include "framerecon.h"

using framerecon_test::ProgramRun;
using framerecon_test::RunFramerecon;

namespace {

namespace fs = std::filesystem;

const char* const kRuns[] = {"fdx_run1", "fdx_run1_garbage", "fdx_run1_boards", "fdx_run1_device", "fdx_run1_truncated"};

// beamgen's raw frame files of 3000 frames (23 blocks and a part of the frame loop, the damage
// from frame 2250 on), in `dir`/fdx/.
void GenerateFrames(const fs::path& dir) {
  const std::string beamgen = std::string(BEAM_BINARY_DIR) + "/tools/beamgen/beamgen";
  const std::string command = beamgen + " --root " + dir.string() + " --frames 3000 --only frames --damage all > " +
                              (dir / "beamgen.log").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string ReadText(const fs::path& path) {
  const auto bytes = testfiles::ReadAll(path.string());
  return std::string(bytes.begin(), bytes.end());
}

std::vector<double> Fields(const beamRecon& r) {
  return {r.Position, r.Focus, r.Peak, r.Rsqr, r.Skew, r.Kurtosis, r.Sum, double(r.n_channels)};
}

// Equal as numbers, not-a-number included.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

struct Reference {
  std::vector<std::array<beamRecon, 4>> entries;
  std::vector<std::unique_ptr<TH2D>> maps;
};

// The frame analysis as a plain loop: background from frames 0 to 999, then every frame read at
// its place, its boards background subtracted, reconstructed behind the beam gate and filled
// into the maps, until the first frame that cannot be read.
Reference FrameByFrame(const std::string& path) {
  Reference ref;
  for (int b = 0; b < 4; ++b) {
    const std::string name = "reference_b" + std::to_string(b);
    ref.maps.push_back(std::make_unique<TH2D>(name.c_str(), name.c_str(), 320, 0, 320, 1200, -2000, 20000));
    ref.maps.back()->SetDirectory(nullptr);
  }
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const long frames = static_cast<long>(in.tellg()) / frameStride;
  Fullframe frame(0);
  double background[4][maxBoardChannels] = {};
  for (long f = 0; f < 1000; ++f) {
    in.seekg(f * frameStride);
    if (!frame.read(&in)) return ref;
    for (int b = 0; b < 4; ++b)
      for (int j = 0; j < frame.boards[b].nrChannels; ++j) background[b][j] += frame.boards[b].data[j] / 1000.0;
  }
  for (long f = 0; f < frames; ++f) {
    in.seekg(f * frameStride);
    if (!frame.read(&in)) break;
    std::array<beamRecon, 4> entry;
    for (int b = 0; b < 4; ++b) {
      fdx_frame_v2 board;
      board.nrChannels = frame.boards[b].nrChannels;
      board.board_number = b;
      if (frame.boards[b].syncframe.device_nr == b) {
        for (int j = 0; j < board.nrChannels; ++j) {
          const double amplitude = frame.boards[b].data[j] - background[b][j];
          board.channel_amp[j] = amplitude;
          board.channel_position[j] = channelPosition(j);
          board.integratedsignalamp += amplitude;
          if (amplitude > board.maxchannel_amp) board.maxchannel_amp = amplitude;
        }
      }
      entry[b] = board.integratedsignalamp > 1000 && board.maxchannel_amp > 100 ? beamreconstruction(board, 80) : noBeamRecon;
      if (board.maxchannel_amp > 100)
        for (int j = 0; j < board.nrChannels; ++j) ref.maps[b]->Fill(j, board.channel_amp[j]);
    }
    ref.entries.push_back(entry);
  }
  return ref;
}

}  // namespace

TEST(FramereconThreads, OutputIsTheSameForEveryThreadCount) {
  testfiles::ScratchDir dir;
  GenerateFrames(dir.Path());
  const std::string data = (dir.Path() / "fdx").string() + "/";
  for (const char* run : kRuns) {
    SCOPED_TRACE(run);
    const fs::path output = data + "root/" + run + ".root";
    std::string firstFile, firstOut, firstErr;
    int firstStatus = -1;
    for (const char* threads : {"1", "3", "8"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const ProgramRun r =
          RunFramerecon({data, run}, dir, {{"FRAMERECON_THREADS", threads}, {"SOURCE_DATE_EPOCH", "1700000000"}});
      const std::string file = ReadText(output);
      ASSERT_FALSE(file.empty());
      if (firstStatus < 0) {
        firstFile = file, firstOut = r.out, firstErr = r.err, firstStatus = r.status;
        continue;
      }
      EXPECT_EQ(r.status, firstStatus);
      EXPECT_EQ(r.out, firstOut);
      EXPECT_EQ(r.err, firstErr);
      EXPECT_TRUE(file == firstFile) << "the output files differ";
    }
  }
}

TEST(FramereconThreads, OutputIsThatOfTheFrameByFrameLoop) {
  testfiles::ScratchDir dir;
  GenerateFrames(dir.Path());
  const std::string data = (dir.Path() / "fdx").string() + "/";
  // Clean, with a board out of place for ten frames, and stopped at an unreadable frame.
  for (const char* run : {"fdx_run1", "fdx_run1_device", "fdx_run1_boards"}) {
    SCOPED_TRACE(run);
    RunFramerecon({data, run}, dir, {{"FRAMERECON_THREADS", "4"}});
    const Reference ref = FrameByFrame(data + run + ".da2");
    ASSERT_GT(ref.entries.size(), 2000u);

    TFile in((data + "root/" + run + ".root").c_str(), "READ");
    ASSERT_TRUE(in.IsOpen());
    auto* tree = dynamic_cast<TTree*>(in.Get("t"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->GetEntries(), static_cast<Long64_t>(ref.entries.size()));
    beamRecon boards[4];
    for (int b = 0; b < 4; ++b) tree->SetBranchAddress(("FDXbeamrecon_" + std::to_string(b)).c_str(), &boards[b]);
    long lit = 0;
    for (Long64_t e = 0; e < tree->GetEntries(); ++e) {
      ASSERT_GT(tree->GetEntry(e), 0);
      for (int b = 0; b < 4; ++b) {
        const std::vector<double> got = Fields(boards[b]), want = Fields(ref.entries[static_cast<size_t>(e)][b]);
        for (size_t k = 0; k < got.size(); ++k) ASSERT_TRUE(Same(got[k], want[k])) << "entry " << e << " board " << b << " field " << k;
        lit += boards[b].n_channels > 3;
      }
    }
    EXPECT_GT(lit, 1000);  // the beam was reconstructed, not only the no-beam record compared

    for (int b = 0; b < 4; ++b) {
      SCOPED_TRACE("board " + std::to_string(b));
      auto* map = dynamic_cast<TH2D*>(in.Get(("TH2D_b" + std::to_string(b) + "_signal_vs_channel").c_str()));
      ASSERT_NE(map, nullptr);
      const TH2D& want = *ref.maps[static_cast<size_t>(b)];
      EXPECT_EQ(map->GetEntries(), want.GetEntries());
      for (Int_t bin = 0; bin < want.GetNcells(); ++bin) ASSERT_EQ(map->GetBinContent(bin), want.GetBinContent(bin)) << "bin " << bin;
      Double_t gotStats[TH1::kNstat] = {}, wantStats[TH1::kNstat] = {};
      map->GetStats(gotStats);
      want.GetStats(wantStats);
      for (int k = 0; k < 7; ++k) EXPECT_EQ(gotStats[k], wantStats[k]) << "statistic " << k;
    }
  }
}

TEST(FramereconMoments, SkewnessAndKurtosisAreGslsInOnePass) {
  // A beam window: Gaussian amplitudes over fibre positions with read-out noise, negative
  // amplitudes in the tails (left out as weights), and profiles leaning to one side.
  std::mt19937 engine(7);
  std::normal_distribution<double> noise(0, 6);
  struct Window {
    std::vector<double> w, x;
    double mean, sd;
  };
  std::vector<Window> windows;
  for (int k = 0; k < 300; ++k) {
    Window win;
    const double centre = 40 + k % 30, sigma = 1.5 + (k % 7) * 0.8, lean = (k % 5 - 2) * 0.15;
    for (int j = 0; j < 40 + k % 60; ++j) {
      const double x = channelPosition(j), d = (x - centre) / sigma;
      win.x.push_back(x);
      win.w.push_back(3000 * std::exp(-0.5 * d * d) * (1 + lean * d) + noise(engine));
    }
    win.mean = centre + 0.01 * (k % 11);
    win.sd = sigma * (1 + 0.001 * (k % 13));
    windows.push_back(win);
  }
  windows.push_back({{-1, 0, -5}, {1, 2, 3}, 2, 1});            // no positive weight
  windows.push_back({{5, 7, 9}, {1, 2, 3}, 2, 0});              // a width of zero
  windows.push_back({{5, 7, 9}, {1, 2, 4}, 2, INFINITY});       // an infinite width
  windows.push_back({{5, 7, 9}, {1, 2, 4}, 2, std::nan("")});   // no width at all
  windows.push_back({{5, 0, 9}, {1, 2, 3}, 2, 0});              // zero width, the zero deviation left out

  for (size_t k = 0; k < windows.size(); ++k) {
    const Window& win = windows[k];
    const int n = static_cast<int>(win.w.size());
    double skew = 0, kurtosis = 0;
    weightedSkewKurtosis(win.w.data(), win.x.data(), n, win.mean, win.sd, &skew, &kurtosis);
    const double gslSkew = gsl_stats_wskew_m_sd(win.w.data(), 1, win.x.data(), 1, n, win.mean, win.sd);
    const double gslKurtosis = gsl_stats_wkurtosis_m_sd(win.w.data(), 1, win.x.data(), 1, n, win.mean, win.sd);
    for (const auto& [got, want, what] : {std::tuple{skew, gslSkew, "skewness"}, std::tuple{kurtosis, gslKurtosis, "kurtosis"}}) {
      if (std::isfinite(want))
        EXPECT_LE(std::fabs(got - want), 1e-12 * std::fabs(want)) << what << " of window " << k << ": " << got << " vs " << want;
      else
        EXPECT_TRUE(Same(got, want)) << what << " of window " << k << ": " << got << " vs " << want;
    }
  }
}

TEST(FramereconBeamGate, IntegratedSignalIsComparedAsAddedInChannelOrder) {
  // Boards whose sum lies within a few units of rounding of the limit, where the order of the
  // additions decides: the gate must answer as the channel-by-channel sum does.
  const double ulp = std::nextafter(1000.0, 2000.0) - 1000.0;
  const std::vector<std::vector<double>> boards = {
      {1000, 0.35 * ulp, 0.35 * ulp, 0.35 * ulp, 0.35 * ulp},     // in order stays at 1000; pairwise above
      {1000 - ulp, 0.53 * ulp, 0.53 * ulp},                         // in order just above 1000
      {0.35 * ulp, 0.35 * ulp, 0.35 * ulp, 0.35 * ulp, 1000},     // the small ones first add up
      {400, 300, 300.0000000000001, -1e-13},                       // cancellations at the edge
  };
  for (const auto& amplitudes : boards) {
    double inOrder = 0, magnitudes = 0, reversed = 0;
    for (double a : amplitudes) inOrder += a, magnitudes += std::fabs(a);
    for (auto a = amplitudes.rbegin(); a != amplitudes.rend(); ++a) reversed += *a;
    const BoardAmplitudes sums{reversed, magnitudes, 0};
    for (const double limit : {std::nextafter(inOrder, 0.0), inOrder, std::nextafter(inOrder, 2000.0), 1000.0})
      EXPECT_EQ(orderedSumAbove(amplitudes.data(), static_cast<int>(amplitudes.size()), sums, limit), inOrder > limit)
          << "sum " << inOrder << " against " << limit;
  }

  // Decoded boards of any size: the amplitudes and their largest exactly, and the gate against
  // sums of random size near the in-order sum.
  std::mt19937 engine(3);
  std::uniform_int_distribution<int> sample(0, 65535);
  std::uniform_real_distribution<double> pedestal(0, 4000);
  for (int n = 0; n <= maxBoardChannels; n += 1 + n / 16) {
    std::vector<uint16_t> raw(static_cast<std::size_t>(n) + 1);
    std::vector<double> background(static_cast<std::size_t>(n) + 1), amplitudes(static_cast<std::size_t>(n) + 1, -7);
    for (int j = 0; j < n; ++j) raw[j + 1] = static_cast<uint16_t>(sample(engine) % (j % 5 == 0 ? 65536 : 4000)), background[j] = pedestal(engine);
    // The samples of a frame lie at any alignment in the file's bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data()) + 2;
    const BoardAmplitudes sums = decodeAmplitudes(bytes, n, background.data(), amplitudes.data());
    double inOrder = 0, largest = 0;
    for (int j = 0; j < n; ++j) {
      const double want = raw[j + 1] - background[j];
      ASSERT_EQ(amplitudes[j], want) << "channel " << j << " of " << n;
      inOrder += want;
      if (want > largest) largest = want;
    }
    EXPECT_EQ(amplitudes[n], -7) << "written beyond the board";
    EXPECT_EQ(sums.largest, largest);
    for (const double limit : {inOrder - 1, std::nextafter(inOrder, -1e30), inOrder, std::nextafter(inOrder, 1e30), inOrder + 1})
      EXPECT_EQ(orderedSumAbove(amplitudes.data(), n, sums, limit), inOrder > limit) << n << " channels";
  }
}
