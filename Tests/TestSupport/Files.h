#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/system/AtomicFile.h"

namespace orvane::test {

// A test's own files, written and read with the program's calls; a failure ends the test
// (the test framework reports the exception).
inline void writeFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644) {
  if (platform::Expected<void> written = platform::writeFileAtomically(path, bytes, mode); !written)
    throw std::runtime_error(written.failure().cause);
}

inline std::string readFile(const std::filesystem::path& path, std::size_t maxBytes = 64u << 20) {
  platform::Expected<std::string> read = platform::readFile(path, maxBytes);
  if (!read) throw std::runtime_error(read.failure().cause);
  return std::move(*read);
}

}  // namespace orvane::test
