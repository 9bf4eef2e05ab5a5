/*
 * Keeps the voice folder's state on disk and reads it back. It locates the folder, finds the
 * virtual environment's interpreter, and reads, writes or removes the install marker. It also
 * gives every child process the same environment variables. The environment counts as installed
 * only when both the interpreter and a readable marker exist. Each call reads these afresh from
 * disk, and nothing is cached between calls.
 */
#include "omnivoice/environment.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/json.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "net/proxy.hpp"
#include "omnivoice/separator.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// A marker is a few dozen bytes; anything far larger is no marker.
constexpr std::uintmax_t kMarkerSizeLimit = 64 * 1024;

}  // namespace

// Every voice job reports under the one phase kPhase, so all of their messages land in the same
// progress stream.
void progress(const AppHandle& app, std::optional<double> percent, std::string_view message) {
  process::emit_job_progress(app, kPhase, percent, message);
}

constexpr std::string_view kVoiceFolder = "omnivoice";

// Only builds the path; the folder may not exist. ensure_voice_home below creates it when missing.
std::expected<fs::path, std::string> voice_home() { return platform::app_subfolder(kVoiceFolder); }
std::expected<fs::path, std::string> ensure_voice_home() { return platform::ensure_app_subfolder(kVoiceFolder); }

std::optional<fs::path> venv_python_path(const fs::path& home) {
  fs::path python = home / "venv" / "bin" / "python";
  std::error_code ec;
  // is_regular_file follows symbolic links, so a link to a regular file passes. Any error reading
  // the entry makes it count as missing.
  if (!fs::is_regular_file(python, ec) || ec) return std::nullopt;
  return python;
}

std::optional<InstallMarker> parse_install_marker(std::string_view text) {
  // Only JSON's four blanks may stand before the value (the reader would
  // also skip a byte-order mark); strict parsing allows nothing but them after it.
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Empty or all-blank text gives npos and no marker. A bare string or number is turned away here,
  // before it is parsed.
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return std::nullopt;
  // The predicate is true only for "device" and "endpoint" at the top level (an empty place).
  // Strict parsing receives it together with the text.
  const auto document = common::parse_json_strict(text, [](common::JsonPlace place, std::string_view key) {
    return place.empty() && (key == "device" || key == "endpoint");
  });
  if (!document) return std::nullopt;
  const nlohmann::json& parsed = *document;
  InstallMarker marker;
  if (parsed.is_object()) {
    // "device" is required. "endpoint" may be absent, in which case it keeps its empty default,
    // meaning the official hub.
    if (!parsed.contains("device")) return std::nullopt;
    const auto& device = parsed.at("device");
    if (!device.is_string()) return std::nullopt;
    marker.device = device.get<std::string>();
    if (auto endpoint = parsed.find("endpoint"); endpoint != parsed.end()) {
      if (!endpoint->is_string()) return std::nullopt;
      marker.endpoint = endpoint->get<std::string>();
    }
    return marker;
  }
  if (parsed.is_array()) {
    // An array must hold one or two elements. For example, ["cpu"] gives device "cpu" with an
    // empty endpoint, while ["cuda", "x"] also sets the endpoint to "x".
    if (parsed.empty() || parsed.size() > 2) return std::nullopt;
    for (const auto& element : parsed) {
      if (!element.is_string()) return std::nullopt;
    }
    // Every element was checked to be a string above, so these get calls cannot throw.
    marker.device = parsed[0].get<std::string>();
    if (parsed.size() == 2) marker.endpoint = parsed[1].get<std::string>();
    return marker;
  }
  return std::nullopt;
}

