// beamscan FILE: analyses one run tree file of the fibre beam monitor, read from the "pin/"
// subdirectory of the data directory, and writes its result file SAVE_FILE into the data
// directory.
//
// Settings, each replaced by an environment variable when that is set and not empty:
//   BEAMSCAN_DIRNAME  data directory (a "/" is added when the value lacks one)
//   BEAMSCAN_EXT      required ending of FILE
//   BEAMSCAN_THREADS  threads for the per-sample fits (default: the CPUs the process may use)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImplicitMT.h"
#include "scintor.h"

namespace {

std::string Setting(const char* variable, const char* builtIn) {
  const char* value = std::getenv(variable);
  return value && *value ? value : builtIn;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  commandline::CommandLine cli("beamscan",
                               "Analyses one run tree file (DIRNAME/pin/FILE) of the fibre beam monitor and writes "
                               "its result file DIRNAME/SAVE_FILE.",
                               "FILE");
  std::vector<std::string> arguments;
  cli.Arguments("FILE", arguments, "the run tree's name, PiN_run*.root; other names are skipped");
  cli.Footer(
      "environment: BEAMSCAN_DIRNAME (data directory, default\n"
      "  /data/fibretest/SOLWEN_26-11-2016/with_timestamp/), BEAMSCAN_EXT (required ending of FILE),\n"
      "  BEAMSCAN_THREADS (threads for the fits, default: the CPUs the process may use)");
  if (const int status = cli.Parse(argc, argv); status != commandline::CommandLine::kRun) return status;

  // Run trees are read from dirname + "pin/", the result file goes into dirname.
  const std::string dirname =
      commandline::DirectoryPrefix(Setting("BEAMSCAN_DIRNAME", "/data/fibretest/SOLWEN_26-11-2016/with_timestamp/"));
  const std::string ext = Setting("BEAMSCAN_EXT", ".root");

  // Only the first argument is looked at.
  const std::string name = arguments.empty() ? "" : arguments.front();
  // Only run trees: result files ("SAVE...") and other files are skipped without a word.
  if (!EndsWith(name, ext) || StartsWith(name, "SAVE") || !StartsWith(name, "PiN_run")) return 0;

  // The per-sample fits run on this many threads (default: the CPUs this process may use).
  ROOT::EnableImplicitMT(rootlite::ThreadsFromSetting("BEAMSCAN_THREADS"));
  Scintor* scintor = new Scintor();
  std::printf("File name: %s \n", name.c_str());
  scintor->Initialize(dirname.c_str(), name.c_str(), 5000, 10000, 1.0, true, 3000.0, 312);
  // A run that could not be read gets no analysis; its reason is on standard error.
  if (!scintor->jobFailed) scintor->Save();
  const bool failed = scintor->jobFailed;
  delete scintor;
  return failed ? 1 : 0;
}
