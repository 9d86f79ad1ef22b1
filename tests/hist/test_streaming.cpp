// Reading and writing the histogram, graph and function classes in ROOT's format: the class
// checksums ROOT computes, the genuine files of ROOT releases, and what the layer writes read back
// by jsroot (the ROOT team's own reader) with the same values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "JsonWriter.h"
#include "JsrootCheck.h"
#include "TBuffer.h"
#include "TF1.h"
#include "TFile.h"
#include "TFormula.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH1F.h"
#include "TH1I.h"
#include "TH2D.h"
#include "TH2F.h"
#include "TList.h"
#include "TProfile.h"
#include "StreamerRecord.h"
#include "TStreamerInfo.h"

namespace {

const std::string kData = BEAM_TEST_DATA;

TEST(StreamerInfo, ChecksumsAreRootsOwn) {
  // Values from the StreamerInfo records of genuine ROOT 6 files (testdata/STREAMERS.md).
  const struct {
    const char* name;
    int version;
    unsigned checksum;
  } cases[] = {
      {"TAxis", 10, 1514761840u},       {"TH1", 8, 473383108u},          {"TH1D", 3, 4189148831u},
      {"TH1F", 3, 3801323076u},         {"TH1I", 3, 1651860726u},        {"TH2", 5, 25310335u},
      {"TH2D", 4, 2142929648u},         {"TH2F", 4, 1755103893u},        {"TProfile", 7, 1273884244u},
      {"TGraph", 4, 100136037u},        {"TGraphErrors", 3, 712827663u}, {"TFormula", 13, 1026158337u},
      {"TF1Parameters", 1, 3607298702u}, {"TF1", 12, 1914961880u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStreamerInfo* info = rootlite::io::FindBuiltinStreamerInfo(c.name, static_cast<Version_t>(c.version));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetCheckSum(), c.checksum);
    EXPECT_EQ(info->ComputeCheckSum() == c.checksum, std::string(c.name) != "TF1");  // TF1: ROOT's unique_ptr names
  }
}

// The expectation for jsroot: each object as the layer dumps it.
std::string Expectation(const std::vector<std::pair<std::string, const TObject*>>& objects) {
  rootlite::JsonWriter w(false);
  w.BeginObject();
  w.Key("objects");
  w.BeginArray();
  for (const auto& [name, obj] : objects) {
    w.BeginObject();
    w.Member("name", name);
    w.Key("expect");
    w.BeginObject(obj->ClassName());
    obj->DumpJSON(w);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.Member("readAll", true);
  w.EndObject();
  return w.str();
}

void ExpectJsrootReads(const std::string& path, const std::vector<std::pair<std::string, const TObject*>>& objects) {
  const std::string diff = JsrootCrosscheck(path, Expectation(objects));
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// Genuine files written by ROOT 6.14 to 6.28 (TH1 v8 and later layouts): what the layer reads is
// what jsroot reads, member for member.
TEST(GenuineFiles, ReadAsJsrootReadsThem) {
  struct Case {
    const char* file;
    std::vector<const char*> names;
  } cases[] = {
      {"tprofile.root", {"p1d"}},
      {"dirs-6.14.00.root", {"dir1/dir11/h1"}},
      {"graphs.root", {"tg", "tge"}},
      {"tformula.root", {"func1", "func2", "func3", "func4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = kData + "/" + c.file;
    std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
    ASSERT_TRUE(f);
    std::vector<std::pair<std::string, const TObject*>> objects;
    std::vector<std::unique_ptr<TObject>> owned;  // what the file does not own (graphs, functions)
    for (const char* name : c.names) {
      TObject* obj = f->Get(name);
      ASSERT_NE(obj, nullptr) << name;
      objects.emplace_back(std::string(name) + ";1", obj);
      if (!obj->HasDirectoryAutoAdd()) owned.emplace_back(obj);
    }
    ExpectJsrootReads(path, objects);
  }
}

TEST(GenuineFiles, ValuesOfRootFiveAndOldLayouts) {
  {
    // ROOT 6.08: TH1F v2 on TH1 v7.
    std::unique_ptr<TFile> f(TFile::Open((kData + "/uproot-histograms.root").c_str()));
    ASSERT_TRUE(f);
    auto* one = f->Get<TH1F>("one");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetNbinsX(), 10);
    EXPECT_EQ(one->GetXaxis()->GetXmin(), -3);
    EXPECT_EQ(one->GetEntries(), 10000);
    EXPECT_DOUBLE_EQ(one->GetMean(), 81.87497264376279 / 10000);
    EXPECT_EQ(one->Integral(0, 11), 10000);
  }
  {
    // A ROOT 4 style writer: TH1D v1 on TH1 v3, TH2D v3.
    std::unique_ptr<TFile> f(TFile::Open((kData + "/uproot-from-geant4.root").c_str()));
    ASSERT_TRUE(f);
    auto* h = f->Get<TH1D>("edep_inner");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetNbinsX(), 200);
    EXPECT_EQ(h->GetEntries(), 1561);
    EXPECT_EQ(h->Integral(0, 201), 1561);
    EXPECT_NE(f->Get<TH2D>("recon_orig"), nullptr);
  }
  {
    // ROOT 5.34: TProfile v6, TH2F v3 on TH2 v4.
    const std::string path = kData + "/uproot-issue-181.root";
    std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
    ASSERT_TRUE(f);
    auto* p = f->Get<TProfile>("meanetruevseest");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetNbinsX(), 420);
    EXPECT_DOUBLE_EQ(p->GetEntries(), 583603.347070731);
    double entries = 0;
    for (int b = 0; b <= 421; ++b) entries += p->GetBinEntries(b);
    EXPECT_NEAR(entries, 2.3440087794239037, 1e-12);  // weighted entries (jsroot: sum of fBinEntries)
    auto* m = f->Get<TH2F>("UncorrectedMigMatrix");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetNbinsY(), 500);
    EXPECT_EQ(m->GetEntries(), 967426);
  }
}

// A fit stored by ROOT 5 (TF1 v7 on the TFormula v8 of that era): the function reads with its
// parameters, errors, fit quality, range and expression, and evaluates to the values ROOT stored
// beside it (fSave: ROOT's own samples of the function over its range).
TEST(GenuineFiles, RootFiveFitsAreReadAndEvaluateAsInRoot) {
  const std::string path = kData + "/uproot-issue-181.root";
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  testing::internal::CaptureStderr();
  std::unique_ptr<TF1> fn(f->Get<TF1>("correctedE"));
  auto* profile = f->Get<TProfile>("meanetruevseest");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(fn, nullptr);
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->GetListOfFunctions()->GetSize(), 1);
  auto* stored = dynamic_cast<TF1*>(profile->GetListOfFunctions()->First());
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored->GetName(), "pol5");

  const double p[6] = {0.0079696, 0.99564, 0.000875, 0.003235, -0.003366, 0.001351};
  std::unique_ptr<rootlite::io::Record> record = rootlite::io::ReadKeyAsRecord(f->GetKey("correctedE"));
  ASSERT_NE(record, nullptr);
  const std::vector<double>& samples = *record->Numbers("fSave");
  for (TF1* g : {fn.get(), stored}) {
    SCOPED_TRACE(g->GetName());
    EXPECT_FALSE(g->IsZombie());
    EXPECT_STREQ(g->GetTitle(), "pol5");
    EXPECT_EQ(g->GetNumber(), 305);
    ASSERT_EQ(g->GetNpar(), 6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(g->GetParameter(i), p[i], 5e-4 * std::abs(p[i])) << i;
      EXPECT_EQ(g->GetParameter(i), record->Numbers("fParams")->at(static_cast<size_t>(i))) << i;
      EXPECT_EQ(g->GetParError(i), record->Numbers("fParErrors")->at(static_cast<size_t>(i))) << i;
      EXPECT_STREQ(g->GetParName(i), ("p" + std::to_string(i)).c_str());
    }
    EXPECT_NEAR(g->GetChisquare(), 0.054945, 1e-6);
    EXPECT_EQ(g->GetNDF(), 412);
    EXPECT_EQ(g->GetNumberFitPoints(), 418);
    EXPECT_FLOAT_EQ(static_cast<float>(g->GetXmin()), -1.9f);
    EXPECT_FLOAT_EQ(static_cast<float>(g->GetXmax()), 2.3f);
    // The samples: fNpx + 1 values over [xmin, xmax], then xmin and xmax.
    ASSERT_EQ(samples.size(), static_cast<size_t>(g->GetNpx() + 3));
    const double xmin = samples[samples.size() - 2], xmax = samples.back();
    for (int i = 0; i <= g->GetNpx(); ++i) {
      const double x = xmin + i * (xmax - xmin) / g->GetNpx();
      EXPECT_NEAR(g->Eval(x), samples[static_cast<size_t>(i)], 1e-12 * std::max(1.0, std::abs(samples[static_cast<size_t>(i)]))) << x;
    }
  }
  // Written again, it is a ROOT 6 function jsroot reads with the same fit.
  const std::string out = testing::TempDir() + "/hist_root5_" + std::to_string(::getpid()) + ".root";
  {
    TFile w(out.c_str(), "RECREATE");
    fn->Write();
    w.Close();
  }
  std::string pars, errors;
  for (int i = 0; i < 6; ++i) {
    pars += (i ? "," : "") + jsroot_json::Number(fn->GetParameter(i));
    errors += (i ? "," : "") + jsroot_json::Number(fn->GetParError(i));
  }
  const std::string diff = JsrootCrosscheck(out, R"({"objects":[{"name":"correctedE;1","expect":{"fNpar":6,"fNDF":412,"fChisquare":)" +
                                                     jsroot_json::Number(fn->GetChisquare()) + R"(,"fParErrors":[)" + errors +
                                                     R"(],"fFormula":{"fClingParameters":[)" + pars + "]}}}]}");
  ::unlink(out.c_str());
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

