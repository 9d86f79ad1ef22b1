// beamtime on a real single-node Slurm cluster that the test starts on loopback (munged,
// slurmctld, slurmd from Debian's slurm-wlm and munge) and stops again: the job array processes a
// beam time, the summary is collected, and the outputs are those of a local call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>

#include "BeamTimeFixture.h"

using namespace beamtime_test;

namespace {

// Binding to port 0 on loopback makes the kernel choose an unused port, and getsockname reads back
// which one. The socket is closed before returning so that a daemon can bind the number itself.
// The result is -1 if binding or the lookup fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The sbin folders are tried first because an ordinary user's PATH often lacks them, and daemons
// such as slurmctld are usually installed there. Start takes an empty path to mean that the tool
// is not installed.
fs::path Tool(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  return beamtime::FindOnPath(name);
}

// The daemons of a one-node cluster, all in one folder below /tmp (slurmd's and munged's socket
// paths must stay short), gone when the object goes.
class Cluster {
 public:
  Cluster() = default;
  // Every daemon is signalled before any is waited for, so they shut down side by side. The order
  // is the reverse of starting, so munged, which the Slurm daemons authenticate through, is
  // signalled last.
  ~Cluster() {
    for (auto it = fDaemons.rbegin(); it != fDaemons.rend(); ++it) ::kill(*it, SIGTERM);
    for (pid_t pid : fDaemons) {
      int status = 0;
      // Up to 100 polls 50 ms apart give each daemon about five seconds to end by itself.
      for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // A daemon already reaped by the loop is no longer a child, so waitpid returns -1 here and
      // the kill is skipped. Only 0, still running, leads to SIGKILL, and the blocking wait after
      // it leaves no zombie.
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. The
    // folder is empty when Start returned before creating one.
    std::error_code ec;
    if (!fFolder.empty()) fs::remove_all(fFolder, ec);
  }

  // Empty when the cluster is up, else why not.
  std::string Start() {
    // Checked before anything is created, so a machine without Slurm is left untouched.
    for (const char* tool : {"munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo"})
      if (Tool(tool).empty()) return std::string(tool) + " is not installed (scripts/setup installs slurm-wlm and munge)";
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/beamtime-slurm-XXXXXX";
    if (!::mkdtemp(pattern)) return "cannot create a folder for the cluster";
    fFolder = pattern;
    const fs::path key = fFolder / "munge.key";
    fs::create_directories(fFolder / "state");
    fs::create_directories(fFolder / "spool");
    if (!Run(Tool("mungekey"), {"--create", "--keyfile=" + key.string()}).ending.Succeeded())
      return "mungekey could not create a key";
    // munged objects to a key file that group or others can read.
    fs::permissions(key, fs::perms::owner_read);
    const fs::path socket = fFolder / "munge.socket";
    // In the foreground munged stays a direct child, so the recorded pid is the daemon's own and
    // the destructor can signal and reap it. The -D of slurmctld and slurmd below does the same.
    if (!Daemon(Tool("munged"), {"--foreground", "--force", "--socket=" + socket.string(), "--key-file=" + key.string(),
                                 "--pid-file=" + (fFolder / "munged.pid").string(),
                                 "--log-file=" + (fFolder / "munged.log").string(),
                                 "--seed-file=" + (fFolder / "munged.seed").string()},
                "munged.out"))
      return "munged did not start";
    // A started process is not yet a listening one: the Slurm daemons need this socket, so wait up
    // to about five seconds for it.
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(socket)) return "munged did not create its socket:\n" + Text(fFolder / "munged.out");

    // USER may be unset, in a container for example; then uid 0 becomes "root" and any other user
    // its number. Both daemons run as the calling user, so no separate slurm account is needed.
    const char* user = std::getenv("USER");
    const std::string me = user && *user ? user : (::getuid() == 0 ? "root" : std::to_string(::getuid()));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // slurmctld and slurmd read it. NodeName must match the -N given to slurmd. Four CPUs handed
    // out singly (CR_CPU) let several array tasks run at once on the one node.
    std::ofstream(Conf()) << "ClusterName=beamtimetest\n"
                          << "SlurmctldHost=localhost\n"
                          << "SlurmctldPort=" << FreePort() << "\nSlurmdPort=" << FreePort() << "\n"
                          << "SlurmUser=" << me << "\nSlurmdUser=" << me << "\n"
                          << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << socket.string() << "\n"
                          << "StateSaveLocation=" << (fFolder / "state").string() << "\n"
                          << "SlurmdSpoolDir=" << (fFolder / "spool").string() << "\n"
                          << "SlurmctldPidFile=" << (fFolder / "slurmctld.pid").string() << "\n"
                          << "SlurmdPidFile=" << (fFolder / "slurmd.pid").string() << "\n"
                          << "SlurmctldLogFile=" << (fFolder / "slurmctld.log").string() << "\n"
                          << "SlurmdLogFile=" << (fFolder / "slurmd.log").string() << "\n"
                          << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                          << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
                          << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                          << "SwitchType=switch/none\nMpiDefault=none\nReturnToService=2\n"
                          << "SchedulerType=sched/builtin\n"
                          << "NodeName=beamnode NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN\n"
                          << "PartitionName=beam Nodes=beamnode Default=YES MaxTime=INFINITE State=UP\n";
    if (!Daemon(Tool("slurmctld"), {"-D", "-f", Conf().string()}, "slurmctld.out") ||
        !Daemon(Tool("slurmd"), {"-D", "-N", "beamnode", "-f", Conf().string()}, "slurmd.out"))
      return "slurmctld or slurmd did not start";
    // An answer from sinfo only proves that the controller is up; jobs can start once slurmd has
    // registered and the node is idle. The sleeps add up to 20 seconds.
    for (int i = 0; i < 100; ++i) {
      const Outcome state = Run(Tool("sinfo"), {"--noheader", "--format=%T"}, Environment());
      if (state.ending.Succeeded() && state.output.find("idle") != std::string::npos) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The logs go into the message because the destructor deletes the folder they are in.
    return "the node did not come up:\n" + Text(fFolder / "slurmctld.out") + Text(fFolder / "slurmctld.log") +
           Text(fFolder / "slurmd.out") + Text(fFolder / "slurmd.log");
  }

  // SLURM_CONF points the Slurm commands, including those beamtime runs, at this cluster instead
  // of one configured on the machine.
  std::map<std::string, std::string> Environment() const {
    auto environment = kReproducible;
    environment["SLURM_CONF"] = Conf().string();
    return environment;
  }

 private:
  fs::path Conf() const { return fFolder / "slurm.conf"; }
  // True means only that the process was started, not that it is ready; Start checks readiness
  // separately.
  bool Daemon(const fs::path& program, const std::vector<std::string>& arguments, const std::string& log) {
    beamtime::Command command;
    command.program = program;
    command.arguments = arguments;
    command.environment = {{"SLURM_CONF", Conf().string()}};
    command.log = fFolder / log;
    std::string error;
    const pid_t pid = beamtime::Start(command, &error);
    if (pid > 0) fDaemons.push_back(pid);
    return pid > 0;
  }

  fs::path fFolder;
  // In order of starting, which the destructor relies on.
  std::vector<pid_t> fDaemons;
};

}  // namespace

TEST(BeamtimeSlurm, JobArrayProcessesTheBeamTimeAndTheSummaryIsCollected) {
  testfiles::ScratchDir scratch;
  // Declared after the scratch folder and so destroyed before it: the daemons are stopped before
  // the beam time they work on is removed.
  Cluster cluster;
  if (const std::string why = cluster.Start(); !why.empty()) GTEST_SKIP() << "no Slurm cluster: " << why;

  const fs::path onSlurm = scratch.Path() / "slurm", local = scratch.Path() / "local";
  Generate(onSlurm, 3, {"--damage", "boards"});
  Generate(local, 3, {"--damage", "boards"});
  // Both beam times are generated with the same arguments, so one list of inputs serves to tell
  // the outputs of both.
  const std::set<std::string> inputs = FilesBelow(onSlurm);

  const Outcome submitted = Beamtime({"--slurm", onSlurm.string()}, cluster.Environment());
  EXPECT_EQ(submitted.ending.code, 1) << submitted.output;
  EXPECT_NE(submitted.output.find("beamtime: submitted job "), std::string::npos) << submitted.output;
  const Counts counts = CountsOf(submitted.output);
  EXPECT_EQ(counts.runs, 12) << submitted.output;  // 8 recordings/run trees, 2 frame files, 2 studies
  // Of the 12 runs, 10 are done, one fails and one fails as expected. The one real failure makes
  // the exit status 1.
  EXPECT_EQ(counts.done, 10) << submitted.output;
  EXPECT_EQ(counts.failed, 1) << submitted.output;  // and beamgen's run marked "nothing", as expected
  EXPECT_NE(submitted.output.find("  fdx_run1_boards  framerecon  exit status 1  last log line: \" ### Solwendata: "
                                  "Frame 1500 could not be read! Stopping.\""),
            std::string::npos)
      << submitted.output;
  EXPECT_NE(submitted.output.find("failed as expected (not an error of the processing):\n  PiN_run4  beamscan  exit status 1: "),
            std::string::npos)
      << submitted.output;

  // The same outputs, byte for byte, as on this machine.
  const Outcome locally = Beamtime({local.string()});
  const std::set<std::string> outputs = Outputs(onSlurm, inputs);
  EXPECT_EQ(outputs, Outputs(local, inputs));
  // Two empty sets would also compare equal, so a minimum is required.
  EXPECT_GE(outputs.size(), 30u);
  for (const std::string& f : outputs)
    EXPECT_TRUE(testfiles::ReadAll((onSlurm / f).string()) == testfiles::ReadAll((local / f).string())) << f;
  // A log per task, and a log per run and program.
  const fs::path slurm = onSlurm / "beamtime" / "slurm";
  // The first line of "latest" names the folder of this submission's task logs.
  const std::string submission = Text(slurm / "latest").substr(0, Text(slurm / "latest").find('\n'));
  for (int task = 0; task < 12; ++task)
    EXPECT_TRUE(fs::exists(slurm / submission / ("task-" + std::to_string(task) + ".log"))) << task;
  EXPECT_NE(Text(onSlurm / "beamtime/logs/beamscan/PiN_run1.log").find("File name: PiN_run1.root"), std::string::npos);

  // Again, returning at once: only the failed runs (and the studies after them) are submitted,
  // and the collected summary skips the rest.
  const Outcome again = Beamtime({"--slurm", "--no-wait", onSlurm.string()}, cluster.Environment());
  // With --no-wait the status speaks for the submission alone; the failure shows up when the
  // results are collected.
  EXPECT_EQ(again.ending.code, 0) << again.output;
  // The 12 runs less the 10 done leave two tasks: the frame file that fails and the run marked
  // "nothing".
  EXPECT_NE(again.output.find("(2 tasks: beamtime)"), std::string::npos) << again.output;
  Outcome collected;
  // Exit status 3 means that tasks are still queued or running. After 120 tries, at least a
  // minute, the loop gives up with status 3 still set, and the check for 1 below fails with the
  // last output.
  for (int i = 0; i < 120; ++i) {
    collected = Beamtime({"--collect", onSlurm.string()}, cluster.Environment());
    if (collected.ending.code != 3) break;
    EXPECT_NE(collected.output.find("still queued or running on Slurm:"), std::string::npos) << collected.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(collected.ending.code, 1) << collected.output;
  const Counts second = CountsOf(collected.output);
  EXPECT_EQ(second.skipped, 10) << collected.output;
  EXPECT_EQ(second.failed, 1) << collected.output;
}
