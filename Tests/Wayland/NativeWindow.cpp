// A plain native Wayland window for the Wayland tests: maximized, so that the pointer in the
// middle of the screen is over it and over no X window. Prints "shown" once it is on screen and
// "press X Y" (window coordinates) for every button press it gets. The lines "fullscreen" and
// "normal" on its input switch it to full screen and back.
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>

namespace {

class Window : public QWidget {
 protected:
  void mousePressEvent(QMouseEvent* e) override {
    std::printf("press %d %d\n", int(e->position().x()), int(e->position().y()));
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  // No decoration of Qt's own: the window's content starts at the screen's top edge.
  qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle("native");
  window.showMaximized();
  QTimer::singleShot(300, [] {
    std::printf("shown\n");
    std::fflush(stdout);
  });
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      commands.setEnabled(false);
      return;
    }
    pending.append(buffer, std::size_t(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      if (line == "fullscreen") window.showFullScreen();
      if (line == "normal") window.showMaximized();
      // The compositor takes the new state with the next frame, which an unchanged size does
      // not bring by itself.
      QTimer::singleShot(100, &window, [&window] { window.update(); });
    }
  });
  return app.exec();
}
