/*
 * Reads the update feed. Json::parse bounds and parses the bytes, then parse demands a string
 * version, an integral build and an https url, and newer keeps a release only when its build is
 * above the running one. isHTTPS checks the characters and that the authority names a host;
 * integral turns a JSON number into a 64-bit build without any lossy conversion.
 */
#include "OrvaneCore/services/UpdateCheck.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "OrvaneCore/services/ServiceURL.h"
#include "OrvaneCore/text/Json.h"
#include "OrvaneCore/text/Text.h"

namespace orvane::UpdateCheck {
using nlohmann::json;

namespace {

// An integral value that fits 64 bits, checked before any conversion: 1e300, 2^63 and 5.5
// have none, and neither have booleans or quoted numbers.
std::optional<std::int64_t> integral(const json& value) {
  // Checked before is_number_integer, which also holds for unsigned values, so values above
  // INT64_MAX are rejected here instead of wrapping.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > std::uint64_t(INT64_MAX)) return std::nullopt;
    return std::int64_t(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // -2^63 is the lowest value that fits; 2^63 is the first that does not.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> url() {
  return serviceURL(build::updateHost, "/version.json");
}

bool isHTTPS(std::string_view text) {
  constexpr std::string_view prefix = "https://";
  if (!text.starts_with(prefix)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // A '%' needs two hexadecimal digits after it: "%4" at the end or "%zz" fails.
      if (i + 2 >= text.size() || Text::hexValue(text[i + 1]) < 0 || Text::hexValue(text[i + 2]) < 0)
        return false;
      continue;
    }
    if (c >= 0x80 || !(std::isalnum(c) || std::strchr("-._~:/?#[]@!$&'()*+,;=", c))) return false;
  }
  std::string_view authority = text.substr(prefix.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host =
      authority.substr(authority.find('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  return !host.empty() && host.front() != ':';
}

std::optional<Release> parse(std::string_view bytes) {
  json doc = Json::parse(bytes);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto version = doc.find("version");
  auto build = doc.find("build");
  auto link = doc.find("url");
  if (version == doc.end() || !version->is_string()) return std::nullopt;
  if (build == doc.end()) return std::nullopt;
  std::optional<std::int64_t> number = integral(*build);
  if (!number) return std::nullopt;
  if (link == doc.end() || !link->is_string() || !isHTTPS(link->get<std::string>())) return std::nullopt;
  return Release{version->get<std::string>(), *number, link->get<std::string>()};
}

std::optional<Release> newer(const std::optional<Release>& release, std::int64_t thanBuild) {
  // A build equal to the running one is not newer.
  if (release && thanBuild < release->build) return release;
  return std::nullopt;
}

}  // namespace orvane::UpdateCheck
