// Command line of beamgen.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Physics.h"

namespace beamgen {

enum class Damage { kGarbage, kBoardCount, kDeviceNumber, kTruncated };

struct Options {
  std::string root;  // where the beam-time directories go
  std::uint64_t seed = 1;
  int runs = 3;          // regular runs per beam time; the edge-case runs come on top
  long samples = 45000;  // samples per regular run (15 s)
  long frames = 6000;    // frames of the raw frame file; 0: none
  const Species* species = nullptr;
  std::vector<double> energies;     // MeV/u, cycled over the runs
  std::vector<double> intensities;  // particles/s, cycled over the runs
  double recordRate = 1000.0;       // facility records per second
  std::vector<int> beamBoards{0, 1};
  std::vector<Damage> damage;
  long studySamples = 20000;  // samples per intensity-study result file; 0: no study
  bool recordings = true, runTrees = true, rawFrames = true, study = true;
};

// Parses argv; on a bad option prints what is wrong and the usage line to standard error and
// returns nothing. `exitNow` is set for --help and --version, after their text was printed.
std::optional<Options> ParseOptions(int argc, const char* const* argv, bool& exitNow);

}  // namespace beamgen
