// The pure pieces of the installer and the model scripts' line protocol.
#include <gtest/gtest.h>

#include <memory>

#include "omnivoice/installer.hpp"
#include "omnivoice/model.hpp"
#include "voice_fixture.hpp"

namespace korvinta::omnivoice {
namespace {

using testing::ProgressRecorder;

// parse_fraction_percent takes the first space-separated part that is numerator/denominator with a
// nonzero denominator. "3/12" gives 25, and "1.5/3" gives 50, so decimals count. In "3/0 1/2" the
// zero denominator is skipped and 1/2 gives 50, and in "x/y 1/4" the words are skipped. A negative
// denominator, a part with two slashes, a missing numerator, or a fraction inside brackets gives
// nothing.
TEST(FractionPercent, TakesTheFirstPartThatIsAFraction) {
  struct Case {
    std::string text;
    std::optional<double> percent;
  };
  const std::vector<Case> cases = {
      {"正在下载语音模型 3/12 model.safetensors", 25.0},
      {"正在下载语音模型 12/12 a", 100.0},
      {"正在下载语音模型 1/12 a/b", 100.0 / 12.0},
      {"x/y 1/4", 25.0},
      {"1.5/3", 50.0},
      {"0/5", 0.0},
      {"3/0 1/2", 50.0},
      {"3/-1", std::nullopt},
      {"下载 a/b时连接中断，正在重试（2/3）…", std::nullopt},
      {"Hugging Face不可用，正在切换下载源…", std::nullopt},
      {"1/2/3", std::nullopt},
      {"/3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cases such as "1/12 a/b" show that only the first matching part counts: 1/12 gives about
    // 8.33 percent, and the later a/b is never looked at.
    const auto percent = parse_fraction_percent(c.text);
    // ASSERT so that *c.percent is never read while it is empty.
    ASSERT_EQ(percent.has_value(), c.percent.has_value()) << c.text;
    if (percent) {
      EXPECT_DOUBLE_EQ(*percent, *c.percent) << c.text;
    }
  }
}

// For a download, only KV_STATUS lines with text produce events. They are trimmed, and their
// fraction becomes the percent. KV_ENDPOINT replaces the stored endpoint each time. KV_RESULT,
// KV_ERROR, a bare KV_STATUS, the near miss KV_STATUSX and other output produce nothing.
TEST(ModelLines, StatusEndpointAndResultAreRead) {
  auto sink = std::make_shared<ProgressRecorder>();
  const AppHandle app = sink;
  ModelLineState download;
  for (const char* line : {"  KV_STATUS 正在下载语音模型 3/12 a.bin  ", "KV_ENDPOINT https://hf-mirror.com",
                           "KV_ENDPOINT https://huggingface.co", "KV_RESULT updated", "KV_ERROR boom", "KV_STATUS",
                           "KV_STATUSX 1/2", "Traceback (most recent call last):"}) {
    parse_model_download_line(app, line, download);
  }
  EXPECT_EQ(download.endpoint, "https://huggingface.co") << "the last endpoint wins";
  EXPECT_FALSE(download.updated) << "the download ignores results";
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message, "正在下载语音模型 3/12 a.bin");
  // "3/12" in the status text gives 3 ÷ 12 × 100 = 25.
  EXPECT_EQ(sink->events()[0].percent, 25.0);

  struct Case {
    std::vector<std::string> lines;
    std::optional<bool> updated;
  };
  // For a check, updated becomes true only when the trimmed line is exactly "KV_RESULT updated",
  // and any other word after KV_RESULT sets false. A later result overrides an earlier one.
  // KV_RESULT with nothing after it, and status lines, leave updated unset.
  for (const auto& c : std::vector<Case>{{{"KV_RESULT updated"}, true},
                                         {{" KV_RESULT updated \r"}, true},
                                         {{"KV_RESULT current"}, false},
                                         {{"KV_RESULT updated!"}, false},
                                         {{"KV_RESULT updated", "KV_RESULT current"}, false},
                                         {{"KV_RESULT"}, std::nullopt},
                                         {{"KV_STATUS 语音模型已更新"}, std::nullopt}}) {
    ModelLineState check;
    for (const auto& line : c.lines) parse_model_check_line(app, line, check);
    EXPECT_EQ(check.updated, c.updated) << c.lines.front();
  }
}

// parse_uv_output_line treats three of these six lines as progress. For each, it resends the step
// message unchanged and with no percent, and the other lines send nothing.
TEST(UvLines, ProgressLikeLinesResendTheStepMessage) {
  auto sink = std::make_shared<ProgressRecorder>();
  const AppHandle app = sink;
  for (const char* line : {"Downloading torch (812.3MiB)", "Installed 12 packages in 3.1s", " 45%",
                           "Resolved 3 packages", "Prepared 3 packages", "downloading lower case"}) {
    parse_uv_output_line(app, line, "正在安装 OmniVoice…");
  }
  EXPECT_EQ(sink->messages(), (std::vector<std::string>(3, "正在安装 OmniVoice…")));
  for (const auto& e : sink->events()) EXPECT_FALSE(e.percent);
}

// is_uv_entry matches when the last path part is exactly "uv", whether the parts are split by
// forward slashes or backslashes. A trailing slash, a longer name, an extension or an empty name
// does not match.
TEST(UvArchive, EntryNamesThatAreUv) {
  for (const char* name : {"uv", "uv-x86_64-unknown-linux-gnu/uv", "a\\b\\uv", "./uv"}) {
    EXPECT_TRUE(is_uv_entry(name)) << name;
  }
  for (const char* name : {"uvx", "uv-x86_64-unknown-linux-gnu/uvx", "uv/", "xuv", "uv.exe", ""}) {
    EXPECT_FALSE(is_uv_entry(name)) << name;
  }
}

// These texts start like gzip and zip archives but are cut short. Extraction fails, and the error
// begins with the common "unable" prefix.
TEST(UvArchive, BrokenArchivesGetTheirTexts) {
  EXPECT_TRUE(extract_uv_program("\x1F\x8B not really gzip").error().starts_with("无法"));
  EXPECT_TRUE(extract_uv_program("PK\x03\x04 truncated").error().starts_with("无法"));
}

// voice_download_failure_text maps each failure kind to a text. An HTTP status becomes the code
// with its reason phrase, and unknown codes get a placeholder. Request errors and interruptions
// pass their detail on whether or not a proxy is used. Only a client failure changes with
// through_proxy: it then blames the proxy.
TEST(UvDownload, FailureTexts) {
  using K = net::DownloadFailureKind;
  struct Case {
    net::DownloadFailure failure;
    bool through_proxy;
    std::string text;
  };
  const Case cases[] = {
      {{K::kHttpStatus, "u", "", 403}, false, "下载安装工具失败：HTTP 403 Forbidden"},
      {{K::kHttpStatus, "u", "", 599}, false, "下载安装工具失败：HTTP 599 <unknown status code>"},
      {{K::kRequest, "u", "Could not resolve host", 0}, false, "下载安装工具失败：Could not resolve host"},
      {{K::kRequest, "u", "Could not resolve proxy", 0}, true, "下载安装工具失败：Could not resolve proxy"},
      {{K::kInterrupted, "u", "timeout", 0}, false, "下载安装工具中断：timeout"},
      {{K::kClient, "u", "bad", 0}, false, "无法创建下载客户端：bad"},
      // With a proxy, the client's set-up refused that proxy.
      {{K::kClient, "u", "bad", 0}, true, "代理无效：bad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(voice_download_failure_text(kUvLabel, c.failure, c.through_proxy), c.text) << c.failure.detail;
  }
}

// The request carries the installer's limits and passes on whether a proxy
// was given, so its failures read as the installer's texts.
TEST(UvDownload, RequestCarriesTheInstallersLimitsAndTexts) {
  using K = net::DownloadFailureKind;
  // Built without a proxy: a single URL and the installer's timeouts.
  const auto direct = voice_download_request({}, std::nullopt, "https://example.org/uv.tar.gz", std::string(kUvLabel));
  EXPECT_EQ(direct.urls, std::vector<std::string>{"https://example.org/uv.tar.gz"});
  // The limits are 20 seconds to connect and 1,800 seconds (30 minutes) in all, the same with or
  // without a proxy.
  EXPECT_EQ(direct.connect_timeout, std::chrono::seconds(20));
  EXPECT_EQ(direct.total_timeout, std::chrono::seconds(1'800));
  EXPECT_FALSE(direct.proxy.has_value());
  EXPECT_EQ(direct.failure_text({K::kClient, "u", "bad", 0}), "无法创建下载客户端：bad");

  const auto proxied =
      voice_download_request({}, "socks5h://127.0.0.1:1080", "https://example.org/uv.tar.gz", std::string(kUvLabel));
  EXPECT_EQ(proxied.proxy, "socks5h://127.0.0.1:1080");
  EXPECT_EQ(proxied.total_timeout, std::chrono::seconds(1'800));
  // failure_text follows from whether a proxy was passed, so the same client failure now reads as
  // an invalid proxy.
  EXPECT_EQ(proxied.failure_text({K::kClient, "u", "bad", 0}), "代理无效：bad");
  EXPECT_EQ(proxied.failure_text({K::kHttpStatus, "u", "", 404}), "下载安装工具失败：HTTP 404 Not Found");
}

// The CPU build pins plain versions and replaces the package index with --index-url. The GPU build
// pins the +cu128 versions and adds its index with --extra-index-url, so other packages still
// resolve from the default index. --reinstall replaces whatever torch the venv already holds.
TEST(TorchStep, FlavoursAndMessages) {
  const TorchIndexes indexes{"https://download.pytorch.org/whl/cpu", "https://download.pytorch.org/whl/cu128"};
  EXPECT_EQ(torch_install_args("/v/bin/python", false, indexes),
            (std::vector<std::string>{"pip", "install", "--python", "/v/bin/python", "--reinstall", "torch==2.8.0",
                                      "torchaudio==2.8.0", "--index-url", "https://download.pytorch.org/whl/cpu"}));
  EXPECT_EQ(torch_install_args("/v/bin/python", true, indexes),
            (std::vector<std::string>{"pip", "install", "--python", "/v/bin/python", "--reinstall",
                                      "torch==2.8.0+cu128", "torchaudio==2.8.0+cu128", "--extra-index-url",
                                      "https://download.pytorch.org/whl/cu128"}));
  EXPECT_EQ(torch_step_message(true), "正在安装显卡版 PyTorch…");
  EXPECT_EQ(torch_step_message(false), "正在安装 CPU 版 PyTorch…");
  EXPECT_TRUE(torch_indexes().cpu.ends_with("/whl/cpu"));
  EXPECT_TRUE(torch_indexes().cu128.ends_with("/whl/cu128"));
}

}  // namespace
}  // namespace korvinta::omnivoice
