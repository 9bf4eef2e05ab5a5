/*
 * Produces a video's background track with the voices removed. A cache entry named from the
 * video's file identity and the separator model's sum is used when present; otherwise the job file
 * and script are written into the dub folder and the script runs the separator between the given
 * ffmpeg decode and encode commands. Its output is then moved into the cache, which is pruned to
 * the newest entries. Progress comes from the script's KV_STATUS and KV_PROGRESS lines, and its
 * last KV_ERROR text replaces the runner's text unless the run was cancelled.
 */
#include "omnivoice/separation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/crypto.hpp"
#include "common/job_control.hpp"
#include "common/numbers.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "omnivoice/environment.hpp"
#include "omnivoice/scripts.hpp"
#include "omnivoice/separator.hpp"
#include "process/runner.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// The partial extension marks a copy still in progress; prune_cache deletes any such file it
// finds.
constexpr std::string_view kCacheExtension = ".flac";
constexpr std::string_view kPartialExtension = ".partial";

std::string cache_error(std::string_view detail) { return "无法保存分离出的背景声：" + std::string(detail); }

// Moves the finished background into the cache: a rename where both lie on
// one file system, else a copy under a temporary name that is renamed whole.
std::expected<void, std::string> move_into_cache(const fs::path& from, const fs::path& to) {
  // The rename fails when the dub folder and the cache lie on different file systems, which leads
  // to the copy path below.
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  // The temporary name is "<name>.flac.partial", whose extension() is ".partial", so prune_cache
  // recognises it.
  fs::path partial = to;
  partial += kPartialExtension;
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
  // Only a finished copy is renamed to the final name, so a cached ".flac" is never a half-written
  // file.
  if (!ec) fs::rename(partial, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(cache_error(ec.message()));
  }
  return {};
}

// Keeps the newest kSeparatedCacheEntries backgrounds (by last use) and
// removes what an interrupted copy left.
void prune_cache(const fs::path& dir) {
  // One error code serves every call and is not checked, so a file that cannot be read or removed
  // simply stays.
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& path = entry.path();
    if (path.extension() == kPartialExtension) {
      fs::remove(path, ec);
    } else if (path.extension() == kCacheExtension && entry.is_regular_file(ec)) {
      kept.emplace_back(entry.last_write_time(ec), path);
    }
  }
  // Newest first by last write time, which separate_background refreshes on each cache hit; with 5
  // entries the 2 oldest are removed.
  std::ranges::sort(kept, [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = kSeparatedCacheEntries; i < kept.size(); ++i) fs::remove(kept[i].second, ec);
}

}  // namespace

std::string separated_cache_name(const files::FileIdentity& video, std::string_view model_sha256) {
  // The key is "separated-1", the identity text and the model sum, one per line; the name is the
  // first 32 hex digits of its SHA-256 plus ".flac". Changing the "separated-1" tag makes every
  // old entry miss.
  const std::string key = "separated-1\n" + files::identity_text(video) + "\n" + std::string(model_sha256);
  return common::sha256_hex(key).substr(0, 32) + std::string(kCacheExtension);
}

std::vector<std::string> separation_decode_command(const std::string& ffmpeg, const std::string& video) {
  // aresample with async=1 and first_pts=0 stretches, squeezes or pads the samples to their
  // timestamps from time 0, so the background lines up with the video's time line.
  return {ffmpeg,  "-nostdin",
          "-v",    "error",
          "-i",    video,
          "-map",  "0:a:0",
          "-af",   "aresample=async=1:first_pts=0",
          "-ac",   std::to_string(kSeparationChannels),
          "-ar",   std::to_string(kSeparationRate),
          "-f",    "f32le",
          "pipe:1"};
}

// The raw input's format, rate and channels must be given before "-i" and match the decode side;
// "-y" overwrites an output an earlier run left.
std::vector<std::string> separation_encode_command(const std::string& ffmpeg, const std::string& output) {
  return {ffmpeg,
          "-nostdin",
          "-v",
          "error",
          "-y",
          "-f",
          "f32le",
          "-ar",
          std::to_string(kSeparationRate),
          "-ac",
          std::to_string(kSeparationChannels),
          "-i",
          "pipe:0",
          "-c:a",
          "flac",
          output};
}

