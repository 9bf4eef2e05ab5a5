#include "subtitle/saving.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "subtitle/srt_file.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::subtitle {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

using testing::slurp;
using testing::write;

constexpr std::string_view kLoaded = "1\n00:00:01,000 --> 00:00:02,000\n第一句\n";

class SubtitleSaveTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"subtitle-save"};
  fs::path file_ = dir_.path() / "film.srt";
};

// What stands at the path against what the page last saw: only other bytes,
// a file gone, or a link where a file was count; a touch does not.
TEST_F(SubtitleSaveTest, TellsHowTheFileChangedSinceThePageSawIt) {
  const fs::path other = dir_.path() / "other.srt";
  const fs::path link = dir_.path() / "link.srt";
  struct Case {
    const char* what;
    std::function<void()> outside;
    OutsideChange change;
  };
  const Case cases[] = {
      {"unchanged", [] {}, OutsideChange::kNone},
      {"touched",
       [&] {
         const timespec later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
         ::utimensat(AT_FDCWD, file_.c_str(), later, 0);
       },
       OutsideChange::kNone},
      {"written again with the same bytes by rename",
       [&] {
         write(other, kLoaded);
         fs::rename(other, file_);
       },
       OutsideChange::kNone},
      {"an entry appended", [&] { std::ofstream(file_, std::ios::app) << "\n2\n00:00:03,000 --> 00:00:04,000\n外\n"; },
       OutsideChange::kChanged},
      {"the same size, other bytes",
       [&] {
         std::string changed(kLoaded);
         changed[changed.size() - 2] = 'X';
         write(file_, changed);
       },
       OutsideChange::kChanged},
      {"deleted", [&] { fs::remove(file_); }, OutsideChange::kDeleted},
      {"replaced by a link to the same bytes",
       [&] {
         write(other, kLoaded);
         fs::remove(file_);
         fs::create_symlink(other, file_);
       },
       OutsideChange::kReplacedByLink},
  };
  for (const auto& c : cases) {
    fs::remove(file_);
    fs::remove(other);
    write(file_, kLoaded);
    const SubtitleFingerprint seen = subtitle_fingerprint(file_, kLoaded);
    c.outside();
    EXPECT_EQ(outside_change(seen, file_), c.change) << c.what;
  }

  // A file the page opened through a link: the link itself is no change.
  write(other, kLoaded);
  fs::create_symlink(other, link);
  const SubtitleFingerprint through = subtitle_fingerprint(link, kLoaded);
  EXPECT_TRUE(through.link);
  EXPECT_EQ(outside_change(through, link), OutsideChange::kNone);
  write(other, "other bytes");
  EXPECT_EQ(outside_change(through, link), OutsideChange::kChanged);
  fs::remove(other);
  EXPECT_EQ(outside_change(through, link), OutsideChange::kDeleted) << "a link that leads nowhere";
}

// Another program's version of the file whose copy cannot be made (every
// name for it is a folder): the save does not happen, and says why, so
// that version is never lost. The page's own bytes are kept as it wrote.
TEST_F(SubtitleSaveTest, AVersionWrittenOutsideThatCannotBeKeptStopsTheSave) {
  SubtitleFileMemory memory;
  write(file_, kLoaded);
  ASSERT_TRUE(preview_subtitle(file_.string(), &memory).has_value());
  const std::string outside = std::string(kLoaded) + "\n2\n00:00:03,000 --> 00:00:04,000\n别处加的\n";
  write(file_, outside);
  for (unsigned attempt = 1; attempt <= kKeptOriginalNames; ++attempt) {
    fs::create_directories(kept_original_path(file_, attempt));
  }
  const auto refused = save_subtitle(file_.string(), "1\n00:00:01,000 --> 00:00:02,000\n改过\n", false, &memory);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), fmt::format(kOutsideVersionNotKeptText, "已有 100 个保留的原文件"));
  EXPECT_EQ(slurp(file_), outside) << "the other program's version stays";
  EXPECT_EQ(testing::names_in(dir_.path()).size(), 101u) << "no temporary file is left";
}

// The page loads, edits, saves; another program appends an entry; the page
// edits and saves again: the file holds the edit and the other program's
// version is kept beside it, said once.
TEST_F(SubtitleSaveTest, AVersionWrittenOutsideIsKeptBeforeTheNextSave) {
  SubtitleFileMemory memory;
  write(file_, kLoaded);
  ASSERT_TRUE(preview_subtitle(file_.string(), &memory).has_value());
  const std::string first_edit = "1\n00:00:01,000 --> 00:00:02,000\n改一\n";
  const auto first = save_subtitle(file_.string(), first_edit, true, &memory);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(to_json(*first).is_null()) << "nothing to say";

  const std::string outside = first_edit + "\n2\n00:00:03,000 --> 00:00:04,000\n别处加的\n";
  write(file_, outside);
  const std::string second_edit = "1\n00:00:01,000 --> 00:00:02,000\n改二\n";
  const auto second = save_subtitle(file_.string(), second_edit, false, &memory);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->outside, OutsideChange::kChanged);
  ASSERT_EQ(second->kept_original, dir_.path() / "film.original.srt");
  EXPECT_EQ(slurp(*second->kept_original), outside);
  EXPECT_EQ(slurp(file_), second_edit);
  EXPECT_EQ(to_json(*second).dump(),
            R"({"keptOriginal":")" + second->kept_original->string() +
                R"(","changedOutside":"changed","copyFailed":null,"savedAsUtf8":null,"encoding":null})");

  // What the page wrote itself is no outside change.
  const auto third = save_subtitle(file_.string(), first_edit, false, &memory);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(to_json(*third).is_null());
  EXPECT_THAT(testing::names_in(dir_.path()), ElementsAre("film.original.srt", "film.srt"));

  // Deleted outside: written again, nothing to keep, and said.
  fs::remove(file_);
  const auto recreated = save_subtitle(file_.string(), second_edit, false, &memory);
  ASSERT_TRUE(recreated.has_value());
  EXPECT_EQ(recreated->outside, OutsideChange::kDeleted);
  EXPECT_FALSE(recreated->kept_original.has_value());
  EXPECT_EQ(slurp(file_), second_edit);
  EXPECT_EQ(to_json(*recreated)["changedOutside"], "deleted");

  // Replaced by a link: the file the link names is written, its bytes kept first.
  const fs::path elsewhere = dir_.path() / "elsewhere.srt";
  write(elsewhere, "their own subtitles");
  fs::remove(file_);
  fs::create_symlink(elsewhere, file_);
  const auto through_link = save_subtitle(file_.string(), first_edit, false, &memory);
  ASSERT_TRUE(through_link.has_value()) << through_link.error();
  EXPECT_EQ(through_link->outside, OutsideChange::kReplacedByLink);
  ASSERT_TRUE(through_link->kept_original.has_value());
  EXPECT_EQ(slurp(*through_link->kept_original), "their own subtitles");
  EXPECT_EQ(slurp(elsewhere), first_edit);
}

// Without a memory of the file (never read or written in this run) there is
// nothing to compare with: the save writes as it always did.
TEST_F(SubtitleSaveTest, AFileThePageNeverReadIsNotCompared) {
  SubtitleFileMemory memory;
  write(file_, kLoaded);
  const auto saved = save_subtitle(file_.string(), "1\n00:00:01,000 --> 00:00:02,000\nx\n", false, &memory);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->outside, OutsideChange::kNone);
  EXPECT_THAT(testing::names_in(dir_.path()), ElementsAre("film.srt"));
}

}  // namespace
}  // namespace korvinta::subtitle
