// Gaussian beam reconstruction on one board. The beam cluster is found from the channels at or
// above threshold that have a selected neighbour; a window around it, whose half-width is twice
// the cluster's channel variance, is fitted analytically. For y = b exp(-p (x - c)^2) the
// cumulative integrals S = int y dx and T = int x y dx obey y - y0 = -2p T + 2pc S, so a linear
// least-squares fit y ~ A T + B S + C gives p = -A/2 and c = -B/A without iterating; the peak
// height b then follows by least squares with p and c fixed.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TError.h"
#include "TMatrixD.h"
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

// Amplitudes this far from a whole number or further cannot have a sum with a whole number of
// magnitude below 2^30 round to a whole number: that sum's unit in the last place is 2^-22 at
// most.
constexpr double wholeNumberMargin = 0x1p-20;
// Largest amplitude the whole-number way takes: a window of them sums to less than 2^30.
constexpr double largestWholeWayAmplitude = 0x1p20;

}  // namespace

namespace {

// The weighted moments' sums over a window, in extended precision: the values standardised and
// those of weight 0 or less (the noise in a window's tails has either sign) entered as 0 with
// weight 0, which leaves the sums as they are: no branch on the weight.
struct Moments {
  alignas(32) double standardised[maxBoardChannels];
  alignas(32) double weight[maxBoardChannels];
  bool finite = true;  // every standardised value of positive weight finite
  long double W = 0, S3 = 0, S4 = 0;

  // The standardised values of n <= maxBoardChannels, four at a time.
  ROOTLITE_AVX2_CLONES void Standardise(const double* w, const double* data, int n, double wmean, double wsd) {
    using Lanes = double __attribute__((vector_size(32)));
    const Lanes mean = {wmean, wmean, wmean, wmean}, sd = {wsd, wsd, wsd, wsd}, zero = {0, 0, 0, 0};
    Lanes nonFinite = zero;  // stays 0 while every value is finite
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      Lanes wi, xi;
      std::memcpy(&wi, w + i, sizeof wi);
      std::memcpy(&xi, data + i, sizeof xi);
      const auto positive = wi > zero;
      const Lanes x = positive ? (xi - mean) / sd : zero;
      std::memcpy(standardised + i, &x, sizeof x);
      const Lanes kept = positive ? wi : zero;
      std::memcpy(weight + i, &kept, sizeof kept);
      nonFinite += x - x;
    }
    double rest = 0;
    for (; i < n; ++i) {
      const double wi = w[i];
      const bool positive = wi > 0;
      standardised[i] = positive ? (data[i] - wmean) / wsd : 0.0;
      weight[i] = positive ? wi : 0.0;
      rest += standardised[i] - standardised[i];
    }
    finite = nonFinite[0] == 0 && nonFinite[1] == 0 && nonFinite[2] == 0 && nonFinite[3] == 0 && rest == 0;
  }
  void Add(int i) {
    const double wi = weight[i];
    const long double x = standardised[i];
    const long double x2 = x * x;
    W += wi;
    S3 += wi * (x2 * x);
    S4 += wi * (x2 * x2);
  }
  // The weighted means of the third and fourth powers, divided once at the end (a running mean,
  // one division per value, gives the same to far better than 1e-12).
  void Finish(const double* w, const double* data, int n, double wmean, double wsd, double* skew, double* kurtosis) {
    if (finite) {
      // Without a positive weight the means stay at their start, 0, as GSL's do.
      if (W == 0) S3 = S4 = 0, W = 1;
      *skew = static_cast<double>(S3 / W);
      *kurtosis = static_cast<double>(S4 / W - 3.0L);
      return;
    }
    // A width of zero or not a number: infinities meet, and only the running mean says which
    // way (or whether) they cancel.
    long double m3 = 0, m4 = 0, sum = 0;
    for (int i = 0; i < n; ++i) {
      const double wi = w[i];
      if (!(wi > 0)) continue;
      const long double x = (data[i] - wmean) / wsd;
      sum += wi;
      m3 += (x * x * x - m3) * (wi / sum);
      m4 += (x * x * x * x - m4) * (wi / sum);
    }
    *skew = static_cast<double>(m3);
    *kurtosis = static_cast<double>(m4 - 3.0L);
  }
};

}  // namespace

