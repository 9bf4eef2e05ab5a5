// The recogniser (whisper.cpp's whisper-cli with its shared libraries) and its
// model "ggml-small.bin": where they are found, and fetching them the first
// time a recognition job needs them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "process/job_slot.hpp"

namespace korvinta::transcribe {

inline constexpr std::string_view kModelFileName = "ggml-small.bin";
inline constexpr std::uint64_t kModelSize = 487'601'967;
// The model download may run this far past the model size before it stops.
inline constexpr std::uint64_t kModelCapMargin = 1'048'576;
inline constexpr std::uint64_t kArchiveCap = 42'991'616;  // 41 MiB
inline constexpr std::string_view kRecogniserLabel = "语音识别程序";
inline constexpr std::string_view kModelLabel = "语音识别模型（约 466 MB）";

// Where the components come from. A test build may move every address (and
// the model's size, so that a tiny file can stand in for the model).
struct ComponentSources {
  std::string archive_url;              // empty: no build of the recogniser is published for this system
  std::string release_url;              // the release's listing, which gives the archive's digest
  std::string archive_sha256;           // lower-case hex pinned with the address; empty: the listing's digest
  std::vector<std::string> model_urls;  // the model hub, then its mirror
  std::uint64_t model_size = kModelSize;
};
ComponentSources configured_sources();

// The recogniser to run. `library_dir` is set for a build unpacked into the
// recogniser's folder, whose shared libraries lie beside it.
struct Recogniser {
  std::filesystem::path program;
  std::optional<std::filesystem::path> library_dir;
};

// The folder "whisper" under the application data folder (not created here);
// the data folder's refusal when it is not safe to use (platform::app_data_dir).
std::expected<std::filesystem::path, std::string> whisper_dir();
// The same, made private when missing.
std::expected<std::filesystem::path, std::string> ensure_whisper_dir();
// whisper_dir/ggml-small.bin, whether or not it exists.
std::expected<std::filesystem::path, std::string> speech_model_path();
// whisper_dir/whisper-cli when that is an executable file.
std::optional<std::filesystem::path> whisper_cli_path();
// The recogniser in `dir`, when `dir`/whisper-cli is an executable file.
std::optional<Recogniser> recogniser_in(const std::filesystem::path& dir);
// The recogniser to run, looked up like the other tools: on PATH, where a
// package or an own build installs it, then in whisper_dir.
std::optional<Recogniser> find_recogniser();

// True when a recognition can start without a download: a recogniser is
// found and the model file exists (its size is not looked at).
bool transcribe_ready();

// What a component download says while it runs: "正在下载{label}… 12 MB / 465 MB".
// `expected_total` is the announced length, else the model size for the
// model, else nothing.
std::string download_progress_message(std::string_view label, std::uint64_t received,
                                      std::optional<std::uint64_t> expected_total);
std::optional<double> download_percent(std::uint64_t received, std::optional<std::uint64_t> expected_total);

// What the installers need of the running job.
struct JobContext {
  AppHandle app;
  JobState& state;
  std::optional<std::string> proxy;  // the user's proxy after normalize_proxy, or none
};

// Tells the page where the recognition job stands (its progress phase).
void report_progress(const JobContext& job, std::optional<double> percent, std::string_view message);
// True for a regular file or a link to one; false for anything else, or when
// it cannot be looked at.
bool is_file(const std::filesystem::path& path);

// The recogniser in `dir`, else the published build downloaded, checked
// against the pinned SHA-256 or the one its release's listing gives, and
// unpacked into `dir`. A refused download writes nothing into `dir`.
std::expected<Recogniser, std::string> install_recogniser(const JobContext& job, const std::filesystem::path& dir,
                                                          const ComponentSources& sources);
// `dir`/ggml-small.bin when it has exactly the model's size; otherwise it is
// removed and fetched from the sources in order.
std::expected<std::filesystem::path, std::string> install_speech_model(const JobContext& job,
                                                                       const std::filesystem::path& dir,
                                                                       const ComponentSources& sources);

// The two above with the configured sources and whisper_dir.
std::expected<Recogniser, std::string> ensure_whisper_program(const JobContext& job);
std::expected<std::filesystem::path, std::string> ensure_speech_model(const JobContext& job);

}  // namespace korvinta::transcribe
