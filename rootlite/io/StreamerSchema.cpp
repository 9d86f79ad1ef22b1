// The layer's descriptions of the classes it writes, as a small text schema, and the registry
// that turns them into TStreamerInfo records with ROOT's checksums.
//
// Format, one class per block:
//   CLASS VERSION [checksum=N] [noinfo] (checksum only where ROOT's dictionary rule differs;
//                                        noinfo: a base known only for its checksum, whose info
//                                        ROOT never writes, like TQObject)
//     base NAME VERSION
//     TYPECODE TYPENAME NAME[dims] "title" [count=CLASS:VERSION] [stl=STLTYPE:CTYPE] [size=N]
// TYPENAME is one token, or quoted with '...' when it holds spaces. Element classes follow from
// the type code as ROOT assigns them. Member titles matter: a leading "[n]" names the counter of a
// variable-length array and enters the checksum.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "TError.h"
#include "TStreamerInfo.h"

namespace {

// Holds schema texts until a lookup needs them, then the infos built from them. RegisterSchema
// only appends to pending; the public lookups call Finish first, which parses each waiting text
// and then resolves checksums. The infos are owned here, so pointers handed out by the lookups are
// borrowed.
struct Registry {
  std::vector<const char*> pending;  // schema texts not yet parsed
  std::map<std::pair<std::string, int>, std::unique_ptr<TStreamerInfo>> infos;
  std::map<std::string, int> latest;  // highest registered version per class
  // Only the presence of a key counts: ResolveCheckSum asks count() and does not look at the bool.
  std::map<std::pair<std::string, int>, bool> fixedCheckSum;
  // Infos marked noinfo. They stay available to lookups and checksum resolution, but InfosToWrite
  // leaves them out.
  std::set<std::pair<std::string, int>> notWritten;
};

// A function-local static is built on first use, so schemas registered by static initialisers in
// other source files find a constructed registry whatever the initialisation order.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// Gives the size in memory of one element. The remainder folds the array codes 21 to 39 onto their
// scalar codes: 28 % 20 = 8, so an array of doubles also yields 8 bytes per element. Codes without
// a case yield 0.
int BasicSize(int type) {
  switch (type % 20) {
    case 1: case 11: case 18: case 10: return 1;
    case 2: case 12: return 2;
    case 3: case 5: case 6: case 13: case 15: case 19: return 4;
    case 4: case 8: case 9: case 14: case 16: case 17: return 8;
    case 7: return 8;
  }
  return 0;
}

// Returns one token, or an empty string at the end of the line. A quoted token runs to the next
// quote of the same kind and has no escapes, so a title in double quotes may hold spaces and
// single quotes but no double quote.
std::string NextToken(std::istringstream& in) {
  in >> std::ws;
  if (in.peek() == '\'' || in.peek() == '"') {
    char q = static_cast<char>(in.get());
    std::string tok;
    std::getline(in, tok, q);
    return tok;
  }
  std::string tok;
  in >> tok;
  return tok;
}

// Works line by line, with `current` as the class that indented lines belong to. Base checksums
// are left at 0 here because a base may be described further down or in a later text. A malformed
// number makes std::stoi or std::stoul throw.
void ParseSchema(Registry& reg, const char* text) {
  std::istringstream all(text);
  std::string line;
  TStreamerInfo* current = nullptr;
  std::string currentName;
  int currentVersion = 0;
  while (std::getline(all, line)) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream in(line);
    // Indentation decides the meaning: text in column 0 opens a class, anything indented is a base
    // or member of the class opened last.
    if (first == 0) {  // class header
      std::string name = NextToken(in);
      int version = 0;
      in >> version;
      auto info = std::make_unique<TStreamerInfo>(name.c_str(), static_cast<Version_t>(version));
      current = info.get();
      currentName = name;
      currentVersion = version;
      std::string opt;
      while (in >> opt)
        if (opt.rfind("checksum=", 0) == 0) {
          current->SetCheckSum(static_cast<UInt_t>(std::stoul(opt.substr(9))));
          // Without this mark ResolveCheckSum would replace the given checksum with a computed
          // one.
          reg.fixedCheckSum[{name, version}] = true;
        } else if (opt == "noinfo") {
          reg.notWritten.insert({name, version});
        }
      // Keeps the highest version whatever the order of the blocks, since InfosToWrite uses it for
      // members whose type is named without a version.
      reg.latest[name] = std::max(reg.latest.count(name) ? reg.latest[name] : -1, version);
      // Moving the unique_ptr leaves the object where it is, so `current` stays valid. A second
      // block for the same class and version replaces the first and destroys its info.
      reg.infos[{name, version}] = std::move(info);
      continue;
    }
    if (!current) continue;
    std::string kind = NextToken(in);
    if (kind == "base") {
      std::string base = NextToken(in);
      int baseVersion = 0;
      in >> baseVersion;
      // TObject and TNamed have element type codes of their own in ROOT; other bases share kBase.
      int type = base == "TObject" ? TStreamerElement::kTObject : base == "TNamed" ? TStreamerElement::kTNamed : TStreamerElement::kBase;
      // The base checksum is filled in once every schema is known (see Finish).
      current->AddElement(new TStreamerBase(base.c_str(), "", type, baseVersion, 0));
      continue;
    }
    int type = std::stoi(kind);
    std::string typeName = NextToken(in);
    std::string name = NextToken(in);
    std::string title = NextToken(in);
    std::vector<Int_t> dims;
    size_t br = name.find('[');
    if (br != std::string::npos) {
      std::string d = name.substr(br);
      name = name.substr(0, br);
      // std::stoi stops at the closing bracket, so each step reads one dimension. For fX[2][3], d
      // is "[2][3]": the brackets found at 0 and 3 give dims {2, 3}, and the name has already been
      // cut to fX.
      for (size_t p = 0; (p = d.find('[', p)) != std::string::npos; ++p) dims.push_back(std::stoi(d.substr(p + 1)));
    }
    // A counter is taken to be in the class being described unless count= says otherwise. TArrayD
    // needs count=TArray:1 because fN is a member of its base.
    std::string countClass = currentName;
    int countVersion = currentVersion;
    // A size of -1 means that no size= was given, which keeps an explicit 0 distinguishable.
    int stlType = 1, ctype = 0, size = -1;
    std::string opt;
    while (in >> opt) {
      if (opt.rfind("count=", 0) == 0) {
        // The last colon separates the version, so a class name that itself contains "::" stays
        // whole. For count=TArray:1 the colon is at 12, giving "TArray" and 1.
        size_t colon = opt.rfind(':');
        countClass = opt.substr(6, colon - 6);
        countVersion = std::stoi(opt.substr(colon + 1));
      } else if (opt.rfind("stl=", 0) == 0) {
        size_t colon = opt.find(':');
        stlType = std::stoi(opt.substr(4, colon - 4));
        ctype = std::stoi(opt.substr(colon + 1));
      } else if (opt.rfind("size=", 0) == 0) {
        size = std::stoi(opt.substr(5));
      }
    }
    TStreamerElement* e = nullptr;
    if (type > 0 && type < 40) {
      // The element size covers the whole array: type 28 with dims {2, 3} gives 8 * 6 = 48. A
      // size= option replaces this total, not the size of one element. With no dims, n stays 1.
      int n = 1;
      for (int d : dims) n *= d;
      e = new TStreamerBasicType(name.c_str(), title.c_str(), type, typeName.c_str(), size >= 0 ? size : BasicSize(type) * n);
    } else if (type > 40 && type < 60) {
      std::string counter;
      // The counter's name comes from the title: "[fN] Array of fN doubles" has its brackets at 0
      // and 3, giving "fN". Without a bracket pair the counter stays empty.
      size_t a = title.find('['), b = title.find(']');
      if (a != std::string::npos && b != std::string::npos && b > a) counter = title.substr(a + 1, b - a - 1);
      e = new TStreamerBasicPointer(name.c_str(), title.c_str(), type, typeName.c_str(), counter.c_str(), countClass.c_str(), countVersion);
    } else if (type == TStreamerElement::kObject) {
      e = new TStreamerObject(name.c_str(), title.c_str(), type, typeName.c_str(), size >= 0 ? size : 0);
    } else if (type == TStreamerElement::kAny) {
      e = new TStreamerObjectAny(name.c_str(), title.c_str(), type, typeName.c_str(), size >= 0 ? size : 0);
    } else if (type == TStreamerElement::kObjectp || type == TStreamerElement::kObjectP) {
      e = new TStreamerObjectPointer(name.c_str(), title.c_str(), type, typeName.c_str(), 8);
    } else if (type == TStreamerElement::kAnyp || type == TStreamerElement::kAnyP) {
      e = new TStreamerObjectAnyPointer(name.c_str(), title.c_str(), type, typeName.c_str(), 8);
    } else if (type == TStreamerElement::kTString) {
      e = new TStreamerString(name.c_str(), title.c_str(), type, typeName.c_str(), 24);
    } else if (type == TStreamerElement::kSTL) {
      e = new TStreamerSTL(name.c_str(), title.c_str(), typeName.c_str(), stlType, ctype, size >= 0 ? size : 24);
    } else if (type == TStreamerElement::kStreamLoop) {
      std::string counter;
      size_t a = title.find('['), b = title.find(']');
      if (a != std::string::npos && b != std::string::npos && b > a) counter = title.substr(a + 1, b - a - 1);
      e = new TStreamerLoop(name.c_str(), title.c_str(), type, typeName.c_str(), counter.c_str(), countClass.c_str(), countVersion);
    } else {
      // The member is left out of the layout after the message, and parsing goes on with the next
      // line.
      Error("RegisterSchema", "class %s: unsupported element type %d for %s", currentName.c_str(), type, name.c_str());
      continue;
    }
    e->SetArrayDims(dims);
    current->AddElement(e);
  }
}

