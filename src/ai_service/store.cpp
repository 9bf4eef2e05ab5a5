#include "ai_service/store.hpp"

#include <fmt/format.h>

#include "common/read_file.hpp"
#include "files/atomic_file.hpp"

namespace korvinta::ai_service {

namespace {

constexpr std::size_t kFileCap = 64 * 1024;

}  // namespace

ServiceSettings ServiceStore::defaults() const {
  ServiceSettings settings;
  settings.mode = settings_.account_built_in ? Mode::kAccount : Mode::kOwn;
  return settings;
}

ServiceSettings ServiceStore::read_locked() const {
  if (settings_.file.empty()) return defaults();
  const auto text = common::read_small_file(settings_.file, kFileCap);
  if (!text) return defaults();
  return parse_settings_file(*text).value_or(defaults());
}

ServiceSettings ServiceStore::current() {
  std::lock_guard lock(mutex_);
  return read_locked();
}

std::expected<ServiceSettings, std::string> ServiceStore::save(const ServiceChange& change) {
  std::lock_guard lock(mutex_);
  auto next = apply_change(read_locked(), change);
  if (!next) return next;
  std::expected<void, std::string> written;
  if (settings_.file.empty()) written = std::unexpected(std::string("没有可用的应用数据目录"));
  if (written && settings_.prepare_folder) written = settings_.prepare_folder();
  if (written) {
    written =
        files::write_file_atomic(settings_.file, settings_file_text(*next), files::AtomicWriteOptions{.mode = 0600});
  }
  if (!written) return std::unexpected(fmt::format("无法保存 AI 服务设置：{}", written.error()));
  return next;
}

nlohmann::ordered_json ServiceStore::status() { return status_json(current(), settings_.account_built_in); }

}  // namespace korvinta::ai_service
