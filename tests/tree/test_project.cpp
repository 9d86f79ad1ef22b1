// TTree::Project with the expressions and selections of the intensity study, against histograms
// filled by hand from the same values; the values it decodes from baskets against those GetEntry
// reads, for every leaf type and across basket boundaries; a damaged basket; and its errors: a
// leaf the tree does not have, a histogram that does not exist.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DamagedBasket.h"
#include "TFile.h"
#include "TH1D.h"
#include "TLeaf.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

// Several expectations depend on this count: the range test reads the last ten entries from 490,
// and the signal in MakeRow climbs from 3.00 to 7.99 over these 500 entries.
constexpr int kEntries = 500;

// The leaves of the result tree the study projects, with values covering every selection.
struct Row {
  double ic1_1, ic2_1, beamSignal_1, beamon, beamPeakX_fit, beamFocusX_fit, beamChi2_fit;
  Int_t n;
  Float_t f;
};

// A pure function of the entry number: MakeTree fills the tree from it and the tests call it again
// for the expected fills, so nothing has to be read back to know an entry's values.
Row MakeRow(int i) {
  Row r{};
  // Every seventh entry is exactly 0, the others step by 0.005 up to 0.995. The zeros are what a
  // cut such as ic1_1>0.01 must remove before a ratio divides by this leaf. Entry 3 gives 0.015
  // and passes; entry 1 gives 0.005 and does not.
  r.ic1_1 = (i % 7 == 0) ? 0.0 : 0.005 * (i % 200);
  r.ic2_1 = (i % 11 == 0) ? 0.0 : 0.004 * ((i * 7) % 250);
  r.beamSignal_1 = 3.0 + 0.01 * i;
  // Alternates in blocks of 50: 0 for entries 0 to 49, 1 for 50 to 99, and so on.
  r.beamon = (i / 50) % 2;
  r.beamPeakX_fit = 10 + (i % 40);
  r.beamFocusX_fit = 2 + 0.01 * (i % 90);
  r.beamChi2_fit = (i * 13) % 300;
  r.n = i % 6;
  r.f = 0.25f * static_cast<float>(i % 9);
  return r;
}

TTree* MakeTree(TDirectory* dir) {
  // With a null directory the tree belongs to no directory and the caller owns it, as the
  // unique_ptr of the in-memory tests does. Given a file, the tree belongs to that file and the
  // caller must not delete it.
  auto* t = new TTree("newdata", "newdata", 99, dir);
  Row r{};
  t->Branch("ic1_1", &r.ic1_1, "ic1_1/D");
  t->Branch("ic2_1", &r.ic2_1, "ic2_1/D");
  t->Branch("beamSignal_1", &r.beamSignal_1, "beamSignal_1/D");
  t->Branch("beamon", &r.beamon, "beamon/D");
  t->Branch("beamPeakX_fit", &r.beamPeakX_fit, "beamPeakX_fit/D");
  t->Branch("beamFocusX_fit", &r.beamFocusX_fit, "beamFocusX_fit/D");
  t->Branch("beamChi2_fit", &r.beamChi2_fit, "beamChi2_fit/D");
  t->Branch("n", &r.n, "n/I");
  t->Branch("f", &r.f, "f/F");
  for (int i = 0; i < kEntries; ++i) {
    r = MakeRow(i);
    t->Fill();
  }
  // The branches still point into the local row, which ends with this function while the tree
  // lives on. Clearing the addresses keeps later reads from writing into a dead stack frame.
  for (TObject* o : *t->GetListOfBranches()) static_cast<TBranch*>(o)->SetAddress(nullptr);
  return t;
}

// What one entry contributes by hand: (x, y, weight), nothing when the selection rejects it.
struct Fill {
  double x, y, w;
};
using ByHand = std::function<std::optional<Fill>(const Row&)>;

// One row of the tables below: the two strings go to Project, and the function states the same
// computation in C++ for a single entry. A change to one side needs the same change on the other.
struct ProjectCase {
  const char* name;
  const char* varexp;
  const char* selection;
  ByHand expected;
};

