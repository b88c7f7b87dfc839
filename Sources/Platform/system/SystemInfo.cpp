/*
 * Reads machine facts: the firmware product name from sysfs, the processor architecture from
 * uname, and the distribution version from os-release, reduced to three dotted numbers. Every file
 * read goes through one capped helper, so a missing or unreadable file gives empty text instead of
 * an error.
 */
#include "Platform/system/SystemInfo.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace orvane::platform::SystemInfo {

namespace {

std::string readText(const char* path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), std::streamsize(limit));
  // gcount is 0 when the file did not open, so the text comes back empty; anything past the limit
  // is cut off.
  text.resize(std::size_t(in.gcount()));
  return text;
}

}  // namespace

std::string productName() {
  std::string name = readText("/sys/class/dmi/id/product_name", 256);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

bool isArm64() {
  utsname u{};
  if (::uname(&u) != 0) return false;
  std::string_view machine = u.machine;
  return machine == "aarch64" || machine == "arm64";
}

std::string osVersionFrom(std::string_view osRelease) {
  std::string_view value;
  std::size_t pos = 0;
  while (pos < osRelease.size()) {
    std::size_t end = osRelease.find('\n', pos);
    std::string_view line =
        osRelease.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A later VERSION_ID line replaces an earlier one.
    if (line.starts_with("VERSION_ID=")) value = line.substr(11);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // Up to three numbers; each part counts by its leading digits, a missing one as 0.
  unsigned long numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !value.empty(); ++i) {
    std::size_t dot = value.find('.');
    std::string_view part = value.substr(0, dot);
    // Only leading digits count: VERSION_ID="22.04" gives 22, then 4, then 0 for the missing third
    // part, so "22.4.0"; a part with no leading digits stays 0.
    std::from_chars(part.data(), part.data() + part.size(), numbers[i]);
    value = dot == std::string_view::npos ? std::string_view() : value.substr(dot + 1);
  }
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

std::string osVersion() {
  std::string text = readText("/etc/os-release", 16384);
  // An empty or missing /etc/os-release falls back to the copy under /usr/lib.
  if (text.empty()) text = readText("/usr/lib/os-release", 16384);
  return osVersionFrom(text);
}

}  // namespace orvane::platform::SystemInfo
