// framerecon DIRECTORY/ RUN [unused unused vis_true]
// Reads DIRECTORY/RUN.da2 and writes the reconstruction tree to DIRECTORY/root/RUN.root.
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TFile.h"
#include "framerecon.h"

int main(int argc, char** argv) {
  commandline::CommandLine cli("framerecon",
                               "Reconstructs the beam on the four boards of every frame of DIRECTORY/RUN.da2 and "
                               "writes the reconstruction tree DIRECTORY/root/RUN.root.",
                               "DIRECTORY/ RUN [third fourth vis_true]");
  std::vector<std::string> arguments;
  cli.Arguments("ARGUMENTS", arguments,
                "the data directory, the run name; the third and fourth arguments are not read, a fifth "
                "\"vis_true\" sets the visualisation switch");
  if (const int status = cli.Parse(argc, argv); status != commandline::CommandLine::kRun) return status;
  if (arguments.size() < 2) {
    std::cerr << " ### Solwendata: Usage: framerecon data-directory/ run-name [third fourth vis_true]" << std::endl;
    return 2;
  }

  // The input is the directory as a prefix plus RUN.da2, so "dir" works as well as "dir/".
  arguments[0] = commandline::DirectoryPrefix(arguments[0]);
  std::vector<char*> args{argv[0]};
  for (std::string& a : arguments) args.push_back(a.data());
  const int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  // A frame file that cannot be opened, or holds not even one frame, has nothing to reconstruct:
  // no output is made, and an earlier reconstruction of the run stays as it was.
  if (!opendatafiles(count, args.data())) return 1;
  {
    Fullframe first(0);
    const int readable = first.read(&file);
    file.clear();
    file.seekg(0, std::ios::beg);
    if (!readable) {
      std::cerr << " ### Solwendata: First frame could not be read!" << std::endl;
      file.close();
      return 1;
    }
  }
  const int opened = 1;
  histograms(count, args.data());
  const int analysed = analyse(count, args.data());
  const bool outputOpen = rootFile->IsOpen();
  closedatafiles();
  // A run that could not read its frames or write its output is a failed run.
  return opened && analysed && outputOpen && !rootFile->GetWriteError() ? 0 : 1;
}
