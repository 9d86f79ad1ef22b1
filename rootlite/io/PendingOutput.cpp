#include "PendingOutput.h"

#include "SystemFiles.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace rootlite::io {

namespace {

// ---- what the signal handler removes --------------------------------------------------------
// A fixed table the handler can walk without allocating: a slot is claimed (state 2), filled,
// then published (state 1); the handler only looks at published slots.
struct Slot {
  std::atomic<int> state{0};
  pid_t owner = 0;  // a child forked before it runs another program must not clean up for its parent
  bool folder = false;
  char temporary[PATH_MAX];
  char lock[PATH_MAX];
};
constexpr int kSlots = 64;
Slot gSlots[kSlots];

int Publish(const std::string& temporary, const std::string& lock, bool folder) {
  if (temporary.size() >= PATH_MAX || lock.size() >= PATH_MAX) return kSlots;  // kept, but not cleaned on a signal
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gSlots[i].state.compare_exchange_strong(expected, 2)) continue;
    gSlots[i].owner = ::getpid();
    gSlots[i].folder = folder;
    std::memcpy(gSlots[i].temporary, temporary.c_str(), temporary.size() + 1);
    std::memcpy(gSlots[i].lock, lock.c_str(), lock.size() + 1);
    gSlots[i].state.store(1, std::memory_order_release);
    return i;
  }
  return kSlots;
}

void Unpublish(int slot) {
  if (slot >= 0 && slot < kSlots) gSlots[slot].state.store(0, std::memory_order_release);
}

// Removes what lies below the folder `dirfd` with system calls only (no allocation), so that a
// signal handler may call it. Depth is bounded: the layer's folders are shallow.
void RemoveBelow(int dirfd, int depth) {
  if (depth > 32) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dirfd, buffer, sizeof buffer);
    if (n <= 0) return;
    bool removedAny = false;
    for (long at = 0; at < n;) {
      struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buffer + at);
      at += e->reclen;
      if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
      if (::unlinkat(dirfd, e->name, 0) == 0) {
        removedAny = true;
        continue;
      }
      const int sub =
          rootlite::RetryInterrupted([&] { return ::openat(dirfd, e->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
      if (sub < 0) continue;
      RemoveBelow(sub, depth + 1);
      ::close(sub);
      if (::unlinkat(dirfd, e->name, AT_REMOVEDIR) == 0) removedAny = true;
    }
    // Entries were removed while reading: read the folder again from its start.
    if (removedAny) ::lseek(dirfd, 0, SEEK_SET);
  }
}

void RemoveFolderNow(const char* path) {
  const int fd = rootlite::OpenRetrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  RemoveBelow(fd, 0);
  ::close(fd);
  ::rmdir(path);
}

// Steps that create or remove a temporary or a lock run with the terminating signals blocked on
// their thread, so that a file never exists unlisted. A signal for the process then goes to
// another thread, if there is one: its handler waits for the steps under way to end, and a step
// that would begin after it stops the thread until the handler ends the process.
std::atomic<int> gSteps{0};        // such steps under way
std::atomic<bool> gEnding{false};  // a handler is removing the temporaries

class ListedStep {
 public:
  ListedStep() {
    sigset_t terminating;
    sigemptyset(&terminating);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&terminating, signal);
    pthread_sigmask(SIG_BLOCK, &terminating, &fSaved);
    gSteps.fetch_add(1);
    if (gEnding.load()) {
      gSteps.fetch_sub(1);
      for (;;) ::pause();  // the handler on another thread ends the process
    }
  }
  ~ListedStep() {
    gSteps.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &fSaved, nullptr);  // a signal held meanwhile arrives now
  }
  ListedStep(const ListedStep&) = delete;
  ListedStep& operator=(const ListedStep&) = delete;

 private:
  sigset_t fSaved;
};

void OnTerminatingSignal(int signal) {
  gEnding.store(true);
  while (gSteps.load() > 0) ::sched_yield();
  RemovePendingOutputs();
  // Die of the signal as the program would have without this handler.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A child forked while a step was under way in another thread has no such step.
    ::pthread_atfork(nullptr, nullptr, [] {
      gSteps.store(0);
      gEnding.store(false);
    });
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current{};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      // A program's own handler, or a signal it ignores (nohup, background jobs), stays so.
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction cleanup{};
        cleanup.sa_handler = OnTerminatingSignal;
        sigemptyset(&cleanup.sa_mask);
        ::sigaction(signal, &cleanup, nullptr);
      }
    }
  });
}

