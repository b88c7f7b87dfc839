// The bare reference for the resting-cost measurement: what any program showing a thin line at
// the top of the screen must at least do. A 1920x4 frameless window kept above the others, a
// 1 s timer that keeps a clock text (repainting when the minute turns) and a 0.25 s timer that
// reads the pointer. Nothing else.
#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QTime>
#include <QTimer>
#include <QWidget>

namespace {

class Strip : public QWidget {
 public:
  Strip() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(0, 0, 1920, 4);
  }
  QString text;
  QPoint pointer;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 20, 20));
    // The pointer's column, so the sample is used.
    p.fillRect(QRect(pointer.x() % width(), 0, 2, height()), QColor(255, 140, 0));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Strip strip;
  strip.show();

  QTimer clock;
  clock.setInterval(1000);
  QObject::connect(&clock, &QTimer::timeout, [&] {
    QString now = QTime::currentTime().toString("HH:mm");
    if (now == strip.text) return;
    strip.text = now;
    strip.update();
  });
  clock.start();

  QTimer pointer;
  pointer.setInterval(250);
  QObject::connect(&pointer, &QTimer::timeout, [&] { strip.pointer = QCursor::pos(); });
  pointer.start();

  return app.exec();
}
