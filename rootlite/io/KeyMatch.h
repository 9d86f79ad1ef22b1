// Keys named by a path as ROOT's command-line tools take them: "dir/h1", "h1;2", or patterns
// with the shell's wildcards in any component ("h*", "dir*/h?"), and "FILE:PATH" arguments.
#pragma once
#include <string>
#include <utility>
#include <vector>

class TDirectory;
class TKey;

namespace rootlite::io {

struct KeyMatches {
  struct Directory {
    TDirectory* dir;
    std::string path;  // within the file, "" for the top
  };
  struct Objects {
    TDirectory* dir;
    std::string path;
    std::vector<TKey*> keys;  // every cycle, unless the pattern named one
  };
  std::vector<Directory> directories;
  std::vector<Objects> objects;
};

// Follows `path` from `top` component by component; the last component may end in ";CYCLE".
// An empty path gives `top` itself.
KeyMatches MatchKeys(TDirectory* top, const std::string& path);

// "FILE:PATH" -> {FILE, PATH}: the file is the first prefix before a ":" that exists, so that a
// file name holding ":" still works; an argument that exists as a whole is a file.
std::pair<std::string, std::string> SplitFileAndPath(const std::string& argument);

bool IsDirectoryClass(const char* className);
// A tree or a class derived from one (TNtuple, TNtupleD): listed and drawn by its branches.
bool IsTreeClass(const char* className);
std::string NameCycle(const TKey* key);

}  // namespace rootlite::io
