// The add-contact window: a new contact (a name, an 11-character mobile
// number and up to three of the user's contact groups, tab "contact") or a
// new contact group (tab "group").  Each time it is shown it loads the
// user's groups (web command 20); it sends command 27 for a contact or 35
// for a group and, when the service accepts, posts "reload" and closes.
//
// GUI thread only; an application context must be installed.  Opened by
// the window factory's "addContact" as a window that deletes itself when
// closed.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include "app/windows/contacts/ContactRequests.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class ZVUMXAnswer;

class AddContactViewController : public QWidget {
  Q_OBJECT

 public:
  explicit AddContactViewController(QWidget* parent = nullptr);
  ~AddContactViewController() override;

  // The signed-in user's information; its "userId" is read.
  void setUserInfoDic(const QVariantMap& info) { userInfoDic_ = info; }
  [[nodiscard]] const QVariantList& comboBoxArray() const { return comboBoxArray_; }
  [[nodiscard]] QMessageBox* failureSheet() const { return failureSheet_; }

  QTabWidget* tabView = nullptr;
  QLineEdit* contactName = nullptr;
  QLineEdit* contactMphone = nullptr;
  QComboBox* firstComboBox = nullptr;
  QComboBox* secondComboBox = nullptr;
  QComboBox* thirdComboBOX = nullptr;
  QToolButton* firstAddButton = nullptr;
  QToolButton* secondAddButton = nullptr;
  QLineEdit* groupName = nullptr;
  QPushButton* addButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QLabel* info = nullptr;

  // The group ids picked in the three boxes, as text.
  QString firstID, secondID, thirdID;

  // The buttons' actions.
  void addComboBox();
  void secondAddComboBox();
  void addContactButton();
  void cancel();
  // The boxes' data source: the index of the first group named `text`, or
  // -1.
  [[nodiscard]] int indexOfItemWithStringValue(const QString& text) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void viewWillAppear();
  void initContactInfoArray();
  void initComboBoxArray();
  void reloadComboBoxes();
  void comboBoxSelectionDidChange(QComboBox* box);
  void showInfo(const char* key);
  void contactsGetAnswer(uint32_t code, const ZVUMXAnswer& answer);
  void addAnswer(uint32_t code, const ZVUMXAnswer& answer, const char* logName);
  void alertShowWithBool(bool ok);
  [[nodiscard]] bool userId(uint32_t* id) const;

  QVariantMap userInfoDic_;
  QVariantList contactInfoArray_;
  QVariantList comboBoxArray_;
  QString groups_;
  QPointer<QMessageBox> failureSheet_;
  // Last: its receivers stop their answers before anything they use goes.
  ContactRequests requests_{this};
};
