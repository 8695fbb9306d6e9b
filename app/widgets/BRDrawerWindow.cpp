/*
 * Builds the drawer's frameless, translucent tool window with a margin-free vertical layout, and
 * swaps the single content view that fills it, hiding the previous view and deleting it later.
 */
#include "app/widgets/BRDrawerWindow.h"

#include <QVBoxLayout>

std::unique_ptr<BRDrawerWindow> BRDrawerWindow::defaultWindow() { return std::make_unique<BRDrawerWindow>(); }

BRDrawerWindow::BRDrawerWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
  setObjectName("drawerWindow");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

BRDrawerWindow::~BRDrawerWindow() = default;

void BRDrawerWindow::setContentView(QWidget* view) {
  // Setting the same view again must do nothing; otherwise it would be scheduled for deletion
  // below while still installed.
  if (view == content_) return;
  if (content_ != nullptr) {
    layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = view;
  if (content_ != nullptr) {
    layout()->addWidget(content_);
    content_->show();
  }
}
