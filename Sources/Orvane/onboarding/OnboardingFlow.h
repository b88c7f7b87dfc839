#pragma once
#include <QObject>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Orvane/day/Scheduler.h"
#include "Orvane/top/PanelState.h"
#include "OrvaneCore/day/Onboarding.h"
#include "OrvaneCore/services/Analytics.h"
#include "OrvaneCore/services/Connector.h"
#include "Platform/system/UserDefaults.h"

namespace orvane {

class DayModel;

// The state machine behind the first-run card: which step shows, what the card has learned,
// and every action of its buttons. While the card is up it also puts the sample day and the
// guide gap into the day model, and it registers the MCP server with the AI tools by editing
// their settings files.
//
// A published field changes only when the new value differs from the stored one; it then emits
// its own ...Changed() signal and changed(), both after the value is stored. Main thread only.
class OnboardingFlow : public QObject {
  Q_OBJECT

 public:
  using Client = Connector::Client;

  // The settings files of the AI tools, below the user's home and config folders.
  struct SettingsFiles {
    std::filesystem::path claudeCode;     // read only
    std::filesystem::path claudeDesktop;  // JSON
    std::filesystem::path codex;          // TOML
    static SettingsFiles current();
  };

  // The connector messages.
  static constexpr const char* desktopUnreadable =
      "Claude Desktop's settings file couldn't be read, so it was left alone.";
  static constexpr const char* desktopAlready = "Already added to Claude Desktop.";
  static constexpr const char* desktopAdded = "Added. Quit and reopen Claude Desktop to use it.";
  static constexpr const char* desktopFailed = "Couldn't save Claude Desktop's settings. ";
  static constexpr const char* codexUnreadable =
      "Codex's settings file couldn't be read, so it was left alone.";
  static constexpr const char* codexAlready = "Already added to Codex.";
  static constexpr const char* codexAdded = "Added. Restart Codex to use it.";
  static constexpr const char* codexFailed = "Couldn't save Codex's settings. ";
  static constexpr const char* commandCopied = "Copied. Paste it in a terminal, then restart Claude Code.";
  static constexpr const char* copyFailed = "Couldn't copy the command. ";
  // Follows a "Couldn't" message when the connector script is not where the flow was told.
  static constexpr const char* scriptMissing = "The connector script vantor-mcp.mjs was not found.";

  static constexpr const char* desktopBackupName = "claude_desktop_config.backup-before-vantor.json";
  static constexpr const char* codexBackupName = "config.backup-before-vantor.toml";
  static constexpr TimeInterval recheckSeconds = 2.0;
  static constexpr TimeInterval guideGapLength = 1800;

  // Node.js as an executable file: at one of the usual places, where a version manager put it,
  // or on the login shell's PATH (NodeLookup).
  static std::optional<std::string> defaultNodePath();
  // The connector script beside the program or in the data folder installed with it; the
  // installed place when neither holds it. The actions check that it exists.
  static std::string defaultScriptPath();

  // The model, the panel's state (where the flow shows its guide gap), the defaults and the
  // scheduler must outlive the flow. Without a scheduler the flow keeps Qt timers of its own.
  // The day is first checked on the next turn of the event loop, and again after every change
  // of the model's events or calendar permission.
  OnboardingFlow(DayModel& model, PanelState& panel, std::optional<std::string> nodePath,
                 std::string scriptPath, platform::UserDefaults& defaults, Scheduler* scheduler = nullptr,
                 QObject* parent = nullptr);
  ~OnboardingFlow() override;

  // Published state.
  OnboardingStep step() const { return step_; }
  // Call stepChanged() after every assignment.
  void setStep(OnboardingStep step);
  bool askedCalendar() const { return askedCalendar_; }
  const std::optional<std::string>& connectorNote() const { return connectorNote_; }
  bool copied() const { return copied_; }
  const std::set<Client>& installed() const { return installed_; }
  const std::set<Client>& connected() const { return connected_; }
  bool madeBlock() const { return madeBlock_; }
  const std::optional<double>& caretX() const { return caretX_; }
  // Written only by the card's controller.
  void setCaretX(std::optional<double> x);

  // Plain state.
  DayModel& model() const { return model_; }
  PanelState& panel() const { return panel_; }
  const std::optional<std::string>& nodePath() const { return nodePath_; }
  // Where Node.js was found, once the search (which may run the login shell) has answered.
  void setNodePath(std::optional<std::string> path);
  const std::string& scriptPath() const { return scriptPath_; }
  // The page the guide buttons open: the maker's web guide where the build names its site, else
  // the guide shipped beside the connector script; absent when neither is there.
  std::optional<QUrl> guide() const;

  bool calendarGranted() const;
  // Whether leaving the current step now counts as a skip.
  bool skipping() const;
  // True while the connect step's re-scan is scheduled.
  bool rechecking() const { return recheck_ != nullptr; }
  // True from refreshClients() until its result is stored.
  bool scanning() const;

  // Actions.
  void stepChanged();
  void refreshDay();
  void next();
  void finish();
  void back();
  void clear();
  void allowCalendar();
  // Looks at the AI tools on disk and in their settings files on a worker thread; the result is
  // stored on the main thread. A settings file is read again only when its size, time or inode
  // changed since the last look.
  void refreshClients();
  void copyClaudeCodeCommand();
  void addToClaudeDesktop();
  void addToCodex();

 signals:
  // After any published field changed.
  void changed();
  void stepValueChanged();
  void askedCalendarChanged();
  void connectorNoteChanged();
  void copiedChanged();
  void installedChanged();
  void connectedChanged();
  void madeBlockChanged();
  void caretXChanged();
  // The tour ended; it is marked done and the sample day is gone.
  void finished();
  // A usage event of the steps and the connect step.
  void track(const AnalyticsEvent& event);
  // Whether the panel must stay open, on every step change and when the flow clears up.
  void holdPanel(bool hold);

 private:
  template <class T>
  void assign(T& field, T value, void (OnboardingFlow::*fieldChanged)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*fieldChanged)();
    emit changed();
  }
  void setAskedCalendar(bool asked);
  void setConnectorNote(std::optional<std::string> note);
  void setCopied(bool copied);
  void setInstalled(std::set<Client> clients);
  void setConnected(std::set<Client> clients);
  void setMadeBlock(bool made);
  void end();
  bool scriptFound() const;
  struct SettingsEdit;
  void addTo(const SettingsEdit& edit);
  void markConnected(Client client);
  void scheduleRecheck();
  void refreshDayLater();
  struct ClientScan;
  void startScan();

  OnboardingStep step_ = OnboardingStep::welcome;
  bool askedCalendar_ = false;
  std::optional<std::string> connectorNote_;
  bool copied_ = false;
  std::set<Client> installed_;
  std::set<Client> connected_;
  bool madeBlock_ = false;
  std::optional<double> caretX_;

  DayModel& model_;
  PanelState& panel_;
  std::optional<std::string> nodePath_;
  std::string scriptPath_;
  platform::UserDefaults& defaults_;
  std::unique_ptr<Scheduler> ownScheduler_;
  Scheduler& scheduler_;
  std::unique_ptr<ScheduledWork> recheck_;
  std::set<std::string> blocksAtStart_;
  std::shared_ptr<ClientScan> scan_;
};

}  // namespace orvane
