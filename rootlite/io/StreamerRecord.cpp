/*
 * Reads an object by the member description kept in its file, or by a built-in one, when it is to
 * be kept as named values instead of as an instance of its C++ class. ReadKeyAsRecord and
 * ReadUnknownObject lead to ReadRecordByInfo, and from there ReadEmbedded and ReadMembers call
 * each other down the nesting, appending what they decode to a Record. The stream carries no
 * member names, so the buffer must stand exactly at the next member after each step; byte counts,
 * where present, allow unreadable parts to be passed over, and otherwise a ReadError ends the
 * read. Counters must be read before the arrays they size, since those look them up in the Record
 * filled so far. RecordObject wraps a finished Record as a TObject for places that need one.
 */
#include "StreamerRecord.h"

#include <cstring>

#include "JsonWriter.h"
#include "TBuffer.h"
#include "TError.h"
#include "TFile.h"
#include "TKey.h"
#include "TList.h"
#include "TStreamerInfo.h"

namespace rootlite::io {

// Goes through TCollection instead of a plain delete because a container that was read may list
// elements which another container owns.
void ReadObjectDeleter::operator()(TObject* obj) const { TCollection::DeleteRead(obj); }

Record::~Record() = default;

// Linear search in stream order. Base class members are flattened into the same list, so when a
// name occurs twice the one read first is returned.
const RecordMember* Record::Find(const std::string& name) const {
  for (const RecordMember& m : fMembers)
    if (m.name == name) return &m;
  return nullptr;
}
// The fallback covers a missing member, one of another kind and an empty array; an array with
// values gives its first one. The array readers pass -1 to tell a missing counter from a counter
// of 0.
double Record::Number(const std::string& name, double fallback) const {
  const RecordMember* m = Find(name);
  return m && m->kind == RecordMember::kNumbers && !m->numbers.empty() ? m->numbers[0] : fallback;
}
// An empty array gives a pointer to an empty vector, a missing member or one of another kind gives
// null. The pointer leads into this record and must not outlive it.
const std::vector<double>* Record::Numbers(const std::string& name) const {
  const RecordMember* m = Find(name);
  return m && m->kind == RecordMember::kNumbers ? &m->numbers : nullptr;
}
// A missing member and an empty string look the same to the caller.
std::string Record::Text(const std::string& name) const {
  const RecordMember* m = Find(name);
  return m && m->kind == RecordMember::kText ? m->text : std::string();
}
// Finds objects stored in place. One read behind a pointer was turned into a RecordObject by
// ReadPointer and is reached through Object() instead.
const Record* Record::Sub(const std::string& name) const {
  const RecordMember* m = Find(name);
  return m && m->kind == RecordMember::kRecord && !m->records.empty() ? m->records[0].get() : nullptr;
}
// The record keeps ownership. A member that merely refers to an object read elsewhere (kReference)
// gives null here.
TObject* Record::Object(const std::string& name) const {
  const RecordMember* m = Find(name);
  return m && m->kind == RecordMember::kObject ? m->object.get() : nullptr;
}

// Writes keys and values into a JSON object the caller has already opened and will close. Skipped
// members are left out before their key is written, since a key without a value would break the
// output.
void Record::DumpJSON(rootlite::JsonWriter& json) const {
  for (const RecordMember& m : fMembers) {
    if (m.kind == RecordMember::kSkipped) continue;
    json.Key(m.name.c_str());
    switch (m.kind) {
      case RecordMember::kNumbers:
        // The array flag keeps the shape independent of the length: one value 5 gives 5 for a
        // plain member but [5] for an array of length one, and an empty array gives [].
        if (m.numbers.size() == 1 && !m.array) json.Value(m.numbers[0]);
        else {
          json.BeginArray();
          for (double v : m.numbers) json.Value(v);
          json.EndArray();
        }
        break;
      case RecordMember::kText: json.Value(m.text); break;
      case RecordMember::kTexts:
        json.BeginArray();
        for (const std::string& t : m.texts) json.Value(t);
        json.EndArray();
        break;
      case RecordMember::kRecord:
        // A kRecord member holds exactly one record; the readers set this kind only together with
        // it.
        json.BeginObject(m.records[0]->ClassName().c_str());
        m.records[0]->DumpJSON(json);
        json.EndObject();
        break;
      case RecordMember::kRecords:
        json.BeginArray();
        for (const auto& r : m.records) {
          // An array class held in a container shows as its values, as ROOT's readers show it.
          if (const std::vector<double>* values = r->ClassName().rfind("TArray", 0) == 0 && r->Members().size() == 1
                                                      ? r->Numbers("fArray")
                                                      : nullptr) {
            json.BeginArray();
            for (double v : *values) json.Value(v);
            json.EndArray();
            continue;
          }
          json.BeginObject(r->ClassName().c_str());
          r->DumpJSON(json);
          json.EndObject();
        }
        json.EndArray();
        break;
      case RecordMember::kObject:
        json.BeginObject(m.object->ClassName());
        m.object->DumpJSON(json);
        json.EndObject();
        break;
      case RecordMember::kReference:
        // Only what identifies it: references may point back at an enclosing object.
        json.BeginObject(m.reference->ClassName());
        json.Member("fName", m.reference->GetName());
        json.EndObject();
        break;
      case RecordMember::kObjects:
        json.BeginArray();
        for (const auto& o : m.objects) {
          // Null entries stand for vector elements that were null pointers or references, so the
          // position in the JSON array still matches the position in the vector.
          if (!o) {
            json.Null();
            continue;
          }
          json.BeginObject(o->ClassName());
          o->DumpJSON(json);
          json.EndObject();
        }
        json.EndArray();
        break;
      case RecordMember::kNull: json.Null(); break;
      case RecordMember::kSkipped: break;
    }
  }
}

const TStreamerInfo* FindLayout(const std::string& className, int version, TFile* file) {
  // The file's own description goes first because it tells how that file was written; the built-in
  // one serves when there is no file or the file does not describe this version.
  if (file)
    if (const TStreamerInfo* info = file->FindStreamerInfo(className.c_str(), version)) return info;
  return FindBuiltinStreamerInfo(className, static_cast<Version_t>(version));
}

namespace {

// Classes with hand-written streamers: the layer's own implementation reads them whatever the
// file's description says (it lists no members for them).
bool HasOwnStreamer(const std::string& cls) {
  return cls == "TList" || cls == "THashList" || cls == "TObjArray" || cls == "TObjString" || cls == "TCollection" ||
         cls == "TSeqCollection" || cls == "TStreamerInfo";
}

// Widens every basic type to double. Integers of 64 bits are exact up to 2^53 only:
// 9007199254740993 comes back as 9007199254740992. The bytes consumed per type must agree with
// BasicSize.
double ReadBasic(TBuffer& b, int type) {
  switch (type) {
    case TStreamerElement::kChar: return b.ReadChar();
    case TStreamerElement::kShort: return b.ReadShort();
    case TStreamerElement::kInt:
    case TStreamerElement::kCounter: return b.ReadInt();
    case TStreamerElement::kLong:
    case TStreamerElement::kLong64: return static_cast<double>(b.ReadLong64());
    case TStreamerElement::kFloat:
    case TStreamerElement::kDouble32:
    case TStreamerElement::kFloat16: return b.ReadFloat();
    case TStreamerElement::kDouble: return b.ReadDouble();
    case TStreamerElement::kUChar:
    case TStreamerElement::kLegacyChar: return b.ReadUChar();
    case TStreamerElement::kBool: return b.ReadUChar() != 0;  // any non-zero byte is true
    case TStreamerElement::kUShort: return b.ReadUShort();
    case TStreamerElement::kUInt:
    case TStreamerElement::kBits: return b.ReadUInt();
    case TStreamerElement::kULong:
    case TStreamerElement::kULong64: return static_cast<double>(b.ReadULong64());
  }
  throw ReadError("basic member of unknown type " + std::to_string(type));
}

RecordMember NumbersMember(const char* name, std::vector<double> values, bool array) {
  RecordMember m;
  m.name = name;
  m.kind = RecordMember::kNumbers;
  m.numbers = std::move(values);
  m.array = array;
  return m;
}

// Bytes that ReadBasic consumes for a type code, given to CheckCount before an array of that type
// is read. Codes not listed count as 8, so a new smaller type needs its own case here.
size_t BasicSize(int type) {
  switch (type) {
    case 1: case 10: case 11: case 18: return 1;
    case 2: case 12: return 2;
    case 3: case 5: case 6: case 9: case 13: case 15: case 19: return 4;
    default: return 8;
  }
}

// Trailing stars and blanks go first, then one leading "const ": "const TString*" becomes "const
// TString" and then "TString".
std::string StripPointer(std::string t) {
  while (!t.empty() && (t.back() == '*' || t.back() == ' ')) t.pop_back();
  if (t.rfind("const ", 0) == 0) t = t.substr(6);
  return t;
}

// Declared ahead because ReadEmbedded and ReadMembers call each other.
void ReadMembers(TBuffer& b, const TStreamerInfo& info, TFile* file, Record& out, int depth);

// An object whose class is given: own streamer for the collection classes, else by layout.
void ReadEmbedded(TBuffer& b, const std::string& cls, TFile* file, RecordMember& m, int depth) {
  if (HasOwnStreamer(cls)) {
    TClass* cl = TClass::GetClass(cls);
    // Containers in one record share objects (a tree's leaves are listed by the tree and by their
    // branches): a container owns the elements it read first, not those it only refers to.
    ReadObject obj(cl ? cl->New() : nullptr);
    // Covers both an unregistered class and one whose factory yields nothing; without an object
    // there is no streamer to consume the bytes.
    if (!obj) throw ReadError("cannot create an object of class " + cls);
    obj->Streamer(b);
    m.kind = RecordMember::kObject;
    m.object = std::move(obj);
    return;
  }
  // Bounds the recursion for damaged or self-containing descriptions. The outermost object has
  // depth 0, so depth 32 is still read and 33 is refused; base class levels count as well.
  if (depth > 32) throw ReadError("objects nested too deeply");
  UInt_t start, bcnt;
  Version_t v = b.ReadVersion(&start, &bcnt, cls.c_str());
  const TStreamerInfo* info = FindLayout(cls, v, file);
  if (!info) {
    // Without a byte count the end of the object is unknown and nothing after it could be read.
    // With one, the count does not include its own 4 bytes: start 100 and count 20 continue at
    // 124.
    if (!bcnt) throw ReadError("no layout for " + cls + " version " + std::to_string(v));
    // Passed over by its byte count, never silently: the member holding it is named with the reason.
    b.SetBufferOffset(start + 4 + bcnt);
    m.kind = RecordMember::kSkipped;
    // The reason travels in text up to ReadMembers, which knows the enclosing class and member and
    // reports it through Undecoded.
    m.text = "nothing describes class " + cls + " version " + std::to_string(v);
    return;
  }
  auto rec = std::make_unique<Record>(cls, v);
  ReadMembers(b, *info, file, *rec, depth + 1);
  // Compares the position reached with the stored byte count, which shows whether the layout used
  // matches what was written.
  b.CheckByteCount(start, bcnt, cls.c_str(), kTRUE);
  m.kind = RecordMember::kRecord;
  m.records.push_back(std::move(rec));
}

// A pointer with a class tag (null, reference, or new object).
void ReadPointer(TBuffer& b, TFile* file, RecordMember& m, int depth) {
  // Taken before the class tag is read: both the end of the object and the key under which later
  // references find it are counted from here.
  UInt_t startPos = static_cast<UInt_t>(b.Length());
  UInt_t bcnt, ref;
  Bool_t isNull;
  std::string cls = b.ReadClassTag(&bcnt, &isNull, &ref);
  if (isNull) {
    m.kind = RecordMember::kNull;
    return;
  }
  // The object was read earlier in this buffer, so the member just points at it. A reference that
  // leads to no mapped object is kept as null.
  if (ref) {
    m.reference = b.GetMappedObject(ref);
    m.kind = m.reference ? RecordMember::kReference : RecordMember::kNull;
    return;
  }
  // 0 means that no byte count was stored. Otherwise a tag at 200 with count 50 ends at 254, the 4
  // bytes of the count itself included.
  size_t end = bcnt ? startPos + 4 + bcnt : 0;
  ReadEmbedded(b, cls, file, m, depth);
  // Objects behind pointers can be referred to later in the buffer: keep them as objects.
  if (m.kind == RecordMember::kRecord) {
    // The records list is cleared afterwards because its one entry has been moved from, and the
    // new kind promises an object instead.
    m.object.reset(new RecordObject(std::move(m.records[0])));
    m.records.clear();
    m.kind = RecordMember::kObject;
  }
  // Registered under the position of its tag plus kMapOffset, the form in which later references
  // name it. A skipped member has no object to register.
  if (m.kind == RecordMember::kObject) b.MapObject(m.object.get(), startPos + TBuffer::kMapOffset);
  // Continues at the stored end even where the reading stopped elsewhere, so that the next member
  // starts at the right byte.
  if (end) b.SetBufferOffset(end);
}

// A member that cannot be decoded is passed over by its byte count, never silently: a message
// names the class and the member, and the record is marked incomplete.
void Undecoded(const TStreamerInfo& info, const TStreamerElement& e, Record& out, RecordMember& m, TFile* file,
               const std::string& why) {
  // Reports and marks only; moving the buffer past the member is the caller's part. Such a gap
  // does not stop the read, so the rest of the record stays usable.
  Warning("TStreamerInfo::ReadBuffer", "file %s: member %s of class %s (%s) is not read: %s", file ? file->GetName() : "",
          e.GetName(), info.GetName(), e.GetTypeName(), why.c_str());
  m.kind = RecordMember::kSkipped;
  out.SetIncomplete();
}

// Gives the element code as ReadBasic and BasicSize take it. Names other than the five listed
// yield 16, a 64-bit integer.
int TArrayType(const std::string& cls) {
  return cls == "TArrayD" ? 8 : cls == "TArrayF" ? 5 : cls == "TArrayI" ? 3 : cls == "TArrayS" ? 2 : cls == "TArrayC" ? 1 : 16;
}

}  // namespace

// Splits at the commas outside nested brackets, between the first '<' and the last '>'.
// "map<string,vector<int> >" gives "string" and "vector<int>"; a type without brackets gives an
// empty list, while "vector<>" gives one empty argument.
std::vector<std::string> TemplateArguments(const std::string& type) {
  std::vector<std::string> args;
  const size_t open = type.find('<'), close = type.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return args;
  int depth = 0;
  std::string current;
  for (size_t i = open + 1; i < close; ++i) {
    const char c = type[i];
    // The outer brackets lie outside the loop's range, so depth 0 means directly among the outer
    // arguments; "pair<int,float>" inside a vector therefore stays in one piece.
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  args.push_back(current);
  for (std::string& a : args) {
    while (!a.empty() && a.front() == ' ') a.erase(a.begin());
    while (!a.empty() && a.back() == ' ') a.pop_back();
  }
  return args;
}

// Returns 0 for what is not a basic type, which callers use as a test. The match is exact, so an
// alias missing from the table is taken for a string or class name.
int BasicTypeOf(const std::string& t) {
  static const std::pair<const char*, int> types[] = {
      {"char", 1}, {"short", 2}, {"int", 3}, {"long", 4}, {"float", 5}, {"double", 8}, {"unsigned char", 11},
      {"unsigned short", 12}, {"unsigned int", 13}, {"unsigned long", 14}, {"Long64_t", 16}, {"long long", 16},
      {"ULong64_t", 17}, {"unsigned long long", 17}, {"bool", 18}, {"Double_t", 8}, {"Float_t", 5}, {"Int_t", 3},
      {"UInt_t", 13}, {"Short_t", 2}, {"UShort_t", 12}, {"Char_t", 1}, {"UChar_t", 11}, {"Bool_t", 18}};
  for (const auto& [name, code] : types)
    if (t == name) return code;
  return 0;
}

namespace {

// One value of a container element type: a basic value, a string or an object by its layout.
void ReadElement(TBuffer& b, const std::string& type, TFile* file, RecordMember& into, int depth) {
  // Appends one entry to one of the lists numbers, texts or records, chosen by the type name. The
  // kind of the member is left for the caller to set.
  if (const int basic = BasicTypeOf(type)) {
    into.numbers.push_back(ReadBasic(b, basic));
    return;
  }
  if (type == "TString" || type == "string" || type == "std::string") {
    into.texts.push_back(b.ReadStdString());
    return;
  }
  if (type.rfind("TArray", 0) == 0) {  // count and values, no byte count
    // A record with the single member fArray is the shape by which DumpJSON recognises an array
    // class and writes its bare values.
    auto rec = std::make_unique<Record>(type, 1);
    RecordMember arr = NumbersMember("fArray", {}, true);
    const Int_t n = b.ReadInt();
    const int t = TArrayType(type);
    b.CheckCount(n, BasicSize(t));
    for (Int_t k = 0; k < n; ++k) arr.numbers.push_back(ReadBasic(b, t));
    rec->Members().push_back(std::move(arr));
    into.records.push_back(std::move(rec));
    return;
  }
  RecordMember one;
  ReadEmbedded(b, type, file, one, depth);
  // A list of records has no place for an element that was skipped or read by its own streamer, so
  // the whole read fails instead of shifting the later positions.
  if (one.kind != RecordMember::kRecord) throw ReadError("element of class " + type + " cannot be read");
  into.records.push_back(std::move(one.records[0]));
}

void ReadSTL(TBuffer& b, const TStreamerInfo& info, const TStreamerElement& e, Record& out, TFile* file, RecordMember& m,
             int depth) {
  UInt_t start, bcnt;
  // The version matters here just for its member-wise bit; start and count serve to find the end
  // of the container.
  const Version_t version = b.ReadVersion(&start, &bcnt, e.GetTypeName());
  auto* stl = dynamic_cast<const TStreamerSTL*>(&e);
  int ctype = stl ? stl->GetCtype() : 0;
  int stlType = stl ? stl->GetSTLtype() : 0;
  std::string type = e.GetTypeName();
  const std::vector<std::string> args = TemplateArguments(type);
  // Containers of objects may be written member-wise (bit 14 of the version): all first members,
  // then all second members ...; that layout is not decoded here.
  const bool memberwise = (version & 0x4000) != 0;
  if (stlType == 365 || type == "string") {
    m.kind = RecordMember::kText;
    m.text = b.ReadStdString();
  } else if (memberwise) {
    // The elements are not decoded, so the byte count is the one way to reach the next member; the
    // jump itself happens at the end of this method.
    if (!bcnt) throw ReadError("container member " + std::string(e.GetName()) + " of type " + type + " without byte count");
    Undecoded(info, e, out, m, file, "its elements are stored member-wise");
  } else if (stlType == 1 && !args.empty()) {  // vector<T>
    const std::string& elem = args[0];
    const Int_t n = b.ReadInt();
    // A first bound of one byte per element, since the element size is not known yet; for basic
    // elements it is tightened below.
    b.CheckCount(n, 1);
    if (!elem.empty() && elem.back() == '*') {
      // Pointers: each element behind its class tag, as a pointer member.
      m.kind = RecordMember::kObjects;
      for (Int_t i = 0; i < n; ++i) {
        RecordMember one;
        ReadPointer(b, file, one, depth);
        // Null pointers and references to objects held elsewhere become null entries, which keeps
        // element i at index i.
        if (one.kind == RecordMember::kObject) m.objects.push_back(std::move(one.object));
        else m.objects.push_back(nullptr);
      }
    } else if (ctype > 0 && ctype < 20) {
      m.kind = RecordMember::kNumbers;
      m.array = true;
      b.CheckCount(n, BasicSize(ctype));
      for (Int_t i = 0; i < n; ++i) m.numbers.push_back(ReadBasic(b, ctype));
    } else {
      // Which list gets filled depends on the element type, so the values are gathered in a
      // scratch member and the kind of m is set afterwards.
      RecordMember values;
      for (Int_t i = 0; i < n; ++i) ReadElement(b, elem, file, values, depth);
      if (BasicTypeOf(elem)) {
        m.kind = RecordMember::kNumbers;
        m.array = true;
        m.numbers = std::move(values.numbers);
      } else if (!values.records.empty() || (elem.rfind("TArray", 0) == 0 || !(elem == "TString" || elem == "string"))) {
        m.kind = RecordMember::kRecords;
        m.records = std::move(values.records);
      } else {
        m.kind = RecordMember::kTexts;
        m.texts = std::move(values.texts);
      }
    }
  } else if ((stlType == 4 || stlType == 5 || type.rfind("map<", 0) == 0 || type.rfind("multimap<", 0) == 0) && args.size() >= 2) {
    // map<K,V>: the pairs one after the other, each its key then its value.
    // Each pair is named by all the map's arguments, as ROOT names it ("pair<TString,int,TFormulaParamOrder>").
    std::string pairName = "pair<";
    for (size_t i = 0; i < args.size(); ++i) pairName += (i ? "," : "") + args[i];
    pairName += ">";
    const Int_t n = b.ReadInt();
    b.CheckCount(n, 1);
    m.kind = RecordMember::kRecords;
    for (Int_t i = 0; i < n; ++i) {
      // The pairs carry no version or byte count of their own in the stream; the 0 is a
      // placeholder.
      auto pair = std::make_unique<Record>(pairName, 0);
      for (int side = 0; side < 2; ++side) {
        RecordMember v;
        v.name = side == 0 ? "first" : "second";
        // Fresh for each side, so that exactly one of its lists holds an entry and tells the kind.
        // For "a" -> 3 the key has texts {"a"} and the value numbers {3}; an empty string still
        // leaves one entry in texts.
        RecordMember values;
        ReadElement(b, args[static_cast<size_t>(side)], file, values, depth);
        if (!values.numbers.empty()) {
          v.kind = RecordMember::kNumbers;
          v.numbers = std::move(values.numbers);
        } else if (!values.texts.empty()) {
          v.kind = RecordMember::kText;
          v.text = values.texts[0];
        } else {
          v.kind = RecordMember::kRecord;
          v.records = std::move(values.records);
        }
        pair->Members().push_back(std::move(v));
      }
      m.records.push_back(std::move(pair));
    }
  } else if (bcnt) {
    Undecoded(info, e, out, m, file, "containers of this kind are not decoded");
  } else {
    throw ReadError("container member " + std::string(e.GetName()) + " of type " + type + " without byte count");
  }
  // Serves decoded and undecoded containers alike: start 60 and count 30 continue at 94.
  if (bcnt) b.SetBufferOffset(start + 4 + bcnt);
}

// An array of objects behind a pointer sized by a counter member ("TString* fNames //[fNpar]"):
// a byte count and version, then the objects one after the other.
void ReadLoop(TBuffer& b, const TStreamerElement& e, const Record& out, TFile* file, RecordMember& m, int depth) {
  auto* loop = dynamic_cast<const TStreamerBasicPointer*>(&e);
  // The counter must already be in the record, read as an earlier member or as part of a flattened
  // base. A missing or negative one is refused, while 0 gives an empty list.
  const double count = loop ? out.Number(loop->GetCountName(), -1) : -1;
  if (count < 0) throw ReadError(std::string("array ") + e.GetName() + " without its counter");
  UInt_t start, bcnt;
  b.ReadVersion(&start, &bcnt, e.GetTypeName());
  const std::string cls = StripPointer(e.GetTypeName());
  b.CheckCount(static_cast<Long64_t>(count), 1);
  if (cls == "TString") {
    m.kind = RecordMember::kTexts;
    for (Long64_t k = 0; k < static_cast<Long64_t>(count); ++k) m.texts.push_back(b.ReadStdString());
  } else {
    m.kind = RecordMember::kRecords;
    for (Long64_t k = 0; k < static_cast<Long64_t>(count); ++k) {
      RecordMember one;
      ReadEmbedded(b, cls, file, one, depth);
      // The array promises one record per counted entry, so an element that yields none ends the
      // read.
      if (one.kind != RecordMember::kRecord) throw ReadError(std::string("array ") + e.GetName() + " of " + cls + " cannot be read");
      m.records.push_back(std::move(one.records[0]));
    }
  }
  b.CheckByteCount(start, bcnt, e.GetName(), kTRUE);
}

void ReadMembers(TBuffer& b, const TStreamerInfo& info, TFile* file, Record& out, int depth) {
  // Elements are taken in the order of the description, which is the order of the bytes; one
  // misread member would shift everything after it.
  for (Int_t i = 0; i < info.GetNelements(); ++i) {
    const TStreamerElement* e = info.GetElement(i);
    if (!e) continue;
    const int type = e->GetType();
    if (auto* base = dynamic_cast<const TStreamerBase*>(e)) {
      std::string bname = base->GetName();
      if (bname == "TObject" || type == TStreamerElement::kTObject) {
        Version_t v = b.ReadShort();
        // A set bit 0x4000 means that the two bytes just read were the start of a byte count, not
        // a version. The buffer steps back 2 bytes, from 42 to 40 say, and ReadVersion takes count
        // and version together.
        if (v & 0x4000) {  // byte count in front (very old files)
          b.SetBufferOffset(b.Length() - 2);
          UInt_t s, c;
          b.ReadVersion(&s, &c, "TObject");
        }
        RecordMember id = NumbersMember("fUniqueID", {double(b.ReadUInt())}, false);
        UInt_t bits = b.ReadUInt();
        out.Members().push_back(std::move(id));
        out.Members().push_back(NumbersMember("fBits", {double(bits)}, false));
        // With this bit set two more bytes follow. They are not kept, but must be consumed or the
        // next member would start 2 bytes too early.
        if (bits & 0x10) b.ReadUShort();
        continue;
      }
      if (bname == "TQObject") continue;  // written as nothing at all
      if (HasOwnStreamer(bname)) {
        // Such a base is not flattened: it is kept whole as an object, in a member named after the
        // base class.
        RecordMember m;
        m.name = bname;
        ReadEmbedded(b, bname, file, m, depth);
        out.Members().push_back(std::move(m));
        continue;
      }
      if (bname.rfind("TArray", 0) == 0) {  // count and values, no byte count
        Int_t n = b.ReadInt();
        int t = bname == "TArrayD" ? 8 : bname == "TArrayF" ? 5 : bname == "TArrayI" ? 3 : bname == "TArrayS" ? 2 : bname == "TArrayC" ? 1 : 16;
        b.CheckCount(n, BasicSize(t));
        // The count is implied by the values (ROOT's readers show fArray alone).
        RecordMember arr = NumbersMember("fArray", {}, true);
        arr.numbers.resize(static_cast<size_t>(n));
        for (Int_t k = 0; k < n; ++k) arr.numbers[static_cast<size_t>(k)] = ReadBasic(b, t);
        out.Members().push_back(std::move(arr));
        continue;
      }
      // Any other base: its own byte count, version and members, flattened into this record.
      UInt_t start, bcnt;
      // The members go into the same record as the derived class's own, so a counter declared in
      // the base is found by arrays of the derived class.
      Version_t v = b.ReadVersion(&start, &bcnt, bname.c_str());
      const TStreamerInfo* binfo = FindLayout(bname, v, file);
      if (!binfo) {
        // As for embedded objects, an undescribed base can be passed over only by its byte count.
        // It then leaves no member behind, just the warning and the incomplete mark.
        if (!bcnt) throw ReadError("no layout for base " + bname + " version " + std::to_string(v));
        Warning("TStreamerInfo::ReadBuffer", "file %s: base class %s (version %d) of class %s is not read: nothing describes it",
                file ? file->GetName() : "", bname.c_str(), v, info.GetName());
        out.SetIncomplete();
        b.SetBufferOffset(start + 4 + bcnt);
        continue;
      }
      ReadMembers(b, *binfo, file, out, depth + 1);
      b.CheckByteCount(start, bcnt, bname.c_str(), kTRUE);
      continue;
    }
    RecordMember m;
    m.name = e->GetName();
    // The type code selects the form: below 20 a single value, above kOffsetL an array of fixed
    // length, above kOffsetP an array sized by a counter. Subtracting the offset gives the basic
    // type of the elements.
    if (type > 0 && type < 20 && type != TStreamerElement::kCharStar) {
      m.kind = RecordMember::kNumbers;
      m.numbers.push_back(ReadBasic(b, type));
    } else if (type == TStreamerElement::kCharStar) {
      // Stored as a 4-byte length and the characters; a length of 0 gives an empty text.
      Int_t n = b.ReadInt();
      b.CheckCount(n, 1);
      m.kind = RecordMember::kText;
      m.text.resize(static_cast<size_t>(n > 0 ? n : 0));
      if (n > 0) b.ReadBytes(m.text.data(), static_cast<size_t>(n));
    } else if (type > TStreamerElement::kOffsetL && type < TStreamerElement::kOffsetL + 20) {
      int n = std::max(1, e->GetArrayLength());
      m.kind = RecordMember::kNumbers;
      m.array = true;
      for (int k = 0; k < n; ++k) m.numbers.push_back(ReadBasic(b, type - TStreamerElement::kOffsetL));
    } else if (type > TStreamerElement::kOffsetP && type < TStreamerElement::kOffsetP + 20) {
      auto* bp = dynamic_cast<const TStreamerBasicPointer*>(e);
      double count = bp ? out.Number(bp->GetCountName(), -1) : -1;
      if (count < 0) throw ReadError(std::string("array ") + e->GetName() + " without its counter");
      // One byte tells whether values follow. It is read even for a counter of 0, and when it is 0
      // the array stays empty whatever the counter says.
      Char_t isArray = b.ReadChar();
      m.kind = RecordMember::kNumbers;
      m.array = true;
      if (isArray) {
        b.CheckCount(static_cast<Long64_t>(count), BasicSize(type - TStreamerElement::kOffsetP));
        for (Long64_t k = 0; k < static_cast<Long64_t>(count); ++k) m.numbers.push_back(ReadBasic(b, type - TStreamerElement::kOffsetP));
      }
    } else if (type == TStreamerElement::kTString) {
      m.kind = RecordMember::kText;
      m.text = b.ReadStdString();
    } else if (type == TStreamerElement::kTObject || type == TStreamerElement::kTNamed || type == TStreamerElement::kObject ||
               type == TStreamerElement::kAny || type == TStreamerElement::kObjectp || type == TStreamerElement::kAnyp) {
      // These kinds have no class tag in the stream, pointers included, so the declared type has
      // to name the class. TArray classes and TString are picked out first because they are stored
      // without version and byte count.
      std::string cls = StripPointer(e->GetTypeName());
      if (cls.rfind("TArray", 0) == 0) {
        Int_t n = b.ReadInt();
        int t = cls == "TArrayD" ? 8 : cls == "TArrayF" ? 5 : cls == "TArrayI" ? 3 : cls == "TArrayS" ? 2 : cls == "TArrayC" ? 1 : 16;
        b.CheckCount(n, BasicSize(t));
        m.kind = RecordMember::kNumbers;
        m.array = true;
        for (Int_t k = 0; k < n; ++k) m.numbers.push_back(ReadBasic(b, t));
      } else if (cls == "TString") {
        m.kind = RecordMember::kText;
        m.text = b.ReadStdString();
      } else {
        ReadEmbedded(b, cls, file, m, depth);
      }
    } else if (type == TStreamerElement::kObjectP || type == TStreamerElement::kAnyP || type == 70 || type == 71) {
      // Here a class tag precedes the object: it may be null, refer to an object already read, or
      // name a class other than the declared one.
      ReadPointer(b, file, m, depth);
    } else if (type == TStreamerElement::kSTL) {
      ReadSTL(b, info, *e, out, file, m, depth);
    } else if (type == TStreamerElement::kStreamLoop) {
      ReadLoop(b, *e, out, file, m, depth);
    } else {
      // How many bytes such a member takes is unknown, so the read cannot go on behind it.
      throw ReadError(std::string("member ") + e->GetName() + " of " + info.GetName() + " has a kind (" + std::to_string(type) +
                      ") that cannot be read by its description");
    }
    // Reports members that ReadEmbedded passed over. Containers skipped by ReadSTL were reported
    // there and have an empty text, so they are not announced twice.
    if (m.kind == RecordMember::kSkipped && !m.text.empty()) Undecoded(info, *e, out, m, file, m.text);
    out.Members().push_back(std::move(m));
  }
}

}  // namespace

// The buffer must stand at the object's byte count and version. Throws when no layout is found,
// and also for classes with their own streamer, which yield an object and no record.
std::unique_ptr<Record> ReadRecordByInfo(TBuffer& b, const std::string& className, TFile* file) {
  RecordMember holder;
  ReadEmbedded(b, className, file, holder, 0);
  if (holder.kind != RecordMember::kRecord) throw ReadError("no layout describes class " + className);
  return std::move(holder.records[0]);
}

std::unique_ptr<Record> ReadKeyAsRecord(TKey* key) {
  TFile* file = key->GetMotherDir() ? key->GetMotherDir()->GetFile() : nullptr;
  // Holds the key's header as well as the object. The buffer spans both and reading starts behind
  // the header: at offset 70 for a header of 70 bytes.
  std::vector<uint8_t> rec = key->ReadRecord();
  if (rec.empty()) return nullptr;
  // From here on failures end in a message and a null result, so a caller going through many keys
  // can continue with the next.
  try {
    TBuffer b(rec.data(), rec.size());
    b.SetParent(file);
    b.SetStreamerInfoSource(file);
    b.SetBufferOffset(static_cast<size_t>(key->GetKeylen()));
    return ReadRecordByInfo(b, key->GetClassName(), file);
  } catch (const std::exception& e) {
    Error("TKey::ReadObj", "file %s: cannot read %s of class %s by its description: %s", file ? file->GetName() : "",
          key->GetName(), key->GetClassName(), e.what());
    return nullptr;
  }
}

// The record must not be null. Below it is used through fRecord, since the parameter has been
// moved from.
RecordObject::RecordObject(std::unique_ptr<Record> record) : fRecord(std::move(record)) {
  // A class description without factory: the name is known, the C++ class is not.
  fClass = rootlite::RegisterClass(fRecord->ClassName().c_str(), static_cast<Version_t>(fRecord->Version()), nullptr, "TObject");
  // Text() returns a copy, so name and title are kept here to give GetName and GetTitle a pointer
  // that lasts as long as the object.
  fNameCache = fRecord->Text("fName");
  fTitleCache = fRecord->Text("fTitle");
}
const char* RecordObject::GetName() const { return fNameCache.c_str(); }
const char* RecordObject::GetTitle() const { return fTitleCache.c_str(); }
const std::string& RecordObject::RealClassName() const {
  static const std::string none;
  return fRecord ? fRecord->ClassName() : none;
}
// Describes the wrapper type itself, registered once on first use; fClass of an instance carries
// the name of the class that was read.
TClass* RecordObject::Class() {
  static TClass* const cls = rootlite::RegisterClass("rootlite::io::RecordObject", 1, nullptr, "TObject");
  return cls;
}
// Reading throws because a record needs a description to be filled; writing logs an error and puts
// nothing into the buffer.
void RecordObject::Streamer(TBuffer& b) {
  if (b.IsReading()) throw ReadError("a stand-in object cannot be read directly");
  Error("RecordObject::Streamer", "object of class %s (read by its description) cannot be written", RealClassName().c_str());
}
void RecordObject::DumpJSON(rootlite::JsonWriter& json) const {
  if (fRecord) fRecord->DumpJSON(json);
}

}  // namespace rootlite::io

namespace rootlite::io {
// Used by TBuffer::ReadObjectAny for classes without a C++ class.
bool DescribesClass(const std::string& className, TFile* file) {
  // Looks at the names alone, in whatever version, and not at the built-in layouts.
  if (file && file->GetStreamerInfoList())
    for (TObject* o : *file->GetStreamerInfoList())
      if (className == o->GetName()) return true;
  return false;
}
TObject* ReadUnknownObject(TBuffer& b, const std::string& className, TFile* file) {
  // Returns before the buffer is touched, so the caller can still handle the object another way.
  // Once the class is described, a version without layout throws instead. The new object belongs
  // to the caller.
  if (!DescribesClass(className, file)) return nullptr;
  return new RecordObject(ReadRecordByInfo(b, className, file));
}
}  // namespace rootlite::io
