// The drawer's window: a frameless tool window, transient for the drawer's
// parent window, that holds the drawer's content view filling it.  It draws
// nothing of its own (translucent background), so a rounded content view
// such as BottomDrawer shows its corners where a compositor runs.
//
// GUI thread only.  BRDrawer owns it and places it; nothing else moves it.
#pragma once

#include <QWidget>

#include <memory>

class BRDrawerWindow : public QWidget {
  Q_OBJECT

 public:
  // The window the drawer makes at its start: empty geometry, no parent
  // widget (the drawer, not the parent window, owns it), not yet shown.
  static std::unique_ptr<BRDrawerWindow> defaultWindow();

  BRDrawerWindow();
  ~BRDrawerWindow() override;

  // Puts the view into the window, filling it; the window takes it over
  // (Qt parent).  A view it held before is scheduled for deletion.
  void setContentView(QWidget* view);
  [[nodiscard]] QWidget* contentView() const { return content_; }

 private:
  QWidget* content_ = nullptr;
};
