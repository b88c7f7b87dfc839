// Node.js as users install it: a temporary home with fake installs (small executable scripts) of
// the version managers, and a real login shell (/bin/sh) reading that home's .profile. Only
// files under the temporary home count, so the machine's own Node.js never answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Orvane/onboarding/NodeLookup.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/TempDir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class NodeLookupTest : public testing::Test {
 protected:
  test::TempDir home;

  std::string at(const std::string& relative) const { return (home.path() / relative).string(); }

  void write(const std::string& relative, const std::string& text, mode_t mode = 0755) const {
    fs::path path = home / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }
  void fakeNode(const std::string& relative, mode_t mode = 0755) const {
    write(relative, "#!/bin/sh\necho v0.0.0\n", mode);
  }

  NodeSearch search(std::string shell = {}) const {
    const std::string root = home.path().string() + "/";
    return {home.path().string(), at(".local/share"), std::move(shell), std::chrono::milliseconds(5000),
            [root](const std::string& path) { return path.starts_with(root) && platform::isExecutableFile(path); }};
  }
};

TEST_F(NodeLookupTest, WhereVersionManagersPutIt) {
  struct Row {
    const char* manager;
    std::vector<std::string> installs;  // executable ones
    std::vector<std::string> notRunnable;
    std::string want;
  } rows[] = {
      // The newest by number, not by spelling: v9 is older than v18.
      {"nvm",
       {".nvm/versions/node/v9.11.2/bin/node", ".nvm/versions/node/v18.19.0/bin/node",
        ".nvm/versions/node/v20.11.1/bin/node"},
       {".nvm/versions/node/v21.0.0/bin/node"},
       ".nvm/versions/node/v20.11.1/bin/node"},
      {"fnm", {".local/share/fnm/node-versions/v21.1.0/installation/bin/node"}, {},
       ".local/share/fnm/node-versions/v21.1.0/installation/bin/node"},
      // The version the user made the default comes before a newer one.
      {"fnm's default",
       {".local/share/fnm/node-versions/v22.0.0/installation/bin/node", ".local/share/fnm/aliases/default/bin/node"},
       {},
       ".local/share/fnm/aliases/default/bin/node"},
      {"fnm, older place", {".fnm/node-versions/v16.20.2/installation/bin/node"}, {},
       ".fnm/node-versions/v16.20.2/installation/bin/node"},
      {"asdf", {".asdf/installs/nodejs/20.10.0/bin/node"}, {}, ".asdf/installs/nodejs/20.10.0/bin/node"},
      // mise keeps short names beside the versions, and other folders.
      {"mise",
       {".local/share/mise/installs/node/20/bin/node", ".local/share/mise/installs/node/20.11.1/bin/node",
        ".local/share/mise/installs/node/latest/bin/node"},
       {},
       ".local/share/mise/installs/node/20.11.1/bin/node"},
      {"volta", {".volta/bin/node", ".volta/tools/image/node/20.9.0/bin/node"}, {}, ".volta/bin/node"},
      {"volta's image", {".volta/tools/image/node/20.9.0/bin/node"}, {}, ".volta/tools/image/node/20.9.0/bin/node"},
  };
  for (const Row& row : rows) {
    fs::remove_all(home.path());
    fs::create_directories(home.path());
    for (const std::string& install : row.installs) fakeNode(install);
    for (const std::string& install : row.notRunnable) fakeNode(install, 0644);
    EXPECT_EQ(findNode(search()), at(row.want)) << row.manager;
  }
}

TEST_F(NodeLookupTest, OnTheLoginShellsPathAsData) {
  // The shell's start-up file prints a greeting and names folders: a relative one, one holding a
  // folder called node, and one whose name a shell would run. Only an executable file counts,
  // and the folder's name comes back as it is, never run.
  write(".profile",
        "echo 'Welcome!'\n"
        "PATH=\"$HOME/not-node:tools/bin:$HOME/\"'a;$(touch pwned)'\"/bin:$HOME/later/bin:$PATH\"\n"
        "export PATH\n",
        0644);
  fs::create_directories(home / "not-node/node");
  fakeNode("tools/bin/node");
  fakeNode("a;$(touch pwned)/bin/node");
  fakeNode("later/bin/node");
  EXPECT_EQ(findNode(search("/bin/sh")), at("a;$(touch pwned)/bin/node"));
  EXPECT_FALSE(fs::exists(home / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  // The places of the managers come first; no shell: nothing.
  fakeNode(".nvm/versions/node/v20.0.0/bin/node");
  EXPECT_EQ(findNode(search("/bin/sh")), at(".nvm/versions/node/v20.0.0/bin/node"));
  fs::remove_all(home / ".nvm");
  EXPECT_EQ(findNode(search()), std::nullopt);
}

TEST_F(NodeLookupTest, AShellThatHangsOrIsNoProgramGivesNothing) {
  fakeNode("bin/node");
  write(".profile", "PATH=\"$HOME/bin:$PATH\"\n", 0644);
  write("hanging-shell", "#!/bin/sh\nsleep 30\n");
  NodeSearch hanging = search(at("hanging-shell"));
  hanging.shellTimeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(findNode(hanging), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  for (std::string shell : {std::string("sh"), at("no-such-shell"), at(".profile")})
    EXPECT_EQ(findNode(search(shell)), std::nullopt) << shell;
  EXPECT_EQ(findNode(search("/bin/sh")), at("bin/node"));
}

}  // namespace
}  // namespace orvane
