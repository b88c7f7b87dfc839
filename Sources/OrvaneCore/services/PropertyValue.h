#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace orvane {

// Bytes stored under a settings key; this program keeps JSON text in them.
struct PropertyData {
  std::string bytes;
  bool operator==(const PropertyData&) const = default;
};

// One stored setting. The type is kept: an integer read back is an integer.
using PropertyValue = std::variant<bool, std::int64_t, double, std::string, PropertyData>;
using PropertyDictionary = std::map<std::string, PropertyValue>;

}  // namespace orvane
