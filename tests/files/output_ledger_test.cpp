/*
 * Tests the ledger that records temporary outputs and the helper processes that made them. The
 * text tests check that `format_ledger` and `parse_ledger` round-trip any path, that unreadable
 * lines and lines in the earlier form are handled, and that `is_temporary_name` accepts only the
 * `.kv-` names. The fixture tests run `OutputLedger` objects with different owners on one ledger
 * file. They check recording and striking off, the file's mode, behaviour past `kMaxLedgerBytes`
 * with the older ledger file, per-process folders, and concurrent writers. Each fixture test
 * starts from an empty per-process directory, and the ledger file inside it does not exist until a
 * record is made.
 */
#include "files/output_ledger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace korvinta::files {
namespace {
namespace fs = std::filesystem;

// The directory name carries the process id, so test processes running at once use separate
// ledgers; SetUp clears leftovers from an earlier run first.
class OutputLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // One byte is enough: `record` needs an existing path to `lstat` for device and inode, and it
  // returns false for a missing one.
  fs::path make_file(const std::string& name) {
    std::ofstream(dir_ / name) << "x";
    return dir_ / name;
  }
  // Reads the raw ledger text, so the whole file can be checked even where `entries()` stops at
  // the cap.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_ = fs::temp_directory_path() / ("korvinta-ledger-" + std::to_string(::getpid()));
  fs::path file_ = dir_ / "temporary-outputs";
};

// Every byte of a path survives the ledger's text, and a line that does not
// read (cut short, a relative path, a word missing) is passed over alone.
TEST(LedgerText, PathsOfAnyBytesRoundTripAndBadLinesAreSkipped) {
  // Five fields are given here; the third entry below gives three, leaving the machine and
  // namespace at their defaults.
  const LedgerOwner owner{"4f2c-boot", 4242, 987654321, "9a0c7e", 4026531836};
  // The paths hold space, `%`, newline, tab and high bytes, and one entry has the largest `uint64`
  // device. The child entry has no path, so each field must be escaped or framed to come back as
  // it was.
  const std::vector<LedgerEntry> entries = {
      {LedgerKind::kFile, "/home/u/视频/.kv-Ab12Cd.mp4", 2049, 77, owner, {}, 1700000000, "u2251799813685312"},
      {LedgerKind::kFolder, "/a b/%20/\n/\t/\x7f/\xff\xfe/.kv-zzzzzz", 1, 2, owner, {}, 1, "m41"},
      {LedgerKind::kFile, "/x", 18446744073709551615ULL, 0, {"b", 1, 0}},
      {.kind = LedgerKind::kChild,
       .owner = owner,
       .child = {owner.boot_id, 4300, 987654400, owner.machine, owner.pid_namespace},
       .recorded_at = 1700000001},
  };
  const std::string text = format_ledger(entries);
  // Four entries give exactly four newlines, so the newline inside the second path must have been
  // escaped.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << "one line per entry, whatever the paths hold";
  EXPECT_EQ(parse_ledger(text), entries);

  // Each line breaks one rule: relative path, unknown kind, too few fields, non-numeric field,
  // cut-off `%` escape, non-hex escape, child too short, child with an extra field, non-numeric
  // child field, or an empty line.
  const std::string bad =
      "file 1 2 boot 3 4 relative/.kv-aaaaaa\n"
      "pipe 1 2 boot 3 4 /p\n"
      "file 1 2 boot 3\n"
      "file x 2 boot 3 4 /p\n"
      "file 1 2 boot 3 4 /bad%2\n"
      "file 1 2 boot 3 4 /bad%zz\n"
      "child boot 3 4 5\n"
      "child boot 3 4 5 6 /p\n"
      "child boot 3 4 x 6\n"
      "\n";
  // Bad lines before, and an unterminated `garbage` tail after, change nothing about the good
  // entries between them.
  EXPECT_EQ(parse_ledger(bad + text + "garbage"), entries);
  // Each v2 line is rejected: the first lacks `mnt=` (compare the second), the second has a
  // relative path, the third lacks `child-start=`, the fourth has a non-numeric `ns`, and the
  // fifth has an unknown kind.
  EXPECT_EQ(parse_ledger("v2 file machine=m ns=1 boot=b pid=2 start=3 at=4 dev=5 ino=6 path=/p\n"
                         "v2 file machine=m ns=1 boot=b pid=2 start=3 at=4 dev=5 ino=6 mnt=- path=p\n"
                         "v2 child machine=m ns=1 boot=b pid=2 start=3 at=4 child=5\n"
                         "v2 child machine=m ns=x boot=b pid=2 start=3 at=4 child=5 child-start=6\n"
                         "v2 pipe machine=m ns=1 boot=b pid=2 start=3 at=4 child=5 child-start=6\n"),
            std::vector<LedgerEntry>{});
}

