// Passes over the cells of a large histogram (a run's channel x sample map has 66 million) on the
// layer's threads. Each part is a sum, or a set of sums, that one thread takes in the order one
// pass would, so the results are bit for bit those of one pass; small histograms stay on the
// calling thread.
#pragma once
#include <tbb/parallel_for.h>

#include "ImplicitMT.h"
#include "Rtypes.h"

namespace rootlite {

// Cells from which a pass is worth sharing out.
constexpr Long64_t kCellsForThreads = Long64_t{1} << 20;

// Whether a pass over `cells` cells goes to the layer's threads.
inline bool WorthThreads(Long64_t cells) { return cells >= kCellsForThreads && ROOT::GetThreadPoolSize() > 1; }

// part(k) for k in [0, parts): on the layer's threads when WorthThreads(cells), else one after
// the other here.
template <class Part> void ForEachPart(Long64_t cells, int parts, const Part& part) {
  if (parts > 1 && WorthThreads(cells)) {
    ROOT::Internal::ImplicitMTArena().execute([&] { tbb::parallel_for(0, parts, [&](int k) { part(k); }); });
  } else {
    for (int k = 0; k < parts; ++k) part(k);
  }
}

}  // namespace rootlite
