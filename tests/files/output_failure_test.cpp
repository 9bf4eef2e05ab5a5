/*
 * Tests the messages shown when writing an output fails, said in Chinese and naming the folder so
 * the user can act. An errno alone becomes such a text, or nothing when the user has no step to
 * take. A program's printed error yields a cause only when it concerns an output; the message then
 * leads the program's lines, in which the temporary's name reads as the user's. An output name is
 * refused when it holds a folder or a special file.
 */
#include "files/output_failure.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace korvinta::files {
namespace {
namespace fs = std::filesystem;

TEST(OutputFailure, TheCausesTheUserCanActOnAreSaidInChineseWithTheFolder) {
  const fs::path folder = "/media/u/盘/导出";
  struct Case {
    int error;
    std::optional<std::string> text;
  };
  // ENOSPC and EDQUOT read alike; EIO and EINVAL give nothing, having no step for the user.
  const Case cases[] = {
      {ENOSPC, "磁盘空间不足，无法写入 /media/u/盘/导出。请清理出空间，或换一个保存位置。"},
      {EDQUOT, "磁盘空间不足，无法写入 /media/u/盘/导出。请清理出空间，或换一个保存位置。"},
      {EROFS, "/media/u/盘/导出 所在的磁盘是只读的，无法写入。请换一个保存位置。"},
      {EACCES, "没有写入 /media/u/盘/导出 的权限。请换一个保存位置。"},
      {EPERM, "没有写入 /media/u/盘/导出 的权限。请换一个保存位置。"},
      {ENOENT, "保存位置 /media/u/盘/导出 不存在了（可能已被移走、删除或断开）。请换一个保存位置。"},
      {EIO, std::nullopt},
      {EINVAL, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(output_folder_problem(c.error, folder), c.text) << c.error;
}

// What ffmpeg, yt-dlp's Python and whisper print when they fail: the cause
// comes first in Chinese, the program's lines after it, and the temporary
// name reads as the name the user gave.
TEST(OutputFailure, AProgramsLastLinesAreExplainedWhenTheyNameACause) {
  const fs::path folder = "/out";
  const fs::path temporary = "/out/.kv-zRilcC.mp4";
  // Only causes tied to these written paths, or naming no path at all, count as the output's; a
  // path elsewhere, like /videos/in.mp4, yields nothing.
  const fs::path written[] = {temporary};
  const fs::path shown = "/out/film.mp4";
  const std::string space =
      "[mp4 @ 0x55] Error writing trailer of /out/.kv-zRilcC.mp4: No space left on device\n"
      "Conversion failed!";
  struct Case {
    std::string text;
    std::optional<int> error;
    std::string answer;
  };
  const Case cases[] = {
      {space, ENOSPC,
       "磁盘空间不足，无法写入 /out。请清理出空间，或换一个保存位置。\n\n"
       "[mp4 @ 0x55] Error writing trailer of /out/film.mp4: No space left on device\nConversion failed!"},
      {"av_interleaved_write_frame(): No space left on device\nConversion failed!", ENOSPC,
       "磁盘空间不足，无法写入 /out。请清理出空间，或换一个保存位置。\n\n"
       "av_interleaved_write_frame(): No space left on device\nConversion failed!"},
      {"ERROR: unable to write data: [Errno 122] Disk quota exceeded", EDQUOT,
       "磁盘空间不足，无法写入 /out。请清理出空间，或换一个保存位置。\n\n"
       "ERROR: unable to write data: [Errno 122] Disk quota exceeded"},
      {"/out/.kv-zRilcC.mp4: Read-only file system", EROFS,
       "/out 所在的磁盘是只读的，无法写入。请换一个保存位置。\n\n/out/film.mp4: Read-only file system"},
      {"/out/.kv-zRilcC.mp4: No such file or directory", ENOENT,
       "保存位置 /out 不存在了（可能已被移走、删除或断开）。请换一个保存位置。\n\n"
       "/out/film.mp4: No such file or directory"},
      {"/out/.kv-zRilcC.mp4: Permission denied", EACCES,
       "没有写入 /out 的权限。请换一个保存位置。\n\n/out/film.mp4: Permission denied"},
      // Said of an input, these are the program's own story.
      {"/videos/in.mp4: No such file or directory", std::nullopt, "/videos/in.mp4: No such file or directory"},
      {"/videos/in.mp4: Permission denied", std::nullopt, "/videos/in.mp4: Permission denied"},
      {"Conversion failed!", std::nullopt, "Conversion failed!"},
      {"已取消", std::nullopt, "已取消"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(program_output_error(c.text, written), c.error) << c.text;
    // Both functions read the same text: the errno found decides whether a Chinese line and a
    // blank line lead the answer, and with no cause the text comes back unchanged.
    EXPECT_EQ(explain_output_failure(c.text, folder, written, shown), c.answer) << c.text;
  }
}

TEST(OutputFailure, ANameThatIsNoRegularFileIsRefused) {
  // The folder is named by pid and cleared first so leftovers from an earlier run don't change the
  // cases.
  const fs::path dir = fs::temp_directory_path() / ("korvinta-output-name-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "film.mp4");
  std::ofstream(dir / "earlier.mp4") << "x";
  // mkfifo makes a named pipe, a special file that is neither folder nor regular file.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  // A link to a folder is refused as a folder, so the check follows links; a dangling link names
  // nothing and is allowed.
  fs::create_symlink(dir / "film.mp4", dir / "link.mp4");
  fs::create_symlink(dir / "missing.mp4", dir / "dangling.mp4");
  const std::string folder_text = " 是一个文件夹，不能作为输出文件。请换一个文件名。";
  const std::string special_text = " 不是普通文件（是设备、管道或套接字），不能作为输出文件。请换一个文件名。";
  struct Case {
    fs::path output;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {dir / "film.mp4", (dir / "film.mp4").string() + folder_text},
      {dir / "link.mp4", (dir / "link.mp4").string() + folder_text},
      {dir / "pipe.mp4", (dir / "pipe.mp4").string() + special_text},
      {"/dev/null", "/dev/null" + special_text},
      {dir / "earlier.mp4", std::nullopt},
      {dir / "new.mp4", std::nullopt},
      {dir / "dangling.mp4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(output_name_refusal(c.output), c.refusal) << c.output;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvinta::files
