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

constexpr std::size_t kCopyBuffer = 64 * 1024;
// The texts of a reading's form remembered for the undos that return to it:
// as many as the page's history holds steps.
constexpr std::size_t kTextsInReadingForm = 500;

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

fs::path kept_original_path(const fs::path& file, unsigned attempt) {
  const std::string stem = file.stem().string();
  const std::string suffix = attempt <= 1 ? std::string(".original.srt") : fmt::format(".original-{}.srt", attempt);
  return file.parent_path() / common::fit_file_name(stem, suffix);
}

namespace {

nlohmann::ordered_json named_encoding(std::string_view encoding) {
  return {{"encoding", encoding}, {"label", subtitle_encoding_label(encoding)}};
}

}  // namespace

nlohmann::ordered_json to_json(const SavedSubtitle& saved) {
  if (!saved.kept_original && saved.outside == OutsideChange::kNone && !saved.copy_failed &&
      saved.converted_from.empty() && !saved.encoding) {
    return nullptr;
  }
  nlohmann::ordered_json out;
  out["keptOriginal"] =
      saved.kept_original ? nlohmann::ordered_json(common::sanitize_utf8(saved.kept_original->string())) : nullptr;
  out["changedOutside"] =
      saved.outside == OutsideChange::kNone ? nlohmann::ordered_json(nullptr) : outside_word(saved.outside);
  out["copyFailed"] = saved.copy_failed ? nlohmann::ordered_json(*saved.copy_failed) : nullptr;
  if (saved.converted_from.empty()) {
    out["savedAsUtf8"] = nullptr;
  } else {
    auto from = nlohmann::ordered_json::array();
    for (const auto& encoding : saved.converted_from) from.push_back(named_encoding(encoding));
    out["savedAsUtf8"] = {{"from", std::move(from)}, {"mixed", saved.mixed}};
  }
  out["encoding"] = saved.encoding ? named_encoding(*saved.encoding) : nlohmann::ordered_json(nullptr);
  return out;
}