// The lines an earlier ledger wrote still read: the machine, the PID
// namespace, the time and the mount are not known.
TEST(LedgerText, LinesOfEarlierLedgersStillRead) {
  // In the old form, a file line is device, inode, boot, pid, start, then path; a child line is
  // the owner's three fields and then the child's pid and start.
  const std::vector<LedgerEntry> read = parse_ledger(
      "file 2049 77 4f2c-boot 4242 987654321 /home/u/.kv-Ab12Cd.mp4\n"
      "child 4f2c-boot 4242 987654321 4300 987654400\n");
  const LedgerOwner owner{"4f2c-boot", 4242, 987654321};
  EXPECT_EQ(read, (std::vector<LedgerEntry>{
                      {LedgerKind::kFile, "/home/u/.kv-Ab12Cd.mp4", 2049, 77, owner},
                      {.kind = LedgerKind::kChild, .owner = owner, .child = {"4f2c-boot", 4300, 987654400}},
                  }));
  // Rewriting in the current form and reading back leaves the unknown fields at their defaults.
  EXPECT_EQ(parse_ledger(format_ledger(read)), read) << "and are written in this ledger's form";
}

// From the cases: `.kv-` plus exactly six letters or digits. A file may add one or more non-empty
// extensions, a folder may add none, and any other character, length or missing dot is refused.
TEST(LedgerText, OnlyOurTemporaryNamesCount) {
  struct Case {
    const char* name;
    LedgerKind kind;
    bool ours;
  };
  const Case cases[] = {
      {".kv-Ab12Cd.mp4", LedgerKind::kFile, true},    {".kv-Ab12Cd", LedgerKind::kFile, true},
      {".kv-Ab12Cd.tar.gz", LedgerKind::kFile, true}, {".kv-Ab12Cd", LedgerKind::kFolder, true},
      {".kv-Ab12Cd.mp4", LedgerKind::kFolder, false}, {".kv-Ab12C.mp4", LedgerKind::kFile, false},
      {".kv-Ab_2Cd.mp4", LedgerKind::kFile, false},   {".kv-Ab12Cdmp4", LedgerKind::kFile, false},
      {".kv-Ab12Cd.", LedgerKind::kFile, false},      {"kv-Ab12Cd.mp4", LedgerKind::kFile, false},
      {"film.mp4", LedgerKind::kFile, false},         {".kv-", LedgerKind::kFile, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name, c.kind), c.ours) << c.name;
}

