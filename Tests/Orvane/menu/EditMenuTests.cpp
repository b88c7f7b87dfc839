/*
 * Checks the Edit menu's fixed table of six items and that install adds all six as actions on a
 * window. It also checks that send reaches the focused line edit, and that send returns false when
 * no field can take it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>

#include "Orvane/menu/EditMenu.h"

namespace orvane {
namespace {

TEST(EditMenu, TableAndShortcutsReachTheFocusedField) {
  const auto& items = EditMenu::items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[1].title, "Redo");
  EXPECT_EQ(items[1].key, QKeySequence("Ctrl+Shift+Z"));
  EXPECT_EQ(items[5].title, "Select All");

  QWidget window;
  auto* field = new QLineEdit(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(field);
  EditMenu::install(&window);
  EXPECT_EQ(window.actions().size(), 6);
  window.show();
  field->setFocus();
  field->setText("Focus");
  field->selectAll();
  // Deleting the whole selection leaves an undo step in the line edit, so the undo and redo sent
  // below have something to act on.
  field->del();
  ASSERT_EQ(field->text(), "");
  ASSERT_TRUE(EditMenu::send(items[0], &window));  // undo
  EXPECT_EQ(field->text(), "Focus");
  ASSERT_TRUE(EditMenu::send(items[1], &window));  // redo
  EXPECT_EQ(field->text(), "");
  field->setText("abc");
  field->deselect();
  window.actions()[5]->trigger();  // select all through the installed shortcut's action
  EXPECT_EQ(field->selectedText(), "abc");

  QWidget empty;
  EXPECT_FALSE(EditMenu::send(items[0], &empty));
  // mainMenu builds a bar whose single top-level entry is Edit.
  auto bar = EditMenu::mainMenu();
  EXPECT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions()[0]->text(), "Edit");
}

}  // namespace
}  // namespace orvane
