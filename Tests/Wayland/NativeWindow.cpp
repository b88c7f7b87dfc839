// A plain native Wayland window for the Wayland tests: maximized, so that the pointer in the
// middle of the screen is over it and over no X window. Prints "shown" once it is on screen.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("native");
  window.showMaximized();
  QTimer::singleShot(300, [] {
    std::printf("shown\n");
    std::fflush(stdout);
  });
  return app.exec();
}
