#include "account/device.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "common/crypto.hpp"
#include "common/hex.hpp"
#include "common/lines.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "platform/app_folders.hpp"

namespace korvinta::account {

namespace {

constexpr std::size_t kOsReleaseCap = 64 * 1024;
constexpr std::size_t kIdFileCap = 1024;
constexpr std::string_view kFallbackIdName = "device-id";

// The value part of an os-release line, unquoted as the shell would.
std::string unquote_os_release(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size() &&
          std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
        ++i;
      }
      out.push_back(raw[i]);
    }
    return out;
  }
  return std::string(raw);
}

}  // namespace

nlohmann::json device_info_json(const DeviceInfo& info) {
  return nlohmann::json{
      {"appVersion", kAppVersion}, {"deviceId", info.device_id}, {"deviceName", info.device_name}, {"os", info.os}};
}

std::string device_name_from(std::optional<std::string_view> host_name) {
  if (!host_name || !common::is_valid_utf8(*host_name) || common::is_blank(*host_name)) return "Unknown";
  return std::string(*host_name);
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  for (const std::string_view line : common::lines(text, common::CarriageReturn::kDroppedAtLineEnd)) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    return unquote_os_release(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::string os_description_from(std::optional<std::string_view> os_release, std::string_view machine) {
  std::string name = "Linux";
  if (os_release) {
    if (auto pretty = os_release_value(*os_release, "PRETTY_NAME"); pretty && !common::is_blank(*pretty)) {
      name = common::sanitize_utf8(common::trim_unicode(*pretty));
    }
  }
  return name + " " + std::string(machine);
}

std::string device_id_from_machine_id(std::string_view machine_id) {
  return common::sha256_hex("korvinta device id\n" + std::string(machine_id));
}

DeviceSources system_device_sources() {
  DeviceSources sources;
  sources.host_name = []() -> std::optional<std::string> {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
  };
  sources.os_release_files = {"/etc/os-release", "/usr/lib/os-release"};
  sources.machine = []() -> std::string {
    struct utsname names {};
    if (::uname(&names) != 0) return "unknown";
    return names.machine;
  };
  sources.machine_id_files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  sources.fallback_id_file = []() -> std::filesystem::path {
    auto folder = platform::ensure_app_data_dir();
    return folder ? *folder / kFallbackIdName : std::filesystem::path();
  };
  return sources;
}

DeviceInfo DeviceInfoReader::read() {
  DeviceInfo info;
  info.device_id = device_id();
  info.device_name = device_name();
  std::optional<std::string> os_release;
  for (const auto& file : sources_.os_release_files) {
    if ((os_release = common::read_small_file(file, kOsReleaseCap))) break;
  }
  info.os = os_description_from(os_release, sources_.machine ? sources_.machine() : "unknown");
  return info;
}

std::string DeviceInfoReader::device_name() {
  return device_name_from(sources_.host_name ? sources_.host_name() : std::nullopt);
}

std::string DeviceInfoReader::device_id() {
  std::lock_guard lock(id_mutex_);
  if (!id_) id_ = device_id_from_machine_id(read_device_id());
  return *id_;
}

// The machine id, else the kept random id, else a new random one (kept when
// it can be written; in any case stable for this run).
std::string DeviceInfoReader::read_device_id() {
  if (auto id = common::read_machine_id_file(sources_.machine_id_files)) return *id;
  const std::filesystem::path kept = sources_.fallback_id_file ? sources_.fallback_id_file() : std::filesystem::path();
  if (!kept.empty()) {
    if (auto text = common::read_small_file(kept, kIdFileCap)) {
      if (auto id = read_machine_id(*text)) return *id;
    }
  }
  const std::string fresh = common::hex_encode(common::random_bytes(16).value_or(std::string(16, '\x01')));
  if (!kept.empty()) {
    (void)files::write_file_atomic(kept, fresh + "\n", files::AtomicWriteOptions{.mode = 0600});
  }
  return fresh;
}

}  // namespace korvinta::account
