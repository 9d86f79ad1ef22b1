// A realistic detector recording for the import benchmarks: beamgen's run of a million samples
// (spills, a drifting Gaussian beam, baselines and noise; about 574 MB of text) with its facility
// record file and run database, written into a scratch directory once per process.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "RunMerge.h"

struct BeamgenRecording {
  std::filesystem::path root;  // removed by the benchmark at its end
  runmerge::Settings settings;
  std::string recording;       // the million-sample recording
  double bytes = 0;
};

inline const BeamgenRecording& Recording() {
  static const BeamgenRecording data = [] {
    BeamgenRecording r;
    r.root = std::filesystem::temp_directory_path() / ("bench_import_" + std::to_string(getpid()));
    const std::string command = std::string(BEAMGEN_PROGRAM) + " --root " + r.root.string() +
                                " --runs 1 --samples 1000000 --frames 0 --study-samples 0 --only recordings >/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "beamgen failed: %s\n", command.c_str());
    const std::filesystem::path bt = r.root / "SOLWEN_01-12-2016";
    r.settings.dbasename = (bt / "database.csv").string();
    r.settings.dirname = (bt / "with_timestamp" / "csv").string() + "/";
    r.settings.dirCsv = (bt / "solwen_csv" / "with_timestamp").string() + "/";
    r.settings.outputdirname = (r.root / "out").string() + "/";
    std::filesystem::create_directories(r.root / "out");
    r.recording = r.settings.dirname + "PiN_run1.csv";
    std::error_code ec;
    r.bytes = static_cast<double>(std::filesystem::file_size(r.recording, ec));
    return r;
  }();
  return data;
}
