#include "transcribe/recogniser_archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "common/archive_reader.hpp"
#include "common/atomic_file.hpp"
#include "platform/texts.hpp"

namespace korvinta::transcribe {

namespace fs = std::filesystem;

namespace {

bool is_shared_library_name(std::string_view name) {
  if (name.ends_with(".so")) return name.size() > 3;
  const size_t at = name.find(".so.");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view version = name.substr(at + 4);
  return !version.empty() && std::ranges::all_of(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The archive's text, or the fallback when libarchive gave none.
std::string archive_text(const common::ArchiveError& error) {
  return error.detail.empty() ? std::string("压缩包已损坏") : error.detail;
}

std::expected<void, std::string> unpack_file(common::ArchiveReader& reader, const fs::path& dir,
                                             const std::string& name) {
  auto writer = common::AtomicFileWriter::create(dir / name, {.mode = 0755});
  if (!writer) return std::unexpected(fmt::format("无法保存 {}：{}", name, writer.error()));
  auto read = reader.read_data([&writer](std::string_view piece) { return writer->write(piece); });
  if (!read) {
    switch (read.error().kind) {
      case common::ArchiveErrorKind::kTooLarge:
        return std::unexpected(fmt::format("无法解压 {}：解压后的文件过大", name));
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

}  // namespace

std::optional<std::string> recogniser_component_name(std::string_view entry_name) {
  std::string name(entry_name);
  std::ranges::replace(name, '\\', '/');
  const size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base.find("..") != std::string::npos || base.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  if (base != platform::texts::kWhisperProgram && !is_shared_library_name(base)) return std::nullopt;
  return base;
}

std::expected<UnpackedRecogniser, std::string> unpack_recogniser_archive(std::string_view zip_bytes,
                                                                         const fs::path& dir,
                                                                         std::uintmax_t unpacked_cap) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("无法解压语音识别程序：{}", ec.message()));

  auto reader = common::ArchiveReader::open(zip_bytes, {.max_total_bytes = unpacked_cap});
  if (!reader) return std::unexpected(fmt::format("无法解压语音识别程序：{}", archive_text(reader.error())));

  UnpackedRecogniser result;
  for (;;) {
    auto entry = reader->next();
    if (!entry) {
      if (entry.error().kind == common::ArchiveErrorKind::kTooManyEntries) {
        return std::unexpected(std::string("无法读取压缩包：条目过多"));
      }
      return std::unexpected(fmt::format("无法读取压缩包：{}", archive_text(entry.error())));
    }
    if (!*entry) break;
    const std::string_view entry_name((*entry)->path);
    if (entry_name.empty() || entry_name.ends_with('/') || entry_name.ends_with('\\')) continue;
    const auto name = recogniser_component_name(entry_name);
    if (!name) continue;

    if ((*entry)->type == common::ArchiveEntryType::kFile) {
      if (auto done = unpack_file(*reader, dir, *name); !done) return std::unexpected(done.error());
    } else if ((*entry)->type == common::ArchiveEntryType::kSymlink) {
      // The folders are flattened, so a link keeps only its target's name,
      // and only when that is another chosen name: it can never point out of
      // the recogniser's folder.
      const auto target = recogniser_component_name((*entry)->link_target);
      if (!target || *target == *name) continue;
      if (auto done = common::replace_with_symlink(dir / *name, *target); !done) {
        return std::unexpected(fmt::format("无法保存 {}：{}", *name, done.error()));
      }
    } else {
      continue;
    }
    if (*name == platform::texts::kWhisperProgram) result.has_program = true;
    result.names.push_back(*name);
  }
  return result;
}

}  // namespace korvinta::transcribe
