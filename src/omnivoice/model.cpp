/*
 * Runs the model script with the environment's interpreter in two modes: a download during
 * installation and a later check against the hub. Both write the script into the voice folder
 * first, build the same command with both hub addresses, and feed every output line to a handler
 * that fills a ModelLineState. That state becomes the result: the endpoint that answered, recorded
 * as "" for the official hub, and for a check whether the model was updated. On failure the
 * script's last KV_ERROR text replaces the runner's text unless the run was cancelled.
 */
#include "omnivoice/model.hpp"

#include "common/build_settings.hpp"
#include "common/job_control.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "net/proxy.hpp"
#include "omnivoice/environment.hpp"
#include "omnivoice/scripts.hpp"
#include "omnivoice/settings.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// Each prefix includes its trailing space, so a trimmed line holding only the bare word matches
// none of them.
constexpr std::string_view kStatusPrefix = "KV_STATUS ";
constexpr std::string_view kEndpointPrefix = "KV_ENDPOINT ";
constexpr std::string_view kResultPrefix = "KV_RESULT ";

// Only these six ASCII characters split parts; any other byte, including those of multibyte UTF-8
// spaces, stays inside a part.
bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The lines both runs understand; true when the line was one of them.
bool handle_common_line(const AppHandle& app, std::string_view trimmed, ModelLineState& state) {
  // Example: "KV_STATUS 下载中 3/4" sends 75 with the message "下载中 3/4"; a message without a usable
  // fraction sends progress with no percent.
  if (trimmed.starts_with(kStatusPrefix)) {
    const std::string_view message = trimmed.substr(kStatusPrefix.size());
    process::emit_job_progress(app, kPhase, parse_fraction_percent(message), message);
    return true;
  }
  if (trimmed.starts_with(kEndpointPrefix)) {
    state.endpoint = std::string(trimmed.substr(kEndpointPrefix.size()));
    return true;
  }
  // This check comes after the other two prefixes, so a line starting with one of them is never
  // read as an error.
  if (auto error = script_error_line(trimmed)) {
    state.error = std::move(error);
    return true;
  }
  return false;
}

// A failed run's text: an unexpected error of the script as it worded it.
std::string run_error_text(std::string runner_error, const ModelLineState& lines) {
  // On cancel the runner's cancel text wins even if the interrupted script printed an error, so
  // the user sees a cancel and not a failure.
  if (runner_error != common::kCancelledText && lines.error) return *lines.error;
  return runner_error;
}

// The official hub is recorded as "".
std::string recorded_endpoint(std::string endpoint, const HubAddresses& hubs) {
  // The comparison is exact; a mirror or any other address is kept as the script printed it, and a
  // run that printed no KV_ENDPOINT records "".
  if (endpoint == hubs.official) return {};
  return endpoint;
}

// The script is rewritten from the copy carried in the program before every run; failure_prefix
// lets each caller name what it was writing.
std::expected<void, std::string> write_script(const fs::path& home, std::string_view failure_prefix) {
  auto written = files::write_file_atomic(home / kPrefetchScriptName, prefetch_script());
  if (!written) return std::unexpected(std::string(failure_prefix) + written.error());
  return {};
}

}  // namespace

HubAddresses hub_addresses() {
  return {common::build_setting(settings::kUrlHub, "KORVINTA_TEST_URL_HUB"),
          common::build_setting(settings::kUrlHubMirror, "KORVINTA_TEST_URL_HUB_MIRROR")};
}

// Example: "12.5/50 MB" splits into "12.5/50" and "MB", and the first gives 25. A part whose sides
// do not parse or whose right side is 0, such as "3/0", is skipped and the scan goes on.
std::optional<double> parse_fraction_percent(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_ascii_blank(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !is_ascii_blank(text[end])) ++end;
    const std::string_view part = text.substr(at, end - at);
    // Moving to the part's end lets the next pass skip the blanks that follow; the loop ends once
    // the text is used up.
    at = end;
    const size_t slash = part.find('/');
    if (slash == std::string_view::npos) continue;
    const auto left = common::parse_double(part.substr(0, slash));
    const auto right = common::parse_double(part.substr(slash + 1));
    if (left && right && *right > 0) return *left / *right * 100.0;
  }
  return std::nullopt;
}

