/*
 * Checks what the page sends to the batch commands and registers each one on the command table as
 * a blocking command that passes the checked values on to the BatchService. batch_add's settings
 * go through checked_settings, which reads them, vets the output folder and the reference audio
 * path, and tries the export style as an export request would read it. Ids pass through read_id
 * and policy names through read_existing, so the service only receives positive ids and known
 * policies. application_batch builds the service that every command shares.
 */
#include "batch/commands.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "export/export_request.hpp"
#include "platform/app_folders.hpp"

namespace korvinta::batch {
namespace {

using commands::Record;
using commands::TextKind;

constexpr std::string_view kNoSuchExisting = "已有文件的处理方式只能是 number、replace 或 skip";

// No name means no policy was chosen, so it gives an empty optional rather than a refusal; a name
// existing_from_name does not know, such as "keep", is refused, while "replace" gives
// ExistingFiles::kReplace.
std::expected<std::optional<ExistingFiles>, std::string> read_existing(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto existing = existing_from_name(*name);
  if (!existing) return std::unexpected(std::string(kNoSuchExisting));
  return existing;
}

// Ids arrive signed; zero or a negative id can name no queue item, so it is refused with the same
// text remove_item gives for an unknown id, and only a positive id is converted to unsigned.
std::expected<std::uint64_t, std::string> read_id(std::int64_t id) {
  if (id <= 0) return std::unexpected(std::string("队列里没有这个视频"));
  return static_cast<std::uint64_t>(id);
}

// The settings of batch_add: read, their paths given back their bytes and
// refused with a NUL in them, and the export's style as the export reads it.
std::expected<std::pair<BatchSettings, std::optional<ExistingFiles>>, std::string> checked_settings(
    const nlohmann::json& value) {
  auto settings = read_settings(value);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // The bytes are restored first so that the NUL check and the absolute-path test below see the
  // path as the file system will receive it.
  commands::restore_raw_bytes(settings->output_dir, TextKind::kPath);
  if (auto refused = commands::nul_refusal(settings->output_dir, TextKind::kPath)) {
    return std::unexpected(std::string(*refused));
  }
  // Only this view is trimmed, and the stored output_dir keeps its surrounding spaces. A blank
  // folder is refused before a relative one, so "  " asks for a folder while "out/videos" asks for
  // a full path.
  const std::string_view folder = common::trim_unicode(settings->output_dir);
  if (folder.empty()) return std::unexpected(std::string("请先选择输出目录"));
  if (!std::filesystem::path(folder).is_absolute()) return std::unexpected(std::string("请选择完整的输出目录路径"));
  // Each key may be missing, but when present it must be a string; this is what lets refAudio be
  // read with get<std::string> below without throwing.
  for (const char* key : {"voice", "refAudio", "refText"}) {
    const auto found = settings->voice.find(key);
    if (found != settings->voice.end() && !found->is_string()) {
      return std::unexpected(fmt::format("批量设置 `voice.{}` 的值不对", key));
    }
  }
  // Of the three voice values only refAudio is a path, so only it is checked for NUL.
  if (auto ref = settings->voice.find("refAudio"); ref != settings->voice.end()) {
    if (auto refused = commands::nul_refusal(ref->get<std::string>(), TextKind::kPath)) {
      return std::unexpected(std::string(*refused));
    }
  }
  // The style is checked only when the batch exports.
  if (settings->export_video) {
    if (auto refused = export_style_refusal(settings->export_style)) return std::unexpected(std::move(*refused));
  }
  std::optional<ExistingFiles> existing;
  // The policy is read from the raw JSON, not from the read settings. A missing or non-string
  // "existing" leaves it empty, while an unknown name refuses the whole add.
  if (const auto found = value.find("existing"); found != value.end() && found->is_string()) {
    auto read = read_existing(found->get<std::string>());
    if (!read) return std::unexpected(std::move(read.error()));
    existing = *read;
  }
  return std::pair{std::move(*settings), existing};
}

}  // namespace

// Works on a copy, so the caller's style stays unchanged. The two paths are set to empty strings
// so that their absence does not refuse the style, and the request reader then judges only the
// style's own fields. A NUL in any name field is refused afterwards.
std::optional<std::string> export_style_refusal(const nlohmann::json& style) {
  nlohmann::json fields = style;
  fields["videoPath"] = "";
  fields["outputPath"] = "";
  auto request = commands::read_record<exporter::ExportRequest>(fields);
  if (!request) return "导出设置不完整：" + request.error();
  if (auto refused = commands::find_nul_refusal(*request, TextKind::kName)) return std::string(*refused);
  return std::nullopt;
}

// The queue path is a function, so the data folder is created only when the service asks for it,
// and a failure to create it reaches the service as error text.
std::shared_ptr<BatchService> application_batch(std::function<std::shared_ptr<void>(std::string reason)> keep_awake) {
  ServiceOptions options;
  options.queue_file = []() -> std::expected<std::filesystem::path, std::string> {
    auto folder = platform::ensure_app_data_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return *folder / kQueueFileName;
  };
  options.environment = default_environment();
  options.keep_awake = std::move(keep_awake);
  return std::make_shared<BatchService>(std::move(options));
}

// Every command is added with add_blocking and the same WorkerFailure, and each lambda keeps its
// own share of the service.
void register_commands(commands::CommandTable& table, std::shared_ptr<BatchService> service) {
  using namespace commands::arg;
  using commands::args;
  using OptionalText = std::optional<std::string>;
  const commands::WorkerFailure died("{}");

  // A playlist's listing runs yt-dlp: on a worker, outside the job slot.
  table.add_blocking(
      "batch_add", died,
      args(app(), value<std::vector<std::string>>("sources", TextKind::kPath), value<nlohmann::json>("settings"),
           value<OptionalText>("proxy", TextKind::kAddress)),
      [service](const AppHandle& app, const std::vector<std::string>& sources, const nlohmann::json& settings,
                const OptionalText& proxy) -> std::expected<AddResult, std::string> {
        auto checked = checked_settings(settings);
        if (!checked) return std::unexpected(std::move(checked.error()));
        // An absent proxy reaches the service as an empty string.
        return service->add(app, sources, std::move(checked->first), checked->second, proxy.value_or(""));
      });
  table.add_blocking("batch_state", died, args(), [service] { return commands::JsonText{service->state_json()}; });
  table.add_blocking(
      "batch_start", died,
      args(app(), shared_state(), runtime(), value<OptionalText>("existing"),
           value<OptionalText>("proxy", TextKind::kAddress)),
      [service](const AppHandle& app, const commands::SharedJobState& shared, const commands::CommandRuntime& runtime,
                const OptionalText& existing_name, OptionalText proxy) -> std::expected<void, std::string> {
        // An absent name is passed on as no policy; only an unknown name stops the start.
        auto existing = read_existing(existing_name);
        if (!existing) return std::unexpected(std::move(existing.error()));
        return service->start(app, shared.state, runtime.blocking, *existing, std::move(proxy));
      });
  table.add_blocking("batch_pause", died, args(app(), state()),
                     [service](const AppHandle& app, JobState& state) { service->pause(app, state); });
  table.add_blocking(
      "batch_continue", died,
      args(app(), shared_state(), runtime(), value<std::optional<std::int64_t>>("id"),
           value<OptionalText>("proxy", TextKind::kAddress)),
      [service](const AppHandle& app, const commands::SharedJobState& shared, const commands::CommandRuntime& runtime,
                std::optional<std::int64_t> id, OptionalText proxy) -> std::expected<void, std::string> {
        // Without an id the service is given no item; a given id must still be positive.
        std::optional<std::uint64_t> which;
        if (id) {
          auto read = read_id(*id);
          if (!read) return std::unexpected(std::move(read.error()));
          which = *read;
        }
        return service->continue_batch(app, shared.state, runtime.blocking, which, std::move(proxy));
      });
  table.add_blocking(
      "batch_retry", died, args(app(), shared_state(), runtime(), value<std::int64_t>("id")),
      [service](const AppHandle& app, const commands::SharedJobState& shared, const commands::CommandRuntime& runtime,
                std::int64_t id) -> std::expected<void, std::string> {
        auto read = read_id(id);
        if (!read) return std::unexpected(std::move(read.error()));
        return service->retry(app, shared.state, runtime.blocking, *read);
      });
  table.add_blocking("batch_remove", died, args(app(), value<std::int64_t>("id")),
                     [service](const AppHandle& app, std::int64_t id) -> std::expected<void, std::string> {
                       auto read = read_id(id);
                       if (!read) return std::unexpected(std::move(read.error()));
                       return service->remove(app, *read);
                     });
}

}  // namespace korvinta::batch
