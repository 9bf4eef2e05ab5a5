/*
 * Tests a small HTTP/1.x layer. parse_request_head turns a raw head into method, target, version
 * and headers, or into a HeadError. It then answers header lookups, whether a body is announced
 * and whether the connection stays open. plan_range turns a Range header and a file size into the
 * whole file, one clipped part or unsatisfiable. format_response_head writes the status line,
 * headers, length and connection choice.
 */
#include "platform/webview/http_head.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvinta::platform::http {
namespace {

TEST(RequestHead, ReadsTheRequestLineAndHeaders) {
  // Header values lose their surrounding blanks, so Range gives bytes=0-1, and an empty value is
  // kept as an empty string rather than as absent.
  auto head = parse_request_head(
      "GET /tok/a%20b.mp4?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange:  bytes=0-1 \r\n"
      "X-Empty:\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/tok/a%20b.mp4?x=1");
  EXPECT_FALSE(head->http_1_0);
  // single looks names up in lower case, whatever case the request used.
  EXPECT_EQ(head->single("range"), "bytes=0-1");
  EXPECT_EQ(head->single("x-empty"), "");
  EXPECT_FALSE(head->single("content-length").has_value());
  EXPECT_TRUE(head->keep_alive());
  EXPECT_FALSE(head->announces_body());

  // Range and range are one name; given twice, single reports no value instead of choosing one.
  auto repeated = parse_request_head("GET / HTTP/1.1\r\nRange: bytes=0-1\r\nrange: bytes=2-3\r\n\r\n");
  ASSERT_TRUE(repeated);
  EXPECT_FALSE(repeated->single("range").has_value());
}

TEST(RequestHead, RefusesMalformedHeads) {
  const char* malformed[] = {
      "GET / HTTP/1.1\r\n",                         // no empty line
      "\r\n\r\n",                                   // no request line
      "GET /  HTTP/1.1\r\n\r\n",                    // two blanks
      "GET / HTTP/2.0\r\n\r\n",                     // another version
      "GET / HTTP/1.1 x\r\n\r\n",                   // trailing text
      "G(T / HTTP/1.1\r\n\r\n",                     // not a token
      "GET /a\x01 HTTP/1.1\r\n\r\n",                // a control in the target
      "GET / HTTP/1.1\r\nNo colon\r\n\r\n",         // no colon
      "GET / HTTP/1.1\r\nName : v\r\n\r\n",         // a blank before the colon
      "GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",  // a folded line
      "GET / HTTP/1.1\r\nA: b\nC: d\r\n\r\n",       // a bare line feed
      "GET / HTTP/1.1\r\nA: b\x7F\r\n\r\n",         // DEL in a value
  };
  for (const char* text : malformed) {
    auto head = parse_request_head(text);
    ASSERT_FALSE(head.has_value()) << text;
    EXPECT_EQ(head.error(), HeadError::kMalformed) << text;
  }
  // Exactly kMaxHeaderLines header lines pass; one more is refused with its own error, not
  // kMalformed.
  std::string many = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < kMaxHeaderLines; ++i) many += "A: b\r\n";
  EXPECT_TRUE(parse_request_head(many + "\r\n"));
  auto too_many = parse_request_head(many + "A: b\r\n\r\n");
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), HeadError::kTooManyLines);
}

TEST(RequestHead, FindsBodiesAndTheConnectionsEnd) {
  struct Case {
    const char* head;
    bool body;
    bool keep_alive;
  };
  // Only an absent Content-Length or a single valid 0 means no body; an unreadable or repeated
  // length, or chunked transfer, counts as a body. HTTP/1.0 closes unless it asks for keep-alive,
  // and Connection is matched without regard to case.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", false, true},
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, true},
      {"POST / HTTP/1.1\r\nContent-Length: 1610612736\r\n\r\n", true, true},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", true, true},
      {"GET / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", true, true},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, true},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false, false},
      {"GET / HTTP/1.0\r\n\r\n", false, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, true},
  };
  for (const auto& c : cases) {
    auto head = parse_request_head(c.head);
    ASSERT_TRUE(head) << c.head;
    EXPECT_EQ(head->announces_body(), c.body) << c.head;
    EXPECT_EQ(head->keep_alive(), c.keep_alive) << c.head;
  }
}

