// The speech recognition job behind `transcribe_media`: the sound of a local
// audio or video file becomes an SRT file beside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "process/job_slot.hpp"
#include "transcribe/components.hpp"

namespace korvinta::transcribe {

// The job's body; the caller holds the job slot. Answers the path of the
// SRT file written (as valid UTF-8), or the error text.
std::expected<std::string, std::string> transcribe_media_job(const AppHandle& app, JobState& state,
                                                             std::string_view media_path, std::string_view proxy);

// The recognition step with everything in place: extracts the sound of
// `media` into `work_file`, runs the recogniser on it and puts the subtitles
// at `output`. Removes `work_file` whatever the outcome.
std::expected<std::string, std::string> recognise_speech(const JobContext& job, const Recogniser& recogniser,
                                                         const std::filesystem::path& model,
                                                         const std::filesystem::path& media,
                                                         const std::filesystem::path& work_file,
                                                         const std::filesystem::path& output);

}  // namespace korvinta::transcribe
