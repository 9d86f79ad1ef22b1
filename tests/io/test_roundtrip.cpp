// Objects written by the layer read back with the same contents, by the layer and by jsroot.
#include <gtest/gtest.h>

#include <cmath>

#include "JsonWriter.h"
#include "JsrootCheck.h"
#include "TFile.h"
#include "TKey.h"
#include "TList.h"
#include "TMatrixD.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TROOT.h"
#include "TVectorD.h"
#include "TestFiles.h"

namespace {

std::string Dump(const TObject* obj) {
  rootlite::JsonWriter w(false);
  w.BeginObject(obj->ClassName());
  obj->DumpJSON(w);
  w.EndObject();
  return w.str();
}

// Hands jsroot the layer's own reading of every key as the expected contents.
std::string ExpectationFromLayer(TFile* f) {
  std::string keys, objects;
  for (TObject* o : *f->GetListOfKeys()) {
    auto* k = static_cast<TKey*>(o);
    std::string nc = std::string(k->GetName()) + ";" + std::to_string(k->GetCycle());
    keys += "{\"name\":" + jsroot_json::String(k->GetName()) + ",\"cycle\":" + std::to_string(k->GetCycle()) +
            ",\"className\":" + jsroot_json::String(k->GetClassName()) + ",\"title\":" + jsroot_json::String(k->GetTitle()) + "},";
    if (std::string(k->GetClassName()) == "TDirectory") continue;
    TObject* obj = k->ReadObj();
    if (!obj) continue;
    if (!objects.empty()) objects += ",";
    objects += "{\"name\":" + jsroot_json::String(nc) + ",\"expect\":" + Dump(obj) + "}";
    delete obj;
  }
  keys += R"({"name":"StreamerInfo","cycle":1,"className":"TList","title":"Doubly linked list"})";
  return "{\"keys\":[" + keys + "],\"objects\":[" + objects + "],\"readAll\":true}";
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, BaseObjectsReadBackByLayerAndJsroot) {
  const int compression = GetParam();
  testfiles::ScratchDir dir;
  const std::string path = dir.File("base.root");
  {
    TFile f(path.c_str(), "RECREATE", "", compression);
    ASSERT_TRUE(f.IsOpen());
    TNamed named("named", "first title");
    named.Write();
    named.SetTitle("second title");
    named.Write();  // a second cycle of the same name
    TObjString str("a string with spaces");
    str.Write("str");
    TList list;
    list.SetName("list");
    list.Add(new TNamed("inner", "in a list"), "opt1");
    list.Add(new TObjString("text"), "");
    list.SetOwner(kTRUE);
    list.Write("list", TObject::kSingleKey);
    // A hash list (an axis's labels) is streamed as a TList, with TList's version.
    THashList hashed;
    hashed.SetName("hashed");
    hashed.Add(new TObjString("label of bin 1"), "");
    hashed.SetOwner(kTRUE);
    hashed.Write("hashed", TObject::kSingleKey);
    TObjArray array(4, 2);
    array.SetName("array");
    array.SetOwner(kTRUE);
    array.AddAt(new TObjString("at 2"), 2);
    array.AddAt(new TNamed("at 4", "after a gap"), 4);
    array.Write("array", TObject::kSingleKey);
    TVectorD v(5);
    for (int i = 0; i < 5; ++i) v[i] = 1.5 * i - 2;
    v.Write("vector");
    TVectorD big(3000);  // large enough to be compressed
    for (int i = 0; i < 3000; ++i) big[i] = 0.5 * (i % 50);
    big.Write("bigvector");
    TMatrixD m(2, 3);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) m(r, c) = 10 * r + c;
    m.Write("matrix");
    f.Close();
  }
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GetCompressionSettings(), compression);
  auto* n2 = f->Get<TNamed>("named");
  auto* n1 = f->Get<TNamed>("named;1");
  ASSERT_TRUE(n1 && n2);
  EXPECT_STREQ(n2->GetTitle(), "second title");
  EXPECT_STREQ(n1->GetTitle(), "first title");
  EXPECT_STREQ(f->Get<TObjString>("str")->GetName(), "a string with spaces");
  auto* list = f->Get<TList>("list");
  ASSERT_TRUE(list && list->GetSize() == 2);
  EXPECT_STREQ(list->FirstLink()->GetOption(), "opt1");
  EXPECT_STREQ(list->First()->GetTitle(), "in a list");
  auto* hashed = f->Get<THashList>("hashed");
  ASSERT_TRUE(hashed && hashed->GetSize() == 1);
  EXPECT_TRUE(hashed->FindObject("label of bin 1"));
  auto* array = f->Get<TObjArray>("array");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->GetLowerBound(), 2);
  EXPECT_EQ(array->GetEntriesFast(), 3);
  EXPECT_EQ(array->At(3), nullptr);
  EXPECT_STREQ(array->At(4)->GetTitle(), "after a gap");
  auto* v = f->Get<TVectorD>("vector");
  ASSERT_TRUE(v && v->GetNrows() == 5);
  EXPECT_DOUBLE_EQ((*v)[4], 4.0);
  auto* big = f->Get<TVectorD>("bigvector");
  ASSERT_TRUE(big && big->GetNrows() == 3000);
  EXPECT_DOUBLE_EQ((*big)[2999], 0.5 * (2999 % 50));
  auto* m = f->Get<TMatrixD>("matrix");
  ASSERT_TRUE(m && m->GetNrows() == 2 && m->GetNcols() == 3);
  EXPECT_DOUBLE_EQ((*m)(1, 2), 12.0);
  // The repeated name is listed with its newest cycle first, as ROOT orders the keys.
  std::string order;
  for (TObject* o : *f->GetListOfKeys())
    order += std::string(o->GetName()) + ";" + std::to_string(static_cast<TKey*>(o)->GetCycle()) + " ";
  EXPECT_EQ(order, "named;2 named;1 str;1 list;1 hashed;1 array;1 vector;1 bigvector;1 matrix;1 ");
  if (compression > 0) {
    TKey* key = f->GetKey("bigvector");
    EXPECT_LT(key->GetNbytes() - key->GetKeylen(), key->GetObjlen());
  }

  std::string diff = JsrootCrosscheck(path, ExpectationFromLayer(f.get()));
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// Uncompressed, ROOT's default (zlib 1), zlib at level 6, LZ4 and ZSTD as a user may choose them.
INSTANTIATE_TEST_SUITE_P(Compressions, RoundTrip, ::testing::Values(0, 1, 106, 404, 505));

