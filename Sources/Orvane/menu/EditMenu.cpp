/*
 * Holds one table of editing commands and turns it into either an Edit menu bar or per-window
 * shortcuts. Either way, a triggered command goes through send, which calls the named slot on
 * whichever widget has the focus at that moment.
 */
#include "Orvane/menu/EditMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace orvane {

const std::vector<EditMenu::Item>& EditMenu::items() {
  // Built on the first call and returned by reference, so every menu and window shares one table.
  static const std::vector<Item> table{
      {"Undo", "undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"Redo", "redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
      {"Cut", "cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
      {"Copy", "copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
      {"Paste", "paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
      {"Select All", "selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
  };
  return table;
}

bool EditMenu::send(const Item& item, QWidget* window) {
  // With no window, as from the menu bar, the application's focused widget takes the command. A
  // window with no focused widget takes nothing.
  QWidget* target = window ? window->focusWidget() : QApplication::focusWidget();
  if (!target) return false;
  // Only widgets that declare the command take it, as along a responder chain.
  if (target->metaObject()->indexOfMethod(QMetaObject::normalizedSignature((std::string(item.slot) + "()").c_str())) < 0)
    return false;
  return QMetaObject::invokeMethod(target, item.slot);
}

std::unique_ptr<QMenuBar> EditMenu::mainMenu() {
  auto bar = std::make_unique<QMenuBar>();
  QMenu* edit = bar->addMenu("Edit");
  for (const Item& item : items()) {
    QAction* action = edit->addAction(item.title);
    action->setShortcut(item.key);
    QObject::connect(action, &QAction::triggered, [item] { send(item, nullptr); });
  }
  return bar;
}

void EditMenu::install(QWidget* window) {
  for (const Item& item : items()) {
    auto* action = new QAction(item.title, window);
    action->setShortcut(item.key);
    // Window context stops each window's shortcuts from firing while another window is active.
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, window, [item, window] { send(item, window); });
    window->addAction(action);
  }
}

}  // namespace orvane
