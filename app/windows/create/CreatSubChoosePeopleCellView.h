// One row of the invitee chooser's list of chosen people: the name and a
// delete button that has no action of its own (selecting the row removes
// the entry).
//
// GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class CreatSubChoosePeopleCellView : public QWidget {
  Q_OBJECT

 public:
  explicit CreatSubChoosePeopleCellView(const QString& text, QWidget* parent = nullptr);

  QLabel* name() const { return name_; }
  QPushButton* deleteBtn() const { return deleteBtn_; }

 private:
  QLabel* name_ = nullptr;
  QPushButton* deleteBtn_ = nullptr;
};
