// The application's configuration, compiled into the program: its identity,
// its one window, the page's files, the folders the page may load local files
// from, and what the page may do with the window.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/webview/asset_table.hpp"
#include "platform/webview/host.hpp"

namespace korvinta::app {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// "0.1.0" → {0, 1, 0}; throws std::invalid_argument for anything else.
SemanticVersion parse_semantic_version(std::string_view text);

struct AppIdentity {
  std::string product_name;
  SemanticVersion version;
  std::string version_text;
  std::string identifier;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppIdentity identity;
  platform::WindowConfig window;
  platform::AssetTable assets{{}};
  std::vector<std::filesystem::path> asset_scope;
};

// Builds the context; a failure throws (the start-up turns it into exit 101).
AppContext build_generated_context(std::span<const platform::EmbeddedAsset> assets);

}  // namespace korvinta::app
