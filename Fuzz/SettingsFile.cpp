// A settings file of arbitrary bytes: decoding must never crash, and what the program would
// write back must decode to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/system/UserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvane::platform::UserDefaults;
  auto values = UserDefaults::decode(std::string(reinterpret_cast<const char*>(data), size));
  if (!values) return 0;
  std::string written = UserDefaults::encode(*values);
  auto again = UserDefaults::decode(written);
  if (!again || UserDefaults::encode(*again) != written) std::abort();
  return 0;
}