TEST_F(OutputLedgerTest, RecordsWhatWasMadeAndStrikesOffOnlyItsOwnEntry) {
  // Both ledgers share `file_` and differ only by owner pid and start, which is what strike uses
  // to tell their entries apart.
  const OutputLedger mine(file_, {"boot", 10, 100});
  const OutputLedger other(file_, {"boot", 11, 110});
  EXPECT_TRUE(mine.entries().empty());
  const fs::path a = make_file(".kv-aaaaaa.mp4");
  const fs::path b = make_file(".kv-bbbbbb.mp4");
  ASSERT_TRUE(mine.record(LedgerKind::kFile, a));
  ASSERT_TRUE(other.record(LedgerKind::kFile, b));
  // Two entries now name `a`, one per owner, which sets up the later strike check.
  ASSERT_TRUE(other.record(LedgerKind::kFile, a));
  struct stat st {};
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  // `recorded_at` is in seconds since the epoch, so it is compared to the system clock with a
  // minute's slack.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto entries = mine.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_NEAR(static_cast<double>(entries[0].recorded_at), static_cast<double>(now), 60.0);
  // Device and inode are those `lstat` gives for the path, with no child and the mount that
  // `mount_of` reports.
  EXPECT_EQ(entries[0], (LedgerEntry{LedgerKind::kFile,
                                     a,
                                     static_cast<std::uint64_t>(st.st_dev),
                                     static_cast<std::uint64_t>(st.st_ino),
                                     mine.self(),
                                     {},
                                     entries[0].recorded_at,
                                     mount_of(a)}));
  struct stat mode {};
  ASSERT_EQ(::stat(file_.c_str(), &mode), 0);
  // The ledger file is created readable and writable by its owner alone.
  EXPECT_EQ(mode.st_mode & 0777, 0600u);

  mine.strike(a);
  entries = mine.entries();
  ASSERT_EQ(entries.size(), 2u) << "the other process's entry of the same name stays";
  EXPECT_EQ(entries[0].owner, other.self());
  // `strike_entries` removes the listed entries whatever their owner; once none are left, the file
  // itself is removed.
  other.strike_entries(entries);
  EXPECT_TRUE(mine.entries().empty());
  EXPECT_FALSE(fs::exists(file_)) << "an empty ledger is no file";
  EXPECT_FALSE(mine.record(LedgerKind::kFile, dir_ / "missing"));
}

// A ledger grown past its cap is read as far as the cap goes, never as
// empty; what lies beyond stays as it was behind the entries read.
TEST_F(OutputLedgerTest, ALedgerPastItsCapKeepsWhatWasReadAndWhatWasNot) {
  const OutputLedger ledger(file_, {"boot", 10, 100});
  std::vector<LedgerEntry> written;
  std::string text;
  // The loop stops only after the text is more than 4096 bytes past the cap, so several whole
  // lines lie beyond it.
  while (text.size() <= kMaxLedgerBytes + 4096) {
    written.push_back({LedgerKind::kFile, dir_ / (".kv-" + std::to_string(100000 + written.size())), 1, written.size(),
                       ledger.self()});
    // A one-element span formats a single line, so `text` is exactly the concatenation of the
    // lines.
    text += format_ledger(std::span(&written.back(), 1));
  }
  std::ofstream(file_, std::ios::binary) << text;

  const auto read = ledger.entries();
  ASSERT_FALSE(read.empty());
  EXPECT_LT(read.size(), written.size());
  // What is read is a prefix of what was written, cut at a line boundary.
  EXPECT_TRUE(std::equal(read.begin(), read.end(), written.begin())) << "whole lines from the start";

  // Striking rewrites the file, yet every entry past the cap still comes back in order after the
  // removed first one.
  ledger.strike(written.front().path);
  EXPECT_EQ(parse_ledger(read_file(file_)), std::vector(written.begin() + 1, written.end()))
      << "the entries beyond the cap are written back as they were";
}

