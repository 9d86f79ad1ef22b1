#include "Local.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>

#include "ImplicitMT.h"
#include "Step.h"
#include "SystemCalls.h"

namespace beamtime {

namespace {

int gWakeWrite = -1;
volatile sig_atomic_t gStopSignal = 0;

void OnSignal(int signal) {
  if (signal != SIGCHLD) gStopSignal = signal;
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] ssize_t written = ::write(gWakeWrite, &byte, 1);
  errno = saved;
}

// A run on its way through its steps.
struct Active {
  const Run* run;
  std::size_t index;  // into the plan's runs
  std::size_t next = 0;
  RunResult result;
  std::optional<Attempt> attempt;
};

class Progress {
 public:
  explicit Progress(bool enabled) : fEnabled(enabled) {}
  void Show(std::size_t finished, std::size_t total, int done, int skipped, int failed,
            const std::map<pid_t, Active*>& running, double seconds) {
    if (!fEnabled) return;
    winsize size{};
    const int width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
    char head[160];
    std::snprintf(head, sizeof head, "%zu/%zu runs: %d done, %d skipped, %d failed; %.0f s; running:", finished,
                  total, done, skipped, failed, seconds);
    std::string line = head;
    for (const auto& [pid, active] : running)
      line += " " + Printable(active->run->name) + " (" + NameOf(active->attempt->step->program) + ")";
    if (static_cast<int>(line.size()) > width - 1) line = line.substr(0, width - 4) + "...";
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
  }
  void Clear() {
    if (!fEnabled) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

 private:
  bool fEnabled;
};

}  // namespace

unsigned ThreadShare(double cost, double remainingCost, unsigned cpus, unsigned freeCpus, std::size_t startingBeside) {
  const unsigned beside = static_cast<unsigned>(std::min<std::size_t>(startingBeside, freeCpus));
  unsigned threads = std::max(1u, freeCpus / (beside + 1));
  if (cost > 0 && remainingCost > 0 && cpus > 0) {
    const double perCpu = remainingCost / cpus;
    const unsigned wanted = static_cast<unsigned>(std::min<double>(std::ceil(cost / perCpu), cpus));
    threads = std::max(threads, std::min(wanted, freeCpus));
  }
  return std::max(1u, std::min(threads, std::max(freeCpus, 1u)));
}

Summary RunLocally(const Plan& plan, const Layout& layout, const Programs& programs, const LocalOptions& options) {
  Summary summary;
  summary.beamTime = layout.root.string();
  summary.notes = plan.notes;
  summary.workers = options.workers;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("beamtime: pipe");
    return summary;
  }
  gWakeWrite = wake[1];
  gStopSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: the calls of this process (copies, reads, writes) carry on when a program ends.
  action.sa_flags = SA_NOCLDSTOP | SA_RESTART;
  struct sigaction previous[4];
  const int handled[4] = {SIGCHLD, SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 4; ++i) ::sigaction(handled[i], &action, &previous[i]);

