/*
 * Runs the main window after sign-in. The left list chooses the join list, the host list or an
 * outline entry the contacts part adds; the middle column shows the chosen room list under a
 * search field; the right pane shows the selected room and starts joins. The lists come from the
 * login handover and are refreshed by web answers, which two routers bring back here. A join goes
 * through the web room check and then JoinService, or, in an IP build, straight to the SDK's
 * LoginServer. While a meeting is entered, the panes' join buttons stay disabled.
 */
#include "app/windows/main/MainViewController.h"

#include <QByteArray>
#include <QFrame>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <any>
#include <string>
#include <utility>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppLog.h"
#include "app/AppText.h"
#include "app/BuildConfig.h"
#include "app/ISdk.h"
#include "app/IWebApi.h"
#include "app/JoinService.h"
#include "app/SdkWindowMark.h"
#include "app/ShareUserInfo.h"
#include "app/TextCodec.h"
#include "app/WebAnswerRouter.h"
#include "app/WindowFactory.h"
#include "app/WindowTie.h"
#include "app/ZVLogViewController.h"
#include "app/model/DeptTree.h"
#include "app/model/WebLoginFlow.h"
#include "app/widgets/FitLabel.h"
#include "app/widgets/HoverRowDelegate.h"
#include "app/widgets/WindowKeys.h"
#include "app/windows/main/HostInfoViewController.h"
#include "app/windows/main/JoinDecider.h"
#include "app/windows/main/JoinInfoLastViewController.h"
#include "app/windows/main/JoinInfoViewController.h"
#include "app/windows/main/LastCellViews.h"
#include "app/windows/main/MainSearch.h"
#include "app/windows/main/MainStatusLine.h"
#include "app/windows/main/OnlyIntegerValueFormatter.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/ZVLoginString.h"
#include "sdk/facade/ZVUMXAnswer.h"
#include "sdk/platform/ZVXdgDirs.h"

