/*
 * Unpacks the recogniser archive into its folder, keeping only the program and its shared
 * libraries and flattening their folders. unpack_recogniser_archive passes unpack_entries to
 * unpack_through_private_folder, so the entries land first in a folder that helper provides. The
 * names unpack_entries answers, program last, are what the helper is given. Every entry's name and
 * link target are checked before it is kept or skipped, and any name that escapes the archive
 * refuses the whole install. Files are written through atomic writers, and links become symlinks
 * to another kept name.
 */
#include "transcribe/recogniser_archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "common/archive_reader.hpp"
#include "files/atomic_file.hpp"
#include "net/verified_download.hpp"
#include "platform/executable.hpp"
#include "platform/texts.hpp"

namespace korvinta::transcribe {

namespace fs = std::filesystem;

namespace {

// Examples: libwhisper.so and libggml.so.1.7 pass; .so, libx.so. and libx.so.1a fail, as does a
// name that begins with .so.
bool is_shared_library_name(std::string_view name) {
  if (name.ends_with(".so")) return name.size() > 3;
  const size_t at = name.find(".so.");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view version = name.substr(at + 4);
  return !version.empty() && std::ranges::all_of(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_control_character(std::string_view name) {
  // Bytes below 0x20 and DEL count; bytes of multibyte UTF-8 are cast to unsigned, so they stay
  // above that range.
  return std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

constexpr std::string_view kTooLargeText = "解压后的文件过大";

// The archive's text, or the fallback when libarchive gave none.
std::string archive_text(const common::ArchiveError& error) {
  return error.detail.empty() ? std::string("压缩包已损坏") : error.detail;
}

// An entry's own path must stay inside the archive without help: no
// absolute name and no ".." at all, as tar itself insists when it unpacks.
bool is_plain_entry_path(std::string_view path) {
  // Every part is compared, including the empty one after a trailing separator. Example: a/../b
  // and ../b fail, while a/b/ and a/./b pass.
  if (path.empty() || is_separator(path.front())) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string_view folder_of(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::expected<void, std::string> unpack_file(common::ArchiveReader& reader, const fs::path& dir,
                                             const std::string& name) {
  // Every file, libraries included, is created with mode 0755; its data reaches the name through
  // commit, after the whole entry was read.
  auto writer = files::AtomicFileWriter::create(dir / name, {.mode = 0755});
  if (!writer) return std::unexpected(fmt::format("无法保存 {}：{}", name, writer.error()));
  auto read = reader.read_data([&writer](std::string_view piece) { return writer->write(piece); });
  if (!read) {
    switch (read.error().kind) {
      case common::ArchiveErrorKind::kTooLarge:
        return std::unexpected(fmt::format("无法解压 {}：{}", name, kTooLargeText));
      case common::ArchiveErrorKind::kCancelled: return std::unexpected(std::string(common::kCancelledText));
      case common::ArchiveErrorKind::kSink:
        return std::unexpected(fmt::format("无法保存 {}：{}", name, read.error().detail));
      default: return std::unexpected(fmt::format("无法解压 {}：{}", name, archive_text(read.error())));
    }
  }
  if (auto committed = writer->commit(); !committed) {
    return std::unexpected(fmt::format("无法保存 {}：{}", name, committed.error()));
  }
  return {};
}

// Unpacks the chosen entries of the archive into `folder` and answers their
// names, the program last.
std::expected<std::vector<std::string>, std::string> unpack_entries(std::string_view archive_bytes,
                                                                    const fs::path& folder,
                                                                    const UnpackOptions& options) {
  auto reader =
      common::ArchiveReader::open(archive_bytes, {.max_unpacked_bytes = options.unpacked_cap}, options.control);
  if (!reader) return std::unexpected(fmt::format("无法解压语音识别程序：{}", archive_text(reader.error())));

  std::vector<std::string> names;
  for (;;) {
    auto entry = reader->next();
    if (!entry) {
      switch (entry.error().kind) {
        case common::ArchiveErrorKind::kTooManyEntries: return std::unexpected(std::string("无法读取压缩包：条目过多"));
        // Met while passing over an entry that is not kept.
        case common::ArchiveErrorKind::kTooLarge:
          return std::unexpected(fmt::format("无法解压语音识别程序：{}", kTooLargeText));
        case common::ArchiveErrorKind::kCancelled: return std::unexpected(std::string(common::kCancelledText));
        default: return std::unexpected(fmt::format("无法读取压缩包：{}", archive_text(entry.error())));
      }
    }
    if (!*entry) break;
    const common::ArchiveEntry& e = **entry;
    // Such a name would reach the user's screen, and a file name, as it is.
    if (has_control_character(e.path)) return std::unexpected(std::string("压缩包里有名称含控制字符的条目，没有安装"));
    if (!is_plain_entry_path(e.path)) {
      return std::unexpected(fmt::format("压缩包里的 {} 指向解压目录之外，没有安装", e.path));
    }
    // These checks run before the folder and name filters below, so even an entry that would be
    // skipped refuses the install when its name or link points outside.
    const bool is_link = e.type == common::ArchiveEntryType::kSymlink || e.type == common::ArchiveEntryType::kHardlink;
    // A symbolic link is read from its own folder, a hard link from the top.
    const auto destination =
        is_link
            ? archive_path_within(e.type == common::ArchiveEntryType::kSymlink ? folder_of(e.path) : "", e.link_target)
            : std::nullopt;
    if (is_link && !destination) {
      return std::unexpected(fmt::format("压缩包里的链接 {} 指向解压目录之外，没有安装", e.path));
    }
    if (e.path.ends_with('/') || e.path.ends_with('\\')) continue;
    const auto name = recogniser_component_name(e.path);
    if (!name) continue;

    if (e.type == common::ArchiveEntryType::kFile) {
      if (auto done = unpack_file(*reader, folder, *name); !done) return std::unexpected(done.error());
    } else if (is_link) {
      // The folders are flattened, so a link keeps only its target's name,
      // and only when that is another chosen name.
      const auto target = recogniser_component_name(*destination);
      // A link to an unchosen name, or to itself, is dropped. Example: libwhisper.so pointing at
      // lib/libwhisper.so.1 becomes a symlink libwhisper.so to libwhisper.so.1 in the same flat
      // folder.
      if (!target || *target == *name) continue;
      if (auto done = files::replace_with_symlink(folder / *name, *target); !done) {
        return std::unexpected(fmt::format("无法保存 {}：{}", *name, done.error()));
      }
    } else {
      // Other entry types, such as devices, are skipped even when their base name is a chosen one.
      continue;
    }
    // Two entries with the same base name, in different folders or as a file and a link, are
    // listed once, at the first one's position.
    if (std::ranges::find(names, *name) == names.end()) names.push_back(*name);
  }

  const std::string program(platform::texts::kWhisperProgram);
  const fs::path staged_program = folder / program;
  std::error_code ec;
  // symlink_status makes a program that is only a link fail, so the folder must hold a real
  // executable file under that name.
  if (!fs::is_regular_file(fs::symlink_status(staged_program, ec)) ||
      platform::check_executable(staged_program) != platform::ExecutableCheck::kExecutable) {
    return std::unexpected(fmt::format("压缩包里没有 {}", program));
  }
  // The program moves last: a recogniser found in the folder has its
  // libraries beside it.
  std::erase(names, program);
  names.push_back(program);
  return names;
}

}  // namespace

// Backslashes count as separators too. Example: build/bin/whisper-cli gives whisper-cli,
// lib\libggml.so gives libggml.so, and any base containing .. is refused.
std::optional<std::string> recogniser_component_name(std::string_view entry_name) {
  std::string name(entry_name);
  std::ranges::replace(name, '\\', '/');
  const size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base.find("..") != std::string::npos || has_control_character(base)) {
    return std::nullopt;
  }
  if (base != platform::texts::kWhisperProgram && !is_shared_library_name(base)) return std::nullopt;
  return base;
}

std::optional<std::string> archive_path_within(std::string_view folder, std::string_view relative) {
  // Both paths are walked into one stack: . and empty parts are dropped and .. pops, so a .. with
  // nothing left to pop means the path leaves the archive.
  if (relative.empty() || is_separator(relative.front())) return std::nullopt;
  std::vector<std::string_view> parts;
  auto walk = [&parts](std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = start;
      while (end < path.size() && !is_separator(path[end])) ++end;
      const std::string_view part = path.substr(start, end - start);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    return true;
  };
  if (!walk(folder) || !walk(relative)) return std::nullopt;
  std::string joined;
  for (const auto part : parts) {
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  // The joined path has no leading separator and may be empty, for example for target . at the
  // top; an empty path then yields no component name.
  return joined;
}

std::expected<UnpackedRecogniser, std::string> unpack_recogniser_archive(std::string_view archive_bytes,
                                                                         const fs::path& dir,
                                                                         const UnpackOptions& options) {
  // The fill step runs unpack_entries in the folder the helper provides; the two texts format its
  // folder failure and its per-name move failures.
  auto names = net::unpack_through_private_folder(
      {.dir = dir,
       .ledger = options.ledger,
       .fill = [&](const fs::path& folder) { return unpack_entries(archive_bytes, folder, options); },
       .folder_failure = [](std::string_view error) { return fmt::format("无法解压语音识别程序：{}", error); },
       .move_failure = [](std::string_view name,
                          std::string_view error) { return fmt::format("无法保存 {}：{}", name, error); }});
  if (!names) return std::unexpected(std::move(names.error()));
  return UnpackedRecogniser{std::move(*names)};
}

}  // namespace korvinta::transcribe
