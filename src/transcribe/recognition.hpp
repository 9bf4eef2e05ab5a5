// The pure pieces of a recognition run: the command lines of the sound
// extraction and of the recogniser, where the subtitles go, and how the
// recogniser's progress lines and ffmpeg's failures read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::transcribe {

// Progress phase of every event of the recognition job.
inline constexpr std::string_view kPhase = "transcribe";
// An extracted WAV of fewer bytes holds no sound worth recognising.
inline constexpr std::uintmax_t kMinimumWavBytes = 1000;

inline constexpr std::string_view kNoSound = "这个文件里没有可以识别的声音";

// "<stem>.recognized.srt" beside the media ("speech" when the name has no
// stem). The media path is expected absolute, so the answer is too.
std::filesystem::path transcript_output_path(const std::filesystem::path& media);
// What the recogniser is given as its output base: the path of the SRT it is
// to write without its last extension; the recogniser appends ".srt".
std::filesystem::path recogniser_output_base(const std::filesystem::path& output);
// Where the recogniser writes its SRT: the work file with the extension
// "srt". The subtitles take the output's name from there in one step once
// the recognition succeeded, so a failed or cancelled run leaves an earlier
// file of that name as it was (an older recogniser that ignores the output
// base writes there too).
std::filesystem::path work_side_output_path(const std::filesystem::path& work_file);

// The thread count the recogniser gets: what the system reports, at most 8;
// 4 when it reports nothing (0).
unsigned recogniser_thread_count(unsigned reported);

// ffmpeg's arguments that turn the media's sound into 16 kHz mono PCM.
std::vector<std::string> extraction_arguments(const std::filesystem::path& media,
                                              const std::filesystem::path& work_file);
// whisper-cli's arguments: automatic language, SRT output, progress lines.
std::vector<std::string> recogniser_arguments(const std::filesystem::path& model,
                                              const std::filesystem::path& work_file,
                                              const std::filesystem::path& output_base, unsigned threads);

// The percent of one recogniser output line ("… progress =  35%"), or
// nothing when the line carries none or a number above 100.
std::optional<int> whisper_progress_percent(std::string_view line);
// The progress message of that percent.
std::string recognising_message(int percent);

// The answer for a failed extraction: "已取消" unchanged; a media without a
// sound stream is "这个文件里没有可以识别的声音"; anything else is wrapped.
std::string explain_extraction_failure(std::string_view error);

}  // namespace korvinta::transcribe
