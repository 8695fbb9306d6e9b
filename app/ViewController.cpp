/*
 * Builds the login window, whose layout's menu bar carries the application delegate's Help menu
 * when a delegate is installed.
 */
#include "app/ViewController.h"

#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "app/AppDelegate.h"

ViewController::ViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("ViewController");
  auto* layout = new QVBoxLayout(this);
  menuBar_ = new QMenuBar(this);
  layout->setMenuBar(menuBar_);
  if (AppDelegate* app = AppContext::current().appDelegate) {
    QMenu* help = app->applicationDockMenu(menuBar_);
    // The menu is parented to the bar; an empty one is deleted instead of added.
    if (help->actions().isEmpty()) {
      delete help;
    } else {
      menuBar_->addMenu(help);
    }
  }
  resize(480, 360);
}
