#include "TDirectory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KeyBatch.h"
#include "TError.h"
#include "TFile.h"
#include "TKey.h"
#include "TROOT.h"

ClassImpBases(TDirectory, "TNamed")
ClassImpBases(TDirectoryFile, "TDirectory")

namespace {
Bool_t gAddDirectory = kTRUE;
}

TDirectory*& rootlite::CurrentDirectory() {
  static TDirectory* current = nullptr;
  if (!current) current = GetROOT();
  return current;
}

TDirectory::TDirectory() : fList(new THashList()) {}

TDirectory::TDirectory(const char* name, const char* title, Option_t*, TDirectory* mother)
    : TNamed(name, title), fList(new THashList()), fMother(mother) {}

TDirectory::~TDirectory() {
  if (fList) {
    // Objects still listed belong to the directory.
    while (TObject* obj = fList->First()) {
      fList->Remove(obj);
      obj->DirectoryAutoAdd(nullptr);
      delete obj;
    }
    delete fList;
    fList = nullptr;
  }
  if (gDirectory == this) gDirectory = fMother ? fMother : static_cast<TDirectory*>(GetROOT());
  if (fMother && fMother != this) fMother->Remove(this);
}

Bool_t TDirectory::AddDirectoryStatus() { return gAddDirectory; }
void TDirectory::AddDirectory(Bool_t add) { gAddDirectory = add; }

void TDirectory::Append(TObject* obj, Bool_t replace) {
  if (!obj || !fList) return;
  const char* name = obj->GetName();
  if (replace && name && *name) {
    while (TObject* old = fList->FindObject(name)) {
      if (old == obj) return;
      Warning(Form("%s::Append", ClassName()), "Replacing existing %s: %s (Potential memory leak).", obj->ClassName(), name);
      old->DirectoryAutoAdd(nullptr);
      fList->Remove(old);
    }
  }
  fList->Add(obj);
}

TObject* TDirectory::Remove(TObject* obj) { return fList ? fList->Remove(obj) : nullptr; }

void TDirectory::RecursiveRemove(TObject* obj) { Remove(obj); }

void TDirectory::RecursiveRemoveEverywhere(TObject* obj) {
  TROOT* root = GetROOT();
  if (!root || root->IsShuttingDown()) return;
  if (TList* cleanups = root->GetListOfCleanups())
    for (TObjLink* l = cleanups->FirstLink(); l;) {
      TObjLink* next = l->Next();
      if (l->GetObject() != obj) l->GetObject()->RecursiveRemove(obj);
      l = next;
    }
}

Bool_t TDirectory::cd(const char* path) {
  if (path && *path) {
    TDirectory* d = GetDirectory(path);
    if (!d) {
      Error("TDirectory::cd", "Unknown directory %s", path);
      return kFALSE;
    }
    return d->cd();
  }
  // Keys still queued for the file being left go in before another file is worked on.
  if (gFile && gFile != GetFile()) gFile->CommitQueuedKeys();
  gDirectory = this;
  gFile = GetFile();
  return kTRUE;
}

std::string TDirectory::DecodeNameCycle(const char* namecycle, Short_t& cycle) {
  cycle = 9999;
  std::string s = namecycle ? namecycle : "";
  size_t semi = s.rfind(';');
  if (semi != std::string::npos) {
    std::string c = s.substr(semi + 1);
    s.resize(semi);
    if (!c.empty() && c != "*") cycle = static_cast<Short_t>(std::atoi(c.c_str()));
  }
  return s;
}

TObject* TDirectory::GetFromSubdirectory(const std::string& name, Short_t cycle) {
  size_t slash = name.rfind('/');
  TDirectory* d = GetDirectory(name.substr(0, slash).c_str());
  return d ? d->Get((name.substr(slash + 1) + (cycle != 9999 ? ";" + std::to_string(cycle) : "")).c_str()) : nullptr;
}

TObject* TDirectory::Get(const char* namecycle) {
  Short_t cycle;
  std::string name = DecodeNameCycle(namecycle, cycle);
  if (name.find('/') != std::string::npos) return GetFromSubdirectory(name, cycle);
  return FindObject(name.c_str());
}

