// Which AI service the tidy job uses, as the user chose it on the settings
// page: the account service of the build, or the user's own service that
// speaks the common chat-completion form (DeepSeek, Qwen's compatible mode,
// OpenAI, a local Ollama or llama.cpp server) with its address, API key,
// model and chunk weight. These are the pure rules: reading and checking a
// change, the stored file's text and the record the page receives (which
// never holds the key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "commands/records.hpp"

namespace korvinta::ai_service {

// Which service the tidy job's requests go to: the account service of the
// build (the sign-in token, the device identifier, the account's texts) or
// the user's own OpenAI-compatible service (its key, if any, and texts in
// its terms).
enum class Mode { kAccount, kOwn };

std::string_view mode_name(Mode mode);
std::optional<Mode> parse_mode(std::string_view name);

// The weight of a chunk (visible characters) the tidy job sends at once:
// the account service's figure unless the user sets another for a model
// whose context holds less.
inline constexpr std::uint32_t kDefaultChunkChars = 3500;
inline constexpr std::uint32_t kMinChunkChars = 100;
inline constexpr std::uint32_t kMaxChunkChars = 100'000;

// The longest key and model name taken.
inline constexpr std::size_t kMaxKeyBytes = 4096;
inline constexpr std::size_t kMaxModelBytes = 256;
inline constexpr std::size_t kMaxAddressBytes = 2048;

struct ServiceSettings {
  Mode mode = Mode::kOwn;
  std::string base_url;  // normalised (normalize_base_url); empty when none
  std::string model;
  std::uint32_t chunk_chars = kDefaultChunkChars;
  std::string api_key;  // empty when none
  bool operator==(const ServiceSettings&) const = default;
};

// What the page sends to save: every member but the key replaces the
// stored one; the key is a text to store, "" to remove the stored one, or
// nothing (null or absent) to keep it.
struct ServiceChange {
  std::string mode;
  std::string base_url;
  std::string model;
  std::uint32_t chunk_chars = kDefaultChunkChars;
  std::optional<std::string> api_key;
};

constexpr auto record_fields(std::type_identity<ServiceChange>) {
  using R = ServiceChange;
  using commands::field;
  return commands::fields("AiService", field("mode", &R::mode), commands::address_field("baseUrl", &R::base_url),
                          field("model", &R::model), field("chunkChars", &R::chunk_chars),
                          field("apiKey", &R::api_key));
}

// The service's base address as requests use it: trimmed, an http:// or
// https:// address with a host and without user name, password, query or
// fragment, written as the URL parser writes it, without a trailing "/" and
// without a pasted "/chat/completions" (requests add their own path).
// Errors are the Chinese reasons.
std::expected<std::string, std::string> normalize_base_url(std::string_view text);

// True when a normalised address's host is this machine: no proxy is used
// for it, and a key may travel there over plain http.
bool is_on_this_machine(std::string_view base_url);

// The chat-completion and model-list addresses under a base address.
std::string chat_completions_url(std::string_view base_url);
std::string models_url(std::string_view base_url);

// What the page may see of a key: its last four characters, and only for a
// key of at least eight (a shorter one would be shown almost whole).
std::string key_hint(std::string_view key);

// The settings after a change, or the Chinese reason it is refused: an
// unknown mode, a bad address, an own service without address or model, a
// chunk weight out of range, a key with blanks, control or non-ASCII
// characters, or a key that would travel over plain http to another machine.
std::expected<ServiceSettings, std::string> apply_change(const ServiceSettings& current, const ServiceChange& change);

// The stored file's text (the key included) and its reading: nothing unless
// it is a JSON object whose members have the written types and values.
std::string settings_file_text(const ServiceSettings& settings);
std::optional<ServiceSettings> parse_settings_file(std::string_view text);

// The record of ai_service_status and save_ai_service: {mode, baseUrl,
// model, chunkChars, hasKey, keyHint, accountBuiltIn}. `account_built_in`
// says whether this build knows an account service at all.
nlohmann::ordered_json status_json(const ServiceSettings& settings, bool account_built_in);

}  // namespace korvinta::ai_service
