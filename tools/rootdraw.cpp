// rootdraw: pictures of the objects of ROOT files, as ROOT's rootprint makes them, drawn as the
// ROOT web viewer draws them (jsroot under node; PNG, PDF and PostScript through rsvg-convert).
//
//   rootdraw [-d DIR] [-o FILE] [-f FORMAT] [-D OPTION] [--size WxH] [--time-limit S] FILE[:PATH]... [NAME...]
//
// FILE alone draws every drawable object of the file (subdirectories included); FILE:PATH the
// objects PATH names ("h1", "dir/h1", "c1;2", patterns such as "h*"); a NAME after a FILE is one
// of its keys. Trees are drawn as the histograms of their branches. Objects of other classes are
// listed and skipped. Each picture goes to DIR/NAME.FORMAT ("/" and ";" in names become "_";
// FORMAT pdf by default, several as "-f svg,png"); -o FILE merges them all into FILE, one page
// each for .pdf and .ps, a series FILE_1.png, FILE_2.png ... for .png and .svg. A picture that
// takes longer than the time limit (ROOTDRAW_TIME_LIMIT or 60 s) is reported and skipped.
//
// Exit status: 0 when every picture was made, 1 when one could not be made or a FILE:PATH named
// nothing, 2 for a wrong command line.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImageRender.h"
#include "KeyMatch.h"
#include "TBranch.h"
#include "TFile.h"
#include "TKey.h"
#include "TLeaf.h"
#include "TTree.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kFormats[] = {"svg", "png", "pdf", "ps", "eps"};

bool KnownFormat(const std::string& f) {
  for (const char* known : kFormats)
    if (f == known) return true;
  return false;
}

// Classes the web viewer draws.
bool Drawable(const std::string& c) {
  return c.rfind("TH1", 0) == 0 || c.rfind("TH2", 0) == 0 || c.rfind("TH3", 0) == 0 || c.rfind("TProfile", 0) == 0 ||
         c.rfind("TGraph", 0) == 0 || c == "TMultiGraph" || c == "THStack" || c == "TCanvas" || c == "TF1" ||
         c == "TF2" || c == "TEfficiency" || c == "TPaveText" || c == "TLegend";
}

std::string FileStem(std::string name) {
  for (char& c : name)
    if (c == '/' || c == ';') c = '_';
  return name.empty() ? "unnamed" : name;
}

// One object to draw: the key in the file and, for a tree, the branch expression.
struct Item {
  std::string object, branch, stem;
};

// Every drawable object of the keys given, trees opened into their branches; what cannot be
// drawn is named on standard error.
void Collect(const std::string& fileName, TDirectory* dir, const std::string& where, const std::vector<TKey*>& keys,
             bool descend, std::vector<Item>& items) {
  std::set<std::string> names;
  for (TKey* k : keys) {
    const std::string className = k->GetClassName();
    const std::string path = (where.empty() ? "" : where + "/") + k->GetName();
    const bool newest = names.insert(k->GetName()).second;  // the highest cycle comes first
    const std::string object = path + ";" + std::to_string(k->GetCycle());
    const std::string stem = newest ? path : object;
    if (rootlite::io::IsDirectoryClass(k->GetClassName())) {
      if (!descend) continue;
      if (auto* sub = dynamic_cast<TDirectory*>(dir->Get(rootlite::io::NameCycle(k).c_str()))) {
        std::vector<TKey*> subKeys;
        if (TList* list = sub->GetListOfKeys())
          for (TObject* o : *list) subKeys.push_back(static_cast<TKey*>(o));
        Collect(fileName, sub, path, subKeys, descend, items);
      }
    } else if (rootlite::io::IsTreeClass(k->GetClassName())) {
      auto* tree = dynamic_cast<TTree*>(dir->Get(rootlite::io::NameCycle(k).c_str()));
      if (!tree) {
        std::fprintf(stderr, "rootdraw: %s: tree %s cannot be read; skipped\n", fileName.c_str(), object.c_str());
        continue;
      }
      for (TObject* b : *tree->GetListOfBranches()) {
        auto* branch = static_cast<TBranch*>(b);
        TObjArray* leaves = branch->GetListOfLeaves();
        for (TObject* l : *leaves) {
          const std::string expr = leaves->GetEntriesFast() == 1 ? std::string(branch->GetName())
                                                                 : std::string(branch->GetName()) + "." + l->GetName();
          items.push_back({object, expr, stem + "_" + expr});
        }
      }
    } else if (Drawable(className)) {
      items.push_back({object, "", stem});
    } else {
      std::fprintf(stderr, "rootdraw: %s: %s is a %s, which cannot be drawn; skipped\n", fileName.c_str(),
                   object.c_str(), className.c_str());
    }
  }
}