std::optional<Fill> Pass(bool selected, double x, double y = 0, double w = 1) {
  // An entry of weight 0 counts as rejected, because Project neither fills it nor includes it in
  // the number it returns.
  if (!selected || w == 0) return std::nullopt;
  return Fill{x, y, w};
}

// These repeat the literals written inside the expression strings, such as 0.731000 for kSpAir.
// Bins are compared for exact equality, so both sides must divide by the same double.
const double kSpAir = 0.731, kSpPs = 1.127, kP0 = 0.05, kP1 = 0.93;

// The C++ versions keep the order of operations of their strings: a different rounding could move
// a value across a bin edge.
const ProjectCase k1D[] = {
    {"Leaf", "ic1_1", "", [](const Row& r) { return Pass(true, r.ic1_1); }},
    {"FormattedScale", "ic1_1/0.731000", "ic1_1>0.01", [](const Row& r) { return Pass(r.ic1_1 > 0.01, r.ic1_1 / kSpAir); }},
    {"SignalFromFit", "beamPeakX_fit*sqrt(2)*beamFocusX_fit/2.3548",
     "beamon==1&&ic1_1>0.001&&beamChi2_fit<200&&beamPeakX_fit>20",
     [](const Row& r) {
       // Entry 61 passes: beamon is 1, ic1_1 is 0.305, the chi2 leaf is 793 % 300 = 193 and the
       // peak is 31. The smallest value that can pass is 21*sqrt(2)*2/2.3548, about 25, beyond the
       // axis end of 12, so this case is compared in the overflow cell.
       return Pass(r.beamon == 1 && r.ic1_1 > 0.001 && r.beamChi2_fit < 200 && r.beamPeakX_fit > 20,
                   r.beamPeakX_fit * std::sqrt(2.0) * r.beamFocusX_fit / 2.3548);
     }},
    {"PowerAndOr", "pow(ic2_1,2)", "ic1_1>0.5||ic2_1<0.2",
     [](const Row& r) { return Pass(r.ic1_1 > 0.5 || r.ic2_1 < 0.2, std::pow(r.ic2_1, 2)); }},
    {"CorrectedSignal", "(beamSignal_1/1.127000-0.050000)/0.930000", "ic2_1>0.01",
     [](const Row& r) { return Pass(r.ic2_1 > 0.01, (r.beamSignal_1 / kSpPs - kP0) / kP1); }},
    {"Difference", "(beamSignal_1/1.127000-0.050000)/0.930000-(ic2_1/0.731000)", "ic2_1>0.01",
     [](const Row& r) { return Pass(r.ic2_1 > 0.01, (r.beamSignal_1 / kSpPs - kP0) / kP1 - r.ic2_1 / kSpAir); }},
    {"Ratio", "(beamSignal_1/ic1_1)", "ic1_1>0.01", [](const Row& r) { return Pass(r.ic1_1 > 0.01, r.beamSignal_1 / r.ic1_1); }},
    {"SelectionIsWeight", "beamSignal_1", "(ic1_1+ic2_1)*(n>3)",
     [](const Row& r) { return Pass(true, r.beamSignal_1, 0, (r.ic1_1 + r.ic2_1) * (r.n > 3)); }},
    {"IntAndFloatLeaves", "n+f*2", "n!=2", [](const Row& r) { return Pass(r.n != 2, r.n + double(r.f) * 2); }},
};

