// Every program and tool answers -h/--help and --version the same way and refuses an option it
// does not know, with the usage line, before it touches any file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TestFiles.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs `program` with `args` in the working directory `cwd`; its output is kept in `logs`.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
               const std::filesystem::path& logs) {
  const std::string outPath = (logs / "stdout").string(), errPath = (logs / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  int raw = 0;
  if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  const auto text = [](const std::string& path) {
    const auto bytes = testfiles::ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
  };
  run.out = text(outPath);
  run.err = text(errPath);
  return run;
}

struct Program {
  std::string folder, name;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

struct Call {
  std::vector<std::string> args;
  int status;
  bool onStandardOutput;  // where the usage line goes
  std::string says;       // a further part of the message
};

class EveryProgram : public ::testing::TestWithParam<Program> {};

TEST_P(EveryProgram, HelpVersionAndUnknownOptions) {
  const std::vector<Call> calls = {
      {{"--help"}, 0, true, "-h,--help"},
      {{"-h"}, 0, true, "--version"},
      // After a file-like argument too: the help is never taken as a name.
      {{"PiN_run1.csv", "--help"}, 0, true, "-h,--help"},
      {{"--no-such-option"}, 2, false, "unknown option --no-such-option"},
      {{"-Z"}, 2, false, "unknown option -Z"},
      {{"--no-such-option=3"}, 2, false, "unknown option --no-such-option"},
  };
  testfiles::ScratchDir scratch;
  const std::filesystem::path cwd = scratch.Path() / "work", logs = scratch.Path() / "logs";
  std::filesystem::create_directories(cwd);
  std::filesystem::create_directories(logs);
  const Program& p = GetParam();
  const std::string program = std::string(BEAM_BINARY_DIR) + "/" + p.folder + "/" + p.name;
  for (const Call& c : calls) {
    SCOPED_TRACE(p.name + " " + testing::PrintToString(c.args));
    const ProgramRun r = RunProgram(program, c.args, cwd, logs);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string& usageStream = c.onStandardOutput ? r.out : r.err;
    EXPECT_NE(usageStream.find("usage: " + p.name), std::string::npos) << r.out << r.err;
    EXPECT_NE(usageStream.find(c.says), std::string::npos) << usageStream;
    // Nothing was run: no table, no plot folder, no report in the working directory.
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
  }
  SCOPED_TRACE(p.name + " --version");
  const ProgramRun version = RunProgram(program, {"--version"}, cwd, logs);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, p.name + " " + commandline::SuiteVersion() + " (beam-monitor analysis suite)\n");
  EXPECT_EQ(version.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram,
                         ::testing::Values(Program{"runmerge", "runmerge"}, Program{"beamscan", "beamscan"},
                                           Program{"ratestudy", "ratestudy_light"},
                                           Program{"ratestudy", "ratestudy_heavy"}, Program{"framerecon", "framerecon"},
                                           Program{"beamtime", "beamtime"}, Program{"tools/beamgen", "beamgen"},
                                           Program{"tools/beamreport", "beamreport"}, Program{"tools", "rootls"},
                                           Program{"tools", "rootdraw"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
