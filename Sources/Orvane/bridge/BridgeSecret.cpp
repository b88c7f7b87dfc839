#include "Orvane/bridge/BridgeSecret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "OrvaneCore/text/Text.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/SystemLog.h"

namespace orvane::BridgeSecret {
namespace {

constexpr std::size_t kSecretBytes = 32;

bool isSecret(const std::string& s) {
  if (s.size() != 2 * kSecretBytes) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The stored secret, when the file is ours, private and well-formed; otherwise, when there is
// a file, why it is not used (`refused`).
std::optional<std::string> readSecret(const std::filesystem::path& file, std::string& refused) {
  // Non-blocking: a FIFO put in its place must not stall the start.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) refused = "it could not be opened (" + std::string(std::strerror(errno)) + ")";
    return std::nullopt;
  }
  struct stat st {};
  char buffer[2 * kSecretBytes + 2];
  ssize_t n = -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    refused = "it is not a plain file";
  else if (st.st_uid != ::getuid())
    refused = "it belongs to another user";
  else if ((st.st_mode & 077) != 0)
    refused = "other users could read it";
  else
    n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) return std::nullopt;
  std::string s(buffer, std::size_t(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (!isSecret(s)) {
    refused = "it does not hold a secret Vantor wrote";
    return std::nullopt;
  }
  return s;
}

}  // namespace

std::string loadOrCreate(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / fileName;
  std::string refused;
  if (auto s = readSecret(file, refused)) return *s;

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::system_error(ec, "cannot create the settings folder");
  unsigned char bytes[kSecretBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "no random bytes for the bridge secret");
    }
    got += std::size_t(n);
  }
  std::string secret = Text::hex(bytes);
  // A fresh file replaces whatever was there, so it is created with the private mode.
  if (platform::Expected<void> written = platform::writeFileAtomically(file, secret, 0600); !written)
    throw std::runtime_error(written.failure().cause);
  // AI tools set up with the old secret are refused until they read the new one.
  if (!refused.empty())
    platform::logError("Vantor bridge: the secret file " + file.string() +
                       " was replaced with a new private one: " + refused);
  return secret;
}

}  // namespace orvane::BridgeSecret
