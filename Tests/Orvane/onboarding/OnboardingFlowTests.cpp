#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <fstream>
#include <nlohmann/json.hpp>

#include "OnboardingFixture.h"
#include "Orvane/day/Preferences.h"
#include "Orvane/onboarding/OnboardingFlow.h"
#include "Platform/system/AtomicFile.h"
#include "TestSupport/Files.h"
#include "TestSupport/Subprocess.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Client = Connector::Client;
using Outcome = AnalyticsEvent::Outcome;
using Step = OnboardingStep;

using test::node;
using test::OnboardingFlowTest;
using test::script;
using test::write;
const json entry = {{"command", node}, {"args", json::array({script})}};

// python3 reads a settings file with its own parser and hands it back as JSON.
json parsedBy(const std::string& module, const fs::path& file) {
  std::string program = "import sys, json, " + module +
                        "\nwith open(sys.argv[1], 'rb') as f:\n    doc = " + module +
                        ".load(f)\nprint(json.dumps(doc))\n";
  test::ProcessResult r = test::runProcess({test::python(), "-c", program, file.string()});
  EXPECT_EQ(r.status, 0) << file;
  return json::parse(r.out, nullptr, false);
}

std::string contents(const fs::path& file) {
  return test::readFile(file);
}

TEST_F(OnboardingFlowTest, LeavingTheCalendarStepDependsOnAccess) {
  struct Row {
    const char* name;
    Access access;
    Outcome outcome;
    Step then;
  } rows[] = {
      {"denied", Access::denied, Outcome::skipped, Step::claude},
      {"undecided after the prompt", Access::asking, Outcome::done, Step::claude},
      {"granted", Access::granted, Outcome::done, Step::block},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tracked.clear();
    store.setAccess(Access::asking);
    start(at(9, 0));
    flow->next();
    EXPECT_EQ(flow->step(), Step::calendar);
    store.setAccess(row.access);
    flow->allowCalendar();
    EXPECT_TRUE(flow->askedCalendar());
    EXPECT_EQ(model->access(), row.access);
    flow->next();
    EXPECT_EQ(flow->step(), row.then);
    EXPECT_EQ(tracked,
              (std::vector<AnalyticsEvent>{AnalyticsEvent::onboardingStep(Step::welcome, Outcome::done),
                                           AnalyticsEvent::onboardingStep(Step::calendar, row.outcome)}));
    // Back from the connect step goes to the first-block step only with access.
    if (row.then == Step::claude) {
      flow->back();
      EXPECT_EQ(flow->step(), Step::calendar);
    }
  }
}

TEST_F(OnboardingFlowTest, SampleDayWhileAccessIsNotGranted) {
  store.setAccess(Access::asking);
  start(at(9, 0));
  std::vector<DayEvent> want = OnboardingSample::events(DateInterval(at(9, 0), at(18, 0)));
  EXPECT_EQ(model->sample(), want);

  test::SignalLog log(*model, &panel);
  flow->refreshDay();  // nothing changed: nothing assigned
  flow->next();        // welcome to calendar: still the same sample
  EXPECT_EQ(log.count("sample"), 0);
  EXPECT_EQ(log.count("guideGap"), 0);

  // Granting access takes the sample away once the new permission has been stored.
  store.setAccess(Access::granted);
  flow->allowCalendar();
  EXPECT_TRUE(model->sample());
  settle();
  EXPECT_FALSE(model->sample());

  // Created with access granted: no sample at all.
  flow.reset();
  start(at(9, 0));
  EXPECT_FALSE(model->sample());
}

TEST_F(OnboardingFlowTest, FirstBlockIsFoundSelectedAndEndsTheGuide) {
  store.items = {block("a", "Focus", 9, 0, 10, 0), block("b", "Email", 10, 0, 10, 30)};
  start(at(10, 7));
  go(Step::block);
  EXPECT_EQ(holds, std::vector<bool>{true});
  EXPECT_FALSE(flow->madeBlock());
  EXPECT_TRUE(flow->skipping());
  EXPECT_EQ(panel.guideGap(), DateInterval(at(10, 30), at(11, 0)));

  ASSERT_TRUE(model->addRequested("Write", at(11, 0), at(12, 0)).result());
  std::string made = model->events().back().id;
  settle();
  EXPECT_TRUE(flow->madeBlock());
  EXPECT_FALSE(flow->skipping());
  EXPECT_EQ(model->selectedID(), made);
  EXPECT_FALSE(panel.guideGap());

  // Detection stops once a block was found.
  ASSERT_TRUE(model->deleteRequested(made).result());
  ASSERT_TRUE(model->addRequested("Other", at(13, 0), at(14, 0)).result());
  settle();
  EXPECT_TRUE(flow->madeBlock());
  EXPECT_FALSE(panel.guideGap());

  flow->next();
  EXPECT_EQ(flow->step(), Step::claude);
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));
}