// In "a:b" the first expression is y and the second x, while Pass takes x before y; hence the
// swapped order in these functions. Entry 3 of the first case has ic1_1 0.015 and ic2_1 0.084, so
// x is about 0.115 and y about 0.021.
const ProjectCase k2D[] = {
    {"ChamberAgainstChamber", "ic1_1/0.731000:ic2_1/0.731000", "ic1_1>0.01&&ic2_1>0.01",
     [](const Row& r) { return Pass(r.ic1_1 > 0.01 && r.ic2_1 > 0.01, r.ic2_1 / kSpAir, r.ic1_1 / kSpAir); }},
    {"RelativeDifference", "((ic1_1/0.731000-0.050000)/0.930000 - ic2_1/0.731000)/(ic2_1/0.731000):ic2_1/0.731000",
     "ic1_1>0.01&&ic2_1>0.01",
     [](const Row& r) {
       const double y = ((r.ic1_1 / kSpAir - kP0) / kP1 - r.ic2_1 / kSpAir) / (r.ic2_1 / kSpAir);
       return Pass(r.ic1_1 > 0.01 && r.ic2_1 > 0.01, r.ic2_1 / kSpAir, y);
     }},
    {"RawSignalAgainstIc1", "beamSignal_1:ic1_1", "ic2_1>0.01",
     [](const Row& r) { return Pass(r.ic2_1 > 0.01, r.ic1_1, r.beamSignal_1); }},
};

// Two fixtures, so that each table is run only by the test whose histogram has the matching
// dimension.
class Project1D : public ::testing::TestWithParam<ProjectCase> {};
class Project2D : public ::testing::TestWithParam<ProjectCase> {};

void ExpectSameBins(const TH1& got, const TH1& want) {
  EXPECT_EQ(got.GetEntries(), want.GetEntries());
  EXPECT_DOUBLE_EQ(got.GetSumOfWeights(), want.GetSumOfWeights());
  // The two extra cells per axis are underflow and overflow, so values outside the range are
  // compared too: 42 cells for 40 bins, 32 * 32 = 1024 for 30 by 30.
  const Int_t cells = (got.GetNbinsX() + 2) * (got.GetDimension() > 1 ? got.GetNbinsY() + 2 : 1);
  int differing = 0;
  // Mismatches are counted and checked once, so a wrong projection gives one failure rather than
  // one per cell. The comparison is exact, which needs both histograms filled in the same entry
  // order.
  for (Int_t bin = 0; bin < cells; ++bin) differing += got.GetBinContent(bin) != want.GetBinContent(bin);
  EXPECT_EQ(differing, 0);
}

TEST_P(Project1D, MatchesFillingByHand) {
  const ProjectCase& c = GetParam();
  // Project is given only a histogram's name, so the current directory must be the one the
  // histogram registers in when it is created below.
  gROOT->cd();
  std::unique_ptr<TTree> tree(MakeTree(nullptr));
  TH1D h("h", "h", 40, -2, 12);
  TH1D want("want", "want", 40, -2, 12);
  Long64_t selected = 0;
  for (int i = 0; i < kEntries; ++i)
    if (auto f = c.expected(MakeRow(i))) {
      want.Fill(f->x, f->w);
      ++selected;
    }
  // The entry limit is far above the 500 entries, so reading has to stop at the end of the tree.
  // The return value is the number of entries filled, not the number scanned.
  EXPECT_EQ(tree->Project("h", c.varexp, c.selection, "", 1000000000, 0), selected);
  ExpectSameBins(h, want);
}

TEST_P(Project2D, SecondExpressionOnX) {
  const ProjectCase& c = GetParam();
  gROOT->cd();
  std::unique_ptr<TTree> tree(MakeTree(nullptr));
  TH2D h("h2", "h2", 30, 0, 1.5, 30, -1, 9);
  TH2D want("want2", "want2", 30, 0, 1.5, 30, -1, 9);
  Long64_t selected = 0;
  for (int i = 0; i < kEntries; ++i)
    if (auto f = c.expected(MakeRow(i))) {
      want.Fill(f->x, f->y, f->w);
      ++selected;
    }
  EXPECT_EQ(tree->Project("h2", c.varexp, c.selection), selected);
  ExpectSameBins(h, want);
}

