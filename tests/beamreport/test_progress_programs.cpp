// The long loops show a progress bar on standard error when it is a terminal and nothing
// otherwise; standard output stays the same either way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ReportFixture.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

struct Outputs {
  int status = -1;
  std::string out, err;
};

// Runs the program with standard output to a file and standard error to a terminal (a
// pseudo-terminal) or to a file.
Outputs RunWithStderr(const std::vector<std::string>& args, const fs::path& scratch, bool terminal) {
  const fs::path out = scratch / "stdout", err = scratch / "stderr";
  int master = -1, errFd = -1;
  if (terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    errFd = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  } else {
    errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  Outputs result;
  if (terminal) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<size_t>(n));
    ::close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = reportfixture::ReadText(out);
  if (!terminal) result.err = reportfixture::ReadText(err);
  return result;
}

TEST(ProgressOnTerminals, FrameLoopShowsRateAndTimeLeftOnlyOnATerminal) {
  testfiles::ScratchDir scratch;
  // Enough frames for the loop to last past the half second before the bar first shows.
  ASSERT_EQ(reportfixture::Run(reportfixture::Quote(BEAMGEN_PROGRAM) + " --root " + scratch.Path().string() +
                                   " --runs 1 --only frames --frames 120000",
                               scratch.Path() / "gen.log").status,
            0);
  fs::create_directories(scratch.Path() / "fdx" / "root");
  const std::vector<std::string> args = {FRAMERECON_PROGRAM, scratch.Path().string() + "/fdx/", "fdx_run1"};
  // On one thread: on many cores the loop is over before the bar's first half second.
  setenv("FRAMERECON_THREADS", "1", 1);
  const Outputs onTerminal = RunWithStderr(args, scratch.Path(), true);
  const Outputs onFile = RunWithStderr(args, scratch.Path(), false);
  unsetenv("FRAMERECON_THREADS");
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
  ASSERT_EQ(onFile.status, 0) << onFile.err;
  EXPECT_EQ(onTerminal.out, onFile.out) << "standard output must not change";
  EXPECT_EQ(onFile.err, "") << "nothing extra on standard error when it is no terminal";
  EXPECT_NE(onTerminal.err.find("framerecon: frames"), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("frames  "), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("/s"), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find(" left"), std::string::npos) << onTerminal.err;
  // The bar leaves a clean line behind.
  ASSERT_GE(onTerminal.err.size(), 4u);
  EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - 4), "\r\033[K");
}

}  // namespace
