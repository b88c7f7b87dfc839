/*
 * Reads dark or light from the application palette, and reports palette changes through an event
 * filter on the application object that lasts as long as the observer.
 */
#include "Platform/system/Appearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace orvane::platform {

bool prefersDarkAppearance() {
  QPalette palette = QGuiApplication::palette();
  // Compares lightness: a window colour of 30 under text of 220 reads as dark, and equal lightness
  // reads as light.
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

AppearanceObserver::AppearanceObserver(std::function<void()> onChange, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

AppearanceObserver::~AppearanceObserver() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool AppearanceObserver::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange &&
      onChange_)
    onChange_();
  // Returning false lets the event still reach the application and every other filter.
  return false;
}

}  // namespace orvane::platform
