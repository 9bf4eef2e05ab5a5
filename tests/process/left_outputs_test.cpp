#include "process/left_outputs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <span>
#include <thread>

#include "process/process_tree.hpp"
#include "process/spawn.hpp"
#include "support/build_dir.hpp"
#include "support/child_reaper.hpp"
#include "support/tmpfs.hpp"
#include "support/wait.hpp"

namespace korvinta::files {
// A failed comparison shows the entries as the ledger writes them.
inline void PrintTo(const LedgerEntry& entry, std::ostream* out) { *out << format_ledger(std::span(&entry, 1)); }
}  // namespace korvinta::files

namespace korvinta::process {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using files::LedgerEntry;
using files::LedgerKind;
using files::OutputLedger;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell that holds a file open and waits, killed with its group and
// reaped on the way out.
class Holder {
 public:
  // `redirect` opens descriptor 3 on the file: ">>" to write, "<" to read.
  // `program` is the shell under the name the process is to have.
  Holder(const fs::path& file, const std::string& redirect, const std::string& program = "/bin/sh") {
    // Not `exec sleep`: the shell itself stays, under its own name.
    auto started = spawn_piped_child(
        program, {"-c", "exec 3" + redirect + "'" + file.string() + "'; echo ready; sleep 300; :"}, {});
    if (!started) return;
    child_ = std::move(*started);
    pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child_.pid, 0)));
    ready_ = korvinta::testing::read_line_within(child_.out.get(), 10s) == "ready";
  }
  ~Holder() {
    if (child_.pid <= 0) return;
    ::kill(-child_.pid, SIGKILL);
    ::waitpid(child_.pid, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ready() const { return ready_; }
  // The process as the ledger writes it down.
  files::LedgerOwner seen() const {
    const auto entry = read_process_entry(static_cast<std::uint32_t>(child_.pid));
    return {current_ledger_owner().boot_id, static_cast<std::uint32_t>(child_.pid), entry ? entry->start_time : 0};
  }
  // Whether it ended within `limit`.
  bool ends_within(std::chrono::milliseconds limit) const {
    pollfd p{pidfd_.get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  PipedChild child_;
  UniqueFd pidfd_;
  bool ready_ = false;
};

class LeftOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(out_);
    fs::create_directories(data_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path make_file(const std::string& name, const std::string& bytes = "partial export") {
    std::ofstream(out_ / name, std::ios::binary) << bytes;
    return out_ / name;
  }
  // An entry as the crashed run wrote it, for what stands at `path` now.
  LedgerEntry crashed_entry(LedgerKind kind, const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {kind,
            path,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            crashed_,
            {},
            0,
            files::mount_of(path)};
  }
  // The device of the output folder: an entry of a file there that is gone
  // was made on it.
  std::uint64_t out_device() const {
    struct stat st {};
    EXPECT_EQ(::stat(out_.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_dev);
  }
  void write_ledger(const std::vector<LedgerEntry>& entries) {
    std::ofstream(ledger_.file(), std::ios::binary) << files::format_ledger(entries);
  }

  fs::path dir_ = fs::temp_directory_path() / ("korvinta-left-" + std::to_string(::getpid()));
  fs::path out_ = dir_ / "out";
  fs::path data_ = dir_ / "data";
  OutputLedger ledger_{data_ / "temporary-outputs", current_ledger_owner()};
  // A run of this boot that is gone: no process has its pid, and everything
  // this test starts started after it.
  files::LedgerOwner crashed_{ledger_.self().boot_id, 0x3FFFFFF0, ledger_.self().start_time};
};

TEST_F(LeftOutputsTest, WithoutALedgerNothingIsDone) {
  const fs::path left = make_file(".kv-aaaaaa.mp4");
  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.removed, 0u);
  EXPECT_TRUE(fs::exists(left)) << "only what the ledger names is ever removed";
  EXPECT_FALSE(fs::exists(ledger_.file()));
}

// What a crashed run left goes, with the ledger's entries of it; what is
// not exactly that, and what a running instance writes, is never touched.
TEST_F(LeftOutputsTest, RemovesWhatACrashedRunLeftAndNothingElse) {
  const fs::path left = make_file(".kv-aaaaaa.mp4");
  fs::create_directories(out_ / ".kv-bbbbbb" / "inner");
  std::ofstream(out_ / ".kv-bbbbbb" / "inner" / "T.en.srt") << "half";
  const fs::path staging = out_ / ".kv-bbbbbb";
  // The crashed run's file went and another file took its name since.
  const fs::path replaced = make_file(".kv-cccccc.mp4");
  const LedgerEntry replaced_entry = crashed_entry(LedgerKind::kFile, replaced);
  fs::rename(make_file("other", "someone else's"), replaced);
  // Names that are written down but are not our temporary outputs.
  const fs::path precious = make_file("precious.mp4", "the user's export");
  fs::create_symlink(precious, out_ / ".kv-dddddd.mp4");
  const fs::path user_file = make_file("film.mp4", "the user's film");
  // A temporary output of this very run, and a file of our name nobody wrote down.
  const fs::path running = make_file(".kv-eeeeee.mp4");
  const fs::path unlisted = make_file(".kv-ffffff.mp4", "not ours to judge");

  LedgerEntry running_entry = crashed_entry(LedgerKind::kFile, running);
  running_entry.owner = ledger_.self();
  const std::vector<LedgerEntry> entries = {
      crashed_entry(LedgerKind::kFile, left),
      crashed_entry(LedgerKind::kFolder, staging),
      replaced_entry,
      crashed_entry(LedgerKind::kFile, out_ / ".kv-dddddd.mp4"),
      crashed_entry(LedgerKind::kFile, user_file),
      {LedgerKind::kFile, out_ / ".kv-gggggg.mp4", out_device(), 2, crashed_},  // gone already
      {LedgerKind::kFile, out_ / ".kv-hhhhhh.mp4", out_device(), 2, {"an-earlier-boot", ledger_.self().pid, 5}},
      running_entry,
  };
  write_ledger(entries);

  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.removed, 2u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(read(replaced), "someone else's");
  EXPECT_EQ(read(precious), "the user's export");
  EXPECT_TRUE(fs::is_symlink(out_ / ".kv-dddddd.mp4"));
  EXPECT_EQ(read(user_file), "the user's film");
  EXPECT_TRUE(fs::exists(running));
  EXPECT_EQ(read(unlisted), "not ours to judge");
  EXPECT_EQ(ledger_.entries(), std::vector<LedgerEntry>{running_entry}) << "only this run's entry is left";
}

// A run killed a moment ago whose parent has not waited for it yet is a
// zombie: it writes nothing more, and what it left goes at once.
TEST_F(LeftOutputsTest, ARunThatDiedButIsNotYetReapedIsGone) {
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { ::waitpid(pid, nullptr, 0); }
  } reaper{zombie};
  ASSERT_TRUE(korvinta::testing::wait_until(10s, "the child to die unreaped", [&] {
    const auto entry = read_process_entry(static_cast<std::uint32_t>(zombie));
    return entry && entry->state == 'Z';
  }));
  const auto entry = read_process_entry(static_cast<std::uint32_t>(zombie));
  ASSERT_TRUE(entry);
  const fs::path left = make_file(".kv-zzzzzz.wav");
  LedgerEntry written = crashed_entry(LedgerKind::kFile, left);
  written.owner = {ledger_.self().boot_id, static_cast<std::uint32_t>(zombie), entry->start_time};
  write_ledger({written});

  EXPECT_EQ(clear_left_outputs(ledger_).removed, 1u);
  EXPECT_FALSE(fs::exists(left));
}

// A child entry of a run that is gone.
files::LedgerEntry child_entry(const files::LedgerOwner& run, const files::LedgerOwner& child) {
  return {.kind = LedgerKind::kChild, .owner = run, .child = child};
}

// Only a program the crashed run started, the very process, is ended; a
// file or folder it wrote never makes a process end, whoever has it open.
// Each case is one process and what the ledger says of it.
TEST_F(LeftOutputsTest, EndsOnlyTheProgramsACrashedRunStarted) {
  fs::create_directories(out_ / "project");
  fs::create_directories(out_ / ".kv-ffffff");
  struct Case {
    const char* what;
    fs::path held;  // the file the process holds open for writing
    // What the ledger says, given the process as it runs.
    std::function<std::vector<LedgerEntry>(const files::LedgerOwner& process)> ledger;
    bool ended;
    bool file_stays;
  };
  const std::string self_boot = ledger_.self().boot_id;
  const Case cases[] = {
      {"a program the crashed run started", make_file("recorded.log"),
       [&](const files::LedgerOwner& p) { return std::vector{child_entry(crashed_, p)}; }, true, true},
      {"its pid, started at another time: an older process than the one written down", make_file("older.log"),
       [&](const files::LedgerOwner& p) {
         return std::vector{child_entry(crashed_, {p.boot_id, p.pid, p.start_time + 1})};
       },
       false, true},
      {"its pid, now of a later process that leads a group of its own", make_file("later.log"),
       [&](const files::LedgerOwner& p) {
         return std::vector{child_entry(crashed_, {p.boot_id, p.pid, p.start_time - 1})};
       },
       false, true},
      {"the very process, written down in an earlier boot", make_file("boot.log"),
       [&](const files::LedgerOwner& p) {
         return std::vector{child_entry({"an-earlier-boot", crashed_.pid, crashed_.start_time},
                                        {"an-earlier-boot", p.pid, p.start_time})};
       },
       false, true},
      {"a program of a run still going", make_file("running.log"),
       [&](const files::LedgerOwner& p) { return std::vector{child_entry(ledger_.self(), p)}; }, false, true},
      {"a writer of our temporary output that we did not start", make_file(".kv-aaaaaa.mp4"),
       [&](const files::LedgerOwner&) {
         return std::vector{crashed_entry(LedgerKind::kFile, out_ / ".kv-aaaaaa.mp4")};
       },
       false, false},
      {"a writer of a file whose name is not ours", make_file("holiday.mp4"),
       [&](const files::LedgerOwner&) { return std::vector{crashed_entry(LedgerKind::kFile, out_ / "holiday.mp4")}; },
       false, true},
      {"a writer in a plain folder", make_file("project/notes.txt"),
       [&](const files::LedgerOwner&) { return std::vector{crashed_entry(LedgerKind::kFolder, out_ / "project")}; },
       false, true},
      {"a writer in our temporary folder that we did not start", make_file(".kv-ffffff/part.wav"),
       [&](const files::LedgerOwner&) { return std::vector{crashed_entry(LedgerKind::kFolder, out_ / ".kv-ffffff")}; },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Holder process(c.held, ">>");
    ASSERT_TRUE(process.ready()) << "the process opened its file within 10 s";
    const std::vector<LedgerEntry> written = c.ledger(process.seen());
    write_ledger(written);

    const auto cleared = clear_left_outputs(ledger_);
    // The shell, and the sleep it started in its group.
    EXPECT_EQ(cleared.processes_ended, c.ended ? 2u : 0u);
    if (c.ended) {
      EXPECT_TRUE(process.ends_within(5s)) << "the program ended within 5 s";
    } else {
      EXPECT_FALSE(process.ends_within(300ms)) << "the process runs on";
    }
    EXPECT_EQ(fs::exists(c.held), c.file_stays);
    if (written[0].owner == ledger_.self()) {
      EXPECT_FALSE(ledger_.entries().empty()) << "a running run's entry stays";
      write_ledger({});
    } else {
      EXPECT_TRUE(ledger_.entries().empty()) << "every entry of a gone run is struck off";
    }
  }
}

// A ledger that names the user's own files and folders (written by another
// program, or by hand): every process that has them open runs on, the
// screen recorder named ffmpeg among them, and every file stays.
TEST_F(LeftOutputsTest, AStartNeverEndsOrRemovesWhatTheProgramDidNotStart) {
  const fs::path videos = out_ / "Videos";
  const fs::path project = out_ / "project";
  fs::create_directories(videos);
  fs::create_directories(project);
  const fs::path holiday = make_file("Videos/holiday.mp4", "the user's film");
  const fs::path notes = make_file("project/notes.txt", "the user's notes");
  const fs::path recording = make_file("rec.mkv", "a recording");
  fs::create_symlink("/bin/sh", dir_ / "ffmpeg");
  const Holder player(holiday, ">>");
  const Holder editor(notes, ">>");
  const Holder recorder(recording, ">>", (dir_ / "ffmpeg").string());
  ASSERT_TRUE(player.ready() && editor.ready() && recorder.ready()) << "the processes opened their files within 10 s";
  ASSERT_EQ(read(fs::path("/proc") / std::to_string(recorder.seen().pid) / "comm"), "ffmpeg\n");
  write_ledger({crashed_entry(LedgerKind::kFile, holiday), crashed_entry(LedgerKind::kFolder, project),
                crashed_entry(LedgerKind::kFile, recording)});

  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.processes_ended, 0u);
  EXPECT_EQ(cleared.removed, 0u);
  for (const Holder* process : {&player, &editor, &recorder}) {
    EXPECT_FALSE(process->ends_within(300ms)) << "pid " << process->seen().pid << " runs on";
  }
  EXPECT_EQ(read(holiday), "the user's film");
  EXPECT_EQ(read(notes), "the user's notes");
  EXPECT_EQ(read(recording), "a recording");
}

// A run killed outright: its program (a shell) dies with it, by the
// kernel's signal, but what the program started runs on in its group,
// belonging to init now. The next start ends it, and of that group only
// what started after the program: a process that joined the group and is
// older than the program is none of its descendants.
TEST_F(LeftOutputsTest, ACrashedRunsGrandchildEndsAtTheNextStart) {
  const pid_t older = ::fork();
  ASSERT_GE(older, 0);
  if (older == 0) {
    for (;;) ::pause();
  }
  const korvinta::testing::ChildReaper older_reaper(older);
  // Start times count in clock ticks.
  std::this_thread::sleep_for(50ms);
  auto started = spawn_piped_child(korvinta::testing::built_file("tests/process/child_starter").string(),
                                   {"echo $$; sleep 300 & echo $!; wait", ledger_.file().string()}, {});
  ASSERT_TRUE(started) << started.error();
  korvinta::testing::ChildReaper run(started->pid);
  const std::string program_line = korvinta::testing::read_line_within(started->out.get(), 20s).value_or("");
  const std::string grandchild_line = korvinta::testing::read_line_within(started->out.get(), 20s).value_or("");
  ASSERT_FALSE(grandchild_line.empty()) << "the run named its program and what it started within 20 s";
  const pid_t program = std::stoi(program_line);
  const pid_t grandchild = std::stoi(grandchild_line);
  ASSERT_EQ(::setpgid(older, program), 0) << "the older process joins the program's group";
  UniqueFd grandchild_fd(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
  UniqueFd older_fd(static_cast<int>(::syscall(SYS_pidfd_open, older, 0)));
  ASSERT_TRUE(grandchild_fd && older_fd);
  ASSERT_EQ(ledger_.entries().size(), 1u) << "the run wrote its program down";

  run.kill_now();
  ASSERT_TRUE(korvinta::testing::wait_until(10s, "the program to die with its run", [&] {
    const auto entry = read_process_entry(static_cast<std::uint32_t>(program));
    return !entry || entry->state == 'Z';
  }));
  const auto ended = [](const UniqueFd& fd, std::chrono::milliseconds within) {
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
  };
  ASSERT_FALSE(ended(grandchild_fd, 0ms)) << "what the program started outlived it";

  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.processes_ended, 1u);
  EXPECT_TRUE(ended(grandchild_fd, 5s)) << "the grandchild " << grandchild << " ended within 5 s";
  EXPECT_FALSE(ended(older_fd, 300ms)) << "the older member of the group runs on";
  EXPECT_TRUE(ledger_.entries().empty());
}

// The crashed run's program is long gone and its pid went to a later
// process, which made a session of its own with it, started a daemon there
// and ended. The daemon is in a group of the program's id and started after
// the program, but nothing proves it the program's: it runs on.
TEST_F(LeftOutputsTest, ADaemonThatAReusedPidLeftBehindRunsOn) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ::setsid();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
      for (;;) ::pause();
    }
    const std::string said = std::to_string(daemon) + "\n";
    (void)::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  write_end.reset();
  korvinta::testing::ChildReaper starter_reaper(starter);
  const std::string line = korvinta::testing::read_line_within(read_end.get(), 10s).value_or("");
  ASSERT_FALSE(line.empty()) << "the starter named its daemon within 10 s";
  const pid_t daemon = std::stoi(line);
  const korvinta::testing::ChildReaper daemon_ender(daemon);  // not ours to reap: only killed
  UniqueFd daemon_fd(static_cast<int>(::syscall(SYS_pidfd_open, daemon, 0)));
  ASSERT_TRUE(daemon_fd);
  const auto seen = read_process_entry(static_cast<std::uint32_t>(daemon));
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->pgrp, static_cast<std::uint32_t>(starter));
  ASSERT_EQ(seen->session, static_cast<std::uint32_t>(starter));
  starter_reaper.kill_now();  // gone: the starter ended on its own, and is reaped here

  // The crashed run's program had the starter's pid, in the run's session
  // (this test's), and started before the daemon.
  files::LedgerEntry program = child_entry(crashed_, {crashed_.boot_id, static_cast<std::uint32_t>(starter), 1});
  program.child_session = static_cast<std::uint32_t>(::getsid(0));
  write_ledger({program});
  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.processes_ended, 0u);
  pollfd p{daemon_fd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "the daemon runs on";
  EXPECT_TRUE(ledger_.entries().empty()) << "the entry is struck off all the same";
}

