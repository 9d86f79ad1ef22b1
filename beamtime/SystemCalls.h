// System calls that a signal can interrupt, retried until they are through. beamtime catches
// SIGCHLD, and with many programs ending around it a slow call is interrupted now and then: that
// is never a failure.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>

namespace beamtime {

// Calls `call` again while it fails with EINTR.
template <class Call> auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

// open(2), retried.
int OpenFile(const char* path, int flags, mode_t mode = 0);
// Writes all `size` bytes, through short writes and interruptions; false with errno set.
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads up to `size` bytes, retried when interrupted; the count, 0 at the end, -1 on an error.
ssize_t ReadSome(int fd, void* data, std::size_t size);
// waitpid(2), retried; with `usage`, wait4(2), which also gives the CPU time the child used.
pid_t WaitFor(pid_t pid, int* status, int options, rusage* usage = nullptr);
// Copies the content and permission bits of `from` into `to` (created, or emptied first);
// false with `*error` naming the file and what went wrong.
bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

// Writes `text` beside `path` and renames it into place (its folder is created): a reader sees the
// earlier file or the whole new one.
bool WriteAtomically(const std::filesystem::path& path, const std::string& text);

}  // namespace beamtime
