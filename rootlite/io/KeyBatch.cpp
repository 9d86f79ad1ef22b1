#include "KeyBatch.h"

#include <malloc.h>

#include <algorithm>

#include "TDirectory.h"
#include "TFile.h"
#include "TKey.h"

namespace rootlite::io {

KeyQueue::KeyQueue(TFile& file) : fFile(file) {}
KeyQueue::~KeyQueue() { Commit(); }

Int_t KeyQueue::Write(TDirectoryFile& dir, const TObject* obj, const char* name) {
  if (fFailed) return 0;
  std::vector<uint8_t> streamed = TakeSpare();
  std::unique_ptr<TKey> key = TKey::Streamed(obj, name, &dir, streamed);
  if (!key) return 0;
  // An object streamed into memory more than twice its size goes on with a copy of its bytes (so
  // that the queued objects hold at most twice what they count); the memory stays here for the
  // next object.
  if (streamed.capacity() >= kMinSpareBytes && streamed.size() * 2 < streamed.capacity()) {
    std::vector<uint8_t> bytes(streamed.begin(), streamed.end());
    KeepSpare(std::move(streamed));
    streamed = std::move(bytes);
  }
  // Baskets finished before this write reach the file before its key, as on any allocation.
  if (TFile::PendingRecords* baskets = fFile.GetPendingRecords()) baskets->PlaceAll();
  if (fFailed) return 0;
  const Int_t length = static_cast<Int_t>(streamed.size());
  const size_t bytes = streamed.size();
  const Int_t keylen = key->GetKeylen();
  const int setting = fFile.GetCompressionSettings();
  fWork.Push([streamed = std::move(streamed), keylen, setting]() mutable {
    Compressed done;
    done.record = TKey::MakeRecord(std::move(streamed), keylen, setting, &done.spare);
    return done;
  });
  fEntries.push_back(Entry{std::move(key), &dir, bytes});
  fQueuedBytes += bytes;
  // Keys already compressed go at once (their memory with them); the oldest is waited for when
  // the queue holds too much.
  const size_t maxKeys = kMaxQueuedPerThread * std::max(1u, ROOT::GetThreadPoolSize());
  while (!fEntries.empty() && (fWork.FrontReady() || (fEntries.size() > 1 && fQueuedBytes > kMaxQueuedBytes) ||
                               fEntries.size() > maxKeys))
    CommitFront();
  return length;
}

Bool_t KeyQueue::Commit() {
  while (!fEntries.empty()) CommitFront();
  return !fFailed;
}

void KeyQueue::CommitFront() {
  Entry entry = std::move(fEntries.front());
  fEntries.pop_front();
  fQueuedBytes -= entry.bytes;
  Compressed done = fWork.Pop();
  KeepSpare(std::move(done.spare));
  std::vector<uint8_t> record = std::move(done.record);
  if (fFailed) return;
  const rootlite::ApplyingResults committing(fCommitting);
  TKey* key = entry.key.get();
  if (!key->PlaceRecord(std::move(record))) {
    fFailed = kTRUE;
    return;
  }
  key->SetCycle(entry.dir->AppendKey(entry.key.release()));
  if (!key->WriteFile(key->GetCycle())) fFailed = kTRUE;
  if (fWork.Parallel() && entry.bytes >= kTrimAfterBytes) malloc_trim(0);
}

std::vector<uint8_t> KeyQueue::TakeSpare() {
  if (fSpares.empty()) return {};
  auto largest = std::max_element(fSpares.begin(), fSpares.end(),
                                  [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  std::vector<uint8_t> memory = std::move(*largest);
  fSpares.erase(largest);
  fSpareBytes -= memory.capacity();
  return memory;
}

void KeyQueue::KeepSpare(std::vector<uint8_t> memory) {
  if (memory.capacity() < kMinSpareBytes || memory.capacity() > kMaxSpareBytes) return;
  fSpareBytes += memory.capacity();
  fSpares.push_back(std::move(memory));
  while (fSpareBytes > kMaxSpareBytes) {
    auto smallest = std::min_element(fSpares.begin(), fSpares.end(),
                                     [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    fSpareBytes -= smallest->capacity();
    fSpares.erase(smallest);
  }
}

KeyBatch::KeyBatch(TFile* file) : fFile(file) {
  if (fFile) fFile->BeginKeyBatch(this);
}

KeyBatch::~KeyBatch() {
  if (fFile) fFile->EndKeyBatch(this);
}

Bool_t KeyBatch::Commit() {
  KeyQueue* queue = fFile ? fFile->GetKeyQueue() : nullptr;
  return queue ? queue->Commit() : kTRUE;
}

}  // namespace rootlite::io
