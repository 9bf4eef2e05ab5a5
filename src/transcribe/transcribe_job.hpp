// The speech recognition job behind `transcribe_media`: the sound of a local
// audio or video file becomes an SRT file beside it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "files/output_place.hpp"
#include "process/job_slot.hpp"
#include "transcribe/components.hpp"

namespace korvinta::transcribe {

// Where the subtitles go: `path` in place of transcript_output_path (another
// ".srt" name the user chose over replacing a file of that name), and the
// file there the user agreed to replace (files::place_file).
struct TranscriptTarget {
  std::optional<std::string> path;
  std::optional<files::FileIdentity> replace;
};

// The job's body; the caller holds the job slot. Answers where the SRT file
// went (its path as the system names it, so the page can load it whatever
// its bytes), or the error text.
std::expected<files::PlacedFile, std::string> transcribe_media_job(const AppHandle& app, JobState& state,
                                                                   std::string_view media_path, std::string_view proxy,
                                                                   const TranscriptTarget& target = {});

// The recognition step with everything in place: extracts the sound of
// `media` into `work_file`, runs the recogniser on it and puts the subtitles
// at `output`, over a file there only when it is the one `replace` names.
// Removes `work_file` whatever the outcome.
std::expected<files::PlacedFile, std::string> recognise_speech(const JobContext& job, const Recogniser& recogniser,
                                                               const std::filesystem::path& model,
                                                               const std::filesystem::path& media,
                                                               const std::filesystem::path& work_file,
                                                               const std::filesystem::path& output,
                                                               const std::optional<files::FileIdentity>& replace = {});

}  // namespace korvinta::transcribe
