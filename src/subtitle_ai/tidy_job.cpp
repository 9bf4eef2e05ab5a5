#include "subtitle_ai/tidy_job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "ai_service/key_mask.hpp"
#include "ai_service/settings.hpp"
#include "common/file_names.hpp"
#include "common/job_control.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "platform/app_folders.hpp"
#include "subtitle/srt_file.hpp"
#include "subtitle_ai/bilingual.hpp"
#include "subtitle_ai/cue_text.hpp"
#include "subtitle_ai/merge.hpp"
#include "subtitle_ai/prompt.hpp"
#include "subtitle_ai/reply_check.hpp"

namespace korvinta::subtitle_ai {

namespace {

// A channel with one sender (the chunk's thread) and one receiver (the
// job). The thread keeps it alive until it ends; a job that gave up waiting
// has simply stopped looking, so a late outcome is dropped with the channel.
//
// Before each request the thread asks the job for leave and waits for it.
// The job gives it once it is not paused (holding the thread in the pause
// loop meanwhile), so a pause holds the chunk's next request the moment it
// would start. The thread never reads the job's flags itself: they belong to
// the job state, which is another job's by the time an abandoned thread
// might look. A job that gives up on the chunk marks it abandoned, and the
// thread then sends no further request.
struct ChunkChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ChunkOutcome> outcome;
  bool closed = false;
  bool request_asked = false;
  bool request_allowed = false;
  bool abandoned = false;
};

// The sending end: closes the channel when it goes, sent or not.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
  ChunkSender(ChunkSender&&) = default;
  ChunkSender& operator=(ChunkSender&&) = delete;
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender() {
    if (!channel_) return;
    {
      std::lock_guard lock(channel_->mutex);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
  }
  // Asks the job for leave to send a request and waits for its answer: true
  // to send it, false when the job gave up on the chunk.
  bool may_send() {
    std::unique_lock lock(channel_->mutex);
    channel_->request_asked = true;
    channel_->request_allowed = false;
    channel_->changed.notify_all();
    channel_->changed.wait(lock, [this] { return channel_->request_allowed || channel_->abandoned; });
    channel_->request_asked = false;
    return !channel_->abandoned;
  }
  void send(ChunkOutcome outcome) {
    {
      std::lock_guard lock(channel_->mutex);
      channel_->outcome = std::move(outcome);
    }
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<ChunkChannel> channel_;
};

// The SRT through a temporary file and a rename, rendered a few hundred cues
// at a time so its whole text is never held: a list of a hundred thousand
// cues would need megabytes of it. Over a file there only when it is the one
// `replace` names (files::place_file).
std::expected<files::PlacedFile, std::string> write_srt_file(const std::filesystem::path& path,
                                                             const std::vector<TimedCue>& cues,
                                                             const std::optional<files::FileIdentity>& replace,
                                                             CueLines lines = CueLines::kOne) {
  constexpr std::size_t kCuesPerWrite = 512;
  auto writer = files::AtomicFileWriter::create(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  std::string piece;
  const std::span<const TimedCue> all(cues);
  for (std::size_t at = 0; at < all.size(); at += kCuesPerWrite) {
    piece.clear();
    append_srt(piece, all.subspan(at, std::min(kCuesPerWrite, all.size() - at)), at + 1, lines);
    if (auto written = writer->write(piece); !written) return std::unexpected(std::move(written.error()));
  }
  return writer->place(replace);
}

// The tidied SRT at its name; when its folder refuses it after the paid
// work is done, kept in the application's folder instead for the user to
// save elsewhere (files::PlacedFile::unplaced).
std::expected<files::PlacedFile, std::string> save_tidied(const std::string& path, const std::vector<TimedCue>& cues,
                                                          const std::optional<files::FileIdentity>& replace,
                                                          const TidyEnvironment& env, CueLines lines = CueLines::kOne) {
  auto placed = write_srt_file(path, cues, replace, lines);
  if (placed) return placed;
  const std::filesystem::path target(path);
  std::string reason =
      files::output_folder_refusal(target.parent_path()).value_or(fmt::format("无法保存字幕：{}", placed.error()));
  const auto kept_dir = env.kept_dir ? env.kept_dir() : platform::kept_outputs_dir();
  if (!kept_dir) return std::unexpected(std::move(reason));
  auto kept = write_srt_file(*kept_dir / target.filename(), cues, std::nullopt, lines);
  if (!kept) return std::unexpected(std::move(reason));
  kept->unplaced = files::UnplacedOutput{target, std::move(reason)};
  return kept;
}

// The checks of an output name before any work: an SRT name the file system
// takes, in a folder that is there (made when missing) and takes the file:
// the paid work is never done for a folder that refuses its result.
std::optional<std::string> output_name_fault(const std::string& path) {
  if (!subtitle::has_srt_extension(path)) return std::string(tidy_texts::kNeedsSrt);
  if (auto too_long = common::check_path_length(path)) return too_long;
  if (auto refused = files::output_name_refusal(path)) return refused;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return files::output_folder_problem(error.value(), folder)
          .value_or(fmt::format("无法创建字幕目录：{}", error.message()));
    }
  }
  return files::output_folder_refusal(folder);
}

void tidy_chunk_worker(std::unique_ptr<TidyChunkJob> job, ChunkSender sender) {
  CompletionRequest base;
  base.address = job->address;
  base.model = job->model;
  base.token = job->token;
  base.device_id = job->device_id;
  base.system_prompt = TIDY_SYSTEM_PROMPT;
  base.service = job->service;
  ReplyCheck check;
  if (job->translating) {
    check = [&cues = job->cues](const std::vector<ModelCue>& reply) { return translation_fault(reply, cues); };
  }
  ChunkOutcome outcome = tidy_chunk(*job->client, std::move(base), job->cues, job->site_name, check,
                                    [&sender] { return sender.may_send(); });
  job.reset();
  sender.send(std::move(outcome));
}

}  // namespace

