#include "KeyMatch.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "TClass.h"
#include "TDirectory.h"
#include "TKey.h"
#include "TList.h"

namespace rootlite::io {

bool IsDirectoryClass(const char* className) {
  return std::strcmp(className, "TDirectory") == 0 || std::strcmp(className, "TDirectoryFile") == 0;
}

bool IsTreeClass(const char* className) {
  const TClass* cls = TClass::GetClass(className);
  return cls && cls->InheritsFrom("TTree");
}

std::string NameCycle(const TKey* key) { return std::string(key->GetName()) + ";" + std::to_string(key->GetCycle()); }

KeyMatches MatchKeys(TDirectory* top, const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  KeyMatches found;
  std::vector<KeyMatches::Directory> current = {{top, ""}};
  if (parts.empty()) {
    found.directories = current;
    return found;
  }
  for (size_t p = 0; p < parts.size(); ++p) {
    const bool last = p + 1 == parts.size();
    std::string pattern = parts[p];
    int cycle = -1;
    const size_t semi = pattern.rfind(';');
    if (last && semi != std::string::npos && semi + 1 < pattern.size() &&
        pattern.find_first_not_of("0123456789", semi + 1) == std::string::npos) {
      cycle = std::atoi(pattern.c_str() + semi + 1);
      pattern.resize(semi);
    }
    std::vector<KeyMatches::Directory> next;
    for (const KeyMatches::Directory& here : current) {
      KeyMatches::Objects objects{here.dir, here.path, {}};
      std::set<std::string> seenDirectories;
      TList* keys = here.dir->GetListOfKeys();
      if (!keys) continue;
      for (TObject* o : *keys) {
        auto* k = static_cast<TKey*>(o);
        if (fnmatch(pattern.c_str(), k->GetName(), 0) != 0 || (cycle >= 0 && k->GetCycle() != cycle)) continue;
        if (IsDirectoryClass(k->GetClassName())) {
          if (!seenDirectories.insert(k->GetName()).second) continue;
          if (auto* sub = dynamic_cast<TDirectory*>(here.dir->Get(NameCycle(k).c_str())))
            next.push_back({sub, here.path.empty() ? k->GetName() : here.path + "/" + k->GetName()});
        } else if (last) {
          objects.keys.push_back(k);
        }
      }
      if (!objects.keys.empty()) found.objects.push_back(std::move(objects));
    }
    if (last) found.directories = std::move(next);
    else current = std::move(next);
  }
  return found;
}

std::pair<std::string, std::string> SplitFileAndPath(const std::string& argument) {
  std::error_code ec;
  if (std::filesystem::exists(argument, ec)) return {argument, ""};
  for (size_t colon = argument.find(':'); colon != std::string::npos; colon = argument.find(':', colon + 1))
    if (std::filesystem::exists(argument.substr(0, colon), ec)) return {argument.substr(0, colon), argument.substr(colon + 1)};
  return {argument, ""};
}

}  // namespace rootlite::io
