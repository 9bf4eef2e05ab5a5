/*
 * Picks the SHA-256 of one named asset out of a release listing's JSON, and words the HTTP
 * statuses met while fetching that listing. Each failure yields a text for the user rather than an
 * error code.
 */
#include "transcribe/release_listing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/hex.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http.hpp"

namespace korvinta::transcribe {

namespace {

constexpr std::string_view kDigestPrefix = "sha256:";

}  // namespace

std::expected<std::string, std::string> listed_asset_sha256(std::string_view listing, std::string_view asset_name) {
  // A captive portal's page or a proxy's error page is what usually stands
  // here instead of the listing.
  const std::string unreadable = "无法读取语音识别程序的发布清单，可能被网络拦截。可在设置里填写代理后重试。";
  auto parsed = common::parse_json_lenient(listing);
  // Text that fails to parse, or that parses to something other than an object (such as an HTML
  // page), gets the same unreadable text as a listing with no `assets` array.
  if (!parsed || !parsed->is_object()) return std::unexpected(unreadable);
  const auto assets = parsed->find("assets");
  if (assets == parsed->end() || !assets->is_array()) return std::unexpected(unreadable);
  for (const auto& asset : *assets) {
    if (!asset.is_object()) continue;
    const auto name = asset.find("name");
    // The first asset named exactly asset_name decides, since the loop returns either way; a later
    // duplicate is never read.
    if (name == asset.end() || !name->is_string() || name->get_ref<const std::string&>() != asset_name) continue;
    const auto digest = asset.find("digest");
    if (digest != asset.end() && digest->is_string()) {
      const std::string_view text = digest->get_ref<const std::string&>();
      if (text.starts_with(kDigestPrefix)) {
        const std::string_view sum = text.substr(kDigestPrefix.size());
        // Only "sha256:" followed by exactly 64 hex digits is taken, with upper-case digits
        // lowered; anything else falls to the no-digest text.
        if (sum.size() == 64 && std::ranges::all_of(sum, common::is_hex_digit)) return common::ascii_lower(sum);
      }
    }
    return std::unexpected(
        fmt::format("语音识别程序的发布清单没有给出 {} 的 SHA-256，无法校验，没有安装。", asset_name));
  }
  return std::unexpected(fmt::format("语音识别程序的发布清单里没有 {}，无法校验，没有安装。", asset_name));
}

std::string listing_status_text(long status) {
  // Only 403 and 429 get the advice about frequent requests and a proxy; every other status gets
  // the plain download failure.
  if (status == 403 || status == 429) {
    return fmt::format(
        "查询语音识别程序的发布清单被拒绝（HTTP {}），请求过于频繁。可在设置里填写代理后重试，或稍后再试。",
        net::http::status_line(status));
  }
  return fmt::format("下载语音识别程序的发布清单失败：HTTP {}", net::http::status_line(status));
}

}  // namespace korvinta::transcribe
