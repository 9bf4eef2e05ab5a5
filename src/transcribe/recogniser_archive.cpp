#include "transcribe/recogniser_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "platform/texts.hpp"

namespace korvinta::transcribe {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 65536;

bool is_shared_library_name(std::string_view name) {
  if (name.ends_with(".so")) return name.size() > 3;
  const size_t at = name.find(".so.");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view version = name.substr(at + 4);
  return !version.empty() && std::ranges::all_of(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? text : "压缩包已损坏";
}

const char* entry_text(const char* utf8, const char* native) { return utf8 != nullptr ? utf8 : native; }

// Moves "<name>.partial" over "<name>".
std::expected<void, std::string> put_in_place(const fs::path& partial, const fs::path& target,
                                              const std::string& name) {
  std::error_code ec;
  fs::rename(partial, target, ec);
  if (ec) return std::unexpected(fmt::format("无法保存 {}：{}", name, ec.message()));
  return {};
}

std::expected<void, std::string> unpack_file(archive* a, const fs::path& dir, const std::string& name,
                                             std::uintmax_t& unpacked, std::uintmax_t cap) {
  const fs::path partial = dir / (name + ".partial");
  ::unlink(partial.c_str());
  common::UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755));
  if (out.get() < 0) return std::unexpected(fmt::format("无法保存 {}：{}", name, system_text(errno)));
  if (::fchmod(out.get(), 0755) != 0) return std::unexpected(fmt::format("无法保存 {}：{}", name, system_text(errno)));
  std::array<char, kBlock> block;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, block.data(), block.size());
    if (n < 0) return std::unexpected(fmt::format("无法解压 {}：{}", name, archive_text(a)));
    if (n == 0) break;
    unpacked += static_cast<std::uintmax_t>(n);
    if (unpacked > cap) return std::unexpected(fmt::format("无法解压 {}：解压后的文件过大", name));
    if (const int error = common::write_all(out.get(), std::string_view(block.data(), static_cast<size_t>(n)));
        error != 0) {
      return std::unexpected(fmt::format("无法保存 {}：{}", name, system_text(error)));
    }
  }
  if (const int error = out.close(); error != 0) {
    return std::unexpected(fmt::format("无法保存 {}：{}", name, system_text(error)));
  }
  return put_in_place(partial, dir / name, name);
}

std::expected<void, std::string> unpack_link(const fs::path& dir, const std::string& name, const std::string& target) {
  const fs::path partial = dir / (name + ".partial");
  ::unlink(partial.c_str());
  if (::symlink(target.c_str(), partial.c_str()) != 0) {
    return std::unexpected(fmt::format("无法保存 {}：{}", name, system_text(errno)));
  }
  return put_in_place(partial, dir / name, name);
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

  ArchivePtr reader(archive_read_new());
  if (!reader) return std::unexpected(std::string("无法解压语音识别程序：内存不足"));
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), zip_bytes.data(), zip_bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(fmt::format("无法解压语音识别程序：{}", archive_text(reader.get())));
  }

  UnpackedRecogniser result;
  std::uintmax_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(fmt::format("无法读取压缩包：{}", archive_text(reader.get())));

    const char* raw_name = entry_text(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
    if (raw_name == nullptr) continue;
    const std::string_view entry_name(raw_name);
    if (entry_name.ends_with('/') || entry_name.ends_with('\\')) continue;
    const auto name = recogniser_component_name(entry_name);
    if (!name) continue;

    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFREG) {
      if (auto done = unpack_file(reader.get(), dir, *name, unpacked, unpacked_cap); !done)
        return std::unexpected(done.error());
    } else if (type == AE_IFLNK) {
      // The folders are flattened, so a link keeps only its target's name,
      // and only when that is another chosen name: it can never point out of
      // the recogniser's folder.
      const char* raw_target = entry_text(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
      const auto target = raw_target != nullptr ? recogniser_component_name(raw_target) : std::nullopt;
      if (!target || *target == *name) continue;
      if (auto done = unpack_link(dir, *name, *target); !done) return std::unexpected(done.error());
    } else {
      continue;
    }
    if (*name == platform::texts::kWhisperProgram) result.has_program = true;
    result.names.push_back(*name);
  }
  return result;
}

}  // namespace korvinta::transcribe
