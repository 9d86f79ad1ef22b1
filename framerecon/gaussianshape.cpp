// The Gaussian shape exp(-p (x - c)^2) over a window's channels, with the values the C library's
// exp gives, four at a time. Each value is computed to within 2^-60.5 of itself before its final rounding (a table of
// 2^(j/64) to twice double precision, a degree-6 polynomial on the reduced argument, the sums
// kept exactly); when that value lies far enough from the midpoint between two doubles it is the
// one double within the library's documented accuracy (under 0.511 units in the last place) of
// the true exponential, so the library must return it too. The few values too close to a
// midpoint, to a power of two or out of the range handled are the library's own.
//
// Built apart with contraction off: the exact products and sums below rely on every operation
// being rounded where it is written.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdint>

#include "framerecon.h"

namespace {

void shapeLibrary(const double* positions, int n, double centre, double p, double* values) {
  for (int i = 0; i < n; ++i) values[i] = std::exp(-p * (positions[i] - centre) * (positions[i] - centre));
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// 2^(j/64) as the nearest double and the nearest double to what it leaves, j = 0 .. 63 (from
// 300-bit arithmetic).
alignas(64) constexpr double powersOfTwo[64][2] = {
    {0x1.0000000000000p+0, 0x0.0p+0}, {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55}, {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54}, {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54}, {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55}, {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54}, {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54}, {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55}, {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55}, {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54}, {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55}, {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59}, {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56}, {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55}, {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54}, {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54}, {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54}, {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55}, {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55}, {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54}, {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54}, {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57}, {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56}, {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54}, {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54}, {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56}, {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55}, {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56}, {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55}, {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54}, {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54}, {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54}, {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

// ln 2 / 64 split so that k ln2High is exact for every k of the arguments handled (ln2High has
// 32 significant bits); ln2High + ln2Low is within 2^-86 of ln 2 / 64 relative.
constexpr double ln2High = 0x1.62e42fee00000p-7;
constexpr double ln2Low = 0x1.a39ef35793c76p-39;
constexpr double sixtyFourOverLn2 = 0x1.71547652b82fep+6;
// Arguments handled: their exponentials and the units in their last place are normal numbers.
constexpr double largestArgument = 650;
// A value is taken when it lies at least this share of a unit in the last place from the
// midpoint (the library's accuracy 0.011 beyond one half, this computation's 0.005).
constexpr double midpointMargin = 1.0 / 32;

__attribute__((target("avx2,fma"))) void shapeFma(const double* positions, int n, double centre, double p, double* values) {
  if (n > maxBoardChannels) {
    shapeLibrary(positions, n, centre, p, values);
    return;
  }
  const __m256d c = _mm256_set1_pd(centre), minusP = _mm256_set1_pd(-p);
  const __m256d limit = _mm256_set1_pd(largestArgument);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d toIndex = _mm256_set1_pd(sixtyFourOverLn2), high = _mm256_set1_pd(ln2High), low = _mm256_set1_pd(ln2Low);
  const __m256d c2 = _mm256_set1_pd(0.5), c3 = _mm256_set1_pd(1.0 / 6), c4 = _mm256_set1_pd(1.0 / 24),
                c5 = _mm256_set1_pd(1.0 / 120), c6 = _mm256_set1_pd(1.0 / 720);
  const __m256d accepted = _mm256_set1_pd((0.5 - midpointMargin) * 0x1p-52);
  const __m256i exponentBits = _mm256_set1_epi64x(0x7ff0000000000000), mantissaBits = _mm256_set1_epi64x(0x000fffffffffffff);
  const __m128i indexMask = _mm_set1_epi32(63);
  // The values four at a time, with a mask of those taken; the others are the library's, after.
  int8_t takenLanes[(maxBoardChannels + 3) / 4 + 1];
  int groups = 0;
  for (int i = 0; i < n; i += 4, ++groups) {
    // The last part of four padded with the centre.
    const int lanes = n - i < 4 ? n - i : 4;
    __m256d position = c;
    if (lanes == 4) {
      position = _mm256_loadu_pd(positions + i);
    } else {
      alignas(32) double a[4] = {centre, centre, centre, centre};
      for (int l = 0; l < lanes; ++l) a[l] = positions[i + l];
      position = _mm256_load_pd(a);
    }
    const __m256d offset = _mm256_sub_pd(position, c);
    const __m256d raw = _mm256_mul_pd(_mm256_mul_pd(minusP, offset), offset);
    const __m256d inRange = _mm256_cmp_pd(_mm256_andnot_pd(signBit, raw), limit, _CMP_LE_OQ);  // false for not a number
    const __m256d x = _mm256_and_pd(raw, inRange);
    // x = k ln2/64 + r, |r| <= ln2/128, r to within half its unit in the last place (2^-61).
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, toIndex), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(k, high)), _mm256_mul_pd(k, low));  // the first exact
    // exp(r) - 1 - r = r^2 (1/2 + r/6 + ... + r^4/720), the rest below 2^-65.
    __m256d poly = _mm256_fmadd_pd(r, c6, c5);
    poly = _mm256_fmadd_pd(r, poly, c4);
    poly = _mm256_fmadd_pd(r, poly, c3);
    poly = _mm256_fmadd_pd(r, poly, c2);
    const __m256d q = _mm256_mul_pd(_mm256_mul_pd(r, r), poly);
    // 2^(j/64) (1 + r + q), j = k mod 64, summed exactly down to the last terms.
    const __m128i k32 = _mm256_cvtpd_epi32(k);
    alignas(16) int32_t j[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(j), _mm_and_si128(k32, indexMask));
    // Each entry's pair as one load, the four pairs then sorted into high and low parts.
    const __m256d pairs01 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(powersOfTwo[j[0]])), _mm_load_pd(powersOfTwo[j[1]]), 1);
    const __m256d pairs23 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(powersOfTwo[j[2]])), _mm_load_pd(powersOfTwo[j[3]]), 1);
    // (h0 l0 h1 l1), (h2 l2 h3 l3) -> (h0 h2 h1 h3), (l0 l2 l1 l3) -> lanes 0 1 2 3 via a permute.
    const __m256d tHigh = _mm256_permute4x64_pd(_mm256_unpacklo_pd(pairs01, pairs23), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256d tLow = _mm256_permute4x64_pd(_mm256_unpackhi_pd(pairs01, pairs23), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256d m = _mm256_mul_pd(tHigh, r);
    const __m256d mError = _mm256_fmsub_pd(tHigh, r, m);
    const __m256d h = _mm256_add_pd(tHigh, m);
    const __m256d hError = _mm256_sub_pd(m, _mm256_sub_pd(h, tHigh));  // |tHigh| > |m|: exact
    const __m256d small = _mm256_fmadd_pd(tLow, r, _mm256_add_pd(_mm256_add_pd(hError, mError), tLow));
    const __m256d tail = _mm256_fmadd_pd(tHigh, q, small);
    const __m256d y = _mm256_add_pd(h, tail);
    const __m256d rest = _mm256_sub_pd(tail, _mm256_sub_pd(y, h));  // value - y, exact but for the last terms
    // y in [0.99, 2.02): its unit in the last place from its exponent; a power of two (whose
    // neighbours lie at different distances) is left to the library.
    const __m256i bits = _mm256_castpd_si256(y);
    const __m256d unit = _mm256_castsi256_pd(_mm256_and_si256(bits, exponentBits));
    const __m256d close = _mm256_cmp_pd(_mm256_andnot_pd(signBit, rest), _mm256_mul_pd(unit, accepted), _CMP_LE_OQ);
    const __m256d powerOfTwo = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(bits, mantissaBits), _mm256_setzero_si256()));
    const int taken = _mm256_movemask_pd(_mm256_andnot_pd(powerOfTwo, _mm256_and_pd(close, inRange)));
    // Times 2^(k div 64), in the exponent.
    const __m256i scale = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_srai_epi32(k32, 6)), 52);
    const __m256d value = _mm256_castsi256_pd(_mm256_add_epi64(bits, scale));
    takenLanes[groups] = static_cast<int8_t>(taken);
    if (lanes == 4) {
      _mm256_storeu_pd(values + i, value);
    } else {
      alignas(32) double v[4];
      _mm256_store_pd(v, value);
      for (int l = 0; l < lanes; ++l) values[i + l] = v[l];
    }
  }
  for (int g = 0; g < groups; ++g) {
    if (takenLanes[g] == 0xf) continue;
    for (int i = 4 * g; i < n && i < 4 * g + 4; ++i)
      if (!((takenLanes[g] >> (i - 4 * g)) & 1)) values[i] = std::exp(-p * (positions[i] - centre) * (positions[i] - centre));
  }
}

using Shape = void (*)(const double*, int, double, double, double*);
const Shape shape = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? shapeFma : shapeLibrary;
}();
#else
const auto shape = shapeLibrary;
#endif

}  // namespace

void gaussianShape(const double* positions, int n, double centre, double p, double* values) {
  shape(positions, n, centre, p, values);
}
