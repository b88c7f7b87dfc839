#pragma once
#include <QKeySequence>
#include <QString>
#include <memory>
#include <vector>

class QMenuBar;
class QWidget;

namespace orvane {

// The standard editing commands. Linux desktops have no application menu bar, so the
// same table also becomes shortcuts on each window that takes text, sent to the widget
// that has the keyboard focus there.
class EditMenu {
 public:
  struct Item {
    QString title;
    const char* slot;  // the focused text widget's slot the command calls
    QKeySequence key;
  };

  static const std::vector<Item>& items();
  // A menu bar holding one "Edit" menu with every item.
  static std::unique_ptr<QMenuBar> mainMenu();
  // Adds the commands as shortcuts to `window`; each reaches its focused text widget.
  static void install(QWidget* window);
  // Sends one command to the window's focused widget; false when nothing takes it.
  static bool send(const Item& item, QWidget* window);
};

}  // namespace orvane