// A run that is stopped (its window's process held with SIGSTOP, a
// debugger's stop) still runs: what it writes is left alone.
TEST_F(LeftOutputsTest, AStoppedRunIsStillGoing) {
  const Holder run(make_file("run.log"), ">>");
  ASSERT_TRUE(run.ready());
  const files::LedgerOwner stopped = run.seen();
  ASSERT_EQ(::kill(static_cast<pid_t>(stopped.pid), SIGSTOP), 0);
  ASSERT_TRUE(korvinta::testing::wait_until(10s, "the run to stop", [&] {
    const auto entry = read_process_entry(stopped.pid);
    return entry && entry->state == 'T';
  }));
  LedgerEntry output = crashed_entry(LedgerKind::kFile, make_file(".kv-stoppd.mp4"));
  output.owner = stopped;
  write_ledger({output});
  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.removed, 0u);
  EXPECT_TRUE(fs::exists(output.path));
  EXPECT_EQ(ledger_.entries(), std::vector{output});
  ::kill(static_cast<pid_t>(stopped.pid), SIGCONT);
}

// A mount id of the kind that a later mount may take again and one that
// none takes are numbers of two series: they never tell that the file
// system was mounted anew, so a file that is not the one written down stays.
TEST_F(LeftOutputsTest, MountIdsOfTwoKindsAreNeverCompared) {
  const fs::path other = make_file(".kv-mounts.mp4", "another run's output");
  LedgerEntry entry = crashed_entry(LedgerKind::kFile, other);
  entry.inode += 1;  // what was written down is another file than the one there now
  const std::string now = files::mount_of(other);
  if (now.empty()) GTEST_SKIP() << "this kernel does not name mounts";
  entry.mount = std::string(now[0] == 'u' ? "m" : "u") + "999999";
  write_ledger({entry});
  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.removed, 0u);
  EXPECT_EQ(read(other), "another run's output");
  EXPECT_TRUE(ledger_.entries().empty());
}