// GoogleTest accepts only letters, digits and underscores here and needs distinct names within a
// suite, which binds the first field of every table row.
auto CaseName = [](const ::testing::TestParamInfo<ProjectCase>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(StudyExpressions, Project1D, ::testing::ValuesIn(k1D), CaseName);
INSTANTIATE_TEST_SUITE_P(StudyExpressions, Project2D, ::testing::ValuesIn(k2D), CaseName);

TEST(Project, EntryRangeResetAndAccumulate) {
  gROOT->cd();
  std::unique_ptr<TTree> tree(MakeTree(nullptr));
  TH1D h("hr", "hr", 50, 0, 10);
  // The last two arguments are a count and a first entry, so this covers entries 50 to 149. Their
  // mean index is 99.5, hence the expected mean 3.995.
  EXPECT_EQ(tree->Project("hr", "beamSignal_1", "", "", 100, 50), 100);
  EXPECT_EQ(h.GetEntries(), 100);
  EXPECT_NEAR(h.GetMean(), 3.0 + 0.01 * 99.5, 1e-9);
  EXPECT_EQ(tree->Project("hr", "beamSignal_1", "", "", 100, 50), 100);
  EXPECT_EQ(h.GetEntries(), 100) << "the histogram is reset first";
  EXPECT_EQ(tree->Project("+hr", "beamSignal_1", "", "", 100, 50), 100);
  EXPECT_EQ(h.GetEntries(), 200) << "\"+name\" adds";
  // The target can also be named after ">>" with an empty first argument. This form resets as
  // well: the count drops from 200 to the ten entries 490 to 499.
  EXPECT_EQ(tree->Project("", "beamSignal_1>>hr", "", "", 10, 490), 10);
  EXPECT_EQ(h.GetEntries(), 10);
}

TEST(Project, FromATreeReadFromAFile) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("newdata.root");
  {
    TFile f(path.c_str(), "RECREATE");
    // The file must be written and closed within this block, before the same path is opened for
    // reading.
    MakeTree(&f)->Write();
    f.Close();
  }
  TFile f(path.c_str());
  auto* tree = f.Get<TTree>("newdata");
  ASSERT_TRUE(tree);
  // Opening the file made it the current directory; going back to gROOT puts the histograms there,
  // apart from the file.
  gROOT->cd();
  TH1D h("hf", "hf", 40, -2, 12);
  TH1D want("wantf", "wantf", 40, -2, 12);
  for (int i = 0; i < kEntries; ++i)
    if (MakeRow(i).ic1_1 > 0.01) want.Fill(MakeRow(i).beamSignal_1 / MakeRow(i).ic1_1);
  EXPECT_EQ(tree->Project("hf", "(beamSignal_1/ic1_1)", "ic1_1>0.01"), static_cast<Long64_t>(want.GetEntries()));
  ExpectSameBins(h, want);
}

TEST(Project, ErrorsFillNothing) {
  struct Bad {
    const char* hist;
    const char* varexp;
    const char* selection;
    const char* message;
  };
  // The last field is a piece of text the error must contain. The second row differs from a real
  // leaf only in case (beamOn for beamon), so names must match exactly, and the last row gives two
  // expressions to a one-dimensional histogram.
  const Bad cases[] = {
      {"he", "ic3_1", "", "ic3_1"},
      {"he", "ic1_1", "beamOn>0", "beamOn"},
      {"missing", "ic1_1", "", "histogram missing not found"},
      {"he", "ic1_1:ic2_1", "", "dimension"},
  };
  gROOT->cd();
  std::unique_ptr<TTree> tree(MakeTree(nullptr));
  TH1D h("he", "he", 10, 0, 1);
  // One entry beforehand makes an unwanted reset visible: a failed call must leave the count at 1,
  // neither 0 nor more.
  h.Fill(0.5);
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.varexp);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tree->Project(b.hist, b.varexp, b.selection), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(b.message), std::string::npos) << err;
    EXPECT_EQ(h.GetEntries(), 1) << "the histogram is left as it was";
  }
}

