#include <QApplication>

#include "Orvane/app/App.h"

int main(int argc, char** argv) {
  // The top-of-screen windows need X11 window properties; on Wayland they run through XWayland.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setApplicationName("vantor");
  QApplication::setDesktopFileName("vantor");
  // A background program: closing a window never ends it; only "Quit Vantor" does.
  QApplication::setQuitOnLastWindowClosed(false);
  orvane::AppDelegate delegate;
  QMetaObject::invokeMethod(&delegate, [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
  app.exec();
  return 0;
}
