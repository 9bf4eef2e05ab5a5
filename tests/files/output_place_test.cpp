// A job's output at its name: over a file only when it is the one the user
// agreed to lose, whatever happened to the folder while the job ran or the
// question stood open.
#include "files/output_place.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/atomic_file.hpp"
#include "support/fs_shim.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::files {
namespace {
namespace fs = std::filesystem;

using testing::write;
constexpr auto read = testing::slurp;

class OutputPlaceTest : public ::testing::Test {
 protected:
  // The job's finished output under a temporary name beside `target`.
  fs::path finished(const std::string& bytes) {
    const fs::path temporary = dir_.path() / (".kv-out" + std::to_string(++made_));
    write(temporary, bytes);
    return temporary;
  }
  std::size_t files() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  }

  korvinta::testing::TempDir dir_{"place"};
  int made_ = 0;
};

TEST_F(OutputPlaceTest, GoesOverOnlyTheFileTheUserAgreedTo) {
  const fs::path target = dir_.path() / "clip_subtitled.mp4";
  struct Case {
    const char* what;
    // What stood at the name when the user answered, and what stands there
    // when the job ends.
    std::optional<std::string> asked, at_end;
    bool same_file;  // the file at the end is the one asked about, written over in place when its bytes differ
    bool agreed;     // the user chose 覆盖 for it
    const char* lands;
  };
  const Case cases[] = {
      {"a free name", std::nullopt, std::nullopt, false, false, "clip_subtitled.mp4"},
      {"a file that appeared while the job ran", std::nullopt, "theirs", false, false, "clip_subtitled-2.mp4"},
      {"the file the user agreed to replace", "theirs", "theirs", true, true, "clip_subtitled.mp4"},
      {"a file the user did not agree to", "theirs", "theirs", true, false, "clip_subtitled-2.mp4"},
      {"another file put at the name since", "agreed", "another", false, true, "clip_subtitled-2.mp4"},
      {"the agreed file, written over since", "agreed", "agreed and more", true, true, "clip_subtitled-2.mp4"},
      {"the agreed file, gone since", "agreed", std::nullopt, false, true, "clip_subtitled.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    std::optional<FileIdentity> agreed;
    if (c.asked) {
      write(target, *c.asked);
      if (c.agreed) agreed = replaceable_file(target);
    }
    if (c.at_end && !c.same_file) {
      fs::remove(target);
      write(dir_.path() / "other", *c.at_end);
      fs::rename(dir_.path() / "other", target);
    } else if (c.at_end) {
      if (c.at_end != c.asked) write(target, *c.at_end);
    } else {
      fs::remove(target);
    }
    const fs::path temporary = finished("export");
    const auto placed = place_file(temporary, target, agreed);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    EXPECT_EQ(placed->path, dir_.path() / c.lands);
    EXPECT_EQ(read(placed->path), "export");
    EXPECT_EQ(placed->identity, replaceable_file(placed->path));
    EXPECT_FALSE(fs::exists(temporary));
    if (placed->path != target) {
      EXPECT_EQ(placed->taken, target);
      EXPECT_EQ(read(target), *c.at_end) << "what stood there is kept";
      EXPECT_EQ(files(), 2u);
    } else {
      EXPECT_FALSE(placed->taken);
      EXPECT_EQ(files(), 1u);
    }
  }
}

TEST_F(OutputPlaceTest, TakesTheFirstFreeNumberedNameAndNeverAnyOther) {
  const fs::path target = dir_.path() / "movie.zh.srt";
  write(target, "mine");
  write(dir_.path() / "movie.zh-2.srt", "mine too");
  // A link that leads nowhere holds its name as any file does.
  fs::create_symlink(dir_.path() / "gone", dir_.path() / "movie.zh-3.srt");
  const auto placed = place_file(finished("tidied"), target, std::nullopt);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(placed->path, dir_.path() / "movie.zh-4.srt");
  EXPECT_EQ(read(target), "mine");
  EXPECT_EQ(read(dir_.path() / "movie.zh-2.srt"), "mine too");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "movie.zh-3.srt"));
}

