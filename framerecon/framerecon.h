// Beam reconstruction on the boards of the newer read-out electronics, and the state of the
// frame analysis program: per board and frame the beam position, focus (FWHM), peak height,
// skewness, kurtosis and integrated signal, from an analytic Gaussian regression on the
// background-subtracted channel amplitudes.
#pragma once
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "CpuDispatch.h"
#include "solwenreader.h"

class TFile;
class TTree;
class TH2D;

// Channel record of one board in one frame, background subtracted.
struct fdx_frame_v2 {
  double channel_amp[maxBoardChannels] = {};       // ADC counts
  double channel_position[maxBoardChannels] = {};  // same unit as the fibre pitch 0.8
  double avg_position = 0;
  double avg_width = 0;
  double integratedsignalamp = 0;  // sum of all channel amplitudes
  int maxchannel = 0;              // channel of the largest amplitude
  int nrChannels = 0;              // valid channels, at most maxBoardChannels
  int board_number = 0;            // 0 to 3
  double maxchannel_amp = 0;       // largest amplitude, at least 0
};


// Reconstructed beam of one board; the field order is the layout of the tree branches.
struct beamRecon {
  double Position = 0;
  double Focus = 0;
  double Peak = 0;
  double Rsqr = 0;
  double Skew = 0;
  double Kurtosis = 0;
  double Sum = 0;
  int n_channels = 0;
};

// Record of a board without beam, and the fit fields of a window too small to fit.
inline constexpr beamRecon noBeamRecon{-128, -1, -1, -1, -128, -128, 0, 0};

// Marks a missing neighbour in Channel.
constexpr int noNeighbour = -128;

// A channel at or above the reconstruction threshold, linked to the selected channels before
// and after it.
struct Channel {
  double amplitude = 0;
  double position = 0;
  int chnumber = 0;
  int last_neighbour = noNeighbour;
  int next_neighbour = noNeighbour;
};

// Dead or noisy fibres, per board: never taken as beam channels.
inline const std::array<std::vector<int>, boardsPerFrame> masked_channels = {{{139}, {}, {11, 12}, {1, 2}}};

// Position of channel j on any board: a pitch of 0.8 plus a gap of 0.2 after every 64 channels.
inline double channelPosition(int j) { return 0.8 * j + 0.2 * (j / 64); }

// Mean channel number of the channels.
double avg(const std::vector<Channel>& channels);
// Spread of the channel numbers about mean: the squared deviations over (count - 2).
double variance(const std::vector<Channel>& channels, double mean);
beamRecon beamreconstruction(fdx_frame_v2 frametoanalyse, double threshold);
// The same without the copy of the record.
beamRecon reconstructBeam(const fdx_frame_v2& frametoanalyse, double threshold);
// The n amplitudes added one after the other in whole ADC counts, the sum truncated toward zero
// after every addition: s = int32(s + y[k]) from s = 0.
int32_t truncatedSum(const double* y, int n);
// values[i] = std::exp(-p * (positions[i] - centre) * (positions[i] - centre)) for the n
// positions, the same doubles, most of them computed four at a time.
void gaussianShape(const double* positions, int n, double centre, double p, double* values);
// GSL's weighted skewness and kurtosis about a given mean and standard deviation
// (gsl_stats_wskew_m_sd, gsl_stats_wkurtosis_m_sd) in one pass over the n values: data[i] with
// weight w[i], values of weight 0 or less left out; 0 and -3 when no weight is positive.
void weightedSkewKurtosis(const double* w, const double* data, int n, double wmean, double wsd, double* skew,
                          double* kurtosis);

// What the amplitudes of a board add up to: their sum in no particular order, the sum of their
// magnitudes (which bounds how far another order's sum can lie from it), and the largest
// amplitude or 0.
struct BoardAmplitudes {
  double sum = 0;
  double magnitudes = 0;
  double largest = 0;
};
// amplitudes[j] = sample j - background[j] for the n samples (native 16-bit words at any
// alignment), four channels at a time.
BoardAmplitudes decodeAmplitudes(const unsigned char* samples, int n, const double* background, double* amplitudes);
// Whether the n amplitudes added one after the other, as readboard adds them into the
// integrated signal, exceed `limit`; `sums` are their decodeAmplitudes sums.
bool orderedSumAbove(const double* amplitudes, int n, const BoardAmplitudes& sums, double limit);

// The program: input, output, background and the frame loop.
extern std::string filename;
extern std::ifstream file;
extern std::string rootfilename;
extern TFile* rootFile;
extern TTree* rootTree;
extern fdx_frame_v2 board_b[boardsPerFrame];
extern fdx_frame_v2 board_b_bkg[boardsPerFrame];  // only channel_amp: mean raw sample
extern beamRecon FDXbeamrecon_0, FDXbeamrecon_1, FDXbeamrecon_2, FDXbeamrecon_3;
extern beamRecon FDXbeamrecon_Zeroed;
extern int eventID;
extern bool visualize;
extern TH2D* TH2D_b0_signal_vs_channel;
extern TH2D* TH2D_b1_signal_vs_channel;
extern TH2D* TH2D_b2_signal_vs_channel;
extern TH2D* TH2D_b3_signal_vs_channel;

int opendatafiles(int argc, char** argv);
void histograms(int argc, char** argv);
int analyse(int argc, char** argv);
int set_background_v2(int start_frame, int max_frames);
fdx_frame_v2 readboard(Fullframe frame, int boardnumber);
void closedatafiles();
