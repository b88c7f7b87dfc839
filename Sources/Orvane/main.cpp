#include <QApplication>

#include "Orvane/App.h"

int main(int argc, char** argv) {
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
