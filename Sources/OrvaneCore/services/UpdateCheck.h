#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The update feed: where it lives, how one document reads, and when a release is newer.
namespace UpdateCheck {

struct Release {
  std::string version;  // shown to the user only
  std::int64_t build = 0;
  std::string url;  // always https

  bool operator==(const Release&) const = default;
};

// "/version.json" on the web-site host of the build settings; none when no https host is set.
std::optional<std::string> url();

// The release a feed document names; none for any defect of the document.
std::optional<Release> parse(std::string_view bytes);
// The release when its build is above the running one.
std::optional<Release> newer(const std::optional<Release>& release, std::int64_t thanBuild);

// Whether a text is an https URL: the scheme exactly "https", a host, and only the characters
// a URL may hold.
bool isHTTPS(std::string_view url);

}  // namespace UpdateCheck
}  // namespace orvane