TObject* TDirectory::FindObject(const char* name) const { return fList ? fList->FindObject(name) : nullptr; }
TObject* TDirectory::FindObject(const TObject* obj) const { return fList ? fList->FindObject(obj) : nullptr; }

TObject* TDirectory::FindObjectAny(const char* name) const {
  if (TObject* o = FindObject(name)) return o;
  for (TObject* o : *fList)
    if (auto* d = dynamic_cast<TDirectory*>(o))
      if (TObject* found = d->FindObjectAny(name)) return found;
  return nullptr;
}

TDirectory* TDirectory::mkdir(const char* name, const char*, Bool_t returnExisting) {
  if (auto* existing = dynamic_cast<TDirectory*>(FindObject(name))) {
    if (returnExisting) return existing;
    Error("TDirectory::mkdir", "An object with name %s exists already", name);
    return nullptr;
  }
  auto* d = new TDirectory(name, name, "", this);
  Append(d);
  return d;
}

TDirectory* TDirectory::GetDirectory(const char* path) {
  if (!path || !*path) return this;
  std::string p = path;
  size_t colon = p.find(":/");
  if (colon != std::string::npos) p = p.substr(colon + 2);
  TDirectory* d = this;
  size_t start = 0;
  while (d && start <= p.size()) {
    size_t slash = p.find('/', start);
    std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") d = d->GetMotherDir() ? d->GetMotherDir() : d;
    else if (!part.empty() && part != ".") d = dynamic_cast<TDirectory*>(d->Get(part.c_str()));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return d;
}

Int_t TDirectory::WriteTObject(const TObject* obj, const char*, Option_t*, Int_t) {
  Error("TDirectory::WriteTObject", "cannot write %s: directory %s is not in a writable file", obj ? obj->GetName() : "", GetName());
  return 0;
}

Int_t TDirectory::Write(const char*, Int_t opt, Int_t bufsize) const {
  if (!IsWritable()) return 0;
  Int_t nbytes = 0;
  std::vector<TObject*> objects;
  for (TObject* o : *fList) objects.push_back(o);
  // Objects write themselves into the current directory: make it this one meanwhile, as ROOT does.
  TDirectory* saved = gDirectory;
  TFile* savedFile = gFile;
  const_cast<TDirectory*>(this)->cd();
  for (TObject* o : objects) {
    if (auto* sub = dynamic_cast<TDirectory*>(o)) {
      nbytes += sub->Write(nullptr, opt, bufsize);
      const_cast<TDirectory*>(this)->cd();
    } else {
      nbytes += o->Write(nullptr, opt, bufsize);
    }
  }
  gDirectory = saved;
  gFile = savedFile;
  return nbytes;
}

void TDirectory::Close(Option_t*) {
  while (TObject* obj = fList->First()) {
    fList->Remove(obj);
    obj->DirectoryAutoAdd(nullptr);
    delete obj;
  }
  if (gDirectory == this) {
    if (fMother) fMother->cd();
    else GetROOT()->cd();
  }
}

void TDirectory::Clear(Option_t*) { fList->Clear(); }

void TDirectory::Delete(const char* namecycle) {
  Short_t cycle;
  std::string name = DecodeNameCycle(namecycle, cycle);
  if (name.empty() || name == "*") {
    while (TObject* obj = fList->First()) { fList->Remove(obj); obj->DirectoryAutoAdd(nullptr); delete obj; }
    return;
  }
  if (TObject* obj = fList->FindObject(name.c_str())) { fList->Remove(obj); obj->DirectoryAutoAdd(nullptr); delete obj; }
}

const char* TDirectory::GetPath() const {
  std::string path = GetName();
  for (const TDirectory* d = fMother; d; d = d->GetMotherDir()) {
    if (d == GetROOT()) break;
    path = std::string(d->GetName()) + (d->GetMotherDir() && d->GetMotherDir() != GetROOT() ? "/" : ":/") + path;
  }
  if (!fMother || fMother == GetROOT()) path += ":/";
  fPathBuffer = path;
  return fPathBuffer.c_str();
}

void TDirectory::ls(Option_t* option) const {
  std::printf("%s\t\t%s\n", GetName(), GetTitle());
  for (TObject* o : *fList) {
    std::printf(" OBJ: %s\t%s\t%s : 0\n", o->ClassName(), o->GetName(), o->GetTitle());
    (void)option;
  }
}

// ---- TDirectoryFile -----------------------------------------------------------------------------

TDirectoryFile::TDirectoryFile() : fKeys(new TList()) {}

TDirectoryFile::TDirectoryFile(const char* name, const char* title, Option_t* classname, TDirectory* mother)
    : TDirectory(name, title, classname, mother), fKeys(new TList()) {
  auto* motherFile = dynamic_cast<TDirectoryFile*>(mother);
  if (!motherFile || !motherFile->GetFile()) return;
  fFile = motherFile->GetFile();
  fWritable = motherFile->IsWritable();
  fSeekParent = motherFile->GetSeekDir();
  rootlite::io::FillUUID(fUUID, (std::string(motherFile->GetFile()->GetName()) + "/" + GetName()).c_str());
  if (!fWritable) return;
  // The directory record: a key of class "TDirectory" whose data is the 60-byte header.
  TKey* key = new TKey(GetName(), GetTitle(), "TDirectory", 60, motherFile);
  fNbytesName = key->GetKeylen();
  fSeekDir = key->GetSeekKey();
  TBuffer body(TBuffer::kWrite, 64);
  FillDirHeader(body);
  std::vector<uint8_t>& rec = key->GetBuffer();
  std::memcpy(rec.data() + key->GetKeylen(), body.WritableBuffer(), 60);
  key->SetCycle(motherFile->AppendKey(key));
  key->WriteFile(key->GetCycle());
  fModified = kTRUE;
}

TDirectoryFile::~TDirectoryFile() {
  // Queued keys may belong to this directory (a file's own queue is gone by now).
  if (fFile && fFile != this) fFile->CommitQueuedKeys();
  if (fKeys) {
    fKeys->Delete();
    delete fKeys;
    fKeys = nullptr;
  }
}

void TDirectoryFile::InitFromKey(TFile* file, TDirectory* mother, Long64_t seekDir, Int_t nbytesName) {
  fFile = file;
  fMother = mother;
  fSeekDir = seekDir;
  fNbytesName = nbytesName;
  fWritable = file->IsWritable();
}

void TDirectoryFile::ReadDirHeader(TBuffer& b) {
  Version_t version = b.ReadShort();
  fDatimeC.Set(b.ReadUInt());
  fDatimeM.Set(b.ReadUInt());
  fNbytesKeys = b.ReadInt();
  fNbytesName = b.ReadInt();
  if (version > 1000) {
    fSeekDir = b.ReadLong64();
    fSeekParent = b.ReadLong64();
    fSeekKeys = b.ReadLong64();
  } else {
    fSeekDir = b.ReadInt();
    fSeekParent = b.ReadInt();
    fSeekKeys = b.ReadInt();
  }
  if (version % 1000 > 1 && b.Remaining() >= 18) b.ReadBytes(fUUID, 18);
}

void TDirectoryFile::FillDirHeader(TBuffer& b) const {
  Bool_t big = fSeekKeys > TFile::kStartBigFile || (fFile && fFile->GetEND() > TFile::kStartBigFile);
  b.WriteShort(static_cast<Short_t>(big ? 1005 : 5));
  b.WriteUInt(fDatimeC.Get());
  b.WriteUInt(fDatimeM.Get());
  b.WriteInt(fNbytesKeys);
  b.WriteInt(fNbytesName);
  if (big) {
    b.WriteLong64(fSeekDir);
    b.WriteLong64(fSeekParent);
    b.WriteLong64(fSeekKeys);
  } else {
    b.WriteInt(static_cast<Int_t>(fSeekDir));
    b.WriteInt(static_cast<Int_t>(fSeekParent));
    b.WriteInt(static_cast<Int_t>(fSeekKeys));
  }
  uint8_t uuid[18];
  std::memcpy(uuid, fUUID, 18);
  uuid[0] = 0;
  uuid[1] = 1;
  b.WriteBytes(uuid, 18);
  if (!big) {
    b.WriteInt(0);
    b.WriteInt(0);
    b.WriteInt(0);
  }
}

void TDirectoryFile::WriteDirHeader() {
  if (!fFile || !fWritable) return;
  const_cast<TDatime&>(fDatimeM).Set();
  TBuffer b(TBuffer::kWrite, 64);
  FillDirHeader(b);
  fFile->WriteBuffer(b.WritableBuffer(), 60, fSeekDir + fNbytesName);
}

Short_t TDirectoryFile::AppendKey(TKey* key) {
  fModified = kTRUE;
  key->SetMotherDir(this);
  auto& same = fKeysByName[key->GetName()];
  if (same.empty()) {
    fKeys->Add(key);
    same.push_back(key);
    return 1;
  }
  // A repeated name goes in front of the highest existing cycle, as ROOT orders its keys list.
  TKey* newest = same.front();
  fKeys->AddBefore(static_cast<const TObject*>(newest), key);
  Short_t cycle = static_cast<Short_t>(newest->GetCycle() + 1);
  same.insert(same.begin(), key);
  return cycle;
}

void TDirectoryFile::RemoveKey(TKey* key) {
  fKeys->Remove(key);
  auto it = fKeysByName.find(key->GetName());
  if (it == fKeysByName.end()) return;
  auto& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), key), v.end());
  if (v.empty()) fKeysByName.erase(it);
  fModified = kTRUE;
}

