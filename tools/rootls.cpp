// rootls: look into ROOT files without ROOT, as ROOT's own rootls does.
//
//   rootls [-1] [-l] [-t] [-r] FILE[:PATH]...
//       PATH is a directory (its keys are listed), an object ("h1", "dir/h1", "h1;2"), or a
//       pattern with the shell's wildcards ("h*", "dir*/h?", "*"); matching directories have their
//       keys listed. Without -l the names are listed, in columns on a terminal; -1 one a line.
//   -l  long form, ROOT's columns: class, date, name;cycle, "title"
//       (--sizes adds a header and the stored and object sizes, compression ratio and position)
//   -t  long form, and every tree lists its branches: leaves, leaf types, entries
//   -r  descend into subdirectories
//   rootls --streamers FILE      the class layouts of the file's StreamerInfo record
//   rootls --json FILE NAME      one object as JSON, members named as ROOT names them (objects of
//                                classes the layer has no class for are read by the layout the
//                                file describes; --record forces that way); a tree gives its
//                                entries, branches and leaves with their types
//   rootls --scan FILE TREE [BRANCH...]
//                                the values of every entry, one line each, tab-separated; in text
//                                values \\ \t \n \r stand for backslash, tab, newline, return
//
// Exit status: 0 on success, 1 when a file, directory or object cannot be read or a pattern
// matches nothing, 2 for a wrong command line.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "JsonWriter.h"
#include "KeyMatch.h"
#include "StreamerRecord.h"
#include "TError.h"
#include "TFile.h"
#include "TKey.h"
#include "TLeaf.h"
#include "TStreamerInfo.h"
#include "TTree.h"

namespace {
using rootlite::io::IsDirectoryClass;
using rootlite::io::IsTreeClass;
using rootlite::io::NameCycle;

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
        const bool array = leaf->HasVariableLength() || (leaf->GetLenStatic() > 1 && leaf->GetTypeLetter() != 'C');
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

struct Listing {
  bool oneColumn = false, longForm = false, trees = false, recursive = false, sizes = false;
};

// The key's date as ROOT's rootls writes it: "Dec 05 14:03 2026".
std::string KeyDate(const TKey* k) {
  static const char* const months[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const TDatime& d = k->GetDatime();
  const int month = d.GetMonth() >= 1 && d.GetMonth() <= 12 ? d.GetMonth() : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%s %02d %02d:%02d %d", months[month], d.GetDay(), d.GetHour(), d.GetMinute(),
                d.GetYear());
  return text;
}

std::vector<TKey*> KeysOf(TDirectory* dir) {
  std::vector<TKey*> keys;
  if (TList* list = dir->GetListOfKeys())
    for (TObject* o : *list) keys.push_back(static_cast<TKey*>(o));
  return keys;
}

size_t TerminalWidth() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0)
    return static_cast<size_t>(std::atoi(columns));
  return 80;
}

// Names in columns filled top to bottom, as ls does on a terminal.
void PrintColumns(const std::vector<std::string>& names, const std::string& indent) {
  size_t widest = 1;
  for (const std::string& n : names) widest = std::max(widest, n.size());
  const size_t width = TerminalWidth() > indent.size() ? TerminalWidth() - indent.size() : 1;
  const size_t columns = std::max<size_t>(1, (width + 2) / (widest + 2));
  const size_t rows = (names.size() + columns - 1) / columns;
  for (size_t r = 0; r < rows; ++r) {
    std::string line = indent;
    for (size_t c = 0; c < columns; ++c) {
      const size_t i = c * rows + r;
      if (i >= names.size()) break;
      if (c > 0) line.append(widest + 2 - names[i - rows].size(), ' ');
      line += names[i];
    }
    std::printf("%s\n", line.c_str());
  }
}

void ListKeys(TDirectory* dir, const std::vector<TKey*>& keys, const Listing& how, const std::string& indent);

void ListDirectory(TDirectory* dir, const Listing& how, const std::string& indent) {
  ListKeys(dir, KeysOf(dir), how, indent);
}

// Subdirectories that could not be read (the layer said why): the listing is incomplete.
int gUnreadableDirectories = 0;

// Below a key: a subdirectory's keys (-r), a tree's branches (-t).
void ListBelow(TDirectory* dir, const TKey* k, const Listing& how, const std::string& indent) {
  if (how.recursive && IsDirectoryClass(k->GetClassName())) {
    if (auto* sub = dynamic_cast<TDirectory*>(dir->Get(NameCycle(k).c_str()))) ListDirectory(sub, how, indent + "  ");
    else ++gUnreadableDirectories;
  }
  if (how.trees && IsTreeClass(k->GetClassName())) {
    if (auto* tree = dynamic_cast<TTree*>(dir->Get(NameCycle(k).c_str()))) ListTree(tree, indent + "  ");
  }
}

