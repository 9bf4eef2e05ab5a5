// What the kept folder holds, as the page lists it until the user acts.
#include "files/kept_outputs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace korvinta::files {
namespace {
namespace fs = std::filesystem;

// lstat describes a link itself; EXPECT_EQ is used because gtest's ASSERT macros only work in
// functions returning void.
FileIdentity kept_identity(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return identity_of(st);
}

TEST(KeptOutputs, AreListedWithTheirNoteUntilSavedElsewhereOrDeleted) {
  const korvinta::testing::TempDir dir("kept");
  const fs::path kept = dir.path();
  std::ofstream(kept / "film.mp4", std::ios::binary) << std::string(2048, 'v');
  std::ofstream(kept / "talk.zh.srt") << "1\n";
  // A name in the ".kv-" form of a temporary, which the listing leaves out.
  std::ofstream(kept / ".kv-abcdef.mp3") << "a temporary of ours";
  note_kept_output(kept, {.path = kept / "film.mp4",
                          .job = "导出视频",
                          .wanted = "/media/stick/film.mp4",
                          .reason = "没有写入 /media/stick 的权限。",
                          .kept_at = 2000,
                          .identity = {}});
  // kept_at 1000 against film's 2000 puts this entry second in the newest-first list.
  note_kept_output(kept, {.path = kept / "talk.zh.srt", .job = "AI 整理字幕", .kept_at = 1000, .identity = {}});

  auto listed = list_kept_outputs(kept);
  ASSERT_EQ(listed.size(), 2u) << "the notes and our temporary names are no outputs";
  EXPECT_EQ(listed[0].path, kept / "film.mp4") << "newest first";
  EXPECT_EQ(listed[0].job, "导出视频");
  EXPECT_EQ(listed[0].wanted, "/media/stick/film.mp4");
  EXPECT_EQ(listed[0].reason, "没有写入 /media/stick 的权限。");
  EXPECT_EQ(listed[0].kept_at, 2000);
  // The size comes from the file, 2048 bytes, as the note carried an empty identity.
  EXPECT_EQ(listed[0].identity.size, 2048u);
  EXPECT_EQ(listed[1].job, "AI 整理字幕");

  // A file without a note (kept by an earlier version) is listed all the same.
  std::ofstream(kept / "old.mp3") << "mp3";
  EXPECT_EQ(list_kept_outputs(kept).size(), 3u);

  // Deleted only while it is the file listed, and only from this folder.
  EXPECT_FALSE(delete_kept_output(kept, kept / "film.mp4", FileIdentity{}).has_value());
  // A path outside the kept folder is refused even with an identity taken of a kept file.
  EXPECT_FALSE(
      delete_kept_output(kept, dir.path().parent_path() / "film.mp4", kept_identity(kept / "film.mp4")).has_value());
  ASSERT_TRUE(delete_kept_output(kept, kept / "film.mp4", kept_identity(kept / "film.mp4")).has_value());
  EXPECT_FALSE(fs::exists(kept / "film.mp4"));
  EXPECT_FALSE(fs::exists(kept / ".about" / "film.mp4.json")) << "its note goes with it";

  // Saved elsewhere: its note goes.
  fs::rename(kept / "talk.zh.srt", dir.path().parent_path() / ("talk-" + std::to_string(::getpid()) + ".srt"));
  fs::remove(dir.path().parent_path() / ("talk-" + std::to_string(::getpid()) + ".srt"));
  forget_kept_output(kept, kept / "talk.zh.srt");
  EXPECT_FALSE(fs::exists(kept / ".about" / "talk.zh.srt.json"));
  // Of the three listed before, film.mp4 was deleted and talk.zh.srt forgotten, leaving old.mp3.
  EXPECT_EQ(list_kept_outputs(kept).size(), 1u);
}

}  // namespace
}  // namespace korvinta::files
