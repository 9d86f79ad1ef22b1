// TTree::ReadFile / ReadStream: a text table into branches, with ROOT's rules.
//
// The branch descriptor ("time/D:event_id:ch00", given, or else the first line that is neither
// blank nor a '#' comment) names one branch per element; "name[k]/T" takes k columns; a type holds
// for the following elements until the next one, starting as F. Data lines: leading blanks
// dropped, blank and '#' lines skipped; the blank delimiter means runs of spaces and tabs, any
// other delimiter is one character and empty fields count. A field that does not start with a
// number of the leaf's type drops the line; a line with too few fields is dropped; trailing text
// after a number or after the last column is reported and the line kept.
//
// The file is read in chunks of whole lines, split without copying; the chunks are parsed on the
// layer's worker threads (numbers by fast_float, straight into the form baskets store them) and
// put into the branches in file order, with every message as one thread would give it, so the
// tree is the same for any number of threads.
#include <algorithm>
#include <atomic>
#include <limits>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <istream>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "OrderedWork.h"
#include "SystemFiles.h"
#include "TError.h"
#include "TLeaf.h"
#include "TTree.h"
#include "UninitializedAllocator.h"

namespace {

// Text handed to one piece of parsing work: about a quarter megabyte of whole lines. The numbers
// parsed from it (for a recording, twice the text's size as doubles) then stay in the core's
// cache while they are written branch after branch and read back into the baskets.
constexpr size_t kChunkBytes = 256 << 10;
// The first reads of a stream are smaller, doubling up to a chunk: a short file costs no
// megabyte of cleared memory.
constexpr size_t kFirstReadBytes = 64 << 10;
// The longest line read. A longer one (a file without line breaks, say) is reported and skipped
// without being held in memory whole.
constexpr size_t kMaxLineBytes = 16 << 20;

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Spaces and tabs around a field, except the character that delimits the fields.
inline bool IsFieldBlank(char c, char delimiter) {
  return (c == ' ' || c == '\t' || c == '\r') && (delimiter == ' ' || c != delimiter);
}

inline const char* SkipBlanks(const char* p, const char* end, char delimiter = ' ') {
  while (p < end && IsFieldBlank(*p, delimiter)) ++p;
  return p;
}

inline const char* TrimTrailingBlanks(const char* begin, const char* end, char delimiter = ' ') {
  while (end > begin && IsFieldBlank(end[-1], delimiter)) --end;
  return end;
}

// The next line of [p, end): [begin, stop) without its end-of-line characters; p moves past it.
inline void NextLine(const char*& p, const char* end, const char*& begin, const char*& stop) {
  begin = p;
  const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
  stop = nl ? static_cast<const char*>(nl) : end;
  p = nl ? stop + 1 : end;
  if (stop > begin && stop[-1] == '\r') --stop;  // Windows line ends: the '\r' belongs to no field
}

// Text read from the input: grown without clearing the bytes the read then overwrites.
using TextBuffer = rootlite::UninitializedVector<char>;

// A message about one line, given when the lines before it have been accounted for.
struct Note {
  enum Kind : uint8_t { kTrailingLine, kUnreadable, kTrailingField, kTooFew, kTooLong } kind;
  Long64_t line;     // within the chunk, from 1
  const char* text;  // the text in question, inside the chunk
  int length;
  size_t column;     // the column concerned; for kTooFew the columns read
};

// Whole lines of the input, and what parsing made of them.
struct Chunk {
  TextBuffer text;
  bool overlong = false;  // stands for one line longer than kMaxLineBytes, skipped unread
  Long64_t lines = 0;
  // Accepted lines in the form baskets store them: branch after branch, `capacity` entries each.
  std::vector<uint8_t> rows;
  size_t capacity = 0;
  Long64_t accepted = 0;
  std::vector<Note> notes;
};

// Cuts an input stream into chunks of whole lines.
class ChunkReader {
 public:
  explicit ChunkReader(std::istream& in) : fIn(in) {}

