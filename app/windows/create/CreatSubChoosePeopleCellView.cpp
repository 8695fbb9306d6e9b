/*
 * Builds one row of the chosen-people list: a stretching name label and a small flat "×" button.
 */
#include "app/windows/create/CreatSubChoosePeopleCellView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CreatSubChoosePeopleCellView::CreatSubChoosePeopleCellView(const QString& text, QWidget* parent) : QWidget(parent) {
  setObjectName("CreatSubChoosePeopleCellView");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  name_ = new QLabel(text, this);
  name_->setObjectName("name");
  // Clicks go through to the list, whose selection removes the row.
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  deleteBtn_ = new QPushButton(QStringLiteral("×"), this);
  deleteBtn_->setObjectName("deleteBtn");
  deleteBtn_->setFlat(true);
  deleteBtn_->setFixedSize(18, 18);
  // The button, like the label, lets presses through, and so does the whole cell. A click on "×"
  // therefore selects the table row, which is what removes the entry.
  deleteBtn_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(name_, 1);
  layout->addWidget(deleteBtn_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}
