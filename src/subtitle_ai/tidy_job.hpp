// The tidy job: the body of tidy_subtitles. It cleans and orders the page's
// cues, cuts them into chunks, hands each chunk to the AI service on a thread
// of its own (so a cancel is honoured within one wait step even while a
// request is in flight), merges the answers and writes one SRT file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "process/job_slot.hpp"
#include "subtitle_ai/chunk_exchange.hpp"
#include "subtitle_ai/tidy_plan.hpp"

namespace korvinta::subtitle_ai {

// The user's own service as a job uses it.
struct OwnService {
  std::string base_url;  // normalised, without "/chat/completions"
  std::string model;
  std::string api_key;  // "" for none
  std::size_t chunk_weight = kChunkWeight;
};

// How long 测试连接 and the model list wait for the service: the settings
// page tells the user so ("最多 30 秒").
inline constexpr std::chrono::seconds kServiceCheckLimit{30};

// Where the job's sign-in, device, service and client come from; the
// application takes them from its account client or from the user's own
// service, tests from the fake service.
struct TidyEnvironment {
  // The stored sign-in token, read when the job starts.
  std::function<std::optional<std::string>()> session_token;
  std::function<std::string()> device_id;
  // The chat-completion address, or why there is none (no service configured).
  std::function<std::expected<std::string, std::string>()> ai_address;
  std::string site_name;
  std::function<std::expected<std::shared_ptr<const AiHttpClient>, std::string>()> make_client = [] {
    return std::make_shared<const AiHttpClient>(AiClientSettings{});
  };
  // How long the job waits for a chunk's answer before it looks at the
  // cancel flag again.
  std::chrono::milliseconds wait_step{150};
  // How long a try of the service from the settings page (测试连接, the
  // model list) waits for its answer: the user waits on it.
  std::chrono::milliseconds check_timeout = kServiceCheckLimit;
  // Set when the user's own service takes the account service's place: no
  // sign-in and no device identifier are used. Its failure (nothing usable
  // chosen) ends the job at once, as a missing sign-in does.
  std::function<std::expected<OwnService, std::string>()> own_service;
  // Where the tidied file is kept when its folder refuses it at the end;
  // none: the application's own (platform::kept_outputs_dir).
  std::function<std::expected<std::filesystem::path, std::string>()> kept_dir;
};

// Where the requests of one job (or one test of the service) go, taken once
// when it starts.
struct AiRoad {
  ai_service::Mode service = ai_service::Mode::kAccount;
  std::string token;  // the sign-in token, or the own service's key
  std::string device_id;
  // The chat-completion address, or why there is none.
  std::expected<std::string, std::string> address;
  std::string model;
  // The account service's site name, or the own service's base address:
  // what the texts of a failure name.
  std::string service_name;
  std::size_t chunk_weight = kChunkWeight;
};

// The sign-in (the job's first step: its absence fails before anything
// else) or the own service, then the device identifier and the address.
std::expected<AiRoad, std::string> take_ai_road(const TidyEnvironment& env);

inline constexpr std::string_view kTidyPhase = "tidy";
inline constexpr std::string_view kTidyModel = "korvinta";

// What one chunk's thread owns: copies of everything its requests need and
// a handle of the job's shared client.
struct TidyChunkJob {
  std::string address;
  std::string model;
  std::string token;
  std::string device_id;
  std::vector<TidyCue> cues;
  std::shared_ptr<const AiHttpClient> client;
  std::string site_name;  // the service's name in failure texts (AiRoad::service_name)
  ai_service::Mode service = ai_service::Mode::kAccount;
  // The job translates: a reply must be Chinese and leave no speech out
  // (translation_fault).
  bool translating = false;
};

// What one chunk adds to the file, and where it came from.
struct ChunkOutput {
  enum class Source {
    kModel,         // the model's cues
    kAsItCame,      // a translating job's chunk whose replies could not be used: its own cues
    kSplitLocally,  // another job's such chunk: its own texts split by punctuation
  };
  std::vector<TimedCue> cues;
  Source source = Source::kModel;
  bool retimed = false;  // laid over the chunk by reading time (TidyResult::fallback)
};

// The output of a chunk from its exchange's answer: the model's cues merged
// with the chunk's (with `key` hidden in their texts, which the page shows),
// or, when no reply could be used, the chunk as it came (a translating job)
// or the local fallback's pieces re-timed.
ChunkOutput chunk_output(ChunkAnswer answer, std::span<const TidyCue> chunk, bool translating, std::string_view key);

using ChunkOutcome = std::expected<ChunkAnswer, std::string>;

// Runs the chunk's exchange on a new detached thread and waits for its
// outcome in steps of `wait_step`: "已取消" at once when the job is
// cancelled (the thread ends its request in flight, sends no other and its
// outcome is dropped), "任务中断" when the thread ended without an outcome.
// The thread asks before each request and the job lets it go only while
// not paused: a pause holds the chunk's next request.
ChunkOutcome run_on_worker_thread(const common::JobControl& control, TidyChunkJob job,
                                  std::chrono::milliseconds wait_step);

// The job itself; the caller holds the job slot.
// `replace`: the file at the output's name the user agreed to replace
// (files::place_file); none replaces nothing. `bilingual_replace`: the
// same for the bilingual file's name.
std::expected<TidyResult, std::string> tidy_subtitles_job(
    const AppHandle& app, JobState& state, const TidyRequest& request, const TidyEnvironment& env,
    const std::optional<files::FileIdentity>& replace = {},
    const std::optional<files::FileIdentity>& bilingual_replace = {});

}  // namespace korvinta::subtitle_ai
