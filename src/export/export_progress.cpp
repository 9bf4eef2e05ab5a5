/*
 * Turns each ffmpeg output line into at most one progress event through the state's emit callback,
 * reading time through the state's own now function. make_export_progress_state must come first:
 * it backdates last_report one second so the first time line clears the 300 ms gate; each emitted
 * event then moves last_report, and with a duration last_percent too.
 */
#include "export/export_progress.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/numbers.hpp"
#include "common/text.hpp"
#include "media/output_check.hpp"

namespace korvinta::exporter {
namespace {

using namespace std::chrono_literals;

bool throttle_passed(const ExportProgressState& state, std::chrono::steady_clock::time_point now) {
  return now - state.last_report >= 300ms;
}

}  // namespace

ExportProgressState make_export_progress_state(std::optional<double> duration, ExportProgressEmit emit,
                                               SteadyClock now) {
  ExportProgressState state{duration, -100, {}, std::move(emit), std::move(now)};
  state.last_report = state.now() - 1s;
  return state;
}

std::string format_export_clock(double seconds) {
  // Negative and fractional seconds become whole seconds before the split: 3725.9 gives 3725,
  // shown as "1:02:05".
  const auto whole = common::clamp_to<std::uint64_t>(std::trunc(std::max(seconds, 0.0)));
  if (whole <= 3599) return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
  return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

void parse_ffmpeg_export_progress_line(std::string_view line, ExportProgressState& state) {
  const auto t = media::parse_ffmpeg_out_time(line);
  if (!t) {
    if (common::trim_unicode(line) == "progress=end") state.emit(100.0, "正在写出文件…");
    return;
  }
  const auto now = state.now();
  if (state.duration && *state.duration > 0) {
    const double percent = *t / *state.duration * 100;
    // The negated test also drops a NaN percent; with a 200 s duration, 50 s gives 25, sent only
    // when at least one point away from the last sent and 300 ms later.
    if (!(std::abs(percent - state.last_percent) >= 1) || !throttle_passed(state, now)) return;
    state.last_percent = percent;
    state.last_report = now;
    state.emit(percent, fmt::format("正在导出 {}%", common::format_fixed(percent, 0)));
    return;
  }
  if (!throttle_passed(state, now)) return;
  state.last_report = now;
  state.emit(std::nullopt, fmt::format("正在导出 {}", format_export_clock(*t)));
}

}  // namespace korvinta::exporter
