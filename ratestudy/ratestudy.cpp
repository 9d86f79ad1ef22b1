// ratestudy_light / ratestudy_heavy: the intensity study over the runs of one run list (proton
// runs, or carbon-ion runs when built with RATESTUDY_HEAVY). No arguments; the data directory is
// taken from RATESTUDY_DIRNAME when set. Tables go into the working directory, plot files into
// "plots" below it.
#include "CommandLine.h"
#include "RateStudy.h"

#include <iostream>

int main(int argc, char** argv) {
#ifdef RATESTUDY_HEAVY
  const ratestudy::Species species = ratestudy::Species::kHeavy;
  commandline::CommandLine cli("ratestudy_heavy",
                               "The intensity study of the carbon-ion runs of intensitylist_carbon.prn.", "");
#else
  const ratestudy::Species species = ratestudy::Species::kLight;
  commandline::CommandLine cli("ratestudy_light",
                               "The intensity study of the proton runs of intensitylist_protons.prn.", "");
#endif
  cli.Footer(
      "Takes no arguments. Reads the run list and the result files it names from the data directory\n"
      "(RATESTUDY_DIRNAME, default /data/fibretest/SOLWEN_26-11-2016/with_timestamp/), writes the\n"
      "eleven tables into the working directory and one plot file per run into plots/.");
  if (const int status = cli.Parse(argc, argv); status != commandline::CommandLine::kRun) return status;
  return ratestudy::RunStudy(ratestudy::SettingsFor(species), std::cout, std::cerr);
}