// A data folder shared with another machine (a network home) or another PID
// namespace (a container) holds entries of runs this start cannot see: their
// pids name no process here. They are left alone, and said, for a week;
// older, their run is gone and what they left goes, but no process here is
// ever ended for them.
TEST_F(LeftOutputsTest, EntriesOfAnotherMachineOrNamespaceWaitAWeek) {
  files::LedgerOwner self = ledger_.self();
  self.machine = "machine-a";
  self.pid_namespace = 1111;
  const OutputLedger ledger(ledger_.file(), self);
  const auto now = std::chrono::system_clock::now();
  const auto seconds_ago = [&](std::chrono::hours ago) {
    return std::chrono::duration_cast<std::chrono::seconds>((now - ago).time_since_epoch()).count();
  };
  struct Case {
    const char* what;
    std::string machine;
    std::uint64_t pid_namespace;
    std::chrono::hours ago;
    bool removed;
    bool time_unknown = false;
  };
  const Case cases[] = {
      {"this machine and namespace", "machine-a", 1111, 1h, true},
      // Its age unknown, it may be of a run still going there.
      {"another machine, its time not written", "machine-b", 1111, 0h, false, true},
      {"another machine", "machine-b", 1111, 1h, false},
      {"another PID namespace of this machine", "machine-a", 2222, 1h, false},
      {"another machine, six days ago", "machine-b", 2222, 144h, false},
      {"another machine, eight days ago", "machine-b", 1111, 192h, true},
      {"another namespace, eight days ago", "machine-a", 2222, 192h, true},
      {"an earlier ledger's, which names neither", "", 0, 1h, true},
  };
  std::vector<LedgerEntry> entries;
  std::vector<LedgerEntry> kept;
  int n = 0;
  for (const Case& c : cases) {
    LedgerEntry entry = crashed_entry(LedgerKind::kFile, make_file(".kv-idnty" + std::to_string(n++) + ".mp4"));
    entry.owner.machine = c.machine;
    entry.owner.pid_namespace = c.pid_namespace;
    entry.recorded_at = c.machine.empty() || c.time_unknown ? 0 : seconds_ago(c.ago);
    entries.push_back(entry);
    if (!c.removed) kept.push_back(entry);
  }
  // Programs of another machine whose pids a process here has now.
  const Holder process(make_file("busy.log"), ">>");
  ASSERT_TRUE(process.ready());
  for (const auto ago : {1h, 192h}) {
    files::LedgerOwner run{self.boot_id, crashed_.pid, crashed_.start_time, "machine-b", 1111};
    files::LedgerOwner seen = process.seen();
    seen.machine = run.machine;
    seen.pid_namespace = run.pid_namespace;
    entries.push_back({.kind = LedgerKind::kChild, .owner = run, .child = seen, .recorded_at = seconds_ago(ago)});
  }
  kept.push_back(entries[entries.size() - 2]);
  write_ledger(entries);

  const auto cleared = clear_left_outputs(ledger, now);
  EXPECT_EQ(cleared.foreign_kept, 5u);
  EXPECT_EQ(cleared.processes_ended, 0u);
  EXPECT_FALSE(process.ends_within(300ms)) << "no process here is another machine's";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(fs::exists(entries[i].path), !cases[i].removed) << cases[i].what;
  }
  EXPECT_EQ(ledger.entries(), kept);
}