// rsvg-convert joining SVG pages into one PDF or PostScript document.
bool JoinPages(const std::vector<std::string>& svgs, const std::string& format, const std::string& output,
               std::string* error) {
  std::vector<std::string> args = {"rsvg-convert", "-f", format, "-o", output};
  args.insert(args.end(), svgs.begin(), svgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    *error = rc == ENOENT ? "rsvg-convert is not installed (Debian package librsvg2-bin)"
                          : std::string("cannot run rsvg-convert: ") + std::strerror(rc);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "rsvg-convert could not join the pages";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string directory, merged, option, size;
  std::vector<std::string> formats, args;
  double limit = rootlite::gpad::PictureTimeLimit();
  std::vector<std::string> formatLists;
  commandline::CommandLine cli("rootdraw", "Pictures of the objects of ROOT files, as ROOT's rootprint makes them.",
                               "[-d DIR] [-o FILE] [-f FORMAT] [-D OPTION] [--size WxH] [--time-limit S] FILE[:PATH]...");
  cli.Option("-d,--directory DIR", directory, "the folder of the pictures (made when missing)");
  cli.Option("-o,--output FILE", merged, "one file for every picture: pages of a .pdf or .ps, a series of .png or .svg");
  cli.Option("-f,--format FORMAT", formatLists, "svg, png, pdf (default), ps or eps; several as svg,png or -f again");
  cli.Option("-D,--draw OPTION", option, "the drawing option of every object (jsroot's: colz, lego2, hist, ...)");
  cli.Option("--size WxH", size, "the picture size in pixels (default: a canvas its own, anything else 700x500)");
  cli.Option("--time-limit S", limit, "seconds one picture may take (default: ROOTDRAW_TIME_LIMIT or 60)");
  cli.Arguments("FILE", args, "FILE, FILE:PATH (PATH an object, directory or pattern), or a NAME of the FILE before");
  cli.Footer("Exit status: 0 every picture made, 1 one could not be made or nothing matched, 2 a wrong command line.");
  if (const int status = cli.Parse(argc, argv); status != commandline::CommandLine::kRun) return status;
  if (args.empty()) return cli.Refuse("no FILE given");
  if (!(limit > 0)) return cli.Refuse("--time-limit takes a number of seconds above 0");
  for (const std::string& list : formatLists)
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at) formats.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  int width = 0, height = 0;
  if (!size.empty()) {
    char x = 0, rest = 0;
    if (std::sscanf(size.c_str(), "%d%c%d%c", &width, &x, &height, &rest) != 3 || (x != 'x' && x != 'X') || width <= 0 ||
        height <= 0 || width > 20000 || height > 20000) {
      return cli.Refuse("--size takes WIDTHxHEIGHT in pixels, such as 800x600, not \"" + size + "\"");
    }
  }
  // -o naming a folder is -d, as for rootprint.
  std::error_code ec;
  if (!merged.empty() && (merged.back() == '/' || fs::is_directory(merged, ec))) {
    directory = merged;
    merged.clear();
  }
  std::string mergedFormat;
  if (!merged.empty()) {
    mergedFormat = fs::path(merged).extension().string();
    if (!mergedFormat.empty()) mergedFormat = mergedFormat.substr(1);
    if (!KnownFormat(mergedFormat)) {
      return cli.Refuse("-o " + merged + ": the name must end in .pdf, .ps, .png, .svg or .eps");
    }
    formats = {mergedFormat == "pdf" || mergedFormat == "ps" ? "svg" : mergedFormat};
  }
  if (formats.empty()) formats = {"pdf"};
  for (const std::string& f : formats)
    if (!KnownFormat(f)) return cli.Refuse("unknown format " + f + " (svg, png, pdf, ps or eps)");
  if (directory.empty()) directory = merged.empty() ? "." : fs::path(merged).parent_path().string();
  if (directory.empty()) directory = ".";
  fs::create_directories(directory, ec);
  if (ec) {
    std::fprintf(stderr, "rootdraw: cannot create %s: %s\n", directory.c_str(), ec.message().c_str());
    return 1;
  }
  // Pictures to be merged are drawn into a scratch folder first.
  fs::path scratch;
  if (!merged.empty()) {
    std::string name = (fs::temp_directory_path(ec) / "rootdraw-XXXXXX").string();
    if (!mkdtemp(name.data())) {
      std::fprintf(stderr, "rootdraw: cannot create a scratch folder: %s\n", std::strerror(errno));
      return 1;
    }
    scratch = name;
  }

  int status = 0;
  // The arguments in order, each FILE with the NAMEs after it.
  struct Source {
    std::string file, path;
    std::vector<std::string> names;
  };
  std::vector<Source> sources;
  for (const std::string& a : args) {
    const auto [file, path] = rootlite::io::SplitFileAndPath(a);
    if (!sources.empty() && path.empty() && !fs::exists(file, ec)) sources.back().names.push_back(a);
    else sources.push_back({file, path, {}});
  }
  std::vector<std::string> pages, made;
  std::set<std::string> stems;
  for (const Source& source : sources) {
    std::unique_ptr<TFile> file(TFile::Open(source.file.c_str(), "READ"));
    if (!file || !file->IsOpen()) {
      std::fprintf(stderr, "rootdraw: %s: cannot be read as a ROOT file\n", source.file.c_str());
      status = 1;
      continue;
    }
    std::vector<Item> items;
    std::vector<std::string> paths = source.names;
    if (paths.empty() || !source.path.empty()) paths.insert(paths.begin(), source.path);
    for (const std::string& path : paths) {
      const rootlite::io::KeyMatches found = rootlite::io::MatchKeys(file.get(), path);
      if (found.objects.empty() && found.directories.empty()) {
        std::fprintf(stderr, "rootdraw: %s: nothing matches %s\n", source.file.c_str(), path.c_str());
        status = 1;
      }
      for (const auto& group : found.objects) Collect(source.file, group.dir, group.path, group.keys, false, items);
      for (const auto& d : found.directories) {
        std::vector<TKey*> keys;
        if (TList* list = d.dir->GetListOfKeys())
          for (TObject* o : *list) keys.push_back(static_cast<TKey*>(o));
        Collect(source.file, d.dir, d.path, keys, true, items);
      }
    }
    file.reset();
    std::vector<rootlite::gpad::ImageRequest> requests;
    for (const Item& item : items) {
      std::string stem = FileStem(item.stem);
      for (int n = 2; stems.count(stem); ++n) stem = FileStem(item.stem) + "_" + std::to_string(n);
      stems.insert(stem);
      for (const std::string& f : formats) {
        rootlite::gpad::ImageRequest r(item.object, ((scratch.empty() ? fs::path(directory) : scratch) / (stem + "." + f)).string());
        r.option = option;
        r.branch = item.branch;
        r.width = width;
        r.height = height;
        requests.push_back(std::move(r));
      }
    }
    std::string error;
    if (!rootlite::gpad::RenderEach(source.file, requests, limit, &error)) {
      std::fprintf(stderr, "rootdraw: %s\n", error.c_str());
      status = 1;
      break;
    }
    for (const auto& r : requests) {
      if (!r.error.empty()) {
        std::fprintf(stderr, "rootdraw: %s: cannot draw %s%s%s: %s\n", source.file.c_str(), r.object.c_str(),
                     r.branch.empty() ? "" : " branch ", r.branch.c_str(), r.error.c_str());
        status = 1;
      } else {
        made.push_back(r.output);
      }
    }
  }

  if (!merged.empty() && !made.empty()) {
    std::string error;
    if (mergedFormat == "pdf" || mergedFormat == "ps") {
      // One document: written beside its final name, then put in place whole.
      const std::string part = merged + ".part";
      if (JoinPages(made, mergedFormat, part, &error)) {
        fs::rename(part, merged, ec);
        if (ec) error = "cannot rename " + part + ": " + ec.message();
      }
      if (!error.empty() || ec) fs::remove(part, ec);
      made = error.empty() ? std::vector<std::string>{merged} : std::vector<std::string>{};
    } else {
      // A series: FILE itself for one picture, FILE_1, FILE_2, ... for more.
      const fs::path base = fs::path(merged);
      std::vector<std::string> series;
      for (size_t i = 0; i < made.size() && error.empty(); ++i) {
        const fs::path target = made.size() == 1 ? base
                                                 : base.parent_path() / (base.stem().string() + "_" + std::to_string(i + 1) +
                                                                         base.extension().string());
        fs::rename(made[i], target, ec);
        if (ec) error = "cannot rename " + made[i] + " to " + target.string() + ": " + ec.message();
        else series.push_back(target.string());
      }
      made = series;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "rootdraw: %s: %s\n", merged.c_str(), error.c_str());
      status = 1;
    }
  }
  if (!scratch.empty()) fs::remove_all(scratch, ec);
  for (const std::string& m : made) std::printf("%s\n", m.c_str());
  return status;
}
