#include "BranchColumns.h"

#include <atomic>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ImplicitMT.h"
#include "TBranch.h"
#include "TError.h"
#include "TLeaf.h"

namespace {

// Entries [first, first + n) of one branch into `column`; false when they cannot be decoded in
// place.
bool ReadColumn(TBranch& branch, Long64_t first, Long64_t n, Double_t* column) {
  if (branch.GetListOfLeaves()->GetEntriesFast() != 1) return false;
  const auto* leaf = static_cast<const TLeaf*>(branch.GetListOfLeaves()->At(0));
  // Only what a bound double receives unchanged: one double per entry.
  if (leaf->GetLeafCount() || leaf->GetLenStatic() != 1 || std::strcmp(leaf->GetTypeName(), "Double_t") != 0 ||
      first < 0 || first + n > branch.GetEntries())
    return false;
  for (Long64_t done = 0; done < n;) {
    const uint8_t* data = nullptr;
    Long64_t count = 0;
    Int_t stride = 0;
    if (branch.GetEntriesInPlace(first + done, n - done, &data, &count, &stride) != 1 || count <= 0) return false;
    if (!leaf->DecodeColumn(data, static_cast<size_t>(count), static_cast<size_t>(stride), column + done)) return false;
    done += count;
  }
  return true;
}

}  // namespace

bool rootlite::ReadBranchColumns(const std::vector<TBranch*>& branches, Long64_t first, Long64_t n,
                                 const std::vector<Double_t*>& columns) {
  if (branches.size() != columns.size()) return false;
  // A damaged basket is reported by the caller's reading entry by entry, once and in entry order.
  const int savedLevel = gErrorIgnoreLevel;
  gErrorIgnoreLevel = kFatal + 1;
  // Baskets still compressed on worker threads are placed first, here: placing writes the file.
  for (TBranch* branch : branches)
    if (branch) branch->CompletePending();
  std::atomic<bool> ok{true};
  auto readRange = [&](size_t begin, size_t end) {
    for (size_t b = begin; b < end && ok.load(std::memory_order_relaxed); ++b)
      if (!branches[b] || !ReadColumn(*branches[b], first, n, columns[b])) ok = false;
  };
  if (ROOT::GetThreadPoolSize() > 1 && branches.size() > 1) {
    ROOT::Internal::ImplicitMTArena().execute([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, branches.size(), 1),
                        [&](const tbb::blocked_range<size_t>& r) { readRange(r.begin(), r.end()); });
    });
  } else {
    readRange(0, branches.size());
  }
  gErrorIgnoreLevel = savedLevel;
  return ok;
}
