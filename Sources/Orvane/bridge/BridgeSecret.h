#pragma once
#include <filesystem>
#include <string>

namespace orvane::BridgeSecret {

// The file in the settings folder that holds the connector's secret.
inline constexpr const char* fileName = "bridge-token";
// The installation's secret: read from `folder`, or made from 256 random bits of the operating
// system and written there readable by the user alone. A file that others can read, or that
// does not hold a secret, is replaced. Throws std::system_error when it can be neither read nor
// written.
std::string loadOrCreate(const std::filesystem::path& folder);

}  // namespace orvane::BridgeSecret