ChunkOutcome run_on_worker_thread(const common::JobControl& control, TidyChunkJob job,
                                  std::chrono::milliseconds wait_step) {
  auto channel = std::make_shared<ChunkChannel>();
  std::thread([job = std::make_unique<TidyChunkJob>(std::move(job)), sender = ChunkSender(channel)]() mutable {
    // Anything thrown ends the thread without an outcome: the job then
    // answers "任务中断".
    try {
      tidy_chunk_worker(std::move(job), std::move(sender));
    } catch (...) {
    }
  }).detach();

  const auto give_up = [&channel] {
    channel->abandoned = true;
    channel->changed.notify_all();
    return std::unexpected(std::string(common::kCancelledText));
  };
  std::unique_lock lock(channel->mutex);
  while (true) {
    if (control.cancelled()) return give_up();
    if (channel->request_asked && !channel->request_allowed) {
      // The thread waits for leave: held here while the job is paused.
      lock.unlock();
      const bool go_on = common::wait_while_paused(control);
      lock.lock();
      if (!go_on) return give_up();
      channel->request_allowed = true;
      channel->changed.notify_all();
    }
    channel->changed.wait_for(lock, wait_step, [&] {
      return channel->outcome.has_value() || channel->closed || (channel->request_asked && !channel->request_allowed);
    });
    if (channel->outcome) return std::move(*channel->outcome);
    if (channel->closed) return std::unexpected(std::string(tidy_texts::kWorkerLost));
  }
}

ChunkOutput chunk_output(ChunkAnswer answer, std::span<const TidyCue> chunk, bool translating, std::string_view key) {
  if (answer.unreadable && translating) {
    // The chunk's own texts in the original language are no translation:
    // the chunk stays as it came, and the answer says so.
    return ChunkOutput{chunk_as_it_came(chunk), ChunkOutput::Source::kAsItCame, false};
  }
  ChunkMerge merged = merge_chunk_result(answer.cues, chunk);
  if (answer.unreadable) return ChunkOutput{std::move(merged.cues), ChunkOutput::Source::kSplitLocally, true};
  for (TimedCue& cue : merged.cues) cue.text = ai_service::hide_key(cue.text, key);
  return ChunkOutput{std::move(merged.cues), ChunkOutput::Source::kModel, merged.retimed};
}

std::expected<AiRoad, std::string> take_ai_road(const TidyEnvironment& env) {
  AiRoad road;
  if (env.own_service) {
    auto own = env.own_service();
    if (!own) return std::unexpected(std::move(own.error()));
    road.service = ai_service::Mode::kOwn;
    road.token = std::move(own->api_key);
    road.address = ai_service::chat_completions_url(own->base_url);
    road.model = std::move(own->model);
    road.service_name = std::move(own->base_url);
    road.chunk_weight = own->chunk_weight;
    return road;
  }
  const std::optional<std::string> token = env.session_token ? env.session_token() : std::nullopt;
  if (!token || token->empty()) return std::unexpected(std::string(tidy_texts::kNotSignedIn));
  road.token = *token;
  road.device_id = env.device_id ? env.device_id() : std::string();
  road.address = env.ai_address ? env.ai_address() : std::unexpected(std::string("no AI service"));
  road.model = std::string(kTidyModel);
  road.service_name = env.site_name;
  return road;
}