// What Project must see of a leaf: element 0 of every entry as GetEntry and GetValue give it.
std::vector<double> ValuesByEntry(TTree* tree, const char* leafName) {
  TLeaf* leaf = tree->GetLeaf(leafName);
  std::vector<double> values;
  for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
    // Only this leaf's branch is read; the second argument asks for it even if the branch were
    // switched off.
    leaf->GetBranch()->GetEntry(i, 1);
    values.push_back(leaf->GetValue(0));
  }
  return values;
}

// The leaf's values as Project sees them, each entry in a bin of its own: selection "v" weighs
// the entry by the leaf's value (an entry whose value is 0 is not filled).
void ExpectProjectSeesValues(TTree* tree, const char* leafName, const std::vector<double>& values) {
  // With n bins over 0 to n, entry k is filled at k + 0.5, the middle of bin k + 1, so each bin
  // content is one entry's value.
  const int n = static_cast<int>(values.size());
  TH1D got("got", "got", n, 0, n), want("want", "want", n, 0, n);
  for (int i = 0; i < n; ++i)
    if (values[static_cast<size_t>(i)] != 0) want.Fill(i + 0.5, values[static_cast<size_t>(i)]);
  // The entry number enters through a leaf the tree has: every tree here has one holding it.
  EXPECT_EQ(tree->Project("got", "entry+0.5", leafName), static_cast<Long64_t>(want.GetEntries()));
  for (int bin = 1; bin <= n; ++bin)
    EXPECT_EQ(got.GetBinContent(bin), want.GetBinContent(bin)) << leafName << " entry " << bin - 1;
}

// Leaves of every numeric type, signed and unsigned, several to a branch, fixed arrays and a
// counted one, in baskets of a few dozen entries, so that a block of entries spans baskets.
struct Mixed {
  Long64_t entry;
  // These three must stay adjacent and in this order: the branch "numbers" is given only the
  // address of the first and finds the others right behind it. With 8, 4 and 4 bytes there is no
  // padding between them.
  Double_t d;
  Int_t i;
  Float_t f;
  UShort_t us;
  UInt_t ui;
  Long64_t l;
  ULong64_t ul;
  Char_t c;
  UChar_t uc;
  Bool_t o;
  Short_t fixed[3];
  Int_t n;
  Double_t counted[4];
};

constexpr int kMixedEntries = 1300;

void FillMixed(Mixed& m, int k) {
  m.entry = k;
  m.d = 0.1 * k - 7;
  m.i = -3 * k;
  m.f = 0.25f * static_cast<float>(k % 17);
  // The unsigned values lie above the signed maximum of their width (60000 against 32767 here), so
  // a reader that took them as signed would give negative numbers.
  m.us = static_cast<UShort_t>(60000 + k % 5000);
  m.ui = 4000000000u + static_cast<UInt_t>(k);
  m.l = -(Long64_t{1} << 40) + k;
  // From 2^63 up, neighbouring doubles are 2048 apart, so steps of 2048 keep each value exact and
  // distinct once converted to double.
  m.ul = (ULong64_t{1} << 63) + static_cast<ULong64_t>(k) * 2048;
  m.c = static_cast<Char_t>(-100 + k % 200);
  m.uc = static_cast<UChar_t>(200 + k % 50);
  m.o = k % 3 == 0;
  for (int j = 0; j < 3; ++j) m.fixed[j] = static_cast<Short_t>(-k - j);
  // Runs from 0 to 4 and must not exceed the length of the counted array. Entry 7 has n = 2 and
  // holds 7 and 7.5; the unused elements are set to 0.
  m.n = k % 5;
  for (int j = 0; j < 4; ++j) m.counted[j] = j < m.n ? k + 0.5 * j : 0;
}

