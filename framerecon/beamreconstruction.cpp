// Gaussian beam reconstruction on one board. The beam cluster is found from the channels at or
// above threshold that have a selected neighbour; a window around it, whose half-width is twice
// the cluster's channel variance, is fitted analytically. For y = b exp(-p (x - c)^2) the
// cumulative integrals S = int y dx and T = int x y dx obey y - y0 = -2p T + 2pc S, so a linear
// least-squares fit y ~ A T + B S + C gives p = -A/2 and c = -B/A without iterating; the peak
// height b then follows by least squares with p and c fixed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "TMatrixD.h"
#include "TVectorD.h"
#include "framerecon.h"

namespace {
// FWHM of a Gaussian in units of its sigma, as the beam monitor's analyses have always used it.
constexpr double fwhmPerSigma = 2.3548;

// Up to one value per channel of a board, on the stack: the reconstruction runs for every board
// of every frame and must not allocate.
template <class T> class BoardList {
 public:
  BoardList() {}  // the items stay unset until pushed
  void push_back(const T& value) { fItems[fSize++] = value; }
  std::size_t size() const { return fSize; }
  T& operator[](std::size_t i) { return fItems[i]; }
  const T& operator[](std::size_t i) const { return fItems[i]; }
  const T* data() const { return fItems; }
  const T* begin() const { return fItems; }
  const T* end() const { return fItems + fSize; }

 private:
  union {
    T fItems[maxBoardChannels];
  };
  std::size_t fSize = 0;
};

template <class List> double avgOf(const List& channels) {
  double sum = 0;
  for (const Channel& channel : channels) sum += channel.chnumber;
  return sum / static_cast<double>(channels.size());
}

template <class List> double varianceOf(const List& channels, double mean) {
  double sum = 0;
  for (const Channel& channel : channels) sum += (channel.chnumber - mean) * (channel.chnumber - mean);
  return sum / static_cast<double>(channels.size() - 2);
}

bool isMasked(const std::vector<int>& masked, int channel) {
  for (const int m : masked)
    if (m == channel) return true;
  return false;
}
}  // namespace

void weightedSkewKurtosis(const double* w, const double* data, int n, double wmean, double wsd, double* skew,
                          double* kurtosis) {
  // The weighted means of the third and fourth powers of the standardised values, over the
  // values of positive weight. Summed in extended precision and divided once at the end; a
  // running mean (one division per value) gives the same to far better than 1e-12.
  long double W = 0, S3 = 0, S4 = 0;
  bool finite = true;
  for (int i = 0; i < n; ++i) {
    const double wi = w[i];
    if (!(wi > 0)) continue;
    const double standardised = (data[i] - wmean) / wsd;
    finite = finite && std::isfinite(standardised);
    const long double x = standardised;
    const long double x2 = x * x;
    W += wi;
    S3 += wi * (x2 * x);
    S4 += wi * (x2 * x2);
  }
  if (finite) {
    // Without a positive weight the means stay at their start, 0, as GSL's do.
    if (W == 0) S3 = S4 = 0, W = 1;
    *skew = static_cast<double>(S3 / W);
    *kurtosis = static_cast<double>(S4 / W - 3.0L);
    return;
  }
  // A width of zero or not a number: infinities meet, and only the running mean says which
  // way (or whether) they cancel.
  long double m3 = 0, m4 = 0;
  W = 0;
  for (int i = 0; i < n; ++i) {
    const double wi = w[i];
    if (!(wi > 0)) continue;
    const long double x = (data[i] - wmean) / wsd;
    W += wi;
    m3 += (x * x * x - m3) * (wi / W);
    m4 += (x * x * x * x - m4) * (wi / W);
  }
  *skew = static_cast<double>(m3);
  *kurtosis = static_cast<double>(m4 - 3.0L);
}

double avg(const std::vector<Channel>& channels) { return avgOf(channels); }

double variance(const std::vector<Channel>& channels, double mean) { return varianceOf(channels, mean); }

beamRecon beamreconstruction(fdx_frame_v2 frametoanalyse, double threshold) {
  return reconstructBeam(frametoanalyse, threshold);
}