// Download runs ignore KV_RESULT, so the handler's true/false is not needed here.
void parse_model_download_line(const AppHandle& app, std::string_view line, ModelLineState& state) {
  handle_common_line(app, common::trim_unicode(line), state);
}

void parse_model_check_line(const AppHandle& app, std::string_view line, ModelLineState& state) {
  const std::string_view trimmed = common::trim_unicode(line);
  if (handle_common_line(app, trimmed, state)) return;
  // Any KV_RESULT line sets the result, and the last one wins: exactly "KV_RESULT updated" gives
  // true, any other word gives false.
  if (trimmed.starts_with(kResultPrefix)) state.updated = trimmed == "KV_RESULT updated";
}

process::Command prefetch_command(const fs::path& interpreter, const fs::path& home,
                                  const std::optional<std::string>& proxy, const HubAddresses& hubs, bool check) {
  process::Command command;
  command.program = interpreter.string();
  command.args = {(home / kPrefetchScriptName).string()};
  // The script reads "check" as its only argument; a download run passes just the script's path.
  if (check) command.args.emplace_back("check");
  configure_python_env(command, home, proxy);
  // The hub addresses are added after configure_python_env has set up the command's environment.
  command.env.emplace_back("KORVINTA_HUB_ENDPOINT", hubs.official);
  command.env.emplace_back("KORVINTA_HUB_MIRROR_ENDPOINT", hubs.mirror);
  return command;
}

std::expected<std::string, std::string> prefetch_omnivoice_model(const fs::path& interpreter, const fs::path& home,
                                                                 const std::optional<std::string>& proxy,
                                                                 JobState& state, const AppHandle& app) {
  if (auto written = write_script(home, "无法写入下载脚本："); !written) return std::unexpected(written.error());
  const HubAddresses hubs = hub_addresses();
  ModelLineState lines;
  auto run = process::run_process_streaming(
      prefetch_command(interpreter, home, proxy, hubs, false), state,
      [&](process::Stream, std::string_view line) { parse_model_download_line(app, line, lines); },
      process::StdoutCapture::kTail);
  if (!run) return std::unexpected(run_error_text(std::move(run.error()), lines));
  return recorded_endpoint(std::move(lines.endpoint), hubs);
}

std::expected<bool, std::string> check_omnivoice_model_job(const AppHandle& app, JobState& state,
                                                           std::string_view proxy_text) {
  const auto environment = installed_environment();
  if (!environment) return std::unexpected(environment.error());
  const fs::path& home = environment->home;
  // An invalid proxy text fails the job before anything is written or run.
  auto proxy = net::optional_proxy(proxy_text);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  process::emit_job_progress(app, kPhase, std::nullopt, "正在检查语音模型…");
  if (auto written = write_script(home, "无法写入检查脚本："); !written) return std::unexpected(written.error());
  const HubAddresses hubs = hub_addresses();
  ModelLineState lines;
  auto run = process::run_process_streaming(
      prefetch_command(environment->interpreter, home, *proxy, hubs, true), state,
      [&](process::Stream, std::string_view line) { parse_model_check_line(app, line, lines); },
      process::StdoutCapture::kTail);
  if (!run) return std::unexpected(run_error_text(std::move(run.error()), lines));
  // A run that exits normally but never printed KV_RESULT counts as a failure.
  if (!lines.updated) return std::unexpected(std::string("没有收到模型检查结果"));
  const std::string endpoint = recorded_endpoint(std::move(lines.endpoint), hubs);
  // The marker is rewritten only when one can be read, keeping its device and replacing the
  // endpoint; with no readable marker the result is still returned.
  if (auto marker = read_install_marker(home)) {
    if (auto written = write_install_marker(home, marker->device, endpoint); !written)
      return std::unexpected(written.error());
  }
  const bool updated = *lines.updated;
  process::emit_job_progress(app, kPhase, 100.0, updated ? "语音模型已更新" : "语音模型已是最新");
  return updated;
}

}  // namespace korvinta::omnivoice
