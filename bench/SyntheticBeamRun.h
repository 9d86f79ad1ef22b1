// Shared by the beamscan benchmarks: a synthetic run tree as runmerge writes it (148 branches of
// doubles; pedestals and noise on both mats, a drifting Gaussian beam of 4 channels sigma in
// spills of 4 s every 7 s, chamber readings), and a way to silence the analysis' progress lines.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "TFile.h"
#include "TString.h"
#include "TTree.h"

namespace beambench {

constexpr double kSampleRate = 3000.0;

// Small, fast noise source (xorshift64*), uniform in [-1, 1).
struct Noise {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  double operator()() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<double>((state * 0x2545f4914f6cdd1dULL) >> 11) / 4503599627370496.0 - 1.0;
  }
};

// Beam intensity at `t` seconds into the run: spills of 4 s every 7 s, with 2 s without beam at
// both ends (the noise and baseline stretches).
inline double Intensity(double t, double duration) {
  if (t < 2.0 || t > duration - 2.0) return 0.0;
  return std::fmod(t - 2.0, 7.0) < 4.0 ? 1.0 : 0.0;
}

struct RunFile {
  std::string dir;  // data directory; the run tree is in dir + "pin/"
  std::string name = "PiN_run1.root";
  double bytes = 0;
};

// The run tree as runmerge writes it: 148 branches of doubles, photodiode pedestals and noise
// on both mats and a drifting Gaussian beam in spills.
inline RunFile GenerateRunTree(const std::string& label, long samples) {
  RunFile run;
  run.dir = (std::filesystem::temp_directory_path() / (label + "-" + std::to_string(::getpid()))).string() + "/";
  std::filesystem::create_directories(run.dir + "pin");
  const std::string path = run.dir + "pin/" + run.name;

  TFile file(path.c_str(), "RECREATE", "", 1);
  TTree* tree = new TTree("t", "t");
  std::map<std::string, double> values;
  std::array<double, 128> channels{};
  const char* head[] = {"time", "event_id", "sync_out", "sync_in", "data_ok", "led_voltage", "current"};
  const char* merged[] = {"ic1",      "ic2",      "mw1_focusx", "mw1_focusy", "mw2_focusx", "mw2_focusy", "mw1_posx",
                          "mw1_posy", "mw2_posx", "mw2_posy",   "energy",     "intensity",  "ionsort"};
  for (const char* name : head) tree->Branch(name, &values[name], TString::Format("%s/D", name));
  for (int c = 0; c < 128; ++c) {
    const TString name = TString::Format(c < 100 ? "ch%02d" : "ch%d", c);
    tree->Branch(name, &channels[c], name + "/D");
  }
  for (const char* name : merged) tree->Branch(name, &values[name], TString::Format("%s/D", name));

  Noise noise;
  std::array<double, 128> pedestal{};
  for (double& p : pedestal) p = 600.0 + 300.0 * noise();
  const double duration = samples / kSampleRate;
  for (long i = 0; i < samples; ++i) {
    const double t = i / kSampleRate;
    const double beam = Intensity(t, duration);
    const double centre = 31.0 + 2.0 * std::sin(t / 30.0);
    for (int c = 0; c < 128; ++c) {
      const double x = (c % 64) - centre;
      const double signal = beam * 800.0 * std::exp(-0.5 * x * x / 16.0);
      channels[c] = std::round(pedestal[c] + signal + 2.5 * noise());
    }
    values["time"] = 50000.0 + t;
    values["event_id"] = static_cast<double>(i);
    values["sync_in"] = beam;
    values["ic1"] = beam * (34.0 + 0.3 * noise());
    values["ic2"] = beam * (33.0 + 0.3 * noise());
    values["mw1_posx"] = beam > 0 ? (centre - 31.5) * 0.8 + 0.35 + 0.04 * noise() : 0.0;
    values["mw1_focusx"] = beam > 0 ? 7.5 + 0.05 * noise() : 0.0;
    tree->Fill();
  }
  tree->Write();
  file.Close();
  run.bytes = static_cast<double>(std::filesystem::file_size(path));
  return run;
}

#if defined(BEAMGEN_EXECUTABLE)
// A realistic run tree: beamgen's first regular run of `samples` samples (its beam, spills,
// drifts, noise and chamber readings), in a directory of its own under the temporary directory.
// The directory is the one beamscan reads (run trees in its "pin/").
inline RunFile GenerateBeamgenRun(const std::string& label, long samples) {
  RunFile run;
  const std::string root =
      (std::filesystem::temp_directory_path() / (label + "-" + std::to_string(::getpid()))).string() + "/";
  const std::string command = std::string(BEAMGEN_EXECUTABLE) + " --root '" + root + "' --seed 1 --runs 1 --samples " +
                              std::to_string(samples) + " --only runtrees >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "cannot generate the run: %s\n", command.c_str());
    std::exit(1);
  }
  run.dir = root + "SOLWEN_26-11-2016/with_timestamp/";
  run.bytes = static_cast<double>(std::filesystem::file_size(run.dir + "pin/" + run.name));
  return run;
}
#endif

// Standard output goes to /dev/null while the analysis prints its progress.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    fSaved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(fSaved, 1);
    ::close(fSaved);
  }

 private:
  int fSaved;
};

}  // namespace beambench
