#include "SystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace {

std::string KindOfFile(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A program that runs out of memory says so and ends with status 1, instead of aborting with a
// bare "terminate called" (and a core dump) from an exception no one catches.
[[noreturn]] void ReportUncaughtException() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: out of memory (a request for memory was refused); stopped\n",
                   program_invocation_short_name);
      std::_Exit(1);
    } catch (...) {
    }
  }
  std::abort();
}
[[maybe_unused]] const std::terminate_handler kPreviousHandler = std::set_terminate(ReportUncaughtException);

}  // namespace

int rootlite::OpenRetrying(const char* path, int flags, mode_t mode) {
  return RetryInterrupted([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int rootlite::OpenRegularFile(const char* path, bool update, std::string* why) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
  const int fd = OpenRetrying(path, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return -1;
  }
  struct stat st{};
  std::string kind = ::fstat(fd, &st) == 0 ? KindOfFile(st.st_mode) : std::string(std::strerror(errno));
  if (kind.empty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) kind = std::strerror(errno);
  if (!kind.empty()) {
    ::close(fd);
    if (why) *why = kind;
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::string rootlite::NotARegularFile(const char* path) {
  struct stat st{};
  if (::stat(path, &st) != 0) return "";
  return KindOfFile(st.st_mode);
}
