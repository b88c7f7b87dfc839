/*
 * Checks that serviceURL builds an https address from a configured host and a path. It accepts a
 * bare host, with or without a port, and an https address with nothing past the root. It refuses
 * an empty host, a different or upper-case scheme, an extra path and a blank.
 */
#include <gtest/gtest.h>

#include "OrvaneCore/services/ServiceURL.h"

namespace orvane {
namespace {

TEST(ServiceURL, OnlyHttpsOnAConfiguredHost) {
  struct Row {
    const char* host;
    std::optional<std::string> want;
  } rows[] = {
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"https://example.org", "https://example.org/version.json"},
      {"https://example.org/", "https://example.org/version.json"},
      {"example.org", "https://example.org/version.json"},
      {"example.org:8443", "https://example.org:8443/version.json"},
      {"http://example.org", std::nullopt},
      {"HTTPS://example.org", std::nullopt},
      {"ftp://example.org", std::nullopt},
      {"https://example.org/base", std::nullopt},
      {"https://exa mple.org", std::nullopt},
  };
  // The host is streamed after a failed check so the message names the row that broke.
  for (const Row& r : rows) EXPECT_EQ(serviceURL(r.host, "/version.json"), r.want) << r.host;
}

}  // namespace
}  // namespace orvane
