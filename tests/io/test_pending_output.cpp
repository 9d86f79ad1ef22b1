// Outputs written beside their place: the earlier file stays until the new one is complete, a
// second writer is refused, and TFile's RECREATE goes through it with the bytes of a direct write.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PendingOutput.h"
#include "TFile.h"
#include "TH1D.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using rootlite::io::PendingOutput;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Write(const PendingOutput& out, const std::string& text) {
  std::ofstream(out.TemporaryPath()) << text;
}

std::string Text(const std::string& path) {
  const std::vector<char> bytes = testfiles::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// When set, the next lock taken first sends SIGINT to the process: the signal arrives while the
// lock file exists and the temporary does not yet.
std::atomic<bool> gInterruptNextLock{false};

}  // namespace

extern "C" int flock(int fd, int operation) {
  static const auto real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
  if (gInterruptNextLock.exchange(false)) ::kill(::getpid(), SIGINT);
  return real(fd, operation);
}

// What stays under the name: the new file after Commit, the earlier one after Abandon or when the
// writer goes without committing; no temporary or lock is left either way.
TEST(PendingOutput, EarlierFileStaysUntilTheNewOneIsComplete) {
  const struct {
    const char* name;
    int ending;  // 0 commit, 1 abandon, 2 destroyed
    const char* expected;
  } cases[] = {{"commit", 0, "new"}, {"abandon", 1, "old"}, {"destroyed", 2, "old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testfiles::ScratchDir dir;
    const std::string path = dir.File("table.txt");
    std::ofstream(path) << "old";
    {
      PendingOutput out;
      std::string why;
      ASSERT_TRUE(out.Open(path, PendingOutput::Kind::kFile, &why)) << why;
      Write(out, "new");
      EXPECT_EQ(Text(path), "old");  // a reader sees the earlier file meanwhile
      if (c.ending == 0) {
        EXPECT_TRUE(out.Commit(&why)) << why;
      } else if (c.ending == 1) {
        out.Abandon();
      }
    }
    EXPECT_EQ(Text(path), c.expected);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"table.txt"});
  }
}

// What the new file replaces: an earlier file (a reader that has it open still reads it whole), a
// named pipe (no one opens it, so nothing waits for a writer), the file a symbolic link points to
// (the link stays).
TEST(PendingOutput, CommitReplacesWhatWasInPlace) {
  const char* const kinds[] = {"file", "named pipe", "symbolic link"};
  for (const std::string kind : kinds) {
    SCOPED_TRACE(kind);
    testfiles::ScratchDir dir;
    const std::string path = dir.File("run.root");
    std::ifstream reader;
    if (kind == "file") {
      std::ofstream(path) << "old run tree";
      reader.open(path);
    } else if (kind == "named pipe") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      std::ofstream(dir.File("target.root")) << "old run tree";
      fs::create_symlink(dir.File("target.root"), path);
    }
    PendingOutput out;
    std::string why;
    ASSERT_TRUE(out.Open(path, PendingOutput::Kind::kFile, &why)) << why;
    Write(out, "new");
    ASSERT_TRUE(out.Commit(&why)) << why;
    EXPECT_EQ(Text(path), "new");
    EXPECT_EQ(fs::is_symlink(path), kind == "symbolic link");
    if (kind == "file") {
      const std::string old((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
      EXPECT_EQ(old, "old run tree");
    }
  }
}

// One writer per output: the second is refused naming the output, and may write once the first is done.
TEST(PendingOutput, SecondWriterIsRefused) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("run.root");
  PendingOutput first, second;
  std::string why;
  ASSERT_TRUE(first.Open(path, PendingOutput::Kind::kFile, &why)) << why;
  EXPECT_FALSE(second.Open(path, PendingOutput::Kind::kFile, &why));
  EXPECT_NE(why.find(path + " is being written by another process"), std::string::npos) << why;
  ASSERT_TRUE(first.Commit(&why)) << why;
  EXPECT_TRUE(second.Open(path, PendingOutput::Kind::kFile, &why)) << why;
}