TList* TDirectoryFile::GetListOfKeys() const {
  if (fFile) fFile->CommitQueuedKeys();
  return fKeys;
}

TKey* TDirectoryFile::GetKey(const char* name, Short_t cycle) const {
  if (fFile) fFile->CommitQueuedKeys();
  auto it = fKeysByName.find(name ? name : "");
  if (it == fKeysByName.end()) return nullptr;
  if (cycle == 9999) {
    TKey* best = nullptr;
    for (TKey* k : it->second)
      if (!best || k->GetCycle() > best->GetCycle()) best = k;
    return best;
  }
  for (TKey* k : it->second)
    if (k->GetCycle() == cycle) return k;
  return nullptr;
}

std::vector<TKey*> TDirectoryFile::GetKeys(const char* name) const {
  if (fFile) fFile->CommitQueuedKeys();
  auto it = fKeysByName.find(name ? name : "");
  if (it == fKeysByName.end()) return {};
  std::vector<TKey*> v = it->second;
  std::sort(v.begin(), v.end(), [](TKey* a, TKey* b) { return a->GetCycle() > b->GetCycle(); });
  return v;
}

TObject* TDirectoryFile::Get(const char* namecycle) {
  if (fFile) fFile->CommitQueuedKeys();
  Short_t cycle;
  std::string name = DecodeNameCycle(namecycle, cycle);
  if (name.find('/') != std::string::npos) return GetFromSubdirectory(name, cycle);
  // An object already in memory (read before, or created here) is returned as it is.
  if (cycle == 9999)
    if (TObject* mem = fList->FindObject(name.c_str())) return mem;
  TKey* key = GetKey(name.c_str(), cycle);
  if (!key) return nullptr;
  if (cycle != 9999)
    for (TObject* mem : *fList)
      if (mem->GetName() == name && key == GetKey(name.c_str())) return mem;
  TDirectory* saved = gDirectory;
  cd();
  TObject* obj = key->ReadObj();
  gDirectory = saved;
  gFile = saved ? saved->GetFile() : nullptr;
  if (!obj) return nullptr;
  if (auto* dir = dynamic_cast<TDirectoryFile*>(obj)) {
    Append(dir);
  } else if (obj->HasDirectoryAutoAdd()) {
    obj->DirectoryAutoAdd(this);
  }
  return obj;
}

