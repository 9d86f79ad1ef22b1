// Runs a built tool of this tree and keeps what it wrote: standard output and error apart, the
// exit status, and optionally standard output on a terminal of a given width.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace toolrun {

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string Tool(const std::string& name) { return std::string(BEAM_BINARY_DIR) + "/tools/" + name; }

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `terminalColumns` > 0 puts standard output on a pseudo-terminal that wide.
inline Result RunTool(const std::vector<std::string>& args, int terminalColumns = 0) {
  Result result;
  char errName[] = "/tmp/toolrun-err-XXXXXX";
  char outName[] = "/tmp/toolrun-out-XXXXXX";
  const int errFd = mkstemp(errName), outFd = mkstemp(outName);
  int master = -1, slave = -1;
  if (terminalColumns > 0) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(terminalColumns);
    ioctl(slave, TIOCSWINSZ, &size);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave >= 0 ? slave : outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (slave >= 0) ::close(slave);
  if (rc == 0) {
    int status = 0;
    if (master >= 0) {
      // Drained while the tool runs, so that it never blocks on a full terminal.
      char buf[4096];
      for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) result.out.append(buf, static_cast<size_t>(n));
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (master >= 0) {
    ::close(master);
    std::string plain;
    for (char c : result.out)
      if (c != '\r') plain += c;
    result.out = plain;
  } else {
    result.out = Slurp(outName);
  }
  result.err = Slurp(errName);
  ::close(errFd);
  ::close(outFd);
  ::unlink(errName);
  ::unlink(outName);
  return result;
}

}  // namespace toolrun
