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
// The file is scanned in large blocks by a hand-written line splitter and every number is parsed
// in place (fast_float), so reading costs little more than the filling of the tree itself.
#include <cstring>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "SystemFiles.h"
#include "TError.h"
#include "TLeaf.h"
#include "TTree.h"

namespace {

// Hands out the lines of a stream, read in large blocks.
class LineScanner {
 public:
  // 64 kB blocks: large enough for fast reading, small enough that a short file costs no more
  // than it needs (the block grows for a longer line).
  explicit LineScanner(std::istream& in) : fIn(in), fBuf(1 << 16) {}
  // The next line without its end-of-line characters; false at the end of the input.
  bool Next(const char*& begin, const char*& end) {
    for (;;) {
      const char* from = fBuf.data() + fBegin;
      const void* nl = std::memchr(from, '\n', fEnd - fBegin);
      if (nl) {
        begin = from;
        end = static_cast<const char*>(nl);
        fBegin = static_cast<size_t>(end - fBuf.data()) + 1;
        TrimCarriageReturn(begin, end);
        return true;
      }
      if (fAtEof) {
        if (fBegin == fEnd) return false;
        begin = from;
        end = fBuf.data() + fEnd;
        fBegin = fEnd;
        TrimCarriageReturn(begin, end);
        return true;
      }
      Refill();
    }
  }

 private:
  static void TrimCarriageReturn(const char* begin, const char*& end) {
    // Windows line ends: the '\r' before '\n' belongs to no field.
    if (end > begin && end[-1] == '\r') --end;
  }
  void Refill() {
    // Keep the unfinished line at the front; grow when one line fills the whole block.
    if (fBegin > 0) {
      std::memmove(fBuf.data(), fBuf.data() + fBegin, fEnd - fBegin);
      fEnd -= fBegin;
      fBegin = 0;
    }
    if (fEnd == fBuf.size()) fBuf.resize(fBuf.size() * 2);
    fIn.read(fBuf.data() + fEnd, static_cast<std::streamsize>(fBuf.size() - fEnd));
    const std::streamsize got = fIn.gcount();
    fEnd += static_cast<size_t>(got);
    if (got <= 0 || !fIn) fAtEof = true;
  }

  std::istream& fIn;
  std::vector<char> fBuf;
  size_t fBegin = 0;
  size_t fEnd = 0;
  bool fAtEof = false;
};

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

struct Column {
  TLeaf* leaf;
  Int_t element;
  rootlite::LeafTextParser parse;  // for numbers staged in the block
  size_t offset;                   // where the column's value goes in a row of the block
};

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
  LineScanner scanner(in);
  const char* begin;
  const char* end;
  Long64_t lineNumber = 0;

