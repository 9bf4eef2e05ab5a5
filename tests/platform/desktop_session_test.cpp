/*
 * Checks how the desktop session judges files it is asked to open and items dragged onto the
 * window. describe_opened_file sorts a path into ok, missing, not a file or unreadable, and the
 * test expects the path back unchanged. local_path_of_uri turns a file URI of this machine into a
 * decoded path. classify_dragged_uris splits dropped URIs into local paths and a link flag, which
 * drag_event_payload writes as JSON.
 */
#include "platform/desktop_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/webview/drop.hpp"

namespace korvinta::platform {
namespace {

namespace fs = std::filesystem;

class OpenedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test runs in parallel processes from sharing one folder.
    root_ = fs::temp_directory_path() / ("korvinta-opened-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "folder.mp4");
    std::ofstream(root_ / "talk.mp4") << "video";
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner access back to the file the unreadable test locks; the error code absorbs
    // the failure when that file was never made.
    fs::permissions(root_ / "locked.srt", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(OpenedFiles, TellsWhatTheyAre) {
  struct Case {
    std::string path;
    OpenedFileStatus status;
  };
  const Case cases[] = {
      {(root_ / "talk.mp4").string(), OpenedFileStatus::kOk},
      {(root_ / "gone.mp4").string(), OpenedFileStatus::kMissing},
      {(root_ / "talk.mp4" / "x.srt").string(), OpenedFileStatus::kMissing},  // a file as a folder
      {(root_ / "folder.mp4").string(), OpenedFileStatus::kNotAFile},
      {"/dev/null", OpenedFileStatus::kNotAFile},
      {"https://example.com/a.mp4", OpenedFileStatus::kNotAFile},
      {"talk.mp4", OpenedFileStatus::kNotAFile},  // relative: made absolute before it gets here
      {"", OpenedFileStatus::kNotAFile},
      {std::string("/tmp/a\0b.mp4", 12), OpenedFileStatus::kNotAFile},
  };
  for (const auto& c : cases) {
    const auto file = describe_opened_file(c.path);
    EXPECT_EQ(file.path, c.path);
    // Comparing the names makes a failure print readable statuses.
    EXPECT_EQ(opened_file_status_name(file.status), opened_file_status_name(c.status)) << c.path;
  }
}

TEST_F(OpenedFiles, ANonReadableFileIsUnreadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "every file is readable to root";
  const auto locked = root_ / "locked.srt";
  std::ofstream(locked) << "1";
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(describe_opened_file(locked.string()).status, OpenedFileStatus::kUnreadable);
}

TEST(LocalPathOfUri, OnlyThisMachinesFiles) {
  EXPECT_EQ(local_path_of_uri("file:///home/u/a%20b.mp4"), "/home/u/a b.mp4");
  EXPECT_EQ(local_path_of_uri("file://localhost/home/u/%E5%AD%97%E5%B9%95.srt"), "/home/u/字幕.srt");
  EXPECT_FALSE(local_path_of_uri("file://elsewhere.example/home/u/a.mp4"));
  EXPECT_FALSE(local_path_of_uri("https://example.com/a.mp4"));
  // A percent-encoded NUL is refused rather than decoded into the path.
  EXPECT_FALSE(local_path_of_uri("file:///home/u/a%00.mp4"));
  EXPECT_FALSE(local_path_of_uri("not an address"));
}

TEST(DraggedUris, FilesByPathLinksByPresence) {
  const auto items = classify_dragged_uris(
      {"file:///v/talk.mp4", "FILE:///v/talk.srt", "https://www.youtube.com/watch?v=x", "ftp://h/a", "file://far/x"});
  EXPECT_EQ(items.files, (std::vector<std::string>{"/v/talk.mp4", "/v/talk.srt"}));
  EXPECT_TRUE(items.link);
  EXPECT_FALSE(classify_dragged_uris({"HTTP://a.example/"}).files.size());
  EXPECT_TRUE(classify_dragged_uris({"HTTP://a.example/"}).link);
  EXPECT_FALSE(classify_dragged_uris({"mailto:a@b"}).link);

  // Parsing both sides compares JSON values, so key order and spacing do not matter.
  const auto payload = nlohmann::json::parse(drag_event_payload(items));
  EXPECT_EQ(payload, nlohmann::json::parse(R"({"files":["/v/talk.mp4","/v/talk.srt"],"link":true})"));
}

}  // namespace
}  // namespace korvinta::platform