std::string ScratchPath(const char* name) { return testing::TempDir() + "/hist_" + std::to_string(::getpid()) + "_" + name; }

double Parabola(double* x, double* p) { return p[0] + p[1] * x[0] * x[0]; }

// Every class the layer writes, with fitted functions attached, read back by the layer and by
// jsroot with the same contents.
TEST(WrittenFiles, EveryClassReadsBackTheSameInJsroot) {
  const std::string path = ScratchPath("classes.root");
  {
    TFile out(path.c_str(), "RECREATE");
    auto* h1 = new TH1D("h1d", "doubles;x [mm];entries", 20, -4, 4);
    for (int i = 0; i < 400; ++i) h1->Fill(std::sin(i * 1.3) * 2.5, 1 + (i % 3));
    h1->Fit("gaus", "Q0");
    h1->GetXaxis()->SetTitleOffset(1.4f);
    h1->SetLineColor(632);
    h1->SetLineWidth(2);
    auto* hf = new TH1F("h1f", "floats", 5, 0, 5);
    hf->SetBinContent(2, 0.1);
    auto* hi = new TH1I("h1i", "ints", 3, 0, 3);
    hi->Fill(1.5);
    auto* buffered = new TH1D("buffered", "automatic range, not yet emptied", 10, 0, 0);
    buffered->Fill(3);
    buffered->Fill(4);
    auto* h2 = new TH2D("h2d", "2-D", 4, 0, 4, 3, -1, 2);
    h2->Fill(1.5, 0.5, 2);
    h2->Fill(3.5, 1.5);
    for (int i = 0; i < 20; ++i) h2->Fill(0.5 + i % 4, 0.05 + 0.09 * i);
    h2->GetYaxis()->SetRangeUser(0, 2);
    auto* h2f = new TH2F("h2f", "2-D floats", 2, 0, 2, 2, 0, 2);
    h2f->Fill(0.5, 0.5);
    TProfile* prof = h2->ProfileX();
    prof->Fit("pol1", "Q");
    auto* g = new TGraph(5);
    for (int i = 0; i < 5; ++i) g->SetPoint(i, i, 3 - 0.5 * i + (i % 2) * 0.1);
    g->SetName("graph");
    g->Fit("pol1", "Q");
    auto* ge = new TGraphErrors(4);
    ge->SetName("graph_errors");
    for (int i = 0; i < 4; ++i) {
      ge->SetPoint(i, i, 2 * i);
      ge->SetPointError(i, 0.1, 0.2 + 0.1 * i);
    }
    TF1 user("parabola", Parabola, -1, 3, 2);
    user.SetParameters(1, 0.5);
    ge->Fit(&user, "Q");
    TF1 formula("stopping", "[0]*pow(x,[1])+[2]", 50, 250);
    formula.SetParameters(303.746, -0.873697, 1.01335);
    g->Write();
    ge->Write();
    formula.Write();
    user.Write();
    out.Write();
    delete g;
    delete ge;
  }
  std::unique_ptr<TFile> in(TFile::Open(path.c_str()));
  ASSERT_TRUE(in);
  const char* names[] = {"h1d", "h1f", "h1i", "buffered", "h2d", "h2f", "h2d_pfx", "graph", "graph_errors", "stopping", "parabola"};
  std::vector<std::pair<std::string, const TObject*>> objects;
  std::vector<std::unique_ptr<TObject>> owned;  // what the file does not own (graphs, functions)
  for (const char* name : names) {
    TObject* obj = in->Get(name);
    ASSERT_NE(obj, nullptr) << name;
    objects.emplace_back(std::string(name) + ";1", obj);
    if (!obj->HasDirectoryAutoAdd()) owned.emplace_back(obj);
  }
  ExpectJsrootReads(path, objects);  // before anything below changes them (emptying a buffer)
  // The layer's own reading: the fitted function came back and evaluates as written.
  auto* h1 = in->Get<TH1D>("h1d");
  ASSERT_NE(h1->GetFunction("gaus"), nullptr);
  EXPECT_EQ(h1->GetFunction("gaus")->GetNumber(), 100);
  EXPECT_STREQ(h1->GetXaxis()->GetTitle(), "x [mm]");
  EXPECT_EQ(h1->GetXaxis()->GetTitleOffset(), 1.4f);
  auto* buffered = in->Get<TH1D>("buffered");
  EXPECT_EQ(buffered->GetEntries(), 2);
  EXPECT_DOUBLE_EQ(buffered->GetMean(), 3.5);
  auto* ge = static_cast<const TGraphErrors*>(objects[8].second);
  TF1* fitted = ge->GetFunction("parabola");
  ASSERT_NE(fitted, nullptr);
  // A C++ function travels as samples of itself: the read copy interpolates them.
  EXPECT_NEAR(fitted->Eval(1.0), fitted->GetParameter(0) + fitted->GetParameter(1), 1e-2);
  auto* stopping = static_cast<const TF1*>(objects[9].second);
  EXPECT_DOUBLE_EQ(stopping->Eval(100), 303.746 * std::pow(100, -0.873697) + 1.01335);
  in->Close();
  ::unlink(path.c_str());
}

