#include "media/peak_service.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <system_error>

#include "common/crypto.hpp"
#include "common/read_file.hpp"
#include "files/atomic_file.hpp"
#include "files/file_identity.hpp"
#include "media/peak_reader.hpp"
#include "media/peaks.hpp"
#include "media/probe.hpp"
#include "platform/app_folders.hpp"
#include "programs/lookup.hpp"

namespace korvinta::media {
namespace fs = std::filesystem;

enum class PeakState { kReading, kReady, kSilent, kFailed };

// One file's reading: what the worker has read so far, under `mutex`, and
// where the page looks now.
struct PeakJob {
  std::string identity;
  std::string path;
  std::mutex mutex;
  PeakState state = PeakState::kReading;
  std::optional<double> duration;
  std::optional<PeakTrack> track;
  std::string error;
  std::atomic<std::size_t> wanted_bin{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  // Told whenever more is read or the reading ends, and when a newer ask
  // comes: asks wait on it for their span. `asks` counts them, under `mutex`.
  std::condition_variable changed;
  std::uint64_t asks = 0;
  // When the reading failed, under `mutex`.
  std::chrono::steady_clock::time_point failed_at;
};

namespace {

constexpr std::chrono::milliseconds kProbeLimit{20'000};
constexpr std::uintmax_t kMaxKeptTrackBytes = 64ull << 20;
constexpr std::size_t kFinishedInMemory = 4;

std::string_view state_name(PeakState state) {
  switch (state) {
    case PeakState::kReading: return "reading";
    case PeakState::kReady: return "ready";
    case PeakState::kSilent: return "silent";
    case PeakState::kFailed: return "failed";
  }
  return "failed";
}

void fail(PeakJob& job, std::string_view error) {
  std::lock_guard lock(job.mutex);
  job.state = PeakState::kFailed;
  job.failed_at = std::chrono::steady_clock::now();
  job.error = fmt::format(fmt::runtime(kPeaksFailedText), error);
}

fs::path kept_track_path(const fs::path& folder, const std::string& identity) {
  return folder / (common::sha256_hex(identity).substr(0, 32) + ".peaks");
}

// The folder keeps the newest tracks only.
void prune_kept_tracks(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> tracks;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".peaks") continue;
    const auto time = entry.last_write_time(ec);
    if (!ec) tracks.emplace_back(time, entry.path());
  }
  if (tracks.size() <= kKeptPeakTracks) return;
  std::ranges::sort(tracks, std::greater{});
  for (std::size_t k = kKeptPeakTracks; k < tracks.size(); ++k) fs::remove(tracks[k].second, ec);
}

void keep_track(const PeakEnvironment& environment, const PeakJob& job, const PeakTrack& track) {
  const auto folder = environment.cache_dir ? environment.cache_dir() : std::nullopt;
  if (!folder) return;
  // A track that cannot be kept is read again next time: nothing to tell.
  if (files::write_file_atomic(kept_track_path(*folder, job.identity), serialize_peaks(track))) {
    prune_kept_tracks(*folder);
  }
}

std::optional<PeakTrack> kept_track(const PeakEnvironment& environment, const PeakJob& job) {
  const auto folder = environment.cache_dir ? environment.cache_dir() : std::nullopt;
  if (!folder) return std::nullopt;
  const auto bytes = common::read_capped_file(kept_track_path(*folder, job.identity), kMaxKeptTrackBytes);
  if (!bytes) return std::nullopt;
  return parse_peaks(*bytes);
}

// Reads the file's sound into its track, a run at a time, each from the
// first bin not read at or before where the page looks, with ffmpeg writing
// the samples at `sample_rate` (peak_sample_rate).
void read_sound(PeakJob& job, const std::string& ffmpeg, std::uint32_t sample_rate) {
  for (;;) {
    std::optional<std::size_t> start;
    {
      std::lock_guard lock(job.mutex);
      start = next_run_start(*job.track, job.wanted_bin.load());
    }
    if (!start || job.cancel) return;
    PeakFolder folder(*job.track, *start, sample_rate);
    const auto sink = [&](std::string_view bytes) {
      bool more = false;
      {
        std::lock_guard lock(job.mutex);
        more = folder.feed(bytes);
      }
      job.changed.notify_all();
      return more;
    };
    // The worker alone writes the track: it reads it here without the lock.
    const auto stop = [&] {
      return job.cancel.load() || run_should_move(*job.track, folder.bin(), job.wanted_bin.load());
    };
    const double from = static_cast<double>(*start) / kPeakBinsPerSecond;
    const auto run = stream_program_output(ffmpeg, peak_args(job.path, from, sample_rate), sink, stop);
    if (!run) {
      fail(job, run.error());
      return;
    }
    if (*run == StreamEnd::kEnded) {
      // The sound ended here: whatever the file's duration says lies after it is silence.
      std::lock_guard lock(job.mutex);
      folder.finish();
      job.track->fill_silence(folder.bin());
    }
  }
}

void run_peak_job(const std::shared_ptr<PeakJob>& job, const PeakEnvironment& environment) {
  if (auto kept = kept_track(environment, *job)) {
    std::lock_guard lock(job->mutex);
    job->duration = static_cast<double>(kept->bins()) / kPeakBinsPerSecond;
    job->track = std::move(*kept);
    job->state = PeakState::kReady;
    return;
  }
  auto tools = environment.tools();
  if (!tools) return fail(*job, tools.error());
  auto info = probe_media_info(tools->second, job->path, {.job = nullptr, .time_limit = kProbeLimit});
  if (!info) return fail(*job, info.error());
  if (!info->has_audio) {
    std::lock_guard lock(job->mutex);
    job->duration = info->duration;
    job->state = PeakState::kSilent;
    return;
  }
  const auto bins = info->duration ? peak_bins_for(*info->duration) : std::nullopt;
  if (!bins) return fail(*job, "无法读取声音的时长");
  {
    std::lock_guard lock(job->mutex);
    job->duration = info->duration;
    job->track.emplace(*bins);
  }
  const auto probed_rate = info->audio_format ? std::optional(info->audio_format->sample_rate) : std::nullopt;
  read_sound(*job, tools->first, peak_sample_rate(probed_rate));
  std::lock_guard lock(job->mutex);
  if (job->cancel || job->state == PeakState::kFailed || !job->track->complete()) return;
  job->state = PeakState::kReady;
  keep_track(environment, *job, *job->track);
}

nlohmann::ordered_json answer(PeakJob& job, double from, double to, std::uint32_t columns) {
  std::lock_guard lock(job.mutex);
  nlohmann::ordered_json out;
  out["state"] = state_name(job.state);
  out["duration"] = job.duration ? nlohmann::ordered_json(*job.duration) : nlohmann::ordered_json(nullptr);
  out["peaks"] = job.track ? peak_columns(*job.track, from, to, columns) : nlohmann::ordered_json::array();
  out["error"] = job.state == PeakState::kFailed ? nlohmann::ordered_json(job.error) : nlohmann::ordered_json(nullptr);
  return out;
}

// A reading that failed a while ago is tried again when the page asks anew
// (ffmpeg may have been installed since); meanwhile the page sees the failure.
constexpr std::chrono::seconds kRetryAfter{10};

bool worth_retrying(PeakJob& job) {
  if (!job.finished) return false;
  std::lock_guard lock(job.mutex);
  return job.state == PeakState::kFailed && std::chrono::steady_clock::now() - job.failed_at > kRetryAfter;
}

// The place the page looks at, as a bin.
std::size_t bin_of(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<std::size_t>(std::min(seconds, kMaxPeakSeconds) * kPeakBinsPerSecond);
}

// Whether [from, to) seconds are read as far as the track goes, or there is
// no more to wait for; under the job's mutex.
bool span_settled(const PeakJob& job, double from, double to) {
  if (job.state != PeakState::kReading || job.cancel) return true;
  if (!job.track) return false;
  const auto end = std::min(bin_of(to), job.track->bins());
  for (auto bin = bin_of(from); bin < end; ++bin) {
    if (!job.track->known(bin)) return false;
  }
  return true;
}

// Waits up to `limit` for the span of ask number `ask`, or until a newer ask.
void wait_for_span(PeakJob& job, double from, double to, std::uint64_t ask, std::chrono::milliseconds limit) {
  std::unique_lock lock(job.mutex);
  job.changed.wait_for(lock, limit, [&] { return job.asks != ask || span_settled(job, from, to); });
}

}  // namespace

PeakEnvironment default_peak_environment() {
  return {
      .tools = []() -> std::expected<std::pair<std::string, std::string>, std::string> {
        auto found = programs::require_ffmpeg();
        if (!found) return std::unexpected(std::move(found.error()));
        return std::pair{found->ffmpeg.string(), found->ffprobe.string()};
      },
      .cache_dir = []() -> std::optional<fs::path> {
        auto folder = platform::ensure_app_subfolder("peaks");
        return folder ? std::optional(*folder) : std::nullopt;
      },
  };
}

PeakService::PeakService(PeakEnvironment environment) : environment_(std::move(environment)) {}

PeakService::~PeakService() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (current_) current_->cancel = true;
    if (worker_.joinable()) workers.push_back(std::move(worker_));
    for (auto& [job, thread] : retired_) {
      job->cancel = true;
      workers.push_back(std::move(thread));
    }
  }
  // Outside the lock: a worker takes it once more as it ends.
  for (auto& worker : workers) worker.join();
}