// nlohmann::json keeps object keys sorted, which gives the ascending order; dump throws on strings
// that are not valid UTF-8, and that message becomes the error text.
std::expected<std::string, std::string> render_separation_job(const SeparationJob& job) {
  nlohmann::json doc;
  doc["model"] = job.model;
  doc["sha256"] = job.sha256;
  doc["decode"] = job.decode;
  doc["encode"] = job.encode;
  doc["rate"] = kSeparationRate;
  doc["channels"] = kSeparationChannels;
  doc["seconds"] = job.seconds;
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void parse_separation_line(const AppHandle& app, std::string_view line) {
  const std::string_view trimmed = common::trim_unicode(line);
  constexpr std::string_view kStatus = "KV_STATUS ";
  constexpr std::string_view kProgress = "KV_PROGRESS ";
  if (trimmed.starts_with(kStatus)) {
    progress(app, std::nullopt, trimmed.substr(kStatus.size()));
    return;
  }
  if (!trimmed.starts_with(kProgress)) return;
  const std::string_view rest = common::trim_unicode(trimmed.substr(kProgress.size()));
  // Expects "done total" split at the first ASCII space; example "KV_PROGRESS 30 120" sends "…
  // 25%", and "130 120" is clamped to 100%.
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return;
  const auto done = common::parse_double(rest.substr(0, blank));
  const auto total = common::parse_double(common::trim_unicode(rest.substr(blank + 1)));
  // Written as !(total > 0) so a NaN total is rejected too.
  if (!done || !total || !(*total > 0)) return;
  const double percent = std::clamp(*done / *total * 100.0, 0.0, 100.0);
  progress(app, std::nullopt,
           std::string(kSeparationMessage) + " " + common::format_fixed(std::floor(percent), 0) + "%");
}

std::expected<fs::path, std::string> separate_background(const AppHandle& app, JobState& state,
                                                         const SeparationRun& run) {
  // stat supplies the fields that files::identity_of turns into the cache key, and also rejects
  // anything that is not a regular file.
  struct stat st {};
  if (::stat(run.video.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("视频文件不存在"));
  }
  const SeparatorSource source = separator_source();
  const fs::path cache_dir = run.home / kSeparatedFolder;
  const fs::path cached = cache_dir / separated_cache_name(files::identity_of(st), source.sha256);
  std::error_code ec;
  // A hit returns at once, without running the script or checking the model file.
  if (fs::is_regular_file(cached, ec)) {
    // Used again: the last to go when the cache is pruned.
    fs::last_write_time(cached, fs::file_time_type::clock::now(), ec);
    return cached;
  }

  progress(app, std::nullopt, kSeparationMessage);
  // These names are fixed inside dub_dir, so a second separation in the same folder overwrites
  // them.
  const fs::path script = run.dub_dir / "separate.py";
  const fs::path job_file = run.dub_dir / "separate.json";
  const fs::path output = run.dub_dir / "background.flac";
  auto document =
      render_separation_job({run.model.string(), source.sha256, separation_decode_command(run.ffmpeg, run.video),
                             separation_encode_command(run.ffmpeg, output.string()), run.seconds});
  if (!document) return std::unexpected("无法写入分离任务：" + document.error());
  if (auto written = files::write_file_atomic(job_file, *document); !written) {
    return std::unexpected("无法写入分离任务：" + written.error());
  }
  if (auto written = files::write_file_atomic(script, separate_script()); !written) {
    return std::unexpected("无法写入分离脚本：" + written.error());
  }

  process::Command command;
  command.program = run.interpreter.string();
  command.args = {script.string(), job_file.string()};
  // No proxy is passed: the separation run has nothing to download.
  configure_python_env(command, run.home, std::nullopt);
  std::optional<std::string> script_error;
  auto separated = process::run_process_streaming(
      command, state,
      [&](process::Stream, std::string_view line) {
        // Every line is checked for KV_ERROR before progress parsing, and the last error seen is
        // kept.
        if (auto error = script_error_line(line)) script_error = std::move(error);
        parse_separation_line(app, line);
      },
      process::StdoutCapture::kTail);
  if (!separated) {
    if (separated.error() != common::kCancelledText && script_error) return std::unexpected(std::move(*script_error));
    return std::unexpected(std::move(separated.error()));
  }
  // The script may exit normally yet leave no background; a missing or empty file counts as a
  // failure.
  if (!fs::is_regular_file(output, ec) || fs::file_size(output, ec) == 0) {
    return std::unexpected(std::string("人声分离结束了，但没有得到背景声"));
  }
  // The cache folder is created only when the first entry is about to be stored.
  fs::create_directories(cache_dir, ec);
  if (ec) return std::unexpected(cache_error(ec.message()));
  if (auto moved = move_into_cache(output, cached); !moved) return std::unexpected(moved.error());
  // Pruning after the move counts the new entry, and as the newest file by write time it is kept.
  prune_cache(cache_dir);
  return cached;
}

}  // namespace korvinta::omnivoice
