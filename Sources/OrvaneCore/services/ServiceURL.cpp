#include "OrvaneCore/services/ServiceURL.h"

namespace orvane {

std::optional<std::string> serviceURL(std::string_view host, std::string_view path) {
  constexpr std::string_view https = "https://";
  if (host.starts_with(https))
    host.remove_prefix(https.size());
  else if (host.find("://") != std::string_view::npos)
    return std::nullopt;
  while (host.ends_with('/')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#' || c == '\x7f')
      return std::nullopt;
  return std::string(https) + std::string(host) + std::string(path);
}

}  // namespace orvane
