/*
 * Tests for the recogniser archive helpers and for unpacking a tar.gz archive into a flat
 * recogniser folder. recogniser_component_name decides which entries are kept, and
 * archive_path_within resolves entry and link paths without leaving the archive. The UnpackTest
 * fixture gives each test its own folder, keyed by process id and test name. Archives are built in
 * memory with make_tar_gz, and the folder is inspected afterwards through listing() and
 * contents(). The refusal tests check that a failed unpack leaves the folder exactly as it was.
 * Others cover the size cap, pause and cancel through the job control, and the ledger entry for
 * the private staging folder.
 */
#include "transcribe/recogniser_archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "archive_builder.hpp"
#include "support/wait.hpp"

namespace korvinta::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArchiveItem;
using testing::make_tar_gz;
using Kind = ArchiveItem::Kind;

// The literal is split after "\x7f" because a hex escape runs on through any hex digits, so
// "\x7fELF" would read the E and F into the escape. The split keeps the ELF magic bytes.
const std::string kElf =
    "\x7f"
    "ELF ";

TEST(RecogniserComponentName, KeepsTheProgramAndSharedLibrariesByTheirBaseName) {
  struct Case {
    const char* entry;
    std::optional<std::string> name;
  };
  // Only "whisper-cli" and lib*.so names with dotted numeric version parts are kept, and the base
  // name is taken after either slash or backslash. Case differences, ".exe", a non-numeric or
  // empty suffix, an empty or dotted stem and control characters all give nullopt.
  const Case cases[] = {
      {"whisper-cli", "whisper-cli"},
      {"build/bin/whisper-cli", "whisper-cli"},
      {"build\\bin\\whisper-cli", "whisper-cli"},
      {"lib/libwhisper.so.1.7.6", "libwhisper.so.1.7.6"},
      {"lib\\libggml-cpu.so", "libggml-cpu.so"},
      {"libggml-cpu-haswell.so", "libggml-cpu-haswell.so"},
      {"libggml.so.0", "libggml.so.0"},
      {"bin/whisper-server", std::nullopt},
      {"bin/test-vad", std::nullopt},
      {"Whisper-CLI", std::nullopt},
      {"whisper-cli.exe", std::nullopt},
      {"README.md", std::nullopt},
      {"lib/libfoo.so.1a", std::nullopt},
      {"lib/.so", std::nullopt},
      {"lib/libfoo.so.", std::nullopt},
      {"lib/", std::nullopt},
      {"lib/..libx.so", std::nullopt},
      {"lib/lib..so", std::nullopt},
      {"lib/libfoo.so.partial", std::nullopt},
      {"lib/libfoo\r.so", std::nullopt},
      {"lib/libfoo.so\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // nullopt means the entry is passed over rather than installed.
    EXPECT_EQ(recogniser_component_name(c.entry), c.name);
  }
}

TEST(ArchivePathWithin, ResolvesInsideTheArchiveAndRefusesWhatLeavesIt) {
  struct Case {
    const char* folder;
    const char* relative;
    std::optional<std::string> path;
  };
  // ".." may climb as far as the archive root but no further. For example, "top/bin" with
  // "./../../libggml.so" climbs two levels to the root and gives "libggml.so", while three levels
  // from "top/bin" gives nullopt. Absolute paths with either separator and an empty relative path
  // are refused.
  const Case cases[] = {
      {"top", "libwhisper.so.1", "top/libwhisper.so.1"},
      {"top/bin", "../lib/libggml.so.0", "top/lib/libggml.so.0"},
      {"top/bin", "./../../libggml.so", "libggml.so"},
      {"", "top/lib/libggml.so.0", "top/lib/libggml.so.0"},
      {"top\\bin", "..\\lib\\libggml.so", "top/lib/libggml.so"},
      {"top", "a//b/./c", "top/a/b/c"},
      {"top", "../../outside.so", std::nullopt},
      {"", "../libggml.so", std::nullopt},
      {"top/bin", "../../../etc/passwd", std::nullopt},
      {"top", "/usr/lib/libggml.so", std::nullopt},
      {"top", "\\lib\\libggml.so", std::nullopt},
      {"top", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.relative);
    EXPECT_EQ(archive_path_within(c.folder, c.relative), c.path);
  }
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs apart, and the remove_all clears leftovers
    // from an earlier crash. dir_ is left uncreated, so the unpack must make it itself.
    root_ = fs::temp_directory_path() / ("korvinta-unpack-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dir_ = root_ / "data" / "whisper";
  }
  void TearDown() override { fs::remove_all(root_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every name in the folder with what it holds: a link's target after "->",
  // a file's bytes.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    std::error_code ec;
    // The error_code form makes a missing folder give an empty map instead of throwing.
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      const auto name = e.path().filename().string();
      // A link is reported by its own target text, not followed, so the tests can tell a flattened
      // link from a copied file.
      found[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : read(e.path());
    }
    return found;
  }
  std::set<std::string> listing() const { return testing::folder_names(dir_); }
  fs::path root_;
  fs::path dir_;
};

TEST_F(UnpackTest, ThePublishersLayoutLandsFlatWithItsVersionLinksAndNothingElse) {
  auto result = unpack_recogniser_archive(make_tar_gz(testing::release_like_entries()), dir_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(listing(), testing::release_like_names());
  // The program goes in last: a recogniser found in the folder has its
  // libraries beside it.
  ASSERT_FALSE(result->names.empty());
  // The unpack reports every name it wrote, once each, with the program as the last.
  EXPECT_EQ(result->names.back(), "whisper-cli");
  EXPECT_EQ(result->names.size(), listing().size());
  // Both steps of a version link stay links inside the folder and lead to the library.
  EXPECT_EQ(fs::read_symlink(dir_ / "libwhisper.so"), fs::path("libwhisper.so.1"));
  EXPECT_EQ(fs::read_symlink(dir_ / "libwhisper.so.1"), fs::path("libwhisper.so.1.9.3"));
  // Reading through the two-link chain reaches the real library's bytes, which proves both links
  // resolve inside the folder.
  EXPECT_EQ(read(dir_ / "libwhisper.so"), kElf + "stand-in library whisper");
  EXPECT_EQ(read(dir_ / "whisper-cli"), read(fs::path(KORVINTA_SOURCE_DIR) / "tests/fakes/whisper-cli"));
  for (const char* name : {"whisper-cli", "libggml-base.so.0.9.0", "libggml-cpu-zen4.so"}) {
    struct stat st {};
    // lstat checks the entry itself, and the 07777 mask includes the setuid, setgid and sticky
    // bits, so those must be clear as well.
    ASSERT_EQ(::lstat((dir_ / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
  }
}

TEST_F(UnpackTest, LinksLeadToTheirTargetsNameWhereverTheArchiveKeepsThem) {
  // The relative link in top/bin resolves against top/bin to top/lib/libggml.so.0.9.0 and is
  // flattened to a bare target name. The hard link's target is a path from the archive root and
  // comes out as a symlink. A link to itself and a link to an entry that isn't kept are dropped
  // without refusing the archive.
  const std::string archive = make_tar_gz({
      {"top/bin/whisper-cli", "#!/bin/sh\n"},
      {"top/lib/libggml.so.0.9.0", kElf + "ggml"},
      {"top/bin/libggml.so.0", "../lib/libggml.so.0.9.0", Kind::kSymlink},
      {"top/lib/libggml-base.so.0", kElf + "base"},
      {"top/lib/libggml-base.so", "top/lib/libggml-base.so.0", Kind::kHardlink},
      {"top/lib/libself.so", "libself.so", Kind::kSymlink},
      {"top/lib/libreadme.so", "../README", Kind::kSymlink},
      {"top/lib/libggml.so", kElf + "ggml old"},
      {"top/lib/libggml.so", kElf + "ggml new"},  // a later entry of the same name wins
  });
  auto result = unpack_recogniser_archive(archive, dir_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(contents(), (std::map<std::string, std::string>{{"whisper-cli", "#!/bin/sh\n"},
                                                            {"libggml.so.0.9.0", kElf + "ggml"},
                                                            {"libggml.so.0", "-> libggml.so.0.9.0"},
                                                            {"libggml-base.so.0", kElf + "base"},
                                                            {"libggml-base.so", "-> libggml-base.so.0"},
                                                            {"libggml.so", kElf + "ggml new"}}));
}

TEST_F(UnpackTest, AnEntryOrLinkThatLeavesTheArchiveRefusesItWithNothingWritten) {
  // An earlier recogniser in the folder stays as it was.
  fs::create_directories(dir_);
  std::ofstream(dir_ / "whisper-cli") << "#!/bin/sh\necho earlier\n";
  std::ofstream(dir_ / "libwhisper.so.1") << "earlier";
  const auto before = contents();
  struct Case {
    const char* what;
    ArchiveItem entry;
    std::string text;
  };
  // The escape check covers entries and links that would not be kept anyway, such as README or
  // /etc/cron.d/job. A control character refuses the archive even in a name that would be passed
  // over.
  const Case cases[] = {
      {"an entry climbing out", {"../../libevil.so", kElf}, "压缩包里的 ../../libevil.so 指向解压目录之外，没有安装"},
      {"an entry naming .. inside",
       {"top/../libevil.so", kElf},
       "压缩包里的 top/../libevil.so 指向解压目录之外，没有安装"},
      {"an absolute entry", {"/tmp/libevil.so", kElf}, "压缩包里的 /tmp/libevil.so 指向解压目录之外，没有安装"},
      {"an unwanted absolute entry", {"/etc/cron.d/job", "x"}, "压缩包里的 /etc/cron.d/job 指向解压目录之外，没有安装"},
      {"a link climbing out",
       {"top/libescape.so", "../../outside.so", Kind::kSymlink},
       "压缩包里的链接 top/libescape.so 指向解压目录之外，没有安装"},
      {"an absolute link",
       {"top/libggml.so", "/usr/lib/x86_64-linux-gnu/libggml.so", Kind::kSymlink},
       "压缩包里的链接 top/libggml.so 指向解压目录之外，没有安装"},
      {"an unwanted link out",
       {"top/README", "/etc/passwd", Kind::kSymlink},
       "压缩包里的链接 top/README 指向解压目录之外，没有安装"},
      {"a hard link climbing out",
       {"top/libhard.so", "../outside.so", Kind::kHardlink},
       "压缩包里的链接 top/libhard.so 指向解压目录之外，没有安装"},
      {"a control character in a kept name",
       {"top/libggml\x1b[2J.so", kElf},
       "压缩包里有名称含控制字符的条目，没有安装"},
      {"a line break in a name passed over",
       {"top/README\nwhisper-cli", "x"},
       "压缩包里有名称含控制字符的条目，没有安装"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad entry comes after good ones: what was unpacked before it goes too.
    const std::string archive =
        make_tar_gz({{"top/libggml.so.0", kElf + "new"}, {"top/whisper-cli", "#!/bin/sh\necho new\n"}, c.entry});
    auto result = unpack_recogniser_archive(archive, dir_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
    // Both the earlier installation and the absence of the new entries are checked by comparing
    // against the snapshot taken before.
    EXPECT_EQ(contents(), before);
  }
  // Nothing may appear above dir_ where the climbing names would have landed.
  EXPECT_FALSE(fs::exists(root_ / "libevil.so"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "libevil.so"));
}

TEST_F(UnpackTest, AnArchiveWithoutARunnableProgramIsRefusedWithNothingWritten) {
  // A Windows program, a whisper-cli holding plain text and a whisper-cli that is only a link all
  // count as having no runnable program.
  for (const auto& entries :
       {std::vector<ArchiveItem>{{"lib/libggml.so", kElf}, {"whisper-cli.exe", "MZ"}},
        std::vector<ArchiveItem>{{"lib/libggml.so", kElf}, {"bin/whisper-cli", "text, no program"}},
        std::vector<ArchiveItem>{{"lib/libggml.so", kElf}, {"bin/whisper-cli", "../lib/libggml.so", Kind::kSymlink}}}) {
    auto result = unpack_recogniser_archive(make_tar_gz(entries), dir_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "压缩包里没有 whisper-cli");
    EXPECT_EQ(listing(), std::set<std::string>{});
  }
}

TEST_F(UnpackTest, ReplacesAnOlderInstallation) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "whisper-cli") << "old";
  std::ofstream(dir_ / "libggml.so.0") << "old";
  ASSERT_TRUE(
      unpack_recogniser_archive(make_tar_gz({{"whisper-cli", "#!/bin/sh\nnew\n"}, {"libggml.so.0", kElf}}), dir_)
          .has_value());
  // Old files of the same names are replaced and nothing from the old installation is left over.
  EXPECT_EQ(contents(),
            (std::map<std::string, std::string>{{"whisper-cli", "#!/bin/sh\nnew\n"}, {"libggml.so.0", kElf}}));
}

TEST_F(UnpackTest, BrokenArchivesAndOversizedContentAreRefusedWithNothingWritten) {
  auto not_archive = unpack_recogniser_archive("\x1F\x8B but not a tar at all", dir_);
  ASSERT_FALSE(not_archive.has_value());
  // Only the prefix is checked because the rest of the text comes from the decompressor.
  EXPECT_TRUE(not_archive.error().starts_with("无法")) << not_archive.error();

  const std::string archive = make_tar_gz({{"libggml.so", std::string(4096, 'a')}, {"whisper-cli", "#!/bin/sh\n"}});
  // 4096 bytes against a cap of 4095 is one byte over, and the error names the kept entry that
  // crossed it.
  auto too_big = unpack_recogniser_archive(archive, dir_, {.unpacked_cap = 4095});
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), "无法解压 libggml.so：解压后的文件过大");

  std::string truncated = make_tar_gz({{"whisper-cli", "#!/bin/sh\n"}, {"libggml.so", std::string(300000, 'b')}});
  // Halving the compressed bytes ends the stream partway, so the unpack has to notice the
  // truncation rather than install a partial file.
  truncated.resize(truncated.size() / 2);
  auto cut = unpack_recogniser_archive(truncated, dir_);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("无法")) << cut.error();
  EXPECT_EQ(listing(), std::set<std::string>{});
}

// What the unpack passes over is unpacked all the same, and counts toward
// its cap: an archive of a few kilobytes that inflates to more than the
// cap in entries nobody wants is refused, with nothing written.
TEST_F(UnpackTest, EntriesPassedOverCountTowardTheCap) {
  // The two passed-over entries come to 3000 + 3000 = 6000 bytes, which is over a cap of 5999, so
  // the error names no entry. With whisper-cli's 10 bytes the total is 6010, and a cap of 6010
  // passes, so a total equal to the cap is allowed.
  const std::string archive = make_tar_gz({{"top/README.md", std::string(3000, ' ')},
                                           {"top/docs.txt", std::string(3000, ' ')},
                                           {"top/whisper-cli", "#!/bin/sh\n"}});
  auto refused = unpack_recogniser_archive(archive, dir_, {.unpacked_cap = 5999});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "无法解压语音识别程序：解压后的文件过大");
  EXPECT_EQ(listing(), std::set<std::string>{});
  EXPECT_TRUE(unpack_recogniser_archive(archive, dir_, {.unpacked_cap = 6010}).has_value());
}

// The unpack obeys the job as the download does: held while paused, ended by
// a cancel with nothing of it left, and its private folder is written down
// in the ledger while it stands, so a crash halfway leaves nothing for good.
TEST_F(UnpackTest, ACancelEndsItWithNothingLeftAndItsFolderIsWrittenDownMeanwhile) {
  const files::OutputLedger ledger(root_ / "temporary-outputs", {"boot", 10, 100});
  std::atomic<bool> cancel{false};
  // Pause starts set, so the unpack holds right after writing its folder down and the test can
  // inspect it.
  std::atomic<bool> pause{true};
  const std::string archive = make_tar_gz(testing::release_like_entries());
  auto unpacking = std::async(std::launch::async, [&] {
    return unpack_recogniser_archive(archive, dir_, {.control = {&cancel, &pause}, .ledger = &ledger});
  });
  ASSERT_TRUE(korvinta::testing::wait_until(10s, "the private folder to be written down",
                                            [&] { return !ledger.entries().empty(); }));
  const auto entries = ledger.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, files::LedgerKind::kFolder);
  // The private folder is a child of dir_, next to where the results land.
  EXPECT_EQ(entries[0].path.parent_path(), dir_);
  EXPECT_TRUE(fs::is_directory(entries[0].path));
  // 300 ms without an outcome shows the pause is obeyed.
  EXPECT_EQ(unpacking.wait_for(300ms), std::future_status::timeout) << "held while paused";

  // The cancel is given while still paused, so it must end a held unpack too.
  cancel = true;
  ASSERT_EQ(unpacking.wait_for(10s), std::future_status::ready);
  const auto result = unpacking.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "已取消");
  EXPECT_EQ(listing(), std::set<std::string>{});
  // The ledger entry goes once the private folder is removed.
  EXPECT_TRUE(ledger.entries().empty());
}

TEST_F(UnpackTest, AFolderThatCannotBeCreatedIsAnUnpackFailure) {
  fs::create_directories(root_);
  // A regular file at "data" makes creating data/whisper fail.
  std::ofstream(root_ / "data") << "a file where the folder should be";
  auto result = unpack_recogniser_archive(make_tar_gz({{"whisper-cli", "#!/bin/sh\n"}}), dir_);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("无法解压语音识别程序：")) << result.error();
}

}  // namespace
}  // namespace korvinta::transcribe
