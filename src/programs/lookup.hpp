// Which yt-dlp, ffmpeg and ffprobe are run: the user's choice in
// "config.json", then the search path, then the tools folder; only
// executables count. Nothing is cached, so a tool installed or chosen a
// moment ago is found at once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"

namespace korvinta::programs {

struct FfmpegPaths {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};

// The first executable named `name` in a folder of PATH (an empty entry is
// the current folder), as an absolute path. Every lookup here answers
// absolute paths.
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  const platform::EnvReader& env = platform::process_env());

std::optional<std::filesystem::path> find_ytdlp(const platform::EnvReader& env = platform::process_env());

// The ffprobe beside `ffmpeg`, else one on PATH.
std::optional<FfmpegPaths> pair_with_ffprobe(const std::filesystem::path& ffmpeg,
                                             const platform::EnvReader& env = platform::process_env());

// A source counts only when its ffmpeg can be paired with an ffprobe.
std::optional<FfmpegPaths> find_ffmpeg(const platform::EnvReader& env = platform::process_env());

// find_ffmpeg, or the missing-tools text.
std::expected<FfmpegPaths, std::string> require_ffmpeg(const platform::EnvReader& env = platform::process_env());

// Only a tool that hangs should run into this limit. yt-dlp is a Python
// program: its "--version" imports the whole package first, which takes a
// few seconds on a busy machine (up to 19 s here while other work loaded every
// core), and a probe cut short reports an installed tool as missing. The
// probes run off the window's thread, so a long limit only delays the status
// of a tool that never answers.
inline constexpr std::chrono::milliseconds kVersionTimeLimit{60'000};

// The version word of a tool's first output line: after "ffmpeg version " the
// next word up to its first "-"; otherwise the first word, at most 40
// characters. Nothing for an empty first line.
std::optional<std::string> version_from_output(std::string_view stdout_bytes);

// Runs `exe args…` under a time limit and reads its version; nothing when it
// cannot start, runs too long or prints no first line on stdout.
std::optional<std::string> tool_version(const std::filesystem::path& exe, std::vector<std::string> args,
                                        std::chrono::milliseconds time_limit = kVersionTimeLimit);

}  // namespace korvinta::programs
