// The rules of the AI service settings: which addresses are taken and how
// they are written, which changes are refused, what the stored file and the
// page's record hold.
#include "ai_service/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvinta::ai_service {
namespace {

TEST(ServiceAddress, TakesTheCommonServicesAndWritesThemOneWay) {
  struct Case {
    std::string given;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"https://api.deepseek.com/v1", "https://api.deepseek.com/v1"},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1", "https://dashscope.aliyuncs.com/compatible-mode/v1"},
      {"https://api.openai.com/v1", "https://api.openai.com/v1"},
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
      {"http://localhost:8080", "http://localhost:8080"},
      // Blanks around, trailing slashes and a pasted chat-completion path go.
      {"  https://api.deepseek.com/v1/  ", "https://api.deepseek.com/v1"},
      {"https://api.deepseek.com/v1/chat/completions", "https://api.deepseek.com/v1"},
      {"https://api.deepseek.com/v1/chat/completions/", "https://api.deepseek.com/v1"},
      {"https://api.deepseek.com/v1/Chat/Completions", "https://api.deepseek.com/v1"},
      {"https://api.deepseek.com/chat/completions", "https://api.deepseek.com"},
      {"https://api.deepseek.com//", "https://api.deepseek.com"},
      // Written as the URL parser writes it: the scheme in lower case, an
      // IPv4 address in dotted form.
      {"HTTPS://API.DeepSeek.com/v1", "https://API.DeepSeek.com/v1"},
      {"http://LOCALHOST:8080", "http://LOCALHOST:8080"},
      {"http://127.1:11434/v1", "http://127.0.0.1:11434/v1"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.given), c.base) << c.given;
}

TEST(ServiceAddress, RefusesWhatIsNoServiceAddress) {
  struct Case {
    std::string given;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", "请填写 AI 服务地址，例如 https://api.deepseek.com/v1"},
      {"   ", "请填写 AI 服务地址，例如 https://api.deepseek.com/v1"},
      {"api.deepseek.com/v1", "AI 服务地址需要以 http:// 或 https:// 开头，例如 https://api.deepseek.com/v1"},
      {"ftp://api.deepseek.com/v1", "AI 服务地址需要以 http:// 或 https:// 开头，例如 https://api.deepseek.com/v1"},
      {"file:///etc/passwd", "AI 服务地址需要以 http:// 或 https:// 开头，例如 https://api.deepseek.com/v1"},
      {"https://", "AI 服务地址缺少主机名"},
      {"https://user:secret@api.deepseek.com/v1", "AI 服务地址不能包含用户名或密码，API Key 请填在下面的栏里"},
      {"https://sk-abc@api.deepseek.com/v1", "AI 服务地址不能包含用户名或密码，API Key 请填在下面的栏里"},
      {"https://api.deepseek.com/v1?key=1", "AI 服务地址不能带 ? 或 # 之后的参数"},
      {"https://api.deepseek.com/v1#x", "AI 服务地址不能带 ? 或 # 之后的参数"},
      {"https://api.deep seek.com/v1", "AI 服务地址无效，例如 https://api.deepseek.com/v1"},
      {"https://api.deepseek.com/v1\n", "https://api.deepseek.com/v1"},  // trimmed: taken
      {"https://api.deepseek.com/\x01v1", "AI 服务地址无效，例如 https://api.deepseek.com/v1"},
      {"https://api.deepseek.com\\@evil.example/v1", "AI 服务地址无效，例如 https://api.deepseek.com/v1"},
      {"https://" + std::string(3000, 'a') + ".com", "AI 服务地址太长"},
  };
  for (const auto& c : cases) {
    const auto result = normalize_base_url(c.given);
    if (c.reason.starts_with("https://")) {
      EXPECT_EQ(result, c.reason) << c.given;
    } else {
      EXPECT_EQ(result, std::unexpected(c.reason)) << c.given;
    }
  }
}

