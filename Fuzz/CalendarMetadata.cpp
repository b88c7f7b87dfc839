// A calendar folder's "displayname" and "owner-addresses" files of arbitrary bytes (the input
// split at its first NUL: the name, then the addresses), read by a real folder store: never a
// crash, a title that is UTF-8 and never empty, addresses lower-case without their "mailto:".
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "OrvaneCore/text/Text.h"
#include "Platform/calendar/EventStore.h"

namespace {
namespace fs = std::filesystem;

void check(bool ok) {
  if (!ok) std::abort();
}

const fs::path& home() {
  static fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "vantor-fuzz-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    check(made != nullptr);
    fs::path d(made);
    std::ofstream(d / "access") << "granted\n";
    fs::create_directories(d / "calendars" / "work");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane::platform::EventStore;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string name = input.substr(0, nul), owners = nul == std::string::npos ? "" : input.substr(nul + 1);
  fs::path folder = home() / "calendars" / "work";
  std::ofstream(folder / EventStore::displayNameFile, std::ios::binary | std::ios::trunc) << name;
  std::ofstream(folder / EventStore::ownerAddressesFile, std::ios::binary | std::ios::trunc) << owners;

  EventStore store([] { return orvane::Date(1748851200); }, home() / "calendars", home() / "access", "UTC");
  for (const auto& calendar : store.calendars()) {
    check(!calendar.title.empty());
    check(orvane::Text::isUTF8(calendar.title));
  }
  for (const std::string& address : store.ownerAddresses()) {
    check(!address.empty());
    check(address.rfind("mailto:", 0) != 0);
    for (char c : address) check(!(c >= 'A' && c <= 'Z'));
  }
  return 0;
}
