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
#include <cstring>

#include "TMatrixD.h"
#include "TVectorD.h"
#include "framerecon.h"

namespace {
// FWHM of a Gaussian in units of its sigma, as the beam monitor's analyses have always used it.
constexpr double fwhmPerSigma = 2.3548;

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
  // running mean (one division per value) gives the same to far better than 1e-12. The values
  // are standardised two at a time, a board's worth at once, and those of weight 0 or less (the
  // noise in a window's tails has either sign) enter the sums as 0 with weight 0, which leaves
  // them as they are: no branch on the weight.
  using Pair = double __attribute__((vector_size(16)));
  constexpr int chunk = maxBoardChannels;
  alignas(16) double standardised[chunk];
  alignas(16) double weight[chunk];
  long double W = 0, S3 = 0, S4 = 0;
  double nonFinite = 0;  // stays 0 while every standardised value of positive weight is finite
  const Pair mean = {wmean, wmean}, sd = {wsd, wsd}, zero = {0, 0};
  for (int start = 0; start < n; start += chunk) {
    const int m = std::min(n - start, chunk);
    int i = 0;
    for (; i + 2 <= m; i += 2) {
      Pair wi, xi;
      std::memcpy(&wi, w + start + i, sizeof wi);
      std::memcpy(&xi, data + start + i, sizeof xi);
      const auto positive = wi > zero;
      const Pair x = positive ? (xi - mean) / sd : zero;
      std::memcpy(standardised + i, &x, sizeof x);
      const Pair kept = positive ? wi : zero;
      std::memcpy(weight + i, &kept, sizeof kept);
    }
    for (; i < m; ++i) {
      const double wi = w[start + i];
      const bool positive = wi > 0;
      standardised[i] = positive ? (data[start + i] - wmean) / wsd : 0.0;
      weight[i] = positive ? wi : 0.0;
    }
    for (i = 0; i < m; ++i) {
      const double wi = weight[i];
      nonFinite += standardised[i] - standardised[i];
      const long double x = standardised[i];
      const long double x2 = x * x;
      W += wi;
      S3 += wi * (x2 * x);
      S4 += wi * (x2 * x2);
    }
  }
  const bool finite = nonFinite == 0;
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
  const int n_ch = std::clamp(frametoanalyse.nrChannels, 0, maxBoardChannels);
  const double* amp = frametoanalyse.channel_amp;
  const double* pos = frametoanalyse.channel_position;
  const std::vector<int>& masked = masked_channels[frametoanalyse.board_number];

  // Channels at or above threshold (gathered without a branch: the noise crosses it often),
  // then the masked fibres taken out, in order.
  int selected[maxBoardChannels];
  int nSelected = 0;
  for (int i = 0; i < n_ch; ++i) {
    selected[nSelected] = i;
    nSelected += !(amp[i] < threshold);
  }
  if (!masked.empty()) {
    int kept = 0;
    for (int k = 0; k < nSelected; ++k)
      if (!isMasked(masked, selected[k])) selected[kept++] = selected[k];
    nSelected = kept;
  }

  // Isolated channels (noise spikes) are not beam: a selected channel stays when the selected
  // channel before or after it is its direct neighbour.
  int cluster[maxBoardChannels];
  int nCluster = 0;
  for (int k = 0; k < nSelected; ++k) {
    const bool before = k > 0 && selected[k - 1] == selected[k] - 1;
    const bool after = k + 1 < nSelected && selected[k + 1] == selected[k] + 1;
    cluster[nCluster] = selected[k];
    nCluster += before || after;
  }

  // Window around the cluster, all channels inside it whatever their amplitude. Without a
  // cluster of three channels there is no centre and spread, so the window stays empty. The
  // channels with |i - average| < 2 variance form one run of channels; it is found from its
  // ends rather than by testing every channel of the board.
  int first = 0, n = 0;
  if (nCluster >= 3) {
    double channelSum = 0;
    for (int k = 0; k < nCluster; ++k) channelSum += cluster[k];
    const double cluster_average = channelSum / static_cast<double>(nCluster);
    double squares = 0;
    for (int k = 0; k < nCluster; ++k) squares += (cluster[k] - cluster_average) * (cluster[k] - cluster_average);
    const double cluster_variance = squares / static_cast<double>(nCluster - 2);
    const double halfWidth = 2 * cluster_variance;
    auto inWindow = [&](int i) { return std::abs(i - cluster_average) < halfWidth; };
    // Every channel below this one is further than the half-width (and a channel) away.
    const double below = std::floor(cluster_average - halfWidth) - 1;
    first = below > 0 ? (below < n_ch ? static_cast<int>(below) : n_ch) : 0;
    while (first < n_ch && !inWindow(first)) ++first;
    // And every channel from this one on.
    const double beyond = std::ceil(cluster_average + halfWidth) + 1;
    int last = beyond < n_ch ? std::max(first, static_cast<int>(beyond)) : n_ch;
    while (last > first && !inWindow(last - 1)) --last;
    n = last - first;
  }
  const double* y = amp + first;  // signal_list
  const double* x = pos + first;  // channel_list

  beamRecon result = noBeamRecon;
  result.n_channels = n;
  // The integrated signal is kept in whole ADC counts, truncated at every step. Its chain of
  // conversions is summed beside the fit's sums, which hides its latency behind theirs.
  int32_t sum = 0;
  if (n <= 3) {
    for (int k = 0; k < n; ++k) sum = static_cast<int32_t>(sum + y[k]);
    result.Sum = sum;
    return result;
  }

  // Cumulative trapezoid integrals S and T over the window and the sums of the normal equations.
  double S = 0, T = 0;
  double SumS = 0, SumT = 0, SumY = 0, SumS2 = 0, SumST = 0, SumT2 = 0, SumYS = 0, SumYT = 0;
  for (int k = 0; k < n; ++k) {
    if (k > 0) {
      const double dx = x[k] - x[k - 1];
      S = S + 0.5 * (y[k] + y[k - 1]) * dx;
      T = T + 0.5 * (x[k] * y[k] + x[k - 1] * y[k - 1]) * dx;
    }
    SumS += S;
    SumT += T;
    SumY += y[k];
    SumS2 += S * S;
    SumST += S * T;
    SumT2 += T * T;
    SumYS += y[k] * S;
    SumYT += y[k] * T;
    sum = static_cast<int32_t>(sum + y[k]);
  }
  result.Sum = sum;
  const double MeanY = SumY / n;

  TMatrixD M1(3, 3);
  M1(0, 0) = SumT2, M1(0, 1) = SumST, M1(0, 2) = SumT;
  M1(1, 0) = SumST, M1(1, 1) = SumS2, M1(1, 2) = SumS;
  M1(2, 0) = SumT, M1(2, 1) = SumS, M1(2, 2) = n;
  TVectorD M2(3);
  M2(0) = SumYT, M2(1) = SumYS, M2(2) = SumY;
  M1.Invert();
  const TMatrixD& M1inv = M1;  // inverted in place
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
  weightedSkewKurtosis(y, x, n, result.Position, sigma, &result.Skew, &result.Kurtosis);
  return result;
}