// A folder that cannot be reached now (a stick unplugged, a share away) may
// still hold what a crashed run left: its entry waits for a start that
// reaches it. A file system mounted anew numbers its files anew: there, our
// temporary name that no other entry names is the file written down.
TEST_F(LeftOutputsTest, AnOutputOutOfReachWaitsForALaterStart) {
  const fs::path stick = out_ / "stick";
  fs::create_directories(stick);
  const fs::path left = make_file("stick/.kv-aaaaaa.mp4");
  write_ledger({crashed_entry(LedgerKind::kFile, left)});
  fs::rename(stick, dir_ / "away");
  auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.unreachable_kept, 1u);
  EXPECT_EQ(ledger_.entries().size(), 1u);
  fs::rename(dir_ / "away", stick);
  cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.removed, 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(ledger_.entries().empty());

  std::optional<korvinta::testing::Tmpfs> plugged(std::in_place, stick, "size=1m");
  if (!plugged->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path on_stick = make_file("stick/.kv-bbbbbb.mp4");
  const LedgerEntry written = crashed_entry(LedgerKind::kFile, on_stick);
  ASSERT_FALSE(written.mount.empty()) << "the kernel names the mount";
  write_ledger({written});
  plugged.reset();
  // Only the empty mount point is left, on another file system.
  cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.unreachable_kept, 1u);
  EXPECT_EQ(ledger_.entries(), std::vector{written});

  plugged.emplace(stick, "size=1m");
  ASSERT_TRUE(plugged->mounted());
  make_file("stick/first");  // the file comes back under another number
  make_file("stick/.kv-bbbbbb.mp4");
  if (files::mount_of(on_stick) == written.mount) GTEST_SKIP() << "this kernel gave the new mount the same id";
  cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.removed, 1u);
  EXPECT_FALSE(fs::exists(on_stick));
  EXPECT_TRUE(fs::exists(stick / "first"));
  EXPECT_TRUE(ledger_.entries().empty());
}

