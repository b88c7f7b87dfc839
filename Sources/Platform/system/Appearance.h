#pragma once
#include <QObject>
#include <functional>

namespace orvane::platform {

// Whether the desktop's colours are dark: the application palette's window colour is darker
// than its text colour.
bool prefersDarkAppearance();

// Calls `onChange` on the main thread each time the application palette changes (a desktop
// switching between light and dark colours changes it).
class AppearanceObserver : public QObject {
 public:
  explicit AppearanceObserver(std::function<void()> onChange, QObject* parent = nullptr);
  ~AppearanceObserver() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onChange_;
};

}  // namespace orvane::platform
