#include "HistIO.h"

#include <algorithm>

#include "TObject.h"

namespace rootlite::hist {

namespace {
template <class Body> void StlMember(TBuffer& b, const char* what, Body&& body) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    b.ReadVersion(&start, &bcnt, what);
    body();
    b.CheckByteCount(start, bcnt, what);
  } else {
    UInt_t pos = b.WriteVersion(kStlMemberVersion);
    body();
    b.SetByteCount(pos);
  }
}
}  // namespace

void StreamDoubles(TBuffer& b, std::vector<double>& v, const char* what) {
  StlMember(b, what, [&] {
    if (b.IsReading()) {
      Int_t n = b.ReadInt();
      b.CheckCount(n, sizeof(double));
      v.resize(static_cast<size_t>(n));
      b.ReadFastArray(v.data(), n);
    } else {
      b.WriteInt(static_cast<Int_t>(v.size()));
      b.WriteFastArray(v.data(), static_cast<Long64_t>(v.size()));
    }
  });
}

void StreamStrings(TBuffer& b, std::vector<std::string>& v, const char* what) {
  StlMember(b, what, [&] {
    if (b.IsReading()) {
      Int_t n = b.ReadInt();
      b.CheckCount(n, 1);
      v.clear();
      for (Int_t i = 0; i < n; ++i) v.push_back(b.ReadStdString());
    } else {
      b.WriteInt(static_cast<Int_t>(v.size()));
      for (const std::string& s : v) b.WriteStdString(s);
    }
  });
}

void StreamNameIndexMap(TBuffer& b, std::vector<std::pair<std::string, int>>& v, const char* what) {
  StlMember(b, what, [&] {
    if (b.IsReading()) {
      Int_t n = b.ReadInt();
      b.CheckCount(n, 5);
      v.clear();
      for (Int_t i = 0; i < n; ++i) {
        std::string name = b.ReadStdString();
        Int_t index = b.ReadInt();
        v.emplace_back(std::move(name), index);
      }
    } else {
      b.WriteInt(static_cast<Int_t>(v.size()));
      for (const auto& [name, index] : v) {
        b.WriteStdString(name);
        b.WriteInt(index);
      }
    }
  });
}

void StreamObjectVector(TBuffer& b, const char* what) {
  StlMember(b, what, [&] {
    if (b.IsReading()) {
      Int_t n = b.ReadInt();
      b.CheckCount(n, 4);
      for (Int_t i = 0; i < n; ++i) b.DeleteReadObject(b.ReadOwnedObject());
    } else {
      b.WriteInt(0);
    }
  });
}

void StreamCountedDoubles(TBuffer& b, std::vector<double>& v, Int_t count, const char* what) {
  if (b.IsReading()) {
    UChar_t flag = b.ReadUChar();
    // An array said to be absent cannot hold values: a count without them is a damaged header,
    // and taking it would allocate whatever the header claims.
    if (!flag && count > 0)
      throw rootlite::io::ReadError(std::string(what) + " should hold " + std::to_string(count) +
                                    " values but the record has none");
    if (!flag || count <= 0) {
      v.assign(static_cast<size_t>(count > 0 ? count : 0), 0.0);
      return;
    }
    b.CheckCount(count, sizeof(double));
    v.resize(static_cast<size_t>(count));
    b.ReadFastArray(v.data(), count);
  } else {
    if (count <= 0 || v.empty()) {
      b.WriteUChar(0);
      return;
    }
    b.WriteUChar(1);
    Int_t have = std::min(count, static_cast<Int_t>(v.size()));
    b.WriteFastArray(v.data(), have);
    for (Int_t i = have; i < count; ++i) b.WriteDouble(0.0);  // never happens for consistent objects
  }
}

}  // namespace rootlite::hist
