// Reading many branches of a tree at once, as ROOT's implicit multithreading reads the branches
// of an entry on its threads and unzips their baskets ahead of the reader: each branch's entries
// are decoded straight from its baskets into a column of doubles, one branch per task.
#pragma once
#include <vector>

#include "Rtypes.h"

class TBranch;

namespace rootlite {

// Element 0 of the single numeric leaf of every branch in `branches`, for the entries
// [first, first + n), into columns[b][0, n) as GetValue(0) gives it after reading each entry.
// The branches are read on the layer's threads (each by one thread at a time; a branch's baskets
// are its own). Returns false, with nothing reported, when some branch cannot be read so: a leaf
// list other than one fixed-size number, entries of varying size, a damaged basket or an entry
// past the end; the caller then reads those entries with GetEntry, which says what is wrong.
// While it reads, the layer's messages are held back (gErrorIgnoreLevel), those of other threads
// too: call it where nothing else is at work.
bool ReadBranchColumns(const std::vector<TBranch*>& branches, Long64_t first, Long64_t n,
                       const std::vector<Double_t*>& columns);

}  // namespace rootlite