TEST_F(OnboardingFlowTest, NoGuideGapWithoutAFreeHalfHour) {
  start(at(17, 45));
  go(Step::block);
  EXPECT_FALSE(panel.guideGap());
  // With no block at the start, the first block of any id counts.
  ASSERT_TRUE(model->addRequested("Late", at(17, 45), at(18, 0)).result());
  settle();
  EXPECT_TRUE(flow->madeBlock());
}

TEST_F(OnboardingFlowTest, TheEndWritesDoneAndUndoesTheEffects) {
  store.setAccess(Access::asking);
  start(at(9, 0));
  QObject::disconnect(flow.get(), &OnboardingFlow::track, nullptr, nullptr);  // no listener: the steps still move
  flow->next();
  flow->next();
  ASSERT_EQ(flow->step(), Step::claude);
  EXPECT_TRUE(flow->rechecking());
  flow->next();
  ASSERT_EQ(flow->step(), Step::start);
  EXPECT_FALSE(flow->rechecking());
  EXPECT_FALSE(defaults.boolValue(DefaultsKey::onboardingDone));
  flow->next();
  EXPECT_EQ(flow->step(), Step::start);
  EXPECT_TRUE(defaults.boolValue(DefaultsKey::onboardingDone));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(holds.back(), false);

  // A repeated tour puts the sample back; finish() ends it the same way.
  go(Step::welcome);
  EXPECT_TRUE(model->sample());
  flow->finish();
  EXPECT_FALSE(model->sample());
  EXPECT_EQ(finished, 2);
}

TEST_F(OnboardingFlowTest, ClaudeDesktopFromNothingThenAgain) {
  start(at(9, 0));
  flow->addToClaudeDesktop();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::desktopAdded);
  EXPECT_EQ(flow->connected(), std::set<Client>{Client::claudeDesktop});
  EXPECT_EQ(parsedBy("json", desktopFile()), json({{"mcpServers", {{"vantor", entry}}}}));
  EXPECT_FALSE(fs::exists(desktopFile().parent_path() / OnboardingFlow::desktopBackupName));
  EXPECT_EQ(tracked, std::vector<AnalyticsEvent>{AnalyticsEvent::aiConnected(Client::claudeDesktop)});

  std::string written = contents(desktopFile());
  fs::remove(desktopFile().parent_path() / OnboardingFlow::desktopBackupName);
  flow->addToClaudeDesktop();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::desktopAlready);
  EXPECT_EQ(contents(desktopFile()), written);
  EXPECT_FALSE(fs::exists(desktopFile().parent_path() / OnboardingFlow::desktopBackupName));
  EXPECT_EQ(tracked.size(), 1u);
}

TEST_F(OnboardingFlowTest, ClaudeDesktopKeepsOtherSettingsTheBackupAndThePermissions) {
  std::string original =
      R"({"theme": "dark", "mcpServers": {"files": {"command": "npx", "env": {"KEY": "secret"}}}})";
  write(desktopFile(), original);
  ::chmod(desktopFile().c_str(), 0600);
  start(at(9, 0));
  flow->addToClaudeDesktop();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::desktopAdded);
  json doc = parsedBy("json", desktopFile());
  EXPECT_EQ(doc["theme"], "dark");
  EXPECT_EQ(doc["mcpServers"]["files"]["env"]["KEY"], "secret");
  EXPECT_EQ(doc["mcpServers"]["vantor"], entry);
  fs::path backup = desktopFile().parent_path() / OnboardingFlow::desktopBackupName;
  EXPECT_EQ(contents(backup), original);
  for (const fs::path& file : {desktopFile(), backup})
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
}

