// ffmpeg's "-progress pipe:1" lines turned into job-progress events of the
// export: a percentage of the duration when it is known, the elapsed media
// time otherwise, and a last event when ffmpeg reports the end.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::exporter {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
// Sends one export progress event (phase "export").
using ExportProgressEmit = std::function<void(std::optional<double> percent, std::string message)>;

struct ExportProgressState {
  std::optional<double> duration;
  double last_percent = -100;
  std::chrono::steady_clock::time_point last_report;
  ExportProgressEmit emit;
  SteadyClock now;
};

// A state whose first time line is always reported: the last report lies one
// second before now and the last percent at -100.
ExportProgressState make_export_progress_state(std::optional<double> duration, ExportProgressEmit emit,
                                               SteadyClock now = std::chrono::steady_clock::now);

// "mm:ss" up to 59:59, else "h:mm:ss"; negative times read as 0.
std::string format_export_clock(double seconds);

// Handles one output line of either stream; sends at most one event, at most
// one per 300 ms (and, with a duration, per percentage point), except the
// final "progress=end".
void parse_ffmpeg_export_progress_line(std::string_view line, ExportProgressState& state);

}  // namespace korvinta::exporter
