// rootls: look into ROOT files without ROOT.
//
//   rootls FILE[:DIR]            keys: class, name;cycle, title
//   rootls -l FILE[:DIR]         long form: date, stored and object sizes, position
//   rootls -r FILE               descend into subdirectories
//   rootls --streamers FILE      the class layouts of the file's StreamerInfo record
//   rootls --json FILE NAME      one object as JSON, members named as ROOT names them (objects of
//                                classes the layer has no class for are read by the layout the
//                                file describes; --record forces that way); a tree gives its
//                                entries, branches and leaves with their types
//   rootls -t FILE[:DIR]         trees also list their branches: leaves, leaf types, entries
//   rootls --scan FILE TREE [BRANCH...]
//                                the values of every entry, one line each, tab-separated
//
// Exit status: 0 on success, 1 when the file or the object cannot be read.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "StreamerRecord.h"
#include "TError.h"
#include "TFile.h"
#include "TKey.h"
#include "TLeaf.h"
#include "TStreamerInfo.h"
#include "TTree.h"

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: rootls [-l] [-r] [-t] FILE[:DIR]\n"
               "       rootls --streamers FILE\n"
               "       rootls --json FILE NAME[;CYCLE]\n"
               "       rootls --scan FILE TREE [BRANCH...]\n"
               "         (one entry a line, tab-separated; in text values \\\\ \\t \\n \\r stand for\n"
               "          backslash, tab, newline, carriage return)\n");
}

// One line per branch: name, leaves with their types ("x/D", "a[n]/F", "s/C"), entries.
void ListTree(TTree* tree, const std::string& indent) {
  for (TObject* o : *tree->GetListOfBranches()) {
    auto* branch = static_cast<TBranch*>(o);
    std::string leaves;
    for (TObject* l : *branch->GetListOfLeaves()) {
      auto* leaf = static_cast<TLeaf*>(l);
      if (!leaves.empty()) leaves += ':';
      leaves += std::string(leaf->GetTitle()) + "/" + leaf->GetTypeLetter() + " (" + leaf->GetTypeName() + ")";
    }
    std::printf("%s%-24s %-40s %lld entries\n", indent.c_str(), branch->GetName(), leaves.c_str(), branch->GetEntries());
  }
}