TEST(FileRoundTrip, LzmaRecordsAreReadBack) {
  // jsroot does not decode LZMA, so this one is checked by the layer alone.
  testfiles::ScratchDir dir;
  const std::string path = dir.File("lzma.root");
  {
    TFile f(path.c_str(), "RECREATE", "", 207);
    TVectorD v(5000);
    for (int i = 0; i < 5000; ++i) v[i] = i % 17;
    v.Write("v");
  }
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  auto* v = f->Get<TVectorD>("v");
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ((*v)[4999], 4999 % 17);
  EXPECT_LT(f->GetKey("v")->GetNbytes(), 5000 * 8 / 4);
}

TEST(FileRoundTrip, SubdirectoriesWrittenAndRead) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("dirs.root");
  {
    TFile f(path.c_str(), "RECREATE");
    TDirectory* d = f.mkdir("calib");
    ASSERT_TRUE(d);
    d->cd();
    TNamed("inside", "deep").Write();
    TDirectory* e = d->mkdir("empty");
    ASSERT_TRUE(e);
    f.cd();
    TNamed("top", "level").Write();
    f.Close();
  }
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  auto* inside = f->Get<TNamed>("calib/inside");
  ASSERT_TRUE(inside);
  EXPECT_STREQ(inside->GetTitle(), "deep");
  auto* empty = dynamic_cast<TDirectory*>(f->Get("calib/empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetListOfKeys()->GetSize(), 0);
  std::string diff = JsrootCrosscheck(path, R"({
    "keys": [{"name":"calib","cycle":1,"className":"TDirectory"},{"name":"top","cycle":1,"className":"TNamed"},
             {"name":"StreamerInfo","cycle":1,"className":"TList"}],
    "dirs": [{"path":"calib","keys":[{"name":"inside","className":"TNamed"},{"name":"empty","className":"TDirectory"}]},
             {"path":"calib/empty","keys":[]}],
    "objects": [{"name":"calib/inside;1","expect":{"fName":"inside","fTitle":"deep"}}],
    "readAll": true})");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

TEST(FileRoundTrip, UpdateAddsToAnExistingFile) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("update.root");
  {
    TFile f(path.c_str(), "RECREATE");
    TNamed("first", "one").Write();
    TVectorD v(100);
    v.Write("v");
  }
  {
    TFile f(path.c_str(), "UPDATE");
    ASSERT_TRUE(f.IsWritable());
    ASSERT_NE(f.Get("first"), nullptr);
    TNamed("second", "two").Write();
    TVectorD v(3);
    v[0] = 42;
    v.Write("v");  // a second cycle
  }
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  EXPECT_STREQ(f->Get<TNamed>("first")->GetTitle(), "one");
  EXPECT_STREQ(f->Get<TNamed>("second")->GetTitle(), "two");
  EXPECT_EQ(f->Get<TVectorD>("v;1")->GetNrows(), 100);
  EXPECT_DOUBLE_EQ((*f->Get<TVectorD>("v"))[0], 42);
  std::string diff = JsrootCrosscheck(path, ExpectationFromLayer(f.get()));
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

TEST(FileRoundTrip, OverwriteKeepsOneCycleAndReusesSpace) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("overwrite.root");
  Long64_t endAfterFirst = 0;
  {
    TFile f(path.c_str(), "RECREATE", "", 0);
    TVectorD v(1000);
    v.Write("v");
    endAfterFirst = f.GetEND();
    for (int i = 0; i < 5; ++i) {
      v[0] = i;
      v.Write("v", TObject::kOverwrite);
    }
    // Each new copy goes into the gap the previous one left.
    EXPECT_LE(f.GetEND(), endAfterFirst + 8100);
  }
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GetListOfKeys()->GetSize(), 1);
  EXPECT_EQ(f->GetKey("v")->GetCycle(), 1);
  EXPECT_DOUBLE_EQ((*f->Get<TVectorD>("v"))[0], 4);
  std::string diff = JsrootCrosscheck(path, ExpectationFromLayer(f.get()));
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

TEST(Matrix, InvertGivesTheInverseAndRefusesSingularMatrices) {
  TMatrixD m(3, 3);
  const double values[9] = {4, 7, 2, 3, 6, 1, 2, 5, 3};
  for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = values[i];
  TMatrixD inv = m;
  double det = 0;
  inv.Invert(&det);
  EXPECT_NEAR(det, 9.0, 1e-12);  // worked out by cofactor expansion
  TMatrixD unit = m * inv;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(unit(r, c), r == c ? 1.0 : 0.0, 1e-12);
  TMatrixD singular(2, 2);
  singular(0, 0) = 1;
  singular(0, 1) = 2;
  singular(1, 0) = 2;
  singular(1, 1) = 4;
  ::testing::internal::CaptureStderr();
  singular.Invert(&det);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("singular"), std::string::npos);
  EXPECT_FALSE(singular.IsValid());
  EXPECT_EQ(det, 0);
  EXPECT_DOUBLE_EQ(singular(1, 1), 4);
}

}  // namespace
