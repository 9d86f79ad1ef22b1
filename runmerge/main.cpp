// runmerge RECORDING [TIMEOFFSET MWOFFSET TIMEWINDOW TIMEOFFSET2 TIMEWINDOW2]
// Converts one detector recording into its run tree file, merging in the facility records.
// RUNMERGE_THREADS sets the threads that parse the text and compress the baskets (default: the
// CPUs this process may use); the file written is the same for any number.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImplicitMT.h"
#include "PendingOutput.h"
#include "RunMerge.h"

int main(int argc, char** argv) {
  commandline::CommandLine cli("runmerge",
                               "Converts one detector recording into its run tree file, merging in the facility's "
                               "reference-monitor records.",
                               "RECORDING [TIMEOFFSET MWOFFSET TIMEWINDOW TIMEOFFSET2 TIMEWINDOW2]");
  std::vector<std::string> arguments;
  cli.Arguments("ARGUMENTS", arguments,
                "the recording's name in RUNMERGE_DIRNAME (e.g. PiN_run32.csv), alone or with the five merge "
                "parameters (e.g. -0.25 2 -0.312 -0.21 0.05)");
  cli.Footer(
      "environment: RUNMERGE_DBASENAME (run database), RUNMERGE_DIRNAME (recordings),\n"
      "  RUNMERGE_OUTPUTDIRNAME (run trees written), RUNMERGE_DIRCSV (facility record files),\n"
      "  RUNMERGE_EXT (required ending of RECORDING, default .csv),\n"
      "  RUNMERGE_THREADS (threads parsing the text and compressing, default: the CPUs it may use)");
  if (const int status = cli.Parse(argc, argv); status != commandline::CommandLine::kRun) return status;

  std::vector<const char*> args{argv[0]};
  for (const std::string& a : arguments) args.push_back(a.c_str());
  try {
    ROOT::EnableImplicitMT(rootlite::ThreadsFromSetting("RUNMERGE_THREADS"));
    return runmerge::Convert(static_cast<int>(args.size()), args.data(), runmerge::SettingsFromEnvironment(), std::cout);
  } catch (const std::bad_alloc&) {
    // The run tree is still under its temporary name: it goes, and an earlier one stays.
    rootlite::io::RemovePendingOutputs();
    std::cout.flush();
    std::fprintf(stderr, "Error in <runmerge>: out of memory: the conversion was stopped and no run tree was written\n");
    return 1;
  }
}
