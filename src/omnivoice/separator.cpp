/*
 * Installs and locates the voice separator. Its source, a URL, a pinned sum and a size, comes from
 * build settings. Installation pip-installs the package with uv into the environment, fetches the
 * model into the separator folder with the pinned sum verified, proves the package imports, and
 * only then writes a marker naming the model file and its sum. installed_separator_model accepts
 * an install only when the environment's interpreter exists, the marker parses, its sum equals the
 * current pinned sum and the named file exists.
 */
#include "omnivoice/separator.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "common/build_settings.hpp"
#include "common/crypto.hpp"
#include "common/job_control.hpp"
#include "common/json.hpp"
#include "common/numbers.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "net/download.hpp"
#include "net/proxy.hpp"
#include "net/verified_download.hpp"
#include "omnivoice/installer.hpp"
#include "omnivoice/settings.hpp"
#include "process/runner.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// A larger marker is not read, so the separator counts as not installed.
constexpr std::size_t kSeparatorMarkerSizeLimit = 64 * 1024;
// Importing what the separation script imports proves the package usable.
constexpr std::string_view kImportProbe = "import demucs.apply, demucs.states";
constexpr std::string_view kPackageMessage = "正在安装人声分离组件…";

// A plain file name, nothing that leads out of the folder.
bool is_plain_name(std::string_view name) {
  // Rejects names that would lead out of the folder, such as ".." or a name with "/", and names
  // with a NUL, which would be cut short as a C path.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The model's download: into its file, under a cap just above its size,
// with the installer's limits, progress and texts.
net::DownloadRequest model_request(const AppHandle& app, JobState& state, const std::optional<std::string>& proxy,
                                   const SeparatorSource& source, const fs::path& target) {
  net::DownloadRequest request =
      voice_download_request(state.control(), proxy, source.url, std::string(kSeparatorModelLabel));
  // The cap is the announced size plus 1 MiB (1 << 20); if the size setting is 0 the cap is just 1
  // MiB.
  request.max_bytes = source.bytes + (1 << 20);
  // This replaces the kUvTotalTimeout total that voice_download_request set.
  request.total_timeout = std::chrono::hours(1);  // 80 MB over a slow line
  request.target = target;
  report_download_progress(request, app, std::string(kSeparatorModelLabel));
  return request;
}

// The model in place: kept when the file there has the pinned sum, else
// fetched into its place through the verified download.
std::expected<fs::path, std::string> ensure_model(const AppHandle& app, JobState& state,
                                                  const std::optional<std::string>& proxy, const fs::path& home,
                                                  const SeparatorSource& source) {
  if (source.sha256.empty()) return std::unexpected(std::string(kSeparatorNoSumText));
  // The file keeps the last part of its URL as its name, and the marker later records that name.
  const std::string name = net::url_file_name(source.url);
  if (!is_plain_name(name)) return std::unexpected("下载" + std::string(kSeparatorModelLabel) + "失败：地址无效");
  const fs::path dir = home / kSeparatorFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("无法保存" + std::string(kSeparatorModelLabel) + "：" + ec.message());
  const fs::path model = dir / name;
  // A file already there with the right sum is reused, so a reinstall after the marker was removed
  // skips the download; the check reads the whole file.
  if (fs::is_regular_file(model, ec) && common::file_sha256_hex(model) == source.sha256) return model;

  progress(app, std::nullopt, "正在下载" + std::string(kSeparatorModelLabel) + "…");
  net::VerifiedDownload download{.request = model_request(app, state, proxy, source, model),
                                 .sha256 = {.pinned = source.sha256}};
  if (auto fetched = net::download_verified(download); !fetched) return std::unexpected(std::move(fetched.error()));
  return model;
}

}  // namespace

SeparatorSource separator_source() {
  SeparatorSource source;
  source.url = common::build_setting(settings::kUrlSeparator, "KORVINTA_TEST_URL_SEPARATOR");
  // The pinned sum is lowercased before it is compared with the sums of the marker and the model
  // file.
  source.sha256 =
      common::ascii_lower(common::build_setting(settings::kSha256Separator, "KORVINTA_TEST_SHA256_SEPARATOR"));
  // A missing or non-numeric size becomes 0.
  source.bytes = common::parse_integer<std::uint64_t>(
                     common::build_setting(settings::kSeparatorBytes, "KORVINTA_TEST_SEPARATOR_BYTES"))
                     .value_or(0);
  return source;
}

