// beamtime's system calls under a storm of signals whose handler does not ask for restarts, as
// when many programs end around it: reads, waits and copies carry on instead of failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "SystemCalls.h"
#include "TestFiles.h"

namespace {

volatile sig_atomic_t gSignals = 0;

// SIGALRM every 200 microseconds, handled without SA_RESTART, for the life of the object.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction action {};
    action.sa_handler = [](int) { gSignals = gSignals + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGALRM, &action, &fPrevious);
    const itimerval every{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &every, &fPreviousTimer);
  }
  ~SignalStorm() {
    ::setitimer(ITIMER_REAL, &fPreviousTimer, nullptr);
    ::sigaction(SIGALRM, &fPrevious, nullptr);
  }

 private:
  struct sigaction fPrevious {};
  itimerval fPreviousTimer{};
};

// A child that writes one byte into `fd` after 50 ms and ends with status 3.
pid_t LateWriter(int fd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const timespec pause{0, 50'000'000};
    ::nanosleep(&pause, nullptr);
    [[maybe_unused]] ssize_t written = ::write(fd, "x", 1);
    ::_exit(3);
  }
  return pid;
}

}  // namespace

TEST(BeamtimeSystemCalls, ReadsAndWaitsCarryOnThroughSignals) {
  SignalStorm storm;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);

  // The storm is real: a plain read of the empty pipe is interrupted.
  const pid_t first = LateWriter(fds[1]);
  char byte = 0;
  errno = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), -1);
  EXPECT_EQ(errno, EINTR);
  ASSERT_EQ(beamtime::WaitFor(first, nullptr, 0), first);
  ASSERT_EQ(beamtime::ReadSome(fds[0], &byte, 1), 1);  // the byte of the first writer

  const long before = gSignals;
  const pid_t second = LateWriter(fds[1]);
  byte = 0;
  EXPECT_EQ(beamtime::ReadSome(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  int status = 0;
  EXPECT_EQ(beamtime::WaitFor(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_GT(gSignals - before, 10) << "the calls were not under signals";
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(BeamtimeSystemCalls, CopiesAreCompleteThroughSignals) {
  testfiles::ScratchDir dir;
  std::string content;
  for (int i = 0; content.size() < (3u << 20); ++i) content += "sample " + std::to_string(i) + "\t";
  const std::string from = dir.File("run.root"), to = dir.File("copy.root");
  std::ofstream(from, std::ios::binary) << content;
  ::chmod(from.c_str(), 0640);
  std::ofstream(to) << "an older, longer file that the copy replaces entirely " << content;

  SignalStorm storm;
  std::string error;
  for (int round = 0; round < 20; ++round) ASSERT_TRUE(beamtime::CopyFile(from, to, &error)) << error;
  const auto copied = testfiles::ReadAll(to);
  EXPECT_TRUE(std::string(copied.begin(), copied.end()) == content);
  struct stat info {};
  ASSERT_EQ(::stat(to.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // Failures name the file and the reason.
  EXPECT_FALSE(beamtime::CopyFile(dir.File("missing.root"), to, &error));
  EXPECT_EQ(error, "cannot read " + dir.File("missing.root") + ": No such file or directory");
  EXPECT_FALSE(beamtime::CopyFile(from, dir.File("no/such/folder/copy.root"), &error));
  EXPECT_EQ(error, "cannot create " + dir.File("no/such/folder/copy.root") + ": No such file or directory");
}