void weightedSkewKurtosis(const double* w, const double* data, int n, double wmean, double wsd, double* skew,
                          double* kurtosis) {
  Moments moments;
  if (n > maxBoardChannels) {
    // A window wider than a board: the same sums a board's worth at a time.
    Moments part;
    for (int start = 0; start < n; start += maxBoardChannels) {
      const int m = std::min(n - start, maxBoardChannels);
      part.Standardise(w + start, data + start, m, wmean, wsd);
      moments.finite = moments.finite && part.finite;
      part.W = moments.W, part.S3 = moments.S3, part.S4 = moments.S4;
      for (int i = 0; i < m; ++i) part.Add(i);
      moments.W = part.W, moments.S3 = part.S3, moments.S4 = part.S4;
    }
  } else {
    moments.Standardise(w, data, n, wmean, wsd);
    for (int i = 0; i < n; ++i) moments.Add(i);
  }
  moments.Finish(w, data, n, wmean, wsd, skew, kurtosis);
}

ROOTLITE_AVX2_CLONES int32_t truncatedSum(const double* y, int n) {
  // With s whole, s + y lies in [s + floor(y), s + floor(y) + 1): its truncation toward zero is
  // t = s + floor(y), or t + 1 when y is not whole and t < 0 (the sum then lies in (t, t + 1),
  // below zero). That holds for the sum rounded to a double as well, unless the rounding reaches
  // a whole number, which takes an amplitude within units of rounding of one (a background that
  // is a whole number but for its rounding gives such amplitudes): those amplitudes are added as
  // doubles, and windows of amplitudes too large or not numbers all the way. The whole parts are
  // found for the window at once, with what each fraction is (none, some, or near a whole
  // number); the chain that remains is mostly of integer additions.
  enum : int32_t { isWhole = 0, hasFraction = 1, nearWhole = 2 };
  int32_t whole[maxBoardChannels];
  int32_t fraction[maxBoardChannels];
  auto addedAsDoubles = [&] {
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) sum = static_cast<int32_t>(sum + y[k]);
    return sum;
  };
  if (n > maxBoardChannels) return addedAsDoubles();
  bool inRange = true, anyNearWhole = false;
  int32_t negative = 0;  // the sum of the negative whole parts
  int k = 0;
#if defined(__SSE2__)
  // Two amplitudes at a time, floor by truncation.
  {
    const __m128d limit = _mm_set1_pd(largestWholeWayAmplitude), sign = _mm_set1_pd(-0.0), one = _mm_set1_pd(1.0),
                  zero = _mm_setzero_pd(), low = _mm_set1_pd(wholeNumberMargin), high = _mm_set1_pd(1 - wholeNumberMargin);
    __m128d allSmall = _mm_cmpeq_pd(zero, zero), someNear = zero;
    __m128i negatives = _mm_setzero_si128();  // the negative whole parts, summed in lanes 0 and 1
    for (; k + 2 <= n; k += 2) {
      const __m128d raw = _mm_loadu_pd(y + k);
      const __m128d small = _mm_cmplt_pd(_mm_andnot_pd(sign, raw), limit);  // false for not a number
      allSmall = _mm_and_pd(allSmall, small);
      const __m128d v = _mm_and_pd(raw, small);
      const __m128i truncated = _mm_cvttpd_epi32(v);
      const __m128d truncatedValue = _mm_cvtepi32_pd(truncated);
      const __m128d above = _mm_cmpgt_pd(truncatedValue, v);  // below zero and not whole
      const __m128d rest = _mm_sub_pd(v, _mm_sub_pd(truncatedValue, _mm_and_pd(above, one)));  // exact, in [0, 1)
      const __m128i aboveLanes = _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i wholePair = _mm_add_epi32(truncated, aboveLanes);  // lanes 0 and 1
      _mm_storel_epi64(reinterpret_cast<__m128i*>(whole + k), wholePair);
      negatives = _mm_add_epi32(negatives, _mm_and_si128(wholePair, _mm_cmplt_epi32(wholePair, _mm_setzero_si128())));
      const __m128d some = _mm_cmpneq_pd(rest, zero);
      const __m128d near = _mm_and_pd(some, _mm_or_pd(_mm_cmplt_pd(rest, low), _mm_cmpgt_pd(rest, high)));
      someNear = _mm_or_pd(someNear, near);
      // The masks (all ones) subtracted from 0 in 32-bit lanes: 1 for some fraction, 2 near a
      // whole number.
      const __m128i someLanes = _mm_shuffle_epi32(_mm_castpd_si128(some), _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i nearLanes = _mm_shuffle_epi32(_mm_castpd_si128(near), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(fraction + k), _mm_sub_epi32(_mm_sub_epi32(_mm_setzero_si128(), someLanes), nearLanes));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), negatives);
    negative = lanes[0] + lanes[1];
    inRange = _mm_movemask_pd(allSmall) == 3;
    anyNearWhole = _mm_movemask_pd(someNear) != 0;
  }
