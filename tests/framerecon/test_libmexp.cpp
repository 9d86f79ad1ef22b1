// The Gaussian shape's exponentials: the same doubles as std::exp, bit for bit, over the range of
// a window's arguments and at the edges where the fast way hands over to the library.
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

// Every value libmExp gives is std::exp's; the first difference is reported.
void ExpectLibraryValues(const std::vector<double>& arguments) {
  std::vector<double> values(arguments.size());
  libmExp(arguments.data(), static_cast<int>(arguments.size()), values.data());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const double want = std::exp(arguments[i]);
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(values[i])) << "exp(" << arguments[i] << ")";
      continue;
    }
    ASSERT_EQ(Bits(values[i]), Bits(want)) << std::hexfloat << "exp(" << arguments[i] << ") = " << values[i] << ", library "
                                           << want;
  }
}

}  // namespace

TEST(LibmExp, SameDoublesAsTheLibraryOverEachRange) {
  struct Range {
    double low, high;
  };
  // A window's arguments (the tails of wide windows reach some hundreds), all the range handled
  // and a little beyond, and values near 0 where the reduced argument is the argument itself.
  const Range ranges[] = {{-40, 0}, {-700, 0}, {-660, 660}, {-1e-3, 1e-3}, {-1e-12, 1e-12}};
  std::mt19937_64 random(20161201);
  for (const Range& range : ranges) {
    std::uniform_real_distribution<double> draw(range.low, range.high);
    std::vector<double> arguments(1 << 20);
    for (double& a : arguments) a = draw(random);
    SCOPED_TRACE(range.low);
    ExpectLibraryValues(arguments);
  }
}

TEST(LibmExp, SpecialArgumentsAndEdgesOfTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> arguments = {0.0, -0.0, 1.0, -1.0, std::log(2.0), -std::log(2.0), 650, -650,
                                   std::nextafter(650.0, 700.0), std::nextafter(-650.0, -700.0), 709.78, 710, -708.4, -720,
                                   -745.2, -746, -1e308, inf, -inf, nan, 4.9e-324, -4.9e-324, 1e-300};
  // Multiples of ln2/64, where the reduced argument is near 0 and the result near a table entry.
  for (int k = -40000; k <= 40000; k += 37) arguments.push_back(k * (std::log(2.0) / 64));
  ExpectLibraryValues(arguments);
}

TEST(LibmExp, AnyCount) {
  // Counts that leave a part of four, a board's most channels and beyond.
  for (const int n : {0, 1, 2, 3, 5, 7, 9, maxBoardChannels, maxBoardChannels + 3}) {
    std::vector<double> arguments(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) arguments[static_cast<std::size_t>(i)] = -0.37 * i - 0.01;
    SCOPED_TRACE(n);
    ExpectLibraryValues(arguments);
  }
}
