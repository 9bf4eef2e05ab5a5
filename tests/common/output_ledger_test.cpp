#include "common/output_ledger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace korvinta::common {
namespace {
namespace fs = std::filesystem;

class OutputLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path make_file(const std::string& name) {
    std::ofstream(dir_ / name) << "x";
    return dir_ / name;
  }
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
  const LedgerOwner owner{"4f2c-boot", 4242, 987654321};
  const std::vector<LedgerEntry> entries = {
      {LedgerKind::kFile, "/home/u/视频/.kv-Ab12Cd.mp4", 2049, 77, owner},
      {LedgerKind::kFolder, "/a b/%20/\n/\t/\x7f/\xff\xfe/.kv-zzzzzz", 1, 2, owner},
      {LedgerKind::kFile, "/x", 18446744073709551615ULL, 0, {"b", 1, 0}},
      {.kind = LedgerKind::kChild, .owner = owner, .child = {owner.boot_id, 4300, 987654400}},
  };
  const std::string text = format_ledger(entries);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << "one line per entry, whatever the paths hold";
  EXPECT_EQ(parse_ledger(text), entries);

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
  EXPECT_EQ(parse_ledger(bad + text + "garbage"), entries);
}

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
  const OutputLedger mine(file_, {"boot", 10, 100});
  const OutputLedger other(file_, {"boot", 11, 110});
  EXPECT_TRUE(mine.entries().empty());
  const fs::path a = make_file(".kv-aaaaaa.mp4");
  const fs::path b = make_file(".kv-bbbbbb.mp4");
  ASSERT_TRUE(mine.record(LedgerKind::kFile, a));
  ASSERT_TRUE(other.record(LedgerKind::kFile, b));
  ASSERT_TRUE(other.record(LedgerKind::kFile, a));
  struct stat st {};
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  auto entries = mine.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (LedgerEntry{LedgerKind::kFile, a, static_cast<std::uint64_t>(st.st_dev),
                                     static_cast<std::uint64_t>(st.st_ino), mine.self()}));
  struct stat mode {};
  ASSERT_EQ(::stat(file_.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);

  mine.strike(a);
  entries = mine.entries();
  ASSERT_EQ(entries.size(), 2u) << "the other process's entry of the same name stays";
  EXPECT_EQ(entries[0].owner, other.self());
  other.strike_entries(entries);
  EXPECT_TRUE(mine.entries().empty());
  EXPECT_FALSE(fs::exists(file_)) << "an empty ledger is no file";
  EXPECT_FALSE(mine.record(LedgerKind::kFile, dir_ / "missing"));
}

// A ledger grown past its cap is read as far as the cap goes, never as
// empty; what lies beyond stays as it was behind the entries read, and no
// new entry makes it larger.
TEST_F(OutputLedgerTest, ALedgerPastItsCapKeepsWhatWasReadAndWhatWasNot) {
  const OutputLedger ledger(file_, {"boot", 10, 100});
  std::vector<LedgerEntry> written;
  std::string text;
  while (text.size() <= kMaxLedgerBytes + 4096) {
    written.push_back({LedgerKind::kFile, dir_ / (".kv-" + std::to_string(100000 + written.size())), 1, written.size(),
                       ledger.self()});
    text += format_ledger(std::span(&written.back(), 1));
  }
  std::ofstream(file_, std::ios::binary) << text;

  const auto read = ledger.entries();
  ASSERT_FALSE(read.empty());
  EXPECT_LT(read.size(), written.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), written.begin())) << "whole lines from the start";
  EXPECT_FALSE(ledger.record(LedgerKind::kFile, make_file(".kv-zzzzzz")));

  ledger.strike(written.front().path);
  EXPECT_EQ(parse_ledger(read_file(file_)), std::vector(written.begin() + 1, written.end()))
      << "the entries beyond the cap are written back as they were";
}

// Each process has a folder of its own in a parent, made once and found
// again while it stands.
TEST_F(OutputLedgerTest, OwnFoldersAreMadeOnceAndApartPerProcess) {
  const OutputLedger mine(file_, {"boot", 10, 100});
  const OutputLedger other(file_, {"boot", 11, 110});
  const auto first = mine.own_folder(dir_);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(mine.own_folder(dir_), first);
  const auto others = other.own_folder(dir_);
  ASSERT_TRUE(others.has_value());
  EXPECT_NE(*others, *first);
  EXPECT_EQ(first->parent_path(), dir_);
  EXPECT_TRUE(is_temporary_name(first->filename().native(), LedgerKind::kFolder));
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(mine.entries().size(), 2u);

  // Something else in its place is not taken for it.
  fs::remove(*first);
  std::ofstream(*first) << "a file now";
  const auto again = mine.own_folder(dir_);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *first);
  EXPECT_TRUE(fs::is_directory(*again));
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
      const OutputLedger ledger(file_, {"boot", static_cast<std::uint32_t>(w), 1});
      for (int i = 0; i < kEach; ++i) {
        const fs::path made = make_file(".kv-" + std::to_string(100000 + w * 100 + i));
        EXPECT_TRUE(ledger.record(LedgerKind::kFile, made));
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(OutputLedger(file_, {}).entries().size(), static_cast<std::size_t>(kWriters * kEach));
}

}  // namespace
}  // namespace korvinta::common
