// The account state: the status rules, the stored sign-in's file, and the
// guards against stale sign-ins and refreshes.
#include "account/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/read_file.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::account {
namespace {

constexpr std::int64_t kNow = 1'750'000'000'000;

StoredSession session_checked_at(std::int64_t checked, bool failed = false) {
  return StoredSession{"tok", nlohmann::json::object(), checked, failed};
}

TEST(AccountStatusRules, StateTurnsOfflineOutsideThirtyMinutesEitherWay) {
  struct Case {
    std::int64_t offset;  // checked_at_ms − now
    bool failed;
    const char* state;
  };
  const Case cases[] = {
      {-1'800'000, false, "active"}, {-1'800'001, false, "offline"}, {1'800'000, false, "active"},
      {1'800'001, false, "offline"}, {0, true, "offline"},           {0, false, "active"},
  };
  for (const auto& c : cases) {
    const auto status =
        make_account_status(session_checked_at(kNow + c.offset, c.failed), std::nullopt, std::nullopt, kNow, "box");
    EXPECT_EQ(status.state, c.state) << c.offset << " " << c.failed;
    EXPECT_EQ(status.last_checked_ms, kNow + c.offset);
  }
  // Extreme stored times never overflow.
  for (const std::int64_t extreme :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(make_account_status(session_checked_at(extreme), std::nullopt, std::nullopt, kNow, "box").state,
              "offline");
  }
}

TEST(AccountStatusRules, RefreshIsDueAfterTenMinutesOrAFailedCheck) {
  EXPECT_FALSE(refresh_due(std::nullopt, kNow));
  EXPECT_FALSE(refresh_due(session_checked_at(kNow - 600'000), kNow));
  EXPECT_TRUE(refresh_due(session_checked_at(kNow - 600'001), kNow));
  EXPECT_TRUE(refresh_due(session_checked_at(kNow, true), kNow));
  EXPECT_FALSE(refresh_due(session_checked_at(kNow + 5'000'000), kNow));
}

TEST(AccountStatusRules, UserAndUsageComeFromTheStoredStatus) {
  struct Case {
    const char* status;
    const char* record;
  };
  const Case cases[] = {
      {R"({"user":{"name":"A","image":"http://x/a.png"},"usage":{"used":5,"limit":-1}})",
       R"({"state":"active","user":{"name":"A","email":"","image":null},"lastCheckedMs":1750000000000,)"
       R"("usageUsed":5,"usageLimit":null,"usageTopUp":null,"error":null,"signingIn":false,)"
       R"("signInConnecting":false,"deviceName":"box","appVersion":"0.1.0"})"},
      {R"({"user":{"name":1,"email":"e@x","image":"https://x/a.png"},"usage":{"used":5.0,"limit":7,"topUp":18446744073709551615}})",
       R"({"state":"active","user":{"name":"","email":"e@x","image":"https://x/a.png"},"lastCheckedMs":1750000000000,)"
       R"("usageUsed":null,"usageLimit":7,"usageTopUp":18446744073709551615,"error":null,"signingIn":false,)"
       R"("signInConnecting":false,"deviceName":"box","appVersion":"0.1.0"})"},
      // A status without the expected members is never an error.
      {R"([1,2])", R"({"state":"active","user":{"name":"","email":"","image":null},"lastCheckedMs":1750000000000,)"
                   R"("usageUsed":null,"usageLimit":null,"usageTopUp":null,"error":null,"signingIn":false,)"
                   R"("signInConnecting":false,"deviceName":"box","appVersion":"0.1.0"})"},
  };
  for (const auto& c : cases) {
    const StoredSession stored{"tok", nlohmann::json::parse(c.status), kNow, false};
    EXPECT_EQ(account_status_json(make_account_status(stored, std::nullopt, std::nullopt, kNow, "box")).dump(),
              c.record)
        << c.status;
  }
}

TEST(AccountStatusRules, SignedOutWithAPendingSignInAndAnError) {
  const auto connecting = make_account_status(std::nullopt, std::string("出错了"), PendingSignIn{3, ""}, kNow, "box");
  EXPECT_EQ(account_status_json(connecting).dump(),
            R"({"state":"signed_out","user":null,"lastCheckedMs":null,"usageUsed":null,"usageLimit":null,)"
            R"("usageTopUp":null,"error":"出错了","signingIn":true,"signInConnecting":true,"deviceName":"box",)"
            R"("appVersion":"0.1.0"})");
  const auto waiting = make_account_status(std::nullopt, std::nullopt, PendingSignIn{3, "https://x"}, kNow, "box");
  EXPECT_TRUE(waiting.signing_in);
  EXPECT_FALSE(waiting.sign_in_connecting);
}

TEST(SignInToken, OnlyATokenThatCanBeSentAsItCameIsKept) {
  const struct {
    std::string token;
    bool usable;
  } cases[] = {
      {"tok-1", true},
      {"a b+/=~ä", true},
      {std::string(4096, 'a'), true},
      {std::string(4097, 'a'), false},
      {"", false},
      {"abc\r\nX-Injected: yes", false},
      {"abc\n", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_usable_token(c.token), c.usable) << c.token;
    // The same rule holds for the stored sign-in.
    const StoredSession session{c.token, nlohmann::json::object(), 1, false};
    EXPECT_EQ(parse_stored_session(stored_session_text(session)).has_value(), c.usable) << c.token;
  }
}

TEST(StoredSessionFile, ReadsBackWhatItWroteAndNothingElse) {
  const StoredSession session{"tok-1", nlohmann::json{{"user", {{"name", "名"}}}}, -5, true};
  const auto back = parse_stored_session(stored_session_text(session));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->token, "tok-1");
  EXPECT_EQ(back->status, session.status);
  EXPECT_EQ(back->checked_at_ms, -5);
  EXPECT_TRUE(back->check_failed);
  for (const char* bad : {"", "{", "[]", "null", R"({"token":"","status":{},"checkedAtMs":1,"checkFailed":false})",
                          R"({"token":"t","status":null,"checkedAtMs":1,"checkFailed":false})",
                          R"({"token":"t","status":{},"checkedAtMs":1.5,"checkFailed":false})",
                          R"({"token":"t","status":{},"checkedAtMs":9223372036854775808,"checkFailed":false})",
                          R"({"token":"t","status":{},"checkedAtMs":1,"checkFailed":"no"})",
                          R"({"token":5,"status":{},"checkedAtMs":1,"checkFailed":false})"}) {
    EXPECT_FALSE(parse_stored_session(bad).has_value()) << bad;
  }
}

struct StateFixture : ::testing::Test {
  korvinta::testing::TempDir dir{"account-state"};
  std::int64_t now = kNow;
  std::vector<std::string> log;
  std::filesystem::path file() const { return dir.path() / "data" / "account.json"; }

  AccountStateSettings settings() {
    AccountStateSettings s;
    s.file = file();
    s.prepare_folder = [this]() -> std::expected<void, std::string> {
      std::filesystem::create_directories(file().parent_path());
      return {};
    };
    s.now_ms = [this] { return now; };
    s.log = [this](std::string_view line) { log.emplace_back(line); };
    return s;
  }
  std::optional<StoredSession> on_disk() {
    auto text = common::read_small_file(file(), 1 << 20);
    return text ? parse_stored_session(*text) : std::nullopt;
  }
};

TEST_F(StateFixture, StoresTheSignInPrivatelyAndDeletesItOnSignOut) {
  {
    AccountState state(settings());
    state.set_account_error(std::string("旧的错误"));
    state.store_session("tok-1", nlohmann::json{{"user", {{"name", "A"}}}});
    EXPECT_EQ(state.snapshot("box").error, std::nullopt);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);

  // A new run loads it on first access.
  AccountState next(settings());
  EXPECT_EQ(next.stored_session_token(), "tok-1");
  EXPECT_EQ(next.snapshot("box").user->name, "A");
  next.clear_stored_session();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(next.snapshot("box").state, "signed_out");
  EXPECT_TRUE(log.empty());
}

TEST_F(StateFixture, AnUnreadableFileIsSignedOutAndAFailedWriteIsLogged) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "{\"token\":";
  AccountState state(settings());
  EXPECT_EQ(state.snapshot("box").state, "signed_out");
  EXPECT_EQ(state.stored_session_token(), std::nullopt);

  // The file's place is taken by a folder: the write fails, the sign-in
  // stays valid for this run, and one line is logged.
  std::filesystem::remove(file());
  std::filesystem::create_directories(file() / "blocker");
  state.store_session("tok-2", nlohmann::json::object());
  EXPECT_EQ(state.stored_session_token(), "tok-2");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("[account] 无法保存登录信息：")) << log[0];
  EXPECT_EQ(log[0].find("tok-2"), std::string::npos);
}

TEST_F(StateFixture, AFailedRefreshMarksTheCheckOrSignsOut) {
  AccountState state(settings());
  state.store_session("tok", nlohmann::json::object());
  EXPECT_TRUE(state.handle_account_api_error(api_error("NETWORK_ERROR", "x"), "tok"));
  EXPECT_EQ(state.snapshot("box").state, "offline");
  EXPECT_TRUE(on_disk()->check_failed);
  EXPECT_TRUE(state.refresh_due());

  EXPECT_TRUE(state.store_refreshed_session("tok", nlohmann::json{{"v", 2}}));
  EXPECT_EQ(state.snapshot("box").state, "active");
  EXPECT_FALSE(on_disk()->check_failed);

  EXPECT_TRUE(state.handle_account_api_error(api_error("SESSION_EXPIRED", "x"), "tok"));
  EXPECT_EQ(state.snapshot("box").state, "signed_out");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(StateFixture, ARefreshThatOutlivedItsSignInChangesNothing) {
  AccountState state(settings());
  // Signed out while the refresh ran: its answer restores nothing, and an
  // expired answer still leaves no file behind.
  EXPECT_FALSE(state.store_refreshed_session("old", nlohmann::json::object()));
  EXPECT_EQ(state.stored_session_token(), std::nullopt);
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "left over";
  EXPECT_FALSE(state.handle_account_api_error(api_error("SESSION_EXPIRED", "x"), "old"));
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Signed in anew meanwhile: the old token's answers touch the new sign-in in no way.
  state.store_session("new", nlohmann::json{{"v", 1}});
  EXPECT_FALSE(state.store_refreshed_session("old", nlohmann::json{{"v", 0}}));
  EXPECT_FALSE(state.handle_account_api_error(api_error("SESSION_EXPIRED", "x"), "old"));
  EXPECT_FALSE(state.handle_account_api_error(api_error("NETWORK_ERROR", "x"), "old"));
  EXPECT_EQ(state.stored_session_token(), "new");
  EXPECT_EQ(on_disk()->status, (nlohmann::json{{"v", 1}}));
  EXPECT_EQ(state.snapshot("box").state, "active");
}

TEST_F(StateFixture, OnlyTheCurrentAttemptChangesThePendingSignIn) {
  AccountState state(settings());
  const auto first = state.start_sign_in();
  const auto second = state.start_sign_in();
  EXPECT_GT(second, first);
  state.set_sign_in_url("https://old", first);
  EXPECT_EQ(state.pending_sign_in()->url, "");
  EXPECT_FALSE(state.finish_sign_in(first));
  EXPECT_TRUE(state.is_current_sign_in(second));
  state.set_sign_in_url("https://new", second);
  EXPECT_EQ(state.pending_sign_in()->url, "https://new");
  EXPECT_TRUE(state.finish_sign_in(second));
  EXPECT_FALSE(state.finish_sign_in(second));
  EXPECT_FALSE(state.pending_sign_in().has_value());
  const auto third = state.start_sign_in();
  state.clear_sign_in();
  EXPECT_FALSE(state.is_current_sign_in(third));
}

}  // namespace
}  // namespace korvinta::account
