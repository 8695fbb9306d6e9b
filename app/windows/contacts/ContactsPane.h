// The contacts of the main window: the outline (`OutlineView`) that the
// main window places in its middle column (in its `OutlineScrollView`),
// and the detail pane (`ContactInfoView`) it shows in the right column
// (`VeryRightCustomView`, which the main window owns and hands in).  A
// personal user edits and deletes contacts and groups from the pane; a
// company user's departments load their members when first opened.
//
// The requests of this outline (27, 28, 35, 36, 41) are sent with a
// receiver of its own per request, so that a request no address answered
// still reaches the handler it belongs to; the handlers are public, so the
// main window's answer dispatch can call them as well.  A successful change
// asks the main window to refresh (getNewContact).
//
// New contact data (a refresh after a change) keeps the outline as the
// user left it: the branches he opened stay open and the selected entry
// stays selected, found again by its ids; the pane then shows the entry as
// the new data has it, or goes when the entry is gone, so no card of a
// deleted entry is left with its buttons on.
//
// GUI thread only; an application context must be installed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QMessageBox>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "app/HandOver.h"
#include "app/windows/contacts/ContactRequests.h"

class ContactInfoViewController;
class ContactOutlineModel;
class ContectOutlineView;
class ZVUMXAnswer;
struct DeptMembersRead;

class ContactsPane : public QWidget {
  Q_OBJECT

 public:
  // veryRightCustomView: where the detail pane goes; may be null (the pane
  // then stays a window of its own, for tests).
  explicit ContactsPane(QWidget* veryRightCustomView = nullptr, QWidget* parent = nullptr);
  ~ContactsPane() override;

  // Set-up: the user's contacts (the object every window shares) and how he
  // signed in (0 company, 1 personal).  A company tree gets its filler
  // entries here.
  void setUp(SharedContactList contactInfoArray, int logInStyle);
  // The contacts shown: those of set-up, a refresh or a search result.
  void setDataContactInfoArray(SharedContactList data);
  [[nodiscard]] SharedContactList contactInfoArray() const { return contactInfoArray_; }
  [[nodiscard]] SharedContactList dataContactInfoArray() const;
  [[nodiscard]] int logInStyle() const { return logInStyle_; }

  [[nodiscard]] ContectOutlineView* outlineView() const { return outlineView_; }
  [[nodiscard]] ContactOutlineModel* outlineModel() const { return model_; }
  // The pane, made on first use.
  ContactInfoViewController* contactInfoView();
  [[nodiscard]] QMessageBox* deleteSheet() const { return deleteSheet_; }
  [[nodiscard]] QMessageBox* failureSheet() const { return failureSheet_; }

  // Shows the pane for the outline's selected row (or an empty right
  // column without one).
  void contactCustomViewAdd();

  // The answers (code 0 success; a failed request has another code and no
  // answer text).
  void contactsEditAnswer(uint32_t code, const ZVUMXAnswer& answer);         // 27
  void contactsRemoveAnswer(uint32_t code, const ZVUMXAnswer& answer);       // 28
  void contactsGroupEditAnswer(uint32_t code, const ZVUMXAnswer& answer);    // 35
  void contactsGroupRemoveAnswer(uint32_t code, const ZVUMXAnswer& answer);  // 36
  // 41; requestedDept: the department asked for, when known (-1 unknown).
  void orgDeptGetUserAnswer(uint32_t code, const ZVUMXAnswer& answer, qint64 requestedDept = -1);
  // The same answer as read off the GUI thread.
  void takeDeptMembers(const DeptMembersRead& read, uint32_t code, qint64 requestedDept);

 signals:
  // A change succeeded: the main window asks for its lists again.
  void getNewContact();

 private:
  void outlineViewSelectionDidChange();
  [[nodiscard]] QVariant selectedItem() const;
  void backTheContactArray(ContactInfoViewController* pane);
  void backTheTheChangedContactDictionary(ContactInfoViewController* pane, const QVariantMap& values);
  void alertSheetDidEnd(int returnCode);
  void alertShowWithBool(bool ok);
  // The contacts of a personal user's group item that no other group
  // holds: deleting the group deletes them too, as its sheet says.  Empty
  // for any other item.
  [[nodiscard]] QVariantList contactsLeftAlone(const QVariant& item) const;
  [[nodiscard]] static QStringList namesOf(const QVariantList& contacts);
  void requestMembers(qint64 deptId);
  void updateOutlineEnabled();

  // An entry as a reload finds it again: a key per level from the top,
  // made of the entry's kind and id (or name, for an entry without one).
  using EntryKey = QStringList;
  [[nodiscard]] EntryKey keyOf(const QModelIndex& index) const;
  [[nodiscard]] QModelIndex indexOf(const EntryKey& key) const;
  // The open rows below parent, parents before their children.
  void openRows(const QModelIndex& parent, std::vector<EntryKey>& out) const;
  // After new data: the rows opened again, the entry selected again and
  // the pane shown anew (or taken away when the entry is gone).
  void restoreOutline(const std::vector<EntryKey>& open, const std::optional<EntryKey>& selected);
  // The user id the group requests carry; nullopt (one log line) when it
  // does not fit.
  [[nodiscard]] static std::optional<uint32_t> userId();

  QWidget* veryRightCustomView_;
  ContectOutlineView* outlineView_ = nullptr;
  ContactOutlineModel* model_ = nullptr;
  QPointer<ContactInfoViewController> contactInfoView_;
  QPointer<QMessageBox> deleteSheet_;
  QPointer<QMessageBox> failureSheet_;
  SharedContactList contactInfoArray_;
  int logInStyle_ = -1;
  int membersLoading_ = 0;
  // Set while a reload puts the selection back: no pane is shown for it
  // then, and the edit's hold on the selection does not apply.
  bool restoring_ = false;
  // Last: its receivers stop their answers before anything they use goes.
  ContactRequests requests_{this};
};