TDirectory* TDirectoryFile::GetDirectory(const char* path) { return TDirectory::GetDirectory(path); }

TDirectory* TDirectoryFile::mkdir(const char* name, const char* title, Bool_t returnExisting) {
  if (!name || !*name || std::strchr(name, '/')) {
    if (name && std::strchr(name, '/')) {
      // "a/b/c": create each level.
      std::string p = name;
      TDirectory* d = this;
      size_t start = 0;
      while (d && start < p.size()) {
        size_t slash = p.find('/', start);
        std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) d = d->mkdir(part.c_str(), slash == std::string::npos ? title : "", kTRUE);
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      return d;
    }
    Error("TDirectoryFile::mkdir", "directory name is empty");
    return nullptr;
  }
  if (auto* existing = dynamic_cast<TDirectory*>(Get(name))) {
    if (returnExisting) return existing;
    Error("TDirectoryFile::mkdir", "An object with name %s exists already", name);
    return nullptr;
  }
  if (!IsWritable()) {
    Error("TDirectoryFile::mkdir", "cannot create directory %s: file %s is not writable", name, fFile ? fFile->GetName() : "");
    return nullptr;
  }
  auto* d = new TDirectoryFile(name, title && *title ? title : name, "", this);
  Append(d);
  return d;
}