// A link that leads nowhere is asked about as a file; agreed to, the output
// takes its place.
TEST_F(OutputPlaceTest, ADanglingLinkIsReplacedOnlyWhenAgreedTo) {
  const fs::path target = dir_.path() / "clip.recognized.srt";
  fs::create_symlink(dir_.path() / "elsewhere.srt", target);
  const auto link = replaceable_file(target);
  ASSERT_TRUE(link.has_value()) << "a dangling link is something a job would replace";
  const auto beside = place_file(finished("one"), target, std::nullopt);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->path, dir_.path() / "clip.recognized-2.srt");
  EXPECT_TRUE(fs::is_symlink(target));

  const auto over = place_file(finished("two"), target, link);
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->path, target);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target), "two");
}

// What a program wrote under its temporary name, when a file took the
// output's name while it ran.
TEST_F(OutputPlaceTest, AProgramsOutputGoesBesideAFileThatAppearedWhileItRan) {
  const fs::path target = dir_.path() / "film.mp4";
  auto output = ProgramOutput::reserve(target, nullptr);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  write(output->path(), "130 MB of export");
  write(target, "the user's own film");
  const auto placed = output->commit(std::nullopt);
  ASSERT_TRUE(placed.has_value()) << placed.error().text();
  EXPECT_EQ(placed->path, dir_.path() / "film-2.mp4");
  EXPECT_EQ(read(target), "the user's own film");
  EXPECT_EQ(read(placed->path), "130 MB of export");
  EXPECT_EQ(files(), 2u) << "no temporary left";
}

// Every step of the placement, on the file systems users save to: one with
// renameat2's flags, one with hard links but without the flags, and one
// with neither (FUSE mounts of exFAT or NTFS, network and phone mounts),
// where the name is looked at just before a plain rename.
TEST_F(OutputPlaceTest, EveryFileSystemGetsTheOutputAndKeepsWhatItMustKeep) {
  enum class Kind { kNative, kNoFlags, kPlain };
  struct Case {
    const char* what;
    // What stands at the name when the job ends: nothing, the file asked
    // about, that file written over since, or a link that leads nowhere.
    enum { kFree, kAsked, kChanged, kDanglingLink } at_end;
    bool agreed;
    const char* lands;
  };
  const Case cases[] = {
      {"a free name", Case::kFree, false, "film.mp4"},
      {"a file nobody agreed to replace", Case::kAsked, false, "film-2.mp4"},
      {"a link that leads nowhere", Case::kDanglingLink, false, "film-2.mp4"},
      {"the file the user agreed to replace", Case::kAsked, true, "film.mp4"},
      {"the agreed file, written over since", Case::kChanged, true, "film-2.mp4"},
  };
  for (const Kind kind : {Kind::kNative, Kind::kNoFlags, Kind::kPlain}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on file system " + std::to_string(static_cast<int>(kind)));
      fs::remove_all(dir_.path());
      fs::create_directories(dir_.path());
      const fs::path target = dir_.path() / "film.mp4";
      std::optional<FileIdentity> agreed;
      if (c.at_end == Case::kDanglingLink) {
        fs::create_symlink(dir_.path() / "gone.mp4", target);
      } else if (c.at_end != Case::kFree) {
        write(target, "theirs");
        if (c.agreed) agreed = replaceable_file(target);
        if (c.at_end == Case::kChanged) write(target, "theirs, saved again");
      }
      const fs::path temporary = finished("export");
      std::optional<korvinta::testing::ScopedEnv> file_system;
      if (kind == Kind::kNoFlags) file_system.emplace("KORVINTA_FS_SHIM_NO_FLAGS", dir_.path().string());
      if (kind == Kind::kPlain) file_system.emplace("KORVINTA_FS_SHIM_PLAIN", dir_.path().string());
      const auto placed = place_file(temporary, target, agreed);
      file_system.reset();
      ASSERT_TRUE(placed.has_value()) << placed.error();
      EXPECT_EQ(placed->path, dir_.path() / c.lands);
      EXPECT_EQ(read(placed->path), "export");
      EXPECT_FALSE(fs::exists(temporary));
      if (placed->path != target) {
        EXPECT_EQ(placed->taken, target);
        if (c.at_end == Case::kDanglingLink) {
          EXPECT_TRUE(fs::is_symlink(target));
        } else {
          EXPECT_EQ(read(target), c.at_end == Case::kChanged ? "theirs, saved again" : "theirs");
        }
      }
      EXPECT_EQ(files(), placed->path == target ? 1u : 2u);
    }
  }
}