  // The next chunk; false at the end of the input.
  bool Next(Chunk& chunk) {
    chunk.text.clear();
    chunk.overlong = false;
    SkipRestOfLine();
    if (fEof && fCarry.empty()) return false;
    chunk.text.swap(fCarry);
    fCarry.clear();
    size_t searched = 0;  // no line end before this position of the text
    for (;;) {
      if (fEof) return !chunk.text.empty();
      const size_t old = chunk.text.size();
      // A line longer than a chunk: room for the longest one at once, not a copy per doubling.
      if (old >= kChunkBytes && chunk.text.capacity() < kMaxLineBytes + 2 * kChunkBytes)
        chunk.text.reserve(kMaxLineBytes + 2 * kChunkBytes);
      const size_t want = fReadBytes;
      fReadBytes = std::min(2 * fReadBytes, kChunkBytes);
      chunk.text.resize(old + want);
      const size_t got = Read(chunk.text.data() + old, want);
      chunk.text.resize(old + got);
      const char* base = chunk.text.data();
      const char* last = static_cast<const char*>(memrchr(base + searched, '\n', chunk.text.size() - searched));
      if (last) {
        const size_t keep = static_cast<size_t>(last - base) + 1;
        fCarry.assign(chunk.text.begin() + static_cast<long>(keep), chunk.text.end());
        chunk.text.resize(keep);
        return true;
      }
      searched = chunk.text.size();
      if (chunk.text.size() > kMaxLineBytes) {
        chunk.text.clear();
        chunk.overlong = true;
        fSkipping = true;
        return true;
      }
    }
  }

