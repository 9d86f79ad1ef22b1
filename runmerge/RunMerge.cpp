#include "RunMerge.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <ostream>
#include <vector>

#include "BranchColumns.h"
#include "CommandLine.h"
#include "ImplicitMT.h"
#include "PendingOutput.h"
#include "ProgressBar.h"
#include "SystemFiles.h"
#include "TBranch.h"
#include "TError.h"
#include "TFile.h"
#include "TLeaf.h"
#include "TROOT.h"
#include "TString.h"
#include "TTree.h"
#include "UninitializedAllocator.h"

namespace runmerge {

Settings SettingsFromEnvironment() {
  Settings settings;
  const std::pair<const char*, std::string*> overrides[] = {
      {"RUNMERGE_DBASENAME", &settings.dbasename},
      {"RUNMERGE_DIRNAME", &settings.dirname},
      {"RUNMERGE_OUTPUTDIRNAME", &settings.outputdirname},
      {"RUNMERGE_DIRCSV", &settings.dirCsv},
      {"RUNMERGE_EXT", &settings.ext},
  };
  for (const auto& [variable, setting] : overrides)
    if (const char* value = std::getenv(variable)) *setting = value;
  // The directories are prefixes of file names: "dir" and "dir/" are the same directory.
  for (std::string* dir : {&settings.dirname, &settings.outputdirname, &settings.dirCsv})
    *dir = commandline::DirectoryPrefix(*dir);
  return settings;
}

double LenientDouble(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

int LenientInt(const char* text) {
  if (!text) return 0;
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::optional<RunDatabase> ReadRunDatabase(const std::string& path) {
  // A directory or a named pipe (which would block) is no database; the caller says so.
  if (!rootlite::NotARegularFile(path.c_str()).empty()) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  RunDatabase database;
  std::string key, value;
  while (in >> key >> value) database[key] = value;
  return database;
}

const std::string& DetectorDescriptor() {
  static const std::string descriptor = [] {
    std::string names = "time/D:event_id:sync_out:sync_in:data_ok:led_voltage:current";
    for (int channel = 0; channel < 128; ++channel) names += Form(":ch%02d", channel);
    return names;
  }();
  return descriptor;
}

namespace {

bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool IsReadableFile(const std::string& path) {
  if (!rootlite::NotARegularFile(path.c_str()).empty()) return false;  // a named pipe would block
  return std::ifstream(path).is_open();
}

// The wire-chamber columns of a facility record, in file order: MW1_FOCUSX, MW1_FOCUSY,
// MW2_FOCUSX, MW2_FOCUSY, MW1_POSX, MW1_POSY, MW2_POSX, MW2_POSY.
constexpr int kMw1PosX = 4;
constexpr int kMw2PosX = 6;

// The values the merge works with: the facility record loaded last, the sample time, the sums.
struct MergeState {
  double time = 0;  // time stamp of the sample loaded last
  // The facility record loaded last. A record number outside the file loads nothing, so these
  // keep their values; before the first load they are 0.
  double time2 = 0, ic1 = 0, ic2 = 0, energy = 0, intensity = 0, ionsort = 0;
  std::array<double, 8> mw{};
  // Sums over the records of the current sample; after the division they are the written values.
  double ic1_avg = 0, ic2_avg = 0;
  std::array<double, 8> mw_avg{};
};

// A column of values read from a branch: sized without clearing, the decoding fills it.
using Column = rootlite::UninitializedVector<double>;

// Every value of the one-leaf branch `name` of `tree`, entry after entry, decoded a basket at a
// time. Empty when the tree has no such branch; nothing when an entry cannot be read (the layer
// said which).
std::optional<Column> ReadColumn(TTree& tree, const char* name) {
  Column values;
  TBranch* const branch = tree.GetBranch(name);
  if (!branch || branch->GetListOfLeaves()->GetEntriesFast() != 1) return values;
  const auto* leaf = static_cast<const TLeaf*>(branch->GetListOfLeaves()->At(0));
  const Long64_t n = branch->GetEntries();
  values.resize(static_cast<size_t>(n));
  for (Long64_t at = 0; at < n;) {
    const uint8_t* data = nullptr;
    Long64_t count = 0;
    Int_t stride = 0;
    const Int_t got = branch->GetEntriesInPlace(at, n - at, &data, &count, &stride);
    if (got > 0 && leaf->DecodeColumn(data, static_cast<size_t>(count), static_cast<size_t>(stride), &values[at])) {
      at += count;
      continue;
    }
    // Entries not laid out in place: one at a time, into the leaf's own value.
    if (got < 0 || branch->GetEntry(at) <= 0) return std::nullopt;
    values[static_cast<size_t>(at++)] = leaf->GetValue(0);
  }
  return values;
}

// ReadColumn of each of `names`, the branches decoded side by side on the layer's threads when
// they all hold the tree's entries as doubles; otherwise one after another, which says what
// could not be read.
std::optional<std::vector<Column>> ReadColumns(TTree& tree, const std::vector<const char*>& names) {
  std::vector<Column> columns(names.size());
  std::vector<TBranch*> branches;
  std::vector<Double_t*> into;
  const Long64_t n = tree.GetEntries();
  for (size_t k = 0; k < names.size(); ++k) {
    TBranch* const branch = tree.GetBranch(names[k]);
    if (!branch || branch->GetEntries() != n) break;
    columns[k].resize(static_cast<size_t>(n));
    branches.push_back(branch);
    into.push_back(columns[k].data());
  }
  if (branches.size() == names.size() && rootlite::ReadBranchColumns(branches, 0, n, into)) return columns;
  for (size_t k = 0; k < names.size(); ++k) {
    std::optional<Column> column = ReadColumn(tree, names[k]);
    if (!column) return std::nullopt;
    columns[k] = std::move(*column);
  }
  return columns;
}

// The facility columns the merge loads, in the order of MergeState's record values.
constexpr int kRecordColumns = 14;
constexpr const char* kRecordColumnNames[kRecordColumns] = {
    "TIME2",    "IC1",      "IC2",      "MW1_FOCUSX", "MW1_FOCUSY", "MW2_FOCUSX", "MW2_FOCUSY",
    "MW1_POSX", "MW1_POSY", "MW2_POSX", "MW2_POSY",   "ENERGY",     "INTENSITY",  "ION-SORT"};

// What the merge walks: the sample times of the detector tree and the facility records, each
// read once, a column at a time. A text file that could not be read leaves its tree without
// columns: then there is nothing to read (no sample times, or no records).
struct MergeInput {
  Column times;
  std::vector<Column> records;  // kRecordColumns columns
  Long64_t loadable = 0;        // record numbers that can be loaded: those every column holds
  Long64_t nevents2 = 0;        // entries of the facility tree
};

// Nothing when an entry of either tree could not be read (the layer said which): the merged
// values would then be unknown.
std::optional<MergeInput> ReadMergeInput(TTree& t, TTree& t2) {
  MergeInput in;
  std::optional<Column> times = ReadColumn(t, "time");
  if (!times) return std::nullopt;
  in.times = std::move(*times);
  std::optional<std::vector<Column>> records =
      ReadColumns(t2, std::vector<const char*>(kRecordColumnNames, kRecordColumnNames + kRecordColumns));
  if (!records) return std::nullopt;
  in.records = std::move(*records);
  in.nevents2 = t2.GetEntries();
  in.loadable = t2.GetListOfBranches()->GetEntriesFast() > 0 ? in.nevents2 : 0;
  for (const Column& column : in.records) in.loadable = std::min(in.loadable, static_cast<Long64_t>(column.size()));
  return in;
}

// Appends the 13 merged branches to the detector tree `t` and fills them, sample by sample, from
// the facility records of `in`. One cursor walks the records forward only: each record is taken
// up in the loop of the first sample whose shifted time lies beyond the record loaded before it.
// The chamber test looks at that earlier record while the values added are those at the cursor;
// the wire-chamber test looks at the cursor's record and adds the record `mwoffset` further on.
void MergeFacilityRecords(TTree& t, const MergeInput& in, const MergeParameters& p, MergeState& s, std::ostream& out) {
  double* const recordValues[kRecordColumns] = {&s.time2, &s.ic1,   &s.ic2,   &s.mw[0],  &s.mw[1],
                                                &s.mw[2], &s.mw[3], &s.mw[4], &s.mw[5],  &s.mw[6],
                                                &s.mw[7], &s.energy, &s.intensity, &s.ionsort};
  const std::vector<Column>& records = in.records;
  const Long64_t loadable = in.loadable;
  // Loading a record outside the file loads nothing: the values of the record loaded before stay.
  // The walk loads the cursor's record again after each look elsewhere: the values in hand are
  // those of `loaded` until another record is loaded.
  Long64_t loaded = -1;
  const auto loadRecord = [&](Long64_t entry) {
    if (entry < 0 || entry >= loadable || entry == loaded) return;
    for (int k = 0; k < kRecordColumns; ++k) *recordValues[k] = records[k][static_cast<size_t>(entry)];
    loaded = entry;
  };

  double* const mergedValues[13] = {&s.ic1_avg,   &s.ic2_avg,   &s.mw_avg[0], &s.mw_avg[1], &s.mw_avg[2],
                                    &s.mw_avg[3], &s.mw_avg[4], &s.mw_avg[5], &s.mw_avg[6], &s.mw_avg[7],
                                    &s.energy,    &s.intensity, &s.ionsort};
  std::array<TBranch*, 13> merged{};
  for (int k = 0; k < 13; ++k)
    merged[k] = t.Branch(kMergedBranches[k], mergedValues[k], Form("%s/D", kMergedBranches[k]), 32000);
  // The merged values reach their branches a group of samples at a time, in the form baskets
  // store them: the same baskets as one Fill per branch and sample, without the pass over the 13
  // branches for every sample.
  constexpr Long64_t kGroup = 512;
  // A branch's slot is a cache line longer than its values: 13 slots 4 kB apart would share the
  // same few cache sets, and each sample stores into all of them.
  constexpr Long64_t kSlot = kGroup + 8;
  std::vector<uint8_t> staged(13 * kSlot * sizeof(double));
  Long64_t grouped = 0;
  const auto stage = [&] {
    for (int k = 0; k < 13; ++k)
      rootlite::StoreBigEndian<double>(staged.data() + (k * kSlot + grouped) * sizeof(double),
                                       reinterpret_cast<const char*>(mergedValues[k]));
    ++grouped;
  };
  const auto fillGroup = [&] {
    for (int k = 0; k < 13; ++k) merged[k]->FillEncoded(staged.data() + k * kSlot * sizeof(double), grouped);
    grouped = 0;
  };

  // Record 0 is never used: the cursor starts at record 1.
  Long64_t currentEntryTree2 = 1;
  const Long64_t nevents = static_cast<Long64_t>(in.times.size());
  const Long64_t nevents2 = in.nevents2;
  s.time2 = 0;
  loadRecord(currentEntryTree2);

  rootlite::ProgressBar bar("runmerge: merging", nevents, "samples");
  for (Long64_t i = 0; i < nevents; ++i) {
    s.time = in.times[static_cast<size_t>(i)];
    // Every line printed below falls on a multiple of 2000: the bar makes room for it.
    if (i % 2000 == 0) bar.Clear();
    if (i % 10000 == 0)
      out << Form("merging event %lld ,", i) << Form("Time %f \n", s.time)
          << Form("Entry solwen %lld ,", currentEntryTree2) << Form("Time solwen %f \n", s.time2);
    int count = 0;   // chamber records with a positive IC1 reading
    int count2 = 0;  // wire-chamber records taken
    while (s.time2 < s.time + p.timeoffset && currentEntryTree2 < nevents2) {
      if (s.time2 - s.time - p.timeoffset > p.timewindow) {
        loadRecord(currentEntryTree2);
        if (s.ic1 > 0) s.ic1_avg += s.ic1;
        if (s.ic2 > 0) s.ic2_avg += s.ic2;
        if (s.ic1 > 0) ++count;
      }
      loadRecord(currentEntryTree2);
      if (s.time2 - s.time - p.timeoffset2 > p.timewindow2) {
        // Beyond either end of the file nothing loads and the cursor's record is taken.
        loadRecord(currentEntryTree2 + p.mwoffset);
        for (int k = 0; k < 8; ++k) s.mw_avg[k] += s.mw[k];
        if (i % 2000 == 0)
          out << Form("%i %2.3f %2.3f  %2.3f  %2.3f  %2.3f %2.3f %i \n", count2, s.mw[kMw1PosX], s.mw[kMw2PosX],
                      s.time2, s.time, p.timeoffset, s.time2 - s.time - p.timeoffset, p.mwoffset);
        ++count2;
      }
      loadRecord(currentEntryTree2);
      ++currentEntryTree2;
    }
    if (count2 > 0)
      for (double& sum : s.mw_avg) sum /= count2;
    // IC2 is normalised by the records with a positive IC1: without any, its sum stays undivided.
    if (count > 0) {
      s.ic1_avg /= count;
      s.ic2_avg /= count;
    }
    if (i % 2000 == 0) out << s.mw_avg[kMw1PosX] << " " << s.mw_avg[kMw2PosX] << "\n";
    stage();
    if (grouped == kGroup) fillGroup();
    s.ic1_avg = 0;
    s.ic2_avg = 0;
    s.mw_avg.fill(0);
    bar.Update(i + 1);
  }
  if (grouped > 0) fillGroup();
}

// Writes the baskets of the detector tree's branches `detector` into `file` on a thread of
// their own while the merge goes on: their records come first in the file, before those of the
// merged branches, so the file is the same as when the tree's Write writes them all. Their
// memory copies go as they are written (the detector columns are not read again), so the
// records in memory at the end are only the merged ones.
class DetectorBasketsAhead {
 public:
  DetectorBasketsAhead(std::vector<TBranch*> detector, TFile& file) : fDetector(std::move(detector)), fFile(file) {
    // Their last baskets are closed here, as the tree's Write would close them; records still
    // being compressed for the file (the facility tree's) are placed before them, on this thread.
    for (TBranch* branch : fDetector) {
      branch->FlushBaskets();
      branch->CompletePending();
    }
    if (TFile::PendingRecords* pending = fFile.GetPendingRecords()) pending->PlaceAll();
    if (ROOT::GetThreadPoolSize() > 1) fWriter = std::thread([this] { WriteAll(); });
    else WriteAll();
  }
  ~DetectorBasketsAhead() { Wait(); }
  // Whether every record was written (each failure has been reported).
  bool Wait() {
    if (fWriter.joinable()) fWriter.join();
    return fWritten;
  }

 private:
  void WriteAll() {
    for (TBranch* branch : fDetector)
      if (!branch->WriteStoredBasketsAhead(&fFile, kTRUE)) fWritten = false;
  }

  std::vector<TBranch*> fDetector;
  TFile& fFile;
  bool fWritten = true;
  std::thread fWriter;  // last: starts once the rest is there
};

}  // namespace

int Convert(int argc, const char* const argv[], const Settings& settings, std::ostream& out) {
  MergeParameters p;
  if (argc == 7) {
    p.timeoffset = LenientDouble(argv[2]);
    p.mwoffset = LenientInt(argv[3]);
    p.timewindow = LenientDouble(argv[4]);
    p.timeoffset2 = LenientDouble(argv[5]);
    p.timewindow2 = LenientDouble(argv[6]);
    out << Form("Time offsets: %f %f\n", p.timeoffset, p.timeoffset2);
  } else if (argc == 2) {
    out << Form("Default timeoffsets:%f\n", p.timeoffset) << Form("Default mwoffset:%i\n", p.mwoffset);
  } else {
    out << "./runmerge PiN_run32.csv \n"
        << "or\n"
        << "./runmerge PiN_run32.csv -0.25 2 -0.312 -0.21 0.05\n";
    return 1;
  }

  const std::optional<RunDatabase> database = ReadRunDatabase(settings.dbasename);

  const std::string fname = argv[1];
  if (!EndsWith(fname, settings.ext)) {
    Warning("runmerge", "%s does not end in \"%s\": not a detector recording, nothing converted", fname.c_str(),
            settings.ext.c_str());
    return 0;
  }

  MergeState state;  // declared before the trees bound to it
  // The detector tree stays in memory (not in any file) until it is written at the end.
  gROOT->cd();
  TTree* t = new TTree("t", "t", 99);
  out << fname << "\n";
  const std::string recording = settings.dirname + fname;
  // A recording that cannot be read (a mistyped path, say) converts to nothing: no run tree is
  // written, and an earlier one of the run stays as it was.
  if (!IsReadableFile(recording)) {
    Error("runmerge", "cannot read the detector recording %s: nothing is converted, no run tree is written",
          recording.c_str());
    delete t;
    return 1;
  }
  t->ReadFile(recording.c_str(), DetectorDescriptor().c_str(), '\t');
  // An empty recording still gives its (empty) run tree.
  bool failed = false;
  if (t->GetEntries() == 0) Warning("runmerge", "no samples read from the detector recording %s", recording.c_str());

  // The run tree file is made before the database decides whether to merge; it replaces an
  // earlier one when it is closed complete.
  const std::string tag = argc == 7 ? argv[2] : "";
  std::string outputname = settings.outputdirname + fname;
  outputname.replace(outputname.size() - settings.ext.size(), settings.ext.size(), tag + ".root");
  TFile* outfile = new TFile(outputname.c_str(), "recreate", "", 1);
  if (outfile->IsZombie()) {
    delete outfile;
    delete t;
    return 1;
  }
  outfile->cd();
  TTree* t2 = new TTree("t2", "t2", 99);

  const std::string runname = fname.substr(0, fname.size() - settings.ext.size());
  std::string value;
  if (!database) {
    Warning("runmerge", "cannot read the run database %s: no facility records are merged", settings.dbasename.c_str());
  } else if (const auto found = database->find(runname); found != database->end()) {
    value = found->second;
  } else {
    Warning("runmerge", "run %s is not in the run database %s: no facility records are merged", runname.c_str(),
            settings.dbasename.c_str());
  }
  if (value == "nothing") {
    Error("runmerge", "run %s has no facility data (\"nothing\" in %s): %s is left empty", runname.c_str(),
          settings.dbasename.c_str(), outputname.c_str());
    outfile->Close();
    delete outfile;
    delete t;
    return 1;
  }

  out << value << "\n";
  const std::string facility = settings.dirCsv + value + ".csv";
  out << Form("name1: %s , name2: %s\n", runname.c_str(), facility.c_str());
  t2->ReadFile(facility.c_str(), kFacilityDescriptor, '\t');
  if (!value.empty() && t2->GetEntries() < 2)
    Warning("runmerge", "%s holds fewer than two records (the first is never used): no facility records are merged",
            facility.c_str());

  const std::optional<MergeInput> input = ReadMergeInput(*t, *t2);
  if (!input) {
    Error("runmerge",
          "samples or facility records of run %s could not be read back: its merged values are not known, %s is not "
          "written",
          runname.c_str(), outputname.c_str());
    rootlite::io::AbandonOutput(*outfile);
    delete outfile;
    delete t;
    return 1;
  }
  {
    std::vector<TBranch*> detector;
    for (TObject* branch : *t->GetListOfBranches()) detector.push_back(static_cast<TBranch*>(branch));
    DetectorBasketsAhead ahead(std::move(detector), *outfile);
    MergeFacilityRecords(*t, *input, p, state, out);
    if (!ahead.Wait()) failed = true;
  }

  outfile->cd();
  if (t->Write() <= 0) failed = true;
  outfile->Close();
  if (outfile->GetWriteError()) failed = true;
  delete outfile;
  delete t;
  return failed ? 1 : 0;
}

}  // namespace runmerge
