// beamreport: a browsable report of a beam time.
//
//   beamreport [-o DIR] [-j N] PATH...    (beamreport --help lists the options)
//
// PATH is a beam-time directory (searched through) or single files: beamscan's result files,
// framerecon's reconstruction trees, the intensity study's tables and plot files. The report
// goes to DIR (default "report"): an index page, one page per run, per study and per
// reconstruction, the pictures as PNG and SVG, and the ROOT web viewer.
//
// Exit status: 0 for a complete report, 1 when something could not be shown (listed on the index
// page and on standard error) or the report could not be written, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImageRender.h"
#include "ImplicitMT.h"
#include "Inputs.h"
#include "Report.h"
#include "TError.h"

namespace {

std::string Setting(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  beamreport::Options options;
  std::string output = "report";
  options.jobs = static_cast<int>(std::min(8u, rootlite::AvailableCpus()));
  commandline::CommandLine cli("beamreport",
                               "A browsable report of a beam time: pictures and pages of every result file, "
                               "reconstruction tree and intensity-study table, with the ROOT web viewer.",
                               "[-o DIR] [-j N] PATH...");
  std::vector<std::string> arguments;
  cli.Arguments("PATH", arguments,
                "a beam-time directory (searched through), or result files, reconstruction trees, "
                "intensity-study tables and plot files");
  cli.Option("-o,--output DIR", output, "the report folder (default: report); an earlier report there is replaced");
  cli.Option("-j,--jobs N", options.jobs, "pictures are drawn by N processes at a time (default: the CPUs this process may use, at most 8)");
  options.tools.timeLimit = rootlite::gpad::PictureTimeLimit();
  cli.Option("--time-limit SECONDS", options.tools.timeLimit,
             "a picture that takes longer is stopped and listed (default: ROOTDRAW_TIME_LIMIT or 60)");
  cli.Footer(
      "environment: NODE (the node program), BEAMREPORT_SCRIPTS (folder of render.mjs and\n"
      "  assets/), JSROOT_DIR (the jsroot package), ROOTDRAW_TIME_LIMIT (seconds a picture may take)");
  if (const int status = cli.Parse(argc, argv); status != commandline::CommandLine::kRun) return status;
  if (options.jobs < 1 || options.jobs > 256)
    return cli.Refuse("-j takes a number of processes from 1 to 256, not \"" + std::to_string(options.jobs) + "\"");
  if (arguments.empty()) return cli.Refuse("no PATH given");
  if (!(options.tools.timeLimit > 0)) return cli.Refuse("--time-limit takes a number of seconds above 0");
  std::vector<beamreport::fs::path> paths(arguments.begin(), arguments.end());
  options.sources.assign(arguments.begin(), arguments.end());
  options.output = output;

  const beamreport::fs::path scripts = Setting("BEAMREPORT_SCRIPTS", BEAMREPORT_SCRIPTS);
  options.tools.node = Setting("NODE", "node");
  options.tools.renderScript = scripts / "render.mjs";
  options.assets = scripts / "assets";
  options.jsroot = Setting("JSROOT_DIR", BEAMREPORT_JSROOT);
  options.output = beamreport::fs::absolute(options.output).lexically_normal();

  const beamreport::Inputs inputs = beamreport::FindInputs(paths, options.output);
  beamreport::Outcome outcome;
  std::string error;
  if (!beamreport::WriteReport(inputs, options, &outcome, &error)) {
    std::fprintf(stderr, "beamreport: %s\n", error.c_str());
    return 1;
  }
  for (const auto& problem : inputs.problems)
    std::fprintf(stderr, "beamreport: %s: %s\n", problem.path.c_str(), problem.what.c_str());
  for (const auto& problem : outcome.problems)
    std::fprintf(stderr, "beamreport: %s: %s\n", problem.path.c_str(), problem.what.c_str());

  const std::string folder = options.output.string();
  std::printf("beamreport: %d pages, %d pictures in %s\n", outcome.pages, outcome.pictures - outcome.failedPictures,
              folder.c_str());
  std::printf("open %s/index.html; for the ROOT web viewer run \"node %s/serve.mjs\" and open http://127.0.0.1:8080/\n",
              folder.c_str(), folder.c_str());
  const bool nothing = outcome.pages <= 1;
  if (nothing) std::fprintf(stderr, "beamreport: found nothing to report in the paths given\n");
  return nothing || !inputs.problems.empty() || !outcome.problems.empty() ? 1 : 0;
}
