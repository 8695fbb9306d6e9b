// The main window (segue "logIn"): what a user sees after signing in.
// From left to right: the left list ("join", "host", and whatever entry the
// contacts part adds), the middle column (search field, the fields of the
// join by number, the room list in its frame midScrollView, or the contact
// outline in OutlineScrollView), the right pane (the selected room or
// contact) and, under the left list, the personal area (name, balance,
// recharge, user switch, new meeting).
//
// The window joins rooms (a listed room, a typed number, the other-room
// pane) through the application context's join service (JoinService),
// keeps its lists up to date from the web API's answers, which reach it
// through its own router on the GUI thread, and follows the meeting room
// window through the application's events.
//
// The contacts part of the window (outline, contact pane, contact and group
// changes) is attached by the window factory's entry mainContacts while the
// window sets itself up: it adds its left entry, fills contactsHooks and
// sends its web requests with webDelegate().
//
// GUI thread only; an application context must be installed.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "app/HandOver.h"
#include "app/windows/main/MainListModels.h"
#include "app/windows/main/RoomEntry.h"

class HostInfoLastCellView;
class HostInfoViewController;
class MainStatusLine;
class JoinInfoLastCellView;
class JoinInfoLastViewController;
class JoinInfoViewController;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class RoomInfoPane;
class WebAnswerRouter;
class ZVLogViewController;
class ZVUMXAnswer;
class zVUMXWebServicesDelegate;
struct JoinAccount;
struct JoinArgs;
struct WebLoginAnswer;

class MainViewController final : public QWidget {
  Q_OBJECT

 public:
  // leftTableViewStyle: what the middle column shows.
  static constexpr int kStyleJoin = 0;
  static constexpr int kStyleHost = 1;
  static constexpr int kStyleContacts = 2;

  explicit MainViewController(const MainWindowHandover& handover, QWidget* parent = nullptr);
  ~MainViewController() override;

  // ---- What the contacts part of the window hooks into ----
  struct ContactsHooks {
    // Gives every leaf department of a company tree its filler entry.
    std::function<void(QVariantList& tree)> addZeroInDeptInfoList;
    // The answers of the contacts' own commands (27, 28, 35, 36, 41), on
    // the GUI thread, after the window's own part of the row (the refresh
    // after a successful change).
    std::map<int, std::function<void(const ZVUMXAnswer& answer)>> answers;
  };
  ContactsHooks contactsHooks;
  // Adds an entry to the left list; selecting it shows OutlineScrollView in
  // the middle column with leftTableViewStyle style.  Returns its row.
  int addLeftEntry(const JoinHostContactModel::Entry& entry, int style);
  // The delegate to send web requests with: their answers come to the
  // window's dispatch.
  zVUMXWebServicesDelegate* webDelegate() const;

  // ---- The window's data ----
  const QVariantMap& userInfoDic() const { return userInfoDic_; }
  const RoomList& joinInfoArray() const { return joinInfoArray_; }
  const RoomList& hostInfoArray() const { return hostInfoArray_; }
  const RoomList& rightTableViewArray() const { return *rightTableViewArray_; }
  // The contacts handed in at login (the search starts from them) and the
  // contacts the outline shows.
  const SharedContactList& contactInfoArray() const { return contactInfoArray_; }
  const SharedContactList& dataContactInfoArray() const { return dataContactInfoArray_; }
  void setDataContactInfoArray(SharedContactList contacts);
  int logInStyle() const { return logInStyle_; }
  bool isIpMode() const { return isThereIP_ == QLatin1String("YES"); }
  int leftTableViewStyle() const { return leftTableViewStyle_; }
  int clickRow() const { return clickRow_; }
  bool meetingLoginState() const { return meetingLoginState_; }
  bool companyUserCanMt() const { return companyUserCanMt_; }
  bool ENG() const { return ENG_; }
  // The room-join window of the last web-mode join.
  QWidget* winc() const { return winc_; }

  // ---- Outlets ----
  QListView* JoinHostContactTableView = nullptr;
  QListView* RightTableView = nullptr;
  QFrame* midScrollView = nullptr;
  QFrame* OutlineScrollView = nullptr;
  QWidget* VeryRightCustomView = nullptr;
  QWidget* personalView = nullptr;
  QLabel* mainTitleUsername = nullptr;
  QLabel* yu_e = nullptr;
  QLabel* money = nullptr;
  QLineEdit* addMeetingNumBtn = nullptr;
  QLineEdit* addMeetingPwdBtn = nullptr;
  QPushButton* addMeetingNumGoodBtn = nullptr;
  QLabel* addMeetingImage = nullptr;
  QFrame* horizontalLine1 = nullptr;
  QFrame* horizontalLine2 = nullptr;
  QFrame* horizontalLine3 = nullptr;
  QLineEdit* searchField = nullptr;
  QPushButton* mainAddButton = nullptr;
  QPushButton* mainAddMeetingButton = nullptr;
  QPushButton* rechargeButton = nullptr;
  QPushButton* switchUserButton = nullptr;
  JoinInfoLastCellView* joinLastCell = nullptr;
  HostInfoLastCellView* hostLastCell = nullptr;
  JoinInfoViewController* JoinInfoView = nullptr;
  HostInfoViewController* HostInfoView = nullptr;
  JoinInfoLastViewController* JoinInfoLastView = nullptr;
  // What became of a link the user did not end (a lost session).
  MainStatusLine* statusLine = nullptr;
  JoinHostContactModel* leftModel() const { return leftModel_; }
  RightTableModel* rightModel() const { return rightModel_; }