UInt_t ResolveCheckSum(Registry& reg, TStreamerInfo* info, std::set<TStreamerInfo*>& busy);

// Matches the exact version, with no fallback to another one, and returns nullptr when there is
// none. It does not parse pending texts, so Finish has to run before it.
TStreamerInfo* Lookup(Registry& reg, const std::string& name, int version) {
  auto it = reg.infos.find({name, version});
  return it == reg.infos.end() ? nullptr : it->second.get();
}

// A base element carries the title of its class (the one-line description ROOT's dictionary gives
// it), as ROOT 6.28 writes them.
const std::map<std::string, std::string>& BaseClassTitles() {
  // Bases that are not listed keep the empty title ParseSchema gave them.
  static const std::map<std::string, std::string> titles = {
      {"TObject", "Basic ROOT object"},
      {"TNamed", "The basis for a named object (name, title)"},
      {"TCollection", "Collection abstract base class"},
      {"TSeqCollection", "Sequenceable collection ABC"},
      {"TList", "Doubly linked list"},
      {"TArray", "Abstract array base class"},
      {"TArrayD", "Array of doubles"},
      {"TArrayF", "Array of floats"},
      {"TArrayI", "Array of ints"},
      {"TAttLine", "Line attributes"},
      {"TAttFill", "Fill area attributes"},
      {"TAttMarker", "Marker attributes"},
      {"TAttText", "Text attributes"},
      {"TAttAxis", "Axis attributes"},
      {"TAttPad", "Pad attributes"},
      {"TAttBBox2D", "2D bounding box attributes"},
      {"TQObject", "Base class for object communication mechanism"},
      {"TVirtualPad", "Abstract base class for Pads and Canvases"},
      {"TH1", "1-Dim histogram base class"},
      {"TH1D", "1-Dim histograms (one double per channel)"},
      {"TH2", "2-Dim histogram base class"},
      {"TH2D", "2-Dim histograms (one double per channel)"},
      {"TGraph", "Graph graphics class"},
      {"TBox", "Box class"},
      {"TWbox", "A window box (box with 3-D effects)"},
      {"TPave", "Pave. A box with shadowing"},
      {"TPaveText", "PaveText. A Pave with several lines of text."},
      {"TText", "Text"},
      {"TBranch", "Branch descriptor"},
      {"TLeaf", "Leaf: description of a Branch data type"},
      {"TMatrixTBase<double>", "Matrix base class (template)"},
  };
  return titles;
}

