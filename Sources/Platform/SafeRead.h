#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace orvane::platform {

inline constexpr std::size_t defaultReadLimit = 64u << 20;

// Opens `path` for reading without ever waiting (a FIFO or a device put in its place does not
// hold the caller) and keeps it only when the open descriptor is a regular file of at most
// `maxBytes`; the check is made on the descriptor, so nothing swapped in after it counts.
// Returns the descriptor (close-on-exec, blocking again). Throws std::system_error: ENOENT
// when nothing is there, EINVAL when it is not a regular file, EFBIG when it is too large.
int openRegularFile(const std::filesystem::path& path, std::size_t maxBytes = defaultReadLimit);

// The whole of such a file, never more than `maxBytes` even when it grows while being read.
// Throws as openRegularFile, or when reading fails.
std::string readRegularFile(const std::filesystem::path& path, std::size_t maxBytes = defaultReadLimit);

}  // namespace orvane::platform