// The permissions of the file replaced are kept; a write-protected file or a directory in the
// output's place is refused with the reason; a temporary left by a killed writer is removed by
// the next one.
TEST(PendingOutput, PlacesAndPermissions) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("out.txt");
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0640);
  std::ofstream(dir.File(".out.txt.AbC123.part")) << "left by a killed writer";
  PendingOutput out;
  std::string why;
  ASSERT_TRUE(out.Open(path, PendingOutput::Kind::kFile, &why)) << why;
  ASSERT_TRUE(out.Commit(&why)) << why;
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"out.txt"});

  fs::create_directory(dir.File("folder.txt"));
  EXPECT_FALSE(out.Open(dir.File("folder.txt"), PendingOutput::Kind::kFile, &why));
  EXPECT_NE(why.find("is a directory"), std::string::npos) << why;
  if (::geteuid() != 0) {  // root writes anything
    ::chmod(path.c_str(), 0440);
    EXPECT_FALSE(out.Open(path, PendingOutput::Kind::kFile, &why));
    EXPECT_NE(why.find("cannot replace " + path), std::string::npos) << why;
  }
}

// A folder is built beside its place and swapped in whole; the earlier folder goes with the commit.
TEST(PendingOutput, FolderSwappedInWhole) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("report");
  fs::create_directories(path + "/old/deep");
  std::ofstream(path + "/old/deep/page.html") << "old";
  PendingOutput out;
  std::string why;
  ASSERT_TRUE(out.Open(path, PendingOutput::Kind::kFolder, &why)) << why;
  fs::create_directories(out.TemporaryPath() + "/pictures");
  std::ofstream(out.TemporaryPath() + "/index.html") << "new";
  EXPECT_TRUE(fs::exists(path + "/old/deep/page.html"));
  ASSERT_TRUE(out.Commit(&why)) << why;
  EXPECT_EQ(Entries(path), (std::vector<std::string>{"index.html", "pictures"}));
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"report"});
}

// RECREATE through a temporary gives the file a direct write gives, under the caller's name; an
// abandoned file leaves the earlier one.
TEST(PendingOutput, RecreatedFileIsPutInPlaceOnClose) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("hist.root");
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const auto write = [&](bool abandon) {
    TFile file(path.c_str(), "RECREATE");
    EXPECT_STREQ(file.GetName(), path.c_str());
    auto* h = new TH1D("h", "h", 10, 0, 1);
    h->Fill(0.5);
    h->Write();
    if (abandon) rootlite::io::AbandonOutput(file);
    else file.Close();
  };
  write(false);
  const std::vector<char> first = testfiles::ReadAll(path);
  write(false);
  EXPECT_TRUE(testfiles::ReadAll(path) == first) << "the same file, written twice, differs";
  std::ofstream(path) << "old";
  write(true);
  EXPECT_EQ(Text(path), "old");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"hist.root"});
  TFile reread(dir.File("again.root").c_str(), "RECREATE");
  reread.Close();
  TFile in(dir.File("again.root").c_str(), "READ");
  EXPECT_TRUE(in.IsOpen());
  ::unsetenv("SOURCE_DATE_EPOCH");
}

// SIGINT while a writer takes its lock ends the process and leaves nothing beside the earlier
// file, whether the signal goes to the writing thread or to another one of the process.
TEST(PendingOutput, InterruptedWhileLockingLeavesNoLockOrTemporary) {
  for (bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "another thread takes the signal" : "one thread");
    testfiles::ScratchDir dir;
    const std::string path = dir.File("run.root");
    std::ofstream(path) << "old";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);  // a signal that did not end the process shows as SIGALRM
      if (otherThread) std::thread([] { for (;;) std::this_thread::sleep_for(std::chrono::seconds(1)); }).detach();
      gInterruptNextLock = true;
      PendingOutput out;
      std::string why;
      out.Open(path, PendingOutput::Kind::kFile, &why);
      for (;;) ::pause();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"run.root"});
    EXPECT_EQ(Text(path), "old");
  }
}