void ListKeys(TDirectory* dir, const std::vector<TKey*>& keys, const Listing& how, const std::string& indent) {
  if (!how.longForm) {
    // Names only, each once (the highest cycle comes first in a key list).
    std::vector<const TKey*> unique;
    std::set<std::string> seen;
    for (const TKey* k : keys)
      if (seen.insert(k->GetName()).second) unique.push_back(k);
    if (!how.oneColumn && !how.recursive && isatty(STDOUT_FILENO)) {
      std::vector<std::string> names;
      for (const TKey* k : unique) names.emplace_back(k->GetName());
      PrintColumns(names, indent);
      return;
    }
    for (const TKey* k : unique) {
      std::printf("%s%s\n", indent.c_str(), k->GetName());
      ListBelow(dir, k, how, indent);
    }
    return;
  }
  size_t classWidth = how.sizes ? 5 : 0, nameWidth = how.sizes ? 10 : 0;
  for (const TKey* k : keys) {
    classWidth = std::max(classWidth, std::strlen(k->GetClassName()));
    nameWidth = std::max(nameWidth, NameCycle(k).size());
  }
  const int cw = static_cast<int>(classWidth), nw = static_cast<int>(nameWidth);
  if (how.sizes && !keys.empty())
    std::printf("%s%-*s  %-17s  %-*s  %9s %9s %6s %12s  %s\n", indent.c_str(), cw, "CLASS", "DATE", nw, "NAME;CYCLE",
                "STORED", "OBJECT", "RATIO", "POSITION", "TITLE");
  for (const TKey* k : keys) {
    const std::string title = std::string("\"") + k->GetTitle() + "\"";
    if (how.sizes) {
      const int stored = k->GetNbytes() - k->GetKeylen();
      const double ratio = k->GetObjlen() > 0 && stored > 0 ? double(k->GetObjlen()) / stored : 1.0;
      std::printf("%s%-*s  %s  %-*s  %9d %9d %6.2f %12lld  %s\n", indent.c_str(), cw, k->GetClassName(),
                  KeyDate(k).c_str(), nw, NameCycle(k).c_str(), k->GetNbytes(), k->GetObjlen(), ratio,
                  static_cast<long long>(k->GetSeekKey()), title.c_str());
    } else {
      std::printf("%s%-*s  %s  %-*s  %s\n", indent.c_str(), cw, k->GetClassName(), KeyDate(k).c_str(), nw,
                  NameCycle(k).c_str(), title.c_str());
    }
    ListBelow(dir, k, how, indent);
  }
}

// Lists one FILE[:PATH] argument; false when it could not be read or matched nothing.
bool ListArgument(const std::string& arg, const Listing& how) {
  const auto [fileName, path] = rootlite::io::SplitFileAndPath(arg);
  std::unique_ptr<TFile> file(TFile::Open(fileName.c_str(), "READ"));
  if (!file || !file->IsOpen()) {
    std::fprintf(stderr, "rootls: %s: cannot be read as a ROOT file\n", fileName.c_str());
    return false;
  }
  const rootlite::io::KeyMatches found = rootlite::io::MatchKeys(file.get(), path);
  if (found.objects.empty() && found.directories.empty()) {
    std::fprintf(stderr, "rootls: %s: nothing matches %s\n", fileName.c_str(), path.c_str());
    return false;
  }
  const int unreadableBefore = gUnreadableDirectories;
  std::vector<TKey*> objects;
  TDirectory* objectDir = nullptr;
  for (const auto& [dir, where, keys] : found.objects) {
    // Objects of different directories are listed each with its directory.
    if (objectDir && dir != objectDir) {
      ListKeys(objectDir, objects, how, "");
      objects.clear();
    }
    objectDir = dir;
    objects.insert(objects.end(), keys.begin(), keys.end());
  }
  if (objectDir) ListKeys(objectDir, objects, how, "");
  const bool headed = found.directories.size() + (found.objects.empty() ? 0 : 1) > 1;
  bool first = found.objects.empty();
  for (const auto& [dir, where] : found.directories) {
    if (headed) {
      std::printf("%s%s :\n", first ? "" : "\n", where.empty() ? fileName.c_str() : where.c_str());
      first = false;
    }
    ListDirectory(dir, how, "");
  }
  return gUnreadableDirectories == unreadableBefore;
}

