#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "OrvaneCore/day/Pending.h"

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

// The answer of a write that answers later, the event loop running meanwhile; `otherwise` when
// it has not answered within `ms`.
template <class T>
T answerOf(const Pending<T>& pending, T otherwise, int ms = 20000) {
  spinUntil([&] { return pending.done(); }, ms);
  return pending.done() ? pending.result() : otherwise;
}

// The answer of a request that answers later, the event loop running until it comes; a request
// that never answers ends the test program.
template <class T>
T answered(const Pending<T>& pending, int ms = 20000) {
  spinUntil([&] { return pending.done(); }, ms);
  return pending.result();
}

}  // namespace orvane::test