std::expected<nlohmann::ordered_json, std::string> PeakService::peaks(const std::string& media, double from, double to,
                                                                      std::uint32_t columns) {
  columns = std::min(columns, kMaxPeakColumns);
  std::error_code ec;
  const fs::path path = fs::weakly_canonical(fs::absolute(media, ec), ec);
  struct stat st {};
  if (ec || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string("视频文件不存在"));
  const std::string identity = files::identity_text(files::identity_of(st));

  std::shared_ptr<PeakJob> job;
  {
    std::lock_guard lock(mutex_);
    job = job_for(identity, path, from);
  }
  if (!job->finished) {
    // A newer ask ends the wait of the one before: its view has moved on.
    std::uint64_t ask = 0;
    {
      std::lock_guard lock(job->mutex);
      ask = ++job->asks;
    }
    job->changed.notify_all();
    wait_for_span(*job, from, to, ask, environment_.span_wait);
  }
  return answer(*job, from, to, columns);
}

std::shared_ptr<PeakJob> PeakService::job_for(const std::string& identity, const fs::path& path, double from) {
  // Workers of files left before have stopped by now, or soon will.
  std::erase_if(retired_, [](auto& retired) {
    if (!retired.first->finished) return false;
    retired.second.join();
    return true;
  });
  if (current_ && current_->identity == identity && !worth_retrying(*current_)) {
    current_->wanted_bin = bin_of(from);
    return current_;
  }
  for (const auto& done : finished_) {
    if (done->identity == identity) return done;
  }
  if (current_) {
    {
      std::lock_guard lock(current_->mutex);
      current_->cancel = true;
    }
    current_->changed.notify_all();
    if (worker_.joinable()) retired_.emplace_back(current_, std::move(worker_));
  }
  auto job = std::make_shared<PeakJob>();
  job->identity = identity;
  job->path = path.string();
  job->wanted_bin = bin_of(from);
  current_ = job;
  worker_ = std::thread([this, job, environment = environment_] {
    run_peak_job(job, environment);
    {
      std::lock_guard lock(job->mutex);
      if (job->cancel && job->state == PeakState::kReading) {
        job->state = PeakState::kFailed;
        job->failed_at = std::chrono::steady_clock::now();
      }
    }
    if (!job->cancel) {
      std::lock_guard lock(mutex_);
      if (current_ == job && job->state == PeakState::kReady) {
        finished_.insert(finished_.begin(), job);
        if (finished_.size() > kFinishedInMemory) finished_.pop_back();
      }
    }
    job->finished = true;
    job->changed.notify_all();
  });
  return job;
}

}  // namespace korvinta::media