  // Runs not started yet. The longest go first, so that the end is not a long run alone; a run
  // waits for the runs whose outputs it reads (a study for the result files of its run list).
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < plan.runs.size(); ++i) pending.push_back(i);
  std::stable_sort(pending.begin(), pending.end(),
                   [&](std::size_t a, std::size_t b) { return plan.runs[a].Cost() > plan.runs[b].Cost(); });
  std::vector<bool> through(plan.runs.size(), false);
  auto ready = [&](std::size_t i) {
    for (const std::size_t before : plan.runs[i].after)
      if (!through[before]) return false;
    return true;
  };
  // The CPUs are shared out: a program that uses threads gets CPUs no other program holds
  // (ThreadShare), so that all threads together stay within them; a program waits while they are
  // all held. Asked for more programs than CPUs, each has one.
  const unsigned available = rootlite::AvailableCpus();
  const unsigned cpus = std::max(available, static_cast<unsigned>(std::max(options.workers, 1)));
  unsigned threadsInUse = 0;

  std::vector<std::optional<RunResult>> results(plan.runs.size());
  std::deque<Active> actives;  // stable addresses
  std::map<pid_t, Active*> running;
  std::size_t finished = 0;
  int done = 0, skipped = 0, failed = 0;
  Progress progress(options.progress);

  auto complete = [&](Active& active) {
    const Status overall = active.result.Overall();
    done += overall == Status::kDone;
    skipped += overall == Status::kSkipped;
    failed += overall == Status::kFailed;
    through[active.index] = true;
    results[active.index] = std::move(active.result);
    ++finished;
  };

  // Moves a run on to its next step that needs doing; false when the run is through.
  auto advance = [&](Active& active) -> bool {
    while (active.next < active.run->steps.size()) {
      const Step& step = active.run->steps[active.next++];
      auto& steps = active.result.steps;
      if (step.needsPrevious && !steps.empty() &&
          (steps.back().status == Status::kFailed || steps.back().status == Status::kNotRun)) {
        steps.push_back(NotStarted(step, layout, Status::kNotRun, "its input was not made"));
        continue;
      }
      if (!options.force && UpToDate(step, layout)) {
        steps.push_back(NotStarted(step, layout, Status::kSkipped, "up to date"));
        continue;
      }
      std::size_t startingBeside = 0;
      for (const std::size_t i : pending) startingBeside += ready(i);
      const std::size_t freeWorkers =
          static_cast<std::size_t>(std::max(0, options.workers - static_cast<int>(running.size()) - 1));
      startingBeside = std::min(startingBeside, freeWorkers);
      const unsigned freeCpus = cpus > threadsInUse ? cpus - threadsInUse : 0;
      // Expected CPU seconds of what is not finished: this step and those after it, the runs
      // waiting, and the steps running now (as if they had just started).
      double remaining = 0;
      for (std::size_t k = active.next - 1; k < active.run->steps.size(); ++k) remaining += active.run->steps[k].cost;
      for (const std::size_t i : pending) remaining += plan.runs[i].Cost();
      for (const auto& [pid, other] : running)
        for (std::size_t k = other->next - 1; k < other->run->steps.size(); ++k) remaining += other->run->steps[k].cost;
      const unsigned threads = std::min(ThreadShare(step.cost, remaining, cpus, freeCpus, startingBeside), available);
      std::string error;
      active.attempt = Launch(step, layout, programs, threads, &error);
      if (!active.attempt) {
        steps.push_back(NotStarted(step, layout, Status::kFailed, error));
        continue;
      }
      running[active.attempt->pid] = &active;
      threadsInUse += active.attempt->threads;
      return true;
    }
    complete(active);
    return false;
  };

  while (!gStopSignal) {
    // Fill the free workers.
    while (static_cast<int>(running.size()) < options.workers && (threadsInUse < cpus || running.empty()) &&
           !gStopSignal) {
      auto next = std::find_if(pending.begin(), pending.end(), ready);
      // Nothing ready and nothing running would wait for ever: take the next one as it is.
      if (next == pending.end() && running.empty() && !pending.empty()) next = pending.begin();
      if (next == pending.end()) break;
      const std::size_t index = *next;
      pending.erase(next);
      actives.push_back({&plan.runs[index], index, 0, {plan.runs[index].kind, plan.runs[index].name, {}}, {}});
      advance(actives.back());
    }
    progress.Show(finished, plan.runs.size(), done, skipped, failed, running, elapsed());
    if (running.empty() && pending.empty()) break;

    pollfd wait{wake[0], POLLIN, 0};
    ::poll(&wait, 1, 1000);
    char drain[64];
    while (::read(wake[0], drain, sizeof drain) > 0) {
    }
    int status = 0;
    pid_t pid;
    while ((pid = WaitFor(-1, &status, WNOHANG)) > 0) {
      const auto it = running.find(pid);
      if (it == running.end()) continue;
      Active& active = *it->second;
      running.erase(it);
      threadsInUse -= active.attempt->threads;
      active.result.steps.push_back(Finish(*active.attempt, status, layout));
      active.attempt.reset();
      advance(active);
    }
  }

  if (gStopSignal) {
    // Stop what runs; nothing it wrote is kept, so the next call redoes exactly these steps.
    for (const auto& [pid, active] : running) ::kill(-pid, SIGKILL);
    for (const auto& [pid, active] : running) {
      int status = 0;
      WaitFor(pid, &status, 0);
      Abandon(*active->attempt);
    }
    summary.interrupted = true;
  }
  progress.Clear();
  for (int i = 0; i < 4; ++i) ::sigaction(handled[i], &previous[i], nullptr);
  ::close(wake[0]);
  ::close(wake[1]);
  gWakeWrite = -1;

  for (auto& r : results)
    if (r) summary.runs.push_back(std::move(*r));
  summary.seconds = elapsed();
  return summary;
}

}  // namespace beamtime
