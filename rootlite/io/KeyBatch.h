// Writes of whole objects whose compression runs on the layer's threads (ROOT's implicit
// multithreading), while the program goes on with the next object.
//
//   {
//     rootlite::io::KeyBatch batch(file);
//     h1->Write();   // streamed here, compressed on a worker thread
//     h2->Write();
//   }                // every key is in the file
//
// Inside a batch, an object written into a directory of the file is streamed at once, on the
// calling thread (class descriptions are registered in order of first use, references count
// within the record), and its record is compressed on a worker. The keys then get their place,
// cycle and directory entry, and are written, in the order of the writes, so the file is the same
// byte for byte as one written key by key. Whatever looks at or changes the file's records (Get,
// GetListOfKeys, GetKey, Delete, a write with "overwrite" or "WriteDelete", mkdir, a basket, cd to
// another file, Write or Close of the file) first commits what is queued. The first failure is
// reported as it would be without the batch, and no queued key is committed after it.
//
// A write queued in a batch returns the record's length before compression (header and object
// bytes): what it takes on disk is known once the key is committed. Without implicit
// multithreading each key is compressed and committed at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "OrderedWork.h"
#include "Rtypes.h"

class TDirectoryFile;
class TFile;
class TKey;
class TObject;

namespace rootlite::io {

// The keys of one file waiting for their compression; owned by the file while a batch is open.
class KeyQueue {
 public:
  // What the queue holds before a write waits for the oldest key: the bytes of the streamed
  // objects (the largest of a result file take 16-64 MB; one larger than this bound may wait
  // alone), and a number of keys per thread.
  static constexpr size_t kMaxQueuedBytes = 48u << 20;
  static constexpr size_t kMaxQueuedPerThread = 4;
  // After a record this large is written, what the threads freed goes back to the system:
  // glibc keeps freed blocks in each thread's own heap, which held some 150 MB more at the peak
  // of a result file's writing than the same writes on one thread.
  static constexpr size_t kTrimAfterBytes = 4u << 20;
  // The memory that large objects were streamed into is kept, up to this much, for streaming the
  // next ones: writing into pages already in place instead of growing a new buffer by doubling
  // (zero-filled, copied and faulted in at every step) makes streaming several times faster.
  static constexpr size_t kMaxSpareBytes = 64u << 20;
  static constexpr size_t kMinSpareBytes = 1u << 20;

  explicit KeyQueue(TFile& file);
  // Keys still queued are committed.
  ~KeyQueue();
  KeyQueue(const KeyQueue&) = delete;
  KeyQueue& operator=(const KeyQueue&) = delete;

  // Streams `obj` as the key `name` of `dir` and queues its compression. Returns the record's
  // length before compression, 0 when it cannot be written (reported) or after a failure.
  Int_t Write(TDirectoryFile& dir, const TObject* obj, const char* name);
  // Commits every queued key in order; false once a key of the batch could not be written.
  Bool_t Commit();
  Bool_t Empty() const { return fEntries.empty(); }
  Bool_t Committing() const { return fCommitting; }
  Bool_t Failed() const { return fFailed; }
  // At most the bytes the queued keys add to the file's end when committed.
  Long64_t QueuedBytes() const { return static_cast<Long64_t>(fQueuedBytes); }

 private:
  struct Entry {
    std::unique_ptr<TKey> key;
    TDirectoryFile* dir;
    size_t bytes;  // bytes of the streamed record
  };
  // What a worker hands back: the record, and the memory the object was streamed into.
  struct Compressed {
    std::vector<uint8_t> record;
    std::vector<uint8_t> spare;
  };
  void CommitFront();
  // The largest memory kept for streaming (empty when none is kept).
  std::vector<uint8_t> TakeSpare();
  // Keeps `memory` for streaming when it is large, dropping the smallest kept beyond the bound.
  void KeepSpare(std::vector<uint8_t> memory);

  TFile& fFile;
  OrderedWork<Compressed> fWork;
  std::vector<std::vector<uint8_t>> fSpares;  // used and kept on the writing thread only
  size_t fSpareBytes = 0;
  std::deque<Entry> fEntries;
  size_t fQueuedBytes = 0;
  Bool_t fCommitting = kFALSE;
  Bool_t fFailed = kFALSE;
};

// The scope of a batch of writes into `file` (nullptr: none). Batches may nest: the outermost
// one owns the queue. Closing or deleting the file inside a batch commits and ends it.
class KeyBatch {
 public:
  explicit KeyBatch(TFile* file);
  KeyBatch(const KeyBatch&) = delete;
  KeyBatch& operator=(const KeyBatch&) = delete;
  ~KeyBatch();
  // Commits what is queued now; false once a key of the batch could not be written.
  Bool_t Commit();

 private:
  friend class ::TFile;
  TFile* fFile;
};

}  // namespace rootlite::io
