// The frame analysis: opens the raw frame file of a run, takes each channel's background from
// the first frames (taken without beam), then reconstructs the beam on every board of every
// frame and writes one tree entry per frame plus a signal-versus-channel map per board.
#include <cstring>
#include <iostream>

#include "ImplicitMT.h"
#include "KeyBatch.h"
#include "SystemFiles.h"
#include "TFile.h"
#include "TH2D.h"
#include "TString.h"
#include "TTree.h"
#include "framerecon.h"
#include "frameloop.h"

std::string filename;
std::ifstream file;
std::string rootfilename;
TFile* rootFile = nullptr;
TTree* rootTree = nullptr;
fdx_frame_v2 board_b[boardsPerFrame];
fdx_frame_v2 board_b_bkg[boardsPerFrame];
beamRecon FDXbeamrecon_0, FDXbeamrecon_1, FDXbeamrecon_2, FDXbeamrecon_3;
beamRecon FDXbeamrecon_Zeroed;
int eventID = 0;
bool visualize = false;
TH2D* TH2D_b0_signal_vs_channel = nullptr;
TH2D* TH2D_b1_signal_vs_channel = nullptr;
TH2D* TH2D_b2_signal_vs_channel = nullptr;
TH2D* TH2D_b3_signal_vs_channel = nullptr;

namespace {
constexpr const char* errorPrefix = " ### Solwendata: ";
// The seven doubles and the int of beamRecon, in field order.
constexpr const char* beamReconLeaves = "Position/D:Focus:Peak:Rsqr:Skew:Kurtosis:Sum:n_channels/I";

Long64_t frameOffset(Long64_t frame) { return frame * frameStride; }
}  // namespace

int opendatafiles(int argc, char** argv) {
  if (argc > 2) {
    filename = Form("%s%s.da2", argv[1], argv[2]);
    // A named pipe or a device would block the program or never end: only files are frame files.
    if (const std::string kind = rootlite::NotARegularFile(filename.c_str()); !kind.empty()) {
      std::cerr << errorPrefix << "File could not be opened!" << filename << " is " << kind << ", not a frame file"
                << std::endl;
      return 0;
    }
    file.open(filename, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
      std::cerr << errorPrefix << "File could not be opened!" << filename << std::endl;
      return 0;
    }
    std::cout << filename << " opened successfully." << std::endl;
  }
  visualize = argc > 5 && std::strcmp(argv[5], "vis_true") == 0;
  return 1;
}

void histograms(int, char** argv) {
  rootfilename = Form("%s/root/%s.root", argv[1], argv[2]);
  rootFile = new TFile(rootfilename.c_str(), "RECREATE", "", 1);
  if (rootFile->IsOpen())
    std::cout << "ROOT file opened successfully" << std::endl;
  else
    std::cout << "ROOT file failed to open. " << std::endl;

  rootTree = new TTree("t", "SOLWEN Data Root Tree", 99);
  rootTree->Branch("FDXbeamrecon_0", &FDXbeamrecon_0, beamReconLeaves, 32000);
  rootTree->Branch("FDXbeamrecon_1", &FDXbeamrecon_1, beamReconLeaves, 32000);
  rootTree->Branch("FDXbeamrecon_2", &FDXbeamrecon_2, beamReconLeaves, 32000);
  rootTree->Branch("FDXbeamrecon_3", &FDXbeamrecon_3, beamReconLeaves, 32000);
  rootTree->Branch("eventID", &eventID, "eventID/I", 32000);

  TH2D** maps[boardsPerFrame] = {&TH2D_b0_signal_vs_channel, &TH2D_b1_signal_vs_channel, &TH2D_b2_signal_vs_channel,
                                 &TH2D_b3_signal_vs_channel};
  for (int b = 0; b < boardsPerFrame; ++b) {
    const TString name = TString::Format("TH2D_b%d_signal_vs_channel", b);
    *maps[b] = new TH2D(name, name, 320, 0, 320, 1200, -2000, 20000);
  }
}

int set_background_v2(int start_frame, int max_frames) {
  std::cout << "Setting background levels." << std::endl;
  for (fdx_frame_v2& background : board_b_bkg)
    for (double& amp : background.channel_amp) amp = 0;

  Fullframe frame(0);
  file.seekg(frameOffset(start_frame));
  if (!frame.read(&file)) {
    std::cerr << errorPrefix << "First frame could not be read!" << std::endl;
    file.close();
    return 0;
  }
  for (int f = start_frame; f < max_frames; ++f) {
    file.seekg(frameOffset(f));
    if (!frame.read(&file)) {
      std::cerr << errorPrefix << "Frame " << f << " could not be read!" << std::endl;
      file.close();
      return 0;
    }
    for (int b = 0; b < boardsPerFrame; ++b) {
      const Boardframe& board = frame.boards[b];
      for (int j = 0; j < board.nrChannels; ++j) board_b_bkg[b].channel_amp[j] += board.data[j] / double(max_frames);
    }
  }
  std::cout << "Background set." << std::endl;
  return 1;
}

fdx_frame_v2 readboard(Fullframe frame, int boardnumber) {
  const Boardframe& board = frame.boards[boardnumber];
  fdx_frame_v2 record;
  if (!decodeBoard(board.syncframe.device_nr, board.nrChannels, board.data.get(), boardnumber, record)) {
    std::cerr << "Error reading board data." << std::endl;
    return record;
  }
  for (int j = 0; j < record.nrChannels; ++j) record.channel_position[j] = channelPosition(j);
  return record;
}

int analyse(int, char**) {
  const Long64_t first_frame = 0;
  const int bkg_frames = 1000;
  const double threshold = 80;
  // Beam gate: enough integrated signal and one clearly lit channel.
  const double minIntegratedSignal = 1000;
  const double minChannelAmplitude = 100;

  Fullframe frame(0);
  if (!frame.read(&file)) {
    std::cerr << errorPrefix << "First frame could not be read!" << std::endl;
    file.close();
    return 0;
  }
  std::cout << "Sample frame size (bytes): " << frame.sizeInFile() << std::endl;

  file.seekg(0, std::ios::beg);
  const std::streamoff begin = file.tellg();
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  const Long64_t nr_frames = (end - begin) / frameStride;
  std::cout << "     Solwendata: Nr frames to be read: " << nr_frames << std::endl;

  if (!set_background_v2(0, bkg_frames)) return 0;
  FDXbeamrecon_Zeroed = noBeamRecon;

  std::cout << "Reading data starting from frame: " << first_frame << std::endl;
  FrameLoop loop;
  loop.path = filename;
  loop.first_frame = first_frame;
  loop.nr_frames = nr_frames;
  loop.threshold = threshold;
  loop.minIntegratedSignal = minIntegratedSignal;
  loop.minChannelAmplitude = minChannelAmplitude;
  ROOT::EnableImplicitMT(rootlite::ThreadsFromSetting("FRAMERECON_THREADS"));
  loop.threads = ROOT::GetThreadPoolSize();
  return runFrameLoop(file, loop);
}

void closedatafiles() {
  if (file.is_open()) file.close();
  {
    // The tree and the four maps are compressed side by side on the layer's threads; their keys
    // enter the file in the order of the writes all the same.
    rootlite::io::KeyBatch batch(rootFile);
    rootFile->Write();
  }
  rootFile->Close();
}
