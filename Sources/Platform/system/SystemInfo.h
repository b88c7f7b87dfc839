#pragma once
#include <string>
#include <string_view>

namespace orvane::platform {

// The system facts sent with usage counts.
namespace SystemInfo {

// The firmware's product name (/sys/class/dmi/id/product_name), empty when unreadable.
std::string productName();
// Whether the machine runs 64-bit ARM.
bool isArm64();
// The distribution's version from os-release as three numbers ("12" gives "12.0.0").
std::string osVersion();
std::string osVersionFrom(std::string_view osRelease);

}  // namespace SystemInfo
}  // namespace orvane::platform
