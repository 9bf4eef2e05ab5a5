/*
 * Tests for taking the SHA-256 of one named asset from a JSON release listing, and for turning the
 * HTTP status of the listing request into text for the user. Three kinds of refusal are separated:
 * a listing that cannot be read, a listing without the asset, and an asset without a usable
 * digest.
 */
#include "transcribe/release_listing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "archive_builder.hpp"

namespace korvinta::transcribe {
namespace {

using testing::release_listing;

constexpr std::string_view kAsset = "whisper-bin-ubuntu-x64.tar.gz";
// Exactly 64 lower-case hex digits, the length a SHA-256 digest takes.
const std::string kSum = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUnreadable = "无法读取语音识别程序的发布清单，可能被网络拦截。可在设置里填写代理后重试。";
const std::string kNoDigest =
    "语音识别程序的发布清单没有给出 whisper-bin-ubuntu-x64.tar.gz 的 SHA-256，无法校验，没有安装。";
const std::string kNoAsset = "语音识别程序的发布清单里没有 whisper-bin-ubuntu-x64.tar.gz，无法校验，没有安装。";

TEST(ListedAssetSha256, TakesOnlyTheDigestListedForThatVeryFile) {
  std::string upper = kSum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string listing;
    std::string sum;   // expected, or empty
    std::string text;  // the refusal otherwise
  };
  // Only a "sha256:" prefix followed by 64 hex digits counts, and upper-case hex comes back as
  // lower case. The asset name must match exactly, so a ".sig" file does not stand in for it.
  // Valid JSON with no "assets" array counts as unreadable, not as an empty listing.
  const Case cases[] = {
      {"digest present",
       release_listing(
           {{"whisper-bin-x64.zip", "sha256:" + std::string(64, 'f')}, {std::string(kAsset), "sha256:" + kSum}}),
       kSum,
       {}},
      {"upper-case hex", release_listing({{std::string(kAsset), "sha256:" + upper}}), kSum, {}},
      {"digest missing", release_listing({{std::string(kAsset), ""}}), {}, kNoDigest},
      {"digest null", R"({"assets":[{"name":"whisper-bin-ubuntu-x64.tar.gz","digest":null}]})", {}, kNoDigest},
      {"digest of another algorithm", release_listing({{std::string(kAsset), "sha512:" + kSum + kSum}}), {}, kNoDigest},
      {"digest too short", release_listing({{std::string(kAsset), "sha256:" + kSum.substr(1)}}), {}, kNoDigest},
      {"digest not hex", release_listing({{std::string(kAsset), "sha256:" + std::string(64, 'g')}}), {}, kNoDigest},
      {"digest without its prefix", release_listing({{std::string(kAsset), kSum}}), {}, kNoDigest},
      {"digest only for another asset",
       release_listing(
           {{"whisper-bin-ubuntu-arm64.tar.gz", "sha256:" + kSum}, {"whisper-bin-x64.zip", "sha256:" + kSum}}),
       {},
       kNoAsset},
      {"a name that only starts like it",
       release_listing({{std::string(kAsset) + ".sig", "sha256:" + kSum}}),
       {},
       kNoAsset},
      {"no assets at all", release_listing({}), {}, kNoAsset},
      {"malformed: assets is no array", R"({"assets":{"name":"whisper-bin-ubuntu-x64.tar.gz"}})", {}, kUnreadable},
      {"malformed: no assets", R"({"message":"Not Found"})", {}, kUnreadable},
      {"malformed: an array", R"([{"name":"whisper-bin-ubuntu-x64.tar.gz"}])", {}, kUnreadable},
      {"malformed: cut short",
       release_listing({{std::string(kAsset), "sha256:" + kSum}}).substr(0, 40),
       {},
       kUnreadable},
      {"not JSON: a portal's page", "<html><body>请先登录</body></html>", {}, kUnreadable},
      {"not JSON: empty", "", {}, kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sum = listed_asset_sha256(c.listing, kAsset);
    // An empty expected sum marks a case that must be refused.
    if (c.sum.empty()) {
      // The streamed text is evaluated only when the assertion fails, which is exactly when a
      // digest came back.
      ASSERT_FALSE(sum.has_value()) << *sum;
      EXPECT_EQ(sum.error(), c.text);
    } else {
      ASSERT_TRUE(sum.has_value()) << sum.error();
      EXPECT_EQ(*sum, c.sum);
    }
  }
}

TEST(ListingStatusText, SaysWhenTheCodeHostRefusedForTooManyRequests) {
  // 403 and 429 both get the rate-limit text with its proxy hint, and any other status gets a
  // plain failure naming it.
  EXPECT_EQ(
      listing_status_text(403),
      "查询语音识别程序的发布清单被拒绝（HTTP 403 Forbidden），请求过于频繁。可在设置里填写代理后重试，或稍后再试。");
  EXPECT_EQ(listing_status_text(429),
            "查询语音识别程序的发布清单被拒绝（HTTP 429 Too Many "
            "Requests），请求过于频繁。可在设置里填写代理后重试，或稍后再试。");
  EXPECT_EQ(listing_status_text(404), "下载语音识别程序的发布清单失败：HTTP 404 Not Found");
}

}  // namespace
}  // namespace korvinta::transcribe
