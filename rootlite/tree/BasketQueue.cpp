#include "BasketQueue.h"

namespace rootlite {

namespace {
// Baskets waiting per worker thread before filling waits for the oldest: enough to keep every
// worker busy, few enough that the images held stay small (32 kB each by default).
constexpr size_t kWaitingPerThread = 64;
}  // namespace

BasketQueue& BasketQueue::Of(TFile& file) {
  if (auto* queue = dynamic_cast<BasketQueue*>(file.GetPendingRecords())) return *queue;
  auto queue = std::make_unique<BasketQueue>();
  BasketQueue& ref = *queue;
  file.SetPendingRecords(std::move(queue));
  return ref;
}

void BasketQueue::Push(Make make, Place place) {
  fWork.Push(std::move(make));
  fPlaces.push_back(std::move(place));
  Drain(false);
}

void BasketQueue::Drain(bool all) {
  if (fPlacing) return;
  const rootlite::ApplyingResults placing(fPlacing);
  const size_t waiting = kWaitingPerThread * ROOT::GetThreadPoolSize();
  while (!fWork.Empty() && (all || fWork.FrontReady() || fWork.Size() > waiting)) {
    Place place = std::move(fPlaces.front());
    fPlaces.pop_front();
    std::vector<uint8_t> record = fWork.Pop();
    place(record);
  }
}

}  // namespace rootlite