// A run that ends takes its own work folder along, and nothing of another
// run's; its programs' entries are left to the next start.
TEST_F(LeftOutputsTest, ARunThatEndsRemovesItsOwnWorkFolderOnly) {
  const auto own = ledger_.own_folder(out_);
  ASSERT_TRUE(own.has_value()) << own.error();
  std::ofstream(*own / "subs.srt") << "the user's subtitles";
  const OutputLedger other(ledger_.file(), {ledger_.self().boot_id, ledger_.self().pid + 1, 1});
  const auto others = other.own_folder(out_);
  ASSERT_TRUE(others.has_value());
  ASSERT_TRUE(ledger_.record_child(0x3FFFFF00, 1, 0));

  const auto cleared = clear_own_outputs(ledger_);
  EXPECT_EQ(cleared.removed, 1u);
  EXPECT_FALSE(fs::exists(*own));
  EXPECT_TRUE(fs::is_directory(*others));
  const auto left = ledger_.entries();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].path, *others);
  EXPECT_EQ(left[1].kind, LedgerKind::kChild);
}

// Thousands of entries are read and cleared in one go, not dropped: what
// fits the ledger's cap is cleared, and the next start clears the rest.
TEST_F(LeftOutputsTest, ALedgerPastItsCapIsClearedAsFarAsItWasRead) {
  std::vector<LedgerEntry> entries;
  std::size_t bytes = 0;
  for (int i = 0; bytes <= files::kMaxLedgerBytes + 4096; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, ".kv-%06d", i);
    entries.push_back(crashed_entry(LedgerKind::kFile, make_file(name)));
    bytes += files::format_ledger(std::span(&entries.back(), 1)).size();
  }
  write_ledger(entries);

  const auto first = clear_left_outputs(ledger_);
  EXPECT_GT(first.removed, entries.size() / 2) << "what was read counts";
  EXPECT_LT(first.removed, entries.size()) << "only what was read";
  EXPECT_FALSE(fs::exists(entries.front().path));
  EXPECT_TRUE(fs::exists(entries.back().path));

  const auto second = clear_left_outputs(ledger_);
  EXPECT_EQ(first.removed + second.removed, entries.size());
  EXPECT_FALSE(fs::exists(entries.back().path));
  EXPECT_FALSE(fs::exists(ledger_.file()));
}

}  // namespace
}  // namespace korvinta::process
