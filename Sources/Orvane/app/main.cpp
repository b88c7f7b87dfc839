#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <csignal>
#include <cstdio>
#include <string>

#include "BuildSettings.h"
#include "Orvane/app/App.h"
#include "Platform/system/RunningApplication.h"
#include "Platform/system/SystemLog.h"
#include "Platform/x11/X11.h"

namespace {

// SIGTERM and SIGINT (a session ending, a terminal's Ctrl+C) end the program as Quit does, so
// that what it left with the desktop (the KWin script) goes with it. The handler only writes to
// a pipe; the event loop reads it.
int quitPipe[2] = {-1, -1};

void askToQuit(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(quitPipe[1], &byte, 1);
}

void quitOnSignals(QApplication& app) {
  if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    notifier->setEnabled(false);
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = askToQuit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::platform;
  // One copy per session: a second start ends here, before it opens a window or a file, so the
  // running copy keeps its line, its tray icon and sole use of the settings.
  if (InstanceLock::hold(UserDefaults::standardDomain) == InstanceLock::Hold::taken) {
    const char* message = "Vantor is already running; this copy ends.";
    std::fprintf(stderr, "%s\n", message);
    logInfo(message);
    return 0;
  }
  // The top-of-screen windows need X11 (override-redirect windows, EWMH properties); on Wayland
  // they run through XWayland. Only the display-less platforms of tests and headless runs are
  // left as asked.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform != "offscreen" && platform != "minimal") {
    if (!x11::displayReachable()) {
      const char* message =
          "Vantor needs an X11 display; on Wayland it runs through XWayland, which the desktop starts "
          "(DISPLAY names it). No X display could be opened.";
      std::fprintf(stderr, "%s\n", message);
      logError(message);
      return 1;
    }
    if (!platform.isEmpty() && platform != "xcb") {
      const std::string message = "QT_QPA_PLATFORM=" + platform.toStdString() +
                                  " is set; Vantor uses the X display " + qgetenv("DISPLAY").toStdString() +
                                  " all the same.";
      logInfo(message);
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // The desktop's calendar service answers through GLib's main loop, which runs only under Qt's
  // GLib event dispatcher: Qt picks it unless QT_NO_GLIB is set.
  qunsetenv("QT_NO_GLIB");
  QApplication app(argc, argv);
  // Tray hosts show it as the tray icon's title.
  QApplication::setApplicationName("Vantor");
  QApplication::setDesktopFileName(orvane::build::appID);
  // A background program: closing a window never ends it; only "Quit Vantor" does.
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's raster engine spreads a large fill over its global pool, one thread per core; the open
  // panel repaints on every frame of its ring and now line, which kept eight threads alive for
  // nothing a user sees. Two are plenty for that and for the onboarding's look at files.
  QThreadPool::globalInstance()->setMaxThreadCount(2);
  quitOnSignals(app);
  orvane::AppDelegate delegate;
  QMetaObject::invokeMethod(&delegate, [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
  app.exec();
  return 0;
}