int ShowStreamers(TFile* f) {
  if (TList* infos = f->GetStreamerInfoList())
    for (TObject* o : *infos) {
      if (auto* info = dynamic_cast<TStreamerInfo*>(o)) info->ls();
      else std::printf("%s %s\n", o->ClassName(), o->GetName());
    }
  return 0;
}

int ShowJson(TFile* f, const std::string& file, const std::string& name, bool byRecord) {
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
  rootlite::JsonWriter w;
  if (key && (byRecord || !TClass::GetClass(key->GetClassName()))) {
    std::unique_ptr<rootlite::io::Record> rec = rootlite::io::ReadKeyAsRecord(key);
    if (!rec) return 1;
    w.BeginObject(rec->ClassName().c_str());
    rec->DumpJSON(w);
  } else {
    TObject* obj = f->Get(name.c_str());
    if (!obj) {
      std::fprintf(stderr, "rootls: %s: no readable object %s\n", file.c_str(), name.c_str());
      return 1;
    }
    w.BeginObject(obj->ClassName());
    obj->DumpJSON(w);
  }
  w.EndObject();
  std::printf("%s\n", w.str().c_str());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  Listing how;
  bool streamers = false, json = false, byRecord = false, scan = false;
  std::vector<std::string> args;
  commandline::CommandLine cli("rootls", "The keys, trees and objects of ROOT files, as ROOT's rootls lists them.",
                               "[-1ltr] [--sizes] FILE[:PATH]...  |  --streamers FILE  |  --json FILE NAME  |  "
                               "--scan FILE TREE [BRANCH...]");
  cli.Flag("-1,--oneColumn", how.oneColumn, "one name a line (the form when not writing to a terminal)");
  cli.Flag("-l,--longListing", how.longForm, "long form: class, date, name;cycle, \"title\"");
  cli.Flag("--sizes", how.sizes, "with -l: a header, stored and object sizes, compression ratio, position");
  cli.Flag("-t,--treeListing", how.trees, "long form, and trees list their branches, leaf types, entries");
  cli.Flag("-r,--recursiveListing", how.recursive, "descend into subdirectories");
  cli.Flag("--streamers", streamers, "FILE: the class layouts of the file's StreamerInfo record");
  cli.Flag("--json", json, "FILE NAME[;CYCLE]: one object as JSON");
  cli.Flag("--record", byRecord, "FILE NAME: as --json, read by the layout the file describes");
  cli.Flag("--scan", scan,
           "FILE TREE [BRANCH...]: every entry of a tree, one a line, tab-separated; in text values "
           "\\\\ \\t \\n \\r stand for backslash, tab, newline, carriage return");
  cli.Arguments("FILE", args, "FILE[:PATH], PATH a directory, object or pattern (h*, dir/h?)");
  cli.Footer("Exit status: 0 done, 1 a file, directory or object cannot be read, 2 a wrong command line.");
  // ROOT's "-1" is an option here, not the number the helper takes it for.
  std::vector<const char*> options(argv, argv + argc);
  for (size_t i = 1; i < options.size() && std::strcmp(options[i], "--") != 0; ++i)
    if (std::strcmp(options[i], "-1") == 0) options[i] = "--oneColumn";
  if (const int status = cli.Parse(argc, options.data()); status != commandline::CommandLine::kRun) return status;
  if (args.empty()) return cli.Refuse("no FILE given");
  json = json || byRecord;
  how.longForm = how.longForm || how.trees || how.sizes;

  if (streamers || json || scan) {
    const size_t wanted = streamers ? 1 : 2;
    if (args.size() < wanted || (!scan && args.size() > wanted))
      return cli.Refuse(streamers ? "--streamers takes one FILE" : scan ? "--scan takes FILE TREE [BRANCH...]"
                                                                        : "--json takes FILE NAME");
    std::unique_ptr<TFile> f(TFile::Open(args[0].c_str(), "READ"));
    if (!f) return 1;
    if (streamers) return ShowStreamers(f.get());
    if (json) return ShowJson(f.get(), args[0], args[1], byRecord);
    auto* tree = dynamic_cast<TTree*>(f->Get(args[1].c_str()));
    if (!tree) {
      std::fprintf(stderr, "rootls: %s: no readable tree %s\n", args[0].c_str(), args[1].c_str());
      return 1;
    }
    return ScanTree(tree, std::vector<std::string>(args.begin() + 2, args.end()));
  }

  int status = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args.size() > 1) std::printf("%s%s :\n", i ? "\n" : "", args[i].c_str());
    if (!ListArgument(args[i], how)) status = 1;
    std::fflush(stdout);
  }
  return status;
}
