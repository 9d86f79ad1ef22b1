// Directories: the in-memory list of objects that belong to a directory (TDirectory) and the
// directories of a file with their keys (TDirectoryFile).
//
// Ownership follows ROOT: an object created while a directory is current is appended to it; an
// object whose name is already listed replaces the old one there (with a warning); closing a file
// deletes what its directories own. Lookups, appends and removals are constant time.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "TDatime.h"
#include "TList.h"
#include "TNamed.h"

class TFile;
class TKey;

class TDirectory : public TNamed {
 public:
  TDirectory();
  TDirectory(const char* name, const char* title, Option_t* classname = "", TDirectory* mother = nullptr);
  ~TDirectory() override;

  // Adds `obj` to the directory. With `replace`, an object of the same name already listed is
  // taken out of the list (not deleted) with ROOT's "Replacing existing" warning.
  virtual void Append(TObject* obj, Bool_t replace = kFALSE);
  void Add(TObject* obj, Bool_t replace = kFALSE) { Append(obj, replace); }
  virtual TObject* Remove(TObject* obj);
  // Makes this directory current (gDirectory); with a path, the directory it names.
  virtual Bool_t cd(const char* path = nullptr);
  // An object by "name" or "name;cycle" (memory first, then the file's keys); the caller must
  // not delete what a directory owns.
  virtual TObject* Get(const char* namecycle);
  template <class T> T* Get(const char* namecycle) { return dynamic_cast<T*>(Get(namecycle)); }
  void GetObject(const char* namecycle, TObject*& ptr) { ptr = Get(namecycle); }
  template <class T> void GetObject(const char* namecycle, T*& ptr) { ptr = dynamic_cast<T*>(Get(namecycle)); }
  virtual TObject* FindObject(const char* name) const;
  virtual TObject* FindObject(const TObject* obj) const;
  virtual TObject* FindObjectAny(const char* name) const;
  TList* GetList() const { return fList; }
  virtual TList* GetListOfKeys() const { return nullptr; }
  virtual TKey* GetKey(const char*, Short_t = 9999) const { return nullptr; }
  virtual TFile* GetFile() const { return nullptr; }
  TDirectory* GetMotherDir() const { return fMother; }
  void SetMother(TDirectory* m) { fMother = m; }
  virtual TDirectory* mkdir(const char* name, const char* title = "", Bool_t returnExistingDirectory = kFALSE);
  virtual TDirectory* GetDirectory(const char* path);
  // Writes `obj` as a new key of this directory (files only); returns bytes written, 0 on failure.
  virtual Int_t WriteTObject(const TObject* obj, const char* name = nullptr, Option_t* option = "", Int_t bufsize = 0);
  // Writes every object held in memory (ROOT's TDirectory::Write).
  Int_t Write(const char* name = nullptr, Int_t opt = 0, Int_t bufsize = 0) const override;
  virtual void Close(Option_t* option = "");
  // Deletes the objects held in memory (not the keys of a file).
  virtual void Clear(Option_t* option = "");
  virtual void Delete(const char* namecycle = "");
  void ls(Option_t* option = "") const override;
  virtual Bool_t IsWritable() const { return kFALSE; }
  virtual Bool_t IsModified() const { return kFALSE; }
  virtual void SetModified() {}
  virtual void SaveSelf(Bool_t = kFALSE) {}
  virtual void Save() {}
  virtual Long64_t GetSeekDir() const { return 0; }
  const char* GetPath() const;
  void RecursiveRemove(TObject* obj) override;
  Bool_t IsFolder() const override { return kTRUE; }

  // Whether new histograms attach themselves to the current directory (ROOT's static switch).
  static Bool_t AddDirectoryStatus();
  static void AddDirectory(Bool_t add = kTRUE);
  // Called for objects flagged kMustCleanup when they are deleted.
  static void RecursiveRemoveEverywhere(TObject* obj);

  ClassDefOverride(TDirectory, 5)

 protected:
  // Splits "name;cycle" into the name and the cycle (9999 when absent).
  static std::string DecodeNameCycle(const char* namecycle, Short_t& cycle);
  // "dir/sub/name": the object `name` of that subdirectory.
  TObject* GetFromSubdirectory(const std::string& path, Short_t cycle);
  THashList* fList;
  TDirectory* fMother = nullptr;
  mutable std::string fPathBuffer;
};

namespace rootlite {
// The current directory (initially gROOT's memory directory).
TDirectory*& CurrentDirectory();
}  // namespace rootlite
// The current directory: where new objects go and what Write writes into.
#define gDirectory (rootlite::CurrentDirectory())

class TDirectoryFile : public TDirectory {
 public:
  TDirectoryFile();
  // A new subdirectory of `mother` in a writable file (its record is written at once).
  TDirectoryFile(const char* name, const char* title, Option_t* classname, TDirectory* mother);
  ~TDirectoryFile() override;

  using TDirectory::Get;
  TObject* Get(const char* namecycle) override;
  TList* GetListOfKeys() const override;
  TKey* GetKey(const char* name, Short_t cycle = 9999) const override;
  // All keys of one name, highest cycle first.
  std::vector<TKey*> GetKeys(const char* name) const;
  TFile* GetFile() const override { return fFile; }
  TDirectory* mkdir(const char* name, const char* title = "", Bool_t returnExistingDirectory = kFALSE) override;
  TDirectory* GetDirectory(const char* path) override;
  Int_t WriteTObject(const TObject* obj, const char* name = nullptr, Option_t* option = "", Int_t bufsize = 0) override;
  void Close(Option_t* option = "") override;
  void Delete(const char* namecycle = "") override;
  void ls(Option_t* option = "") const override;
  Bool_t IsWritable() const override { return fWritable; }
  Bool_t IsModified() const override { return fModified; }
  void SetModified() override { fModified = kTRUE; }
  void SetWritable(Bool_t w) { fWritable = w; }
  Long64_t GetSeekDir() const override { return fSeekDir; }
  Long64_t GetSeekKeys() const { return fSeekKeys; }
  Int_t GetNbytesName() const { return fNbytesName; }
  // Adds a key to the list under ROOT's cycle rule and returns its cycle.
  Short_t AppendKey(TKey* key);
  void RemoveKey(TKey* key);
  // Writes the keys list and the directory header (recursively for subdirectories).
  void Save() override;
  void SaveSelf(Bool_t force = kFALSE) override;
  // Reads the keys list of this directory from the file; false with a message on damage.
  Bool_t ReadKeys();
  // Fills the directory header fields from the 60-byte record body.
  void ReadDirHeader(TBuffer& b);
  void FillDirHeader(TBuffer& b) const;
  void WriteDirHeader();
  void InitFromKey(TFile* file, TDirectory* mother, Long64_t seekDir, Int_t nbytesName);
  void Streamer(TBuffer& b) override;

  ClassDefOverride(TDirectoryFile, 5)

 protected:
  void WriteKeys();
  TFile* fFile = nullptr;
  TList* fKeys;
  std::unordered_map<std::string, std::vector<TKey*>> fKeysByName;  // highest cycle first
  Bool_t fWritable = kFALSE;
  Bool_t fModified = kFALSE;
  TDatime fDatimeC;
  TDatime fDatimeM;
  Int_t fNbytesKeys = 0;
  Int_t fNbytesName = 0;
  Long64_t fSeekDir = 0;
  Long64_t fSeekParent = 0;
  Long64_t fSeekKeys = 0;
  uint8_t fUUID[18] = {0};  // version (2 bytes) + 16 bytes
};
