// Outputs under their real name are complete or absent: a program killed while it works (SIGKILL
// or SIGINT, early, midway, late) leaves the earlier file byte for byte, or nothing, under the
// output's name; and two writers of one output at once never mix: the second is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BeamTimeFixture.h"
#include "TestFiles.h"

namespace robustness {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fixed dates and identifiers: two complete runs write the same bytes.
constexpr const char* kEpoch = "1700000000";

pid_t Start(const Invocation& call) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& [name, value] : call.environment) ::setenv(name.c_str(), value.c_str(), 1);
  ::setenv("SOURCE_DATE_EPOCH", kEpoch, 1);
  if (!call.workingDirectory.empty() && ::chdir(call.workingDirectory.c_str()) != 0) ::_exit(126);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  std::vector<char*> argv{const_cast<char*>(call.program.c_str())};
  for (const std::string& a : call.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(call.program.c_str(), argv.data());
  ::_exit(127);
}

int Wait(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class InterruptedWrites : public BeamTimeTest {
 protected:
  // The program under test writes `output` (a file name) into `dir`.
  struct Writer {
    const char* name;
    Invocation call;
    std::string dir, output;
  };
  static std::vector<Writer> Writers() {
    std::vector<Writer> writers;
    const std::string merged = CaseDir("runmerge-out");
    writers.push_back({"runmerge", RunmergeCall(Data(), merged + "/"), merged, "PiN_run1.root"});
    const std::string scanned = CaseDir("beamscan-out");
    fs::create_directory_symlink(Data().analysisDir + "pin", scanned + "/pin");
    writers.push_back({"beamscan", BeamscanCall(scanned + "/"), scanned, "SAVE_PiN_run1.root"});
    return writers;
  }
};

// Each program is killed at several points of its run; under the output's name there is then the
// earlier file, unchanged, or (when the kill came after the end) the complete new one. SIGINT also
// takes the temporary with it; what SIGKILL leaves is hidden and cleared by the next run.
TEST_F(InterruptedWrites, KilledWritersLeaveTheEarlierFileOrTheCompleteNewOne) {
  for (Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string output = w.dir + "/" + w.output;
    // The complete output, and how long a run takes.
    const auto started = Clock::now();
    ASSERT_EQ(Wait(Start(w.call)), 0);
    const auto duration = Clock::now() - started;
    const std::vector<char> complete = testfiles::ReadAll(output);
    ASSERT_FALSE(complete.empty());
    // An earlier file that differs from the new one in every run.
    const std::vector<char> earlier(complete.begin(), complete.begin() + complete.size() / 2);

    // SIGINT first: what SIGKILL leaves stays until a later run writes the output.
    for (int signal : {SIGINT, SIGKILL}) {
      for (double fraction : {0.1, 0.4, 0.7, 0.95}) {
        // Every other run has no earlier file: then nothing may be under the name.
        const bool withEarlier = fraction < 0.2 || (fraction > 0.5 && fraction < 0.8);
        SCOPED_TRACE(std::string(signal == SIGKILL ? "SIGKILL" : "SIGINT") + " at " + std::to_string(fraction) +
                     (withEarlier ? " over an earlier file" : " with no earlier file"));
        if (withEarlier) testfiles::WriteAll(output, earlier);
        else fs::remove(output);
        const pid_t pid = Start(w.call);
        std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(duration * fraction));
        ::kill(pid, signal);
        const int raw = Wait(pid);
        if (WIFSIGNALED(raw)) {
          // A signal that lands after the output was put in place (late in a loaded machine's run)
          // finds the complete new file there: that is as good as the program's own end.
          const bool finished = fs::exists(output) && testfiles::ReadAll(output) == complete;
          if (!finished && withEarlier) {
            EXPECT_TRUE(testfiles::ReadAll(output) == earlier) << "the earlier file was touched";
          } else if (!finished) {
            EXPECT_FALSE(fs::exists(output)) << "a killed run left a file under the output's name";
          }
          const size_t left = Entries(w.dir).size() - (w.name == std::string("beamscan") ? 1 : 0) -
                              (withEarlier || finished ? 1 : 0);
          if (signal == SIGINT) {
            EXPECT_EQ(left, 0u) << "a temporary was left";
          }
        } else {
          const std::vector<char> now = testfiles::ReadAll(output);
          EXPECT_TRUE(now == complete) << "a finished run left an incomplete file";
        }
      }
    }
    // The next complete run clears what the killed ones left.
    ASSERT_EQ(Wait(Start(w.call)), 0);
    EXPECT_TRUE(testfiles::ReadAll(output) == complete);
    std::vector<std::string> expected{w.output};
    if (w.name == std::string("beamscan")) expected.push_back("pin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(w.dir), expected);
  }
}

// Two runmerge of one run at once: the second, started while the first writes, is refused with a
// message naming the output; the first one's file is complete and equal to a lone run's. The
// first is held (SIGSTOP) once its temporary exists, so the two surely overlap.
TEST_F(InterruptedWrites, ASecondWriterOfTheSameOutputIsRefused) {
  const std::string dir = CaseDir("concurrent");
  const Invocation call = RunmergeCall(Data(), dir + "/");
  ASSERT_EQ(Wait(Start(call)), 0);
  const std::string output = dir + "/PiN_run1.root";
  const std::vector<char> lone = testfiles::ReadAll(output);
  fs::remove(output);

  const pid_t first = Start(call);
  const auto writing = [&] {
    for (const std::string& name : Entries(dir))
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
    return false;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!writing() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(first, SIGSTOP);
  ASSERT_TRUE(writing()) << "the first writer never started writing";
  Invocation second = call;
  second.environment.emplace_back("SOURCE_DATE_EPOCH", kEpoch);
  const Outcome refused = RunProgram(second);
  ::kill(first, SIGCONT);
  const int raw = Wait(first);

  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_TRUE(refused.exited);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find(output + " is being written by another process"), std::string::npos) << refused.err;
  EXPECT_TRUE(testfiles::ReadAll(output) == lone) << "the output is not the lone run's";
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"PiN_run1.root"});
}

}  // namespace
}  // namespace robustness