TEST(ServiceAddress, KnowsWhichHostsAreThisMachine) {
  for (const char* local : {"http://127.0.0.1:11434/v1", "http://127.8.9.10", "http://localhost:8080/v1",
                            "http://LOCALHOST:8080", "http://[::1]:8080", "http://[::ffff:127.0.0.1]:8080"}) {
    EXPECT_TRUE(is_on_this_machine(local)) << local;
  }
  for (const char* remote : {"http://192.168.1.5:11434/v1", "https://api.deepseek.com/v1", "http://127.example.com",
                             "http://localhost.example.com", "http://[::2]:8080", "http://0.0.0.0:8080"}) {
    EXPECT_FALSE(is_on_this_machine(remote)) << remote;
  }
  EXPECT_EQ(chat_completions_url("https://api.deepseek.com/v1"), "https://api.deepseek.com/v1/chat/completions");
  EXPECT_EQ(models_url("http://127.0.0.1:11434/v1"), "http://127.0.0.1:11434/v1/models");
}

ServiceChange own_change(std::string base, std::optional<std::string> key) {
  return ServiceChange{"own", std::move(base), "deepseek-chat", kDefaultChunkChars, std::move(key)};
}

TEST(ServiceChangeRules, StoresKeepsAndRemovesTheKey) {
  const ServiceSettings none;
  const auto stored = apply_change(none, own_change("https://api.deepseek.com/v1", "  sk-abcdef0123456789\n"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->api_key, "sk-abcdef0123456789");
  EXPECT_EQ(stored->mode, Mode::kOwn);
  EXPECT_EQ(stored->model, "deepseek-chat");

  // Null keeps the stored key, also when the address changes.
  const auto kept = apply_change(*stored, own_change("https://api.openai.com/v1", std::nullopt));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->api_key, "sk-abcdef0123456789");
  EXPECT_EQ(kept->base_url, "https://api.openai.com/v1");

  const auto removed = apply_change(*kept, own_change("https://api.openai.com/v1", ""));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->api_key, "");

  // A local server needs none, and plain http to this machine may carry one.
  EXPECT_TRUE(apply_change(none, own_change("http://127.0.0.1:11434/v1", "")));
  EXPECT_TRUE(apply_change(none, own_change("http://localhost:8080/v1", "sk-local-key-0001")));

  // The account's road keeps the own fields for later, and needs none.
  const auto account = apply_change(*stored, ServiceChange{"account", "", "", 2000, std::nullopt});
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->mode, Mode::kAccount);
  EXPECT_EQ(account->api_key, "sk-abcdef0123456789");
  EXPECT_EQ(account->chunk_chars, 2000u);
}