// ---- names ------------------------------------------------------------------------------------

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string Leaf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string Beside(const std::string& finalPath, const std::string& name) {
  const size_t slash = finalPath.rfind('/');
  return slash == std::string::npos ? name : finalPath.substr(0, slash + 1) + name;
}

constexpr size_t kTagLength = 6;
constexpr const char* kTemporaryEnding = ".part";

std::string RandomTag() {
  static std::mutex mutex;
  static std::mt19937_64 engine(std::random_device{}() ^ (static_cast<unsigned long long>(::getpid()) << 32));
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::lock_guard<std::mutex> guard(mutex);
  std::string tag(kTagLength, 'x');
  for (char& c : tag) c = alphabet[engine() % (sizeof alphabet - 1)];
  return tag;
}

// Temporaries of NAME left by writers that were killed outright. Called with the lock held, so
// none of them belongs to a writer still at work.
void RemoveLeftovers(const std::string& finalPath) {
  const std::string prefix = "." + Leaf(finalPath) + ".";
  DIR* dir = ::opendir(Folder(finalPath).c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const size_t ending = std::strlen(kTemporaryEnding);
    if (name.size() != prefix.size() + kTagLength + ending || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ending, ending, kTemporaryEnding) != 0)
      continue;
    const std::string path = Beside(finalPath, name);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ::closedir(dir);
}

