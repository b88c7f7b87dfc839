/*
 * Tests the update feed. parse turns a response body into a Release only when it is a JSON object
 * with a string version, a whole-number build within the signed 64-bit range and an https url.
 * newer then passes a release on only when its build is above the running one. The remaining test
 * expects no feed address in a test build and tries isHTTPS on edge-case addresses.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/services/UpdateCheck.h"

namespace orvane {
namespace {

using UpdateCheck::Release;

TEST(UpdateCheck, ParseFeed) {
  // Several rows write this same feed differently (extra keys, a float or exponent build), so they
  // share one expected Release.
  const Release r15{"1.5", 42, "https://example.org/Vantor-1.5.zip"};
  struct Row {
    const char* name;
    std::string body;
    // A want of nullopt means parse must refuse the body. A float build is accepted only when it
    // is a whole number inside the int64 range. So 42.0 and 4.2e1 both give 42,
    // -9.223372036854775808e18 is exactly INT64_MIN, and 2^63, 1e300 and 5.5 are refused.
    std::optional<Release> want;
  } rows[] = {
      {"valid", R"({"version":"1.5","build":42,"url":"https://example.org/Vantor-1.5.zip"})", r15},
      {"extra keys",
       R"({"notes":["x"],"version":"1.5","build":42,"url":"https://example.org/Vantor-1.5.zip"})", r15},
      {"integral float", R"({"version":"1.5","build":42.0,"url":"https://example.org/Vantor-1.5.zip"})", r15},
      {"exponent", R"({"version":"1.5","build":4.2e1,"url":"https://example.org/Vantor-1.5.zip"})", r15},
      {"largest build", R"({"version":"x","build":9223372036854775807,"url":"https://a.b"})",
       Release{"x", INT64_MAX, "https://a.b"}},
      {"negative build", R"({"version":"x","build":-3,"url":"https://a.b"})",
       Release{"x", -3, "https://a.b"}},
      {"lowest float", R"({"version":"x","build":-9.223372036854775808e18,"url":"https://a.b"})",
       Release{"x", INT64_MIN, "https://a.b"}},
      {"2^63", R"({"version":"x","build":9223372036854775808,"url":"https://a.b"})", std::nullopt},
      {"2^63 as float", R"({"version":"x","build":9.223372036854775808e18,"url":"https://a.b"})",
       std::nullopt},
      {"1e300", R"({"version":"x","build":1e300,"url":"https://a.b"})", std::nullopt},
      {"fraction", R"({"version":"x","build":5.5,"url":"https://a.b"})", std::nullopt},
      {"boolean", R"({"version":"x","build":true,"url":"https://a.b"})", std::nullopt},
      {"quoted number", R"({"version":"x","build":"5","url":"https://a.b"})", std::nullopt},
      {"null build", R"({"version":"x","build":null,"url":"https://a.b"})", std::nullopt},
      {"no build", R"({"version":"x","url":"https://a.b"})", std::nullopt},
      {"no version", R"({"build":1,"url":"https://a.b"})", std::nullopt},
      {"version a number", R"({"version":1.5,"build":1,"url":"https://a.b"})", std::nullopt},
      {"no url", R"({"version":"x","build":1})", std::nullopt},
      {"http", R"({"version":"x","build":1,"url":"http://a.b"})", std::nullopt},
      {"upper-case scheme", R"({"version":"x","build":1,"url":"HTTPS://a.b"})", std::nullopt},
      {"other scheme", R"({"version":"x","build":1,"url":"file:///etc/passwd"})", std::nullopt},
      {"no host", R"({"version":"x","build":1,"url":"https:///path"})", std::nullopt},
      {"blank in url", R"({"version":"x","build":1,"url":"https://a.b/x y"})", std::nullopt},
      {"bad escape", R"({"version":"x","build":1,"url":"https://a.b/%zz"})", std::nullopt},
      {"array", R"([{"version":"x","build":1,"url":"https://a.b"}])", std::nullopt},
      {"empty body", "", std::nullopt},
      {"html", "<html><body>502 Bad Gateway</body></html>", std::nullopt},
  };
  // The whole optional is compared, so a row passes only when presence and every field of the
  // Release match.
  for (const Row& r : rows) EXPECT_EQ(UpdateCheck::parse(r.body), r.want) << r.name;
}

// The version string plays no part. A release at build 42 is offered to builds 41 and 0 but not to
// 42 or 43, and a missing release stays missing.
TEST(UpdateCheck, NewerComparesBuildsOnly) {
  Release r{"0.9", 42, "https://a.b"};
  EXPECT_EQ(UpdateCheck::newer(r, 41), r);
  EXPECT_EQ(UpdateCheck::newer(r, 42), std::nullopt);
  EXPECT_EQ(UpdateCheck::newer(r, 43), std::nullopt);
  EXPECT_EQ(UpdateCheck::newer(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(UpdateCheck::newer(r, 0), r);
}

TEST(UpdateCheck, FeedAddressComesFromTheBuild) {
  EXPECT_EQ(UpdateCheck::url(), std::nullopt);  // nothing configured in the test build
  // isHTTPS allows user info, a port, a query and a fragment. It refuses an empty host after the
  // user info and raw non-ASCII bytes in the path.
  EXPECT_TRUE(UpdateCheck::isHTTPS("https://user@example.org:443/a?b=c#d"));
  EXPECT_FALSE(UpdateCheck::isHTTPS("https://user@/a"));
  EXPECT_FALSE(UpdateCheck::isHTTPS("https://example.org/\xc3\xa9"));
}

}  // namespace
}  // namespace orvane
