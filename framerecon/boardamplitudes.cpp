// Board decoding shared by readboard and the frame loop: background-subtracted amplitudes with
// their sums, and the beam gate's exact decision on the integrated signal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framerecon.h"

namespace {

// The channels from `from` on, one at a time, into the sums so far.
void decodeRest(const unsigned char* samples, int from, int n, const double* background, double* amplitudes, BoardAmplitudes& result) {
  for (int j = from; j < n; ++j) {
    uint16_t raw;
    std::memcpy(&raw, samples + 2 * j, sizeof raw);
    const double amplitude = raw - background[j];
    amplitudes[j] = amplitude;
    result.sum += amplitude;
    result.magnitudes += std::fabs(amplitude);
    if (amplitude > result.largest) result.largest = amplitude;
  }
}

// Each lane's sums and largest value into the result.
void addLanes(const double* sum, const double* magnitudes, const double* largest, int lanes, BoardAmplitudes& result) {
  for (int k = 0; k < lanes; ++k) {
    result.sum += sum[k];
    result.magnitudes += magnitudes[k];
    result.largest = std::max(result.largest, largest[k]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BOARD_AMPLITUDES_AVX2 1
// Four channels at a time in one register.
__attribute__((target("avx2"))) BoardAmplitudes decodeAvx2(const unsigned char* samples, int n, const double* background, double* amplitudes) {
  BoardAmplitudes result;
  const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
  __m256d sum = zero, magnitudes = zero, largest = zero;
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i raw = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 2 * j)));
    const __m256d amplitude = _mm256_sub_pd(_mm256_cvtepi32_pd(raw), _mm256_loadu_pd(background + j));
    _mm256_storeu_pd(amplitudes + j, amplitude);
    sum = _mm256_add_pd(sum, amplitude);
    magnitudes = _mm256_add_pd(magnitudes, _mm256_andnot_pd(sign, amplitude));
    largest = _mm256_max_pd(amplitude, largest);  // amplitude > largest ? amplitude : largest
  }
  alignas(32) double lanes[3][4];
  _mm256_store_pd(lanes[0], sum), _mm256_store_pd(lanes[1], magnitudes), _mm256_store_pd(lanes[2], largest);
  addLanes(lanes[0], lanes[1], lanes[2], 4, result);
  decodeRest(samples, j, n, background, amplitudes, result);
  return result;
}
#endif

BoardAmplitudes decodeSse2(const unsigned char* samples, int n, const double* background, double* amplitudes) {
  // Four channels at a time in two lanes of two, each lane with its own sums.
  BoardAmplitudes result;
  int j = 0;
#if defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd(), sign = _mm_set1_pd(-0.0);
  __m128d sumLow = zero, sumHigh = zero, magnitudesLow = zero, magnitudesHigh = zero, largestLow = zero, largestHigh = zero;
  for (; j + 4 <= n; j += 4) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 2 * j));
    const __m128i wide = _mm_unpacklo_epi16(raw, _mm_setzero_si128());
    const __m128d low = _mm_sub_pd(_mm_cvtepi32_pd(wide), _mm_loadu_pd(background + j));
    const __m128d high = _mm_sub_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 0, 3, 2))), _mm_loadu_pd(background + j + 2));
    _mm_storeu_pd(amplitudes + j, low);
    _mm_storeu_pd(amplitudes + j + 2, high);
    sumLow = _mm_add_pd(sumLow, low);
    sumHigh = _mm_add_pd(sumHigh, high);
    magnitudesLow = _mm_add_pd(magnitudesLow, _mm_andnot_pd(sign, low));
    magnitudesHigh = _mm_add_pd(magnitudesHigh, _mm_andnot_pd(sign, high));
    largestLow = _mm_max_pd(low, largestLow);  // amplitude > largest ? amplitude : largest
    largestHigh = _mm_max_pd(high, largestHigh);
  }
  double lanes[3][4];
  _mm_storeu_pd(lanes[0], sumLow), _mm_storeu_pd(lanes[0] + 2, sumHigh);
  _mm_storeu_pd(lanes[1], magnitudesLow), _mm_storeu_pd(lanes[1] + 2, magnitudesHigh);
  _mm_storeu_pd(lanes[2], largestLow), _mm_storeu_pd(lanes[2] + 2, largestHigh);
  addLanes(lanes[0], lanes[1], lanes[2], 4, result);
#endif
  decodeRest(samples, j, n, background, amplitudes, result);
  return result;
}

using Decode = BoardAmplitudes (*)(const unsigned char*, int, const double*, double*);
const Decode decode = [] {
#if defined(BOARD_AMPLITUDES_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Decode{decodeAvx2};
#endif
  return Decode{decodeSse2};
}();

}  // namespace

// The largest amplitude does not depend on the order; the sums, added in lanes, are only used
// through orderedSumAbove.
BoardAmplitudes decodeAmplitudes(const unsigned char* samples, int n, const double* background, double* amplitudes) {
  return decode(samples, n, background, amplitudes);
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