 private:
  size_t Read(char* into, size_t n) {
    fIn.read(into, static_cast<std::streamsize>(n));
    const std::streamsize got = fIn.gcount();
    if (got <= 0 || !fIn) fEof = true;
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  // Drops the rest of an overlong line, up to and including its line end.
  void SkipRestOfLine() {
    while (fSkipping && !fEof) {
      fScratch.resize(kChunkBytes);
      const size_t got = Read(fScratch.data(), kChunkBytes);
      if (const void* nl = std::memchr(fScratch.data(), '\n', got)) {
        fCarry.assign(static_cast<const char*>(nl) + 1, static_cast<const char*>(fScratch.data()) + got);
        fSkipping = false;
      }
    }
  }

  std::istream& fIn;
  TextBuffer fCarry;  // the start of a line the last chunk did not end
  TextBuffer fScratch;
  size_t fReadBytes = kFirstReadBytes;
  bool fEof = false;
  bool fSkipping = false;
};

struct Column {
  TLeaf* leaf;
  Int_t element;
  rootlite::LeafTextParser parse;  // for numbers staged in the chunk
  size_t branchStart;              // bytes of the entries of the branches before this one
  size_t entrySize;                // bytes of one entry of its branch
  size_t offset;                   // where its value lies in an entry of its branch
  bool isDouble;                   // a double leaf: whole numbers take the short way
};

// The commonest field of a recording, an ADC count: up to 15 digits and nothing else between its
// delimiters (no sign, blank, fraction or exponent). Its value is exact as a double; the digits
// are converted while they are found. Returns the end of the digits, or `p` when the field is
// anything else (it then goes the general way, which gives the same value for these fields).
inline const char* WholeField(const char* p, const char* end, char delimiter, double& value) {
  uint64_t whole = 0;
  const char* q = p;
  while (q < end && q - p < 15 && static_cast<unsigned>(*q - '0') < 10) whole = whole * 10 + static_cast<uint64_t>(*q++ - '0');
  if (q == p || (q < end && *q != delimiter)) return p;
  value = static_cast<double>(whole);
  return q;
}

// Stores the native value at `from` in big-endian order at `to`, as a basket holds it.
inline void StoreStored(const char* from, uint8_t* to, size_t size) {
  switch (size) {
    case 1: *to = static_cast<uint8_t>(*from); break;
    case 2: rootlite::StoreBigEndian<int16_t>(to, from); break;
    case 4: rootlite::StoreBigEndian<int32_t>(to, from); break;
    default: rootlite::StoreBigEndian<int64_t>(to, from); break;
  }
}

// Splits the lines of `chunk` into fields and parses them: straight into chunk.rows when
// `staged`, else into the leaves, calling accept() after each line accepted (false stops).
// Follows ROOT's rules for lines dropped and text ignored, noting each case for the messages.
template <bool staged, class Accept>
void ParseChunk(Chunk& chunk, const std::vector<Column>& columns, size_t rowBytes, char delimiter, Accept&& accept) {
  chunk.notes.clear();
  chunk.accepted = 0;
  chunk.lines = 0;
  if (chunk.overlong) {
    chunk.lines = 1;
    chunk.notes.push_back({Note::kTooLong, 1, nullptr, 0, 0});
    return;
  }
  const char* p = chunk.text.data();
  const char* const textEnd = p + chunk.text.size();
  if constexpr (staged) {
    // Lines are hundreds of bytes long: memchr from one line end to the next beats looking at
    // every byte.
    size_t lineEnds = 0;
    for (const char* at = p; (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(textEnd - at))));
         ++at)
      ++lineEnds;
    chunk.capacity = lineEnds + 1;
    if (chunk.rows.size() < chunk.capacity * rowBytes) chunk.rows.resize(chunk.capacity * rowBytes);
  }
  const size_t ncols = columns.size();
  while (p < textEnd) {
    const char* begin;
    const char* end;
    NextLine(p, textEnd, begin, end);
    const Long64_t line = ++chunk.lines;
    if (static_cast<size_t>(end - begin) > kMaxLineBytes) {
      chunk.notes.push_back({Note::kTooLong, line, nullptr, 0, 0});
      continue;
    }
    const char* q = SkipBlanks(begin, end);
    if (q == end || *q == '#') continue;
    const size_t row = static_cast<size_t>(chunk.accepted);
    size_t col = 0;
    bool ok = true;
    for (;;) {
      const char* tokBegin;
      const char* tokEnd;
      if (delimiter == ' ') {
        q = SkipBlanks(q, end);
        if (q == end) break;
        tokBegin = q;
        while (q < end && !IsBlank(*q)) ++q;
        tokEnd = q;
      } else {
        if (col > 0) {
          if (q == end) break;
          ++q;  // the delimiter after the previous field
        }
        if constexpr (staged) {
          double whole;
          const char* stop;
          if (col < ncols && columns[col].isDouble && (stop = WholeField(q, end, delimiter, whole)) != q) {
            const Column& c = columns[col];
            StoreStored(reinterpret_cast<const char*>(&whole),
                        chunk.rows.data() + c.branchStart * chunk.capacity + row * c.entrySize + c.offset, sizeof whole);
            q = stop;
            ++col;
            if (q == end) break;
            continue;
          }
        }
        tokBegin = SkipBlanks(q, end, delimiter);
        q = tokBegin;
        while (q < end && *q != delimiter) ++q;  // fields are short: a plain loop beats memchr
        tokEnd = TrimTrailingBlanks(tokBegin, q, delimiter);
      }
      if (col == ncols) {
        const char* rest = TrimTrailingBlanks(tokBegin, end, delimiter);
        chunk.notes.push_back({Note::kTrailingLine, line, tokBegin, static_cast<int>(rest - tokBegin), col});
        break;
      }
      const Column& c = columns[col];
      size_t used = 0;
      if (tokBegin < tokEnd) {
        if constexpr (staged) {
          char value[8];
          used = c.parse(tokBegin, tokEnd, value);
          StoreStored(value, chunk.rows.data() + c.branchStart * chunk.capacity + row * c.entrySize + c.offset,
                      static_cast<size_t>(c.leaf->GetLenType()));
        } else {
          used = c.leaf->ReadValueText(tokBegin, tokEnd, c.element);
        }
      }
      if (used == 0) {
        chunk.notes.push_back({Note::kUnreadable, line, tokBegin, static_cast<int>(tokEnd - tokBegin), col});
        ok = false;
        break;
      }
      if (tokBegin + used < tokEnd)
        chunk.notes.push_back({Note::kTrailingField, line, tokBegin + used,
                               static_cast<int>(tokEnd - tokBegin - static_cast<long>(used)), col});
      ++col;
      if (delimiter != ' ' && q == end) break;
    }
    if (!ok) continue;
    if (col < ncols) {
      chunk.notes.push_back({Note::kTooFew, line, nullptr, 0, col});
      continue;
    }
    ++chunk.accepted;
    if constexpr (!staged) {
      if (!accept()) return;
    }
  }
}

}  // namespace

Long64_t TTree::ReadFile(const char* filename, const char* branchDescriptor, char delimiter) {
  if (!filename || !*filename) {
    Error("TTree::ReadFile", "File name not specified");
    return 0;
  }
  if (const std::string kind = rootlite::NotARegularFile(filename); !kind.empty()) {
    Error("TTree::ReadFile", "Cannot read file: %s is %s", filename, kind.c_str());
    return 0;
  }
  std::ifstream in(filename, std::ios::binary);
  if (!in) {
    Error("TTree::ReadFile", "Cannot open file: %s", filename);
    return 0;
  }
  const size_t n = std::strlen(filename);
  if (delimiter == ' ' && n >= 4 && (std::strcmp(filename + n - 4, ".csv") == 0 || std::strcmp(filename + n - 4, ".CSV") == 0))
    delimiter = ',';
  return ReadText(in, filename, branchDescriptor, delimiter);
}

