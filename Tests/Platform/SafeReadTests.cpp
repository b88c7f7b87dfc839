#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "Platform/AtomicFile.h"
#include "Platform/SafeRead.h"
#include "TempDir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Only a regular file within the bound is read; anything else fails at once with its reason,
// a FIFO without a writer included (opened by path or through a link).
TEST(SafeRead, OnlyRegularFilesWithinTheBound) {
  test::TempDir dir;
  writeFileAtomically(dir / "ten", "0123456789");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link to fifo");
  fs::create_directory(dir / "folder");
  struct Row {
    fs::path path;
    std::size_t limit;
    int error;  // 0: read
  } rows[] = {
      {dir / "ten", 10, 0},
      {dir / "ten", 9, EFBIG},
      {dir / "missing", 10, ENOENT},
      {dir / "fifo", 10, EINVAL},
      {dir / "link to fifo", 10, EINVAL},
      {dir / "folder", 10, EINVAL},
      {"/dev/zero", 10, EINVAL},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    try {
      EXPECT_EQ(readRegularFile(r.path, r.limit), "0123456789");
      EXPECT_EQ(r.error, 0);
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), r.error) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane::platform
