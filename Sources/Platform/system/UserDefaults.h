#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "OrvaneCore/services/PropertyValue.h"

namespace orvane::platform {

// A settings domain: one JSON file per domain identifier, written atomically on every
// change. Value types are kept, and a value of another type reads as missing.
class UserDefaults {
 public:
  // The current program's domain identifier.
  static constexpr const char* standardDomain = "com.vantor";

  // `folder` defaults to $XDG_CONFIG_HOME/vantor.
  explicit UserDefaults(std::string domain, std::filesystem::path folder = defaultFolder());
  static std::filesystem::path defaultFolder();

  const std::string& domain() const { return domain_; }
  std::filesystem::path file() const { return fileFor(domain_); }

  std::optional<PropertyValue> object(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;  // a stored double only
  std::optional<std::string> string(const std::string& key) const;
  std::optional<std::string> data(const std::string& key) const;
  // False when missing or not a Bool.
  bool boolValue(const std::string& key) const { return boolean(key).value_or(false); }

  // Each change is written at once; a failed write is logged and the value kept in memory.
  // A file that exists but cannot be read or understood is moved aside at start; when even
  // that fails it is never written over while this object lives, and changes stay in memory.
  void set(const std::string& key, PropertyValue value);
  void remove(const std::string& key);

  const PropertyDictionary& dictionaryRepresentation() const { return values_; }
  // Another domain's contents from the same folder; absent when it has no file.
  std::optional<PropertyDictionary> persistentDomain(const std::string& name) const;

  // The file format, for tests and tools.
  static std::string encode(const PropertyDictionary& values);
  static std::optional<PropertyDictionary> decode(const std::string& text);

 private:
  std::filesystem::path fileFor(const std::string& domain) const;
  std::optional<PropertyDictionary> load(const std::string& domain) const;
  void loadOwn();
  void save() const;

  std::string domain_;
  std::filesystem::path folder_;
  PropertyDictionary values_;
  bool writable_ = true;
};

}  // namespace orvane::platform
