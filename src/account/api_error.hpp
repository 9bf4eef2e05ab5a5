// The one structured error of the account client: what its asynchronous
// commands reject with, as the page sees it ({"code": ..., "message": ...}).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvinta::account {

struct ApiError {
  // The client's own codes are upper case with underscores; a code of the
  // service is passed on as it came.
  std::string code;
  // The text for the user.
  std::string message;

  bool operator==(const ApiError&) const = default;
};

inline ApiError api_error(std::string_view code, std::string_view message) {
  return ApiError{std::string(code), std::string(message)};
}

// The rejection record of a command.
inline void to_json(nlohmann::ordered_json& out, const ApiError& error) {
  out = nlohmann::ordered_json{{"code", error.code}, {"message", error.message}};
}

// Codes the client makes itself or reacts to.
namespace codes {
inline constexpr std::string_view kNetwork = "NETWORK_ERROR";
inline constexpr std::string_view kInvalidResponse = "INVALID_RESPONSE";
inline constexpr std::string_view kServer = "SERVER_ERROR";
inline constexpr std::string_view kAuthPending = "AUTH_PENDING";
inline constexpr std::string_view kSessionExpired = "SESSION_EXPIRED";
inline constexpr std::string_view kBrowser = "BROWSER";
}  // namespace codes

}  // namespace korvinta::account