namespace {

// What a save writes, as the file stands against what the page last read
// or wrote of it.
struct SaveTarget {
  // The form the file is in, which the save keeps.
  const SubtitleFormat& form;
  // The memory of the file while the file holds what the page last read or
  // wrote (or was deleted since); null otherwise.
  const SeenSubtitle* seen;
};

// What the save writes, in UTF-8: its text, and how its line ends are
// written (nothing: each as it stands).
struct SaveText {
  std::string text;
  std::optional<LineEnd> line_ends;
};

// The two kinds of save: a rendered text, and the page's cues over the
// reading they stem from.
struct SaveContent {
  // Its size, for the cap.
  std::size_t size = 0;
  std::function<SaveText(const SaveTarget&)> text;
  // The bytes in the form the file was read in, where the save keeps what
  // the edits leave of them: the file holds that reading, and is in its
  // form or held this text in it; the form they are in.
  std::function<std::optional<std::pair<std::string, SubtitleFormat>>(const SaveTarget&, const SaveText&)> in_reading;
  // Remembers that the file holds the text in the reading's form.
  std::function<void(SeenSubtitle&, const SaveText&)> remember_reading_form;
};

std::expected<SavedSubtitle, std::string> save_content(std::string_view path_text, const SaveContent& content,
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

  // The form the file keeps: the one it is in while it holds what the page
  // saw; that of another program's version, or of a file never read in
  // this run, from its bytes.
  SubtitleFormat form;
  const bool as_seen = seen && (saved.outside == OutsideChange::kNone || saved.outside == OutsideChange::kDeleted);
  if (as_seen) {
    form = seen->format;
  } else if (exists && replaced_bytes()) {
    form = subtitle_format(decode_subtitle(*replaced_bytes()));
  }
  const SaveTarget to{.form = form, .seen = as_seen ? &*seen : nullptr};
  const SaveText text = content.text(to);
  std::string bytes;
  SubtitleFormat written;
  if (auto in_reading = content.in_reading(to, text)) {
    bytes = std::move(in_reading->first);
    written = std::move(in_reading->second);
  } else if (auto encoded = encode_subtitle(text.text, form, text.line_ends)) {
    bytes = std::move(*encoded);
    written = form;
  } else {
    // UTF-8 holds every character, with the line ends the form would have.
    written = {.encoding = "UTF-8", .bom = false, .line_end = form.line_end, .line_encodings = {}};
    bytes = encode_subtitle(text.text, written, text.line_ends).value_or(common::sanitize_utf8(text.text));
    saved.converted_from.push_back(form.encoding);
    saved.converted_from.insert(saved.converted_from.end(), form.line_encodings.begin(), form.line_encodings.end());
    saved.mixed = !form.line_encodings.empty();
  }
  // What the page was told of the file's encoding holds no more.
  if (seen && written.encoding != seen->format.encoding) saved.encoding = written.encoding;

  // The file's own bytes are kept once for a reading whose saves turned to UTF-8.
  const bool kept_before = as_seen && seen->kept_before_utf8;
  if (exists) {
    bool keep = saved.outside == OutsideChange::kChanged || saved.outside == OutsideChange::kReplacedByLink ||
                (!saved.converted_from.empty() && !kept_before);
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
  if (auto result = files::write_file_atomic(target, bytes, {.mode = mode}); !result) {
    return std::unexpected(fmt::format("无法保存字幕：{}", result.error()));
  }
  if (memory != nullptr) {
    SeenSubtitle now{.fingerprint = subtitle_fingerprint(path, bytes),
                     .format = std::move(written),
                     .reading = seen ? seen->reading : nullptr,
                     .texts_in_reading_form = as_seen ? seen->texts_in_reading_form : std::vector<std::size_t>{},
                     .kept_before_utf8 = kept_before || (!saved.converted_from.empty() && saved.kept_original),
                     .chosen_encoding = seen ? seen->chosen_encoding : std::nullopt};
    content.remember_reading_form(now, text);
    memory->remember(path, std::move(now));
  }
  return saved;
}

}  // namespace

std::expected<SavedSubtitle, std::string> save_subtitle(std::string_view path, std::string_view text,
                                                        bool keep_lossy_original, SubtitleFileMemory* memory) {
  const SaveContent content{
      .size = text.size(),
      // The text is written as it came, but that a file whose lines end in CR
      // LF or CR keeps its line ends.
      .text =
          [&](const SaveTarget& to) {
            return SaveText{std::string(text),
                            to.form.line_end == LineEnd::lf ? std::nullopt : std::optional(to.form.line_end)};
          },
      .in_reading = [](const SaveTarget&, const SaveText&) -> std::optional<std::pair<std::string, SubtitleFormat>> {
        return std::nullopt;
      },
      .remember_reading_form = [](SeenSubtitle&, const SaveText&) {}};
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
  // Whether the file holds the reading the cues stem from.
  const auto holds_base = [&](const SaveTarget& to) { return base && to.seen && to.seen->reading == base; };
  SaveContent content;
  content.size = size;
  content.text = [&](const SaveTarget& to) -> SaveText {
    if (!base) return {render_srt(edit.cues), to.form.line_end};
    // Over what the page last read or wrote every line keeps its line end;
    // in another program's version every line ends as its lines do.
    return {pieces_text(base->text(), base->layout(), rewritten()),
            holds_base(to) ? std::nullopt : std::optional(to.form.line_end)};
  };
  content.in_reading = [&](const SaveTarget& to,
                           const SaveText& text) -> std::optional<std::pair<std::string, SubtitleFormat>> {
    if (!holds_base(to)) return std::nullopt;
    // In the reading's form every line the edits leave keeps its bytes; the
    // file is in that form, or held this very text in it before a save
    // turned to UTF-8 (an undo of that save).
    const bool in_form =
        to.form == base->format() || std::ranges::find(to.seen->texts_in_reading_form, subtitle_text_hash(text.text)) !=
                                         to.seen->texts_in_reading_form.end();
    if (!in_form) return std::nullopt;
    auto bytes = base->bytes_with(rewritten());
    if (!bytes) return std::nullopt;
    return std::pair(std::move(*bytes), base->format());
  };
  content.remember_reading_form = [&](SeenSubtitle& now, const SaveText& text) {
    if (!base || now.reading != base || !(now.format == base->format())) return;
    auto& texts = now.texts_in_reading_form;
    const std::size_t hash = subtitle_text_hash(text.text);
    std::erase(texts, hash);
    texts.push_back(hash);
    if (texts.size() > kTextsInReadingForm) texts.erase(texts.begin());
  };
  return save_content(path, content, keep_lossy_original, memory);
}

}  // namespace korvinta::subtitle
