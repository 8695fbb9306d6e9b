// The meeting room's member list: the member table ("contactTableView"),
// the search field ("searchField") and the own portrait ("portraitView"),
// with the lists behind them: usersAry (copies of every member the SDK
// lists, in its order, with the index of their names: MemberRoll.h) and
// leftTableAry (what the table shows: usersAry, or the members whose name
// holds the search text).  It answers the room window's member events,
// refills on the window's one-second refresh, acts on the member rows'
// buttons and offers the rights menu on a right-click.
//
// The table has row widgets only for the rows in view, as a table view
// makes its cells: a reload configures those rows (asking the SDK about
// each member shown, as the rows' buttons need), a row scrolled into view
// is configured then, and the widget of a row scrolled out goes.  So a
// reload costs the rows shown, not the room: a room of hundreds changes
// its members' status many times a second, and each change reloads the
// table at once.  A row that would show the same is left untouched, so an
// unchanged room is not laid out or painted again each second.
//
// The menu is made at the right-click, for the row under the pointer,
// which becomes the target; the own row (the one with my user id) and a
// click beside every row open none.  Each menu item keeps the target and
// the state it was made with.
//
// Every action aimed at a member (a menu item, a row button) carries the
// member it was chosen for, his record with his presence, not a bare id,
// and acts only when the SDK's members of the moment still hold him
// (MemberNames.h: FindMemberNow): an id may have gone to another guest
// after the server came back, and two guests "Sam" differ in nothing else.
// Otherwise nothing is sent, a window-modal notice ("memberNotDone") says
// why and asks to choose the member again, and the list shows the room as
// it is now.  An open menu closes when its member leaves or changes, and
// when the session is lost.
//
// GUI thread only; an application context must be installed, and it must
// outlive the list.
#pragma once

#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/windows/room/MemberNames.h"
#include "app/windows/room/MemberRoll.h"
#include "app/windows/room/MemberRules.h"
#include "sdk/facade/dARazaravARA.h"

class ISdk;
class QLabel;
class QLineEdit;
class QListView;
class QPoint;
class MemberListModel;
class ZVMeetingContactCellView;

class MemberList : public QObject {
  Q_OBJECT

 public:
  // The three widgets are made as children of host, unplaced.
  explicit MemberList(QWidget* host);
  ~MemberList() override;

  QListView* contactTableView() const { return contactTableView_; }
  QLineEdit* searchField() const { return searchField_; }
  QLabel* portraitView() const { return portraitView_; }

  // The window's load steps: the list filled; the own portrait; the row
  // buttons' notifications observed (once).
  void load();
  void showOwnPortrait();
  void observeRowNotifications();
  // The refresh's step: usersAry filled again from the SDK, the search run
  // again over the new copies, the table reloaded.
  void refill();
  // The search field's action.
  void searchFieldChange();
  // While the session is away the table keeps its rows, greyed (the
  // table disabled), so the user sees who was there; an open menu closes.
  void setAway(bool away);

  // The member events (the list's part of each).
  void OnUserLogin(uint32_t user_id);
  // The position the member had in usersAry, or nullopt when it held him
  // not.
  std::optional<int> OnUserLogout(uint32_t user_id);
  void OnUserStatusChanged(uint32_t user_id, uint32_t bits);

  // Every member, in the SDK's order (the chat's targets follow it), and
  // with the index of their names.
  [[nodiscard]] const std::vector<ZVSDK_User>& users() const { return usersAry_.users(); }
  [[nodiscard]] const MemberRoll& roll() const { return usersAry_; }
  // The members the table shows (leftTableAry): usersAry while the search
  // text is empty, else the search result.
  [[nodiscard]] const std::vector<ZVSDK_User>& shownUsers() const;
  // The row widget of a shown row; null for a row out of view.
  [[nodiscard]] ZVMeetingContactCellView* rowWidget(int row) const;

  // The rights menu for the point (the table's viewport coordinates), as
  // a right-click there opens it; popup false makes it without showing.
  void openMenuAt(const QPoint& pos, bool popup = true);
  [[nodiscard]] uint32_t controlUserID() const { return controlUserID_; }
  // The menu made last; null after a click that made none.
  [[nodiscard]] QMenu* menu() const { return menu_; }
  // The notice of an action not done, while it is open; else null.
  [[nodiscard]] QMessageBox* notDoneNotice() const { return notDone_; }

 signals:
  // usersAry changed (entry, exit, refill).
  void usersChanged();

 private:
  // Everything a row widget shows of its member, as it was last given it.
  struct RowLook {
    QString portrait;
    QString name;
    uint32_t id = 0;
    uint64_t presence = 0;
    int32_t mainVidCap = 0;
    bool voice = false;
    bool voiceHeld = false;  // my row, my voice waiting for the floor
    bool castVideo = false;
    bool viewVideo = false;
    bool handUp = false;
    bool speaker = false;
    RowButtons buttons;
    bool operator==(const RowLook&) const = default;
  };

  RoomModes CurrentModes() const;
  // The search result made again (or dropped, for an empty search text).
  void Filter();
  // The table takes leftTableAry and configures every row in view.
  void ReloadTable();
  // The rows in view: from first to before last.
  [[nodiscard]] std::pair<int, int> RowsInView() const;
  // The rows in view get their widgets (reload: all of them configured
  // anew; else only those without one); the widgets of rows out of view
  // go.
  void ShowRowsInView(bool reload);
  void ConfigureRow(int row, const RoomModes& room);
  bool eventFilter(QObject* watched, QEvent* event) override;
  std::optional<size_t> FindFromEnd(uint32_t user_id) const;
  QString SearchText() const;
  void RowButtonClicked(RowButton button, const QVariantMap& userInfo);
  // Runs act with the member's id when the SDK still holds the member
  // chosen (label: his name as shown when chosen); otherwise says why not.
  void ActOn(const ZVSDK_UserInfo& chosen, const QString& label, const std::function<void(ISdk&, uint32_t)>& act);
  void TellNotDone(MemberNow now, const QString& label);
  // Closes the open menu when its member is no longer listed as himself.
  void CloseMenuOfGoneMember();

  QListView* contactTableView_ = nullptr;
  const QWidget* viewport_ = nullptr;  // the table's
  QLineEdit* searchField_ = nullptr;
  QLabel* portraitView_ = nullptr;
  MemberListModel* model_ = nullptr;
  MemberRoll usersAry_;
  // The search: whether it runs (the text is not empty), its result, and
  // the places in usersAry of the members it found, in the roll's version
  // and for the text they were found for.
  bool searching_ = false;
  std::vector<ZVSDK_User> searchAry_;
  std::vector<size_t> found_;
  std::optional<uint64_t> foundVersion_;
  QString foundText_;
  // Whom the table's rows hold: the roll's version and the search text.
  struct TableKey {
    uint64_t version = 0;
    QString search;
    bool operator==(const TableKey&) const = default;
  };
  TableKey CurrentTableKey() const;
  std::optional<TableKey> tableKey_;
  uint32_t controlUserID_ = 0;
  QPointer<QMenu> menu_;
  // The member the open menu was made for.
  std::optional<ZVSDK_UserInfo> menuMember_;
  QPointer<QMessageBox> notDone_;
  bool away_ = false;
  bool observing_ = false;
  // The row widgets, while they live: the row each stands in (it follows
  // its row as rows come and go) and what it shows.
  struct Cell {
    QPersistentModelIndex index;
    std::optional<RowLook> look;
  };
  std::unordered_map<const QObject*, Cell> cells_;
  // ShowRowsInView runs, and was called again meanwhile.
  bool showing_ = false;
  bool showAgain_ = false;
};
