#pragma once
// An onboarding flow on a day model, in a home folder of its own.
#include <QByteArray>
#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DayModelFixture.h"
#include "Orvane/onboarding/OnboardingFlow.h"
#include "TestSupport/Spin.h"

namespace orvane::test {

namespace fs = std::filesystem;

inline const std::string node = "/usr/local/bin/node";
// The real script: the connector actions hand over only a path that exists.
inline const std::string script = VANTOR_SOURCE_DIR "/Resources/vantor-mcp.mjs";

inline void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A day model and a flow in a home folder of their own: HOME and XDG_CONFIG_HOME point into a
// temporary folder for the length of the test.
class OnboardingFlowTest : public DayModelTest {
 protected:
  TempDir home;
  std::unique_ptr<OnboardingFlow> flow;
  std::vector<bool> holds;
  int finished = 0;

  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) saved.emplace_back(name, qgetenv(name));
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home.path() / ".config").string()));
  }
  void TearDown() override {
    flow.reset();
    for (const auto& [name, value] : saved) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
  }

  fs::path desktopFile() const { return home.path() / ".config/Claude/claude_desktop_config.json"; }
  fs::path codexFile() const { return home.path() / ".codex/config.toml"; }

  // The flow on a model at `now`, after its first look at the day.
  void start(Date now, std::optional<std::string> nodePath = node) {
    flow.reset();
    make(now);
    model->reload();
    flow = std::make_unique<OnboardingFlow>(*model, panel, nodePath, script, defaults, &scheduler);
    QObject::connect(flow.get(), &OnboardingFlow::track, [this](const AnalyticsEvent& e) { tracked.push_back(e); });
    QObject::connect(flow.get(), &OnboardingFlow::holdPanel, [this](bool hold) { holds.push_back(hold); });
    QObject::connect(flow.get(), &OnboardingFlow::finished, [this] { ++finished; });
    settle();
  }
  // Runs what the flow and its observers queued, and what that queued in turn.
  static void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  void go(OnboardingStep step) {
    flow->setStep(step);
    flow->stepChanged();
    scanned();
  }
  // Waits for the look at the AI tools' files, which runs on a worker thread, to be stored.
  void scanned() {
    EXPECT_TRUE(spinUntil([&] { return !flow->scanning(); }, 10000));
  }

 private:
  std::vector<std::pair<const char*, QByteArray>> saved;
};

}  // namespace orvane::test
