#include "subtitle/saving.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "common/crypto.hpp"
#include "common/file_names.hpp"
#include "common/read_file.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "files/atomic_file.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::subtitle {
namespace fs = std::filesystem;

namespace {

// More paths than a user edits in one run.
constexpr std::size_t kRememberedFiles = 256;
// The readings kept for the saves of edits: the page edits one file at a
// time (and may undo back to the file it had before a tidy); the newest
// reading is always kept.
constexpr std::size_t kReadingsWeight = 64 * 1024 * 1024;
constexpr std::size_t kCopyBuffer = 64 * 1024;

std::string memory_key(const fs::path& path) { return path.lexically_normal().native(); }

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The whole content of the file `path` names, or the error number.
std::expected<std::string, int> read_whole(const fs::path& path, std::uint64_t expected_size) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(expected_size));
  std::vector<char> buffer(kCopyBuffer);
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // Grown past what was seen: other bytes, whatever follows.
    if (bytes.size() > expected_size) return bytes;
  }
}

// The oldest kept copy of `file` (regular files only); none when no name
// holds one.
std::optional<fs::path> oldest_kept_copy(const fs::path& file) {
  std::optional<fs::path> oldest;
  timespec oldest_time{};
  for (unsigned attempt = 1; attempt <= kKeptOriginalNames; ++attempt) {
    const fs::path name = kept_original_path(file, attempt);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool older = !oldest || st.st_mtim.tv_sec < oldest_time.tv_sec ||
                       (st.st_mtim.tv_sec == oldest_time.tv_sec && st.st_mtim.tv_nsec < oldest_time.tv_nsec);
    if (older) {
      oldest = name;
      oldest_time = st.st_mtim;
    }
  }
  return oldest;
}

// Keeps the bytes the file holds now beside it, written whole before the
// copy takes its name: the first free name of kept_original_path, else over
// the oldest kept copy. The error says why no copy was made.
std::expected<fs::path, std::string> keep_copy(const fs::path& file, unsigned mode) {
  common::UniqueFd source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return std::unexpected(common::system_error_text(errno));
  auto copy = files::AtomicFileWriter::create(file, {.mode = mode});
  if (!copy) return std::unexpected(std::move(copy.error()));
  std::vector<char> buffer(kCopyBuffer);
  while (true) {
    const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::system_error_text(errno));
    if (n == 0) break;
    if (auto written = copy->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  for (unsigned attempt = 1; attempt <= kKeptOriginalNames; ++attempt) {
    const fs::path name = kept_original_path(file, attempt);
    auto taken = copy->commit_as_new(name);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return name;
  }
  const auto oldest = oldest_kept_copy(file);
  if (!oldest) return std::unexpected(fmt::format("已有 {} 个保留的原文件", kKeptOriginalNames));
  if (auto replaced = copy->commit_over(*oldest); !replaced) return std::unexpected(std::move(replaced.error()));
  return *oldest;
}

std::string_view outside_word(OutsideChange change) {
  switch (change) {
    case OutsideChange::kChanged: return "changed";
    case OutsideChange::kDeleted: return "deleted";
    case OutsideChange::kReplacedByLink: return "link";
    case OutsideChange::kNone: break;
  }
  return {};
}

}  // namespace

SubtitleFingerprint subtitle_fingerprint(const fs::path& path, std::string_view bytes) {
  return {is_link(path), bytes.size(), common::sha256_hex(bytes)};
}

OutsideChange outside_change(const SubtitleFingerprint& seen, const fs::path& path) {
  struct stat link_st {};
  if (::lstat(path.c_str(), &link_st) != 0) return OutsideChange::kDeleted;
  if (S_ISLNK(link_st.st_mode) && !seen.link) return OutsideChange::kReplacedByLink;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OutsideChange::kDeleted;  // a link that leads nowhere now
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != seen.size) return OutsideChange::kChanged;
  const auto bytes = read_whole(path, seen.size);
  if (!bytes || common::sha256_hex(*bytes) != seen.sha256) return OutsideChange::kChanged;
  return OutsideChange::kNone;
}

void SubtitleFileMemory::remember(const fs::path& path, SeenSubtitle seen) {
  const std::string key = memory_key(path);
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  entries_.emplace_back(key, std::move(seen));
  if (entries_.size() > kRememberedFiles) entries_.pop_front();
  // The oldest readings make room for the newest.
  std::size_t weight = 0;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->second.reading) continue;
    weight += it->second.reading->weight();
    if (weight > kReadingsWeight && it != entries_.rbegin()) it->second.reading.reset();
  }
}

std::uint64_t SubtitleFileMemory::next_reading_id() {
  std::lock_guard lock(mutex_);
  return ++readings_;
}

SubtitleReading::SubtitleReading(std::uint64_t id, std::string bytes, std::string text, SubtitleFormat format,
                                 std::size_t mark)
    : id_(id), bytes_(std::move(bytes)), text_(std::move(text)), format_(std::move(format)), mark_(mark) {}

