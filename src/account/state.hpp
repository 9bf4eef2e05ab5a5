// The account client's state: the stored sign-in (kept on disk between
// runs), the browser sign-in under way, and the last account error; and the
// rules that turn them into AccountStatus, the one account record the page
// sees.
//
// The three values have a lock each, and no operation holds two of them at
// once. The attempt number of a sign-in is what lets a stale task notice
// that it was cancelled or replaced; the token a status refresh started with
// is what keeps a late refresh from undoing a sign-out or a newer sign-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "account/api_error.hpp"
#include "commands/records.hpp"

namespace korvinta::account {

// A status older (or newer) than this reads "offline".
inline constexpr std::int64_t kStatusFreshMs = 1'800'000;
// A stored status older than this is refreshed before an AI job.
inline constexpr std::int64_t kRefreshDueMs = 600'000;

struct StoredSession {
  std::string token;
  nlohmann::json status;           // `data` of the last successful status answer
  std::int64_t checked_at_ms = 0;  // wall clock of that answer
  bool check_failed = false;       // the last refresh failed (not for an expired sign-in)
};

constexpr auto record_fields(std::type_identity<StoredSession>) {
  using R = StoredSession;
  using commands::field;
  return commands::fields("StoredSession", field("token", &R::token), field("status", &R::status),
                          field("checkedAtMs", &R::checked_at_ms), field("checkFailed", &R::check_failed));
}

// The longest sign-in token taken from the service or the stored sign-in.
inline constexpr std::size_t kMaxTokenBytes = 4096;

// Whether a token may be kept and sent: not empty, at most kMaxTokenBytes,
// and without control characters (a CR or LF would end the Authorization
// header and start another of the sender's choosing).
bool is_usable_token(std::string_view token);

// The stored sign-in file's text, and its reading: nothing unless it is a
// JSON object with a usable text "token", a non-null "status", an integer
// "checkedAtMs" and a boolean "checkFailed".
std::string stored_session_text(const StoredSession& session);
std::optional<StoredSession> parse_stored_session(std::string_view text);

struct PendingSignIn {
  std::uint64_t attempt = 0;
  std::string url;  // empty until the service answered the start request
};

struct AccountUser {
  std::string name;
  std::string email;
  std::optional<std::string> image;  // an https:// address only
};

struct AccountStatus {
  std::string state;  // "signed_out", "active" or "offline"
  std::optional<AccountUser> user;
  std::optional<std::int64_t> last_checked_ms;
  std::optional<std::uint64_t> usage_used;
  std::optional<std::uint64_t> usage_limit;
  std::optional<std::uint64_t> usage_top_up;
  std::optional<std::string> error;
  bool signing_in = false;
  bool sign_in_connecting = false;
  std::string device_name;
  std::string app_version;
};

// The record as the page receives it: members in declared order, absent
// values as null.
nlohmann::ordered_json account_status_json(const AccountStatus& status);
void to_json(nlohmann::ordered_json& out, const AccountStatus& status);

// "offline" when the last check failed or lies more than 30 minutes before
// or after `now_ms`; else "active".
bool session_is_offline(const StoredSession& session, std::int64_t now_ms);

// Builds the record from the three values (pure).
AccountStatus make_account_status(const std::optional<StoredSession>& stored, std::optional<std::string> error,
                                  const std::optional<PendingSignIn>& pending, std::int64_t now_ms,
                                  std::string device_name);

// True when a stored sign-in's status should be confirmed again: its last
// check failed or is more than 10 minutes old.
bool refresh_due(const std::optional<StoredSession>& stored, std::int64_t now_ms);

// Where the stored sign-in lives and how the state tells the time and logs.
struct AccountStateSettings {
  // The stored sign-in's file; its folder is made (mode 0700) by `prepare_folder`
  // before each write.
  std::filesystem::path file;
  std::function<std::expected<void, std::string>()> prepare_folder;
  std::function<std::int64_t()> now_ms;       // wall clock, ms since 1970
  std::function<void(std::string_view)> log;  // one line to standard error
};

class AccountState {
 public:
  explicit AccountState(AccountStateSettings settings);

  // ---- the stored sign-in (loaded from its file on first access) ----
  std::optional<std::string> stored_session_token();
  // Stores a new sign-in (replacing any), writes the file, clears the error.
  void store_session(std::string token, nlohmann::json status);
  // The same after a status refresh, but only while `token` is still the
  // stored one: a refresh that ends after a sign-out or a newer sign-in
  // changes nothing. False when it was stale.
  bool store_refreshed_session(const std::string& token, nlohmann::json status);
  // Drops the stored sign-in and deletes the file.
  void clear_stored_session();
  // Applies a failed status refresh made with `token`: "SESSION_EXPIRED"
  // signs out, anything else marks the check failed; the file follows. A
  // refresh whose token is no longer stored changes nothing and answers
  // false (after a sign-out it only makes sure no file is left).
  bool handle_account_api_error(const ApiError& error, const std::string& token);
  bool refresh_due();

  // ---- the pending sign-in ----
  // Replaces the pending sign-in with a new attempt (empty url); its number.
  std::uint64_t start_sign_in();
  void set_sign_in_url(std::string url, std::uint64_t attempt);
  bool is_current_sign_in(std::uint64_t attempt);
  // Ends `attempt` when it is still the current one: clears the pending
  // sign-in and answers true; otherwise changes nothing.
  bool finish_sign_in(std::uint64_t attempt);
  // Clears the pending sign-in, whatever its attempt.
  void clear_sign_in();
  std::optional<PendingSignIn> pending_sign_in();

  // ---- the last error ----
  void set_account_error(std::optional<std::string> error);

  // The record built now: error, then pending, then stored sign-in, each
  // lock taken and released in turn.
  AccountStatus snapshot(std::string device_name);

 private:
  // Both under stored_mutex_.
  void load_locked();
  void persist_locked();

  AccountStateSettings settings_;

  std::mutex stored_mutex_;
  bool loaded_ = false;
  std::optional<StoredSession> stored_;

  std::mutex pending_mutex_;
  std::optional<PendingSignIn> pending_;

  std::mutex error_mutex_;
  std::optional<std::string> error_;

  std::atomic<std::uint64_t> next_attempt_{1};
};

}  // namespace korvinta::account
