#include "ImageRender.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TCanvas.h"
#include "TDirectory.h"
#include "TFile.h"

extern char** environ;

namespace {
// The script lives in tools/ of the source tree the layer was built from (an absolute path:
// __FILE__ may be relative to the build folder).
std::string SourceTree() { return ROOTLITE_SOURCE_TREE; }

struct RunResult {
  bool started = false;
  int spawnErrno = 0;
  int status = -1;
  std::string output;
};

// Runs a program found on PATH, with standard output and error captured together.
RunResult Run(const std::vector<std::string>& args) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.spawnErrno = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.spawnErrno = rc;
    return result;
  }
  result.started = true;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) result.output.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
}  // namespace

std::string rootlite::gpad::RendererScript() {
  if (const char* script = std::getenv("ROOTDRAW_SCRIPT"); script && *script) return script;
  return SourceTree() + "/tools/rootdraw.mjs";
}

bool rootlite::gpad::RenderImages(const std::string& rootFile, const std::vector<ImageRequest>& requests, std::string* error) {
  if (requests.empty()) return true;
  const std::string script = RendererScript();
  if (!std::filesystem::exists(script)) {
    *error = "the renderer script " + script + " is missing (set ROOTDRAW_SCRIPT to tools/rootdraw.mjs)";
    return false;
  }
  const char* node = std::getenv("NODE");
  std::vector<std::string> args{node && *node ? node : "node", script, rootFile};
  for (const ImageRequest& r : requests) {
    args.push_back(r.object);
    args.push_back(r.output);
  }
  const RunResult run = Run(args);
  if (!run.started) {
    *error = run.spawnErrno == ENOENT ? "node is not installed (the renderer runs jsroot under node)"
                                      : std::string("cannot run node: ") + std::strerror(run.spawnErrno);
    return false;
  }
  if (run.status != 0) {
    *error = run.output.empty() ? "the renderer failed" : run.output;
    while (!error->empty() && error->back() == '\n') error->pop_back();
    return false;
  }
  return true;
}

bool rootlite::gpad::SaveImage(const TCanvas* canvas, const std::string& output, std::string* error) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/rootdraw-XXXXXX.root";
  const int fd = mkstemps(path.data(), 5);
  if (fd < 0) {
    *error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  close(fd);
  TDirectory* savedDir = gDirectory;
  TFile* savedFile = gFile;
  bool written = false;
  {
    TFile file(path.c_str(), "RECREATE");
    if (file.IsOpen()) {
      written = file.WriteTObject(canvas, "canvas") > 0;
      file.Close();
    }
  }
  gDirectory = savedDir;
  gFile = savedFile;
  bool ok = false;
  if (!written) *error = "cannot write the canvas into the temporary file " + path;
  else ok = RenderImages(path, {{"canvas;1", output}}, error);
  std::filesystem::remove(path);
  return ok;
}