const SubtitleReading::Lines& SubtitleReading::lines() const {
  std::call_once(found_, [this] {
    lines_.layout = srt_layout(text_);
    auto starts = byte_line_starts(std::string_view(bytes_).substr(mark_), format_.encoding);
    // The decoders read every line end as one: where the bytes' lines are
    // not the text's (a converter that took a line end into a character),
    // no line keeps its bytes.
    if (starts.size() == lines_.layout.lines.size() + 1) lines_.starts = std::move(starts);
  });
  return lines_;
}

const SrtLayout& SubtitleReading::layout() const { return lines().layout; }

std::optional<std::string> SubtitleReading::bytes_with(std::span<const RewritePiece> pieces) const {
  const Lines& found = lines();
  if (!found.starts) return std::nullopt;
  const std::string_view body = std::string_view(bytes_).substr(mark_);
  auto written = pieces_bytes(body, *found.starts, pieces, format_.encoding);
  if (!written) return std::nullopt;
  written->insert(0, bytes_, 0, mark_);
  return written;
}

std::optional<SeenSubtitle> SubtitleFileMemory::recall(const fs::path& path) const {
  const std::string key = memory_key(path);
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, key, &std::pair<std::string, SeenSubtitle>::first);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

fs::path kept_original_path(const fs::path& file, unsigned attempt) {
  const std::string stem = file.stem().string();
  const std::string suffix = attempt <= 1 ? std::string(".original.srt") : fmt::format(".original-{}.srt", attempt);
  return file.parent_path() / common::fit_file_name(stem, suffix);
}

nlohmann::ordered_json to_json(const SavedSubtitle& saved) {
  if (!saved.kept_original && saved.outside == OutsideChange::kNone && !saved.copy_failed &&
      saved.converted_from.empty()) {
    return nullptr;
  }
  nlohmann::ordered_json out;
  out["keptOriginal"] =
      saved.kept_original ? nlohmann::ordered_json(common::sanitize_utf8(saved.kept_original->string())) : nullptr;
  out["changedOutside"] =
      saved.outside == OutsideChange::kNone ? nlohmann::ordered_json(nullptr) : outside_word(saved.outside);
  out["copyFailed"] = saved.copy_failed ? nlohmann::ordered_json(*saved.copy_failed) : nullptr;
  out["savedAsUtf8"] = saved.converted_from.empty()
                           ? nlohmann::ordered_json(nullptr)
                           : nlohmann::ordered_json{{"from", saved.converted_from}, {"mixed", saved.mixed}};
  return out;
}

