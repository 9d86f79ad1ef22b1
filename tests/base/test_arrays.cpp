// TArray's values as ROOT's TArray::Set leaves them: new values are 0 whatever the memory held
// before (a shrink and a regrow, a fresh large array), the kept ones stay, and an array set from
// its own values or copied keeps them.
#include <gtest/gtest.h>

#include <vector>

#include "TArrayD.h"
#include "TArrayI.h"

namespace {

std::vector<double> Values(const TArrayD& a) { return std::vector<double>(a.GetArray(), a.GetArray() + a.GetSize()); }

TEST(TArray, SetKeepsTheFirstValuesAndZeroesTheRest) {
  struct Case {
    const char* what;
    int first, second;
  } cases[] = {{"grow", 5, 9}, {"shrink", 9, 3}, {"same size", 6, 6}, {"to none", 4, 0}, {"from none", 0, 7},
               {"large", 3, 1 << 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TArrayD a(c.first);
    for (int i = 0; i < c.first; ++i) a[i] = 1.5 + i;
    a.Set(c.second);
    ASSERT_EQ(a.GetSize(), c.second);
    for (int i = 0; i < c.second; ++i) ASSERT_EQ(a[i], i < c.first ? 1.5 + i : 0.0) << i;
  }
  // What a shrink left behind does not come back with the next growth.
  TArrayI counts(8);
  for (int i = 0; i < 8; ++i) counts[i] = 100 + i;
  counts.Set(2);
  counts.Set(8);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(counts[i], 0) << i;
}

TEST(TArray, CopiesAndOwnValues) {
  TArrayD a(4);
  for (int i = 0; i < 4; ++i) a[i] = 0.25 * i - 1;
  const std::vector<double> original = Values(a);
  TArrayD copy(a);
  a[0] = 42;
  EXPECT_EQ(Values(copy), original);
  const TArrayD& same = copy;
  copy = same;
  EXPECT_EQ(Values(copy), original);
  copy.Set(3, copy.GetArray() + 1);
  EXPECT_EQ(Values(copy), std::vector<double>(original.begin() + 1, original.end()));
  TArrayD empty;
  EXPECT_EQ(empty.GetArray(), nullptr);
  a = empty;
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetAt(0), 0.0);
}

}  // namespace
