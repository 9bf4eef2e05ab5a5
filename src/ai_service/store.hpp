// The stored choice of AI service: one file in the application data folder,
// "ai-service.json", readable by its owner only because it holds the API
// key. It is written whole under a temporary name and renamed into place,
// as the stored sign-in is; the page never receives the key from here.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "ai_service/settings.hpp"

namespace korvinta::ai_service {

struct StoreSettings {
  // The file; empty when there is no safe data folder (nothing is stored).
  std::filesystem::path file;
  // Makes the file's folder (mode 0700) before a write.
  std::function<std::expected<void, std::string>()> prepare_folder;
  // Whether the build knows an account service: its road is then the one
  // taken until the user chooses otherwise; without one the own service is.
  bool account_built_in = false;
};

class ServiceStore {
 public:
  explicit ServiceStore(StoreSettings settings) : settings_(std::move(settings)) {}

  bool account_built_in() const { return settings_.account_built_in; }

  // The stored settings, or the defaults when nothing (readable) is stored.
  ServiceSettings current();
  // Applies and stores a change; the new settings, or the reason it was
  // refused or could not be written (then nothing changed).
  std::expected<ServiceSettings, std::string> save(const ServiceChange& change);
  // The page's record of the current settings.
  nlohmann::ordered_json status();

 private:
  ServiceSettings read_locked() const;
  ServiceSettings defaults() const;

  StoreSettings settings_;
  std::mutex mutex_;
};

}  // namespace korvinta::ai_service