  if (fBranches.GetEntriesFast() == 0) {
    std::string descriptor = branchDescriptor ? branchDescriptor : "";
    if (descriptor.empty()) {
      while (scanner.Next(begin, end)) {
        begin = SkipBlanks(begin, end);
        end = TrimTrailingBlanks(begin, end);
        if (begin == end || *begin == '#') continue;
        descriptor.assign(begin, end);
        lineNumber = 1;
        break;
      }
    }
    const char separator = (delimiter != ' ' && descriptor.find(delimiter) != std::string::npos) ? delimiter : ':';
    char type = 'F';
    size_t start = 0;
    while (start <= descriptor.size() && !descriptor.empty()) {
      size_t stop = descriptor.find(separator, start);
      std::string element = descriptor.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
      start = stop == std::string::npos ? descriptor.size() + 1 : stop + 1;
      const size_t first = element.find_first_not_of(" \t");
      element = first == std::string::npos ? std::string() : element.substr(first, element.find_last_not_of(" \t") - first + 1);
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

  // Each column is one element of a leaf. Numbers are parsed straight into a block of rows, and
  // the block is then filled branch by branch: filling one branch many times in a row keeps its
  // baskets and leaves in cache, where filling 135 branches per line would not.
  std::vector<Column> columns;
  bool staged = true;
  size_t rowBytes = 0;
  for (TObject* b : fBranches)
    for (TObject* l : *static_cast<TBranch*>(b)->GetListOfLeaves()) {
      auto* leaf = static_cast<TLeaf*>(l);
      if (!rootlite::LeafTextParserFor(leaf->GetTypeLetter()) || leaf->GetLeafCount()) staged = false;
      for (Int_t i = 0; i < leaf->GetLenStatic(); ++i) {
        columns.push_back({leaf, i, rootlite::LeafTextParserFor(leaf->GetTypeLetter()), rowBytes});
        rowBytes += static_cast<size_t>(leaf->GetLenType());
      }
    }
  if (columns.empty()) return 0;
  const size_t ncols = columns.size();
  constexpr size_t kBlockRows = 512;
  std::vector<char> block(staged ? kBlockRows * rowBytes : 0);
  size_t rows = 0;
  Bool_t fillFailed = kFALSE;
  // Where each leaf's values sit in a row, branch by branch.
  struct LeafSlot {
    TLeaf* leaf;
    size_t offset;
    size_t bytes;
  };
  std::vector<std::pair<TBranch*, std::vector<LeafSlot>>> slots;
  for (size_t i = 0; i < ncols; ++i) {
    const Column& c = columns[i];
    if (c.element != 0) continue;
    TBranch* branch = c.leaf->GetBranch();
    if (slots.empty() || slots.back().first != branch) slots.push_back({branch, {}});
    slots.back().second.push_back({c.leaf, c.offset, static_cast<size_t>(c.leaf->GetLenStatic() * c.leaf->GetLenType())});
  }
  auto fillBlock = [&]() {
    for (auto& [branch, leaves] : slots) {
      if (branch->TestBit(TBranch::kDoNotProcess)) continue;
      for (size_t r = 0; r < rows && !fillFailed; ++r) {
        const char* row = block.data() + r * rowBytes;
        for (const LeafSlot& s : leaves) {
          if (s.bytes == 8) std::memcpy(s.leaf->GetValuePointer(), row + s.offset, 8);  // the usual double
          else std::memcpy(s.leaf->GetValuePointer(), row + s.offset, s.bytes);
        }
        if (branch->Fill() < 0) fillFailed = kTRUE;
      }
    }
    fEntries += static_cast<Long64_t>(rows);
    rows = 0;
  };

  Long64_t filled = 0;
  while (!fillFailed && scanner.Next(begin, end)) {
    ++lineNumber;
    const char* p = SkipBlanks(begin, end);
    if (p == end || *p == '#') continue;
    char* row = staged ? block.data() + rows * rowBytes : nullptr;
    size_t col = 0;
    bool ok = true;
    while (ok) {
      const char* tokBegin;
      const char* tokEnd;
      if (delimiter == ' ') {
        p = SkipBlanks(p, end);
        if (p == end) break;
        tokBegin = p;
        while (p < end && !IsBlank(*p)) ++p;
        tokEnd = p;
      } else {
        if (col > 0) {
          if (p == end) break;
          ++p;  // the delimiter after the previous field
        }
        tokBegin = SkipBlanks(p, end, delimiter);
        p = tokBegin;
        while (p < end && *p != delimiter) ++p;  // fields are short: a plain loop beats memchr
        tokEnd = TrimTrailingBlanks(tokBegin, p, delimiter);
      }
      if (col == ncols) {
        const char* rest = TrimTrailingBlanks(tokBegin, end, delimiter);
        Warning("TTree::ReadStream", "%sIgnoring trailing \"%.*s\" while reading line %lld", from.c_str(),
                static_cast<int>(rest - tokBegin), tokBegin, lineNumber);
        break;
      }
      const Column& c = columns[col];
      size_t used = 0;
      if (tokBegin < tokEnd)
        used = row ? c.parse(tokBegin, tokEnd, row + c.offset)
                   : c.leaf->ReadValueText(tokBegin, tokEnd, c.element);
      if (used == 0) {
        Warning("TTree::ReadStream", "%sCouldn't read formatted data in \"%.*s\" for branch %s on line %lld; ignoring line",
                from.c_str(), static_cast<int>(tokEnd - tokBegin), tokBegin, c.leaf->GetBranch()->GetName(), lineNumber);
        ok = false;
        break;
      }
      if (tokBegin + used < tokEnd)
        Warning("TTree::ReadStream", "%sIgnoring trailing \"%.*s\" while reading data for branch %s on line %lld",
                from.c_str(), static_cast<int>(tokEnd - tokBegin - static_cast<long>(used)), tokBegin + used,
                c.leaf->GetBranch()->GetName(), lineNumber);
      ++col;
      if (delimiter != ' ' && p == end) break;
    }
    if (!ok) continue;
    if (col < ncols) {
      Warning("TTree::ReadStream", "%sRead too few columns (%zu < %zu) in line %lld; ignoring line", from.c_str(), col, ncols,
              lineNumber);
      continue;
    }
    ++filled;
    if (!staged) {
      if (Fill() < 0) break;
    } else if (++rows == kBlockRows) {
      fillBlock();
    }
  }
  if (rows > 0) fillBlock();
  if (fillFailed) Error("TTree::ReadStream", "%sthe tree could not store the lines read", from.c_str());
  return filled;
}
