#include "SystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "PendingOutput.h"

namespace {

std::string KindOfFile(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Ends a program that ran out of memory with a message and status 1, its unfinished outputs
// removed. Takes no memory itself.
[[noreturn]] void EndOutOfMemory(const char* what, const char* detail) {
  rootlite::io::RemovePendingOutputs();
  std::fflush(stdout);
  std::fprintf(stderr, "%s: out of memory (%s%s); stopped\n", program_invocation_short_name, what, detail);
  std::_Exit(1);
}

// A thread's stack is memory too, and under a memory limit often the first request refused:
// std::thread reports that as a system_error, oneTBB (starting its workers from inside the
// scheduler, where nothing can catch) as a runtime_error naming pthread_create.
bool ThreadCouldNotStart(const std::exception& e) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&e))
    return system->code() == std::errc::resource_unavailable_try_again || system->code() == std::errc::not_enough_memory;
  return std::strstr(e.what(), "pthread_create") != nullptr;
}

// A program that runs out of memory says so and ends with status 1, instead of aborting with a
// bare "terminate called" (and a core dump) from an exception no one catches. Any other exception
// that reaches here is named before the abort; either way no unfinished output stays behind.
[[noreturn]] void ReportUncaughtException() {
  // Threads that fail at once (workers that could not be started) report once: the others wait
  // for the first one to end the program.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) ::pause();
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      EndOutOfMemory("a request for memory was refused", "");
    } catch (const std::exception& e) {
      if (ThreadCouldNotStart(e)) EndOutOfMemory("a thread could not be started: ", e.what());
      std::fprintf(stderr, "%s: stopped by an unexpected error: %s\n", program_invocation_short_name, e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: stopped by an unexpected error\n", program_invocation_short_name);
    }
  }
  rootlite::io::RemovePendingOutputs();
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
