#include "SystemCalls.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace beamtime {

int OpenFile(const char* path, int flags, mode_t mode) {
  return RetryInterrupted([&] { return ::open(path, flags, mode); });
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = RetryInterrupted([&] { return ::write(fd, at, size); });
    if (written < 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

ssize_t ReadSome(int fd, void* data, std::size_t size) {
  return RetryInterrupted([&] { return ::read(fd, data, size); });
}

pid_t WaitFor(pid_t pid, int* status, int options, rusage* usage) {
  return RetryInterrupted([&] { return ::wait4(pid, status, options, usage); });
}

bool CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
  auto fail = [&](const std::filesystem::path& which, const char* what) {
    *error = std::string(what) + " " + which.string() + ": " + std::strerror(errno);
    return false;
  };
  const int in = OpenFile(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(from, "cannot read");
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const bool ok = fail(from, "cannot read");
    ::close(in);
    return ok;
  }
  const int out = OpenFile(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    const bool ok = fail(to, "cannot create");
    ::close(in);
    return ok;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = ::fchmod(out, info.st_mode & 07777) == 0 || fail(to, "cannot set the permissions of");
  while (ok) {
    const ssize_t got = ReadSome(in, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      ok = fail(from, "cannot read");
      break;
    }
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got))) {
      ok = fail(to, "cannot write");
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && ok) ok = fail(to, "cannot write");
  return ok;
}

bool WriteAtomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace beamtime
