// TArray's values as ROOT's TArray::Set leaves them: new values are 0 whatever the memory held
// before (a shrink and a regrow, a fresh large array), the kept ones stay, and an array set from
// its own values or copied keeps them; how an array's memory is mapped.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

// Pages of this process's memory that are mapped, from `begin` for `bytes`.
size_t ResidentPages(const void* begin, size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(begin) / page * page;
  const size_t pages = (reinterpret_cast<uintptr_t>(begin) + bytes - first + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (::mincore(reinterpret_cast<void*>(first), pages * page, resident.data()) != 0) return 0;
  return static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// A histogram-sized array is mapped writable when it is made (a fill reading a bin first would
// otherwise map the zero page and copy it on the write, stopping every CPU of the process); a
// map-sized one is left to the threads that fill it. Either reads as zeros.
TEST(TArray, MidSizedArraysAreMappedAtOnceVeryLargeOnesAsTheyAreTouched) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    Int_t n;
    bool mappedAtOnce;
  };
  for (const Case& c : {Case{1 << 20, true}, Case{1 << 18, true}, Case{1 << 24, false}}) {
    TArrayD a(c.n);
    const size_t bytes = static_cast<size_t>(c.n) * sizeof(double);
    const size_t pages = bytes / page;
    const size_t resident = ResidentPages(a.GetArray(), bytes);
    if (c.mappedAtOnce) EXPECT_GE(resident, pages - 1) << c.n;
    else EXPECT_LT(resident, pages / 8) << c.n;
    EXPECT_TRUE(std::all_of(a.GetArray(), a.GetArray() + c.n, [](double v) { return v == 0; })) << c.n;
  }
}