TEST(ServiceChangeRules, RefusesWhatCannotWork) {
  const ServiceSettings none;
  ServiceSettings with_key;
  with_key.base_url = "https://api.deepseek.com/v1";
  with_key.api_key = "sk-abcdef0123456789";
  struct Case {
    const char* name;
    ServiceSettings current;
    ServiceChange change;
    std::string reason;
  };
  const std::string over_http = "API Key 不能通过未加密的 http:// 发给其他电脑：请改用 https:// 地址，或清除 API Key";
  const std::string bad_key = "API Key 只能包含英文字母、数字和符号，不能有空格，请重新粘贴";
  const std::vector<Case> cases = {
      {"unknown mode", none, ServiceChange{"cloud", "https://a.example/v1", "m", 3500, std::nullopt},
       "未知的 AI 服务类型：cloud"},
      {"own without address", none, own_change("", std::nullopt),
       "请填写 AI 服务地址，例如 https://api.deepseek.com/v1"},
      {"own without model", none, ServiceChange{"own", "https://a.example/v1", "  ", 3500, std::nullopt},
       "请填写模型名称，例如 deepseek-chat"},
      {"bad address in account mode", none, ServiceChange{"account", "ftp://x", "", 3500, std::nullopt},
       "AI 服务地址需要以 http:// 或 https:// 开头，例如 https://api.deepseek.com/v1"},
      {"chunk too small", none, ServiceChange{"own", "https://a.example/v1", "m", 99, std::nullopt},
       "每段字数需要在 100 到 100000 之间"},
      {"chunk too large", none, ServiceChange{"own", "https://a.example/v1", "m", 100'001, std::nullopt},
       "每段字数需要在 100 到 100000 之间"},
      {"key over http to another machine", none, own_change("http://192.168.1.5:11434/v1", "sk-abcdef0123456789"),
       over_http},
      {"kept key moved to plain http", with_key, own_change("http://api.example.com/v1", std::nullopt), over_http},
      {"key with a blank", none, own_change("https://a.example/v1", "sk-abc def"), bad_key},
      {"key with a line feed inside", none, own_change("https://a.example/v1", "sk-abc\ndef"), bad_key},
      {"key in full-width letters", none, own_change("https://a.example/v1", "ｓｋ－ａｂｃ"), bad_key},
      {"key too long", none, own_change("https://a.example/v1", std::string(5000, 'k')), "API Key 太长"},
      {"model with a control character", none, ServiceChange{"own", "https://a.example/v1", "m\x07", 3500, {}},
       "模型名称不能包含控制字符"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_change(c.current, c.change), std::unexpected(c.reason)) << c.name;
  // Without a key, plain http to another machine is the user's own business.
  EXPECT_TRUE(apply_change(none, own_change("http://192.168.1.5:11434/v1", "")));
}

TEST(ServiceRecord, ThePageLearnsOnlyWhetherAKeyIsStoredAndItsEnd) {
  ServiceSettings settings{Mode::kOwn, "https://api.deepseek.com/v1", "deepseek-chat", 2000, "sk-0123456789ab12"};
  const auto record = status_json(settings, false);
  EXPECT_EQ(record.dump(),
            R"({"mode":"own","baseUrl":"https://api.deepseek.com/v1","model":"deepseek-chat","chunkChars":2000,)"
            R"("hasKey":true,"keyHint":"ab12","accountBuiltIn":false})");
  EXPECT_EQ(record.dump().find("sk-0123"), std::string::npos);

  // A short key is not shown almost whole.
  EXPECT_EQ(key_hint("abcdefgh"), "efgh");
  EXPECT_EQ(key_hint("abcdefg"), "");
  EXPECT_EQ(key_hint(""), "");
  settings.api_key.clear();
  settings.mode = Mode::kAccount;
  EXPECT_EQ(status_json(settings, true)["hasKey"], false);
  EXPECT_EQ(status_json(settings, true)["mode"], "account");
}

TEST(ServiceFile, ReadsBackWhatItWroteAndNothingElse) {
  const ServiceSettings settings{Mode::kOwn, "http://127.0.0.1:11434/v1", "qwen2.5:7b", 1200, "sk-local-0001"};
  EXPECT_EQ(parse_settings_file(settings_file_text(settings)), settings);
  const ServiceSettings account{Mode::kAccount, "", "", kDefaultChunkChars, ""};
  EXPECT_EQ(parse_settings_file(settings_file_text(account)), account);

  for (const char* broken :
       {"", "[]", "{}", R"({"mode":"own"})",
        R"({"mode":"cloud","baseUrl":"","model":"","chunkChars":3500,"apiKey":""})",
        R"({"mode":"own","baseUrl":"","model":"m","chunkChars":3500,"apiKey":""})",
        R"({"mode":"account","baseUrl":"","model":"","chunkChars":-1,"apiKey":""})",
        R"({"mode":"account","baseUrl":"","model":"","chunkChars":3500,"apiKey":"a b"})",
        R"({"mode":"own","baseUrl":"http://10.0.0.1/v1","model":"m","chunkChars":3500,"apiKey":"sk-12345678"})",
        R"({"mode":"account","mode":"own","baseUrl":"","model":"","chunkChars":3500,"apiKey":""})"}) {
    EXPECT_EQ(parse_settings_file(broken), std::nullopt) << broken;
  }
}

}  // namespace
}  // namespace korvinta::ai_service