beamRecon reconstructBeam(const fdx_frame_v2& frametoanalyse, double threshold) {
  const int n_ch = frametoanalyse.nrChannels;
  const double* amp = frametoanalyse.channel_amp;
  const double* pos = frametoanalyse.channel_position;
  const std::vector<int>& masked = masked_channels[frametoanalyse.board_number];

  // Channels at or above threshold, each linked to the selected channels around it.
  BoardList<Channel> channel_reducedlist;
  int temp_lastneighbour = noNeighbour;
  for (int i = 0; i < n_ch; ++i) {
    if (isMasked(masked, i)) continue;
    if (amp[i] < threshold) continue;
    channel_reducedlist.push_back({amp[i], pos[i], i, temp_lastneighbour, noNeighbour});
    temp_lastneighbour = i;
    if (channel_reducedlist.size() >= 2) channel_reducedlist[channel_reducedlist.size() - 2].next_neighbour = i;
  }

  // Isolated channels (noise spikes) are not beam.
  BoardList<Channel> channel_reducedlistcopy;
  for (const Channel& channel : channel_reducedlist)
    if (std::abs(channel.chnumber - channel.last_neighbour) <= 1 || std::abs(channel.chnumber - channel.next_neighbour) <= 1)
      channel_reducedlistcopy.push_back(channel);

  // Window around the cluster, all channels inside it whatever their amplitude. Without a
  // cluster of three channels there is no centre and spread, so the window stays empty.
  BoardList<double> signal_list;
  BoardList<double> channel_list;
  if (channel_reducedlistcopy.size() >= 3) {
    const double cluster_average = avgOf(channel_reducedlistcopy);
    const double cluster_variance = varianceOf(channel_reducedlistcopy, cluster_average);
    for (int i = 0; i < n_ch; ++i) {
      if (std::abs(i - cluster_average) < 2 * cluster_variance) {
        signal_list.push_back(amp[i]);
        channel_list.push_back(pos[i]);
      }
    }
  }
  const int vector_length = static_cast<int>(signal_list.size());

  beamRecon result = noBeamRecon;
  result.n_channels = vector_length;
  // The integrated signal is kept in whole ADC counts, truncated at every step.
  int32_t sum = 0;
  for (const double y : signal_list) sum = static_cast<int32_t>(sum + y);
  result.Sum = sum;
  if (vector_length <= 3) return result;

  const BoardList<double>& x = channel_list;
  const BoardList<double>& y = signal_list;
  const int n = vector_length;
  std::array<double, maxBoardChannels> S, T;
  S[0] = 0.0, T[0] = 0.0;
  for (int k = 1; k < n; ++k) {
    const double dx = x[k] - x[k - 1];
    S[k] = S[k - 1] + 0.5 * (y[k] + y[k - 1]) * dx;
    T[k] = T[k - 1] + 0.5 * (x[k] * y[k] + x[k - 1] * y[k - 1]) * dx;
  }
  double SumS = 0, SumT = 0, SumY = 0, SumS2 = 0, SumST = 0, SumT2 = 0, SumYS = 0, SumYT = 0;
  for (int k = 0; k < n; ++k) {
    SumS += S[k];
    SumT += T[k];
    SumY += y[k];
    SumS2 += S[k] * S[k];
    SumST += S[k] * T[k];
    SumT2 += T[k] * T[k];
    SumYS += y[k] * S[k];
    SumYT += y[k] * T[k];
  }
  const double MeanY = SumY / n;

  TMatrixD M1(3, 3);
  M1(0, 0) = SumT2, M1(0, 1) = SumST, M1(0, 2) = SumT;
  M1(1, 0) = SumST, M1(1, 1) = SumS2, M1(1, 2) = SumS;
  M1(2, 0) = SumT, M1(2, 1) = SumS, M1(2, 2) = n;
  TVectorD M2(3);
  M2(0) = SumYT, M2(1) = SumYS, M2(2) = SumY;
  M1.Invert();
  const TMatrixD M1inv = M1;
  const TVectorD ABC = M1inv * M2;
  const double A = ABC(0);
  const double B = ABC(1);

  const double p = A / (-2);
  const double c = -B / A;
  std::array<double, maxBoardChannels> shape;
  double b_num = 0, b_den = 0;
  for (int k = 0; k < n; ++k) {
    shape[k] = std::exp(-p * (x[k] - c) * (x[k] - c));
    b_num += y[k] * shape[k];
    b_den += shape[k] * shape[k];
  }
  const double b = b_num / b_den;

  // Coefficient of determination R^2 = 1 - SS_res / SS_tot: the share of the window's variance
  // about its mean that the fitted curve accounts for (1 for a perfect fit, never above 1; lower,
  // even negative, the worse the Gaussian describes the profile). SumYYP holds SS_tot - SS_res.
  double SumYYP = 0, SumYYM = 0;
  for (int k = 0; k < n; ++k) {
    const double residual = y[k] - b * shape[k];
    const double deviation = y[k] - MeanY;
    SumYYP += deviation * deviation - residual * residual;
    SumYYM += deviation * deviation;
  }

  result.Position = c;
  result.Focus = fwhmPerSigma / std::sqrt(2 * p);
  result.Peak = b;
  result.Rsqr = SumYYP / SumYYM;
  const double sigma = result.Focus / fwhmPerSigma;
  weightedSkewKurtosis(signal_list.data(), channel_list.data(), n, result.Position, sigma, &result.Skew, &result.Kurtosis);
  return result;
}