std::string render_install_marker(const InstallMarker& marker) {
  // ordered_json keeps "device" before "endpoint". Both keys are always written, even when the
  // endpoint is empty.
  nlohmann::ordered_json out;
  out["device"] = marker.device;
  out["endpoint"] = marker.endpoint;
  // Output is compact and non-ASCII is left unescaped. The replace handler writes invalid UTF-8 as
  // U+FFFD instead of throwing, so rendering never fails.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<InstallMarker> read_install_marker(const fs::path& home) {
  const fs::path file = home / kMarkerName;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  // A marker larger than 64 KiB, or one whose size cannot be read, counts as absent.
  if (ec || size > kMarkerSizeLimit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps only the bytes actually read, which matters if the file shrank between file_size and
  // read.
  text.resize(static_cast<size_t>(in.gcount()));
  return parse_install_marker(text);
}

std::expected<void, std::string> write_install_marker(const fs::path& home, std::string_view device,
                                                      std::string_view endpoint) {
  const std::string text = render_install_marker({std::string(device), std::string(endpoint)});
  // Written atomically, so a reader sees either the old marker whole or the new one whole.
  auto written = files::write_file_atomic(home / kMarkerName, text);
  if (!written) return std::unexpected("无法记录安装结果：" + written.error());
  return {};
}

std::expected<void, std::string> remove_install_marker(const fs::path& home) {
  std::error_code ec;
  // std::filesystem::remove on a missing file returns false without setting ec, so an absent
  // marker is success.
  fs::remove(home / kMarkerName, ec);
  if (ec) return std::unexpected("无法记录安装结果：" + ec.message());
  return {};
}

void configure_python_env(process::Command& command, const fs::path& home, const std::optional<std::string>& proxy) {
  // Appends name/value pairs to command.env and never replaces an earlier pair.
  auto set = [&](std::string name, std::string value) { command.env.emplace_back(std::move(name), std::move(value)); };
  set("UV_PYTHON_INSTALL_DIR", (home / "python").string());
  set("UV_CACHE_DIR", (home / "cache").string());
  set("UV_LINK_MODE", "copy");
  set("PYTHONUTF8", "1");
  set("PYTHONUNBUFFERED", "1");
  set("PYTHONIOENCODING", "utf-8");
  set("HF_HOME", (home / "hf").string());
  set("HUGGINGFACE_HUB_CACHE", (home / "hf" / "hub").string());
  set("HF_HUB_DISABLE_TELEMETRY", "1");
  if (auto marker = read_install_marker(home); marker && marker->endpoint.starts_with("https://")) {
    set("HF_ENDPOINT", marker->endpoint);
  }
  if (proxy) {
    // The same proxy goes into five variable names, in both upper and lower case, so tools reading
    // either spelling see it.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy"}) set(name, *proxy);
  }
  // A folder the user picked (or started the application from) could hold a
  // uv.toml, a pyproject.toml or Python modules that `python -c` would import
  // first: the children run in the voice folder instead.
  command.working_dir = home;
}

OmnivoiceStatus omnivoice_status_of(const fs::path& home) {
  const auto marker = read_install_marker(home);
  const auto python = venv_python_path(home);
  // Both parts are needed. An interpreter without a marker reads as not installed, though device
  // stays empty as well.
  const bool installed = python.has_value() && marker.has_value();
  // The separator is reported only for an installed environment. The home path is sanitized so it
  // is valid UTF-8 for JSON.
  return {installed, marker ? marker->device : std::string(), common::sanitize_utf8(home.string()),
          installed && installed_separator_model(home).has_value(), separator_source().bytes};
}

std::expected<InstalledEnvironment, std::string> installed_environment() {
  auto home = voice_home();
  if (!home) return std::unexpected(home.error());
  const auto interpreter = venv_python_path(*home);
  // Both the interpreter and the marker are checked afresh. A missing one gives the request to
  // install first.
  if (!interpreter || !read_install_marker(*home)) return std::unexpected(std::string("请先安装 OmniVoice"));
  return InstalledEnvironment{std::move(*home), *interpreter};
}

OmnivoiceStatus omnivoice_status() {
  const auto home = voice_home();
  // When the folder cannot be resolved, the default status is returned: not installed, with empty
  // fields.
  if (!home) return {};
  return omnivoice_status_of(*home);
}

// The JSON keys mirror the struct's fields, with separator_bytes sent as "separatorBytes".
commands::Record to_json(const OmnivoiceStatus& status) {
  return commands::Record{{"installed", status.installed},
                          {"device", status.device},
                          {"home", status.home},
                          {"separator", status.separator},
                          {"separatorBytes", status.separator_bytes}};
}

}  // namespace korvinta::omnivoice