// Base checksums depend on the bases' infos, so they are resolved once all texts are parsed. A
// class whose own checksum is fixed (ROOT's dictionary rule differs) still lists its bases'.
UInt_t ResolveCheckSum(Registry& reg, TStreamerInfo* info, std::set<TStreamerInfo*>& busy) {
  const bool fixed = reg.fixedCheckSum.count({info->GetName(), info->GetClassVersion()}) > 0;
  // A nonzero checksum marks a computed info as done. Fixed ones have a checksum from the start,
  // so they must still pass through the loop to fill in their bases; `busy` keeps them from being
  // walked twice in one pass and also ends circular base chains.
  if ((!fixed && info->GetCheckSum() != 0) || busy.count(info)) return info->GetCheckSum();
  busy.insert(info);
  for (Int_t i = 0; i < info->GetNelements(); ++i) {
    auto* base = dynamic_cast<TStreamerBase*>(info->GetElement(i));
    if (!base) continue;
    TStreamerInfo* bi = Lookup(reg, base->GetName(), base->GetBaseVersion());
    UInt_t sum = 0;
    if (bi) sum = ResolveCheckSum(reg, bi, busy);
    else Error("RegisterSchema", "class %s: base %s v%d is not described", info->GetName(), base->GetName(), base->GetBaseVersion());
    // ROOT keeps a base's checksum in the second slot of fMaxIndex, which is signed. The cast
    // preserves the 32 bits: 4234951622 for TSeqCollection is stored as -60015674 and reads back
    // unchanged as UInt_t.
    base->SetMaxIndex(1, static_cast<Int_t>(sum));
    const auto title = BaseClassTitles().find(base->GetName());
    if (title != BaseClassTitles().end()) base->SetTitle(title->second.c_str());
  }
  // Has to follow the loop, so that the bases' checksums are in place when this one is computed.
  if (!fixed) info->SetCheckSum(info->ComputeCheckSum());
  return info->GetCheckSum();
}