TEST(DamagedRecords, InconsistentOrShortHistogramsAreRefused) {
  TH1::AddDirectory(kFALSE);
  TH1D h("damaged", "", 5, 0, 5);
  h.Fill(2.5);
  TBuffer out(TBuffer::kWrite);
  h.Streamer(out);
  const size_t size = out.Length();
  std::vector<uint8_t> bytes(out.WritableBuffer(), out.WritableBuffer() + size);
  const size_t countAt = size - 7 * 8 - 4;  // TArrayD: the count, then 7 doubles
  auto withCount = [&](uint32_t count) {
    std::vector<uint8_t> b = bytes;
    for (int i = 0; i < 4; ++i) b[countAt + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (24 - 8 * i));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    size_t length;
    const char* message;
  } cases[] = {
      {"cut short", bytes, size / 2, "past the record"},
      {"more bin contents than bytes", withCount(8), size, "exceeds the record"},
      {"fewer bin contents than cells", withCount(6), size, "is inconsistent"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TH1D back;
    TBuffer in(c.record.data(), c.length);
    testing::internal::CaptureStderr();  // the byte-count warning of the short array
    try {
      back.Streamer(in);
      ADD_FAILURE() << "read without complaint";
    } catch (const rootlite::io::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    testing::internal::GetCapturedStderr();
  }
  TH1::AddDirectory(kTRUE);
}

}  // namespace
