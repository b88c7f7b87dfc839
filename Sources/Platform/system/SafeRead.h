#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "Platform/system/Expected.h"

namespace orvane::platform {

enum class Links { follow, refuse };

// The whole content of a regular file. The file is opened without blocking, so a FIFO or a device
// put in its place can never stall the caller, and what was opened is checked on the descriptor
// itself (never by path before the open). Fails with the errno: ENOENT when missing, ELOOP for a
// link refused, EINVAL for anything but a regular file, EFBIG when larger than `maxBytes`, or the
// error of the open or read. A relative `path` is taken from the folder open as `dir`, when given.
Expected<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                      Links links = Links::follow, int dir = -1);

// openat(2) for reading that leaves the file's access time alone where the caller may ask that
// (it owns the file): a first read would otherwise write the inode back, for every file of a
// large calendar read at start.
int openToRead(int dir, const char* path, int flags);

// The content of a regular file the caller opened and looked at (`st` is its fstat) as above;
// the descriptor stays the caller's. `name` goes into the failure's text.
Expected<std::string> readOpenFile(int fd, const struct stat& st, std::size_t maxBytes, const std::string& name);

}  // namespace orvane::platform