// Parses every waiting text before resolving anything, so a class may name a base from a text
// registered after its own. Later registrations are picked up by the next call, but computed
// checksums are not redone: a base must be registered before the first pass that resolves a class
// derived from it.
void Finish(Registry& reg) {
  if (reg.pending.empty()) return;
  auto texts = std::move(reg.pending);
  // A moved-from vector has an unspecified content; clearing it makes sure no text is parsed
  // again.
  reg.pending.clear();
  for (const char* t : texts) ParseSchema(reg, t);
  std::set<TStreamerInfo*> busy;
  for (auto& [key, info] : reg.infos) ResolveCheckSum(reg, info.get(), busy);
}

// The base classes of the layer itself (ROOT 6.28 layouts).
const char* const kBaseSchemas = R"schema(
TObject 1
  13 'unsigned int' fUniqueID "object unique identifier"
  15 'unsigned int' fBits "bit field status word"
TNamed 1
  base TObject 1
  65 TString fName "object identifier"
  65 TString fTitle "object title"
TString 2 checksum=95257
TCollection 3
  base TObject 1
  65 TString fName "name of the collection"
  3 int fSize "number of elements in collection"
TSeqCollection 0 checksum=4234951622
  base TCollection 3
TList 5
  base TSeqCollection 0
THashList 0 checksum=3430828481
  base TList 5
TObjArray 3
  base TSeqCollection 0
  3 int fLowerBound "Lower bound of the array"
  3 int fLast "Last element in array containing an object"
TObjString 1
  base TObject 1
  65 TString fString "wrapped TString"
TArray 1
  6 int fN "Number of array elements"
TArrayD 1
  base TArray 1
  48 double* fArray "[fN] Array of fN doubles" count=TArray:1
TArrayF 1
  base TArray 1
  45 float* fArray "[fN] Array of fN floats" count=TArray:1
TArrayI 1
  base TArray 1
  43 int* fArray "[fN] Array of fN 32 bit integers" count=TArray:1
TVectorT<double> 4
  base TObject 1
  6 int fNrows "number of rows"
  3 int fRowLwb "lower bound of the row index"
  48 double* fElements "[fNrows] elements themselves"