TEST_F(OnboardingFlowTest, ClaudeDesktopFilesThatCannotBeMergedAreLeftAlone) {
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"not JSON", "{\"mcpServers\": {\"files\": "},
      {"an array", "[1, 2]"},
      {"servers as a string", R"({"mcpServers": "none"})"},
  };
  start(at(9, 0));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(desktopFile(), row.bytes);
    flow->addToClaudeDesktop();
    EXPECT_EQ(flow->connectorNote(), OnboardingFlow::desktopUnreadable);
    EXPECT_EQ(contents(desktopFile()), row.bytes);
    EXPECT_FALSE(fs::exists(desktopFile().parent_path() / OnboardingFlow::desktopBackupName));
  }
  // A folder in place of the file cannot be read either.
  fs::remove(desktopFile());
  fs::create_directory(desktopFile());
  flow->addToClaudeDesktop();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::desktopUnreadable);
  EXPECT_TRUE(flow->connected().empty());
}

TEST_F(OnboardingFlowTest, FailedWritesAreReportedAndChangeNothing) {
  // A file where the tools' folders belong: neither folder can be made.
  write(home.path() / ".config/Claude", "not a folder");
  write(home.path() / ".codex", "not a folder");
  start(at(9, 0));
  flow->addToClaudeDesktop();
  ASSERT_TRUE(flow->connectorNote());
  EXPECT_THAT(*flow->connectorNote(), testing::StartsWith(OnboardingFlow::desktopFailed));
  EXPECT_GT(flow->connectorNote()->size(), std::string(OnboardingFlow::desktopFailed).size() + 1);
  flow->addToCodex();
  EXPECT_THAT(*flow->connectorNote(), testing::StartsWith(OnboardingFlow::codexFailed));
  EXPECT_TRUE(flow->connected().empty());
  EXPECT_TRUE(tracked.empty());
  EXPECT_EQ(contents(home.path() / ".codex"), "not a folder");

  // A note counts as progress on the connect step.
  go(Step::claude);
  EXPECT_FALSE(flow->skipping());
}

TEST_F(OnboardingFlowTest, CodexAppendsTheTableAndKeepsABackup) {
  std::string original = "model = \"o3\"\n[profiles.fast]\nmodel = \"mini\"";  // no LF at the end
  write(codexFile(), original);
  start(at(9, 0));
  flow->addToCodex();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::codexAdded);
  json doc = parsedBy("tomllib", codexFile());
  EXPECT_EQ(doc["model"], "o3");
  EXPECT_EQ(doc["profiles"]["fast"]["model"], "mini");
  EXPECT_EQ(doc["mcp_servers"]["vantor"], entry);
  EXPECT_EQ(contents(codexFile().parent_path() / OnboardingFlow::codexBackupName), original);

  std::string written = contents(codexFile());
  flow->addToCodex();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::codexAlready);
  EXPECT_EQ(contents(codexFile()), written);
  EXPECT_EQ(tracked, std::vector<AnalyticsEvent>{AnalyticsEvent::aiConnected(Client::codex)});
}

TEST_F(OnboardingFlowTest, CodexFromNothingAndInAnotherEncoding) {
  start(at(9, 0));
  flow->addToCodex();
  EXPECT_EQ(parsedBy("tomllib", codexFile()), json({{"mcp_servers", {{"vantor", entry}}}}));
  EXPECT_FALSE(fs::exists(codexFile().parent_path() / OnboardingFlow::codexBackupName));

  std::string latin1 = "# caf\xe9\nmodel = \"o3\"\n";
  write(codexFile(), latin1);
  flow->addToCodex();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::codexUnreadable);
  EXPECT_EQ(contents(codexFile()), latin1);
}

// Codex's file is read as TOML: a server spelled any valid way is already there, and a file
// that is not TOML, or that our table cannot be added to, is left alone.
TEST_F(OnboardingFlowTest, CodexFilesAreReadAsToml) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* note;
  } rows[] = {
      {"literal key", "[mcp_servers.'vantor']\ncommand = \"node\"\n", OnboardingFlow::codexAlready},
      {"inline table", "[mcp_servers]\nvantor = { command = \"node\" }\n", OnboardingFlow::codexAlready},
      {"not TOML", "[mcp_servers.vantor\ncommand = \"node\"\n", OnboardingFlow::codexUnreadable},
      {"servers an inline table", "mcp_servers = { other = { command = \"x\" } }\n",
       OnboardingFlow::codexUnreadable},
  };
  start(at(9, 0));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(codexFile(), row.bytes);
    flow->addToCodex();
    EXPECT_EQ(flow->connectorNote(), row.note);
    EXPECT_EQ(contents(codexFile()), row.bytes);
    EXPECT_FALSE(fs::exists(codexFile().parent_path() / OnboardingFlow::codexBackupName));
  }
  write(codexFile(), "[ mcp_servers . vantor ]\n");
  flow->refreshClients();
  scanned();
  EXPECT_EQ(flow->connected(), std::set<Client>{Client::codex});
}

