#include "export/export_progress.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace korvinta::exporter {
namespace {

using namespace std::chrono_literals;

std::optional<double> read_float(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return common::parse_double(text);
}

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

std::optional<double> parse_ffmpeg_out_time(std::string_view line) {
  line = common::trim_unicode(line);
  if (line.starts_with("out_time_us=")) {
    const auto us = read_float(common::trim_unicode(line.substr(12)));
    if (!us) return std::nullopt;
    return *us / 1'000'000;
  }
  if (line.starts_with("out_time=")) {
    std::string_view rest = line.substr(9);
    double fields[3];
    for (int i = 0; i < 3; ++i) {
      const size_t colon = rest.find(':');
      if (colon == std::string_view::npos && i < 2) return std::nullopt;
      const auto v = read_float(rest.substr(0, colon));
      if (!v) return std::nullopt;
      fields[i] = *v;
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return fields[0] * 3600 + fields[1] * 60 + fields[2];
  }
  return std::nullopt;
}

std::string format_export_clock(double seconds) {
  const auto whole = common::clamp_to<std::uint64_t>(std::trunc(std::max(seconds, 0.0)));
  if (whole <= 3599) return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
  return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

void parse_ffmpeg_export_progress_line(std::string_view line, ExportProgressState& state) {
  const auto t = parse_ffmpeg_out_time(line);
  if (!t) {
    if (common::trim_unicode(line) == "progress=end") state.emit(100.0, "正在写出文件…");
    return;
  }
  const auto now = state.now();
  if (state.duration && *state.duration > 0) {
    const double percent = *t / *state.duration * 100;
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
