// Memory for arrays that start at zero (histogram bins, matrices).
#pragma once
#include <cstddef>

namespace rootlite {

// Arrays from this size on have their pages mapped writable when allocated; smaller ones come
// zeroed from the heap like any allocation.
constexpr std::size_t kWritablePagesFrom = std::size_t{256} << 10;
// Arrays from this size on stay pages that the kernel zeroes as they are first touched: a run's
// channel x sample map, filled by the reading threads, and the time maps of a million-sample run
// (15 MB each), whose fills touch a band of their rows only (mapping all of them added some 60 MB
// of untouched pages at the peak).
constexpr std::size_t kLazyPagesFrom = std::size_t{12} << 20;

// `bytes` zeroed bytes from calloc (free them with free), nullptr when there is no memory.
//
// Fresh pages from calloc are the kernel's shared zero page until written. A histogram's fill
// reads a bin before it writes it, so each page is first mapped read-only and then copied on the
// write, and replacing that mapping stops every CPU that runs one of this process's threads to
// flush its TLB. With many threads on a loaded machine those interruptions took a tenth of a run's
// CPU time. Arrays between the two sizes above (histories of a run's samples) are mapped writable
// at once instead.
void* AllocateZeroed(std::size_t bytes);

}  // namespace rootlite
