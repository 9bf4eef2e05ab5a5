#include "ai_service/key_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_service/settings.hpp"

namespace korvinta::ai_service {
namespace {

constexpr const char* kSecretKey = "sk-own/0123456789";

TEST(KeyMaskTest, EverySpellingOfTheKeyIsHidden) {
  struct Case {
    const char* what;
    std::string text;
    std::string key;
    std::string hidden;
  };
  const std::vector<Case> cases = {
      {"once", "Incorrect API key provided: sk-own/0123456789.", kSecretKey, "Incorrect API key provided: ••••."},
      {"every copy", "Bearer sk-own/0123456789, sk-own/0123456789", kSecretKey, "Bearer ••••, ••••"},
      {"copies side by side", "sk-own/0123456789sk-own/0123456789", kSecretKey, "••••••••"},
      {"JSON's \\u escapes", R"({"h":"Bearer \u0073k-own\/0123456789"})", kSecretKey, R"({"h":"Bearer ••••"})"},
      {"every character escaped",
       R"(\u0073\u006B\u002D\u006f\u0077\u006e\u002f\u0030\u0031\u0032\u0033\u0034\u0035\u0036\u0037\u0038\u0039)",
       kSecretKey, "••••"},
      {"JSON's quote and backslash", R"({"i":"ab\"cd\\ef/gh"})", R"(ab"cd\ef/gh)", R"({"i":"••••"})"},
      {"HTML references", "<p>sk&#45;own&#x2F;0123456789</p>", kSecretKey, "<p>••••</p>"},
      {"an HTML reference for the first byte", "<p>&#115;k-own/0123456789 &#x73;k-own/0123456789</p>", kSecretKey,
       "<p>•••• ••••</p>"},
      {"HTML names", "<b>a&amp;b&lt;c&gt;d&quot;e</b>", R"(a&b<c>d"e)", "<b>••••</b>"},
      {"percent-escapes, either case", "?key=sk-own%2F0123456789&k=%73k-own%2f01234%356789", kSecretKey,
       "?key=••••&k=••••"},
      {"a key with a percent sign, as it is and escaped", "a%25bcdefgh and a%bcdefgh", "a%bcdefgh", "•••• and ••••"},
      {"mixed spellings", R"(s&#107;-own\/012%33456789)", kSecretKey, "••••"},
      {"a start of the key is no key", "sk-own/012345678 and sk-own%2F", kSecretKey, "sk-own/012345678 and sk-own%2F"},
      {"a broken escape is no key", R"(\u00zzk-own/0123456789 &#xZZ;k-own/0123456789)", kSecretKey,
       R"(\u00zzk-own/0123456789 &#xZZ;k-own/0123456789)"},
      {"eight characters are a secret", "key abcdefgh.", "abcdefgh", "key ••••."},
      {"no key", "sk-own/0123456789", "", "sk-own/0123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_key(c.text, c.key), c.hidden) << c.what;
}

// Local servers take any key, and users type one that is no secret: it is
// never hidden, since hiding it would damage the text around it.
TEST(KeyMaskTest, AShortKeyIsNeverHidden) {
  const std::string text = R"({"cues":[{"text":"x 光片放大 1.5 倍，EMPTY 和 ollama","start":1.5,"end":3}]} 1 x)";
  for (const char* key : {"1", "x", "EMPTY", "ollama", "1234567"}) {
    EXPECT_EQ(hide_key(text, key), text) << key;
    EXPECT_EQ(hide_key(key, key), key) << key;
    // The settings page shows no part of such a key either.
    EXPECT_EQ(key_hint(key), "") << key;
  }
  EXPECT_EQ(key_hint("12345678"), "5678");
}

}  // namespace
}  // namespace korvinta::ai_service