  // ---- Operations ----
  // Selects a row of the left list as a click does (-1: none).
  void selectLeftRow(int row);
  // Selects a row of the middle list as a click does (-1: none).
  void selectRoomRow(int row);
  void joinCustomViewAdd();
  void hostCustomViewAdd();
  // The other-room pane in the right pane (the join list's closing row).
  void joinLastCustomViewAdd();
  // Opens the create-or-add window (segue "createMeeting").
  void addButtonAct();
  void loginState(bool enabled);

  // Joins.
  void joinMeeting();
  void addMeetingByNum();
  // HostInfoViewControllerDelegate's second operation (the pane never sends
  // it): the selected room checked with command 29 like a typed number.
  void hostMeeting();
  void LastjoinMeeting(JoinInfoLastViewController* pane, const QString& roomId, const QString& roomPass);
  // Refresh and balance.
  void getNewContact();
  void reloadMoney();
  void searchFieldChange(const QString& text);

 signals:
  // dataContactInfoArray was replaced (a refresh or a search): the outline
  // shows it again.
  void dataContactsChanged();
  // A row of the left list was selected (-1: none), after the window's own
  // rules for it.
  void leftSelectionChanged(int row);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void initSomeInfo();
  void initSomeInfoByIP();
  void LeftSelectionDidChange();
  void RightSelectionDidChange();
  void ShowRoomList(const RoomList* rooms);
  void ClearRightPane();
  void FillPane(RoomInfoPane& pane, bool hosted);
  void ApplyAddMeetingEnabled();

  // Joins.
  void gotoMeeting();
  void gotoMeetingWithRoomLoginMode(int64_t roomLoginMode, const QString& roomId, const QString& roomPass);
  // The signed-in account as the joins read it from the login record.
  [[nodiscard]] JoinAccount joinAccount() const;
  void SendJoin(const JoinArgs& args);
  void OpenJoinWindow();
  void IpJoin(const QString& roomId, bool listJoin);
  void SendRoomJoinVerify(const QString& roomKey, const QString& roomPass);
  void joinMeetingAlert(const QString& text);
  void loginSuc();
  void loginfail();
  void miniwindow();
  void zoomwindow();

  // Web answers.
  void UMXWebServicesCallback(uint32_t code, int cmd, const ZVUMXAnswer& answer);
  // The list answers (rooms, contacts, departments), read on a worker.
  void OnListAnswer(const WebLoginAnswer& read);
  void OnRoomJoinVerify(const ZVUMXAnswer& answer);
  void OnBalance(const ZVUMXAnswer& answer);
  void OnContacts(const WebLoginAnswer& read);
  void OnJoinRooms(const WebLoginAnswer& read);
  void OnHostRooms(const WebLoginAnswer& read);
  void OnContactChange(int cmd, const ZVUMXAnswer& answer);
  void OnCanCallMeeting(const ZVUMXAnswer& answer);
  void OnDeptTree(const WebLoginAnswer& read);
  void OnDeptMembers(const ZVUMXAnswer& answer);
  void ContactsHook(int cmd, const ZVUMXAnswer& answer);
  uint32_t UserId() const;

  // Handed in.
  QVariantMap userInfoDic_;
  RoomList joinInfoArray_;
  RoomList hostInfoArray_;
  RoomList searchResult_;
  const RoomList* rightTableViewArray_ = &joinInfoArray_;
  SharedContactList contactInfoArray_;
  SharedContactList dataContactInfoArray_;
  int logInStyle_ = 0;
  QString isThereIP_;
  QString userNameByIP_;
  QString userPassByIP_;
  QString userUrlByIP_;

  DemoRoomPasswords demoPasswords_;
  int leftTableViewStyle_ = kStyleJoin;
  int clickRow_ = -1;
  bool meetingLoginState_ = false;
  bool companyUserCanMt_ = false;
  bool ENG_ = false;
  // The number and password of the join by number waiting for its answer.
  QString pendingRoomKey_;
  QString pendingRoomPass_;
  // The list style of each added left entry, by row.
  std::map<int, int> entryStyles_;
  ZVLogViewController* meeting_ = nullptr;
  QPointer<QWidget> winc_;
  JoinHostContactModel* leftModel_ = nullptr;
  RightTableModel* rightModel_ = nullptr;
  std::unique_ptr<WebAnswerRouter> router_;
  std::unique_ptr<WebAnswerRouter> joinRouter_;
};
