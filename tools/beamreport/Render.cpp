#include "Render.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ImageRender.h"

namespace beamreport {

namespace fs = std::filesystem;

namespace {

bool Printable(const std::string& field) { return field.find_first_of("\t\n\r") == std::string::npos; }

std::string Seconds(double s) {
  std::ostringstream text;
  text << s;
  return text.str();
}

// Draws the pictures of one batch, restarting the renderer after a picture that took too long
// with those still waiting. False with *error when the renderer cannot run at all.
bool DrawBatch(std::vector<Picture>& pictures, const std::vector<size_t>& batch, const fs::path& jobsFile,
               const Tools& tools, std::string* error) {
  std::vector<size_t> waiting = batch;
  while (!waiting.empty()) {
    {
      std::ofstream list(jobsFile, std::ios::trunc);
      for (size_t i : waiting) {
        const Picture& p = pictures[i];
        list << p.file.string() << '\t' << p.object << '\t' << p.option << '\t' << p.width << '\t' << p.height << '\t'
             << p.svg.string() << '\t' << p.png.string() << '\n';
      }
      if (!list) {
        *error = "cannot write the renderer's job list " + jobsFile.string();
        return false;
      }
    }
    const rootlite::gpad::RendererRun run =
        rootlite::gpad::RunRenderer({tools.node, tools.renderScript.string(), jobsFile.string()}, tools.timeLimit);
    if (!run.started) {
      *error = run.spawnErrno == ENOENT ? "node is not installed (the pictures are drawn by jsroot under node; run scripts/setup)"
                                        : "cannot run " + tools.node + ": " + std::strerror(run.spawnErrno);
      return false;
    }
    if (run.timedOut < 0 && run.status != 0 && run.status != 1) {
      std::string message = run.errors;
      while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
      *error = message.empty() ? "the picture renderer failed (exit status " + std::to_string(run.status) + ")" : message;
      return false;
    }
    std::vector<bool> reported(waiting.size(), false);
    std::istringstream results(run.output);
    for (std::string line; std::getline(results, line);) {
      std::istringstream fields(line);
      std::string verdict;
      size_t index = 0;
      if (!(fields >> verdict >> index) || index >= waiting.size() || (verdict != "ok" && verdict != "fail")) continue;
      reported[index] = true;
      if (verdict == "fail") {
        std::string why;
        std::getline(fields >> std::ws, why);
        pictures[waiting[index]].error = why.empty() ? "could not be drawn" : why;
      }
    }
    std::vector<size_t> still;
    for (size_t k = 0; k < waiting.size(); ++k) {
      if (reported[k]) continue;
      if (run.timedOut >= 0 && static_cast<size_t>(run.timedOut) == k)
        pictures[waiting[k]].error = "drawing took longer than the limit of " + Seconds(tools.timeLimit) + " s; stopped";
      else if (run.timedOut >= 0)
        still.push_back(waiting[k]);  // to be drawn again by a fresh renderer
      else
        pictures[waiting[k]].error = "the renderer ended before drawing it";
    }
    waiting = std::move(still);
  }
  return true;
}

}  // namespace

bool RenderPictures(std::vector<Picture>& pictures, const Tools& tools, int jobs, std::string* error) {
  if (pictures.empty()) return true;
  if (!fs::exists(tools.renderScript)) {
    *error = "the picture renderer " + tools.renderScript.string() + " is missing";
    return false;
  }
  // The pictures of one ROOT file go to one process (the file is opened once); files are dealt
  // out to the processes largest first, so they finish at about the same time.
  std::map<fs::path, std::vector<size_t>> byFile;
  for (size_t i = 0; i < pictures.size(); ++i) {
    Picture& p = pictures[i];
    if (!Printable(p.file.string()) || !Printable(p.object) || !Printable(p.option) || !Printable(p.svg.string()) ||
        !Printable(p.png.string())) {
      p.error = "a name with a tab or a line break cannot be handed to the renderer";
      continue;
    }
    byFile[p.file].push_back(i);
  }
  std::vector<std::vector<size_t>> groups;
  for (auto& [file, indices] : byFile) groups.push_back(std::move(indices));
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const size_t processes = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(1, jobs)), groups.size()));
  std::vector<std::vector<size_t>> batches(processes);
  for (const auto& group : groups) {
    auto smallest = std::min_element(batches.begin(), batches.end(),
                                     [](const auto& a, const auto& b) { return a.size() < b.size(); });
    smallest->insert(smallest->end(), group.begin(), group.end());
  }

  const char* tmpdir = std::getenv("TMPDIR");
  std::string scratchName = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/beamreport-XXXXXX";
  if (!mkdtemp(scratchName.data())) {
    *error = std::string("cannot create a scratch folder: ") + std::strerror(errno);
    return false;
  }
  const fs::path scratch = scratchName;
  // Each batch is watched by a thread of its own; every thread writes only its own pictures.
  std::vector<std::string> errors(batches.size());
  std::vector<char> ok(batches.size(), 1);
  std::vector<std::thread> threads;
  for (size_t b = 0; b < batches.size(); ++b)
    threads.emplace_back([&, b] {
      ok[b] = DrawBatch(pictures, batches[b], scratch / ("jobs" + std::to_string(b) + ".tsv"), tools, &errors[b]);
    });
  for (std::thread& t : threads) t.join();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  for (size_t b = 0; b < batches.size(); ++b)
    if (!ok[b]) {
      *error = errors[b];
      return false;
    }
  return true;
}

}  // namespace beamreport