// The steps tried, and where each stops: a name taken stops every one of
// them, and a failure that is no missing feature is said as it is.
TEST_F(OutputPlaceTest, MovingAsNewTakesOnlyAFreeNameOnEveryFileSystem) {
  ASSERT_EQ(korvinta_fs_shim_loaded(), 1);
  for (const char* variable : {"", "KORVINTA_FS_SHIM_NO_FLAGS", "KORVINTA_FS_SHIM_PLAIN"}) {
    SCOPED_TRACE(variable);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    std::optional<korvinta::testing::ScopedEnv> file_system;
    if (*variable != '\0') file_system.emplace(variable, dir_.path().string());
    const fs::path from = finished("tidied");
    write(dir_.path() / "taken.srt", "mine");
    EXPECT_EQ(move_as_new(from, dir_.path() / "taken.srt"), false);
    EXPECT_EQ(read(dir_.path() / "taken.srt"), "mine");
    EXPECT_EQ(read(from), "tidied") << "kept for another name";
    EXPECT_EQ(move_as_new(from, dir_.path() / "gone" / "free.srt"), std::unexpected(ENOENT));
    EXPECT_EQ(move_as_new(from, dir_.path() / "free.srt"), true);
    EXPECT_EQ(read(dir_.path() / "free.srt"), "tidied");
    EXPECT_FALSE(fs::exists(from));
    // A writer's copy that takes the first free name of a list.
    auto writer = AtomicFileWriter::create(dir_.path() / "free.srt");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write("copy").has_value());
    EXPECT_EQ(writer->commit_as_new(dir_.path() / "taken.srt"), false);
    EXPECT_EQ(writer->commit_as_new(dir_.path() / "copy.srt"), true);
    EXPECT_EQ(read(dir_.path() / "copy.srt"), "copy");
    EXPECT_EQ(korvinta::testing::names_in(dir_.path()),
              (std::vector<std::string>{"copy.srt", "free.srt", "taken.srt"}));
  }
}

TEST(NumberedName, PutsTheNumberBeforeTheExtensionAndFits) {
  const std::pair<fs::path, fs::path> cases[] = {
      {"/v/a.mp4", "/v/a-2.mp4"},
      {"/v/movie.zh.srt", "/v/movie.zh-2.srt"},
      {"/v/noext", "/v/noext-2"},
      {"/v.d/noext", "/v.d/noext-2"},
      {"rel.srt", "rel-2.srt"},
      // A bilingual subtitle stays one by its name.
      {"/v/movie.bilingual.srt", "/v/movie-2.bilingual.srt"},
      {"/v/M.Bilingual.SRT", "/v/M-2.Bilingual.SRT"},
      {"/v/.bilingual.srt", "/v/.bilingual-2.srt"},
  };
  for (const auto& [path, numbered] : cases) EXPECT_EQ(numbered_name(path, 2), numbered) << path;
  const fs::path longest = fs::path("/v") / (std::string(251, 'n') + ".mp4");
  const std::string name = numbered_name(longest, 1000).filename().string();
  EXPECT_EQ(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("n-1000.mp4"));
  const std::string bilingual =
      numbered_name(fs::path("/v") / (std::string(241, 'n') + ".bilingual.srt"), 1000).filename().string();
  EXPECT_EQ(bilingual.size(), 255u);
  EXPECT_TRUE(bilingual.ends_with("n-1000.bilingual.srt"));
}

TEST(FileIdentityText, ReadsBackWhatItWroteAndNothingElse) {
  const FileIdentity identities[] = {
      {.device = 0xfe00, .inode = 42, .size = 0, .mtime_ns = 1'700'000'000'123'456'789},
      {.device = 0, .inode = UINT64_MAX, .size = UINT64_MAX, .mtime_ns = -5},
      {.device = 1, .inode = 2, .size = 3, .mtime_ns = INT64_MIN},
  };
  for (const auto& identity : identities) {
    EXPECT_EQ(parse_identity_text(identity_text(identity)), identity) << identity_text(identity);
  }
  EXPECT_EQ(identity_text(identities[0]), "fe00-2a-0-17979cfe3d85cd15");
  for (const std::string_view text : {"", "1-2-3", "1-2-3-4-5", "1-2-3-x", "1-2-3-4 ", "-1-2-3-4", "1--2-3-4",
                                      "1-2-3-8000000000000000", "A-2-3-4", "10000000000000000-2-3-4", "1-2-3--"}) {
    EXPECT_FALSE(parse_identity_text(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace korvinta::files
