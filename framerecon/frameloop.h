// The frame loop of the frame analysis on several threads. The file is read in blocks of frames;
// the blocks are read, decoded, background-subtracted, reconstructed and put into the form the
// tree's baskets store them in parallel, and their results are applied in frame order by two
// stages that each take one block at a time, side by side: messages and tree entries (a copy of
// the block's stored entries into the baskets), then the sums of the histograms' statistics. The histograms' bin
// contents are counted per thread and added at the end; they are whole numbers, so the sum does
// not depend on how the frames were shared out.
// Output and messages are those of the plain loop, for every thread count.
#pragma once
#include <string>

#include "Rtypes.h"
#include "framerecon.h"

struct FrameLoop {
  std::string path;  // of the frame file, read in blocks at their places
  Long64_t first_frame = 0;
  Long64_t nr_frames = 0;  // frames first_frame .. nr_frames - 1
  double threshold = 80;
  // Beam gate: enough integrated signal and one clearly lit channel.
  double minIntegratedSignal = 1000;
  double minChannelAmplitude = 100;
  unsigned threads = 1;
};

// Runs the loop over `file` with the background in board_b_bkg, filling rootTree (through the
// branch buffers FDXbeamrecon_0 .. 3 and eventID) and the four signal-versus-channel maps.
// Returns 1 when every frame was processed, 0 when a frame could not be read (the entries before
// it are filled, the file is closed).
int runFrameLoop(std::ifstream& file, const FrameLoop& loop);

// The channel amplitudes of board `boardnumber` from its samples, background subtracted, with
// their sum and largest value (readboard without the copy of the frame; the channel positions
// are left as they are). false, with a record of no channels' values, for a board out of its
// place (device number not its index).
bool decodeBoard(int32_t device_nr, int nrChannels, const uint16_t* samples, int boardnumber, fdx_frame_v2& record);
