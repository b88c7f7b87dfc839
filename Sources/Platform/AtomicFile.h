#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvane::platform {

// Replaces the file in one step: a temporary file in the same folder, flushed to disk, then
// renamed over the target. On failure the old file is left as it was and std::system_error
// is thrown. `mode` applies to a newly written file.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// The whole file, or throws std::system_error. Refuses anything but a regular file (without
// waiting on a FIFO) and files larger than `maxBytes` (SafeRead.h).
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes = 64u << 20);

// The user's folders, from the XDG variables or their defaults under the home folder.
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path homeFolder();

}  // namespace orvane::platform