// Settings files kept as symbolic links stay links: the file they point to is written, in its
// own folder, and the backup lies beside the link.
TEST_F(OnboardingFlowTest, SettingsFilesThatAreLinksStayLinks) {
  struct Row {
    const char* name;
    bool relative;
  } rows[] = {{"absolute link", false}, {"relative link", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dotfiles = home.path() / "dotfiles" / row.name;
    const std::string desktopOriginal = R"({"mcpServers": {}, "n": 1E2})";
    const std::string codexOriginal = "model = \"o3\"\n";
    struct File {
      fs::path link, target;
      const std::string& original;
      const char* backup;
    } files[] = {{desktopFile(), dotfiles / "claude.json", desktopOriginal, OnboardingFlow::desktopBackupName},
                 {codexFile(), dotfiles / "codex.toml", codexOriginal, OnboardingFlow::codexBackupName}};
    for (const File& f : files) {
      write(f.target, f.original);
      fs::create_directories(f.link.parent_path());
      fs::remove(f.link);
      fs::remove(f.link.parent_path() / f.backup);
      fs::create_symlink(row.relative ? fs::relative(f.target, f.link.parent_path()) : f.target, f.link);
    }
    start(at(9, 0));
    flow->addToClaudeDesktop();
    EXPECT_EQ(flow->connectorNote(), OnboardingFlow::desktopAdded);
    flow->addToCodex();
    EXPECT_EQ(flow->connectorNote(), OnboardingFlow::codexAdded);
    for (const File& f : files) {
      SCOPED_TRACE(f.link);
      ASSERT_TRUE(fs::is_symlink(f.link));
      EXPECT_TRUE(fs::equivalent(f.link, f.target));
      EXPECT_EQ(contents(f.link.parent_path() / f.backup), f.original);
      EXPECT_FALSE(fs::exists(f.target.parent_path() / f.backup));
    }
    EXPECT_EQ(parsedBy("json", desktopFile())["mcpServers"]["vantor"], entry);
    EXPECT_EQ(parsedBy("tomllib", codexFile())["mcp_servers"]["vantor"], entry);
    // Nothing but the two targets in their folder: no temporary file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 2);
  }
}

// A FIFO in place of a settings file is a file that cannot be read: neither the scan nor the
// buttons wait for a writer that never comes.
TEST_F(OnboardingFlowTest, FifosAreUnreadableAndNeverWaitedFor) {
  for (const fs::path& file : {desktopFile(), codexFile(), home.path() / ".claude.json"}) {
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  }
  start(at(9, 0));
  go(Step::claude);
  EXPECT_TRUE(flow->connected().empty());
  flow->addToClaudeDesktop();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::desktopUnreadable);
  flow->addToCodex();
  EXPECT_EQ(flow->connectorNote(), OnboardingFlow::codexUnreadable);
  for (const fs::path& file : {desktopFile(), codexFile()}) EXPECT_TRUE(fs::is_fifo(file)) << file;
}

// Only a connector script that exists is handed to a tool; without it nothing is written or
// copied, and the card says why.
TEST_F(OnboardingFlowTest, AMissingScriptIsNeverHandedOver) {
  make(at(9, 0));
  flow = std::make_unique<OnboardingFlow>(*model, panel, node, (home.path() / "gone/vantor-mcp.mjs").string(),
                                          defaults, &scheduler);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("something else");
  flow->copyClaudeCodeCommand();
  EXPECT_EQ(flow->connectorNote(), std::string(OnboardingFlow::copyFailed) + OnboardingFlow::scriptMissing);
  EXPECT_EQ(clipboard->text().toStdString(), "something else");
  EXPECT_FALSE(flow->copied());
  flow->addToClaudeDesktop();
  EXPECT_EQ(flow->connectorNote(), std::string(OnboardingFlow::desktopFailed) + OnboardingFlow::scriptMissing);
  flow->addToCodex();
  EXPECT_EQ(flow->connectorNote(), std::string(OnboardingFlow::codexFailed) + OnboardingFlow::scriptMissing);
  EXPECT_FALSE(fs::exists(desktopFile()));
  EXPECT_FALSE(fs::exists(codexFile()));
  EXPECT_TRUE(flow->connected().empty());
}

