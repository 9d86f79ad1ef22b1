#include "TNtuple.h"

#include <sstream>

#include "TBuffer.h"
#include "TNtupleD.h"
#include "TStreamerInfo.h"

ClassImpBases(TNtuple, "TTree")
ClassImpBases(TNtupleD, "TTree")

namespace {
// As ROOT 6.28 writes them.
const char* const kNtupleSchemas = R"schema(
TNtuple 2
  base TTree 20
  3 int fNvar "Number of columns"
TNtupleD 1
  base TTree 20
  3 int fNvar "Number of columns"
)schema";
[[maybe_unused]] const bool kNtupleSchemasRegistered = rootlite::io::RegisterSchema(kNtupleSchemas);

template <class Value> constexpr const char* kLeafType = "F";
template <> constexpr const char* kLeafType<Double_t> = "D";
}  // namespace

namespace rootlite::tree {

template <class Value>
NtupleOf<Value>::NtupleOf(const char* name, const char* title, const char* varlist, Int_t bufsize) : TTree(name, title) {
  std::vector<std::string> names;
  std::istringstream in(varlist ? varlist : "");
  for (std::string column; std::getline(in, column, ':');)
    if (!column.empty()) names.push_back(column);
  fNvar = static_cast<Int_t>(names.size());
  fArgs.assign(names.size(), Value(0));  // sized once: the branches keep these addresses
  for (size_t i = 0; i < names.size(); ++i)
    Branch(names[i].c_str(), &fArgs[i], (names[i] + "/" + kLeafType<Value>).c_str(), bufsize);
}

template <class Value> Int_t NtupleOf<Value>::Fill(const Value* values) {
  if (values) std::copy(values, values + fNvar, fArgs.begin());
  return TTree::Fill();
}

template <class Value>
Int_t NtupleOf<Value>::Fill(Value x0, Value x1, Value x2, Value x3, Value x4, Value x5, Value x6, Value x7, Value x8,
                            Value x9, Value x10, Value x11, Value x12, Value x13, Value x14) {
  const Value all[15] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14};
  for (Int_t i = 0; i < fNvar && i < 15; ++i) fArgs[static_cast<size_t>(i)] = all[i];
  return TTree::Fill();
}

template <class Value> void NtupleOf<Value>::StreamNtuple(TBuffer& b, const char* className) {
  if (b.IsReading()) {
    UInt_t start, bcnt;
    const Version_t v = b.ReadVersion(&start, &bcnt, className);
    TTree::Streamer(b);
    fNvar = v >= 1 ? b.ReadInt() : GetListOfBranches()->GetEntriesFast();
    b.CheckByteCount(start, bcnt, className);
    // Reading fills the columns' buffer, as ROOT's ntuples do.
    fArgs.assign(static_cast<size_t>(std::max(0, GetListOfBranches()->GetEntriesFast())), Value(0));
    for (Int_t i = 0; i < GetListOfBranches()->GetEntriesFast(); ++i)
      SetBranchAddress(GetListOfBranches()->At(i)->GetName(), &fArgs[static_cast<size_t>(i)]);
  } else {
    const UInt_t pos = b.WriteVersion(IsA());
    TTree::Streamer(b);
    b.WriteInt(fNvar);
    b.SetByteCount(pos);
  }
}

template class NtupleOf<Float_t>;
template class NtupleOf<Double_t>;

}  // namespace rootlite::tree
