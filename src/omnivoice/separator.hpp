// The voice separator of the voice environment (人声分离): Demucs with its
// htdemucs model, which splits a sound track into voices and the rest. Its
// package goes into the environment's Python beside OmniVoice and uses the
// same PyTorch (CUDA where that has it); its model is downloaded on its own,
// checked against the SHA-256 pinned in the build settings, into the folder
// "separator" of the voice folder. Installing it is a job of its own
// (`install_separator`), offered beside the voice environment.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "omnivoice/environment.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {

// The package as uv installs it: the one release whose Python interface the
// separation script uses.
inline constexpr std::string_view kSeparatorPackage = "demucs==4.0.1";
inline constexpr std::string_view kSeparatorFolder = "separator";
inline constexpr std::string_view kSeparatorMarkerName = "ready.json";
// What the user sees the model download as.
inline constexpr std::string_view kSeparatorModelLabel = "人声分离模型";

inline constexpr std::string_view kSeparatorMissingText =
    "没有安装人声分离组件，无法去掉原人声。请先到 设置 → 语音模型 安装「人声分离」，"
    "或把背景声改为「保留背景声（压低原声）」。";
inline constexpr std::string_view kSeparatorNoSumText =
    "人声分离模型没有配置 SHA-256 校验值，为了安全没有下载。请使用配置了校验值的版本。";

// Where the model comes from: the build settings (a test build may move them).
struct SeparatorSource {
  std::string url;
  std::string sha256;  // lower-case hex; empty: never downloaded
  std::uint64_t bytes = 0;
};
SeparatorSource separator_source();

// What "ready.json" records: the model file's name in the folder and its sum.
struct SeparatorMarker {
  std::string file;
  std::string sha256;
  friend bool operator==(const SeparatorMarker&, const SeparatorMarker&) = default;
};
std::optional<SeparatorMarker> parse_separator_marker(std::string_view text);
std::string render_separator_marker(const SeparatorMarker& marker);

// The model of an installed separator: the voice environment's interpreter
// is there, the marker reads, names the sum pinned now and a file that is
// there. Nothing otherwise; reads only small local files.
std::optional<std::filesystem::path> installed_separator_model(const std::filesystem::path& home);

// Forgets an installed separator (a missing marker is no error).
std::expected<void, std::string> remove_separator_marker(const std::filesystem::path& home);

// The body of `install_separator`, run inside the job slot: the package into
// the voice environment, the model (fetched and checked unless the one there
// has the pinned sum), a check that the package imports, then the marker.
std::expected<OmnivoiceStatus, std::string> run_install_separator_command(const AppHandle& app, JobState& state,
                                                                          std::string_view proxy_text);

}  // namespace korvinta::omnivoice
