#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The https address of `path` on a host from the build settings, given as "https://host" or a
// bare "host" (a trailing slash is dropped). Absent when the host is empty or names another
// scheme: nothing is ever fetched from or sent to an unconfigured or plain-text address.
std::optional<std::string> serviceURL(std::string_view host, std::string_view path);

}  // namespace orvane
