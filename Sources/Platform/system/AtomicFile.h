#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/system/Expected.h"

namespace orvane::platform {

// Replaces the file in one step: a temporary file in the same folder, flushed to disk, then
// renamed over the target. On failure the old file is left as it was and the Failure holds
// the errno. `mode` applies to a newly written file.
// Temporaries left in the folder by a writer that was killed are removed first.
Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = 0644);

// Whether a file name is one of writeFileAtomically's temporaries.
bool isTemporaryName(const std::string& name);
// Removes the folder's temporaries that are the user's own, unchanged for a few seconds and
// held by no writer (a writer holds a lock on its temporary until the rename).
void removeStaleTemporaries(const std::filesystem::path& folder);

// The whole file, or why not (with the errno); never blocks on a FIFO or device (readRegularFile).
// Refuses files larger than `maxBytes` and anything but a regular file.
Expected<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes = 64u << 20);

// A regular file (or a link to one) that this process may run.
bool isExecutableFile(const std::string& path);

// The user's folders, from the XDG variables or their defaults under the home folder.
std::filesystem::path configHome();
std::filesystem::path dataHome();
std::filesystem::path homeFolder();

}  // namespace orvane::platform