namespace {

// The window's content, fixed.
constexpr int kWidth = 800;
constexpr int kHeight = 500;
// Columns: the left list and personal area, the middle column, the pane.
constexpr int kLeftWidth = 100;
constexpr int kMidWidth = 250;
// The pane is square and centred vertically: (500 - 450) / 2 leaves a 25 px band above and below
// it, and the lower band holds the status line.
constexpr int kPaneSize = 450;
// The room list's frame: under the number fields in the join list, the
// whole column under the search field in the host list; anchored at the
// column's bottom.
constexpr int kJoinListHeight = 340;
// Anchored at the bottom, the host frame starts at 500 - 448 = 52, just under the search field's
// line. The join frame starts at 500 - 340 = 160, under the number fields and the line at 152.
constexpr int kHostListHeight = 448;

// Web commands the window sends and answers.
constexpr int kCmdBalance = 16;
constexpr int kCmdContacts = 20;
constexpr int kCmdJoinRooms = 23;
constexpr int kCmdHostRooms = 24;
constexpr int kCmdContactEdit = 27;
constexpr int kCmdContactRemove = 28;
constexpr int kCmdRoomJoinVerify = 29;
constexpr int kCmdGroupEdit = 35;
constexpr int kCmdGroupRemove = 36;
constexpr int kCmdCanCallMeeting = 39;
constexpr int kCmdDeptTree = 40;
constexpr int kCmdDeptMembers = 41;

// The web calls take std::string and C strings, so texts go as UTF-8.
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// On the router's worker: the list answers are read as the login reads
// them (bounded, cleaned, the department tree built), so none is parsed on
// the GUI thread.
std::any ReadListAnswer(uint32_t code, int cmd, const char* text) {
  // Other commands get an empty std::any, which the GUI-side callback cannot cast to
  // WebLoginAnswer, so they reach UMXWebServicesCallback unparsed.
  switch (cmd) {
    case kCmdContacts:
    case kCmdJoinRooms:
    case kCmdHostRooms:
    case kCmdDeptTree:
      return WebLoginFlow::readAnswer(code, cmd, text);
    default:
      return {};
  }
}

QFrame* Line(QWidget* parent, const char* name) {
  auto* line = new QFrame(parent);
  line->setObjectName(QLatin1String(name));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QString DemoPasswordsPath() {
  const std::optional<ZVXdgDirs> dirs = ZVXdgDirs::Make();
  // The file app.ini in the user's configuration directory, or an empty path when ZVXdgDirs cannot
  // make one.
  return dirs ? QString::fromStdString(dirs->ConfigDir()) + QStringLiteral("app.ini") : QString();
}

}  // namespace

// After the initialisers the contact list is never null, and dataContactInfoArray_ starts as the
// same shared list. A search later replaces that pointer, not the shared contents.
MainViewController::MainViewController(const MainWindowHandover& handover, QWidget* parent)
    : QWidget(parent),
      userInfoDic_(handover.userInfoDic),
      joinInfoArray_(RoomEntriesFromVariant(handover.joinInfoArray)),
      hostInfoArray_(RoomEntriesFromVariant(handover.hostInfoArray)),
      contactInfoArray_(handover.contactInfoArray ? handover.contactInfoArray : std::make_shared<QVariantList>()),
      dataContactInfoArray_(contactInfoArray_),
      logInStyle_(handover.logInStyle),
      isThereIP_(handover.isThereIP),
      userNameByIP_(handover.userNameByIP),
      userPassByIP_(handover.userPassByIP),
      userUrlByIP_(handover.userUrlByIP) {
  AppContext& context = AppContext::current();
  router_ = std::make_unique<WebAnswerRouter>(
      ReadListAnswer, [this](uint32_t code, int cmd, const ZVUMXAnswer& answer, std::any& read) {
        // Parsed list answers go to OnListAnswer; everything else is read on the GUI thread by
        // UMXWebServicesCallback.
        if (const auto* lists = std::any_cast<WebLoginAnswer>(&read)) {
          OnListAnswer(*lists);
        } else {
          UMXWebServicesCallback(code, cmd, answer);
        }
      });
  // The room check has a router of its own: a failed request carries no
  // command number, and a join asked for must end in a join or a notice.
  joinRouter_ = std::make_unique<WebAnswerRouter>([this](uint32_t code, int, const ZVUMXAnswer& answer) {
    // On any failure, the pending number and password are cleared so a late answer cannot join
    // with them, and the user is told.
    if (code != 0 || !answer.IsObject()) {
      pendingRoomKey_.clear();
      pendingRoomPass_.clear();
      joinMeetingAlert(CodeText("Failure to join the meeting"));
      return;
    }
    UMXWebServicesCallback(code, kCmdRoomJoinVerify, answer);
  });
  // Read before step 6, whose demo rooms take their passwords from it.
  demoPasswords_ = DemoRoomPasswords::Read(DemoPasswordsPath());
  BuildLayout();

  // 1. The personal area's colour.
  personalView->setAutoFillBackground(true);
  QPalette palette = personalView->palette();
  palette.setColor(QPalette::Window, QColor(45, 175, 250));
  palette.setColor(QPalette::WindowText, Qt::white);
  personalView->setPalette(palette);
  // 2. The window answers none of the SDK's callbacks; it still closes
  // first at quit.
  markSdkWindow(*this);
  // 3. May a company user call meetings.
  context.webApi->UMXWebServicesAPI_OrgUserCanCallMeeting(UserId(), router_.get());
  // 4.
  ENG_ = ShareUserInfo::sharedManager().ENG;
  // The shared meeting controller; SendJoin and IpJoin report a join that could not start to it.
  meeting_ = &ZVLogViewController::getCurrentMeetingSDK();
  // 5. The panes' protocols.
  connect(JoinInfoView, &JoinInfoViewController::joinMeeting, this, [this] { joinMeeting(); });
  connect(HostInfoView, &HostInfoViewController::joinMeeting, this, [this] { joinMeeting(); });
  connect(HostInfoView, &HostInfoViewController::hostMeeting, this, [this] { hostMeeting(); });
  connect(JoinInfoLastView, &JoinInfoLastViewController::LastjoinMeeting, this, &MainViewController::LastjoinMeeting);
  // 6. The demo rooms and the join placeholder.  An IP build's list is the
  // server's room list; it gets the placeholder too so that its last room
  // shows.
  if (!isIpMode()) {
    // The placeholder goes last in both lists because the middle model hides the last entry.
    AddDemoRoomsAndPlaceholder(joinInfoArray_, demoPasswords_);
  } else {
    joinInfoArray_.push_back(JoinPlaceholder());
  }
  // 7.
  hostInfoArray_.push_back(HostPlaceholder());
  // 8. The other windows' notifications, for the window's life.
  AppEvents* events = context.events;
  connect(events, &AppEvents::reload, this, &MainViewController::getNewContact);
  connect(events, &AppEvents::reloadMoney, this, &MainViewController::reloadMoney);
  connect(events, &AppEvents::loginRoomOK, this, &MainViewController::loginSuc);
  connect(events, &AppEvents::logoutRoomOK, this, &MainViewController::loginfail);
  connect(events, &AppEvents::miniwindow, this, &MainViewController::miniwindow);
  connect(events, &AppEvents::zoomwindow, this, &MainViewController::zoomwindow);
  // The contacts part joins before the lists are set up: the company tree
  // gets its filler entries from it.
  if (context.windows->mainContacts) context.windows->mainContacts(*this);
  // 9.
  if (isIpMode()) {
    // Both end by showing the join list, before row 0 is selected below.
    initSomeInfoByIP();
  } else {
    initSomeInfo();
  }
  // 10. A double click joins.
  connect(RightTableView, &QListView::doubleClicked, this, [this] { joinMeeting(); });
  // 11.
  mainAddButton->hide();
  addMeetingNumBtn->setValidator(new OnlyIntegerValueFormatter(addMeetingNumBtn));

  // The join list is chosen when the window opens, so a selected room shows
  // its pane at once.
  selectLeftRow(0);

  // Column by column, as the window reads; the number fields keep their
  // own Return, and Esc does not close the main window.
  WindowKeys keys;
  // The order runs down the left column, then the middle column, then the three panes' fields.
  // Widgets hidden at a given time are in it too.
  keys.tabOrder = {JoinHostContactTableView,
                   mainAddButton,
                   mainAddMeetingButton,
                   rechargeButton,
                   switchUserButton,
                   searchField,
                   addMeetingNumBtn,
                   addMeetingPwdBtn,
                   addMeetingNumGoodBtn,
                   RightTableView,
                   hostLastCell->creatMeetingBtn,
                   JoinInfoView->join,
                   HostInfoView->host,
                   JoinInfoLastView->roomId,
                   JoinInfoLastView->roomPass,
                   JoinInfoLastView->join};
  keys.escapeCancels = false;
  ZVInstallWindowKeys(*this, std::move(keys));
}

// Both routers go before the members: joinRouter_'s callback clears this window's pending fields
// and can open an alert on it.
MainViewController::~MainViewController() {
  // The router stops its answers before the lists it fills go.
  router_.reset();
  joinRouter_.reset();
}

// The geometry is absolute within the fixed 800 x 500 content. Only the personal area, the room
// list's frame and the panes use layouts.
void MainViewController::BuildLayout() {
  setObjectName(QStringLiteral("MainViewController"));
  setWindowTitle(CodeText("zvmeeting"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setFixedSize(kWidth, kHeight);

  // Left column: the left list, then the personal area.
  JoinHostContactTableView = new QListView(this);
  JoinHostContactTableView->setObjectName(QStringLiteral("JoinHostContact"));
  // The left list takes the top 260 px, and the personal area below fills the remaining 500 - 260
  // = 240.
  JoinHostContactTableView->setGeometry(0, 0, kLeftWidth, 260);
  JoinHostContactTableView->setFrameShape(QFrame::NoFrame);
  leftModel_ = new JoinHostContactModel(ShareUserInfo::sharedManager().ENG, this);
  JoinHostContactTableView->setModel(leftModel_);
  auto* leftDelegate = new HoverRowDelegate(JoinHostContactTableView);
  leftDelegate->install(JoinHostContactTableView);
  connect(JoinHostContactTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MainViewController::LeftSelectionDidChange);

  personalView = new QWidget(this);
  personalView->setObjectName(QStringLiteral("personalView"));
  personalView->setGeometry(0, 260, kLeftWidth, kHeight - 260);
  // Wrapped, inside a word too: a name may be an e-mail address.
  mainTitleUsername = new FitLabel(QString(), personalView);
  mainTitleUsername->setObjectName(QStringLiteral("mainTitleUsername"));
  mainTitleUsername->setWordWrap(true);
  yu_e = new QLabel(CodeText("Balance"), personalView);
  yu_e->setObjectName(QStringLiteral("yu_e"));
  money = new QLabel(personalView);
  money->setObjectName(QStringLiteral("money"));
  mainAddButton = new QPushButton(QStringLiteral("+"), personalView);
  mainAddButton->setObjectName(QStringLiteral("mainAddButton"));
  mainAddMeetingButton = new QPushButton(CodeText("New Meeting"), personalView);
  mainAddMeetingButton->setObjectName(QStringLiteral("mainAddMeetingButton"));
  rechargeButton = new QPushButton(CodeText("Recharge"), personalView);
  rechargeButton->setObjectName(QStringLiteral("rechargeButton"));
  switchUserButton = new QPushButton(CodeText("Switch user"), personalView);
  switchUserButton->setObjectName(QStringLiteral("switchUserButton"));
  auto* personal = new QVBoxLayout(personalView);
  personal->setContentsMargins(6, 8, 6, 8);
  personal->addWidget(mainTitleUsername);
  personal->addWidget(yu_e);
  personal->addWidget(money);
  personal->addStretch(1);
  personal->addWidget(mainAddButton);
  personal->addWidget(mainAddMeetingButton);
  personal->addWidget(rechargeButton);
  personal->addWidget(switchUserButton);
  connect(mainAddButton, &QPushButton::clicked, this, &MainViewController::addButtonAct);
  connect(mainAddMeetingButton, &QPushButton::clicked, this, &MainViewController::addButtonAct);
  WindowFactory& windows = *AppContext::current().windows;
  connect(rechargeButton, &QPushButton::clicked, this, [this] {
    WindowFactory& w = *AppContext::current().windows;
    if (QWidget* window = w.recharge ? w.recharge() : nullptr) {
      // The recharge window is tied to this one, while the switch-user window below is shown
      // untied.
      ZVApp_TieWindow(this, window);
      window->show();
    }
  });
  connect(switchUserButton, &QPushButton::clicked, this, [] {
    WindowFactory& w = *AppContext::current().windows;
    if (QWidget* window = w.changeUser ? w.changeUser() : nullptr) window->show();
  });
  // Recharging is for personal users of the web service.
  rechargeButton->setVisible(windows.recharge && logInStyle_ == 1 && !isIpMode());
  switchUserButton->setVisible(static_cast<bool>(windows.changeUser));

  // Middle column.
  auto* middle = new QWidget(this);
  middle->setObjectName(QStringLiteral("middleColumn"));
  middle->setGeometry(kLeftWidth, 0, kMidWidth, kHeight);
  searchField = new QLineEdit(middle);
  searchField->setObjectName(QStringLiteral("searchField"));
  searchField->setPlaceholderText(CodeText("Search"));
  searchField->setClearButtonEnabled(true);
  searchField->setGeometry(10, 14, kMidWidth - 20, 26);
  connect(searchField, &QLineEdit::textChanged, this, &MainViewController::searchFieldChange);

  addMeetingImage = new QLabel(middle);
  addMeetingImage->setObjectName(QStringLiteral("addMeetingImage"));
  addMeetingImage->setProperty("imageName", QStringLiteral("加入会议"));
  addMeetingImage->setText(CodeText("Join by number"));
  addMeetingImage->setGeometry(10, 54, kMidWidth - 20, 18);
  horizontalLine1 = Line(middle, "horizontalLine1");
  horizontalLine1->setGeometry(0, 50, kMidWidth, 2);
  addMeetingNumBtn = new QLineEdit(middle);
  addMeetingNumBtn->setObjectName(QStringLiteral("addMeetingNumBtn"));
  addMeetingNumBtn->setPlaceholderText(CodeText("Meeting NO."));
  addMeetingNumBtn->setGeometry(10, 76, 160, 24);
  horizontalLine2 = Line(middle, "horizontalLine2");
  horizontalLine2->setGeometry(10, 102, 160, 2);
  addMeetingPwdBtn = new QLineEdit(middle);
  addMeetingPwdBtn->setObjectName(QStringLiteral("addMeetingPwdBtn"));
  addMeetingPwdBtn->setEchoMode(QLineEdit::Password);
  addMeetingPwdBtn->setPlaceholderText(CodeText("Password"));
  addMeetingPwdBtn->setGeometry(10, 108, 160, 24);
  horizontalLine3 = Line(middle, "horizontalLine3");
  horizontalLine3->setGeometry(0, 152, kMidWidth, 2);
  addMeetingNumGoodBtn = new QPushButton(CodeText("Join"), middle);
  addMeetingNumGoodBtn->setObjectName(QStringLiteral("addMeetingNumGoodBtn"));
  addMeetingNumGoodBtn->setGeometry(176, 76, 64, 56);
  // The button and Return in either field all run addMeetingByNum, which does nothing while the
  // number is empty.
  connect(addMeetingNumGoodBtn, &QPushButton::clicked, this, &MainViewController::addMeetingByNum);
  // addEnter: the Return key in either number field.
  connect(addMeetingNumBtn, &QLineEdit::returnPressed, this, &MainViewController::addMeetingByNum);
  connect(addMeetingPwdBtn, &QLineEdit::returnPressed, this, &MainViewController::addMeetingByNum);

  // The room list and both closing rows share this frame. LeftSelectionDidChange places it and
  // shows one of the two rows.
  midScrollView = new QFrame(middle);
  midScrollView->setObjectName(QStringLiteral("midScrollView"));
  midScrollView->setFrameShape(QFrame::NoFrame);
  auto* mid = new QVBoxLayout(midScrollView);
  mid->setContentsMargins(0, 0, 0, 0);
  mid->setSpacing(0);
  RightTableView = new QListView(midScrollView);
  RightTableView->setObjectName(QStringLiteral("RightTableView"));
  RightTableView->setFrameShape(QFrame::NoFrame);
  RightTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rightModel_ = new RightTableModel(this);
  RightTableView->setModel(rightModel_);
  auto* rightDelegate = new HoverRowDelegate(RightTableView);
  rightDelegate->install(RightTableView);
  connect(RightTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MainViewController::RightSelectionDidChange);
  joinLastCell = new JoinInfoLastCellView(midScrollView);
  hostLastCell = new HostInfoLastCellView(midScrollView);
  mid->addWidget(RightTableView, 1);
  mid->addWidget(joinLastCell);
  mid->addWidget(hostLastCell);
  connect(joinLastCell, &JoinInfoLastCellView::clicked, this, &MainViewController::joinLastCustomViewAdd);
  connect(hostLastCell->creatMeetingBtn, &QPushButton::clicked, this, &MainViewController::addButtonAct);
  // Hidden when no create-meeting window can be made, but it still keeps its place in the tab
  // order.
  hostLastCell->creatMeetingBtn->setVisible(static_cast<bool>(windows.createMeeting));

  // Left empty here and covers the column below the search line, for the outline of an entry the
  // contacts part adds. It is shown only while such an entry is chosen.
  OutlineScrollView = new QFrame(middle);
  OutlineScrollView->setObjectName(QStringLiteral("OutlineScrollView"));
  OutlineScrollView->setGeometry(0, 52, kMidWidth, kHostListHeight);
  OutlineScrollView->hide();

  // Right pane.
  VeryRightCustomView = new QWidget(this);
  VeryRightCustomView->setObjectName(QStringLiteral("VeryRightCustomView"));
  VeryRightCustomView->setGeometry(kLeftWidth + kMidWidth, (kHeight - kPaneSize) / 2, kPaneSize, kPaneSize);
  JoinInfoView = new JoinInfoViewController(VeryRightCustomView);
  HostInfoView = new HostInfoViewController(VeryRightCustomView);
  JoinInfoLastView = new JoinInfoLastViewController(VeryRightCustomView);
  // All three panes start hidden; a room selection or the closing join row shows one of them.
  ClearRightPane();

  // Under the right pane.
  statusLine = new MainStatusLine(*AppContext::current().events, this);
  // The line fills the 25 px band under the pane, 8 px in from either side: x = 100 + 250 + 8 =
  // 358, y = 500 - 25 = 475, width 450 - 16 = 434, height 25.
  statusLine->setGeometry(kLeftWidth + kMidWidth + 8, kHeight - (kHeight - kPaneSize) / 2, kPaneSize - 16,
                          (kHeight - kPaneSize) / 2);
}

void MainViewController::initSomeInfo() {
  // 1. The left list shows its own pictures, no selection highlight.
  static_cast<HoverRowDelegate*>(JoinHostContactTableView->itemDelegate())
      ->setSelectionHighlightStyle(HoverRowDelegate::kHighlightNone);
  // 2. Title.
  if (BuildConfig::isThereIP() == QLatin1String("YES")) {
    // The SDK's nickname buffer is read as GB18030, bounded by its size, so the read stays inside
    // the buffer whether or not it is terminated.
    const std::optional<ZVSDK_UserInfo> me = AppContext::current().sdk->GetMeInfo();
    mainTitleUsername->setText(
        me ? ZVApp_FromGB18030(QByteArrayView(me->szNickName, qstrnlen(me->szNickName, sizeof me->szNickName)))
           : QString());
  } else {
    mainTitleUsername->setText(userInfoDic_.value(QStringLiteral("nickname")).toString());
  }
  // 3.
  reloadMoney();
  // 4.
  leftTableViewStyle_ = kStyleJoin;
  // No left row is selected yet, so the demo pictures are off until selectLeftRow(0) in the
  // constructor shows the list again.
  ShowRoomList(&joinInfoArray_);
  // Points the outline's list at the shared contacts, not at a copy.
  dataContactInfoArray_ = contactInfoArray_;
  // 5. A company member: the tree's filler entries, no meetings of his
  // own, no balance.
  if (logInStyle_ == 0) {
    // The hook adds the filler entries to the shared tree in place, so the outline and the search
    // both see them.
    if (contactsHooks.addZeroInDeptInfoList) contactsHooks.addZeroInDeptInfoList(*contactInfoArray_);
    mainAddButton->setEnabled(false);
    mainAddMeetingButton->setEnabled(false);
    mainAddMeetingButton->setToolTip(CodeText("Company accounts cannot create meetings here"));
    yu_e->hide();
    money->hide();
  }
  // Must follow the disabling above, because the host list's create button copies the personal
  // area's button state.
  ApplyAddMeetingEnabled();
}

void MainViewController::initSomeInfoByIP() {
  static_cast<HoverRowDelegate*>(JoinHostContactTableView->itemDelegate())
      ->setSelectionHighlightStyle(HoverRowDelegate::kHighlightNone);
  // Leaves the left list with the join row only.
  leftModel_->setIpMode(true);
  mainTitleUsername->hide();
  money->hide();
  yu_e->hide();
  mainAddButton->setEnabled(false);
  mainAddMeetingButton->setEnabled(false);
  mainAddMeetingButton->setToolTip(CodeText("Not available when signed in by server address"));
  ApplyAddMeetingEnabled();
  ShowRoomList(&joinInfoArray_);
}

void MainViewController::ApplyAddMeetingEnabled() {
  // The tooltip goes with the enabled state, so the disabled create button shows the reason set on
  // the personal area's button.
  hostLastCell->creatMeetingBtn->setEnabled(mainAddMeetingButton->isEnabled());
  hostLastCell->creatMeetingBtn->setToolTip(mainAddMeetingButton->toolTip());
}

void MainViewController::showEvent(QShowEvent* event) {
  // Titled, closable and miniaturisable; the content fixed at 800 x 500.
  setFixedSize(kWidth, kHeight);
  QWidget::showEvent(event);
}

// Rows past join and host get a style. LeftSelectionDidChange looks rows up in entryStyles_ to
// show the outline and set the search mode.
int MainViewController::addLeftEntry(const JoinHostContactModel::Entry& entry, int style) {
  const int row = leftModel_->addEntry(entry);
  entryStyles_[row] = style;
  return row;
}

// Requests sent with this delegate come back through the list router to OnListAnswer or
// UMXWebServicesCallback.
zVUMXWebServicesDelegate* MainViewController::webDelegate() const { return router_.get(); }

void MainViewController::setDataContactInfoArray(SharedContactList contacts) {
  // A null list becomes an empty one, so readers never get null; whoever shows the contacts
  // re-reads them on dataContactsChanged.
  dataContactInfoArray_ = contacts ? std::move(contacts) : std::make_shared<QVariantList>();
  emit dataContactsChanged();
}

uint32_t MainViewController::UserId() const { return static_cast<uint32_t>(ShareUserInfo::sharedManager().userIdNum); }

// ---- The lists ----

void MainViewController::ShowRoomList(const RoomList* rooms) {
  // Joins index rightTableViewArray_ by clickRow_. The model reset clears the selection, so
  // clickRow_ goes back to -1 to match.
  rightTableViewArray_ = rooms;
  const QModelIndexList left = JoinHostContactTableView->selectionModel()->selectedRows();
  // The demo pictures are offered only while the join row, row 0, is selected.
  const bool joinChosen = !left.isEmpty() && left.first().row() == 0;
  rightModel_->setRooms(rooms, joinChosen);
  clickRow_ = -1;
}

void MainViewController::selectLeftRow(int row) {
  QItemSelectionModel* selection = JoinHostContactTableView->selectionModel();
  // An out-of-range row clears the selection, which LeftSelectionDidChange reads as row -1.
  if (row < 0 || row >= leftModel_->rowCount()) {
    selection->clearSelection();
  } else {
    selection->select(leftModel_->index(row), QItemSelectionModel::ClearAndSelect);
  }
}

void MainViewController::selectRoomRow(int row) {
  QItemSelectionModel* selection = RightTableView->selectionModel();
  if (row < 0 || row >= rightModel_->rowCount()) {
    selection->clearSelection();
  } else {
    // Sets the current index as well as the selection, so keyboard moves in the list start from
    // this row.
    selection->setCurrentIndex(rightModel_->index(row), QItemSelectionModel::ClearAndSelect);
  }
}

void MainViewController::LeftSelectionDidChange() {
  const QModelIndexList rows = JoinHostContactTableView->selectionModel()->selectedRows();
  // Row 0 is join, row 1 is host, and higher rows are entries the contacts part added; -1 means
  // nothing is selected.
  const int row = rows.isEmpty() ? -1 : rows.first().row();
  // 1. Every room row regular again; the right pane hidden.
  rightModel_->setSelectedRow(-1);
  VeryRightCustomView->hide();
  const bool join = row == 0;
  const bool host = row == 1;
  if (join || host) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{addMeetingNumBtn, addMeetingPwdBtn, addMeetingNumGoodBtn, addMeetingImage,
                                         horizontalLine1, horizontalLine2, horizontalLine3}) {
      // The number fields, their picture and the three lines show only for the join list.
      w->setVisible(join);
    }
    if (host) mainAddMeetingButton->hide();
    const int height = host ? kHostListHeight : kJoinListHeight;
    // With the heights above, the host frame sits at y = 52 and is 448 px high, while the join
    // frame sits at y = 160 and is 340 px high.
    midScrollView->setGeometry(0, kHeight - height, kMidWidth, height);
    midScrollView->show();
    joinLastCell->setVisible(join);
    hostLastCell->setVisible(host);
    leftModel_->setPressedRow(row);
    leftTableViewStyle_ = host ? kStyleHost : kStyleJoin;
    OutlineScrollView->hide();
    if (host) {
      // A host list a refresh replaced has lost its placeholder.
      bool hasPlaceholder = false;
      // Any entry whose id reads as 0 counts as the placeholder. OnHostRooms appends one only
      // while the host row is chosen, so choosing it later adds it here.
      for (const RoomEntry& e : hostInfoArray_) hasPlaceholder = hasPlaceholder || e.RoomIdValue() == 0;
      if (!hasPlaceholder) hostInfoArray_.push_back(HostPlaceholder());
    }
    ShowRoomList(host ? &hostInfoArray_ : &joinInfoArray_);
  } else if (const auto it = entryStyles_.find(row); it != entryStyles_.end()) {
    // An entry of the contacts part: its outline in the middle column.
    for (QWidget* w :
         std::initializer_list<QWidget*>{addMeetingNumBtn, addMeetingPwdBtn, addMeetingNumGoodBtn, addMeetingImage,
                                         horizontalLine1, horizontalLine2, horizontalLine3, midScrollView}) {
      w->hide();
    }
    leftModel_->setPressedRow(row);
    leftTableViewStyle_ = it->second;
    OutlineScrollView->show();
  }
  // 5. Whatever the row.
  searchField->clear();
  // When the field held text, clearing it runs searchFieldChange, which shows the unfiltered list
  // for the newly chosen style.
  searchField->setFocus();
  emit leftSelectionChanged(row);
}

void MainViewController::RightSelectionDidChange() {
  const QModelIndexList rows = RightTableView->selectionModel()->selectedRows();
  // clickRow_ is the row that joinMeeting and hostMeeting read; -1 when nothing is selected.
  clickRow_ = rows.isEmpty() ? -1 : rows.first().row();
  rightModel_->setSelectedRow(clickRow_);
  // The pane after the selection's own display.
  QTimer::singleShot(0, this, [this] {
    // Runs on a later pass of the event loop. The pane is chosen by the left row at that time: the
    // host pane for row 1 and the invited-room pane for row 0.
    VeryRightCustomView->show();
    const QModelIndexList left = JoinHostContactTableView->selectionModel()->selectedRows();
    const int row = left.isEmpty() ? -1 : left.first().row();
    if (row == 1) hostCustomViewAdd();
    if (row == 0) joinCustomViewAdd();
  });
}

void MainViewController::ClearRightPane() {
  // Only the direct children, the three panes, are hidden; the pane frame itself stays as it is.
  for (QWidget* child : VeryRightCustomView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->hide();
}

void MainViewController::joinCustomViewAdd() {
  VeryRightCustomView->show();
  ClearRightPane();
  // With no room selected, for example after a model reset, the pane frame stays empty.
  if (RightTableView->selectionModel()->selectedRows().isEmpty()) return;
  FillPane(*JoinInfoView, false);
}

void MainViewController::hostCustomViewAdd() {
  VeryRightCustomView->show();
  ClearRightPane();
  if (RightTableView->selectionModel()->selectedRows().isEmpty()) return;
  FillPane(*HostInfoView, true);
}

void MainViewController::joinLastCustomViewAdd() {
  VeryRightCustomView->show();
  ClearRightPane();
  JoinInfoLastView->setGeometry(0, 0, kPaneSize, kPaneSize);
  JoinInfoLastView->show();
  // The join button is on only while no meeting is entered.
  loginState(!meetingLoginState_);
}

// Callers must check that a room row is selected, because first() on an empty list is undefined.
void MainViewController::FillPane(RoomInfoPane& pane, bool hosted) {
  pane.setGeometry(0, 0, kPaneSize, kPaneSize);
  pane.show();
  loginState(!meetingLoginState_);
  const int row = RightTableView->selectionModel()->selectedRows().first().row();
  // Model rows are list indexes, since the model shows the entries in order and only drops the
  // last one.
  const RoomEntry& e = rightTableViewArray_->at(static_cast<size_t>(row));
  const QString noSdk = CodeText("暂无SDK");
  pane.roomName->setText(e.roomName);
  pane.roomId->setText(CodeText("Meeting NO.:") + e.roomId);
  pane.roomSubject->setText(e.roomSubject);
  pane.roomPeople->setText(noSdk);
  pane.roomType->setText(noSdk);
  // The span is the start time, CodeText("to") and the end time, joined by single spaces.
  const QString span = QStringLiteral("%1 %2 %3").arg(e.startTime, CodeText("to"), e.endTime);
  if (hosted) {
    // A hosted room with neither time set shows the fixed text instead of a span. An invited room
    // shows it when the end time equals kPermanentEnd, and an IP build shows the no-SDK text.
    pane.roomTime->setText(!e.hasStartTime && !e.hasEndTime ? CodeText("永久会议室") : span);
  } else if (isIpMode()) {
    pane.roomTime->setText(noSdk);
  } else {
    pane.roomTime->setText(e.endTime == QLatin1String(kPermanentEnd) ? CodeText("永久会议室") : span);
  }
}

void MainViewController::loginState(bool enabled) {
  // The host pane's button follows the same state as both join buttons.
  JoinInfoView->joinstate(enabled);
  JoinInfoLastView->joinstate(enabled);
  HostInfoView->hoststate(enabled);
}

void MainViewController::addButtonAct() {
  WindowFactory& windows = *AppContext::current().windows;
  if (!windows.createMeeting) {
    ZVLog_Printf(0, "MainViewController: no create-meeting window");
    return;
  }
  // prepareForSegue: the contacts handed in at login, shared.
  CreateMeetingHandOver handover;
  // Passes the shared pointer, so the new window sees the later in-place replacements of the
  // contacts.
  handover.contactInfoArray = contactInfoArray_;
  handover.logInStyle = logInStyle_;
  if (QWidget* window = windows.createMeeting(handover)) {
    // It and what it opens close with this window.
    ZVApp_TieWindow(this, window);
    window->show();
  }
}

// ---- Joins ----

void MainViewController::joinMeeting() {
  // clickRow_ is -1 after any list reset, so a double click or press after a refresh with no new
  // selection only logs.
  if (clickRow_ < 0 || static_cast<size_t>(clickRow_) >= rightTableViewArray_->size()) {
    ZVLog_Printf(0, "MainViewController: join without a selected room");
    return;
  }
  const RoomEntry e = rightTableViewArray_->at(static_cast<size_t>(clickRow_));
  AppContext::current().join->getRoomInfo(e.roomName);
  // IP builds skip the web room check and JoinService and log in to the server directly.
  if (isIpMode()) {
    IpJoin(e.roomId, true);
    return;
  }
  gotoMeeting();
}

void MainViewController::gotoMeeting() {
  // Relies on joinMeeting's bounds check just before it.
  const RoomEntry& e = rightTableViewArray_->at(static_cast<size_t>(clickRow_));
  const JoinAccount account = joinAccount();
  SendJoin(DecideListJoin(account, e));
}

// Built fresh from the login record on each join; logInStyle 0 is a company member and 1 a
// personal user.
JoinAccount MainViewController::joinAccount() const {
  return {userInfoDic_.value(QStringLiteral("username")).toString(),
          userInfoDic_.value(QStringLiteral("password")).toString(), logInStyle_,
          userInfoDic_.value(QStringLiteral("nickname")).toString()};
}

void MainViewController::SendJoin(const JoinArgs& args) {
  JoinService& join = *AppContext::current().join;
  bool sent = false;
  // Each case sends only the fields its kind fills; a false result means the request never left.
  switch (args.kind) {
    case JoinKind::kGuest:
      sent = join.UMXMeeting_JoinUserRoom(args.userName, args.roomId, args.roomPassword, args.nickName);
      break;
    case JoinKind::kEnterprise:
      sent = join.UMXMeeting_JoinEnterpriseRoom(args.companyName, args.userName, args.password, args.roomId,
                                                args.roomPassword);
      break;
    case JoinKind::kOwnRoom:
      sent = join.UMXMeeting_JoinMyRoom(args.userName, args.password, args.roomId);
      break;
  }
  if (!sent) {
    // No window waits for a join that was never sent.
    meeting_->refuse(JoinService::kCannotLink);
    return;
  }
  // A room-join window opens only for a join that was sent.
  OpenJoinWindow();
}

void MainViewController::OpenJoinWindow() {
  WindowFactory& windows = *AppContext::current().windows;
  QWidget* window = windows.login ? windows.login(LoginHandOver{}) : nullptr;
  if (window == nullptr) {
    ZVLog_Printf(0, "MainViewController: no room-join window");
    return;
  }
  // The window is kept in winc_ for as long as this window holds it.
  winc_ = window;
  window->show();
}

void MainViewController::IpJoin(const QString& roomId, bool listJoin) {
  ISdk& sdk = *AppContext::current().sdk;
  // No room-join window opens: the shared controller takes the answers.
  meeting_->awaitJoinAnswer();
  // The room is recorded as a whole number, so "0012" is stored as 12.
  AppContext::current().join->setJoinedRoom(static_cast<uint32_t>(ZVMain_WholeNumber(roomId)));
  ZVLoginString text;
  BuildIpLoginString(text, userUrlByIP_, userNameByIP_, userPassByIP_, roomId, listJoin);
  ZVLog_Printf(0, "urlaha%s", ZVApp_LoggableText(text.Text()).c_str());
  // List joins pass false as LoginServer's second argument, while typed numbers take its default.
  const bool started = listJoin ? sdk.LoginServer(text.Text(), false) : sdk.LoginServer(text.Text());
  // A login that did not start ends as a refusal on the controller already told to wait.
  if (!started) meeting_->refuse(JoinService::kCannotLink);
}

void MainViewController::addMeetingByNum() {
  // In an IP build the password field is not read: the server login uses the stored IP user name
  // and password.
  const QString number = addMeetingNumBtn->text();
  if (number.isEmpty()) return;
  if (isIpMode()) {
    IpJoin(QString::number(ZVMain_WholeNumber(number)), false);
    return;
  }
  SendRoomJoinVerify(number, addMeetingPwdBtn->text());
}

// The host pane's start button sends joinMeeting, so this runs only if hostMeeting is emitted; it
// checks the web service with the selected room's number and password.
void MainViewController::hostMeeting() {
  if (clickRow_ < 0 || static_cast<size_t>(clickRow_) >= rightTableViewArray_->size()) return;
  const RoomEntry& e = rightTableViewArray_->at(static_cast<size_t>(clickRow_));
  SendRoomJoinVerify(e.roomId, e.roomPass);
}

void MainViewController::SendRoomJoinVerify(const QString& roomKey, const QString& roomPass) {
  // The number and password go with the request and are the ones joined
  // when the answer comes, whatever the fields hold by then.  The typed
  // method carries them, so a password holding "&" cannot add a parameter.
  pendingRoomKey_ = roomKey;
  pendingRoomPass_ = roomPass;
  ZVLoginString logged;
  // This string is built only for the log; the request itself goes through the typed call below.
  logged.Add("cmd", kCmdRoomJoinVerify);
  logged.Add("roomKey", Utf8(pendingRoomKey_));
  logged.Add("roompass", Utf8(pendingRoomPass_));
  ZVLog_Printf(0, "%s", ZVApp_LoggableText(logged.Text()).c_str());
  AppContext::current().webApi->UMXWebServicesAPI_RoomJoinVerifyRt(Utf8(pendingRoomKey_).c_str(),
                                                                   Utf8(pendingRoomPass_).c_str(), joinRouter_.get());
}

void MainViewController::gotoMeetingWithRoomLoginMode(int64_t roomLoginMode, const QString& roomId,
                                                      const QString& roomPass) {
  const JoinAccount account = joinAccount();
  // The number is normalised to a whole number before the decision, so "0012" joins room "12".
  SendJoin(DecideNumberJoin(account, roomLoginMode, QString::number(ZVMain_WholeNumber(roomId)), roomPass));
}

void MainViewController::LastjoinMeeting(JoinInfoLastViewController* /*pane*/, const QString& roomId,
                                         const QString& roomPass) {
  // The pane has already turned the number into its whole-number text.
  if (isIpMode()) {
    IpJoin(roomId, false);
    return;
  }
  const JoinAccount account = joinAccount();
  // Outside IP builds, a room typed in this pane is always joined as a guest, whatever the account
  // kind.
  SendJoin(GuestJoin(account, roomId, roomPass));
}

void MainViewController::joinMeetingAlert(const QString& text) {
  auto* box = new QMessageBox(this);
  // Opened non-modally and deleted on close, so several alerts can be open at once.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("joinMeetingAlert"));
  box->setText(text);
  box->setProperty("imageName", QStringLiteral("通讯录详情_u147"));
  box->addButton(CodeText("确定"), QMessageBox::AcceptRole);
  connect(box, &QMessageBox::finished, this, [] { ZVLog_Printf(0, "参加会议失败"); });
  box->open();
}

void MainViewController::loginSuc() {
  // The flag is also read when a pane is shown later, so a pane opened during a meeting keeps its
  // button off.
  meetingLoginState_ = true;
  loginState(false);
}

void MainViewController::loginfail() {
  meetingLoginState_ = false;
  loginState(true);
}

void MainViewController::miniwindow() { showMinimized(); }

void MainViewController::zoomwindow() { showNormal(); }

// ---- Search, refresh, balance ----

void MainViewController::searchFieldChange(const QString& text) {
  // The join and host styles filter rooms; the contacts style filters the contact tree; any other
  // style ignores the text.
  if (leftTableViewStyle_ == kStyleJoin || leftTableViewStyle_ == kStyleHost) {
    const RoomList* list = leftTableViewStyle_ == kStyleJoin ? &joinInfoArray_ : &hostInfoArray_;
    if (text.isEmpty()) {
      ZVLog_Printf(0, "退出搜索，用原始数据");
      ShowRoomList(list);
      return;
    }
    // The result is kept in a member because the middle model keeps reading it by pointer after
    // this returns.
    searchResult_ = SearchRooms(*list, text, leftTableViewStyle_ == kStyleJoin);
    ShowRoomList(&searchResult_);
    return;
  }
  if (leftTableViewStyle_ == kStyleContacts) {
    if (text.isEmpty()) {
      setDataContactInfoArray(contactInfoArray_);
      return;
    }
    // Each keystroke searches the full tree in contactInfoArray_, not the previous result.
    auto result = std::make_shared<QVariantList>(SearchContacts(*contactInfoArray_, text, logInStyle_));
    ZVLog_Printf(0, "搜索后数据 %lld", static_cast<long long>(result->size()));
    setDataContactInfoArray(std::move(result));
  }
}

void MainViewController::getNewContact() {
  IWebApi& web = *AppContext::current().webApi;
  // The id comes from the login record, read as a number and cut to 32 bits.
  const uint32_t userId = static_cast<uint32_t>(userInfoDic_.value(QStringLiteral("userId")).toLongLong());
  // A company member's outline is his department tree, which the contact
  // groups of 20 would replace.
  if (logInStyle_ == 0) {
    // Both answers are list commands, so they arrive parsed at OnListAnswer together with the two
    // room lists below.
    web.UMXWebServicesAPI_OrgUserGetDept(userId, router_.get());
  } else {
    web.UMXWebServicesAPI_ContactsGet(userId, router_.get());
  }
  web.UMXWebServicesAPI_HostRoomGet(userId, router_.get());
  web.UMXWebServicesAPI_JoinRoomGet(userId, Utf8(userInfoDic_.value(QStringLiteral("mphone")).toString()).c_str(),
                                    router_.get());
}

void MainViewController::reloadMoney() {
  // The answer comes back as command 16 and ends in OnBalance.
  AppContext::current().webApi->UMXWebServicesAPI_UserAccountBalance(UserId(), router_.get());
  ZVLog_Printf(0, "发送请求");
}

// ---- Web answers ----

void MainViewController::UMXWebServicesCallback(uint32_t code, int cmd, const ZVUMXAnswer& answer) {
  // A failed request, or no answer: nothing changes (the router logged it).
  if (code != 0 || !answer.IsObject()) return;
  // Maps a command to its log label and handler; the first matching row handles the answer and
  // nothing after it runs.
  struct Row {
    int cmd;
    const char* log;
    void (MainViewController::*apply)(const ZVUMXAnswer&);
  };
  static const Row kRows[] = {
      {kCmdBalance, "UserAccountBalance Callback", &MainViewController::OnBalance},
      {kCmdRoomJoinVerify, "RoomJoinVerifyRt Callback", &MainViewController::OnRoomJoinVerify},
      {kCmdCanCallMeeting, "OrgUserCanCmt Callback", &MainViewController::OnCanCallMeeting},
      {kCmdDeptMembers, "OrgDeptGetUser Callback", &MainViewController::OnDeptMembers},
  };
  for (const Row& row : kRows) {
    if (row.cmd != cmd) continue;
    ZVLog_Printf(0, "%s return %s", row.log, ZVLog_Escape(answer.Return()).c_str());
    (this->*row.apply)(answer);
    return;
  }
  // The four contact-change commands share one handler, which logs, refetches on success and
  // passes the answer to the hook.
  switch (cmd) {
    case kCmdContactEdit:
    case kCmdContactRemove:
    case kCmdGroupEdit:
    case kCmdGroupRemove:
      OnContactChange(cmd, answer);
      return;
    default:
      return;
  }
}

void MainViewController::OnListAnswer(const WebLoginAnswer& read) {
  // A failed request, or an answer other than "200": nothing changes.
  if (read.code != 0 || read.ret != "200") return;
  // One that breaks a bound leaves the list as it was.
  if (read.refusal != nullptr) {
    ZVLog_Printf(0, "MainViewController: answer %d refused: %s", read.cmd, read.refusal);
    return;
  }
  // ReadListAnswer parses only the four list commands, so the default case is reached by the
  // department tree.
  switch (read.cmd) {
    case kCmdContacts:
      OnContacts(read);
      return;
    case kCmdJoinRooms:
      OnJoinRooms(read);
      return;
    case kCmdHostRooms:
      OnHostRooms(read);
      return;
    default:
      OnDeptTree(read);
      return;
  }
}

void MainViewController::OnBalance(const ZVUMXAnswer& answer) {
  // The balance needs no success code: "return" is the balance.
  money->setText(QStringLiteral("%1 %2").arg(QString::fromStdString(answer.Return()), CodeText("YUAN")));
  ZVLog_Printf(0, "余额更新");
}

void MainViewController::OnContacts(const WebLoginAnswer& read) {
  // The search starts from the new contacts too, so it never offers a
  // contact that was deleted.  Replaced in place: the windows that share
  // the list see the new one.
  *contactInfoArray_ = read.list;
  // Resets the outline to the full list, so any search result shown is dropped.
  setDataContactInfoArray(contactInfoArray_);
}

void MainViewController::OnJoinRooms(const WebLoginAnswer& read) {
  // Replaces the list wholesale and then adds the demo rooms and placeholder again, as at start.
  joinInfoArray_ = RoomEntriesFromVariant(read.list);
  ZVLog_Printf(0, "NewJoinRoomGet rooms %s", RoomsLogText(joinInfoArray_).c_str());
  if (!isIpMode()) AddDemoRoomsAndPlaceholder(joinInfoArray_, demoPasswords_);
  // The model must be reset whenever the array it points at changes, even while another style is
  // chosen. A search result being shown is left alone.
  if (leftTableViewStyle_ == kStyleJoin) {
    ShowRoomList(&joinInfoArray_);
  } else if (rightTableViewArray_ == &joinInfoArray_) {
    ShowRoomList(rightTableViewArray_);
  }
}

void MainViewController::OnHostRooms(const WebLoginAnswer& read) {
  // The placeholder is added only while the host list is chosen; otherwise LeftSelectionDidChange
  // adds it when the host row is chosen.
  hostInfoArray_ = RoomEntriesFromVariant(read.list);
  if (leftTableViewStyle_ == kStyleHost) {
    hostInfoArray_.push_back(HostPlaceholder());
    ShowRoomList(&hostInfoArray_);
  } else if (rightTableViewArray_ == &hostInfoArray_) {
    ShowRoomList(rightTableViewArray_);
  }
  ZVLog_Printf(0, "wacaca:%s", RoomsLogText(*rightTableViewArray_).c_str());
}

void MainViewController::OnRoomJoinVerify(const ZVUMXAnswer& answer) {
  // Both pending fields are cleared whatever the answer, so each request is used at most once.
  const QString roomKey = std::exchange(pendingRoomKey_, QString());
  const QString roomPass = std::exchange(pendingRoomPass_, QString());
  if (answer.Is("200")) {
    ZVLog_Printf(0, "加入会议成功");
    getNewContact();
    if (roomKey.isEmpty()) {
      ZVLog_Printf(0, "MainViewController: a room check answered that this window did not ask");
      return;
    }
    // The mode decides between a guest join and the account's own kind of join; a missing mode is
    // read by Number as it reads one.
    gotoMeetingWithRoomLoginMode(answer.Number("roomLoginMode"), roomKey, roomPass);
    return;
  }
  const std::string code = answer.Return();
  // 400 and 405 get their own messages; any other refusal gets the general one.
  if (code == "400") {
    joinMeetingAlert(CodeText("Conference does not exist"));
  } else if (code == "405") {
    joinMeetingAlert(CodeText("Incorrect Password"));
  } else {
    joinMeetingAlert(CodeText("Failure to join the meeting"));
  }
}

void MainViewController::OnContactChange(int cmd, const ZVUMXAnswer& answer) {
  static const std::map<int, const char*> kLogs = {{kCmdContactEdit, "ContactsEdit Callback"},
                                                   {kCmdContactRemove, "ContactsRemove Callback"},
                                                   {kCmdGroupEdit, "ContactsGroupEdit Callback"},
                                                   {kCmdGroupRemove, "ContactsGroupRemove Callback"}};
  // Reached only with the four contact-change commands, so at() finds its label.
  ZVLog_Printf(0, "%s return %s", kLogs.at(cmd), ZVLog_Escape(answer.Return()).c_str());
  if (answer.Is("200")) getNewContact();
  // The hook runs whether or not the change succeeded.
  ContactsHook(cmd, answer);
}

void MainViewController::OnCanCallMeeting(const ZVUMXAnswer& answer) {
  if (!answer.Is("200")) return;
  // On a failure, companyUserCanMt_ keeps its earlier value.
  companyUserCanMt_ = answer.Number("canMt") != 0;
  ZVLog_Printf(0, "canMt %d", companyUserCanMt_ ? 1 : 0);
}

void MainViewController::OnDeptTree(const WebLoginAnswer& read) {
  // As at login: the tree with its filler entries, which both the outline
  // and the search start from.
  *contactInfoArray_ = read.list;
  // Added again because the new tree replaced the one the hook filled at start.
  if (contactsHooks.addZeroInDeptInfoList) contactsHooks.addZeroInDeptInfoList(*contactInfoArray_);
  setDataContactInfoArray(contactInfoArray_);
}

void MainViewController::OnDeptMembers(const ZVUMXAnswer& answer) { ContactsHook(kCmdDeptMembers, answer); }

void MainViewController::ContactsHook(int cmd, const ZVUMXAnswer& answer) {
  const auto it = contactsHooks.answers.find(cmd);
  // A command with no hook, or with an empty one, is ignored.
  if (it != contactsHooks.answers.end() && it->second) it->second(answer);
}
