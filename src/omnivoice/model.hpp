// The OmniVoice model: downloaded into the voice folder's model cache by
// prefetch.py (the installer's model step), and checked against the model
// hub by the job of `check_omnivoice_model`, which records the source that
// answered in "installed.json".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "process/job_slot.hpp"
#include "process/runner.hpp"

namespace korvinta::omnivoice {

inline constexpr std::string_view kPrefetchScriptName = "prefetch.py";

// Where the model comes from: the official hub and its mirror (build
// settings, which a test build may move).
struct HubAddresses {
  std::string official;
  std::string mirror;
};
HubAddresses hub_addresses();

// left/right x 100 for the first white-space separated part "left/right"
// whose two sides are decimal numbers with right above 0; otherwise none.
std::optional<double> parse_fraction_percent(std::string_view text);

// What the script's lines leave behind.
struct ModelLineState {
  std::string endpoint;              // the last KV_ENDPOINT
  std::optional<bool> updated;       // the check's KV_RESULT
  std::optional<std::string> error;  // the last KV_ERROR, shown in place of the runner's text
};

// The line handlers of the two runs (lines of either stream, trimmed):
// "KV_STATUS " sends progress with the fraction's percent, "KV_ENDPOINT "
// replaces the endpoint, and in a check "KV_RESULT " sets the result (true
// only for exactly "KV_RESULT updated").
void parse_model_download_line(const AppHandle& app, std::string_view line, ModelLineState& state);
void parse_model_check_line(const AppHandle& app, std::string_view line, ModelLineState& state);

// The command that runs the script with `interpreter` (argument "check" for
// a check), in the voice environment, with the hub addresses.
process::Command prefetch_command(const std::filesystem::path& interpreter, const std::filesystem::path& home,
                                  const std::optional<std::string>& proxy, const HubAddresses& hubs, bool check);

// The installer's model step: the endpoint that served the model ("" for the
// official hub) or the error text.
std::expected<std::string, std::string> prefetch_omnivoice_model(const std::filesystem::path& interpreter,
                                                                 const std::filesystem::path& home,
                                                                 const std::optional<std::string>& proxy,
                                                                 JobState& state, const AppHandle& app);

// The body of `check_omnivoice_model`, run inside the job slot: whether a
// newer model was fetched.
std::expected<bool, std::string> check_omnivoice_model_job(const AppHandle& app, JobState& state,
                                                           std::string_view proxy_text);

}  // namespace korvinta::omnivoice
