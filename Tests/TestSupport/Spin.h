#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace orvane::test {

// Runs the event loop until `done()` holds or `ms` have passed; returns `done()`.
template <class F>
bool spinUntil(F done, int ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return done();
}

}  // namespace orvane::test
