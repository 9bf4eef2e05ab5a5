#include "files/output_failure.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "common/lines.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "files/output_ledger.hpp"

namespace korvinta::files {
namespace fs = std::filesystem;
namespace {

// A name that is no UTF-8 shows its bytes, so it can be told from another.
std::string shown(const fs::path& path) { return common::escape_invalid_utf8(path.string()); }

// The C library's words for the causes, as the programs we run print them
// (ffmpeg, yt-dlp's Python and whisper-cli do not translate them).
struct Phrase {
  std::string_view words;
  int error;
  bool anywhere;  // said of the output wherever it stands
};
constexpr std::array kPhrases = {
    Phrase{"No space left on device", ENOSPC, true},    Phrase{"Disk quota exceeded", EDQUOT, true},
    Phrase{"Read-only file system", EROFS, true},       Phrase{"Permission denied", EACCES, false},
    Phrase{"No such file or directory", ENOENT, false},
};

bool names_any(std::string_view line, std::span<const fs::path> written) {
  for (const auto& path : written) {
    if (!path.empty() && line.find(path.native()) != std::string_view::npos) return true;
  }
  return false;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> output_folder_problem(int error, const fs::path& folder) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return fmt::format("磁盘空间不足，无法写入 {}。请清理出空间，或换一个保存位置。", shown(folder));
    case EROFS: return fmt::format("{} 所在的磁盘是只读的，无法写入。请换一个保存位置。", shown(folder));
    case EACCES:
    case EPERM: return fmt::format("没有写入 {} 的权限。请换一个保存位置。", shown(folder));
    case ENOENT:
      return fmt::format("保存位置 {} 不存在了（可能已被移走、删除或断开）。请换一个保存位置。", shown(folder));
    default: return std::nullopt;
  }
}

std::optional<int> program_output_error(std::string_view text, std::span<const fs::path> written) {
  // The cause said last is the one the program ended on.
  std::optional<int> found;
  for (const std::string_view line : common::lines(text)) {
    for (const auto& phrase : kPhrases) {
      if (line.find(phrase.words) != std::string_view::npos && (phrase.anywhere || names_any(line, written))) {
        found = phrase.error;
        break;
      }
    }
  }
  return found;
}

std::string explain_output_failure(std::string_view text, const fs::path& folder, std::span<const fs::path> written,
                                   const fs::path& shown_name) {
  std::string detail(text);
  if (!written.empty()) replace_all(detail, written.front().native(), shown_name.native());
  const auto error = program_output_error(text, written);
  if (!error) return detail;
  const auto problem = output_folder_problem(*error, folder);
  if (!problem) return detail;
  return *problem + "\n\n" + detail;
}

namespace {

// ffmpeg's words for a write of its output that failed; the cause, when it
// knows one, follows on the same line.
// A full disk is said of a write wherever it stands.
constexpr std::array<std::string_view, 6> kFailedWrite = {"Error writing trailer",        "Error closing file",
                                                          "av_interleaved_write_frame()", "Error muxing a packet",
                                                          "No space left on device",      "Disk quota exceeded"};

bool says_failed_write(std::string_view line) {
  return std::ranges::any_of(kFailedWrite, [&](std::string_view words) { return line.find(words) != line.npos; });
}

}  // namespace

std::optional<int> failed_write_in_log(std::string_view log, std::span<const fs::path> written) {
  bool failed = false;
  for (const std::string_view line : common::lines(log)) failed = failed || says_failed_write(line);
  if (!failed) return std::nullopt;
  return program_output_error(log, written).value_or(EIO);
}

std::optional<std::string> failed_write_text(std::string_view log, const fs::path& folder,
                                             std::span<const fs::path> written, const fs::path& shown_name) {
  const auto error = failed_write_in_log(log, written);
  if (!error) return std::nullopt;
  std::string detail;
  for (const std::string_view line : common::lines(log)) {
    if (!says_failed_write(line)) continue;
    if (!detail.empty()) detail += '\n';
    detail += common::trim_unicode(line);
  }
  if (!written.empty()) replace_all(detail, written.front().native(), shown_name.native());
  // A write that failed without a cause is said as one.
  const auto problem =
      output_folder_problem(*error, folder)
          .value_or(
              fmt::format("写入 {} 时出错，文件没有完整写入。请检查磁盘后重试，或换一个保存位置。", shown(folder)));
  return problem + "\n\n" + detail;
}

std::string incomplete_output_text(const fs::path& folder, const fs::path& shown_name, std::string_view detail) {
  // A disk that has less room than a second of video left is full for a job.
  constexpr std::uint64_t kNextToNothing = 1 << 20;
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) == 0 &&
      static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize) < kNextToNothing) {
    return *output_folder_problem(ENOSPC, folder) + fmt::format("\n\n{}：{}", shown(shown_name), detail);
  }
  return fmt::format("{} 没有完整写入（{}）。请检查磁盘空间后重试，或换一个保存位置。", shown(shown_name), detail);
}

std::optional<std::string> output_folder_refusal(const fs::path& folder) {
  std::string pattern =
      ((folder.empty() ? fs::path(".") : folder) / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
  const common::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  int error = fd ? 0 : errno;
  if (fd) {
    if (const ssize_t n = ::write(fd.get(), "\n", 1); n != 1) error = n < 0 ? errno : ENOSPC;
    ::unlink(pattern.c_str());
  }
  if (error == 0) return std::nullopt;
  return output_folder_problem(error, folder)
      .value_or(fmt::format("无法写入 {}：{}", shown(folder), common::system_error_text(error)));
}

std::optional<std::string> output_name_refusal(const fs::path& output) {
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    return fmt::format("{} 是一个文件夹，不能作为输出文件。请换一个文件名。", shown(output));
  }
  return fmt::format("{} 不是普通文件（是设备、管道或套接字），不能作为输出文件。请换一个文件名。", shown(output));
}

}  // namespace korvinta::files
