// Runs the suite's programs as a user would, in a child process with its own environment,
// working directory and, when asked, a file-size or memory limit; and a small generated beam time for them
// to work on.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace robustness {

// A program of this build, by the folder it is built in.
inline std::string Program(const std::string& folder, const std::string& name) {
  return std::string(BEAM_BINARY_DIR) + "/" + folder + "/" + name;
}

struct Invocation {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string workingDirectory;  // empty: the test's own
  long fileSizeLimit = -1;       // bytes; negative: none
  long memoryLimit = -1;         // bytes of address space (as `ulimit -v`); negative: none
  unsigned timeLimit = 0;        // seconds after which the program is killed (SIGALRM); 0: none
};

inline Invocation Call(std::string program, std::vector<std::string> arguments,
                       std::vector<std::pair<std::string, std::string>> environment = {},
                       std::string workingDirectory = "") {
  Invocation call;
  call.program = std::move(program);
  call.arguments = std::move(arguments);
  call.environment = std::move(environment);
  call.workingDirectory = std::move(workingDirectory);
  return call;
}

struct Outcome {
  bool exited = false;  // false: killed by a signal
  int status = -1;      // exit status, or the signal
  std::string err;      // what it wrote on standard error
  long peakMemoryKb = 0;  // largest resident set the program reached
  bool Failed() const { return exited && status != 0; }
};

// Runs the program to its end; standard output is discarded, standard error kept. Standard error
// goes through a pipe, which a file-size limit does not reach.
inline Outcome RunProgram(const Invocation& call) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    for (const auto& [name, value] : call.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (!call.workingDirectory.empty() && ::chdir(call.workingDirectory.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0) ::_exit(126);
    ::dup2(null, 1);
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    if (call.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(call.fileSizeLimit), static_cast<rlim_t>(call.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (call.memoryLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(call.memoryLimit), static_cast<rlim_t>(call.memoryLimit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (call.timeLimit > 0) ::alarm(call.timeLimit);  // survives the exec: a hang ends as a signal
    std::vector<char*> argv{const_cast<char*>(call.program.c_str())};
    for (const std::string& a : call.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(call.program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  Outcome outcome;
  char buffer[8192];
  for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) outcome.err.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(pipefd[0]);
  int raw = 0;
  rusage usage{};
  while (::wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.peakMemoryKb = usage.ru_maxrss;
  outcome.exited = WIFEXITED(raw);
  outcome.status = outcome.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  return outcome;
}

// A generated beam time: recordings and facility records, run trees, the intensity study's run
// lists and result files, and a raw frame file with enough frames for its background.
struct BeamTime {
  std::string root;
  std::string convertDir;  // SOLWEN_01-12-2016
  std::string analysisDir;  // SOLWEN_26-11-2016/with_timestamp/
  std::string framesDir;   // fdx/

  // Empty when the generator failed (the reason is in `log`).
  static BeamTime Generate(const std::string& root, std::string* log) {
    const Invocation call = Call(Program("tools/beamgen", "beamgen"),
                                 {"--root", root, "--runs", "1", "--samples", "12000", "--frames", "1010",
                                  "--study-samples", "2000", "--record-rate", "200"});
    std::filesystem::create_directories(root);
    const Outcome outcome = RunProgram(call);
    *log = outcome.err;
    if (!outcome.exited || outcome.status != 0) return {};
    return {root, root + "/SOLWEN_01-12-2016/", root + "/SOLWEN_26-11-2016/with_timestamp/", root + "/fdx/"};
  }
  bool IsValid() const { return !root.empty(); }
};

}  // namespace robustness
