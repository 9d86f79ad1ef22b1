#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SystemCalls.h"

extern char** environ;

namespace beamtime {

namespace fs = std::filesystem;

pid_t Start(const Command& command, std::string* error) {
  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argumentText{command.program.string()};
  argumentText.insert(argumentText.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argumentText) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* equals = std::strchr(*e, '=');
    if (equals) merged[std::string(*e, static_cast<std::size_t>(equals - *e))] = equals + 1;
  }
  for (const auto& [name, value] : command.environment) merged[name] = value;
  std::vector<std::string> environmentText;
  for (const auto& [name, value] : merged) environmentText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environmentText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int logFd = -1;
  if (!command.log.empty()) {
    logFd = OpenFile(command.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
      *error = "cannot write the log " + command.log.string() + ": " + std::strerror(errno);
      return -1;
    }
    if (!command.logHeader.empty()) WriteAll(logFd, command.logHeader.data(), command.logHeader.size());
  }
  int errorFd = -1;
  if (!command.errors.empty()) {
    errorFd = OpenFile(command.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errorFd < 0) {
      *error = "cannot write " + command.errors.string() + ": " + std::strerror(errno);
      if (logFd >= 0) ::close(logFd);
      return -1;
    }
  }
  const std::string directory = command.workingDirectory.string();
  const pid_t parent = ::getpid();
  // A pipe that closes on a successful exec: the child reports a failed chdir or exec through it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    if (logFd >= 0) ::close(logFd);
    if (errorFd >= 0) ::close(errorFd);
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int stage = 0;
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) stage = 1;
    if (stage == 0) {
      const int nullFd = ::open("/dev/null", O_RDONLY);
      if (nullFd >= 0) ::dup2(nullFd, 0);
      if (logFd >= 0) {
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
      }
      if (errorFd >= 0) ::dup2(errorFd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      stage = 2;
    }
    const int failure[2] = {stage, errno};
    [[maybe_unused]] ssize_t written = ::write(report[1], failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  if (logFd >= 0) ::close(logFd);
  if (errorFd >= 0) ::close(errorFd);
  if (pid < 0) {
    ::close(report[0]);
    *error = std::string("cannot start a process: ") + std::strerror(errno);
    return -1;
  }
  int failure[2];
  const ssize_t got = ReadSome(report[0], failure, sizeof failure);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    WaitFor(pid, nullptr, 0);
    *error = (failure[0] == 1 ? "cannot enter " + directory : "cannot run " + command.program.string()) + ": " +
             std::strerror(failure[1]);
    return -1;
  }
  return pid;
}

std::string Ending::Describe() const {
  if (exited) return "exit status " + std::to_string(code);
  const char* name = sigabbrev_np(code);
  return "killed by signal " + std::to_string(code) + (name ? std::string(" (SIG") + name + ")" : "");
}

Ending EndingOf(int waitStatus) {
  Ending ending;
  if (WIFEXITED(waitStatus)) {
    ending.exited = true;
    ending.code = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    ending.code = WTERMSIG(waitStatus);
  }
  return ending;
}

Ending RunToEnd(const Command& command, std::string* error) {
  Ending ending;
  ending.exited = false;
  ending.code = -1;
  const pid_t pid = Start(command, error);
  if (pid < 0) return ending;
  int status = 0;
  if (WaitFor(pid, &status, 0) < 0) return ending;
  return EndingOf(status);
}

namespace {
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

bool Capture(const Command& command, std::string* output, std::string* errors, Ending* ending) {
  // Through a private temporary file: the commands used this way print a few lines only.
  char pattern[] = "/tmp/beamtime-capture-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) {
    *errors = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  ::close(fd);
  Command logged = command;
  logged.log = pattern;
  std::string error;
  *ending = RunToEnd(logged, &error);
  const std::string text = ReadText(pattern);
  ::unlink(pattern);
  if (!error.empty()) {
    *errors = error;
    return false;
  }
  // Both streams share the file; a command's answer is its lines, its complaints come with them.
  *output = text;
  *errors = text;
  return true;
}

fs::path FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream entries(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    if (entry.empty()) continue;
    const fs::path candidate = fs::path(entry) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
  }
  return {};
}

fs::path SelfExecutable() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

}  // namespace beamtime
