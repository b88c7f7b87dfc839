/*
 * Tests the settings store, which keeps one JSON file per domain in a given folder. Typed values
 * must read back unchanged after a reload, and a file that cannot be parsed or read is renamed
 * aside, with its content and file type intact, before a fresh file is written. Further cases
 * bound nesting depth, read other domains from the same folder and check that a failed atomic
 * write keeps the old file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Platform/system/AtomicFile.h"
#include "Platform/system/UserDefaults.h"
#include "TestSupport/Files.h"
#include "TestSupport/TempDir.h"

namespace orvane::platform {
namespace {

// Values are set in one instance that is destroyed before a second one reads the folder, so only
// what was written to disk counts.
TEST(UserDefaults, TypesSurviveAReload) {
  test::TempDir dir;
  {
    UserDefaults d("com.vantor", dir.path());
    d.set("workStartMinute", std::int64_t{600});
    d.set("ratio", 1.0);
    d.set("nowTag", false);
    d.set("clockStyle", std::string("twelve"));
    d.set("hiddenMeetings", PropertyData{R"({"day":1,"ids":["a"]})"});
  }
  UserDefaults d("com.vantor", dir.path());
  EXPECT_EQ(d.integer("workStartMinute"), 600);
  EXPECT_EQ(d.number("ratio"), 1.0);
  EXPECT_EQ(d.integer("ratio"), std::nullopt);  // a double is not an integer
  EXPECT_EQ(d.boolean("nowTag"), false);
  EXPECT_EQ(d.integer("nowTag"), std::nullopt);
  EXPECT_EQ(d.string("clockStyle"), "twelve");
  EXPECT_EQ(d.data("hiddenMeetings"), R"({"day":1,"ids":["a"]})");
  // Data and string are separate types: the same bytes stored as data are not readable as a
  // string.
  EXPECT_EQ(d.string("hiddenMeetings"), std::nullopt);
  d.remove("nowTag");
  // A fresh instance is used so the removal is shown to reach the file, not only the in-memory
  // copy.
  EXPECT_EQ(UserDefaults("com.vantor", dir.path()).object("nowTag"), std::nullopt);
}

TEST(UserDefaults, UnreadableFileIsMovedAsideNotOverwritten) {
  test::TempDir dir;
  { std::ofstream(dir / "com.vantor.json") << "{\"workStartMinute\": 6"; }
  UserDefaults d("com.vantor", dir.path());
  EXPECT_TRUE(d.dictionaryRepresentation().empty());
  ASSERT_TRUE(std::filesystem::exists(dir / "com.vantor.json.corrupt"));
  EXPECT_EQ(test::readFile(dir / "com.vantor.json.corrupt"), "{\"workStartMinute\": 6");
  d.set("a", true);
  EXPECT_EQ(UserDefaults("com.vantor", dir.path()).boolean("a"), true);
}

// Whatever keeps the file from being read, it is kept for the user, not written over: a FIFO
// (which must not block the start either), a folder, a file past the size bound.
TEST(UserDefaults, FilesThatCannotBeReadAreMovedAside) {
  struct Row {
    const char* name;
    // A plain function pointer, so each row's maker is a lambda without captures.
    void (*make)(const std::filesystem::path&);
  } rows[] = {
      {"fifo", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }},
      {"100 MB",
       [](const std::filesystem::path& f) {
         test::writeFile(f, R"({"onboardingDone": true})");
         // Pads the valid JSON with zero bytes to 104,857,600 bytes, so the size bound rejects it
         // before any parsing.
         std::filesystem::resize_file(f, 100u << 20);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    auto file = dir / "com.vantor.json";
    row.make(file);
    // The type is taken before loading so the check below proves the same object was renamed
    // aside, whether FIFO, folder or file.
    auto type = std::filesystem::symlink_status(file).type();
    UserDefaults d("com.vantor", dir.path());
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    EXPECT_EQ(std::filesystem::symlink_status(dir / "com.vantor.json.corrupt").type(), type);
    d.set("a", true);
    EXPECT_EQ(UserDefaults("com.vantor", dir.path()).boolean("a"), true);
  }
  // An earlier file set aside is kept too.
  test::TempDir dir;
  test::writeFile(dir / "com.vantor.json.corrupt", "first");
  test::writeFile(dir / "com.vantor.json", "second");
  UserDefaults d("com.vantor", dir.path());
  EXPECT_EQ(test::readFile(dir / "com.vantor.json.corrupt"), "first");
  // An existing ".corrupt" file is never replaced; the next one set aside gets the suffix "-1".
  EXPECT_EQ(test::readFile(dir / "com.vantor.json.corrupt-1"), "second");
}

// A settings file nested past any real one is not a settings file: it is moved aside, and a
// file of nothing but "[" is refused at once instead of taking gigabytes.
TEST(UserDefaults, NestingPastTheBoundIsNotASettingsFile) {
  test::TempDir dir;
  // One thousand nested arrays inside an otherwise valid object make the whole file rejected, so
  // even the valid key reads as absent.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  { std::ofstream(dir / "com.vantor.json") << "{\"other\": " << deep << ", \"workStartMinute\": 480}"; }
  UserDefaults d("com.vantor", dir.path());
  EXPECT_EQ(d.integer("workStartMinute"), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir / "com.vantor.json.corrupt"));

  { std::ofstream(dir / "com.other.json") << std::string(32 << 20, '['); }
  EXPECT_EQ(d.persistentDomain("com.other"), std::nullopt);
}

TEST(UserDefaults, OtherDomainsAreReadFromTheSameFolder) {
  test::TempDir dir;
  UserDefaults("com.brelwick.vantor", dir.path()).set("nowTag", false);
  UserDefaults d("com.vantor", dir.path());
  auto old = d.persistentDomain("com.brelwick.vantor");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->at("nowTag"), PropertyValue(false));
  EXPECT_EQ(d.persistentDomain("com.none"), std::nullopt);
  // A domain name containing "../" gives nothing instead of reaching outside the folder.
  EXPECT_EQ(d.persistentDomain("../escape"), std::nullopt);
}

TEST(AtomicFile, FailedWriteLeavesTheOldFile) {
  test::TempDir dir;
  auto file = dir / "f.txt";
  test::writeFile(file, "old");
  // With the folder read and search only, no new file can be created beside the old one; root
  // ignores this, so the check is skipped then.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {
    Expected<void> refused = writeFileAtomically(file, "new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().error, EACCES);
  }
  // Full permissions are restored before reading, and so that the temporary folder can be removed
  // afterwards.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(test::readFile(file), "old");
  // A missing parent folder is not created; the write fails with ENOENT.
  Expected<void> nowhere = writeFileAtomically(dir / "missing" / "f", "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.failure().error, ENOENT);
}

}  // namespace
}  // namespace orvane::platform