std::optional<SeparatorMarker> parse_separator_marker(std::string_view text) {
  // The parse is strict; both keys must be strings, other keys are ignored, and the file must be a
  // plain name so the marker cannot point outside the folder.
  const auto document = common::parse_json_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto file = document->find("file");
  const auto sha256 = document->find("sha256");
  if (file == document->end() || sha256 == document->end() || !file->is_string() || !sha256->is_string()) {
    return std::nullopt;
  }
  SeparatorMarker marker{file->get<std::string>(), sha256->get<std::string>()};
  if (!is_plain_name(marker.file)) return std::nullopt;
  return marker;
}

std::string render_separator_marker(const SeparatorMarker& marker) {
  // ordered_json keeps "file" before "sha256"; the replace handler writes invalid UTF-8 as U+FFFD
  // instead of throwing.
  nlohmann::ordered_json out;
  out["file"] = marker.file;
  out["sha256"] = marker.sha256;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<fs::path> installed_separator_model(const fs::path& home) {
  // Without the environment's interpreter the separator counts as missing even if its files
  // remain.
  if (!venv_python_path(home)) return std::nullopt;
  const fs::path dir = home / kSeparatorFolder;
  const auto text = common::read_small_file(dir / kSeparatorMarkerName, kSeparatorMarkerSizeLimit);
  if (!text) return std::nullopt;
  const auto marker = parse_separator_marker(*text);
  const SeparatorSource source = separator_source();
  // A build with a different pinned sum makes an older install count as missing, which leads to a
  // reinstall.
  if (!marker || source.sha256.empty() || marker->sha256 != source.sha256) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(dir / marker->file, ec)) return std::nullopt;
  return dir / marker->file;
}

std::expected<void, std::string> remove_separator_marker(const fs::path& home) {
  std::error_code ec;
  // Removing a marker that is not there is not an error.
  fs::remove(home / kSeparatorFolder / kSeparatorMarkerName, ec);
  if (ec) return std::unexpected("无法记录安装结果：" + ec.message());
  return {};
}

std::expected<OmnivoiceStatus, std::string> run_install_separator_command(const AppHandle& app, JobState& state,
                                                                          std::string_view proxy_text) {
  const auto environment = installed_environment();
  if (!environment) return std::unexpected(environment.error());
  const fs::path& home = environment->home;
  const fs::path& interpreter = environment->interpreter;
  auto proxy = net::optional_proxy(proxy_text);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  // Already installed: nothing is downloaded and uv is not run.
  if (installed_separator_model(home)) {
    progress(app, 100.0, "人声分离已安装");
    return omnivoice_status_of(home);
  }
  const SeparatorSource source = separator_source();
  // Checked before anything is installed: without a sum nothing is fetched.
  if (source.sha256.empty()) return std::unexpected(std::string(kSeparatorNoSumText));
  // The marker goes before anything changes, so a failure or cancel midway leaves the separator
  // reported as not installed.
  if (auto forgotten = remove_separator_marker(home); !forgotten) return std::unexpected(forgotten.error());

  progress(app, std::nullopt, kPackageMessage);
  // "--python" makes uv install into the environment's interpreter.
  if (auto step =
          run_uv_step(home, {"pip", "install", "--python", interpreter.string(), std::string(kSeparatorPackage)},
                      *proxy, state, app, kPackageMessage);
      !step) {
    return std::unexpected(std::move(step.error()));
  }
  auto model = ensure_model(app, state, *proxy, home, source);
  if (!model) return std::unexpected(std::move(model.error()));

  progress(app, std::nullopt, "正在检查人声分离组件…");
  process::Command probe;
  probe.program = interpreter.string();
  probe.args = {"-c", std::string(kImportProbe)};
  configure_python_env(probe, home, *proxy);
  if (auto imported = process::run_process_captured(probe, state); !imported) {
    // A cancel passes through unchanged and is not reported as a load failure.
    if (imported.error() == common::kCancelledText) return std::unexpected(std::move(imported.error()));
    return std::unexpected("人声分离组件装好了，但无法载入：" + imported.error());
  }
  // The marker holds only the file's name; its folder is always kSeparatorFolder.
  const std::string marker = render_separator_marker({model->filename().string(), source.sha256});
  if (auto written = files::write_file_atomic(home / kSeparatorFolder / kSeparatorMarkerName, marker); !written) {
    return std::unexpected("无法记录安装结果：" + written.error());
  }
  progress(app, 100.0, "人声分离已安装");
  return omnivoice_status_of(home);
}

}  // namespace korvinta::omnivoice