// Syntax errors make the header ignored, so the whole file is served, while well-formed ranges
// that all start at or past the size are unsatisfiable; a size of 0 leaves nothing satisfiable.
TEST(RangePlan, ClipsRangesToTheFileAndRefusesRangesPastItsEnd) {
  using Kind = RangePlan::Kind;
  // A default-built plan means serve the whole file.
  constexpr RangePlan kWhole{};
  constexpr RangePlan kUnsatisfiable{Kind::kUnsatisfiable, {}};
  auto part = [](std::uint64_t first, std::uint64_t last) { return RangePlan{Kind::kPartial, {first, last}}; };
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    RangePlan plan;
  };
  // Seventeen ranges, 0-0 through 16-16, all inside the file.
  std::string seventeen = "bytes=0-0";
  for (int i = 1; i < 17; ++i) seventeen += "," + std::to_string(i) + "-" + std::to_string(i);
  // Sixteen ranges all past the end give unsatisfiable; a seventeenth pushes the list past the
  // limit, and the plan falls back to the whole file.
  std::string sixteen_outside = "bytes=2000-";
  for (int i = 1; i < 16; ++i) sixteen_outside += ",2000-";
  const std::string seventeen_outside = sixteen_outside + ",2000-";  // outlives the cases' views
  // Suffix ranges count from the end: bytes=-100 of 1000 is 1000-100 = 900 to 999, and a suffix
  // longer than the file takes all of it.
  const Case cases[] = {
      {std::nullopt, 1000, kWhole},
      {"bytes=0-499", 1000, part(0, 499)},
      {"bytes=500-", 1000, part(500, 999)},
      {"bytes=500-100000", 1000, part(500, 999)},  // clipped to the file
      {"bytes=999-999", 1000, part(999, 999)},
      {"bytes=-100", 1000, part(900, 999)},
      {"bytes=-5000", 1000, part(0, 999)},
      {" BYTES = 1-2", 1000, kWhole},  // blanks inside the unit: not a byte range
      {"Bytes=1-2", 1000, part(1, 2)},
      {"bytes= 1-2 ", 1000, part(1, 2)},
      {"bytes=99999999-", 1000, kUnsatisfiable},
      {"bytes=1000-", 1000, kUnsatisfiable},
      {"bytes=1000-2000", 1000, kUnsatisfiable},
      {"bytes=-0", 1000, kUnsatisfiable},
      {"bytes=0-", 0, kUnsatisfiable},
      {"bytes=-5", 0, kUnsatisfiable},
      {"bytes=99999999999999999999999-", 1000, kUnsatisfiable},  // past 64 bits: past the end
      {"bytes=0-99999999999999999999999", 1000, part(0, 999)},
      {"bytes=5-2", 1000, kWhole},  // malformed: the header is ignored
      {"bytes=a-b", 1000, kWhole},
      {"bytes=+1-2", 1000, kWhole},
      {"bytes=1", 1000, kWhole},
      {"bytes=", 1000, kWhole},
      {"bytes=--1", 1000, kWhole},
      {"items=0-1", 1000, kWhole},
      {"bytes=0-1,5-6", 1000, kWhole},  // several ranges: the whole file
      {"bytes=0-1,2000-", 1000, kWhole},
      {"bytes=2000-,3000-", 1000, kUnsatisfiable},  // none inside the file
      {"bytes=0-1,", 1000, part(0, 1)},             // empty list items are skipped
      {seventeen, 1000, kWhole},
      {sixteen_outside, 1000, kUnsatisfiable},
      {seventeen_outside, 1000, kWhole},  // past the limit: never examined
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_range(c.header, c.size), c.plan) << (c.header ? *c.header : "(none)") << " of " << c.size;
  }
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // With the largest size, bytes=0- ends at max - 1, so computing the last byte does not overflow.
  EXPECT_EQ(plan_range("bytes=0-", max), part(0, max - 1));
}

TEST(ResponseHead, WritesStatusHeadersLengthAndConnection) {
  // Content-Length follows the given headers, and the last field picks Connection: close when true
  // and keep-alive when false.
  EXPECT_EQ(format_response_head({206, {{"Content-Range", "bytes 0-1/2"}}, 2, false}),
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/2\r\nContent-Length: 2\r\n"
            "Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(format_response_head({416, {}, 0, true}),
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace korvinta::platform::http