TMatrixTBase<double> 5
  base TObject 1
  3 int fNrows "number of rows"
  3 int fNcols "number of columns"
  3 int fRowLwb "lower bound of the row index"
  3 int fColLwb "lower bound of the col index"
  3 int fNelems "number of elements in matrix"
  3 int fNrowIndex "length of row index array (= fNrows+1) wich is only used for sparse matrices"
  8 double fTol "sqrt(epsilon); epsilon is smallest number number so that  1+epsilon > 1"
TMatrixT<double> 4
  base TMatrixTBase<double> 5
  48 double* fElements "[fNelems] elements themselves" count=TMatrixTBase<double>:5
)schema";
// The constant exists for its initialiser, which registers the text during static initialisation.
[[maybe_unused]] const bool kBaseSchemasRegistered = rootlite::io::RegisterSchema(kBaseSchemas);

}  // namespace

// Stores the pointer, not a copy, so the text must live until the next Finish; string literals do.
// Parse errors therefore show up at the first lookup, not here. The constant result lets a
// namespace-scope variable make the call.
bool rootlite::io::RegisterSchema(const char* schemaText) {
  TheRegistry().pending.push_back(schemaText);
  return true;
}

// Returns nullptr for an unknown class or version. The registry keeps ownership, and the pointer
// holds until the same class and version is parsed again.
TStreamerInfo* rootlite::io::FindBuiltinStreamerInfo(const std::string& className, Version_t version) {
  Registry& reg = TheRegistry();
  Finish(reg);
  return Lookup(reg, className, version);
}

// Follows the map's order, by class name and then version, and includes the infos marked noinfo.
std::vector<TStreamerInfo*> rootlite::io::BuiltinStreamerInfos() {
  Registry& reg = TheRegistry();
  Finish(reg);
  std::vector<TStreamerInfo*> out;
  for (auto& [key, info] : reg.infos) out.push_back(info.get());
  return out;
}

// Collects the info of a class and those it depends on, using a stack of infos still to visit. For
// TList 5 it returns TList 5, TSeqCollection 0, TCollection 3 and TObject 1. An unknown class
// gives an empty result.
std::vector<TStreamerInfo*> rootlite::io::InfosToWrite(const std::string& className, Version_t version) {
  Registry& reg = TheRegistry();
  Finish(reg);
  std::vector<TStreamerInfo*> out;
  std::set<TStreamerInfo*> seen;
  std::vector<TStreamerInfo*> todo;
  if (TStreamerInfo* root = Lookup(reg, className, version)) todo.push_back(root);
  while (!todo.empty()) {
    TStreamerInfo* info = todo.back();
    todo.pop_back();
    // An info can be pushed by several users before it is first popped, so duplicates are dropped
    // here as well as at the push.
    if (!seen.insert(info).second) continue;
    // Skipping before the element loop also means that the bases and members of a noinfo class are
    // not followed from it.
    if (reg.notWritten.count({info->GetName(), info->GetClassVersion()})) continue;
    out.push_back(info);
    for (Int_t i = 0; i < info->GetNelements(); ++i) {
      const TStreamerElement* e = info->GetElement(i);
      if (!e) continue;
      TStreamerInfo* dep = nullptr;
      if (auto* base = dynamic_cast<const TStreamerBase*>(e)) {
        dep = Lookup(reg, base->GetName(), base->GetBaseVersion());
      } else if (e->GetType() == TStreamerElement::kObject || e->GetType() == TStreamerElement::kAny ||
                 e->GetType() == TStreamerElement::kObjectp || e->GetType() == TStreamerElement::kObjectP ||
                 e->GetType() == TStreamerElement::kAnyP || e->GetType() == TStreamerElement::kAnyp) {
        // Pointer members name their type with a star, while the registry is keyed by the bare
        // class name: "TList*" becomes "TList".
        std::string type = e->GetTypeName();
        while (!type.empty() && type.back() == '*') type.pop_back();
        // A member element carries no class version, unlike a base, so the highest registered
        // version is taken. Types the registry does not know add nothing.
        auto lv = reg.latest.find(type);
        if (lv != reg.latest.end()) dep = Lookup(reg, type, lv->second);
      }
      if (dep && !seen.count(dep)) todo.push_back(dep);
    }
  }
  return out;
}
