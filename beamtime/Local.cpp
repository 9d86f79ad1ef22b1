#include "Local.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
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
#include <queue>
#include <set>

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

// A step on its way: where it is in the plan, and the program running it.
struct Active {
  const Run* run;
  std::size_t index;  // into the plan's runs
  std::size_t step;   // into the run's steps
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
      line.append(" ").append(Printable(active->run->name)).append(" (").append(NameOf(active->attempt->step->program)).append(")");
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

std::string TimelineText(const std::vector<ProgramSpan>& spans, unsigned cpus, int workers, double seconds) {
  std::vector<const ProgramSpan*> order;
  for (const ProgramSpan& span : spans) order.push_back(&span);
  std::stable_sort(order.begin(), order.end(), [](const ProgramSpan* a, const ProgramSpan* b) { return a->start < b->start; });
  std::string text = "beamtime: " + std::to_string(cpus) + " CPUs, at most " + std::to_string(workers) +
                     " programs at once; times in seconds from the start\n";
  char line[256];
  std::snprintf(line, sizeof line, "%8s %8s %8s %8s %6s %7s  %-16s %s\n", "start", "end", "wall", "CPU s", "busy",
                "threads", "program", "run");
  text += line;
  double cpuSeconds = 0;
  for (const ProgramSpan* span : order) {
    const double wall = span->end - span->start;
    cpuSeconds += span->cpuSeconds;
    // busy: CPUs the program kept busy on average, to set against the threads it was given.
    std::snprintf(line, sizeof line, "%8.2f %8.2f %8.2f %8.2f %6.2f %7u  %-16s %s%s\n", span->start, span->end, wall,
                  span->cpuSeconds, wall > 0 ? span->cpuSeconds / wall : 0.0, span->threads, NameOf(span->program),
                  Printable(span->run).c_str(),
                  span->status == Status::kDone ? "" : (std::string("  (") + NameOf(span->status) + ")").c_str());
    text += line;
  }
  std::snprintf(line, sizeof line, "all: %.2f s, %.2f CPU s, %.2f of %u CPUs busy\n", seconds, cpuSeconds,
                seconds > 0 ? cpuSeconds / seconds : 0.0, cpus);
  return text + line;
}

namespace {
// When the CPUs, free after `freeAt`, are through `jobs` (longest first) taken longest first, each
// by the CPU free soonest; one job equal to `leaveOut` (if it is not negative) is not among them.
double EndLongestFirst(const std::vector<double>& freeAt, const std::vector<double>& jobs, double leaveOut) {
  std::priority_queue<double, std::vector<double>, std::greater<double>> free(freeAt.begin(), freeAt.end());
  double end = 0;
  for (double t : freeAt) end = std::max(end, t);
  bool left = leaveOut < 0;
  for (const double job : jobs) {
    if (!left && job == leaveOut) {
      left = true;
      continue;
    }
    const double at = free.top() + job;
    free.pop();
    free.push(at);
    end = std::max(end, at);
  }
  return end;
}
}  // namespace

std::size_t NextToStart(const std::vector<double>& ready, const std::vector<double>& later,
                        const std::vector<double>& busyFor) {
  if (ready.size() <= 1) return 0;
  std::vector<double> all = ready;
  all.insert(all.end(), later.begin(), later.end());
  std::sort(all.begin(), all.end(), std::greater<double>());
  std::vector<double> freeAt = busyFor;
  freeAt.push_back(0);
  std::size_t best = 0;
  double bestEnd = 0;
  std::set<double> tried;
  for (std::size_t i = 0; i < ready.size(); ++i) {
    if (!tried.insert(ready[i]).second) continue;
    freeAt.back() = ready[i];
    const double end = EndLongestFirst(freeAt, all, ready[i]);
    // Ends closer than a millisecond are the same end: the longer step is the safer choice.
    constexpr double kSame = 1e-3;
    if (i == 0 || end < bestEnd - kSame || (end <= bestEnd + kSame && ready[i] > ready[best])) {
      best = i;
      bestEnd = end;
    }
  }
  return best;
}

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

  // Steps not started yet, as (run, step). The longest go first, so that the end is not a long
  // program alone: a step counts with the steps after it that read its outputs, which wait for it.
  // A run waits for the runs whose outputs it reads (a study for the result files of its run list).
  std::vector<std::pair<std::size_t, std::size_t>> pending;
  std::map<std::pair<std::size_t, std::size_t>, double> priority;
  for (std::size_t r = 0; r < plan.runs.size(); ++r) {
    const std::vector<Step>& steps = plan.runs[r].steps;
    double following = 0;  // cost of the steps after this one that wait for it
    for (std::size_t k = steps.size(); k-- > 0;) {
      priority[{r, k}] = steps[k].cost + following;
      following = steps[k].needsPrevious ? priority[{r, k}] : 0;
      pending.push_back({r, k});
    }
  }
  std::sort(pending.begin(), pending.end());
  std::stable_sort(pending.begin(), pending.end(), [&](const auto& a, const auto& b) { return priority[a] > priority[b]; });