#endif
  for (; k < n; ++k) {
    const bool small = std::fabs(y[k]) < largestWholeWayAmplitude;
    inRange &= small;
    const double v = small ? y[k] : 0.0;
    const double down = std::floor(v);
    const double rest = v - down;
    whole[k] = static_cast<int32_t>(down);
    negative += std::min(whole[k], 0);
    const bool near = rest != 0 && (rest < wholeNumberMargin || rest > 1 - wholeNumberMargin);
    fraction[k] = (rest != 0) + near;
    anyNearWhole |= near;
  }
  if (!inRange) return addedAsDoubles();
  // Once the sum reaches the magnitude of all the negative whole parts together, no later
  // partial sum can fall below zero: the rest adds up as whole numbers, in any order, but for the
  // amplitudes near a whole number, which are added as doubles where they come. (A beam lifts
  // the sum there by its middle; the noise before it keeps the sum near zero.)
  int32_t sum = 0;
  if (!anyNearWhole) {
    for (k = 0; k < n && sum < -negative; ++k) {
      const int32_t t = sum + whole[k];
      sum = t + (t < 0 ? fraction[k] : 0);
    }
    for (; k < n; ++k) sum += whole[k];
    return sum;
  }
  for (k = 0; k < n && sum < -negative; ++k) {
    if (fraction[k] == nearWhole) {
      sum = static_cast<int32_t>(sum + y[k]);
      continue;
    }
    const int32_t t = sum + whole[k];
    sum = t + (t < 0 ? fraction[k] : 0);
  }
  for (; k < n; ++k) sum = fraction[k] == nearWhole ? static_cast<int32_t>(sum + y[k]) : sum + whole[k];
  return sum;
}

double avg(const std::vector<Channel>& channels) { return avgOf(channels); }

double variance(const std::vector<Channel>& channels, double mean) { return varianceOf(channels, mean); }

beamRecon beamreconstruction(fdx_frame_v2 frametoanalyse, double threshold) {
  return reconstructBeam(frametoanalyse, threshold);
}

ROOTLITE_AVX2_CLONES beamRecon reconstructBeam(const fdx_frame_v2& frametoanalyse, double threshold) {
  const int n_ch = std::clamp(frametoanalyse.nrChannels, 0, maxBoardChannels);
  const double* amp = frametoanalyse.channel_amp;
  const double* pos = frametoanalyse.channel_position;
  const std::vector<int>& masked = masked_channels[frametoanalyse.board_number];

  // Channels at or above threshold as bits, two comparisons at a time (no branch: the noise
  // crosses the threshold often), without the masked fibres.
  constexpr int words = (maxBoardChannels + 63) / 64;
  uint64_t chosen[words] = {};
  int i = 0;
#if defined(__SSE2__)
  const __m128d limit = _mm_set1_pd(threshold);
  for (; i + 2 <= n_ch; i += 2)  // i even: both bits in one word
    chosen[i >> 6] |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpnlt_pd(_mm_loadu_pd(amp + i), limit))) << (i & 63);
