#include "Options.h"

#include "CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace beamgen {

namespace {

// What is wrong with the command line; the parser prints it with the usage line.
std::string problem;

bool Fail(const std::string& message) {
  if (problem.empty()) problem = message;
  return false;
}

std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> items;
  while (true) {
    const auto comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

bool ParseWhole(std::string_view option, std::string_view text, long long low, long long high, long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return Fail(std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + std::string(text) + "'");
  return true;
}

bool ParsePositive(std::string_view option, std::string_view text, double high, double& value) {
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0.0 || value > high) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", high);
    return Fail(std::string(option) + " needs a positive number up to " + limit + ", not '" + std::string(text) + "'");
  }
  return true;
}

bool ParseNumberList(std::string_view option, std::string_view text, double high, std::vector<double>& values) {
  values.clear();
  for (const auto item : SplitList(text)) {
    double v = 0.0;
    if (!ParsePositive(option, item, high, v)) return false;
    values.push_back(v);
  }
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, const char* const* argv, bool& exitNow) {
  exitNow = false;
  Options o;
  commandline::CommandLine cli(
      "beamgen",
      "Writes a seeded, reproducible beam-time directory under DIR: run database, detector recordings and "
      "facility record files (SOLWEN_01-12-2016), run trees and intensity-study inputs (SOLWEN_26-11-2016), "
      "raw frame files (fdx).",
      "--root DIR [options]");
  // Every value is checked below, with a message that names the option and what it takes.
  std::string root, seed, runs, samples, frames, ion, energy, intensity, recordRate, beamBoards, damage, studySamples,
      only;
  cli.Option("--root DIR", root, "where the beam-time directories go (required)");
  cli.Option("--seed N", seed, "random seed (default 1); same seed, same bytes");
  cli.Option("--runs N", runs, "regular runs per beam time (default 3); edge-case runs come on top");
  cli.Option("--samples N", samples, "samples per regular run, 3000 per second (default 45000)");
  cli.Option("--frames N", frames, "frames of the raw frame file (default 6000; 0: no frame file)");
  cli.Option("--ion NAME", ion, SpeciesNames() + " (default proton)");
  cli.Option("--energy E[,E...]", energy, "beam energies in MeV/u, cycled over the runs");
  cli.Option("--intensity I[,I...]", intensity, "nominal intensities in particles/s, cycled over the runs");
  cli.Option("--record-rate HZ", recordRate, "facility records per second (default 1000)");
  cli.Option("--beam-boards B[,B...]", beamBoards, "frame boards that see the beam, 0-3 (default 0,1)");
  cli.Option("--damage KIND[,...]", damage, "damaged copies of the frame file: garbage, boards, device, truncated, or all");
  cli.Option("--study-samples N", studySamples, "samples per intensity-study result file (default 20000; 0: none)");
  cli.Option("--only PART[,...]", only, "write only these parts: recordings, runtrees, frames, study");
  const int status = cli.Parse(argc, argv);
  if (status != commandline::CommandLine::kRun) {
    exitNow = status == 0;
    return std::nullopt;
  }

  problem.clear();
  bool damageAll = false;
  long long whole = 0;
  bool ok = true;
  const auto given = [](const std::string& value) { return !value.empty(); };
  if (given(seed) && (ok = ParseWhole("--seed", seed, 0, 9223372036854775807LL, whole)))
    o.seed = static_cast<std::uint64_t>(whole);
  if (ok && given(runs) && (ok = ParseWhole("--runs", runs, 0, 999, whole))) o.runs = static_cast<int>(whole);
  if (ok && given(samples) && (ok = ParseWhole("--samples", samples, 1, 100000000, whole)))
    o.samples = static_cast<long>(whole);
  if (ok && given(frames) && (ok = ParseWhole("--frames", frames, 0, 100000000, whole)))
    o.frames = static_cast<long>(whole);
  if (ok && given(studySamples) && (ok = ParseWhole("--study-samples", studySamples, 0, 10000000, whole)))
    o.studySamples = static_cast<long>(whole);
  if (ok && given(ion)) {
    o.species = FindSpecies(ion);
    ok = o.species || Fail("--ion must be one of " + SpeciesNames() + ", not '" + ion + "'");
  }
  if (ok && given(energy)) ok = ParseNumberList("--energy", energy, 1000.0, o.energies);
  if (ok && given(intensity)) ok = ParseNumberList("--intensity", intensity, 1e11, o.intensities);
  if (ok && given(recordRate)) ok = ParsePositive("--record-rate", recordRate, 100000.0, o.recordRate);
  if (ok && given(beamBoards)) {
    o.beamBoards.clear();
    for (const auto item : SplitList(beamBoards)) {
      if (!(ok = ParseWhole("--beam-boards", item, 0, 3, whole))) break;
      o.beamBoards.push_back(static_cast<int>(whole));
    }
  }
  if (ok && given(damage)) {
    for (const auto item : SplitList(damage)) {
      if (item == "all") damageAll = true;
      else if (item == "garbage") o.damage.push_back(Damage::kGarbage);
      else if (item == "boards") o.damage.push_back(Damage::kBoardCount);
      else if (item == "device") o.damage.push_back(Damage::kDeviceNumber);
      else if (item == "truncated") o.damage.push_back(Damage::kTruncated);
      else {
        ok = Fail("--damage takes garbage, boards, device, truncated or all, not '" + std::string(item) + "'");
        break;
      }
    }
  }
  if (ok && given(only)) {
    o.recordings = o.runTrees = o.rawFrames = o.study = false;
    for (const auto item : SplitList(only)) {
      if (item == "recordings") o.recordings = true;
      else if (item == "runtrees") o.runTrees = true;
      else if (item == "frames") o.rawFrames = true;
      else if (item == "study") o.study = true;
      else {
        ok = Fail("--only takes recordings, runtrees, frames or study, not '" + std::string(item) + "'");
        break;
      }
    }
  }
  if (ok && root.empty()) ok = Fail("--root DIR is required");
  if (!ok) {
    cli.Refuse(problem);
    return std::nullopt;
  }
  o.root = root;
  if (damageAll) o.damage = {Damage::kGarbage, Damage::kBoardCount, Damage::kDeviceNumber, Damage::kTruncated};

  // Defaults follow the species: energies of the facility's table, intensities that keep the
  // monitor's peak channels well inside the ADC range.
  if (!o.species) o.species = FindSpecies("proton");
  if (o.energies.empty()) {
    if (o.species->ionCode == 1) o.energies = {150.0, 221.06};
    else if (o.species->ionCode == 2) o.energies = {150.0, 220.51};
    else o.energies = {299.94, 430.1};
  }
  if (o.intensities.empty()) {
    if (o.species->ionCode == 1) o.intensities = {8e7, 2e8};
    else if (o.species->ionCode == 2) o.intensities = {2e7, 5e7};
    else if (o.species->ionCode == 3) o.intensities = {5e6, 1e7};
    else o.intensities = {3e6, 5e6};
  }

  // The photodiode ADC has 16 bits: say so when the brightest settings drive the beam's centre
  // channels into saturation (spill peaks reach 1.3 times the mean).
  for (const double energy : o.energies)
    for (const double intensity : o.intensities) {
      const double sigma = o.species->FocusAt(energy) / 2.3548 / kFibrePitch;
      const double peak = kAdcAreaPerDeposit * o.species->polystyrene(energy) * intensity / 1e6 / (sigma * 2.5066);
      if (1.3 * peak > 64000.0)
        std::fprintf(stderr, "beamgen: note: %g MeV/u at %g particles/s peaks near %.0f ADC counts; the monitor's centre "
                             "channels saturate at 65535\n", energy, intensity, 1.3 * peak);
    }
  return o;
}

}  // namespace beamgen
