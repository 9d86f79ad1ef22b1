// beamprofile RESULT_FILE [HISTOGRAM] [OUTPUT_PREFIX]
//
// What a physicist writes next in a macro: open beamscan's result file, take the beam profile
// (default "timePosHist_px", the profile summed over the run), fit a Gaussian to it, draw it with
// the fit into OUTPUT_PREFIX.png, and keep channel, signal and error of every bin in a tree
// "profile" in OUTPUT_PREFIX.root (default prefix: the histogram's name).
#include <cstdio>
#include <string>

#include "TCanvas.h"
#include "TF1.h"
#include "TFile.h"
#include "TH1D.h"
#include "TTree.h"

namespace {
const char* const kUsage = "usage: beamprofile RESULT_FILE [HISTOGRAM] [OUTPUT_PREFIX]\n";
}

int main(int argc, char** argv) {
  // As every program of the suite: a help flag prints the usage, an option it does not know is
  // refused; neither is taken for a file name.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf("%sFits a Gaussian to a beam profile of beamscan's result file, draws both into "
                  "OUTPUT_PREFIX.png and keeps the bins in the tree \"profile\" of OUTPUT_PREFIX.root.\n",
                  kUsage);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "beamprofile: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const std::string histogramName = argc > 2 ? argv[2] : "timePosHist_px";
  const std::string prefix = argc > 3 ? argv[3] : histogramName;

  TFile* results = TFile::Open(argv[1]);
  if (!results || results->IsZombie()) return 1;  // ROOT has said why
  TH1D* profile = results->Get<TH1D>(histogramName.c_str());
  if (!profile) {
    std::fprintf(stderr, "beamprofile: %s holds no histogram %s\n", argv[1], histogramName.c_str());
    return 1;
  }
  profile->SetDirectory(nullptr);  // ours once the file is closed
  results->Close();

  profile->Fit("gaus", "Q0");
  const TF1* fit = profile->GetFunction("gaus");
  if (fit)
    std::printf("%s: beam at channel %.4g +- %.2g, sigma %.4g +- %.2g, chi2/ndf %.4g/%d\n", histogramName.c_str(),
                fit->GetParameter(1), fit->GetParError(1), fit->GetParameter(2), fit->GetParError(2),
                fit->GetChisquare(), fit->GetNDF());

  TCanvas* canvas = new TCanvas("beamprofile", profile->GetTitle(), 800, 600);
  profile->Draw("E");
  if (fit) profile->GetFunction("gaus")->Draw("same");
  canvas->SaveAs((prefix + ".png").c_str());

  TFile output((prefix + ".root").c_str(), "RECREATE");
  TTree* tree = new TTree("profile", "beam profile, bin by bin");
  double channel = 0, signal = 0, error = 0;
  tree->Branch("channel", &channel, "channel/D");
  tree->Branch("signal", &signal, "signal/D");
  tree->Branch("error", &error, "error/D");
  for (int bin = 1; bin <= profile->GetNbinsX(); ++bin) {
    channel = profile->GetBinCenter(bin);
    signal = profile->GetBinContent(bin);
    error = profile->GetBinError(bin);
    tree->Fill();
  }
  tree->Write();
  output.Close();
  std::printf("wrote %s.png and %s.root (tree \"profile\", %d entries)\n", prefix.c_str(), prefix.c_str(),
              profile->GetNbinsX());
  return 0;
}
