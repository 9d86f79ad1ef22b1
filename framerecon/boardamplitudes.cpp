// Board decoding shared by readboard and the frame loop: background-subtracted amplitudes with
// their sums, and the beam gate's exact decision on the integrated signal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framerecon.h"

BoardAmplitudes decodeAmplitudes(const unsigned char* samples, int n, const double* background, double* amplitudes) {
  // Four channels at a time in two lanes of two, each lane with its own sums; the largest
  // amplitude does not depend on the order, the sums are only used through orderedSumAbove.
  BoardAmplitudes result;
  int j = 0;
#if defined(__SSE2__)
  __m128d sum[2] = {_mm_setzero_pd(), _mm_setzero_pd()}, magnitudes[2] = {sum[0], sum[0]}, largest[2] = {sum[0], sum[0]};
  const __m128d sign = _mm_set1_pd(-0.0);
  for (; j + 4 <= n; j += 4) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 2 * j));
    const __m128i wide = _mm_unpacklo_epi16(raw, _mm_setzero_si128());
    const __m128d values[2] = {_mm_cvtepi32_pd(wide), _mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 0, 3, 2)))};
    for (int lane = 0; lane < 2; ++lane) {
      const __m128d amplitude = _mm_sub_pd(values[lane], _mm_loadu_pd(background + j + 2 * lane));
      _mm_storeu_pd(amplitudes + j + 2 * lane, amplitude);
      sum[lane] = _mm_add_pd(sum[lane], amplitude);
      magnitudes[lane] = _mm_add_pd(magnitudes[lane], _mm_andnot_pd(sign, amplitude));
      largest[lane] = _mm_max_pd(amplitude, largest[lane]);  // amplitude > largest ? amplitude : largest
    }
  }
  double lanes[3][4];
  _mm_storeu_pd(lanes[0], sum[0]), _mm_storeu_pd(lanes[0] + 2, sum[1]);
  _mm_storeu_pd(lanes[1], magnitudes[0]), _mm_storeu_pd(lanes[1] + 2, magnitudes[1]);
  _mm_storeu_pd(lanes[2], largest[0]), _mm_storeu_pd(lanes[2] + 2, largest[1]);
  for (int k = 0; k < 4; ++k) {
    result.sum += lanes[0][k];
    result.magnitudes += lanes[1][k];
    result.largest = std::max(result.largest, lanes[2][k]);
  }
#endif
  for (; j < n; ++j) {
    uint16_t raw;
    std::memcpy(&raw, samples + 2 * j, sizeof raw);
    const double amplitude = raw - background[j];
    amplitudes[j] = amplitude;
    result.sum += amplitude;
    result.magnitudes += std::fabs(amplitude);
    if (amplitude > result.largest) result.largest = amplitude;
  }
  return result;
}

// The sum taken in any other order differs from the one in order by less than n units of
// rounding of the sum of magnitudes each; only a sum closer than twice that to the limit is
// added again in order.
bool orderedSumAbove(const double* amplitudes, int n, const BoardAmplitudes& sums, double limit) {
  const double bound = 4.5e-16 * (n + 1) * sums.magnitudes;
  if (sums.sum - limit > bound) return true;
  if (limit - sums.sum > bound) return false;
  double ordered = 0;
  for (int j = 0; j < n; ++j) ordered += amplitudes[j];
  return ordered > limit;
}