Long64_t TTree::ReadStream(std::istream& in, const char* branchDescriptor, char delimiter) {
  return ReadText(in, "", branchDescriptor, delimiter);
}

Long64_t TTree::ReadText(std::istream& in, const std::string& source, const char* branchDescriptor, char delimiter) {
  // Messages name the file; ROOT's own text follows unchanged.
  const std::string from = source.empty() ? std::string() : "file " + source + ": ";
  ChunkReader reader(in);
  std::vector<std::unique_ptr<Chunk>> pool;
  std::vector<Chunk*> idle;
  auto takeChunk = [&]() -> Chunk* {
    if (!idle.empty()) {
      Chunk* c = idle.back();
      idle.pop_back();
      return c;
    }
    pool.push_back(std::make_unique<Chunk>());
    return pool.back().get();
  };
  Chunk* first = nullptr;  // data lines read while looking for the descriptor
  Long64_t lineNumber = 0;

  if (fBranches.GetEntriesFast() == 0) {
    std::string descriptor = branchDescriptor ? branchDescriptor : "";
    Long64_t skipped = 0;
    while (descriptor.empty()) {
      Chunk* c = takeChunk();
      if (!reader.Next(*c)) break;
      if (c->overlong) {
        Error("TTree::ReadStream", "%sline %lld is longer than %zu bytes; ignoring line", from.c_str(), skipped + 1,
              kMaxLineBytes);
        ++skipped;
        idle.push_back(c);
        continue;
      }
      const char* p = c->text.data();
      const char* const textEnd = p + c->text.size();
      while (p < textEnd) {
        const char* begin;
        const char* end;
        NextLine(p, textEnd, begin, end);
        ++skipped;
        begin = SkipBlanks(begin, end);
        end = TrimTrailingBlanks(begin, end);
        if (begin == end || *begin == '#') continue;
        descriptor.assign(begin, end);
        lineNumber = 1;
        break;
      }
      c->text.erase(c->text.begin(), c->text.begin() + (p - c->text.data()));
      first = c;
    }
    const char separator = (delimiter != ' ' && descriptor.find(delimiter) != std::string::npos) ? delimiter : ':';
    char type = 'F';
    size_t start = 0;
    while (start <= descriptor.size() && !descriptor.empty()) {
      size_t stop = descriptor.find(separator, start);
      std::string element = descriptor.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
      start = stop == std::string::npos ? descriptor.size() + 1 : stop + 1;
      const size_t firstChar = element.find_first_not_of(" \t");
      element = firstChar == std::string::npos
                    ? std::string()
                    : element.substr(firstChar, element.find_last_not_of(" \t") - firstChar + 1);
      const size_t slash = element.find('/');
      std::string name = element.substr(0, slash);
      if (slash != std::string::npos) {
        if (slash + 2 != element.size()) {
          Error("TTree::ReadStream", "%sIllegal branch definition: %s", from.c_str(), element.c_str());
          continue;
        }
        type = element[slash + 1];
      }
      const std::string branchName = name.substr(0, name.find('['));
      if (branchName.empty()) {
        Error("TTree::ReadStream", "%sIllegal branch definition: %s", from.c_str(), element.c_str());
        continue;
      }
      if (!Branch(branchName.c_str(), nullptr, (name + "/" + type).c_str()))
        Error("TTree::ReadStream", "%sIllegal branch definition: %s", from.c_str(), element.c_str());
    }
  }

  // Each column is one element of a leaf. Numbers are parsed, on worker threads, straight into
  // the form baskets store them, branch after branch; the entries then go into each branch's
  // baskets in file order, many at a time.
  std::vector<Column> columns;
  bool staged = true;
  size_t rowBytes = 0;
  for (TObject* b : fBranches) {
    auto* branch = static_cast<TBranch*>(b);
    if (!branch->CanFillEncoded()) staged = false;
    const size_t entrySize = static_cast<size_t>(std::max(branch->GetEntrySize(), 0));
    size_t offset = 0;
    for (TObject* l : *branch->GetListOfLeaves()) {
      auto* leaf = static_cast<TLeaf*>(l);
      if (!rootlite::LeafTextParserFor(leaf->GetTypeLetter()) || leaf->GetLeafCount()) staged = false;
      for (Int_t i = 0; i < leaf->GetLenStatic(); ++i) {
        columns.push_back({leaf, i, rootlite::LeafTextParserFor(leaf->GetTypeLetter()), rowBytes, entrySize, offset,
                           leaf->GetTypeLetter() == 'D'});
        offset += static_cast<size_t>(leaf->GetLenType());
      }
    }
    rowBytes += entrySize;
  }
  if (columns.empty()) return 0;
  const size_t ncols = columns.size();

  Long64_t filled = 0;
  Bool_t fillFailed = kFALSE;
  auto report = [&](const Chunk& c) {
    for (const Note& n : c.notes) {
      const Long64_t line = lineNumber + n.line;
      const char* branch = n.column < ncols ? columns[n.column].leaf->GetBranch()->GetName() : "";
      switch (n.kind) {
        case Note::kTrailingLine:
          Warning("TTree::ReadStream", "%sIgnoring trailing \"%.*s\" while reading line %lld", from.c_str(), n.length,
                  n.text, line);
          break;
        case Note::kUnreadable:
          Warning("TTree::ReadStream", "%sCouldn't read formatted data in \"%.*s\" for branch %s on line %lld; ignoring line",
                  from.c_str(), n.length, n.text, branch, line);
          break;
        case Note::kTrailingField:
          Warning("TTree::ReadStream", "%sIgnoring trailing \"%.*s\" while reading data for branch %s on line %lld",
                  from.c_str(), n.length, n.text, branch, line);
          break;
        case Note::kTooFew:
          Warning("TTree::ReadStream", "%sRead too few columns (%zu < %zu) in line %lld; ignoring line", from.c_str(),
                  n.column, ncols, line);
          break;
        case Note::kTooLong:
          Error("TTree::ReadStream", "%sline %lld is longer than %zu bytes; ignoring line", from.c_str(), line,
                kMaxLineBytes);
          break;
      }
    }
    lineNumber += c.lines;
    filled += c.accepted;
  };

  if (!staged) {
    // Leaves that need their own text reading (strings, counted arrays): one line after another.
    auto accept = [&]() {
      if (Fill() >= 0) return true;
      fillFailed = kTRUE;
      return false;
    };
    Chunk* c = first ? first : takeChunk();
    for (bool more = first || reader.Next(*c); more && !fillFailed; more = reader.Next(*c)) {
      ParseChunk<false>(*c, columns, rowBytes, delimiter, accept);
      report(*c);
    }
  } else {
    // Entries go into the baskets in groups of kGroupRows lines, each group branch after branch:
    // filling one branch many times in a row keeps its basket in cache, where filling 135
    // branches per line would not. The groups run across chunks, so the baskets of a tree in a
    // file are written in the same order whatever the chunks are. With worker threads, a batch
    // of groups goes into the branches on several threads at once, a branch each; the baskets
    // filled up wait in their branches and go to compression group after group, branch after
    // branch, as one thread would send them.
    constexpr size_t kGroupRows = 512;
    rootlite::OrderedWork<Chunk*> work;
    const bool parallel = work.Parallel();
    const size_t batchGroups = parallel ? 16 : 1;
    struct BranchColumns {
      TBranch* branch;
      size_t first, end;  // its columns
    };
    std::vector<BranchColumns> branchColumns;
    for (size_t col = 0; TObject* b : fBranches) {
      auto* branch = static_cast<TBranch*>(b);
      const size_t firstColumn = col;
      for (TObject* l : *branch->GetListOfLeaves()) col += static_cast<size_t>(static_cast<TLeaf*>(l)->GetLenStatic());
      if (!branch->TestBit(TBranch::kDoNotProcess)) branchColumns.push_back({branch, firstColumn, col});
    }
    struct Segment {
      Chunk* chunk;
      size_t begin, end;  // its accepted lines
    };
    using Group = std::vector<Segment>;
    Group group;               // the group being gathered
    size_t groupRows = 0;
    std::vector<Group> batch;  // complete groups not yet in the branches
    // Baskets held while the batch is filled on several threads all go to compression in the
    // end, whatever stops the import.
    struct Holding {
      const std::vector<BranchColumns>& branches;
      bool on;
      Holding(const std::vector<BranchColumns>& b, bool parallelFill) : branches(b), on(parallelFill) {
        for (const BranchColumns& bc : branches) bc.branch->HoldFinishedBaskets(on);
      }
      ~Holding() {
        if (!on) return;
        for (const BranchColumns& bc : branches) {
          bc.branch->ReleaseFinishedBaskets(std::numeric_limits<Long64_t>::max());
          bc.branch->HoldFinishedBaskets(kFALSE);
        }
      }
    } holding(branchColumns, parallel);
    auto fillBranch = [&](const BranchColumns& bc) {
      const Column& c0 = columns[bc.first];
      bool ok = true;
      for (const Group& g : batch)
        for (const Segment& s : g) {
          const uint8_t* entries = s.chunk->rows.data() + c0.branchStart * s.chunk->capacity + s.begin * c0.entrySize;
          if (bc.branch->FillEncoded(entries, static_cast<Long64_t>(s.end - s.begin)) < 0) ok = false;
        }
      // The leaves keep the values of the last line, as after a Fill of each line.
      const Segment& last = batch.back().back();
      for (size_t k = bc.first; k < bc.end; ++k) {
        const Column& e = columns[k];
        const size_t size = static_cast<size_t>(e.leaf->GetLenType());
        const uint8_t* stored =
            last.chunk->rows.data() + e.branchStart * last.chunk->capacity + (last.end - 1) * e.entrySize + e.offset;
        uint8_t native[8];
        StoreStored(reinterpret_cast<const char*>(stored), native, size);
        std::memcpy(static_cast<char*>(e.leaf->GetValuePointer()) + static_cast<size_t>(e.element) * size, native, size);
      }
      return ok;
    };
    // Fills the batch into the branches, then recycles its chunks but `keep` and those of the
    // group being gathered, each once.
    auto fillBatch = [&](const Chunk* keep) {
      if (!batch.empty() && !fillFailed) {
        std::vector<Long64_t> firstEntry;
        for (const BranchColumns& bc : branchColumns) firstEntry.push_back(bc.branch->GetEntries());
        if (parallel) {
          std::atomic<bool> failed{false};
          ROOT::Internal::ImplicitMTArena().execute([&] {
            tbb::parallel_for(size_t{0}, branchColumns.size(), [&](size_t i) {
              if (!fillBranch(branchColumns[i])) failed = true;
            });
          });
          if (failed) fillFailed = kTRUE;
          Long64_t rows = 0;
          for (const Group& g : batch) {
            for (const Segment& s : g) rows += static_cast<Long64_t>(s.end - s.begin);
            for (size_t i = 0; i < branchColumns.size(); ++i)
              branchColumns[i].branch->ReleaseFinishedBaskets(firstEntry[i] + rows);
          }
        } else {
          for (const BranchColumns& bc : branchColumns)
            if (!fillBranch(bc)) fillFailed = kTRUE;
        }
        for (const Group& g : batch)
          for (const Segment& s : g) fEntries += static_cast<Long64_t>(s.end - s.begin);
      }
      const Chunk* previous = nullptr;
      for (const Group& g : batch)
        for (const Segment& s : g) {
          if (s.chunk != previous && s.chunk != keep && (group.empty() || group.front().chunk != s.chunk))
            idle.push_back(s.chunk);
          previous = s.chunk;
        }
      batch.clear();
    };
    auto apply = [&](Chunk* c) {
      report(*c);
      const size_t rows = static_cast<size_t>(c->accepted);
      for (size_t at = 0; at < rows;) {
        const size_t take = std::min(kGroupRows - groupRows, rows - at);
        group.push_back({c, at, at + take});
        groupRows += take;
        at += take;
        if (groupRows == kGroupRows) {
          batch.push_back(std::move(group));
          group.clear();
          groupRows = 0;
          if (batch.size() == batchGroups) fillBatch(c);
        }
      }
      // Still needed by a group to be filled, or recycled now.
      const bool pending = (!group.empty() && group.back().chunk == c) || (!batch.empty() && batch.back().back().chunk == c);
      if (!pending) idle.push_back(c);
    };
    const size_t inFlight = 2 * ROOT::GetThreadPoolSize() + 1;
    for (;;) {
      Chunk* c = first ? first : takeChunk();
      if (c != first && !reader.Next(*c)) {
        idle.push_back(c);
        break;
      }
      first = nullptr;
      work.Push([c, &columns, rowBytes, delimiter] {
        ParseChunk<true>(*c, columns, rowBytes, delimiter, [] { return true; });
        return c;
      });
      while (!work.Empty() && (work.FrontReady() || work.Size() >= inFlight)) apply(work.Pop());
      if (fillFailed) break;
    }
    while (!work.Empty()) apply(work.Pop());
    if (groupRows > 0) {
      batch.push_back(std::move(group));
      group.clear();
      groupRows = 0;
    }
    fillBatch(nullptr);
  }
  if (fillFailed) Error("TTree::ReadStream", "%sthe tree could not store the lines read", from.c_str());
  return filled;
}
