/*
 * Keeps one domain's settings in memory, read from "<folder>/<domain>.json" when the object is
 * made. They are written back whole, with mode 0600, after every set and after each remove that
 * took a key away. Other domains are read from disk on each request and never kept. A file that
 * cannot be read or decoded is renamed aside before anything is saved over it; if even the rename
 * fails, saving stays off for the life of the object.
 */
#include "Platform/system/UserDefaults.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "OrvaneCore/text/Json.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/SystemLog.h"

namespace orvane::platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Domain names become file names: only a plain identifier is accepted.
bool validDomain(const std::string& d) {
  if (d.empty() || d.size() > 200 || d[0] == '.') return false;
  for (char c : d)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// Gives a value only when the key holds exactly that alternative, with no conversion: an integer
// asked for as a double gives none.
template <class T>
std::optional<T> as(const std::optional<PropertyValue>& v) {
  if (v && std::holds_alternative<T>(*v)) return std::get<T>(*v);
  return std::nullopt;
}

}  // namespace

UserDefaults::UserDefaults(std::string domain, fs::path folder)
    : domain_(std::move(domain)), folder_(std::move(folder)) {
  loadOwn();
}

fs::path UserDefaults::defaultFolder() { return configHome() / "vantor"; }

fs::path UserDefaults::fileFor(const std::string& domain) const { return folder_ / (domain + ".json"); }

std::string UserDefaults::encode(const PropertyDictionary& values) {
  json out = json::object();
  for (const auto& [name, value] : values) {
    const std::string& key = name;  // lambdas may capture a reference, not a structured binding
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, PropertyData>)
            out[key] = json{{"data", v.bytes}};
          else
            out[key] = v;
        },
        value);
  }
  // Two-space indent, non-ASCII written as is, and invalid UTF-8 replaced instead of thrown on, so
  // a bad string never stops a save; a newline ends the file.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<PropertyDictionary> UserDefaults::decode(const std::string& text) {
  json in = Json::parse(text);
  // A discarded parse, or a top level that is not an object, gives none, which loadOwn treats as a
  // broken file.
  if (in.is_discarded() || !in.is_object()) return std::nullopt;
  PropertyDictionary out;
  for (const auto& [key, v] : in.items()) {
    // The checks run in this order: an unsigned integer above INT64_MAX, such as
    // 18446744073709551615, fails the integer test and is not a float either, so it is dropped.
    if (v.is_boolean())
      out[key] = v.get<bool>();
    else if (v.is_number_integer() && (v.is_number_unsigned() ? v.get<std::uint64_t>() <= INT64_MAX : true))
      out[key] = v.get<std::int64_t>();
    else if (v.is_number_float())
      out[key] = v.get<double>();
    else if (v.is_string())
      out[key] = v.get<std::string>();
    else if (v.is_object() && v.size() == 1 && v.contains("data") && v["data"].is_string())
      out[key] = PropertyData{v["data"].get<std::string>()};
    // Anything else is not a value this program writes; it is left out.
  }
  return out;
}

namespace {

enum class Read { missing, unreadable, read };

// The file's bytes, or why there are none. Only a file that is not there counts as missing:
// any other failure (no permission, too large, not a regular file) leaves a file that must
// not be written over unseen.
Read readSettings(const fs::path& file, std::string& text, std::string& problem) {
  Expected<std::string> read = readFile(file);
  if (read) {
    text = std::move(*read);
    return Read::read;
  }
  if (read.failure().error == ENOENT) return Read::missing;
  problem = read.failure().cause;
  return Read::unreadable;
}

}  // namespace

std::optional<PropertyDictionary> UserDefaults::load(const std::string& domain) const {
  if (!validDomain(domain)) return std::nullopt;
  std::string text, problem;
  switch (readSettings(fileFor(domain), text, problem)) {
    case Read::missing:
      return std::nullopt;
    case Read::unreadable:
      logError("Vantor settings: " + problem);
      return std::nullopt;
    case Read::read:
      break;
  }
  return decode(text);
}

void UserDefaults::loadOwn() {
  if (!validDomain(domain_)) return;
  fs::path file = fileFor(domain_);
  std::string text, problem;
  Read read = readSettings(file, text, problem);
  // No file yet: values stay empty and the first save creates one.
  if (read == Read::missing) return;
  if (read == Read::read) {
    if (auto values = decode(text)) {
      values_ = std::move(*values);
      return;
    }
    problem = "not a settings file";
  }
  // Keep the file for the user instead of writing over it.
  std::error_code ec;
  fs::path aside = file;
  aside += ".corrupt";
  // Picks the first free name: .json.corrupt, then .json.corrupt-1, -2 and so on; symlink_status
  // counts even a dangling link as taken, so nothing is renamed over it.
  for (int i = 1; fs::exists(fs::symlink_status(aside, ec)); ++i) {
    aside = file;
    aside += ".corrupt-" + std::to_string(i);
  }
  // After a successful move, the next save writes a fresh file at the original path.
  fs::rename(file, aside, ec);
  if (!ec) {
    logError("Vantor settings: " + problem + "; the file was moved to " + aside.string());
    return;
  }
  // Saving now would overwrite the file that could not be read, so save returns early from here
  // on.
  writable_ = false;
  logError("Vantor settings: " + problem + "; the file could not be moved aside (" + ec.message() +
           "), so settings changes are not saved until the next start");
}

void UserDefaults::save() const {
  if (!writable_) return;
  std::error_code ec;
  // Any error from this is ignored; only the write's failure is logged.
  fs::create_directories(folder_, ec);
  if (Expected<void> written = writeFileAtomically(fileFor(domain_), encode(values_), 0600); !written)
    logError("Vantor settings: " + written.failure().cause);
}

std::optional<PropertyValue> UserDefaults::object(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const { return as<std::int64_t>(object(key)); }
std::optional<bool> UserDefaults::boolean(const std::string& key) const { return as<bool>(object(key)); }
std::optional<double> UserDefaults::number(const std::string& key) const { return as<double>(object(key)); }
std::optional<std::string> UserDefaults::string(const std::string& key) const { return as<std::string>(object(key)); }
std::optional<std::string> UserDefaults::data(const std::string& key) const {
  auto d = as<PropertyData>(object(key));
  if (!d) return std::nullopt;
  return d->bytes;
}

void UserDefaults::set(const std::string& key, PropertyValue value) {
  values_[key] = std::move(value);
  // With an invalid domain the change is kept in memory only.
  if (validDomain(domain_)) save();
}

void UserDefaults::remove(const std::string& key) {
  // Removing a key that is not there writes nothing.
  if (values_.erase(key) > 0 && validDomain(domain_)) save();
}

std::optional<PropertyDictionary> UserDefaults::persistentDomain(const std::string& name) const {
  // The object's own domain answers from memory, including changes that were not saved; any other
  // domain is read from disk on each call.
  if (name == domain_) return values_;
  return load(name);
}

}  // namespace orvane::platform
