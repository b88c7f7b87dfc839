// A plain native Wayland window for the Wayland tests: maximized, so that the pointer in the
// middle of the screen is over it and over no X window. Prints "shown" once it is on screen and
// "press X Y" (window coordinates) for every button press it gets.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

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
  return app.exec();
}
