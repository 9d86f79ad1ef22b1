// Objects read by the layout a file describes in its StreamerInfo record, without compiled
// knowledge of the class: the way to read class versions the layer does not hard-code (older or
// newer ROOT releases) and classes it has no C++ class for. Members of base classes are
// flattened into the record, as ROOT's own readers present them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Rtypes.h"

class TBuffer;
class TFile;
class TKey;
class TObject;
class TStreamerInfo;
namespace rootlite { class JsonWriter; }

namespace rootlite::io {

class Record;

// Deletes an object a record read, with what it built itself (TCollection::DeleteRead): a
// collection in a record keeps its references to objects read before, and owns only the rest.
struct ReadObjectDeleter {
  void operator()(TObject* obj) const;
};
using ReadObject = std::unique_ptr<TObject, ReadObjectDeleter>;

struct RecordMember {
  // kSkipped: present on disk but not decoded (a message names it, the record is incomplete).
  // kObjects: objects behind pointers held in a container (vector<TF1*>).
  enum Kind { kNumbers, kText, kTexts, kRecord, kRecords, kObject, kReference, kNull, kSkipped, kObjects };
  std::string name;
  Kind kind = kNull;
  std::vector<double> numbers;                   // basic values (one for a scalar)
  std::string text;                              // TString, std::string, char*
  std::vector<std::string> texts;                // vector<string>
  std::vector<std::unique_ptr<Record>> records;  // embedded objects read by their layout
  ReadObject object;                             // objects read by their own streamer (lists ...)
  std::vector<ReadObject> objects;               // kObjects
  const TObject* reference = nullptr;            // an object read earlier in the same record
  bool array = false;                            // kNumbers: an array or a container, not a scalar
};

class Record {
 public:
  Record(std::string className, int version) : fClassName(std::move(className)), fVersion(version) {}
  ~Record();
  const std::string& ClassName() const { return fClassName; }
  int Version() const { return fVersion; }
  const std::vector<RecordMember>& Members() const { return fMembers; }
  std::vector<RecordMember>& Members() { return fMembers; }
  const RecordMember* Find(const std::string& name) const;
  // A scalar member, or `fallback` when absent.
  double Number(const std::string& name, double fallback = 0) const;
  const std::vector<double>* Numbers(const std::string& name) const;
  std::string Text(const std::string& name) const;
  const Record* Sub(const std::string& name) const;
  TObject* Object(const std::string& name) const;
  void DumpJSON(rootlite::JsonWriter& json) const;
  // Some member (named in a message when it was read) could not be decoded.
  bool IsIncomplete() const { return fIncomplete; }
  void SetIncomplete() { fIncomplete = true; }

 private:
  std::string fClassName;
  int fVersion;
  std::vector<RecordMember> fMembers;
  bool fIncomplete = false;
};

// An object of a class the layer has no C++ class for, read by the file's description (for
// example a TGraphAsymmErrors drawn in a canvas). It can be listed and dumped, not written.
class RecordObject;

// Reads one object of `className` at the buffer's position (its byte count and version first),
// by the layout `file` describes for that version (or the layer's own). Throws ReadError on
// damage or on a member kind it cannot decode.
std::unique_ptr<Record> ReadRecordByInfo(TBuffer& b, const std::string& className, TFile* file);
// Reads the object of a key by its layout; nullptr with a message when it cannot.
std::unique_ptr<Record> ReadKeyAsRecord(TKey* key);
// The layout of (class, version): the file's own description, else the layer's.
const TStreamerInfo* FindLayout(const std::string& className, int version, TFile* file);
// True when the file's StreamerInfo record describes some version of the class.
bool DescribesClass(const std::string& className, TFile* file);
// The template arguments of "vector<T>" or "map<K,V,...>", split at top-level commas.
std::vector<std::string> TemplateArguments(const std::string& type);
// The element type code of a basic type's name ("double" 8, "Int_t" 3 ...), 0 for anything else.
int BasicTypeOf(const std::string& typeName);

}  // namespace rootlite::io

#include "TObject.h"

class rootlite::io::RecordObject : public TObject {
 public:
  RecordObject() = default;
  explicit RecordObject(std::unique_ptr<Record> record);
  const char* GetName() const override;
  const char* GetTitle() const override;
  // The class the object really is (ClassName() answers for this stand-in).
  const std::string& RealClassName() const;
  const Record* GetRecord() const { return fRecord.get(); }
  void Streamer(TBuffer& b) override;
  void DumpJSON(rootlite::JsonWriter& json) const override;
  static TClass* Class();
  // The class it stands in for, so that ClassName() names the real class.
  TClass* IsA() const override { return fClass ? fClass : Class(); }

 private:
  std::unique_ptr<Record> fRecord;
  TClass* fClass = nullptr;
  std::string fNameCache, fTitleCache;
};
