// Work handed to the layer's threads and taken back in the order it was handed over, on the thread
// that hands it over: workers compute, the caller applies. With one thread (implicit
// multithreading off) each piece runs at once inside Push, so the caller sees the same results in
// the same order either way.
#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ImplicitMT.h"

namespace rootlite {

// Marks that a consumer of an OrderedWork is applying results: what it calls may come back into
// the consumer (placing a record allocates one, and allocating places what is pending), which must
// not start applying again. The mark is lifted on the way out, an exception included.
class ApplyingResults {
 public:
  explicit ApplyingResults(bool& applying) : fApplying(applying) { fApplying = true; }
  ~ApplyingResults() { fApplying = false; }
  ApplyingResults(const ApplyingResults&) = delete;
  ApplyingResults& operator=(const ApplyingResults&) = delete;

 private:
  bool& fApplying;
};

template <class Result> class OrderedWork {
 public:
  OrderedWork() : fParallel(ROOT::GetThreadPoolSize() > 1) {}
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;
  // Pieces still running finish before their results go.
  ~OrderedWork() {
    for (auto& slot : fSlots) slot->Wait();
  }

  // True when the pieces run on worker threads.
  bool Parallel() const { return fParallel; }
  // Starts `work`; its result comes back from Pop after those of the pieces pushed before it.
  void Push(std::function<Result()> work) {
    auto slot = std::make_shared<Slot>();
    fSlots.push_back(slot);
    if (!fParallel) {
      slot->Run(work);
      return;
    }
    ROOT::Internal::ImplicitMTArena().enqueue([slot, work = std::move(work)] { slot->Run(work); });
  }
  size_t Size() const { return fSlots.size(); }
  bool Empty() const { return fSlots.empty(); }
  // Whether the oldest piece has finished (Pop would not wait).
  bool FrontReady() const { return !fSlots.empty() && fSlots.front()->Ready(); }
  // The result of the oldest piece, once it has finished; its exception is rethrown here.
  Result Pop() {
    std::shared_ptr<Slot> slot = std::move(fSlots.front());
    fSlots.pop_front();
    slot->Wait();
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(*slot->result);
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr error;

    void Run(const std::function<Result()>& work) {
      std::optional<Result> r;
      std::exception_ptr e;
      try {
        r.emplace(work());
      } catch (...) {
        e = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      result = std::move(r);
      error = e;
      done = true;
      finished.notify_all();
    }
    void Wait() {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [this] { return done; });
    }
    bool Ready() {
      std::lock_guard<std::mutex> lock(mutex);
      return done;
    }
  };

  bool fParallel;
  std::deque<std::shared_ptr<Slot>> fSlots;
};

}  // namespace rootlite
