// Objects read by the layout their file describes (no compiled knowledge of the class): every
// keyed object of the genuine files reads this way with the contents jsroot reads.
#include <gtest/gtest.h>

#include "JsonWriter.h"
#include "JsrootCheck.h"
#include "StreamerRecord.h"
#include "TBuffer.h"
#include "HistIO.h"
#include "TFile.h"
#include "TGraph.h"
#include "TFormula.h"
#include "TStreamerInfo.h"
#include "TKey.h"
#include "TestFiles.h"

namespace {

void CollectKeys(TDirectory* dir, const std::string& prefix, std::vector<std::pair<std::string, TKey*>>& out) {
  for (TObject* o : *dir->GetListOfKeys()) {
    auto* k = static_cast<TKey*>(o);
    std::string path = prefix + k->GetName();
    if (std::string(k->GetClassName()) == "TDirectory") {
      if (auto* sub = dynamic_cast<TDirectory*>(dir->Get((std::string(k->GetName()) + ";" + std::to_string(k->GetCycle())).c_str())))
        CollectKeys(sub, path + "/", out);
      continue;
    }
    out.emplace_back(path + ";" + std::to_string(k->GetCycle()), k);
  }
}

TEST(RecordsByLayout, EveryGenuineObjectReadsAsJsrootReadsIt) {
  for (const std::string& name : testfiles::GenuineFiles()) {
    SCOPED_TRACE(name);
    std::unique_ptr<TFile> f(TFile::Open(testfiles::Genuine(name).c_str()));
    ASSERT_TRUE(f);
    std::vector<std::pair<std::string, TKey*>> keys;
    CollectKeys(f.get(), "", keys);
    std::string objects;
    for (auto& [path, key] : keys) {
      // Canvases have a hand-written streamer and no layout; trees carry baskets with a
      // hand-written streamer too (the tree reader checks those). The ROOT 5 profile's function
      // list is read by the layer's own TF1, which shows it as a ROOT 6 function.
      std::string cls = key->GetClassName();
      if (cls == "TCanvas" || cls == "TTree" || (name == "uproot-issue-181.root" && cls == "TProfile")) continue;
      std::unique_ptr<rootlite::io::Record> rec = rootlite::io::ReadKeyAsRecord(key);
      ASSERT_TRUE(rec) << path;
      rootlite::JsonWriter w(false);
      w.BeginObject(rec->ClassName().c_str());
      rec->DumpJSON(w);
      w.EndObject();
      if (!objects.empty()) objects += ",";
      objects += "{\"name\":" + jsroot_json::String(path) + ",\"expect\":" + w.str() + "}";
    }
    if (objects.empty() || name == "uproot-from-geant4.root") continue;
    std::string diff = JsrootCrosscheck(testfiles::Genuine(name), "{\"objects\":[" + objects + "]}");
    if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
    EXPECT_EQ(diff, "");
  }
}

// The start of an object of a described class with a TObject base: its byte count and version 1,
// then TObject's version, unique id and bits. Returns the byte count's place.
UInt_t WriteObjectStart(TBuffer& w) {
  const UInt_t object = w.WriteVersion(Version_t(1));
  w.WriteShort(1);
  w.WriteUInt(0);
  w.WriteUInt(0x03000000);
  return object;
}

// A class of containers as ROOT describes them: the kinds the reader decodes come back with their
// values, a kind it does not (a set) is passed over by its byte count with a message naming class
// and member, the object marked incomplete, and the members after it still read.
const bool kContainerFixture = rootlite::io::RegisterSchema(R"schema(
ContainerFixture 1
  base TObject 1
  500 'vector<double>' fValues "values" stl=1:8
  500 'set<int>' fSet "a set" stl=8:3
  500 'vector<TArrayD>' fErrors "errors per point" stl=1:61
  500 'map<int,double>' fMap "a map" stl=4:61
  3 int fAfter "after the containers"
)schema");

TEST(RecordsByLayout, ContainersAreDecodedOrNamedNeverDroppedSilently) {
  ASSERT_TRUE(kContainerFixture);
  TBuffer w(TBuffer::kWrite);
  const UInt_t object = WriteObjectStart(w);
  auto container = [&](auto&& body) {
    const UInt_t pos = w.WriteVersion(Version_t(6));
    body();
    w.SetByteCount(pos);
  };
  container([&] { const double v[3] = {1.5, -2, 3}; w.WriteArray(v, 3); });
  container([&] { const Int_t v[2] = {7, 9}; w.WriteArray(v, 2); });
  container([&] {
    w.WriteInt(2);
    const double a[2] = {0.1, 0.2}, b[1] = {0.3};
    w.WriteArray(a, 2);
    w.WriteArray(b, 1);
  });
  container([&] {
    w.WriteInt(1);
    w.WriteInt(4);
    w.WriteDouble(2.5);
  });
  w.WriteInt(42);
  w.SetByteCount(object);

  const std::vector<uint8_t> bytes(w.WritableBuffer(), w.WritableBuffer() + w.Length());
  TBuffer r(bytes.data(), bytes.size());
  ::testing::internal::CaptureStderr();
  std::unique_ptr<rootlite::io::Record> rec = rootlite::io::ReadRecordByInfo(r, "ContainerFixture", nullptr);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(rec, nullptr);
  EXPECT_NE(messages.find("member fSet of class ContainerFixture (set<int>) is not read"), std::string::npos) << messages;
  EXPECT_TRUE(rec->IsIncomplete());
  EXPECT_EQ(*rec->Numbers("fValues"), (std::vector<double>{1.5, -2, 3}));
  const rootlite::io::RecordMember* errors = rec->Find("fErrors");
  ASSERT_NE(errors, nullptr);
  ASSERT_EQ(errors->records.size(), 2u);
  EXPECT_EQ(*errors->records[0]->Numbers("fArray"), (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(*errors->records[1]->Numbers("fArray"), (std::vector<double>{0.3}));
  const rootlite::io::RecordMember* map = rec->Find("fMap");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->records.size(), 1u);
  EXPECT_EQ(map->records[0]->Number("first"), 4);
  EXPECT_EQ(map->records[0]->Number("second"), 2.5);
  EXPECT_EQ(rec->Number("fAfter"), 42);
  // Arrays in a container show as their values; a one-element array stays an array.
  rootlite::JsonWriter json(false);
  json.BeginObject("ContainerFixture");
  rec->DumpJSON(json);
  json.EndObject();
  EXPECT_NE(json.str().find("\"fErrors\":[[0.10000000000000001,0.20000000000000001],[0.29999999999999999]]"), std::string::npos)
      << json.str();
}

// A base class and an object member of a class that nothing describes (not the file, not the
// layer) are passed over by their byte counts, each named in a message with the class holding
// it; the object is marked incomplete and the members around them are read.
const bool kUndescribedFixture = rootlite::io::RegisterSchema(R"schema(
UndescribedParts 1
  base TObject 1
  base Mystery 2
  3 int fBefore "before the object"
  61 Mystery fInside "an object nothing describes"
  3 int fAfter "after it"
)schema");

TEST(RecordsByLayout, UndescribedBasesAndObjectsAreNamedNeverDroppedSilently) {
  ASSERT_TRUE(kUndescribedFixture);
  TBuffer w(TBuffer::kWrite);
  const UInt_t object = WriteObjectStart(w);
  auto undescribed = [&] {
    const UInt_t pos = w.WriteVersion(Version_t(2));
    w.WriteDouble(1e300);
    w.WriteInt(-1);
    w.SetByteCount(pos);
  };
  undescribed();
  w.WriteInt(17);
  undescribed();
  w.WriteInt(42);
  w.SetByteCount(object);

  const std::vector<uint8_t> bytes(w.WritableBuffer(), w.WritableBuffer() + w.Length());
  TBuffer r(bytes.data(), bytes.size());
  ::testing::internal::CaptureStderr();
  std::unique_ptr<rootlite::io::Record> rec = rootlite::io::ReadRecordByInfo(r, "UndescribedParts", nullptr);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(rec, nullptr);
  EXPECT_NE(messages.find("base class Mystery (version 2) of class UndescribedParts is not read"), std::string::npos) << messages;
  EXPECT_NE(messages.find("member fInside of class UndescribedParts (Mystery) is not read: nothing describes class Mystery version 2"),
            std::string::npos)
      << messages;
  EXPECT_TRUE(rec->IsIncomplete());
  EXPECT_EQ(rec->Number("fBefore"), 17);
  EXPECT_EQ(rec->Number("fAfter"), 42);
  EXPECT_EQ(r.Length(), bytes.size());
}

// TFormula version 14 (ROOT 6.30 on) stores the number of a predefined formula after fNdim; it is
// read in its place, shown, and the members after it keep their values.
TEST(FormulaLayouts, VersionFourteenNumberIsReadAndShown) {
  using namespace rootlite::hist;
  TBuffer w(TBuffer::kWrite);
  const UInt_t pos = w.WriteVersion(Version_t(14));
  TNamed("line", "[p0]+[p1]*x").Streamer(w);
  std::vector<double> parameters = {0.5, -2.25};
  StreamDoubles(w, parameters, "fClingParameters");
  w.WriteBool(kTRUE);
  std::vector<std::pair<std::string, int>> names = {{"p0", 0}, {"p1", 1}};
  StreamNameIndexMap(w, names, "fParams");
  w.WriteTString("[p0]+[p1]*x");
  w.WriteInt(1);    // fNdim
  w.WriteInt(301);  // fNumber: pol1
  StreamObjectVector(w, "fLinearParts");
  w.WriteBool(kTRUE);  // fVectorized
  w.SetByteCount(pos);

  const std::vector<uint8_t> bytes(w.WritableBuffer(), w.WritableBuffer() + w.Length());
  TBuffer r(bytes.data(), bytes.size());
  TFormula formula;
  formula.Streamer(r);
  EXPECT_EQ(r.Length(), bytes.size());
  EXPECT_DOUBLE_EQ(formula.Eval(2), 0.5 - 2.25 * 2);
  rootlite::JsonWriter json(false);
  json.BeginObject("TFormula");
  formula.DumpJSON(json);
  json.EndObject();
  EXPECT_NE(json.str().find("\"fNdim\":1,\"fNumber\":301,"), std::string::npos) << json.str();
  EXPECT_NE(json.str().find("\"fVectorized\":true"), std::string::npos) << json.str();
}

// TGraphMultiErrors (ROOT 6.20 on), described as ROOT's dictionary describes version 1: a graph
// with x errors and any number of y errors per point (std::vector<TArrayD>, one array per kind of
// error) and their fill and line attributes. No genuine file here holds one, so one is written
// member by member as ROOT streams it, and the layer's reading is compared with jsroot's.
const bool kMultiErrorsDescribed = rootlite::io::RegisterSchema(R"schema(
TGraphMultiErrors 1
  base TGraph 4
  3 int fNYErrors "The amount of different y-errors"
  3 int fSumErrorsMode "How y errors are summed: kOnlyFirst = Only First; kSquareSum = Squared Sum; kSum ="
  48 double* fExL "[fNpoints] array of X low errors" count=TGraph:4
  48 double* fExH "[fNpoints] array of X high errors" count=TGraph:4
  500 vector<TArrayD> fEyL "Two dimensional array of Y low errors" stl=1:61
  500 vector<TArrayD> fEyH "Two dimensional array of Y high errors" stl=1:61
  500 vector<TAttFill> fAttFill "The AttFill attributes of the different errors" stl=1:61
  500 vector<TAttLine> fAttLine "The AttLine attributes of the different errors" stl=1:61
)schema");

// Writes the graph as TGraphMultiErrors' streamer does; the layer has no such class, so the key
// is read back by its description.
class MultiErrorsGraph : public TObject {
 public:
  MultiErrorsGraph(const std::vector<double>& x, const std::vector<double>& y) : fGraph(static_cast<Int_t>(x.size()), x.data(), y.data()) {
    fGraph.SetName("mge");
    fGraph.SetTitle("two kinds of y errors");
  }
  const char* GetName() const override { return fGraph.GetName(); }
  const char* GetTitle() const override { return fGraph.GetTitle(); }
  TClass* IsA() const override {
    static TClass* const cls = rootlite::RegisterClass("TGraphMultiErrors", 1, nullptr, "TGraph");
    return cls;
  }
  void Streamer(TBuffer& b) override {
    const UInt_t pos = b.WriteVersion(IsA());
    fGraph.Streamer(b);
    b.WriteInt(static_cast<Int_t>(fEyL.size()));
    b.WriteInt(1);  // kSquareSum
    for (const std::vector<double>* ex : {&fExL, &fExH}) {
      b.WriteUChar(1);
      b.WriteFastArray(ex->data(), static_cast<Long64_t>(ex->size()));
    }
    for (const auto* errors : {&fEyL, &fEyH}) {
      const UInt_t v = b.WriteVersion(rootlite::hist::kStlMemberVersion);
      b.WriteInt(static_cast<Int_t>(errors->size()));
      for (const std::vector<double>& e : *errors) b.WriteArray(e.data(), static_cast<Int_t>(e.size()));
      b.SetByteCount(v);
    }
    UInt_t v = b.WriteVersion(rootlite::hist::kStlMemberVersion);
    b.WriteInt(static_cast<Int_t>(fFills.size()));
    for (TAttFill& fill : fFills) fill.StreamAttFill(b);
    b.SetByteCount(v);
    v = b.WriteVersion(rootlite::hist::kStlMemberVersion);
    b.WriteInt(static_cast<Int_t>(fLines.size()));
    for (TAttLine& line : fLines) line.StreamAttLine(b);
    b.SetByteCount(v);
    b.SetByteCount(pos);
  }

  TGraph fGraph;
  std::vector<double> fExL, fExH;
  std::vector<std::vector<double>> fEyL, fEyH;
  std::vector<TAttFill> fFills;
  std::vector<TAttLine> fLines;
};

TEST(RecordsByLayout, MultiErrorsGraphKeepsEveryErrorAndAttribute) {
  ASSERT_TRUE(kMultiErrorsDescribed);
  testfiles::ScratchDir dir;
  const std::string path = dir.File("multierrors.root");
  {
    TFile f(path.c_str(), "RECREATE");
    MultiErrorsGraph g({1, 2, 3}, {10, 20, 15});
    g.fExL = {0.1, 0.2, 0.3};
    g.fExH = {0.15, 0.25, 0.35};
    g.fEyL = {{1, 2, 1.5}, {0.5, 0.25, 0.125}};
    g.fEyH = {{1.25, 2.5, 1.75}, {0.75, 1e-3, 3}};
    g.fFills = {TAttFill(2, 3001), TAttFill(4, 3004)};
    g.fLines = {TAttLine(2, 1, 2), TAttLine(4, 2, 3)};
    ASSERT_GT(f.WriteTObject(&g), 0);
    f.Close();
  }
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  TKey* key = f->GetKey("mge");
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->GetClassName(), "TGraphMultiErrors");
  ::testing::internal::CaptureStderr();
  std::unique_ptr<rootlite::io::Record> rec = rootlite::io::ReadKeyAsRecord(key);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(rec, nullptr) << messages;
  EXPECT_EQ(messages, "");
  EXPECT_FALSE(rec->IsIncomplete());
  const rootlite::io::RecordMember* eyh = rec->Find("fEyH");
  ASSERT_NE(eyh, nullptr);
  ASSERT_EQ(eyh->records.size(), 2u);
  EXPECT_EQ(*eyh->records[1]->Numbers("fArray"), (std::vector<double>{0.75, 1e-3, 3}));
  EXPECT_EQ(*rec->Numbers("fExH"), (std::vector<double>{0.15, 0.25, 0.35}));
  const rootlite::io::RecordMember* fills = rec->Find("fAttFill");
  ASSERT_NE(fills, nullptr);
  ASSERT_EQ(fills->records.size(), 2u);
  EXPECT_EQ(fills->records[1]->Number("fFillStyle"), 3004);
  // jsroot reads every member, and none that the layer does not show.
  rootlite::JsonWriter json(false);
  json.BeginObject(rec->ClassName().c_str());
  rec->DumpJSON(json);
  json.EndObject();
  const std::string diff = JsrootCrosscheck(path, "{\"objects\":[{\"name\":\"mge;1\",\"complete\":true,\"expect\":" + json.str() + "}]}");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

}  // namespace
