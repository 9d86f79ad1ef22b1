// The Gaussian shape of the fit: the same doubles as std::exp of the same exponent, bit for bit,
// over the exponents of a window and at the edges where the fast way hands over to the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "framerecon.h"

namespace {

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Every value gaussianShape gives is std::exp's; the first difference is reported.
void ExpectLibraryValues(const std::vector<double>& positions, double centre, double p) {
  std::vector<double> values(positions.size());
  gaussianShape(positions.data(), static_cast<int>(positions.size()), centre, p, values.data());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const double exponent = -p * (positions[i] - centre) * (positions[i] - centre);
    const double want = std::exp(exponent);
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(values[i])) << "exp(" << exponent << ")";
      continue;
    }
    ASSERT_EQ(Bits(values[i]), Bits(want)) << std::hexfloat << "exp(" << exponent << ") = " << values[i] << ", library " << want;
  }
}

// Positions drawn over a board, for `count` shapes of random centre and the exponent at the
// board's ends between low and high.
void ExpectLibraryValuesOver(double low, double high, int count, std::mt19937_64& random) {
  std::uniform_real_distribution<double> position(0, 260), centre(0, 260), exponent(low, high);
  std::vector<double> positions(192);
  for (int s = 0; s < count; ++s) {
    for (double& x : positions) x = position(random);
    const double c = centre(random);
    const double p = -exponent(random) / (260.0 * 260.0);
    ASSERT_NO_FATAL_FAILURE(ExpectLibraryValues(positions, c, p)) << "centre " << c << " p " << p;
  }
}

}  // namespace

TEST(GaussianShape, SameDoublesAsTheLibraryOverEachRange) {
  // Narrow and wide beams (tails of some hundreds), exponents beyond the range computed here,
  // a shape opening upwards (p < 0), and exponents near 0.
  std::mt19937_64 random(20161201);
  const double ranges[][2] = {{-40, -1}, {-720, -100}, {100, 720}, {-1e-3, 1e-3}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range[0]);
    ExpectLibraryValuesOver(range[0], range[1], 5000, random);
  }
}

TEST(GaussianShape, SpecialValuesAndEdgesOfTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Exponents x itself for p = -1, centre 0 and x >= 0: the range's edges, overflow, and
  // multiples of ln2/64, where the reduced argument is near 0 and the value near a table entry.
  std::vector<double> roots = {0, 1e-160, 1, std::sqrt(650.0), std::nextafter(std::sqrt(650.0), 30.0), std::sqrt(709.78), 30, 1e200,
                               inf, nan};
  for (int k = 1; k <= 40000; k += 37) roots.push_back(std::sqrt(k * (std::log(2.0) / 64)));
  for (const double p : {-1.0, 1.0}) ExpectLibraryValues(roots, 0, p);
  const std::vector<double> board = {0, 0.8, 1.6, 51.4, 100, 153.6};
  for (const double p : {0.0, -0.0, 1e300, -1e300, inf, nan}) ExpectLibraryValues(board, 50, p);
  for (const double centre : {inf, nan, 1e308}) ExpectLibraryValues(board, centre, 0.01);
}

TEST(GaussianShape, AnyCount) {
  // Counts that leave a part of four, a board's most channels and beyond.
  for (const int n : {0, 1, 2, 3, 5, 7, 9, maxBoardChannels, maxBoardChannels + 3}) {
    std::vector<double> positions(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) positions[static_cast<std::size_t>(i)] = channelPosition(i);
    SCOPED_TRACE(n);
    ExpectLibraryValues(positions, 40.3, 0.0123);
  }
}