// An output given through a symbolic link is written where the link points, which keeps the link.
std::string ThroughLinks(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(p, ec); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// ---- PendingOutput --------------------------------------------------------------------------------

PendingOutput::~PendingOutput() { Abandon(); }

bool PendingOutput::Open(const std::string& finalPath, Kind kind, std::string* why, mode_t newFileMode) {
  Abandon();
  fKind = kind;
  fFinal = ThroughLinks(finalPath);
  fLock = Beside(fFinal, "." + Leaf(fFinal) + ".lock");

  struct stat earlier{};
  const bool exists = ::stat(fFinal.c_str(), &earlier) == 0;
  if (exists && kind == Kind::kFile && S_ISDIR(earlier.st_mode)) {
    *why = finalPath + " is a directory";
    return false;
  }
  if (exists && kind == Kind::kFolder && !S_ISDIR(earlier.st_mode)) {
    *why = finalPath + " exists and is not a folder";
    return false;
  }
  // A write-protected file stays protected: it is not replaced by a rename beside it.
  if (exists && kind == Kind::kFile && ::access(fFinal.c_str(), W_OK) != 0) {
    *why = Reason("cannot replace " + finalPath);
    return false;
  }

  InstallSignalCleanup();
  // The temporary's name is listed with the lock once the lock is ours, before the temporary
  // exists. Each file is made or removed in a listed step, which allocates nothing: a handler
  // waiting for it may have interrupted an allocation.
  fTemporary = Beside(fFinal, "." + Leaf(fFinal) + "." + RandomTag() + kTemporaryEnding);
  // The lock file is removed when the writer ends; a writer that locked a lock file some other
  // writer had just removed sees that it is no longer the one under the name, and tries again.
  for (;;) {
    enum { kLocked, kReplaced, kCannotCreate, kCannotLock } outcome;
    int error = 0;
    {
      ListedStep step;
      fLockFd = rootlite::OpenRetrying(fLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fLockFd < 0) {
        error = errno;
        outcome = kCannotCreate;
      } else if (rootlite::RetryInterrupted([&] { return ::flock(fLockFd, LOCK_EX | LOCK_NB); }) != 0) {
        error = errno;
        outcome = kCannotLock;
      } else {
        struct stat held{}, named{};
        outcome = ::fstat(fLockFd, &held) == 0 && ::stat(fLock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                          held.st_ino == named.st_ino
                      ? kLocked
                      : kReplaced;
        if (outcome == kLocked) fSlot = Publish(fTemporary, fLock, kind == Kind::kFolder);
      }
      if (outcome != kLocked && fLockFd >= 0) {
        ::close(fLockFd);
        fLockFd = -1;
      }
    }
    if (outcome == kLocked) break;
    errno = error;
    if (outcome == kCannotCreate) {
      *why = Reason("cannot create " + finalPath);
      return false;
    }
    if (outcome == kCannotLock) {
      *why = error == EWOULDBLOCK ? finalPath + " is being written by another process (it holds " + fLock + ")"
                                  : Reason("cannot lock " + fLock);
      return false;
    }
  }

  RemoveLeftovers(fFinal);
  const mode_t mode = exists ? (earlier.st_mode & 07777) : newFileMode;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A name taken: another one, listed in place of the first before the file is made.
    std::string other = attempt == 0 ? std::string() : Beside(fFinal, "." + Leaf(fFinal) + "." + RandomTag() + kTemporaryEnding);
    bool made;
    int error;
    {
      ListedStep step;
      if (attempt > 0) {
        Unpublish(fSlot);
        fTemporary.swap(other);
        fSlot = Publish(fTemporary, fLock, kind == Kind::kFolder);
      }
      if (kind == Kind::kFile) {
        fFd = rootlite::OpenRetrying(fTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        made = fFd >= 0;
        error = errno;
        // The permissions of an earlier file are kept whatever the umask says.
        if (made && exists) (void)::fchmod(fFd, mode);
      } else {
        made = ::mkdir(fTemporary.c_str(), exists ? mode : 0777) == 0;
        error = errno;
      }
    }
    if (made) return true;
    if (error != EEXIST) {
      errno = error;
      *why = Reason("cannot create " + finalPath);
      fTemporary.clear();
      Release();
      return false;
    }
  }
  *why = "cannot create " + finalPath + ": no free temporary name beside it";
  fTemporary.clear();
  Release();
  return false;
}

int PendingOutput::TakeDescriptor() {
  const int fd = fFd;
  fFd = -1;
  return fd;
}

bool PendingOutput::Commit(std::string* why) {
  if (!IsOpen()) {
    *why = "no output under way for " + fFinal;
    return false;
  }
  if (fFd >= 0) {
    const int synced = rootlite::RetryInterrupted([&] { return ::fsync(fFd); });
    const bool flushed = synced == 0;
    const int error = errno;
    const bool closed = ::close(fFd) == 0;
    fFd = -1;
    if (!flushed || !closed) {
      errno = flushed ? errno : error;
      *why = Reason("cannot write " + fFinal);
      Abandon();
      return false;
    }
  }
  bool placed;
  std::string replacedFolder;
  if (fKind == Kind::kFolder) {
    // An earlier folder is swapped out in one step, then removed from its new, temporary name.
    placed = ::syscall(SYS_renameat2, AT_FDCWD, fTemporary.c_str(), AT_FDCWD, fFinal.c_str(), 2 /* exchange */) == 0;
    if (placed) replacedFolder = fTemporary;
    else if (errno == ENOENT || errno == EINVAL || errno == ENOSYS) placed = ::rename(fTemporary.c_str(), fFinal.c_str()) == 0;
  } else {
    // The file replaced is held open over the rename, so that freeing its pages (a run tree's
    // 196 MB: 60-90 ms here) happens when a thread of its own lets it go, not in the rename.
    const int replaced = rootlite::OpenRetrying(fFinal.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    placed = ::rename(fTemporary.c_str(), fFinal.c_str()) == 0;
    const int renameError = errno;
    if (replaced >= 0) {
      try {
        std::thread([replaced] { ::close(replaced); }).detach();
      } catch (const std::system_error&) {
        ::close(replaced);
      }
    }
    errno = renameError;
  }
  if (!placed) {
    *why = Reason("cannot put " + fFinal + " in place");
    Abandon();
    return false;
  }
  // The rename itself reaches the disk with its folder.
  const int folder = rootlite::OpenRetrying(Folder(fFinal).c_str(), O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    (void)rootlite::RetryInterrupted([&] { return ::fsync(folder); });
    ::close(folder);
  }
  if (!replacedFolder.empty()) RemoveFolderNow(replacedFolder.c_str());
  fTemporary.clear();
  Release();
  return true;
}

void PendingOutput::Abandon() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
  if (!fTemporary.empty()) {
    if (fKind == Kind::kFolder) RemoveFolderNow(fTemporary.c_str());
    else ::unlink(fTemporary.c_str());
    fTemporary.clear();
  }
  Release();
}

void PendingOutput::Release() {
  ListedStep step;
  Unpublish(fSlot);
  fSlot = -1;
  if (fLockFd >= 0) {
    // Removed while still held: a writer waiting on it then finds it gone and makes a new one.
    ::unlink(fLock.c_str());
    ::close(fLockFd);
    fLockFd = -1;
  }
}

void RemovePendingOutputs() {
  const pid_t self = ::getpid();
  for (Slot& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) != 1 || slot.owner != self) continue;
    if (slot.folder) RemoveFolderNow(slot.temporary);
    else ::unlink(slot.temporary);
    ::unlink(slot.lock);
  }
}

}  // namespace rootlite::io