void WriteMixed(const std::string& path) {
  TFile file(path.c_str(), "RECREATE");
  auto* t = new TTree("mixed", "mixed");
  Mixed m{};
  // The last argument is the basket size in bytes. It differs between branches so that their
  // baskets end at different entries: 16 bytes per entry in 400 give about 25 for "numbers", 2
  // bytes in 100 about 50 for "us".
  t->Branch("entry", &m.entry, "entry/L", 200);
  t->Branch("numbers", &m.d, "d/D:i/I:f/F", 400);
  t->Branch("us", &m.us, "us/s", 100);
  t->Branch("ui", &m.ui, "ui/i", 150);
  t->Branch("l", &m.l, "l/L", 300);
  t->Branch("ul", &m.ul, "ul/l", 250);
  t->Branch("c", &m.c, "c/B", 100);
  t->Branch("uc", &m.uc, "uc/b", 100);
  t->Branch("o", &m.o, "o/O", 100);
  t->Branch("fixed", m.fixed, "fixed[3]/S", 300);
  t->Branch("n", &m.n, "n/I", 200);
  // The dimension refers to the leaf n, so the branch holding that leaf has to be created first.
  t->Branch("counted", m.counted, "counted[n]/D", 500);
  for (int k = 0; k < kMixedEntries; ++k) {
    FillMixed(m, k);
    t->Fill();
  }
  t->Write();
  file.Close();
}

// The mixed tree in a file of its own, opened for reading; `damage` changes the file first.
struct MixedFile {
  // The members are declared further down but are initialised before this body runs, so the path
  // is already set here. The damage has to come between writing and opening, while no TFile holds
  // the file.
  explicit MixedFile(const std::function<void(const std::string& path)>& damage = nullptr) {
    WriteMixed(path);
    if (damage) damage(path);
    file = std::make_unique<TFile>(path.c_str());
    tree = file->Get<TTree>("mixed");
  }
  // Declared first because the path is made from it, and destroyed last, after the file has been
  // closed. The tree pointer belongs to the file and is valid only as long as this object.
  testfiles::ScratchDir dir;
  const std::string path = dir.File("mixed.root");
  std::unique_ptr<TFile> file;
  TTree* tree = nullptr;
};

TEST(ProjectReading, EveryLeafTypeAsGetEntryReadsIt) {
  MixedFile mixed;
  TTree* tree = mixed.tree;
  ASSERT_TRUE(tree);
  // Without many baskets the comparisons below would not cross basket boundaries and would prove
  // little.
  ASSERT_GT(tree->GetBranch("numbers")->GetWriteBasket(), 20) << "small baskets";
  gROOT->cd();
  for (const char* leaf : {"d", "i", "f", "us", "ui", "l", "ul", "c", "uc", "o", "fixed", "n", "counted"}) {
    SCOPED_TRACE(leaf);
    const std::vector<double> values = ValuesByEntry(tree, leaf);
    ASSERT_EQ(values.size(), static_cast<size_t>(kMixedEntries));
    ExpectProjectSeesValues(tree, leaf, values);
  }
  // An expression over leaves of a fixed-size branch and a counted one at once.
  TH1D got("mix", "mix", 100, -1e4, 1e4), want("mixw", "mixw", 100, -1e4, 1e4);
  Mixed m{};
  for (int k = 0; k < kMixedEntries; ++k) {
    FillMixed(m, k);
    // A bare array name in an expression means its element 0, and n > 2 ensures that element
    // exists. Entry 3 gives 3 * 0.75 + 9 = 11.25; the largest possible value, 7 * 1299 = 9093,
    // still lies on the axis.
    if (m.n > 2) want.Fill(m.counted[0] * m.f - m.i);
  }
  EXPECT_EQ(tree->Project("mix", "counted*f-i", "n>2"), static_cast<Long64_t>(want.GetEntries()));
  EXPECT_EQ(got.GetMean(), want.GetMean());
}

