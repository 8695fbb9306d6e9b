// The invitee chooser, opened from the meeting creation form: the user's
// contact data as an outline with a check box on every row (a company's
// departments, sub-departments and members, the members loaded from the
// web API one department at a time; or a personal user's contact groups
// and contacts), the chosen names in a list beside it, and the
// confirmation that hands the names, joined with ",", back to the form.
//
// The chooser answers no SDK callback and so never takes the SDK
// delegate: the meeting room window keeps it while the user is in a room.
//
// GUI thread only; an application context must be installed.  Set the
// contact data, the delegate, the names chosen before and the number of
// people before the window is first shown.  Deleted when closed.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "app/HandOver.h"
#include "app/WebAnswerRouter.h"
#include "app/windows/create/InviteeChoice.h"

class ChoosePeopleOutlineModel;
class ContectOutlineView;
class QPushButton;
class QTableWidget;
class ContactTreeNode;

// What the form answers: the chosen names as one text.
class CreatSubChoosePeopleViewControllerDelegate {
 public:
  virtual void backThecreateNamesWithComma(QWidget* chooser, const QString& names) = 0;

 protected:
  ~CreatSubChoosePeopleViewControllerDelegate() = default;
};

class CreatSubChoosePeopleViewController : public QWidget {
  Q_OBJECT

 public:
  explicit CreatSubChoosePeopleViewController(QWidget* parent = nullptr);
  ~CreatSubChoosePeopleViewController() override;

  // The data the form and the main window hold: members loaded here stay
  // in it.
  void setContactInfoArray(SharedContactList contacts) { contactInfoArray_ = std::move(contacts); }
  // A company member's organisation tree (true) or a personal user's
  // contact groups.
  void setCompany(bool company) { company_ = company; }
  // Not owned; forgotten when owner goes.
  void setDelegate(CreatSubChoosePeopleViewControllerDelegate* delegate, QObject* owner);
  void setCreateNamesWithComma(const QString& names) { createNamesWithComma_ = names; }
  // The most names accepted.
  void setNumber(int64_t number) { number_ = number; }

  // The check box of a row was clicked.
  void checkButton(ContactTreeNode* node);
  // A row of the chosen list was selected.
  void tableViewSelectionDidChange();
  void Confirm();
  void Cancel();
  // An alert sheet with the localised text of the key.
  void logInAleartWithInfo(const char* key);

  // For tests and the window's own use.
  const SharedContactList& contactInfoArray() const { return contactInfoArray_; }
  int64_t number() const { return number_; }
  ContectOutlineView* outlineView() const { return outlineView_; }
  ChoosePeopleOutlineModel* outlineModel() const { return model_; }
  QTableWidget* tableView() const { return tableView_; }
  const InviteeChoice& choice() const { return choice_; }
  QMessageBox* alert() const { return alert_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void viewDidLoad();
  // Builds the tree from the data anew, keeping the choice and the rows
  // the user had opened.
  void initTreeNode();
  void reloadChosenList();
  // The outline opened a row: a company department whose entries hold no
  // member asks for its members.
  void outlineAsksForChildren(const QModelIndex& index);
  void onMembers(qint64 requested, uint32_t code, int cmd, const ZVUMXAnswer& answer);

  SharedContactList contactInfoArray_ = std::make_shared<QVariantList>();
  bool company_ = false;
  CreatSubChoosePeopleViewControllerDelegate* delegate_ = nullptr;
  QPointer<QObject> delegateOwner_;
  QString createNamesWithComma_;
  int64_t number_ = 0;
  bool loaded_ = false;
  // Set while the outline's rows are opened again after a rebuild, so that
  // does not ask for members.
  bool reexpanding_ = false;

  InviteeChoice choice_;
  // One receiver per department asked, so an answer (a failure included)
  // is known by its department.
  std::map<qint64, std::unique_ptr<WebAnswerRouter>> routers_;
  // Departments with a request under way, and those already answered: each
  // is asked once at a time and its members appended once.
  std::set<qint64> pending_;
  std::set<qint64> answered_;

  ChoosePeopleOutlineModel* model_ = nullptr;
  ContectOutlineView* outlineView_ = nullptr;
  QTableWidget* tableView_ = nullptr;
  QPushButton* confirmButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPointer<QMessageBox> alert_;
};
