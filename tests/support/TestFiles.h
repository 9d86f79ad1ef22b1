// Helpers shared by the tests: a scratch directory per test, the genuine ROOT files, stderr capture.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testfiles {
// A fresh directory under the build tree, removed when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (char& c : name)
      if (c == '/') c = '_';
    fPath = std::filesystem::path(BEAM_BINARY_DIR) / "test-scratch" / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(fPath);
    std::filesystem::create_directories(fPath);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  std::string File(const std::string& name) const { return (fPath / name).string(); }
  const std::filesystem::path& Path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};

inline std::string Genuine(const std::string& name) { return std::string(BEAM_TEST_DATA) + "/" + name; }

inline std::vector<std::string> GenuineFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(BEAM_TEST_DATA))
    if (e.path().extension() == ".root") files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

inline std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}
inline void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
// A 32-bit field of a ROOT file's bytes (big-endian), read or changed in place: how the damage
// tests reach into records.
inline uint32_t Big32(const std::vector<char>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return __builtin_bswap32(v);
}
inline void SetBig32(std::vector<char>& b, size_t at, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(b.data() + at, &v, 4);
}

// Runs `body` in a child process (so that limits it sets reach no other test) and returns what
// it printed on standard error; `exitStatus` gets its exit status, or 128 + the signal that
// ended it.
template <class Body>
std::string StderrOfChild(Body&& body, int* exitStatus) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    dup2(pipefd[1], 2);
    _exit(body());
  }
  close(pipefd[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return err;
}

}  // namespace testfiles
