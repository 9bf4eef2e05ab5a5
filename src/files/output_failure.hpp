// What the user is told when a job cannot write its output, in the words of
// the three causes they can do something about (a full disk, a folder that
// cannot be written, a folder that is gone), before the program's own lines;
// and the output names that are refused before any program runs.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvinta::files {

// "磁盘空间不足…", "…是只读的…", "…没有写入权限…" or "…不存在…" with the
// folder, for an error number that says one of those; nothing otherwise.
std::optional<std::string> output_folder_problem(int error, const std::filesystem::path& folder);

// The error number that a program's failure text names for what it writes:
// a full disk or a read-only file system wherever it is said; a missing
// file or a refused permission only on a line that names one of `written`
// (the program's output names), since the program says the same of an
// input it cannot read. Nothing when the text names none.
std::optional<int> program_output_error(std::string_view text, std::span<const std::filesystem::path> written);

// A program's failure text as the job answers it: when it names one of the
// causes above, the Chinese text for `folder` first and the program's lines
// after it as detail; otherwise the text unchanged. In both, a temporary
// name (`written`'s first) reads as `shown`, the name the user gave.
std::string explain_output_failure(std::string_view text, const std::filesystem::path& folder,
                                   std::span<const std::filesystem::path> written, const std::filesystem::path& shown);

// The error number of a failed write of its output that a program's log
// names although the program ended well: ffmpeg ends with exit code 0 when
// only its trailer ("Error writing trailer of …") or the closing of its file
// ("Error closing file …") failed, and says the cause on that line. A full
// disk or a read-only one is said as such wherever it stands; EIO when the
// log says a write failed without a cause. Nothing when it says neither.
std::optional<int> failed_write_in_log(std::string_view log, std::span<const std::filesystem::path> written);

// The job's text for such a run: the folder's problem (as
// output_folder_problem, or "写入…时出错" for EIO), then after a blank line
// the lines of the log that say so, a temporary name (`written`'s first)
// read as `shown`. Nothing when the log names no failed write.
std::optional<std::string> failed_write_text(std::string_view log, const std::filesystem::path& folder,
                                             std::span<const std::filesystem::path> written,
                                             const std::filesystem::path& shown);

// The text of an output that its program called done but that is short or
// broken (`detail` says how): the full-disk text when the folder's disk has
// (next to) no room left now, else that `shown` was not written whole.
std::string incomplete_output_text(const std::filesystem::path& folder, const std::filesystem::path& shown,
                                   std::string_view detail);

// Whether `folder` (which exists) takes a new file now, asked before long
// or paid work whose result goes there: a byte is written to a temporary
// file of ours there and removed. When it does not, the folder's problem in
// the user's words (output_folder_problem, else "无法写入 …：" and the
// system's description).
std::optional<std::string> output_folder_refusal(const std::filesystem::path& folder);

// The refusal of an output name that is there and is no regular file: a
// folder ("…是一个文件夹…"), or a device, pipe or socket. Links are
// followed. Nothing for a regular file or a free name.
std::optional<std::string> output_name_refusal(const std::filesystem::path& output);

}  // namespace korvinta::files