#endif
  for (; i < n_ch; ++i) chosen[i >> 6] |= static_cast<uint64_t>(!(amp[i] < threshold)) << (i & 63);
  for (const int m : masked)
    if (m >= 0 && m < n_ch) chosen[m >> 6] &= ~(uint64_t{1} << (m & 63));

  // Isolated channels (noise spikes) are not beam: a selected channel stays when a direct
  // neighbour is selected too. The cluster's channels in order.
  int cluster[maxBoardChannels];
  int nCluster = 0;
  for (int w = 0; w < words; ++w) {
    const uint64_t below = (chosen[w] << 1) | (w > 0 ? chosen[w - 1] >> 63 : 0);
    const uint64_t above = (chosen[w] >> 1) | (w + 1 < words ? chosen[w + 1] << 63 : 0);
    for (uint64_t kept = chosen[w] & (below | above); kept; kept &= kept - 1)
      cluster[nCluster++] = 64 * w + std::countr_zero(kept);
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
  // The integrated signal is kept in whole ADC counts, truncated at every step.
  result.Sum = truncatedSum(y, n);
  if (n <= 3) return result;

  // Cumulative trapezoid integrals S and T over the window and the sums of the normal equations.
  double SumS = 0, SumT = 0, SumY = 0, SumS2 = 0, SumST = 0, SumT2 = 0, SumYS = 0, SumYT = 0;
#if defined(__SSE2__)
  {
    // S and T side by side in the two lanes of a register, and the eight sums in pairs:
    // (SumS, SumT), (SumS2, SumT2), (SumST, SumYS), (SumY, SumYT). Each lane does the operations
    // of the one-value-at-a-time loop in its order, so the sums are the same to the bit.
    const __m128d half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
    __m128d st = _mm_setzero_pd(), sums = st, squares = st, cross = st, signal = st;
    __m128d previous = _mm_setzero_pd();  // (y, x y) of the channel before
    for (int k = 0; k < n; ++k) {
      const __m128d current = _mm_set_pd(x[k] * y[k], y[k]);
      if (k > 0) {
        const __m128d dx = _mm_set1_pd(x[k] - x[k - 1]);
        st = _mm_add_pd(st, _mm_mul_pd(_mm_mul_pd(half, _mm_add_pd(current, previous)), dx));
      }
      previous = current;
      const __m128d yk = _mm_set1_pd(y[k]);
      sums = _mm_add_pd(sums, st);
      squares = _mm_add_pd(squares, _mm_mul_pd(st, st));
      cross = _mm_add_pd(cross, _mm_mul_pd(_mm_unpacklo_pd(st, yk), _mm_shuffle_pd(st, st, 1)));
      signal = _mm_add_pd(signal, _mm_mul_pd(yk, _mm_unpackhi_pd(one, st)));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, sums), SumS = lanes[0], SumT = lanes[1];
    _mm_storeu_pd(lanes, squares), SumS2 = lanes[0], SumT2 = lanes[1];
    _mm_storeu_pd(lanes, cross), SumST = lanes[0], SumYS = lanes[1];
    _mm_storeu_pd(lanes, signal), SumY = lanes[0], SumYT = lanes[1];
  }
#else
  double S = 0, T = 0;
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
  }
#endif
  const double MeanY = SumY / n;

  // The normal equations M1 (A, B, C) = M2, solved with the inverse of M1 as TMatrixD::Invert
  // gives it, on the stack. A singular M1 is reported as TMatrixD reports it and, as TMatrixD
  // leaves it, multiplies M2 uninverted.
  const double M1[9] = {SumT2, SumST, SumT, SumST, SumS2, SumS, SumT, SumS, static_cast<double>(n)};
  const double M2[3] = {SumYT, SumYS, SumY};
  double factors[9], inverse[9], work[6];
  int perm[3];
  std::copy(M1, M1 + 9, factors);
  static const double singularTolerance = TMatrixD().GetTol();
  const double* M1inv = inverse;
  if (!rootlite::InvertLU(factors, 3, inverse, work, perm, singularTolerance)) {
    Error("TMatrixT::Invert", "matrix is singular");
    M1inv = M1;
  }
  double ABC[3];
  for (int r = 0; r < 3; ++r) {
    double s = 0;
    for (int c = 0; c < 3; ++c) s += M1inv[3 * r + c] * M2[c];
    ABC[r] = s;
  }
  const double A = ABC[0];
  const double B = ABC[1];

  const double p = A / (-2);
  const double c = -B / A;
  double shape[maxBoardChannels];
  gaussianShape(x, n, c, p, shape);
  double b_num = 0, b_den = 0;
  for (int k = 0; k < n; ++k) {
    b_num += y[k] * shape[k];
    b_den += shape[k] * shape[k];
  }
  const double b = b_num / b_den;

  // Coefficient of determination R^2 = 1 - SS_res / SS_tot: the share of the window's variance
  // about its mean that the fitted curve accounts for (1 for a perfect fit, never above 1; lower,
  // even negative, the worse the Gaussian describes the profile). SumYYP holds SS_tot - SS_res.
  // The skewness and kurtosis of the window's profile about the fitted centre and width are
  // summed in the same loop: their sums and R^2's are separate chains of additions, which then
  // run side by side.
  result.Position = c;
  result.Focus = fwhmPerSigma / std::sqrt(2 * p);
  const double sigma = result.Focus / fwhmPerSigma;
  Moments moments;
  moments.Standardise(y, x, n, result.Position, sigma);
  double SumYYP = 0, SumYYM = 0;
  for (int k = 0; k < n; ++k) {
    const double residual = y[k] - b * shape[k];
    const double deviation = y[k] - MeanY;
    SumYYP += deviation * deviation - residual * residual;
    SumYYM += deviation * deviation;
    moments.Add(k);
  }
  result.Peak = b;
  result.Rsqr = SumYYP / SumYYM;
  moments.Finish(y, x, n, result.Position, sigma, &result.Skew, &result.Kurtosis);
  return result;
}
