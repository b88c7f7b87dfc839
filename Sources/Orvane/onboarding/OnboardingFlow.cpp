#include "Orvane/onboarding/OnboardingFlow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <array>
#include <system_error>

#include "Orvane/day/DayModel.h"
#include "Orvane/day/Preferences.h"
#include "Orvane/onboarding/NodeLookup.h"
#include "OrvaneCore/text/Text.h"
#include "Platform/system/AtomicFile.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The file's bytes; absent when it cannot be read for any reason.
std::optional<std::string> readBytes(const fs::path& path) {
  platform::Expected<std::string> bytes = platform::readFile(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The file read as UTF-8 text; absent when it cannot be read or is in another encoding.
std::optional<std::string> readText(const fs::path& path) {
  std::optional<std::string> bytes = readBytes(path);
  if (bytes && !Text::isUTF8(*bytes)) return std::nullopt;
  return bytes;
}

// A rewritten settings file and its backup keep the permissions of the file they replace:
// these files may hold keys of other servers that only the user may read.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return 0644;
}

// The file a settings path stands for: a symbolic link (dotfile managers keep these files so)
// is followed to its target, which is then written in place of the link.
fs::path linkTarget(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

std::string describe(std::error_code error) {
  std::string text = error.message();
  if (text.empty()) text = "Unknown error";
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

OnboardingFlow::SettingsFiles OnboardingFlow::SettingsFiles::current() {
  fs::path home = platform::homeFolder();
  return {home / ".claude.json", Connector::desktopConfigPath(platform::configHome().string()),
          home / ".codex" / "config.toml"};
}

std::optional<std::string> OnboardingFlow::defaultNodePath() {
  return findNode(NodeSearch::forUser());
}

void OnboardingFlow::setNodePath(std::optional<std::string> path) {
  if (path == nodePath_) return;
  nodePath_ = std::move(path);
  emit changed();
}

std::optional<QUrl> OnboardingFlow::guide() const {
  if (std::optional<std::string> web = Connector::guideURL()) return QUrl(QString::fromStdString(*web));
  std::string page = Connector::guidePath(scriptPath_);
  if (!isRegularFile(page)) return std::nullopt;
  return QUrl::fromLocalFile(QString::fromStdString(page));
}

std::string OnboardingFlow::defaultScriptPath() {
  std::string program = QCoreApplication::applicationFilePath().toStdString();
  return Connector::findScript(program, isRegularFile).value_or(Connector::scriptPath(program));
}

OnboardingFlow::OnboardingFlow(DayModel& model, PanelState& panel, std::optional<std::string> nodePath,
                               std::string scriptPath, platform::UserDefaults& defaults, Scheduler* scheduler,
                               QObject* parent)
    : QObject(parent),
      model_(model),
      panel_(panel),
      nodePath_(std::move(nodePath)),
      scriptPath_(std::move(scriptPath)),
      defaults_(defaults),
      ownScheduler_(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(scheduler ? *scheduler : *ownScheduler_) {
  // Queued, so the day is checked once the model's whole operation (a save and its merge, say)
  // is over; nothing runs once the flow is gone. The two calls stand for the subscriptions'
  // first deliveries.
  QObject::connect(
      &model_, &DayModel::accessChanged, this, [this] { refreshDay(); }, Qt::QueuedConnection);
  QObject::connect(
      &model_, &DayModel::eventsChanged, this, [this] { refreshDay(); }, Qt::QueuedConnection);
  refreshDayLater();
  refreshDayLater();
}

// The AI tools' settings files as last read. Only the scan that runs touches it; the main
// thread only starts and finishes scans.
struct OnboardingFlow::ClientScan {
  struct Stamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // ns
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stampOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  bool running = false;  // main thread only
  bool again = false;    // main thread only: another look was asked for meanwhile
  bool read = false;
  std::array<Stamp, 3> stamps;
  std::array<bool, 3> hasServer{};
  std::set<Client> installed, connected;

  void run(const SettingsFiles& files, const std::string& home, const std::string& config) {
    installed = Connector::installed(home, fileExists, config);
    const fs::path* paths[] = {&files.claudeCode, &files.claudeDesktop, &files.codex};
    for (std::size_t i = 0; i < 3; ++i) {
      Stamp stamp = stampOf(*paths[i]);
      if (read && stamp == stamps[i]) continue;
      stamps[i] = stamp;
      if (i < 2) {
        hasServer[i] = Connector::jsonHasServer(readBytes(*paths[i]));
      } else {
        std::optional<std::string> text = readText(*paths[i]);
        hasServer[i] = text && Connector::codexHasServer(*text);
      }
    }
    read = true;
    connected.clear();
    for (std::size_t i = 0; i < 3; ++i)
      if (hasServer[i]) connected.insert(Client::allCases[i]);
  }
};

OnboardingFlow::~OnboardingFlow() = default;

bool OnboardingFlow::scanning() const {
  return scan_ && scan_->running;
}

void OnboardingFlow::refreshDayLater() {
  QMetaObject::invokeMethod(
      this, [this] { refreshDay(); }, Qt::QueuedConnection);
}

// Published fields.

void OnboardingFlow::setStep(OnboardingStep step) {
  assign(step_, step, &OnboardingFlow::stepValueChanged);
}

void OnboardingFlow::setCaretX(std::optional<double> x) {
  assign(caretX_, x, &OnboardingFlow::caretXChanged);
}

void OnboardingFlow::setAskedCalendar(bool asked) {
  assign(askedCalendar_, asked, &OnboardingFlow::askedCalendarChanged);
}

void OnboardingFlow::setConnectorNote(std::optional<std::string> note) {
  assign(connectorNote_, std::move(note), &OnboardingFlow::connectorNoteChanged);
}

void OnboardingFlow::setCopied(bool copied) {
  assign(copied_, copied, &OnboardingFlow::copiedChanged);
}

void OnboardingFlow::setInstalled(std::set<Client> clients) {
  assign(installed_, std::move(clients), &OnboardingFlow::installedChanged);
}

void OnboardingFlow::setConnected(std::set<Client> clients) {
  std::set<Client> before = connected_;
  assign(connected_, std::move(clients), &OnboardingFlow::connectedChanged);
  // A tool already set up is reported on the first scan of every run.
  for (Client::Value client : Client::allCases)
    if (connected_.count(client) && !before.count(client)) emit track(AnalyticsEvent::aiConnected(client));
}

void OnboardingFlow::setMadeBlock(bool made) {
  assign(madeBlock_, made, &OnboardingFlow::madeBlockChanged);
}

// Derived state.

bool OnboardingFlow::calendarGranted() const {
  return model_.access() == Access::granted;
}

bool OnboardingFlow::skipping() const {
  switch (step_) {
    case OnboardingStep::calendar:
      return model_.access() == Access::denied;
    case OnboardingStep::block:
      return !madeBlock_;
    case OnboardingStep::claude:
      return !connectorNote_ && connected_.empty();
    case OnboardingStep::welcome:
    case OnboardingStep::start:
      return false;
  }
  return false;
}

// Steps.

void OnboardingFlow::stepChanged() {
  recheck_.reset();
  if (step_ == OnboardingStep::block) {
    blocksAtStart_.clear();
    for (const DayEvent& e : model_.events())
      if (e.kind == DayEvent::Kind::block) blocksAtStart_.insert(e.id);
    setMadeBlock(false);
  }
  refreshDay();
  emit holdPanel(step_ == OnboardingStep::block);
  if (step_ == OnboardingStep::claude) {
    refreshClients();
    scheduleRecheck();
  }
}

void OnboardingFlow::scheduleRecheck() {
  // A repeating re-scan: the next one is queued before this one runs.
  recheck_ = scheduler_.after(recheckSeconds, [this] {
    scheduleRecheck();
    refreshClients();
  });
}

void OnboardingFlow::refreshDay() {
  DateInterval span = model_.workHours().span(model_.now(), model_.calendar());

  std::optional<std::vector<DayEvent>> sample;
  if ((step_ == OnboardingStep::welcome || step_ == OnboardingStep::calendar) && !calendarGranted())
    sample = OnboardingSample::events(span);
  if (sample != model_.sample()) model_.setSample(std::move(sample));

  if (step_ == OnboardingStep::block && !madeBlock_) {
    std::optional<std::string> first;
    for (const DayEvent& e : model_.events())
      if (e.kind == DayEvent::Kind::block && !blocksAtStart_.count(e.id)) {
        first = e.id;
        break;
      }
    if (first) {
      setMadeBlock(true);
      model_.select(first);
    }
  }

  std::optional<DateInterval> gap;
  if (step_ == OnboardingStep::block && !madeBlock_)
    gap = OnboardingSample::gap(model_.events(), model_.now(), span, model_.calendar(), guideGapLength);
  panel_.setGuideGap(gap);
}

void OnboardingFlow::next() {
  emit track(AnalyticsEvent::onboardingStep(
      step_, skipping() ? AnalyticsEvent::Outcome::skipped : AnalyticsEvent::Outcome::done));
  if (std::optional<OnboardingStep> n = step_.next(calendarGranted())) {
    setStep(*n);
    stepChanged();
    return;
  }
  end();
}

void OnboardingFlow::finish() {
  emit track(AnalyticsEvent::onboardingStep(step_, AnalyticsEvent::Outcome::done));
  end();
}

void OnboardingFlow::back() {
  if (std::optional<OnboardingStep> p = step_.previous(calendarGranted())) {
    setStep(*p);
    stepChanged();
  }
}

void OnboardingFlow::end() {
  defaults_.set(DefaultsKey::onboardingDone, true);
  clear();
  emit finished();
}

void OnboardingFlow::clear() {
  recheck_.reset();
  if (model_.sample()) model_.setSample(std::nullopt);
  panel_.setGuideGap(std::nullopt);
  emit holdPanel(false);
}

void OnboardingFlow::allowCalendar() {
  setAskedCalendar(true);
  model_.requestAccess();
}

// The AI tools.

void OnboardingFlow::refreshClients() {
  if (!scan_) scan_ = std::make_shared<ClientScan>();
  if (scan_->running) {
    scan_->again = true;
    return;
  }
  startScan();
}

void OnboardingFlow::startScan() {
  // A settings file may be many megabytes, or on a slow disk: never read on the main thread.
  std::shared_ptr<ClientScan> scan = scan_;
  scan->running = true;
  scan->again = false;
  SettingsFiles files = SettingsFiles::current();
  std::string home = platform::homeFolder().string(), config = platform::configHome().string();
  QPointer<OnboardingFlow> flow(this);
  QThreadPool::globalInstance()->start([scan, files, home, config, flow] {
    scan->run(files, home, config);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [scan, flow] {
          scan->running = false;
          if (!flow || flow->scan_ != scan) return;
          flow->setInstalled(scan->installed);
          flow->setConnected(scan->connected);
          if (scan->again) flow->startScan();
        },
        Qt::QueuedConnection);
  });
}

// A path that does not exist is never handed to an AI tool.
bool OnboardingFlow::scriptFound() const {
  return isRegularFile(scriptPath_);
}

void OnboardingFlow::copyClaudeCodeCommand() {
  if (!nodePath_) return;
  if (!scriptFound()) {
    setConnectorNote(std::string(copyFailed) + scriptMissing);
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(Connector::claudeCodeCommand(*nodePath_, scriptPath_)));
  setCopied(true);
  setConnectorNote(commandCopied);
}

// One tool's settings file: how it is read and merged, and the tool's messages.
struct OnboardingFlow::SettingsEdit {
  Client client;
  fs::path file;
  std::optional<std::string> (*read)(const fs::path&);
  Connector::DesktopResult (*merge)(const std::optional<std::string>&, const std::string&, const std::string&);
  const char* backupName;
  const char* unreadable;
  const char* already;
  const char* added;
  const char* failed;
};

void OnboardingFlow::addToClaudeDesktop() {
  addTo({Client::claudeDesktop, SettingsFiles::current().claudeDesktop, readBytes, Connector::mergeDesktopConfig,
         desktopBackupName, desktopUnreadable, desktopAlready, desktopAdded, desktopFailed});
}

void OnboardingFlow::addToCodex() {
  addTo({Client::codex, SettingsFiles::current().codex, readText, Connector::mergeCodexConfig, codexBackupName,
         codexUnreadable, codexAlready, codexAdded, codexFailed});
}

void OnboardingFlow::addTo(const SettingsEdit& edit) {
  if (!nodePath_) return;
  if (!scriptFound()) {
    setConnectorNote(std::string(edit.failed) + scriptMissing);
    return;
  }
  fs::path url = linkTarget(edit.file);
  std::optional<std::string> existing = edit.read(url);
  if (!existing && fileExists(url)) {
    setConnectorNote(edit.unreadable);
    return;
  }
  Connector::DesktopResult result = edit.merge(existing, *nodePath_, scriptPath_);
  switch (result.result) {
    case Connector::DesktopResult::Case::unreadable:
      setConnectorNote(edit.unreadable);
      return;
    case Connector::DesktopResult::Case::unchanged:
      markConnected(edit.client);
      setConnectorNote(edit.already);
      return;
    case Connector::DesktopResult::Case::added:
      break;
  }
  auto failed = [&](std::error_code error) { setConnectorNote(edit.failed + describe(error)); };
  std::error_code made;
  fs::create_directories(url.parent_path(), made);
  if (made) return failed(made);
  mode_t mode = modeOf(url);
  // Atomic also for the backup: a failed write never leaves an earlier backup half written.
  // It goes beside the path the tool reads, the link where there is one.
  platform::Expected<void> written =
      existing ? platform::writeFileAtomically(edit.file.parent_path() / edit.backupName, *existing, mode)
               : platform::Expected<void>();
  if (written) written = platform::writeFileAtomically(url, result.bytes, mode);
  if (!written) return failed(std::error_code(written.failure().error, std::generic_category()));
  markConnected(edit.client);
  setConnectorNote(edit.added);
}

void OnboardingFlow::markConnected(Client client) {
  std::set<Client> clients = connected_;
  clients.insert(client);
  setConnected(std::move(clients));
}

}  // namespace orvane