// A text value as one field of one line: backslash, tab, newline and carriage return written as
// \\, \t, \n and \r, so that tabs separate columns and every entry stays on its line.
std::string EscapedForScan(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Every entry of the chosen branches (all by default): a header of columns ("branch" or
// "branch.leaf"), then one line per entry; arrays as [a,b,...].
int ScanTree(TTree* tree, const std::vector<std::string>& names) {
  std::vector<TBranch*> branches;
  if (names.empty()) {
    for (TObject* o : *tree->GetListOfBranches()) branches.push_back(static_cast<TBranch*>(o));
  } else {
    for (const std::string& n : names) {
      TBranch* b = tree->GetBranch(n.c_str());
      if (!b) {
        std::fprintf(stderr, "rootls: tree %s has no branch %s\n", tree->GetName(), n.c_str());
        return 1;
      }
      branches.push_back(b);
    }
  }
  std::string header = "entry";
  for (TBranch* b : branches) {
    const Int_t nleaves = b->GetListOfLeaves()->GetEntriesFast();
    for (TObject* l : *b->GetListOfLeaves())
      header += std::string("\t") + (nleaves == 1 ? b->GetName() : std::string(b->GetName()) + "." + l->GetName());
  }
  std::printf("%s\n", header.c_str());
  std::string line;
  for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
    line = std::to_string(i);
    for (TBranch* b : branches) {
      if (b->GetEntry(i, 1) < 0) return 1;
      for (TObject* l : *b->GetListOfLeaves()) {
        auto* leaf = static_cast<TLeaf*>(l);
        line += '\t';
        const bool array = leaf->GetLeafCount() || (leaf->GetLenStatic() > 1 && leaf->GetTypeLetter() != 'C');
        if (!array) {
          line += leaf->GetTypeLetter() == 'C' ? EscapedForScan(leaf->GetValueString(0)) : leaf->GetValueString(0);
          continue;
        }
        line += '[';
        for (Int_t k = 0; k < leaf->GetNdata(); ++k) line += (k ? "," : "") + leaf->GetValueString(k);
        line += ']';
      }
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

void ListKeys(TDirectory* dir, bool longForm, bool recursive, bool trees, const std::string& indent) {
  TList* keys = dir->GetListOfKeys();
  if (!keys) return;
  for (TObject* o : *keys) {
    auto* k = static_cast<TKey*>(o);
    if (longForm) {
      double ratio = k->GetObjlen() > 0 ? double(k->GetObjlen()) / double(k->GetNbytes() - k->GetKeylen()) : 1.0;
      std::printf("%s%-16s %s %-24s %-40s %9d %9d %6.2f %12lld\n", indent.c_str(), k->GetClassName(),
                  k->GetDatime().AsSQLString(), (std::string(k->GetName()) + ";" + std::to_string(k->GetCycle())).c_str(),
                  (std::string("\"") + k->GetTitle() + "\"").c_str(), k->GetNbytes(), k->GetObjlen(), ratio, k->GetSeekKey());
    } else {
      std::printf("%s%-16s %-24s \"%s\"\n", indent.c_str(), k->GetClassName(),
                  (std::string(k->GetName()) + ";" + std::to_string(k->GetCycle())).c_str(), k->GetTitle());
    }
    if (recursive && std::strcmp(k->GetClassName(), "TDirectory") == 0) {
      if (auto* sub = dynamic_cast<TDirectory*>(dir->Get((std::string(k->GetName()) + ";" + std::to_string(k->GetCycle())).c_str())))
        ListKeys(sub, longForm, recursive, trees, indent + "  ");
    }
    if (trees && std::strcmp(k->GetClassName(), "TTree") == 0) {
      if (auto* tree = dynamic_cast<TTree*>(dir->Get((std::string(k->GetName()) + ";" + std::to_string(k->GetCycle())).c_str())))
        ListTree(tree, indent + "  ");
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  bool longForm = false, recursive = false, streamers = false, json = false, byRecord = false, trees = false,
       scan = false;
  std::string file, name;
  std::vector<std::string> branchNames;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-l") longForm = true;
    else if (a == "-r") recursive = true;
    else if (a == "--streamers") streamers = true;
    else if (a == "--json") json = true;
    else if (a == "-t") trees = true;
    else if (a == "--scan") scan = true;
    else if (a == "--record") json = byRecord = true;
    else if (a == "-h" || a == "--help") { Usage(); return 0; }
    else if (file.empty()) file = a;
    else if (name.empty()) name = a;
    else if (scan) branchNames.push_back(a);
    else { Usage(); return 1; }
  }
  if (file.empty() || ((json || scan) && name.empty())) {
    Usage();
    return 1;
  }
  std::string dirPath;
  size_t colon = file.find(':');
  if (colon != std::string::npos && !json && !scan) {
    dirPath = file.substr(colon + 1);
    file.resize(colon);
  }
  TFile* f = TFile::Open(file.c_str(), "READ");
  if (!f) return 1;
  int status = 0;
  if (streamers) {
    if (TList* infos = f->GetStreamerInfoList())
      for (TObject* o : *infos) {
        if (auto* info = dynamic_cast<TStreamerInfo*>(o)) info->ls();
        else std::printf("%s %s\n", o->ClassName(), o->GetName());
      }
  } else if (scan) {
    auto* tree = dynamic_cast<TTree*>(f->Get(name.c_str()));
    if (!tree) {
      std::fprintf(stderr, "rootls: %s: no readable tree %s\n", file.c_str(), name.c_str());
      status = 1;
    } else {
      status = ScanTree(tree, branchNames);
    }
  } else if (json) {
    TKey* key = nullptr;
    {
      std::string n = name;
      Short_t cycle = 9999;
      size_t semi = n.rfind(';');
      if (semi != std::string::npos) {
        cycle = static_cast<Short_t>(std::atoi(n.c_str() + semi + 1));
        n.resize(semi);
      }
      size_t slash = n.rfind('/');
      TDirectory* dir = slash == std::string::npos ? f : f->GetDirectory(n.substr(0, slash).c_str());
      if (dir) key = dir->GetKey(n.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), cycle);
    }
    if (key && (byRecord || !TClass::GetClass(key->GetClassName()))) {
      std::unique_ptr<rootlite::io::Record> rec = rootlite::io::ReadKeyAsRecord(key);
      if (!rec) {
        status = 1;
      } else {
        rootlite::JsonWriter w;
        w.BeginObject(rec->ClassName().c_str());
        rec->DumpJSON(w);
        w.EndObject();
        std::printf("%s\n", w.str().c_str());
      }
      delete f;
      return status;
    }
    TObject* obj = f->Get(name.c_str());
    if (!obj) {
      std::fprintf(stderr, "rootls: %s: no readable object %s\n", file.c_str(), name.c_str());
      status = 1;
    } else {
      rootlite::JsonWriter w;
      w.BeginObject(obj->ClassName());
      obj->DumpJSON(w);
      w.EndObject();
      std::printf("%s\n", w.str().c_str());
    }
  } else {
    TDirectory* dir = dirPath.empty() ? f : f->GetDirectory(dirPath.c_str());
    if (!dir) {
      std::fprintf(stderr, "rootls: %s: no directory %s\n", file.c_str(), dirPath.c_str());
      status = 1;
    } else {
      ListKeys(dir, longForm, recursive, trees, "");
    }
  }
  delete f;
  return status;
}
