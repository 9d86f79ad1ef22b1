// Baskets compressed on the layer's worker threads while filling goes on, as ROOT's implicit
// multithreading does. The records are placed (a position allocated in the file and written, or
// kept in memory) on the filling thread in the order the baskets were finished, so a file gets
// its records at the same positions as when every basket is compressed at once.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "OrderedWork.h"
#include "TFile.h"

namespace rootlite {

class BasketQueue final : public TFile::PendingRecords {
 public:
  using Make = std::function<std::vector<uint8_t>()>;
  using Place = std::function<void(std::vector<uint8_t>& record)>;

  ~BasketQueue() override { PlaceAll(); }

  // Whether baskets finished now go through a queue (implicit multithreading with 2+ threads).
  static bool InUse() { return ROOT::GetThreadPoolSize() > 1; }
  // The queue of the records of `file`, made on first use.
  static BasketQueue& Of(TFile& file);

  // Runs `make` on a worker thread; `place` then gets its record on this thread, after the
  // records pushed before it. Records finished early are placed here.
  void Push(Make make, Place place);
  // Waits for every record and places it (what happens before any other record enters the file).
  void PlaceAll() override { Drain(true); }

 private:
  void Drain(bool all);

  OrderedWork<std::vector<uint8_t>> fWork;
  std::deque<Place> fPlaces;
  bool fPlacing = false;  // placing calls back into the file's allocation, which asks again
};

}  // namespace rootlite
