// Outputs that appear under their real name only once they are complete.
//
// An output in the making is written under a temporary name beside its final place
// (".NAME.XXXXXX.part" in the same folder, so the final rename never crosses file systems) and
// renamed into place only after it was written and flushed completely. Until then the earlier
// file under NAME, if any, stays exactly as it was: a failed write, an exception or a crash
// leaves it untouched, and SIGINT, SIGTERM and SIGHUP remove the temporary before the process
// ends. A temporary left by a process killed outright (SIGKILL, power loss) keeps its hidden
// name and is removed by the next writer of NAME.
//
// For as long as it writes, the writer holds an exclusive advisory lock (flock) on ".NAME.lock"
// beside NAME; a second writer of the same output is refused, with a message naming it, instead
// of mixing its data with the first one's. Readers need no lock: they see the earlier file or
// the new one, never a half-replaced file.
#pragma once
#include <sys/types.h>

#include <string>

class TFile;

namespace rootlite::io {

class PendingOutput {
 public:
  enum class Kind { kFile, kFolder };

  PendingOutput() = default;
  ~PendingOutput();  // not committed: the temporary is removed, NAME stays as it was
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Locks `finalPath` and creates its temporary (a file open for reading and writing, or an empty
  // folder). A new file gets `newFileMode` (less the umask); one that replaces an earlier file
  // gets that file's permissions. False, with the reason naming `finalPath` in *why, when another
  // writer holds it, its folder cannot be written, it is a folder (a file where a folder is
  // asked for), or an earlier file there is write-protected.
  bool Open(const std::string& finalPath, Kind kind, std::string* why, mode_t newFileMode = 0644);

  bool IsOpen() const { return fSlot >= 0; }
  const std::string& FinalPath() const { return fFinal; }
  const std::string& TemporaryPath() const { return fTemporary; }
  // The temporary file's descriptor; the caller that takes it closes it (and flushes it first).
  int TakeDescriptor();

  // Flushes the temporary to disk (unless its descriptor was taken) and renames it to its final
  // name, replacing the earlier file or folder there. False, with the reason in *why, when that
  // failed; the temporary is then removed and the earlier output kept.
  bool Commit(std::string* why);
  // Removes the temporary and releases the lock; the earlier output stays as it was.
  void Abandon();

 private:
  void Release();

  std::string fFinal, fTemporary, fLock;
  Kind fKind = Kind::kFile;
  int fFd = -1;      // the temporary file, until taken
  int fLockFd = -1;  // holds the flock
  int fSlot = -1;    // entry in the list the signal handler cleans up
};

// Removes every temporary of this process and their locks. Async-signal-safe: a program with
// signal handlers of its own calls it from them (the layer installs its own handler only for
// signals whose disposition is still the default).
void RemovePendingOutputs();

// Ends writing a file opened with "RECREATE" or "CREATE" without putting it in place: the file is
// closed and its temporary removed, and an earlier file of that name stays as it was. For a run
// that found, while writing, that its result would be wrong.
void AbandonOutput(TFile& file);

}  // namespace rootlite::io