Int_t TDirectoryFile::WriteTObject(const TObject* obj, const char* name, Option_t* option, Int_t bufsize) {
  if (!obj) return 0;
  if (!fFile || !IsWritable()) {
    Error("TDirectoryFile::WriteTObject", "Directory %s of file %s is not writable", GetName(), fFile ? fFile->GetName() : "");
    return 0;
  }
  std::string keyName = (name && *name) ? name : obj->GetName();
  std::string opt = option ? option : "";
  for (char& c : opt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool replaces = opt.find("overwrite") != std::string::npos || opt.find("writedelete") != std::string::npos;
  if (rootlite::io::KeyQueue* queue = fFile->GetKeyQueue(); queue && !replaces)
    return queue->Write(*this, obj, keyName.c_str());
  fFile->CommitQueuedKeys();
  std::vector<TKey*> previous;
  if (opt.find("overwrite") != std::string::npos) {
    // The old key goes first, so the new one takes its cycle.
    if (TKey* old = GetKey(keyName.c_str())) {
      old->Delete();
      delete old;
    }
  } else if (opt.find("writedelete") != std::string::npos) {
    previous = GetKeys(keyName.c_str());
  }
  TKey* key = new TKey(obj, keyName.c_str(), bufsize, this);
  if (!key->GetSeekKey()) {
    delete key;
    return 0;
  }
  key->SetCycle(AppendKey(key));
  Int_t nbytes = key->WriteFile(key->GetCycle());
  for (TKey* old : previous) {
    old->Delete();
    delete old;
  }
  return nbytes;
}

void TDirectoryFile::Delete(const char* namecycle) {
  if (fFile) fFile->CommitQueuedKeys();
  Short_t cycle;
  std::string name = DecodeNameCycle(namecycle, cycle);
  TDirectory::Delete(namecycle);
  if (!IsWritable() || name.empty()) return;
  for (TKey* k : GetKeys(name.c_str()))
    if (cycle == 9999 || k->GetCycle() == cycle) {
      k->Delete();
      delete k;
    }
}

void TDirectoryFile::Save() {
  if (fFile) fFile->CommitQueuedKeys();
  SaveSelf();
  for (TObject* o : *fList)
    if (auto* d = dynamic_cast<TDirectoryFile*>(o)) d->Save();
}

void TDirectoryFile::SaveSelf(Bool_t force) {
  if (fFile) fFile->CommitQueuedKeys();
  if (!IsWritable() || !fFile || (!fModified && !force)) return;
  WriteKeys();
  WriteDirHeader();
  fModified = kFALSE;
}

void TDirectoryFile::WriteKeys() {
  if (fSeekKeys != 0) fFile->MakeFree(fSeekKeys, fSeekKeys + fNbytesKeys - 1);
  Int_t nbytes = 4;
  if (fFile->GetEND() > TFile::kStartBigFile) nbytes += 8;
  for (TObject* o : *fKeys) nbytes += static_cast<TKey*>(o)->Sizeof();
  TKey header(GetName(), GetTitle(), dynamic_cast<TFile*>(this) ? "TFile" : "TDirectory", nbytes, this);
  if (!header.GetSeekKey()) return;
  TBuffer b(TBuffer::kWrite, static_cast<size_t>(nbytes) + 16);
  b.WriteInt(fKeys->GetSize());
  for (TObject* o : *fKeys) static_cast<TKey*>(o)->FillBuffer(b);
  std::vector<uint8_t>& rec = header.GetBuffer();
  std::memcpy(rec.data() + header.GetKeylen(), b.WritableBuffer(), b.Length());
  fSeekKeys = header.GetSeekKey();
  fNbytesKeys = header.GetNbytes();
  header.WriteFile(1);
}

Bool_t TDirectoryFile::ReadKeys() {
  fKeys->Delete();
  fKeysByName.clear();
  if (fSeekKeys <= 0) return kTRUE;
  if (fNbytesKeys < 4 || fSeekKeys + fNbytesKeys > fFile->GetSize()) {
    Error("TDirectoryFile::ReadKeys", "file %s: keys list of directory %s at %lld (%d bytes) lies outside the file",
          fFile->GetName(), GetName(), fSeekKeys, fNbytesKeys);
    return kFALSE;
  }
  std::vector<uint8_t> data(static_cast<size_t>(fNbytesKeys));
  if (!fFile->ReadBuffer(data.data(), fSeekKeys, fNbytesKeys)) return kFALSE;
  try {
    TBuffer b(data.data(), data.size());
    TKey header;
    header.ReadKeyBuffer(b);
    b.SetBufferOffset(static_cast<size_t>(header.GetKeylen()));
    Int_t nkeys = b.ReadInt();
    b.CheckCount(nkeys, 26);
    for (Int_t i = 0; i < nkeys; ++i) {
      auto* key = new TKey();
      key->SetMotherDir(this);
      try {
        key->ReadKeyBuffer(b);
      } catch (...) {
        delete key;
        throw;
      }
      if (key->GetSeekKey() < fFile->GetBEGIN() || key->GetNbytes() < key->GetKeylen() ||
          key->GetSeekKey() + key->GetNbytes() > fFile->GetSize()) {
        Error("TDirectoryFile::ReadKeys", "file %s: key %s;%d points outside the file (at %lld, %d bytes); skipped",
              fFile->GetName(), key->GetName(), key->GetCycle(), key->GetSeekKey(), key->GetNbytes());
        delete key;
        continue;
      }
      fKeys->Add(key);
      fKeysByName[key->GetName()].push_back(key);
    }
    for (auto& [n, v] : fKeysByName)
      std::stable_sort(v.begin(), v.end(), [](TKey* a, TKey* b2) { return a->GetCycle() > b2->GetCycle(); });
  } catch (const rootlite::io::ReadError& e) {
    Error("TDirectoryFile::ReadKeys", "file %s: damaged keys list of directory %s: %s", fFile->GetName(), GetName(), e.what());
    return kFALSE;
  }
  return kTRUE;
}

void TDirectoryFile::Close(Option_t* option) {
  if (IsWritable()) Save();
  TDirectory::Close(option);
  fKeys->Delete();
  fKeysByName.clear();
}

void TDirectoryFile::Streamer(TBuffer& b) {
  if (b.IsReading()) ReadDirHeader(b);
  else FillDirHeader(b);
}

void TDirectoryFile::ls(Option_t* option) const {
  if (fFile) fFile->CommitQueuedKeys();
  std::printf("TDirectoryFile*\t\t%s\t%s\n", GetName(), GetTitle());
  for (TObject* o : *fList) std::printf(" OBJ: %s\t%s\t%s : 0\n", o->ClassName(), o->GetName(), o->GetTitle());
  for (TObject* o : *fKeys) {
    auto* k = static_cast<TKey*>(o);
    std::printf(" KEY: %s\t%s;%d\t%s\n", k->GetClassName(), k->GetName(), k->GetCycle(), k->GetTitle());
  }
  (void)option;
}
