#include "process/left_outputs.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "process/process_tree.hpp"
#include "process/spawn.hpp"

namespace korvinta::process {
namespace {
namespace fs = std::filesystem;
using common::LedgerEntry;
using common::LedgerKind;
using common::OutputLedger;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell that holds a file open and waits, killed and reaped on the way out.
class Holder {
 public:
  // `redirect` opens descriptor 3 on the file: ">>" to write, "<" to read.
  Holder(const fs::path& file, const std::string& redirect) {
    auto started = spawn_piped_child("/bin/sh",
                                     {"-c", "exec 3" + redirect + "'" + file.string() +
                                                "'; echo ready; "
                                                "exec sleep 300"},
                                     {});
    if (!started) return;
    child_ = std::move(*started);
    pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child_.pid, 0)));
    char c = 0;
    pollfd p{child_.out.get(), POLLIN, 0};
    ready_ = ::poll(&p, 1, 10'000) == 1 && ::read(child_.out.get(), &c, 1) == 1;
  }
  ~Holder() {
    if (child_.pid <= 0) return;
    ::kill(child_.pid, SIGKILL);
    ::waitpid(child_.pid, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ready() const { return ready_; }
  // Whether it ended within `ms`.
  bool ends_within(int ms) const {
    pollfd p{pidfd_.get(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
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
    return {kind, path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), crashed_};
  }
  void write_ledger(const std::vector<LedgerEntry>& entries) {
    std::ofstream(ledger_.file(), std::ios::binary) << common::format_ledger(entries);
  }

  fs::path dir_ = fs::temp_directory_path() / ("korvinta-left-" + std::to_string(::getpid()));
  fs::path out_ = dir_ / "out";
  fs::path data_ = dir_ / "data";
  OutputLedger ledger_{data_ / "temporary-outputs", current_ledger_owner()};
  // A run of this boot that is gone: no process has its pid, and everything
  // this test starts started after it.
  common::LedgerOwner crashed_{ledger_.self().boot_id, 0x3FFFFFF0, ledger_.self().start_time};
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
      {LedgerKind::kFile, out_ / ".kv-gggggg.mp4", 1, 2, crashed_},  // gone already
      {LedgerKind::kFile, out_ / ".kv-hhhhhh.mp4", 1, 2, {"an-earlier-boot", ledger_.self().pid, 5}},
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

// A process that outlived the crashed run and still writes its output is
// ended before the output goes; one that only reads it is left alone.
TEST_F(LeftOutputsTest, EndsAProcessThatStillWritesTheOutput) {
  const fs::path left = make_file(".kv-aaaaaa.mp4");
  const fs::path read_only = make_file(".kv-bbbbbb.mp4");
  const Holder writer(left, ">>");
  const Holder reader(read_only, "<");
  ASSERT_TRUE(writer.ready() && reader.ready()) << "the holders opened their files within 10 s";
  write_ledger({crashed_entry(LedgerKind::kFile, left), crashed_entry(LedgerKind::kFile, read_only)});

  const auto cleared = clear_left_outputs(ledger_);
  EXPECT_EQ(cleared.processes_ended, 1u);
  EXPECT_TRUE(writer.ends_within(5000)) << "the writer ended within 5 s";
  EXPECT_FALSE(reader.ends_within(200)) << "a reader is no writer of the crashed run";
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(read_only));
  EXPECT_TRUE(ledger_.entries().empty());
}

}  // namespace
}  // namespace korvinta::process