  // Each run's step results in step order, filled in as its steps end.
  std::vector<std::vector<std::optional<StepResult>>> stepResults(plan.runs.size());
  for (std::size_t r = 0; r < plan.runs.size(); ++r) stepResults[r].resize(plan.runs[r].steps.size());
  std::vector<bool> through(plan.runs.size(), false);
  auto ready = [&](const std::pair<std::size_t, std::size_t>& item) {
    const auto [r, k] = item;
    for (const std::size_t before : plan.runs[r].after)
      if (!through[before]) return false;
    return !plan.runs[r].steps[k].needsPrevious || k == 0 || stepResults[r][k - 1].has_value();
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
  std::vector<ProgramSpan> timeline;
  auto since = [&](std::chrono::steady_clock::time_point t) { return std::chrono::duration<double>(t - started).count(); };
  // Wall seconds per expected CPU second of a thread, as the programs that ended took them (the
  // machine's load and the programs' waits make them longer than their CPU time).
  double wallSeconds = 0, expectedSeconds = 0;
  auto wallPerCost = [&] { return expectedSeconds > 0 ? wallSeconds / expectedSeconds : 1.0; };
  auto record = [&](const Attempt& attempt, Status status, const rusage& usage, double end) {
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    const double start = since(attempt.started);
    timeline.push_back({attempt.step->program, attempt.step->run, attempt.threads, start, end, cpu, attempt.step->size, status});
    if (status == Status::kDone && attempt.step->cost > 0) {
      wallSeconds += end - start;
      expectedSeconds += attempt.step->cost / attempt.threads;
    }
  };
  std::size_t finished = 0;
  int done = 0, skipped = 0, failed = 0;
  Progress progress(options.progress);

  // Keeps the result of step k of run r; a run whose steps all have one is through.
  auto settle = [&](std::size_t r, std::size_t k, StepResult result) {
    stepResults[r][k] = std::move(result);
    for (const auto& step : stepResults[r])
      if (!step) return;
    RunResult run{plan.runs[r].kind, plan.runs[r].name, {}};
    for (auto& step : stepResults[r]) run.steps.push_back(std::move(*step));
    const Status overall = run.Overall();
    done += overall == Status::kDone;
    skipped += overall == Status::kSkipped;
    failed += overall == Status::kFailed;
    through[r] = true;
    results[r] = std::move(run);
    ++finished;
  };
  // A run without steps is through from the start.
  for (std::size_t r = 0; r < plan.runs.size(); ++r)
    if (plan.runs[r].steps.empty()) {
      through[r] = true;
      results[r] = RunResult{plan.runs[r].kind, plan.runs[r].name, {}};
      ++finished;
    }

  // Starts step k of run r, or settles it when it needs no program: its input was not made, it is
  // up to date, or it could not be started.
  auto start = [&](std::size_t r, std::size_t k) {
    const Step& step = plan.runs[r].steps[k];
    if (step.needsPrevious && k > 0 && stepResults[r][k - 1] &&
        (stepResults[r][k - 1]->status == Status::kFailed || stepResults[r][k - 1]->status == Status::kNotRun))
      return settle(r, k, NotStarted(step, layout, Status::kNotRun, "its input was not made"));
    if (!options.force && UpToDate(step, layout))
      return settle(r, k, NotStarted(step, layout, Status::kSkipped, "up to date"));
    std::size_t startingBeside = 0;
    for (const auto& item : pending) startingBeside += ready(item);
    const std::size_t freeWorkers =
        static_cast<std::size_t>(std::max(0, options.workers - static_cast<int>(running.size()) - 1));
    startingBeside = std::min(startingBeside, freeWorkers);
    const unsigned freeCpus = cpus > threadsInUse ? cpus - threadsInUse : 0;
    // Expected CPU seconds of what is not finished: this step, the steps waiting, and the steps
    // running now (as if they had just started).
    double remaining = step.cost;
    for (const auto& [run, waiting] : pending) remaining += plan.runs[run].steps[waiting].cost;
    for (const auto& [pid, other] : running) remaining += other->attempt->step->cost;
    const unsigned threads = std::min(ThreadShare(step.cost, remaining, cpus, freeCpus, startingBeside), available);
    std::string error;
    std::optional<Attempt> attempt = Launch(step, layout, programs, threads, &error);
    if (!attempt) return settle(r, k, NotStarted(step, layout, Status::kFailed, error));
    actives.push_back({&plan.runs[r], r, k, std::move(attempt)});
    Active& active = actives.back();
    running[active.attempt->pid] = &active;
    threadsInUse += active.attempt->threads;
  };

  // The step to start next. Towards the end of the beam time (a few rounds of programs left), the
  // one after which the rest would end soonest (NextToStart), judged by the expected seconds of
  // the waiting steps and of what the running programs have still to do; before that, the
  // longest that can start.
  auto chooseNext = [&]() {
    const auto first = std::find_if(pending.begin(), pending.end(), ready);
    if (first == pending.end() || pending.size() > 8 * static_cast<std::size_t>(cpus)) return first;
    const double scale = wallPerCost();
    std::vector<std::size_t> readyAt;
    std::vector<double> readySeconds, laterSeconds;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const auto [r, k] = pending[i];
      const double seconds = scale * priority[pending[i]];
      if (ready(pending[i])) {
        readyAt.push_back(i);
        readySeconds.push_back(seconds);
      } else if (!(plan.runs[r].steps[k].needsPrevious && k > 0 &&
                   std::find(pending.begin(), pending.end(), std::make_pair(r, k - 1)) != pending.end())) {
        laterSeconds.push_back(seconds);  // (a step waiting for a pending one counts with it)
      }
    }
    // The places programs run in: the CPUs, or the workers when there are fewer of them.
    const bool byWorkers = static_cast<unsigned>(options.workers) < cpus;
    const std::size_t freePlaces = byWorkers ? static_cast<std::size_t>(options.workers) - running.size()
                                           : (cpus > threadsInUse ? cpus - threadsInUse : 0);
    std::vector<double> busyFor(freePlaces > 0 ? freePlaces - 1 : 0, 0.0);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [pid, active] : running) {
      const Attempt& attempt = *active->attempt;
      const double left = scale * attempt.step->cost / attempt.threads -
                          std::chrono::duration<double>(now - attempt.started).count();
      busyFor.insert(busyFor.end(), byWorkers ? 1 : attempt.threads, std::max(0.0, left));
    }
    return pending.begin() + static_cast<std::ptrdiff_t>(readyAt[NextToStart(readySeconds, laterSeconds, busyFor)]);
  };

  // Programs that ended, with their wait status, resources and end: they are finished (outputs
  // moved into place, records written) after their CPUs went to the next programs.
  struct Ended {
    Active* active;
    int status;
    rusage usage;
    double end;
  };
  std::vector<Ended> ended;
  auto finishEnded = [&] {
    for (Ended& e : ended) {
      Active& active = *e.active;
      StepResult result = Finish(*active.attempt, e.status, layout);
      record(*active.attempt, result.status, e.usage, e.end);
      active.attempt.reset();
      settle(active.index, active.step, std::move(result));
    }
    ended.clear();
  };

  while (!gStopSignal) {
    // Fill the free workers.
    while (static_cast<int>(running.size()) < options.workers && (threadsInUse < cpus || running.empty()) &&
           !gStopSignal) {
      auto next = chooseNext();
      // Nothing ready and nothing running or ending would wait for ever: take the next one as it
      // is (a step that waits for the step before it is never first: that step comes before it).
      if (next == pending.end() && running.empty() && ended.empty() && !pending.empty()) next = pending.begin();
      if (next == pending.end()) break;
      const auto [r, k] = *next;
      pending.erase(next);
      start(r, k);
    }
    if (!ended.empty()) {
      finishEnded();  // what waited for these can start now
      continue;
    }
    progress.Show(finished, plan.runs.size(), done, skipped, failed, running, elapsed());
    if (running.empty() && pending.empty()) break;

    pollfd wait{wake[0], POLLIN, 0};
    ::poll(&wait, 1, 1000);
    char drain[64];
    while (::read(wake[0], drain, sizeof drain) > 0) {
    }
    int status = 0;
    rusage usage{};
    pid_t pid;
    while ((pid = WaitFor(-1, &status, WNOHANG, &usage)) > 0) {
      const auto it = running.find(pid);
      if (it == running.end()) continue;
      Active& active = *it->second;
      running.erase(it);
      threadsInUse -= active.attempt->threads;
      ended.push_back({&active, status, usage, elapsed()});
    }
  }
  // Programs that ended before a stop signal are kept as they ended.
  finishEnded();

  if (gStopSignal) {
    // Stop what runs; nothing it wrote is kept, so the next call redoes exactly these steps.
    for (const auto& [pid, active] : running) ::kill(-pid, SIGKILL);
    for (const auto& [pid, active] : running) {
      int status = 0;
      rusage usage{};
      WaitFor(pid, &status, 0, &usage);
      record(*active->attempt, Status::kNotRun, usage, elapsed());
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
  if (!timeline.empty()) {
    WriteAtomically(TimelineOf(layout), TimelineText(timeline, cpus, options.workers, summary.seconds));
    std::map<Program, std::pair<double, double>> used;  // CPU seconds and bytes of what succeeded
    for (const ProgramSpan& span : timeline)
      if (span.status == Status::kDone && span.size > 0) {
        used[span.program].first += span.cpuSeconds;
        used[span.program].second += span.size;
      }
    std::map<Program, double> measured;
    for (const auto& [program, sums] : used) measured[program] = sums.first / sums.second;
    KeepSecondsPerByte(layout, measured);
    // A step's own figure where it ran on one thread, the CPU time its cost stands for.
    std::map<StepKey, StepSeconds> steps;
    for (const ProgramSpan& span : timeline)
      if (span.status == Status::kDone && span.size > 0 && span.threads == 1)
        steps[{span.program, span.run}] = {span.cpuSeconds, span.size};
    KeepSecondsPerStep(layout, steps);
  }
  return summary;
}

}  // namespace beamtime