// A ledger that cannot take another record (full of entries, or one long
// line that is none, as a damaged file may be) never refuses one: what reads
// of it moves to the older ledger, whose entries still count and are struck
// off, and the record begins a new ledger.
TEST_F(OutputLedgerTest, AFullOrDamagedLedgerStillTakesRecords) {
  const OutputLedger ledger(file_, {"boot", 10, 100});
  std::vector<LedgerEntry> many;
  std::string full;
  while (full.size() <= kMaxLedgerBytes) {
    many.push_back(
        {LedgerKind::kFile, dir_ / (".kv-" + std::to_string(100000 + many.size())), 1, many.size(), ledger.self()});
    full += format_ledger(std::span(&many.back(), 1));
    // Every thousandth entry is followed by a 20000-byte line that parses as nothing, so the file
    // holds both kinds of content.
    if (many.size() % 1000 == 0) full += std::string(20000, 'g') + "\n";  // damage between the entries
  }
  struct Case {
    const char* what;
    std::string ledger;
    std::vector<LedgerEntry> kept;  // what the older ledger holds then
  };
  // In the two `x` cases nothing parses, so `kept` is empty and no older file should appear; in
  // the third, every entry is expected to move to it.
  const Case cases[] = {
      {"a mebibyte without a line end", std::string(kMaxLedgerBytes + 1, 'x'), {}},
      {"nearly full, no line end", std::string(kMaxLedgerBytes - 100, 'x'), {}},
      {"full of entries, with lines that are none", full, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without an older ledger, so the existence check below reflects that case
    // alone.
    fs::remove(ledger.older_file());
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << c.ledger;

    const fs::path made = make_file(".kv-zzzzzz");
    ASSERT_TRUE(ledger.record(LedgerKind::kFile, made));
    // `own_folder` adds a folder entry, so the new ledger must hold exactly the file record and
    // this folder.
    const auto work = ledger.own_folder(dir_);
    ASSERT_TRUE(work.has_value()) << work.error();
    const auto now = parse_ledger(read_file(file_));
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].path, made);
    EXPECT_EQ(now[1].path, *work);
    EXPECT_EQ(parse_ledger(read_file(ledger.older_file())), c.kept);
    // An older ledger file is written only when some entry was read from the full one.
    EXPECT_EQ(fs::exists(ledger.older_file()), !c.kept.empty());

    // The older ledger is read as far as its cap goes, as the ledger is.
    const auto all = ledger.entries();
    ASSERT_GE(all.size(), 2u);
    ASSERT_LE(all.size(), 2 + c.kept.size());
    EXPECT_TRUE(std::equal(all.begin() + 2, all.end(), c.kept.begin()));
    if (!c.kept.empty()) {
      // More than half of the older ledger's entries are read, even though it holds damage lines
      // as well as entries.
      EXPECT_GT(all.size(), 2 + c.kept.size() / 2);
      EXPECT_EQ(all[2], c.kept.front());
      // Striking reaches entries that live in the older ledger.
      ledger.strike(c.kept.front().path);
      EXPECT_EQ(parse_ledger(read_file(ledger.older_file())), std::vector(c.kept.begin() + 1, c.kept.end()));
    }
    ledger.strike(made);
    ledger.strike(*work);
    // Removing the folder from disk lets the next case's `own_folder` make a new one.
    fs::remove(*work);
  }
}

// Each process has a folder of its own in a parent, made once and found
// again while it stands.
TEST_F(OutputLedgerTest, OwnFoldersAreMadeOnceAndApartPerProcess) {
  const OutputLedger mine(file_, {"boot", 10, 100});
  const OutputLedger other(file_, {"boot", 11, 110});
  const auto first = mine.own_folder(dir_);
  ASSERT_TRUE(first.has_value()) << first.error();
  // A second call returns the same path; the entry count checked below shows no second record was
  // made.
  EXPECT_EQ(mine.own_folder(dir_), first);
  const auto others = other.own_folder(dir_);
  ASSERT_TRUE(others.has_value());
  EXPECT_NE(*others, *first);
  EXPECT_EQ(first->parent_path(), dir_);
  EXPECT_TRUE(is_temporary_name(first->filename().native(), LedgerKind::kFolder));
  // The folder is created with owner read, write and execute only.
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(mine.entries().size(), 2u);

  // Something else in its place is not taken for it.
  fs::remove(*first);
  // A regular file now stands at the folder's path, so `own_folder` must not return it.
  std::ofstream(*first) << "a file now";
  const auto again = mine.own_folder(dir_);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *first);
  EXPECT_TRUE(fs::is_directory(*again));
  // The count is still two, so the entry for the lost folder does not stay beside the new one.
  EXPECT_EQ(mine.entries().size(), 2u);
}

// Threads (and processes) writing at once each read, change and write the
// whole file under the lock: no entry is lost.
TEST_F(OutputLedgerTest, WritersAtOnceLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each thread uses a distinct pid, so every entry has its own owner.
      const OutputLedger ledger(file_, {"boot", static_cast<std::uint32_t>(w), 1});
      for (int i = 0; i < kEach; ++i) {
        // `i` stays below 100, so `w * 100 + i` gives each thread a distinct range of names.
        const fs::path made = make_file(".kv-" + std::to_string(100000 + w * 100 + i));
        EXPECT_TRUE(ledger.record(LedgerKind::kFile, made));
      }
    });
  }
  for (auto& t : writers) t.join();
  // A default owner still reads every owner's entries, so all 60 records must be there.
  EXPECT_EQ(OutputLedger(file_, {}).entries().size(), static_cast<std::size_t>(kWriters * kEach));
}

}  // namespace
}  // namespace korvinta::files