TEST(ProjectReading, GenuineLeavesOfEveryTypeAndCompression) {
  for (const char* name : {"uproot-sample-6.20.04-uncompressed.root", "uproot-sample-6.20.04-zlib.root",
                           "uproot-sample-6.20.04-lz4.root"}) {
    SCOPED_TRACE(name);
    TFile file(testfiles::Genuine(name).c_str());
    auto* tree = file.Get<TTree>("sample");
    ASSERT_TRUE(tree);
    gROOT->cd();
    int checked = 0;
    for (TObject* o : *tree->GetListOfLeaves()) {
      const std::string leaf = o->GetName();
      // String leaves have no numeric value to use as a weight.
      if (static_cast<TLeaf*>(o)->GetTypeLetter() == 'C') continue;
      SCOPED_TRACE(leaf);
      const std::vector<double> values = ValuesByEntry(tree, leaf.c_str());
      const int n = static_cast<int>(values.size());
      // Each value weighs the fill of a one-bin histogram: the sum in entry order, exactly.
      TH1D got("g", "g", 1, -1, 1), want("w", "w", 1, -1, 1);
      for (double v : values)
        if (v != 0) want.Fill(0.0, v);
      // The constant expression sends every entry to the single bin, whose content becomes the sum
      // of the leaf's values. Floating-point sums depend on order, so exact equality also shows
      // that entries are taken in sequence.
      EXPECT_EQ(tree->Project("g", "0", leaf.c_str()), static_cast<Long64_t>(want.GetEntries()));
      EXPECT_EQ(got.GetBinContent(1), want.GetBinContent(1));
      EXPECT_EQ(n, 30);
      ++checked;
    }
    // Guards against a loop that passes because it found few or no leaves to check.
    EXPECT_GT(checked, 30);
  }
}

TEST(ProjectReading, LeavesHoldTheLastEntryAfterwards) {
  MixedFile mixed;
  TTree* tree = mixed.tree;
  ASSERT_TRUE(tree);
  Long64_t l = 0;
  tree->SetBranchAddress("l", &l);
  gROOT->cd();
  TH1D h("hl", "hl", 10, 0, 1);
  EXPECT_EQ(tree->Project("hl", "l", "", "", 300, 500), 300);
  Mixed m{};
  // 300 entries from 500 on end at entry 799, so the bound variable must hold that entry's value
  // even if the basket it came from goes on further.
  FillMixed(m, 799);
  EXPECT_EQ(l, m.l);
}

TEST(ProjectReading, DamagedBasketEndsTheProjectionAfterTheEntriesBeforeIt) {
  Long64_t firstDamaged = -1;
  // The helper returns the first entry of the basket it damaged. The lambda runs inside the
  // constructor, so the captured variable is set before the next line tests it.
  MixedFile mixed([&](const std::string& path) { firstDamaged = testfiles::DamageBasket(path, "mixed", "numbers", 7); });
  ASSERT_GT(firstDamaged, 0);
  TTree* tree = mixed.tree;
  ASSERT_TRUE(tree);
  gROOT->cd();
  TH1D h("hd", "hd", kMixedEntries, 0, kMixedEntries);
  ::testing::internal::CaptureStderr();
  // The selection is true for every entry and is there only to make Project read the damaged
  // branch; the histogram itself is filled from an intact one.
  EXPECT_EQ(tree->Project("hd", "entry", "d>-1e9"), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("numbers"), std::string::npos) << err;
  EXPECT_EQ(h.GetEntries(), static_cast<double>(firstDamaged)) << "every entry before the damaged basket, no other";
  // Entry k falls in bin k + 1, so this bin belongs to the last entry before the damage and the
  // next one to the first damaged entry. If the damage began at entry 175, bin 175 would hold
  // entry 174 and bin 176 would be empty.
  EXPECT_EQ(h.GetBinContent(static_cast<int>(firstDamaged)), 1);
  EXPECT_EQ(h.GetBinContent(static_cast<int>(firstDamaged) + 1), 0);
  // Branches the expressions do not use are not read.
  EXPECT_EQ(tree->Project("hd", "entry", "ui>0"), kMixedEntries);
}

}  // namespace