TEST_F(OnboardingFlowTest, WithoutNodeTheConnectorActionsDoNothing) {
  start(at(9, 0), std::nullopt);
  flow->addToClaudeDesktop();
  flow->addToCodex();
  flow->copyClaudeCodeCommand();
  EXPECT_FALSE(flow->connectorNote());
  EXPECT_FALSE(flow->copied());
  EXPECT_FALSE(fs::exists(desktopFile()));
  EXPECT_FALSE(fs::exists(codexFile()));
}

TEST_F(OnboardingFlowTest, CopyingTheClaudeCodeCommand) {
  start(at(9, 0));
  QClipboard* clipboard = QGuiApplication::clipboard();
  for (int i = 0; i < 2; ++i) {
    clipboard->setText("something else");
    flow->copyClaudeCodeCommand();
    EXPECT_EQ(clipboard->text().toStdString(), Connector::claudeCodeCommand(node, script));
    EXPECT_TRUE(flow->copied());
    EXPECT_EQ(flow->connectorNote(), OnboardingFlow::commandCopied);
  }
  EXPECT_TRUE(flow->connected().empty());  // only the re-scan finds it
}

// The AI tools' settings files are looked at off the main thread, and read again only when
// their size, time or inode changed: a file rewritten in place under the same stamp keeps
// the answer of its last reading.
TEST_F(OnboardingFlowTest, SettingsFilesAreReadOffTheMainThreadWhenTheirStampChanges) {
  const fs::path file = home.path() / ".claude.json";
  const std::string with = R"({"mcpServers": {"vantor": {}}})";
  const std::string without = R"({"mcpServers": {"vintor": {}}})";
  write(file, with);
  start(at(9, 0));
  go(Step::claude);
  ASSERT_EQ(flow->connected(), std::set<Client>{Client::claudeCode});

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  { std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary) << without; }
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  flow->refreshClients();
  EXPECT_TRUE(flow->scanning());  // the caller does not wait for the disk
  scanned();
  EXPECT_EQ(flow->connected(), std::set<Client>{Client::claudeCode});

  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  flow->refreshClients();
  EXPECT_EQ(flow->connected(), std::set<Client>{Client::claudeCode});
  scanned();
  EXPECT_TRUE(flow->connected().empty());

  // A new file in the old one's place is read, whatever its time.
  write(home.path() / "new.json", with);
  fs::rename(home.path() / "new.json", file);
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  flow->refreshClients();
  scanned();
  EXPECT_EQ(flow->connected(), std::set<Client>{Client::claudeCode});
}

TEST_F(OnboardingFlowTest, TheConnectStepRescansEveryTwoSeconds) {
  write(codexFile(), "[mcp_servers.vantor]\ncommand = \"node\"\n");
  start(at(9, 0));
  go(Step::claude);
  EXPECT_TRUE(flow->installed().count(Client::codex));
  EXPECT_EQ(flow->connected(), std::set<Client>{Client::codex});
  EXPECT_FALSE(flow->skipping());

  // Claude Code registers the server while the step shows.
  write(home.path() / ".claude.json", R"({"mcpServers": {"vantor": {}}})");
  scheduler.advance(1.9);
  scanned();
  EXPECT_EQ(flow->connected(), std::set<Client>{Client::codex});
  scheduler.advance(0.1);
  scanned();
  EXPECT_EQ(flow->connected(), (std::set<Client>{Client::claudeCode, Client::codex}));
  // And again every two seconds after that: Claude Code's folder comes, then goes.
  const fs::path folder = home.path() / ".claude";
  for (bool there : {true, false}) {
    if (there)
      fs::create_directory(folder);
    else
      fs::remove(folder);
    scheduler.advance(1.9);
    scanned();
    EXPECT_EQ(flow->installed().count(Client::claudeCode), size_t(!there));
    scheduler.advance(0.1);
    scanned();
    EXPECT_EQ(flow->installed().count(Client::claudeCode), size_t(there));
  }
  // Each tool is reported once, when it first turns up.
  EXPECT_EQ(tracked, (std::vector<AnalyticsEvent>{AnalyticsEvent::aiConnected(Client::codex),
                                                  AnalyticsEvent::aiConnected(Client::claudeCode)}));

  flow->back();
  EXPECT_FALSE(flow->rechecking());
  EXPECT_EQ(scheduler.pending(), 0u);
}

}  // namespace
}  // namespace orvane
