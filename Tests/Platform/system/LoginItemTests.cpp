/*
 * Tests the login entry writer against the Desktop Entry rules. A local reader parses the Exec
 * value back into arguments, which must equal the registered path exactly. When installed, gio and
 * desktop-file-validate check that real tools start and accept the entry. Other cases cover the
 * icon matching the launcher's, a hidden entry counting as off, and failures that report an errno
 * and leave files as they were.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "BuildSettings.h"
#include "Platform/system/AtomicFile.h"
#include "Platform/system/LoginItem.h"
#include "TestSupport/Files.h"
#include "TestSupport/TempDir.h"

namespace orvane::platform {
namespace {

using Status = LoginItem::Status;

// A reader of the Desktop Entry rules, written from them independently of the writer: the
// string escapes of the value first, then the arguments with their double-quote escapes,
// then "%%" for a literal percent. Absent on anything the rules do not allow.
std::optional<std::vector<std::string>> execArguments(const std::string& value) {
  // First pass undoes the key-file string escapes only, so "/My\sApps/v" becomes "/My Apps/v"
  // before any quoting is looked at.
  std::string line;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      line += value[i];
      continue;
    }
    // A trailing lone backslash or an unknown escape such as "\q" makes the whole value invalid
    // rather than being kept literally.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        line += ' ';
        break;
      case 'n':
        line += '\n';
        break;
      case 't':
        line += '\t';
        break;
      case 'r':
        line += '\r';
        break;
      case '\\':
        line += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  // These characters may appear only inside double quotes; an unquoted argument holding any of
  // them is refused.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    // Quoted argument: runs to the next unescaped double quote, and a value whose quote never
    // closes is refused.
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return std::nullopt;
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          // Inside quotes a backslash may only precede a double quote, backtick, dollar or
          // backslash; it is dropped and the next character kept.
          if (++i == line.size() || std::string("\"`$\\").find(line[i]) == std::string::npos)
            return std::nullopt;
        }
        arg += line[i];
      }
      ++i;
      // A closing quote must be followed by a space or the end, so "a"b is refused instead of
      // being joined into one argument.
      if (i < line.size() && line[i] != ' ') return std::nullopt;
    } else {
      for (; i < line.size() && line[i] != ' '; ++i) {
        if (reserved.find(line[i]) != std::string::npos) return std::nullopt;
        arg += line[i];
      }
    }
    // Field codes are expanded last: "100%%" becomes "100%", while a lone "%" or a code such as
    // "%u" makes the value invalid.
    std::string expanded;
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] == '%') {
        if (k + 1 == arg.size() || arg[k + 1] != '%') return std::nullopt;
        ++k;
      }
      expanded += arg[k];
    }
    args.push_back(expanded);
  }
  return args;
}

// Returns the text after the first line starting with "Exec=", or nothing when the entry has no
// such line.
std::optional<std::string> execLine(const std::filesystem::path& file) {
  std::istringstream in(test::readFile(file));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return std::nullopt;
}

TEST(LoginItem, RegistersAnEntryWhoseExecRunsThePathExactly) {
  // The paths cover spaces, both quote kinds, backslash, dollar, backtick, percent signs,
  // field-code text, and real newline and tab characters.
  const char* paths[] = {
      "/usr/bin/vantor",
      "/home/ann/My Apps/vantor",
      "/tmp/it's \"quoted\"/back\\slash/$HOME/`id`/100%/%u/vantor",
      "/tmp/new\nline/tab\there/\\n/vantor",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    test::TempDir config;
    LoginItem item(config / "autostart" / "vantor.desktop", path);
    EXPECT_EQ(item.status(), Status::notRegistered);
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), Status::enabled);

    std::string text = test::readFile(item.entry());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    auto exec = execLine(item.entry());
    ASSERT_TRUE(exec);
    // A path with a % is run through env (see below).
    std::vector<std::string> expected{path};
    // The expected argument list is then "env" followed by the path; the GLib test below is why.
    if (std::string(path).find('%') != std::string::npos) expected.insert(expected.begin(), "env");
    EXPECT_EQ(execArguments(*exec), expected) << *exec;

    ASSERT_TRUE(item.unregisterItem());
    EXPECT_EQ(item.status(), Status::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(item.entry()));
  }
}

// GLib's reader, as GNOME's session starts the entries at login: it refuses an entry whose first
// Exec argument is no program before %% is expanded, so a path with a % must still start.
TEST(LoginItem, GLibStartsTheEntryOfAPathWithAPercentSign) {
  std::string gio = "/usr/bin/gio";
  if (!std::filesystem::exists(gio)) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  for (const char* folder : {"plain", "100% sure", "%u %f"}) {
    SCOPED_TRACE(folder);
    test::TempDir dir;
    std::filesystem::create_directories(dir / folder);
    std::filesystem::path program = dir / folder / "vantor";
    std::filesystem::path ran = dir / "ran";
    {
      std::ofstream out(program);
      // The script records its argument count, so field codes turned into arguments would show up
      // as a non-zero number.
      out << "#!/bin/sh\necho \"$#\" > '" << ran.string() << "'\n";
    }
    // Owner read, write and execute make the script runnable by gio.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    LoginItem item(dir / "autostart" / "vantor.desktop", program);
    ASSERT_TRUE(item.registerItem());
    std::string command = gio + " launch '" + item.entry().string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << test::readFile(item.entry());
    // Polls for up to two seconds in 10 ms steps, because the program starts after gio launch has
    // returned.
    for (int i = 0; i < 200 && !std::filesystem::exists(ran); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(ran)) << test::readFile(item.entry());
    // No argument came from a field code.
    for (int i = 0; i < 100 && test::readFile(ran).empty(); ++i) usleep(10000);
    // The folder "%u %f" is the case that would yield arguments if its text were taken as field
    // codes.
    EXPECT_EQ(test::readFile(ran), "0\n");
  }
}

// The entry a session manager lists among the programs started at login shows the same icon as
// the application entry, and desktop-file-validate finds nothing to say about it.
TEST(LoginItem, TheEntryIsValidAndShowsTheLaunchersIcon) {
  auto iconLine = [](const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Icon=", 0) == 0) return line;
    return std::string();
  };
  // The application's own launcher template is the reference icon; it must itself carry an Icon
  // line for the comparison to mean anything.
  const std::string launcher =
      test::readFile(std::string(VANTOR_TEST_DATA "/../../Resources/") + build::appID + ".desktop.in");
  ASSERT_NE(iconLine(launcher), "");
  test::TempDir config;
  LoginItem item(config / "autostart" / "vantor.desktop", "/home/ann/My Apps/vantor");
  ASSERT_TRUE(item.registerItem());
  EXPECT_EQ(iconLine(test::readFile(item.entry())), iconLine(launcher));

  std::string validate = "/usr/bin/desktop-file-validate";
  if (!std::filesystem::exists(validate))
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  test::TempDir out;
  // Output goes to a file so that any warning, even with a zero exit status, fails the
  // empty-output check below.
  std::string command = validate + " '" + item.entry().string() + "' >'" + (out / "said").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::readFile(out / "said");
  EXPECT_EQ(test::readFile(out / "said"), "");
}

TEST(LoginItem, AnEntryTheDesktopHidIsOffUntilRegisteredAgain) {
  test::TempDir config;
  std::filesystem::create_directories(config / "autostart");
  LoginItem item(config / "autostart" / "vantor.desktop", "/usr/bin/vantor");
  // An entry present but marked Hidden=true reads as not registered, and registering again must
  // turn it back on.
  test::writeFile(item.entry(), "[Desktop Entry]\nType=Application\nExec=vantor\nHidden=true\n");
  EXPECT_EQ(item.status(), Status::notRegistered);
  ASSERT_TRUE(item.registerItem());
  EXPECT_EQ(item.status(), Status::enabled);
}

TEST(LoginItem, FailuresSayWhyAndChangeNothing) {
  test::TempDir config;
  // A regular file where the autostart folder belongs makes creating the folder fail with ENOTDIR,
  // and the status must stay unregistered.
  test::writeFile(config / "autostart", "a file where the folder should be");
  LoginItem blocked(config / "autostart" / "vantor.desktop", "/usr/bin/vantor");
  Expected<void> registered = blocked.registerItem();
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.failure().error, ENOTDIR);
  EXPECT_EQ(blocked.status(), Status::notRegistered);

  // A folder in the entry's place cannot be removed as a file.
  std::filesystem::create_directories(config / "other" / "vantor.desktop" / "inside");
  LoginItem stuck(config / "other" / "vantor.desktop", "/usr/bin/vantor");
  Expected<void> unregistered = stuck.unregisterItem();
  ASSERT_FALSE(unregistered);
  // Any non-zero error passes here; the check that matters is that the folder and its content
  // survive.
  EXPECT_NE(unregistered.failure().error, 0);
  EXPECT_TRUE(std::filesystem::exists(config / "other" / "vantor.desktop" / "inside"));
}

}  // namespace
}  // namespace orvane::platform
