#include "account/state.hpp"

#include <system_error>

#include "account/device.hpp"
#include "common/json.hpp"
#include "common/read_file.hpp"
#include "files/atomic_file.hpp"

namespace korvinta::account {

namespace {

constexpr std::size_t kStoredSessionCap = 4 * 1024 * 1024;

// The distance between two instants, without overflow.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

const nlohmann::json* member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const nlohmann::json* at_path(const nlohmann::json& value, const char* first, const char* second) {
  const nlohmann::json* outer = member(value, first);
  return outer == nullptr ? nullptr : member(*outer, second);
}

std::string text_or_empty(const nlohmann::json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A non-negative JSON integer (5.0 is a float and does not count).
std::optional<std::uint64_t> usage_figure(const nlohmann::json& status, const char* name) {
  const nlohmann::json* value = at_path(status, "usage", name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

bool is_usable_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (const unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string stored_session_text(const StoredSession& session) {
  const nlohmann::json record{{"token", session.token},
                              {"status", session.status},
                              {"checkedAtMs", session.checked_at_ms},
                              {"checkFailed", session.check_failed}};
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<StoredSession> parse_stored_session(std::string_view text) {
  // Written by stored_session_text, so never with a member named twice.
  const auto record = common::parse_json_strict(text);
  if (!record || !record->is_object()) return std::nullopt;
  auto session = commands::read_record<StoredSession>(*record);
  if (!session || !is_usable_token(session->token) || session->status.is_null()) return std::nullopt;
  return std::move(*session);
}

nlohmann::ordered_json account_status_json(const AccountStatus& status) {
  nlohmann::ordered_json user(nullptr);
  if (status.user) {
    user = nlohmann::ordered_json{
        {"name", status.user->name}, {"email", status.user->email}, {"image", or_null(status.user->image)}};
  }
  // Built member by member: the page asks for this often, and a braced list
  // builds every member twice.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out.emplace("state", status.state);
  out.emplace("user", std::move(user));
  out.emplace("lastCheckedMs", or_null(status.last_checked_ms));
  out.emplace("usageUsed", or_null(status.usage_used));
  out.emplace("usageLimit", or_null(status.usage_limit));
  out.emplace("usageTopUp", or_null(status.usage_top_up));
  out.emplace("error", or_null(status.error));
  out.emplace("signingIn", status.signing_in);
  out.emplace("signInConnecting", status.sign_in_connecting);
  out.emplace("deviceName", status.device_name);
  out.emplace("appVersion", status.app_version);
  return out;
}

void to_json(nlohmann::ordered_json& out, const AccountStatus& status) { out = account_status_json(status); }

bool session_is_offline(const StoredSession& session, std::int64_t now_ms) {
  return session.check_failed || distance(now_ms, session.checked_at_ms) > static_cast<std::uint64_t>(kStatusFreshMs);
}

AccountStatus make_account_status(const std::optional<StoredSession>& stored, std::optional<std::string> error,
                                  const std::optional<PendingSignIn>& pending, std::int64_t now_ms,
                                  std::string device_name) {
  AccountStatus status;
  status.error = std::move(error);
  status.signing_in = pending.has_value();
  status.sign_in_connecting = pending.has_value() && pending->url.empty();
  status.device_name = std::move(device_name);
  status.app_version = std::string(kAppVersion);
  if (!stored) {
    status.state = "signed_out";
    return status;
  }
  status.state = session_is_offline(*stored, now_ms) ? "offline" : "active";
  status.last_checked_ms = stored->checked_at_ms;
  AccountUser user;
  user.name = text_or_empty(at_path(stored->status, "user", "name"));
  user.email = text_or_empty(at_path(stored->status, "user", "email"));
  const std::string image = text_or_empty(at_path(stored->status, "user", "image"));
  if (image.starts_with("https://")) user.image = image;
  status.user = std::move(user);
  status.usage_used = usage_figure(stored->status, "used");
  status.usage_limit = usage_figure(stored->status, "limit");
  status.usage_top_up = usage_figure(stored->status, "topUp");
  return status;
}

bool refresh_due(const std::optional<StoredSession>& stored, std::int64_t now_ms) {
  if (!stored) return false;
  if (stored->check_failed) return true;
  return now_ms >= stored->checked_at_ms &&
         distance(now_ms, stored->checked_at_ms) > static_cast<std::uint64_t>(kRefreshDueMs);
}

// ---------------------------------------------------------------------------

AccountState::AccountState(AccountStateSettings settings) : settings_(std::move(settings)) {}

void AccountState::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  if (auto text = common::read_small_file(settings_.file, kStoredSessionCap)) stored_ = parse_stored_session(*text);
}

void AccountState::persist_locked() {
  if (!stored_) {
    std::error_code ignored;
    std::filesystem::remove(settings_.file, ignored);
    return;
  }
  std::expected<void, std::string> written;
  if (settings_.prepare_folder) written = settings_.prepare_folder();
  if (written) {
    written = files::write_file_atomic(settings_.file, stored_session_text(*stored_),
                                       files::AtomicWriteOptions{.mode = 0600});
  }
  if (!written && settings_.log) settings_.log("[account] 无法保存登录信息：" + written.error());
}

std::optional<std::string> AccountState::stored_session_token() {
  std::lock_guard lock(stored_mutex_);
  load_locked();
  if (!stored_) return std::nullopt;
  return stored_->token;
}

void AccountState::store_session(std::string token, nlohmann::json status) {
  {
    std::lock_guard lock(stored_mutex_);
    load_locked();
    stored_ = StoredSession{std::move(token), std::move(status), settings_.now_ms(), false};
    persist_locked();
  }
  set_account_error(std::nullopt);
}

bool AccountState::store_refreshed_session(const std::string& token, nlohmann::json status) {
  {
    std::lock_guard lock(stored_mutex_);
    load_locked();
    if (!stored_ || stored_->token != token) return false;
    stored_ = StoredSession{token, std::move(status), settings_.now_ms(), false};
    persist_locked();
  }
  set_account_error(std::nullopt);
  return true;
}

void AccountState::clear_stored_session() {
  std::lock_guard lock(stored_mutex_);
  load_locked();
  stored_.reset();
  persist_locked();
}

bool AccountState::handle_account_api_error(const ApiError& error, const std::string& token) {
  std::lock_guard lock(stored_mutex_);
  load_locked();
  if (stored_ && stored_->token != token) return false;
  // Signed out while the request ran: that stays so (and no file is left).
  const bool current = stored_.has_value();
  if (error.code == codes::kSessionExpired) {
    stored_.reset();
  } else if (stored_) {
    stored_->check_failed = true;
  }
  persist_locked();
  return current;
}

bool AccountState::refresh_due() {
  std::lock_guard lock(stored_mutex_);
  load_locked();
  return account::refresh_due(stored_, settings_.now_ms());
}

std::uint64_t AccountState::start_sign_in() {
  const std::uint64_t attempt = next_attempt_.fetch_add(1);
  std::lock_guard lock(pending_mutex_);
  pending_ = PendingSignIn{attempt, ""};
  return attempt;
}

void AccountState::set_sign_in_url(std::string url, std::uint64_t attempt) {
  std::lock_guard lock(pending_mutex_);
  if (pending_ && pending_->attempt == attempt) pending_->url = std::move(url);
}

bool AccountState::is_current_sign_in(std::uint64_t attempt) {
  std::lock_guard lock(pending_mutex_);
  return pending_ && pending_->attempt == attempt;
}

bool AccountState::finish_sign_in(std::uint64_t attempt) {
  std::lock_guard lock(pending_mutex_);
  if (!pending_ || pending_->attempt != attempt) return false;
  pending_.reset();
  return true;
}

void AccountState::clear_sign_in() {
  std::lock_guard lock(pending_mutex_);
  pending_.reset();
}

std::optional<PendingSignIn> AccountState::pending_sign_in() {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

void AccountState::set_account_error(std::optional<std::string> error) {
  std::lock_guard lock(error_mutex_);
  error_ = std::move(error);
}

AccountStatus AccountState::snapshot(std::string device_name) {
  const std::int64_t now = settings_.now_ms();
  std::optional<std::string> error;
  {
    std::lock_guard lock(error_mutex_);
    error = error_;
  }
  const std::optional<PendingSignIn> pending = pending_sign_in();
  std::optional<StoredSession> stored;
  {
    std::lock_guard lock(stored_mutex_);
    load_locked();
    stored = stored_;
  }
  return make_account_status(stored, std::move(error), pending, now, std::move(device_name));
}

}  // namespace korvinta::account
