// The contact detail pane: the name, mobile number, e-mail and remark of
// the entry selected in the contact outline, with an edit / save toggle and
// a delete button.  It sends no request itself: the edited values and the
// delete request go to its owner (the contacts outline) as signals that
// carry the pane.
//
// The four value fields are laid out editable, enabled and frameless; the
// pane inverts those flags when it is made, so it shows them read-only,
// disabled and frameless, and each press of the toggle inverts them again.
//
// GUI thread only.
#pragma once

#include <QVariantMap>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class ContactInfoViewController : public QWidget {
  Q_OBJECT

 public:
  explicit ContactInfoViewController(QWidget* parent = nullptr);

  // Clear while the pane only shows, set while the name (and mobile number)
  // are edited.
  bool state = false;
  // Written by the owner on each selection: 0 a group, department or
  // filler; 1 a contact or member; 2 a fixed group.
  int contactOrGroup = 0;
  // The outline asks this before it lets its selection change.
  bool shouldSelectOutline = true;

  QPushButton* changeInfoButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QLabel* imageView = nullptr;
  QLineEdit* username = nullptr;
  QLineEdit* mphone = nullptr;
  QLineEdit* email = nullptr;
  QLineEdit* remark = nullptr;
  QLabel* shouji = nullptr;
  QLabel* youxiang = nullptr;
  QLabel* beizhu = nullptr;
  QFrame* l1 = nullptr;
  QFrame* l2 = nullptr;
  QFrame* l3 = nullptr;
  QFrame* l4 = nullptr;

  // The actions of the two buttons.
  void changedInfoButton();
  void deleteButtonAction();
  // Back to showing without handing the edit on: the edited entry is gone.
  void leaveEditing();

 signals:
  // Delete the entry selected in the outline.
  void backTheContactArray(ContactInfoViewController* pane);
  // Store the edited values: "name", "mphone", "email", "remark".
  void backTheTheChangedContactDictionary(ContactInfoViewController* pane, const QVariantMap& values);

 private:
  void viewDidLoad();
};
