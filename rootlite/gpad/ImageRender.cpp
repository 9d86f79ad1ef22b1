#include "ImageRender.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "JsonWriter.h"
#include "SystemFiles.h"
#include "TCanvas.h"
#include "TDirectory.h"
#include "TFile.h"

extern char** environ;

namespace {
// The script lives in tools/ of the source tree the layer was built from (an absolute path:
// __FILE__ may be relative to the build folder).
std::string SourceTree() { return ROOTLITE_SOURCE_TREE; }

// The announcements of a renderer: "start N", "ok N", "fail N WHY".
bool ParseAnnouncement(const std::string& line, std::string* verb, long* index, std::string* rest) {
  std::istringstream in(line);
  if (!(in >> *verb >> *index) || (*verb != "start" && *verb != "ok" && *verb != "fail")) return false;
  std::getline(in >> std::ws, *rest);
  return true;
}

std::string TempPath(const char* pattern, int suffixLength) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/" + pattern;
  const int fd = mkstemps(path.data(), suffixLength);
  if (fd < 0) return "";
  close(fd);
  return path;
}
}  // namespace

double rootlite::gpad::PictureTimeLimit() {
  if (const char* limit = std::getenv("ROOTDRAW_TIME_LIMIT"); limit && *limit) {
    char* end = nullptr;
    const double seconds = std::strtod(limit, &end);
    if (end != limit && *end == '\0' && seconds > 0) return seconds;
  }
  return 60;
}

rootlite::gpad::RendererRun rootlite::gpad::RunRenderer(const std::vector<std::string>& args, double limitSeconds) {
  RendererRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.spawnErrno = errno;
    return run;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    run.spawnErrno = errno;
    close(out[0]);
    close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A process group of its own, so that a stuck renderer goes with the converters it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    run.spawnErrno = rc;
    return run;
  }
  run.started = true;

  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
  long current = -1;  // the picture being drawn
  Clock::time_point began{};
  size_t scanned = 0;  // of run.output, whole lines looked at
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int waitMs = 1000;
    if (current >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(began + limit - Clock::now()).count();
      if (left <= 0) {
        kill(-pid, SIGKILL);
        run.timedOut = current;
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(left, 1000));
    }
    const int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = rootlite::RetryInterrupted([&] { return read(fds[i].fd, buf, sizeof buf); });
      if (n > 0) {
        (i == 0 ? run.output : run.errors).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    for (size_t end; (end = run.output.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
      std::string verb, rest;
      long index = 0;
      if (!ParseAnnouncement(run.output.substr(scanned, end - scanned), &verb, &index, &rest)) continue;
      if (verb == "start") {
        current = index;
        began = Clock::now();
      } else if (index == current) {
        current = -1;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (run.timedOut < 0) run.unfinished = current;
  int status = 0;
  (void)rootlite::RetryInterrupted([&] { return waitpid(pid, &status, 0); });
  run.status = run.timedOut < 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {
// The first line of a dying renderer's words that says something (node's fatal errors come framed
// in lines of "#"), as ": WHAT", or nothing.
std::string FirstWords(const std::string& errors) {
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    const size_t begin = line.find_first_not_of("# \t");
    if (begin != std::string::npos) return ": " + line.substr(begin);
  }
  return "";
}
}  // namespace

std::string rootlite::gpad::RendererScript() {
  if (const char* script = std::getenv("ROOTDRAW_SCRIPT"); script && *script) return script;
  return SourceTree() + "/tools/rootdraw.mjs";
}

bool rootlite::gpad::RenderEach(const std::string& rootFile, std::vector<ImageRequest>& requests, double limitSeconds,
                                std::string* error) {
  if (requests.empty()) return true;
  const std::string script = RendererScript();
  if (!std::filesystem::exists(script)) {
    *error = "the renderer script " + script + " is missing (set ROOTDRAW_SCRIPT to tools/rootdraw.mjs)";
    return false;
  }
  // The jobs go to the renderer as JSON: names may hold any character.
  const std::string jobs = TempPath("rootdraw-jobs-XXXXXX.json", 5);
  if (jobs.empty()) {
    *error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  {
    rootlite::JsonWriter w(false);
    w.BeginObject();
    w.Member("file", rootFile);
    w.Key("jobs");
    w.BeginArray();
    for (const ImageRequest& r : requests) {
      w.BeginObject();
      w.Member("object", r.object);
      w.Member("output", r.output);
      w.Member("option", r.option);
      w.Member("branch", r.branch);
      w.Member("width", r.width);
      w.Member("height", r.height);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    std::ofstream(jobs) << w.str();
  }
  const char* node = std::getenv("NODE");
  bool ok = true;
  for (size_t first = 0; first < requests.size();) {
    const RendererRun run = RunRenderer({node && *node ? node : "node", script, jobs, std::to_string(first)}, limitSeconds);
    if (!run.started) {
      *error = run.spawnErrno == ENOENT ? "node is not installed (the renderer runs jsroot under node)"
                                        : std::string("cannot run node: ") + std::strerror(run.spawnErrno);
      ok = false;
      break;
    }
    std::istringstream lines(run.output);
    size_t next = first;  // the first picture not accounted for
    for (std::string line; std::getline(lines, line);) {
      std::string verb, rest;
      long index = 0;
      if (!ParseAnnouncement(line, &verb, &index, &rest) || index < 0 || static_cast<size_t>(index) >= requests.size())
        continue;
      if (verb == "fail") requests[static_cast<size_t>(index)].error = rest.empty() ? "could not be drawn" : rest;
      if (verb != "start") next = std::max(next, static_cast<size_t>(index) + 1);
    }
    if (run.timedOut >= 0) {
      const size_t stuck = static_cast<size_t>(run.timedOut);
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", limitSeconds);
      requests[stuck].error = std::string("drawing took longer than the limit of ") + seconds + " s; stopped";
      first = stuck + 1;
      continue;
    }
    if (run.status == 0 || (run.status == 1 && next >= requests.size())) break;
    if (run.status != 0 && run.unfinished >= 0 && static_cast<size_t>(run.unfinished) < requests.size()) {
      // The renderer died inside one picture (jsroot on a damaged object can exhaust node's
      // memory before any time limit): that picture failed, the others are drawn by a new one.
      const size_t broken = static_cast<size_t>(run.unfinished);
      requests[broken].error = "the renderer ended while drawing it" + FirstWords(run.errors);
      first = broken + 1;
      continue;
    }
    // The renderer could not run at all (jsroot or rsvg-convert missing), or ended early.
    std::string message = run.errors.empty() ? run.output : run.errors;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (run.status == 3 || next == first) {
      *error = message.empty() ? "the renderer failed (exit status " + std::to_string(run.status) + ")" : message;
      ok = false;
      break;
    }
    requests[next].error = "the renderer ended while drawing it: " + message;
    first = next + 1;
  }
  std::filesystem::remove(jobs);
  return ok;
}

bool rootlite::gpad::RenderImages(const std::string& rootFile, const std::vector<ImageRequest>& requests, std::string* error) {
  std::vector<ImageRequest> each = requests;
  if (!RenderEach(rootFile, each, PictureTimeLimit(), error)) return false;
  for (const ImageRequest& r : each)
    if (!r.error.empty()) {
      *error = rootFile + ": cannot draw " + r.object + ": " + r.error;
      return false;
    }
  return true;
}

bool rootlite::gpad::SaveImage(const TCanvas* canvas, const std::string& output, std::string* error) {
  std::string path = TempPath("rootdraw-XXXXXX.root", 5);
  if (path.empty()) {
    *error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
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
