// System calls on files as every reader and writer of the layer makes them: retried when a signal
// interrupts them, and refusing inputs that only look like files (a named pipe would block the
// program forever, a device would be read without end).
#pragma once
#include <sys/types.h>

#include <cerrno>
#include <string>

namespace rootlite {

// Calls `call` again while it fails with EINTR: a signal that arrives while a system call waits
// (a timer, a child process ending) is no failure. `call` returns -1 with errno set on failure.
template <class Call>
auto RetryInterrupted(Call&& call) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

// open(2), retried while a signal interrupts it. Returns the descriptor, or -1 with errno set.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Opens an input for reading (read-only, or read-write for `update`) without blocking on a named
// pipe; anything but a regular file is closed again and refused. Returns the descriptor, or -1
// with `why` saying what the path is instead ("a named pipe (FIFO)", or strerror's text).
int OpenRegularFile(const char* path, bool update, std::string* why);

// Empty when `path` is a regular file or does not exist (the caller's open reports that);
// otherwise what it is instead ("a named pipe (FIFO)", "a directory", ...). Lets readers that
// open files through streams refuse what would block them.
std::string NotARegularFile(const char* path);

}  // namespace rootlite