std::expected<TidyResult, std::string> tidy_subtitles_job(const AppHandle& app, JobState& state,
                                                          const TidyRequest& request, const TidyEnvironment& env,
                                                          const std::optional<files::FileIdentity>& replace,
                                                          const std::optional<files::FileIdentity>& bilingual_replace) {
  // 1. The sign-in, copied once: a sign-out during the job changes nothing.
  auto road = take_ai_road(env);
  if (!road) return std::unexpected(std::move(road.error()));

  // 2. The output path and its folder; the bilingual file's too, when asked
  // for (whether the tidy translates is known only later).
  const std::string output_path(common::trim_unicode(request.output_path));
  if (auto fault = output_name_fault(output_path)) return std::unexpected(std::move(*fault));
  std::optional<std::string> bilingual_path;
  if (request.bilingual) {
    bilingual_path = request.bilingual_path ? std::string(common::trim_unicode(*request.bilingual_path))
                                            : bilingual_output_path(output_path);
    if (std::filesystem::path(*bilingual_path).lexically_normal() ==
        std::filesystem::path(output_path).lexically_normal()) {
      return std::unexpected(std::string(tidy_texts::kBilingualSameFile));
    }
    if (auto fault = output_name_fault(*bilingual_path)) return std::unexpected(std::move(*fault));
  }

  // 3–6. Clean, order, keep what can be read, decide the language.
  std::vector<TidyCue> cues = clean_input_cues(request.cues);
  order_cues(cues);
  keep_readable_cues(cues);
  if (cues.empty()) return std::unexpected(std::string(tidy_texts::kNothingToTidy));
  const bool translated = is_mostly_foreign(cues);
  if (!translated) bilingual_path.reset();

  // 7–8. Chunks and the job's client.
  const std::vector<std::span<const TidyCue>> chunks = chunk_cues(cues, road->chunk_weight);
  if (!road->address) return std::unexpected(fmt::format("无法连接 AI 服务：{}", road->address.error()));
  auto client = env.make_client ? env.make_client() : std::unexpected(std::string("no AI client"));
  if (!client) return std::unexpected(fmt::format("无法连接 AI 服务：{}", client.error()));

  // 9. One chunk after the other.
  const common::JobControl control = state.control();
  // Room for as many cues as went in: a model that merges fragments gives
  // fewer, and the vector grows only when it gives more.
  std::vector<TimedCue> output;
  output.reserve(cues.size());
  std::vector<TimedCue> bilingual;
  if (bilingual_path) bilingual.reserve(cues.size());
  bool fallback = false;
  std::size_t untranslated = 0;
  std::size_t split_locally = 0;
  std::optional<UnreadableReply> last_unreadable;
  const std::size_t n = chunks.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!common::wait_while_paused(control)) return std::unexpected(std::string(common::kCancelledText));
    process::emit_job_progress(app, kTidyPhase, static_cast<double>(i) / static_cast<double>(n) * 100.0,
                               chunk_progress_message(i, n, translated));
    TidyChunkJob job{*road->address,
                     road->model,
                     road->token,
                     road->device_id,
                     std::vector<TidyCue>(chunks[i].begin(), chunks[i].end()),
                     *client,
                     road->service_name,
                     road->service,
                     translated};
    ChunkOutcome answer = run_on_worker_thread(control, std::move(job), env.wait_step);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An answer that arrived while the job was paused waits with it.
    if (!common::wait_while_paused(control)) return std::unexpected(std::string(common::kCancelledText));
    if (answer->unreadable) last_unreadable = answer->unreadable;
    ChunkOutput chunk = chunk_output(std::move(*answer), chunks[i], translated, road->token);
    untranslated += chunk.source == ChunkOutput::Source::kAsItCame ? 1 : 0;
    split_locally += chunk.source == ChunkOutput::Source::kSplitLocally ? 1 : 0;
    fallback = fallback || chunk.retimed;
    if (bilingual_path) {
      std::ranges::move(bilingual_cues(chunk.cues, chunks[i], chunk.source == ChunkOutput::Source::kAsItCame),
                        std::back_inserter(bilingual));
    }
    std::ranges::move(chunk.cues, std::back_inserter(output));
  }
  if (untranslated == n) {
    return std::unexpected(
        unreadable_replies_text(last_unreadable->fault, ai_service::hide_key(last_unreadable->reply, road->token)));
  }

  // 10. The file, written whole or not at all.
  if (output.empty()) return std::unexpected(std::string(tidy_texts::kNothingLeft));
  auto placed = save_tidied(output_path, output, replace, env);
  if (!placed) return std::unexpected(std::move(placed.error()));
  const std::string written = placed->taken || placed->unplaced ? placed->path.string() : output_path;
  TidyResult result{written, output.size(), fallback, translated, untranslated, split_locally, n, std::move(*placed)};
  // The bilingual file after the Chinese one, whose work it cannot undo: a
  // failure here is said beside the Chinese file's success.
  if (bilingual_path) {
    auto bilingual_placed = save_tidied(*bilingual_path, bilingual, bilingual_replace, env, CueLines::kAsGiven);
    if (bilingual_placed) {
      result.bilingual = std::move(*bilingual_placed);
    } else {
      result.bilingual_error = fmt::format("双语字幕没有保存：{}", bilingual_placed.error());
    }
  }
  return result;
}

}  // namespace korvinta::subtitle_ai