namespace {

// What a save writes: its size (for the cap), its bytes in a form (nothing
// where the form cannot hold it) given the reading the file still holds as
// the page last saw it (or null), and its text for a save in UTF-8 instead.
struct SaveContent {
  std::size_t size = 0;
  std::function<std::optional<std::string>(const SubtitleFormat&, const SubtitleReading*)> in_form;
  std::function<std::string()> text;
};

std::expected<SavedSubtitle, std::string> save_content(std::string_view path_text, SaveContent& content,
                                                       bool keep_lossy_original, SubtitleFileMemory* memory) {
  const fs::path path(std::string(common::trim_unicode(path_text)));
  if (!has_srt_extension(path)) return std::unexpected("只能保存 .srt 字幕");
  if (auto too_long = common::check_path_length(path)) return std::unexpected(std::move(*too_long));
  if (content.size > kSavedSubtitleCap) return std::unexpected("字幕内容过大");
  std::error_code ec;
  if (!path.parent_path().empty() && !fs::is_directory(path.parent_path(), ec)) {
    return std::unexpected("字幕所在文件夹不存在");
  }
  // Written beside the target and renamed over it, so a failed save never
  // leaves the user's subtitles half-written. A link is followed, so the file
  // it names is replaced rather than the link; an existing file keeps its mode.
  fs::path target = path;
  if (fs::is_symlink(path, ec)) target = fs::weakly_canonical(path, ec);
  if (ec) target = path;
  // The file replaced is the one the link names: it must be a subtitle file
  // too, or a link such as a.srt → ~/.bashrc would replace that.
  if (!has_srt_extension(target)) return std::unexpected("只能保存 .srt 字幕");

  SavedSubtitle saved;
  // The page writes what it read or wrote last. Whatever else stands in the
  // file now came from another program, and the save would take it away.
  const auto seen = memory != nullptr ? memory->recall(path) : std::nullopt;
  if (seen) saved.outside = outside_change(seen->fingerprint, path);
  unsigned mode = 0644;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (exists) mode = st.st_mode & 07777;
  // The bytes the save replaces, read when a question needs them.
  std::optional<std::expected<std::string, std::string>> replaced;
  const auto replaced_bytes = [&]() -> const std::expected<std::string, std::string>& {
    if (!replaced) replaced = common::read_user_file(target, kSubtitleFileCap, kSubtitleLabel);
    return *replaced;
  };

  // The form the file keeps: the one it was read in while it holds what the
  // page saw; that of another program's version, or of a file never read in
  // this run, from its bytes.
  SubtitleFormat form;
  bool converted_before = false;
  const bool as_seen = seen && (saved.outside == OutsideChange::kNone || saved.outside == OutsideChange::kDeleted);
  if (as_seen) {
    form = seen->format;
    converted_before = seen->converted;
  } else if (exists && replaced_bytes()) {
    form = subtitle_format(decode_subtitle(*replaced_bytes()));
  }
  std::string bytes;
  if (auto encoded = content.in_form(form, as_seen ? seen->reading.get() : nullptr)) {
    bytes = std::move(*encoded);
  } else {
    const std::string text = content.text();
    const SubtitleFormat utf8{.encoding = "UTF-8", .bom = false, .line_end = form.line_end};
    bytes = encode_subtitle(text, utf8).value_or(common::sanitize_utf8(text));
    // Said, and the file's own bytes kept, once for a reading.
    if (!converted_before) {
      saved.converted_from.push_back(form.encoding);
      saved.converted_from.insert(saved.converted_from.end(), form.line_encodings.begin(), form.line_encodings.end());
      saved.mixed = !form.line_encodings.empty();
    }
  }

  if (exists) {
    bool keep = saved.outside == OutsideChange::kChanged || saved.outside == OutsideChange::kReplacedByLink ||
                !saved.converted_from.empty();
    // Where the reading left something of the file out, the user never saw
    // it, and the save would take it from the disk for good.
    if (!keep && keep_lossy_original) {
      keep = replaced_bytes() && subtitle_reading_losses(*replaced_bytes()).any();
    }
    if (keep) {
      auto kept = keep_copy(target, mode);
      if (kept) {
        saved.kept_original = std::move(*kept);
      } else if (saved.outside == OutsideChange::kChanged || saved.outside == OutsideChange::kReplacedByLink) {
        // Another program's version would be gone for good: no save then.
        return std::unexpected(fmt::format(kOutsideVersionNotKeptText, kept.error()));
      } else {
        saved.copy_failed = std::move(kept.error());
      }
    }
  }
  if (auto written = files::write_file_atomic(target, bytes, {.mode = mode}); !written) {
    return std::unexpected(fmt::format("无法保存字幕：{}", written.error()));
  }
  if (memory != nullptr) {
    memory->remember(path, {.fingerprint = subtitle_fingerprint(path, bytes),
                            .format = std::move(form),
                            .converted = converted_before || !saved.converted_from.empty(),
                            .reading = seen ? seen->reading : nullptr,
                            .chosen_encoding = seen ? seen->chosen_encoding : std::nullopt});
  }
  return saved;
}

}  // namespace

std::expected<SavedSubtitle, std::string> save_subtitle(std::string_view path, std::string_view text,
                                                        bool keep_lossy_original, SubtitleFileMemory* memory) {
  SaveContent content{
      .size = text.size(),
      .in_form = [&](const SubtitleFormat& form, const SubtitleReading*) { return encode_subtitle(text, form); },
      .text = [&] { return std::string(text); }};
  return save_content(path, content, keep_lossy_original, memory);
}

std::expected<SavedSubtitle, std::string> save_subtitle(std::string_view path, const SubtitleEdit& edit,
                                                        bool keep_lossy_original, SubtitleFileMemory* memory) {
  std::size_t size = 0;
  for (const auto& cue : edit.cues) size += cue.text.size() + cue.time.size();
  // The reading the cues' origins belong to, when the memory still holds it.
  std::shared_ptr<const SubtitleReading> base;
  if (memory != nullptr && edit.reading) {
    const auto seen = memory->recall(fs::path(std::string(common::trim_unicode(path))));
    if (seen && seen->reading && seen->reading->id() == *edit.reading) base = seen->reading;
  }
  std::optional<std::vector<RewritePiece>> pieces;
  const auto rewritten = [&]() -> const std::vector<RewritePiece>& {
    if (!pieces)
      pieces = rewrite_pieces(base->text(), base->layout(), edit.cues, line_end_text(base->format().line_end));
    return *pieces;
  };
  SaveContent content;
  content.size = size;
  content.text = [&] { return base ? pieces_text(base->text(), base->layout(), rewritten()) : render_srt(edit.cues); };
  content.in_form = [&](const SubtitleFormat& form, const SubtitleReading* holds) -> std::optional<std::string> {
    // The file still holds what the page last read or wrote, in the form it
    // was read in: every line the edits leave keeps its bytes.
    if (base && holds == base.get() && base->format() == form) {
      if (auto bytes = base->bytes_with(rewritten())) return bytes;
    }
    // In another form (another program's version) every line ends as it does.
    if (base && !(base->format() == form) && form.line_end == LineEnd::lf)
      return encode_subtitle(with_line_ends(content.text(), "\n"), form);
    return encode_subtitle(content.text(), form);
  };
  return save_content(path, content, keep_lossy_original, memory);
}

}  // namespace korvinta::subtitle
