// Runs the framerecon program for the tests, its standard output and error captured apart.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace framerecon_test {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `environment` is set on top of the test's own environment.
inline ProgramRun RunFramerecon(const std::vector<std::string>& args, const testfiles::ScratchDir& dir,
                                const std::map<std::string, std::string>& environment = {}) {
  const std::string program = std::string(BEAM_BINARY_DIR) + "/framerecon/framerecon";
  const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!environment.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ProgramRun run;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(rc);
    return run;
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  const auto read = [](const std::string& path) {
    const auto bytes = testfiles::ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
  };
  run.out = read(outPath);
  run.err = read(errPath);
  return run;
}

}  // namespace framerecon_test
