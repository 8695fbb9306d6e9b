#include "app/windows/room/MeetingRoomWindow.h"

#include "app/windows/room/MeetingChat.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/SdkWindowMark.h"
#include "app/ShareUserInfo.h"
#include "app/TextCodec.h"
#include "app/Timing.h"
#include "app/windows/room/BigVideoView.h"
#include "app/windows/room/EwbAndScreenView.h"
#include "app/windows/room/FlowRow.h"
#include "app/windows/room/GuestNotices.h"
#include "app/widgets/FitLabel.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MemberNames.h"
#include "app/windows/room/SmallFrame.h"
#include "app/widgets/WindowKeys.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/dARazaravARA.h"

namespace {

// The scene's sizes: the side columns, the small frames (4:3) and the
// paging buttons in the row under the big view.  The chat column gives up
// width down to its floor on a narrow window; the frames follow the video
// area's width at 4:3 between their floor and ceiling, and take at most a
// quarter of its height, so the big view keeps most of it.
constexpr int kMemberAreaWidth = 220;
constexpr int kChatAreaWidth = 260;
constexpr int kChatAreaMinWidth = 200;
constexpr int kMinFrameWidth = 40;
constexpr int kMaxFrameWidth = 320;
constexpr int kPagingWidth = 40;
constexpr int kGap = 8;

// The widget the SDK hands out with a view (a QWidget under the Qt view
// factory the application uses), or null.
template <class View>
QWidget* Native(View* view) {
  return view != nullptr ? static_cast<QWidget*>(view->NativeView()) : nullptr;
}

ZVRect Rect(int x, int y, int w, int h) {
  return ZVRect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
}

ZVRect SizeOf(const QWidget* w) { return Rect(0, 0, w->width(), w->height()); }

void Fill(QWidget* w, const QColor& colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, colour);
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

// setParent hides a widget: each move ends with show().
void MoveInto(QWidget* view, QWidget* parent) {
  view->setParent(parent);
  view->show();
}

}  // namespace

MeetingRoomWindow::MeetingRoomWindow(QWidget* parent) : QWidget(parent) {
  setObjectName("meeting");
  buildLayout();
  // The load steps, in order.
  listenToSdk();
  ENG_ = ShareUserInfo::sharedManager().ENG;
  setOwnButtonImages();
  loadMemberList();
  yinliang();
  initChatArray();
  initChatView();
  initChat();
  initWhite();
  installMemberTracking();
  QTimer::singleShot(Timing::current().roomTimerStart, this, &MeetingRoomWindow::method);
  pagingChanged();
  showOwnPortrait();
  hideWhiteboardButton();
  observeMemberRowNotifications();
  // A stray Esc never leaves the meeting.
  WindowKeys keys;
  keys.escapeCancels = false;
  ZVInstallWindowKeys(*this, std::move(keys));
}

MeetingRoomWindow::~MeetingRoomWindow() {
  stopListeningToSdk();
  releaseSdkViews();
}

void MeetingRoomWindow::listenToSdk() {
  AppContext& context = AppContext::current();
  markSdkWindow(*this);
  context.setRemoteViewLimit(kMaxRemoteViews);
  sdkLink_ = new QObject(this);
  QObject* link = sdkLink_;
  AppEvents* events = context.events;
  if (events == nullptr) return;
  connect(events, &AppEvents::OnUserLogin, link, [this](uint32_t id) { OnUserLogin(id); });
  connect(events, &AppEvents::OnUserLogout, link, [this](uint32_t id) { OnUserLogout(id); });
  connect(events, &AppEvents::OnRcvChat, link, [this](const I_ChatFrame* frame) { OnRcvChat(frame); });
  connect(events, &AppEvents::OnRcvChatDropped, link, [this](quint64 count) { chatOnRcvChatDropped(count); });
  connect(events, &AppEvents::OnChatLineFate, link,
          [this](uint32_t line, int fate) { chat_->OnChatLineFate(line, fate); });
  connect(events, &AppEvents::OnChatLinesMissed, link, [this](uint32_t count) { OnChatLinesMissed(count); });
  connect(events, &AppEvents::OnBoardRecordsRefused, link, [this](uint32_t id) { chatOnBoardRecordsRefused(id); });
  connect(events, &AppEvents::OnAdminModeChanged, link, [this](uint8_t mode) { OnAdminModeChanged(mode); });
  connect(events, &AppEvents::OnSpeakFreeModeChanged, link, [this](uint8_t mode) { OnSpeakFreeModeChanged(mode); });
  connect(events, &AppEvents::OnStatusChanged, link,
          [this](uint32_t bits, uint8_t set) { OnStatusChanged(bits, set); });
  connect(events, &AppEvents::OnUserStatusChanged, link,
          [this](uint32_t id, uint32_t bits, uint8_t set) { OnUserStatusChanged(id, bits, set); });
  connect(events, &AppEvents::OnStartRcvVideo, link,
          [this](uint32_t id, int32_t channel, int32_t index) { OnStartRcvVideo(id, channel, index); });
  connect(events, &AppEvents::OnStopRcvVideo, link,
          [this](uint32_t id, int32_t channel, int32_t index) { OnStopRcvVideo(id, channel, index); });
  connect(events, &AppEvents::OnKickedOut, link, [this](uint32_t reason) { kickOutReason_ = reason; });
  connect(events, &AppEvents::ExitMeeting, link, [this](int32_t code) { ExitMeeting(code); });
  listenForReconnection(*events, link);
}

void MeetingRoomWindow::stopListeningToSdk() {
  // Once only: a room window opened after this one has left may hold the
  // limit by now.
  if (sdkLink_ == nullptr) return;
  delete sdkLink_;
  sdkLink_ = nullptr;
  // No window shows a new video now; one that opens next raises the limit
  // again.
  if (AppContext::installed()) AppContext::current().setRemoteViewLimit(0);
}

ISdk& MeetingRoomWindow::Sdk() const { return *AppContext::current().sdk; }

QString MeetingRoomWindow::RoomTitle(const ZVSDK_RoomInfo& room) {
  if (room.dwRoomID == kDemoHallRoom) return LibText("Demo Hall");
  if (room.dwRoomID == kHdMeetingRoom) return LibText("HD Meeting Room");
  return ZVApp_EngineText(QByteArrayView(room.szRoomName, strnlen(room.szRoomName, sizeof room.szRoomName)));
}

// ---------------------------------------------------------------- layout

QSize MeetingRoomWindow::SmallFrameSize(int areaWidth, int areaHeight) {
  const int byWidth = (areaWidth - 2 * kPagingWidth - (kSmallFrames + 1) * kGap) / kSmallFrames;
  // A quarter of the height for the row: the frame and its gap.
  const int byHeight = (areaHeight / 4 - kGap) * 4 / 3;
  // A multiple of 4, so the height is exactly three quarters.
  const int width = std::clamp(std::min(byWidth, byHeight), kMinFrameWidth, kMaxFrameWidth) / 4 * 4;
  return {width, width * 3 / 4};
}

void MeetingRoomWindow::buildLayout() {
  resize(1100, 720);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  rootView_ = new QWidget(this);
  rootView_->setObjectName("rootView");
  outer->addWidget(rootView_);

  auto* row = new QHBoxLayout(rootView_);
  row->setContentsMargins(kGap, kGap, kGap, kGap);
  row->setSpacing(kGap);

  memberArea_ = new QWidget(rootView_);
  memberArea_->setObjectName("memberArea");
  memberArea_->setFixedWidth(kMemberAreaWidth);
  auto* members = new QVBoxLayout(memberArea_);
  members->setContentsMargins(0, 0, 0, 0);
  row->addWidget(memberArea_);

  auto* centre = new QVBoxLayout;
  centre->setSpacing(kGap);
  veryBigvIEW_ = new QWidget(rootView_);
  veryBigvIEW_->setObjectName("veryBigvIEW");
  veryBigvIEW_->setMinimumSize(kSmallFrames * kMinFrameWidth + 2 * kPagingWidth + (kSmallFrames + 1) * kGap, 240);
  veryBigvIEW_->installEventFilter(this);
  centre->addWidget(veryBigvIEW_, 1);
  controlArea_ = new QWidget(rootView_);
  controlArea_->setObjectName("controlArea");
  // The controls wrap into a second row where one row does not fit.
  auto* controls = new FlowRow(controlArea_);
  controls->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(controlArea_);
  row->addLayout(centre, 1);

  bigChatView_ = new QWidget(rootView_);
  bigChatView_->setObjectName("bigChatView");
  bigChatView_->setMinimumWidth(kChatAreaMinWidth);
  bigChatView_->setMaximumWidth(kChatAreaWidth);
  auto* chat = new QVBoxLayout(bigChatView_);
  chat->setContentsMargins(kGap, kGap, kGap, kGap);
  row->addWidget(bigChatView_);

  // The video area: no layout, the children placed by placeVideoArea.
  bigVedioView_ = new BigVideoView(veryBigvIEW_);
  for (int n = 0; n < kSmallFrames; ++n) {
    auto* frame = new SmallFrame(veryBigvIEW_);
    frame->setObjectName(QString("subVedioView%1").arg(n));
    frame->resize(kMinFrameWidth, kMinFrameWidth * 3 / 4);
    Fill(frame, Qt::black);
    subVedioView_[static_cast<size_t>(n)] = frame;
  }
  leftHaveNew_ = new QPushButton(veryBigvIEW_);
  leftHaveNew_->setObjectName("leftHaveNew");
  connect(leftHaveNew_, &QPushButton::clicked, this, &MeetingRoomWindow::videoGoRight);
  rightHaveNew_ = new QPushButton(veryBigvIEW_);
  rightHaveNew_->setObjectName("rightHaveNew");
  connect(rightHaveNew_, &QPushButton::clicked, this, &MeetingRoomWindow::videoGoLeft);

  holder_ = new QWidget(this);
  holder_->setObjectName("videoHolder");
  holder_->hide();
  buildReconnectNotice();
  placeVideoArea();
}

void MeetingRoomWindow::placeVideoArea() {
  const int w = veryBigvIEW_->width();
  const int h = veryBigvIEW_->height();
  const QSize frameSize = SmallFrameSize(w, h);
  const int rowHeight = frameSize.height() + kGap;
  bigVedioView_->setGeometry(0, 0, w, std::max(0, h - rowHeight));
  const int rowWidth = kSmallFrames * frameSize.width() + (kSmallFrames + 1) * kGap + 2 * kPagingWidth;
  int x = std::max(0, (w - rowWidth) / 2);
  const int y = h - rowHeight + kGap / 2;
  rightHaveNew_->setGeometry(x, y, kPagingWidth, frameSize.height());
  x += kPagingWidth + kGap;
  for (SmallFrame* frame : subVedioView_) {
    frame->setGeometry(QRect(QPoint(x, y), frameSize));
    x += frameSize.width() + kGap;
  }
  leftHaveNew_->setGeometry(x, y, kPagingWidth, frameSize.height());
  // Over the top of the big view, above whatever it shows.
  reconnectNotice_->setGeometry(0, 0, w, reconnectNotice_->sizeHint().height());
  reconnectNotice_->raise();
}

bool MeetingRoomWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == veryBigvIEW_ && event->type() == QEvent::Resize) placeVideoArea();
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- opening

void MeetingRoomWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (builtVideoArea_ || event->spontaneous()) return;
  builtVideoArea_ = true;
  buildVideoArea();
  QMetaObject::invokeMethod(this, &MeetingRoomWindow::didAppear, Qt::QueuedConnection);
}

namespace {

// Says "No camera" on the own camera view while its preview does not run,
// which would leave it black; a child of the view, so it follows the view
// through paging and swaps, and made once, as the view outlives the window.
// A small frame (40 pixels wide in a narrow window) wraps the words, and
// shortens them with the whole text as tool tip where even that is short.
void ShowCameraState(QWidget* ownView, bool previewing) {
  auto* label = ownView->findChild<QLabel*>("noCamera", Qt::FindDirectChildrenOnly);
  if (label == nullptr) {
    if (previewing) return;
    label = new FitLabel(LibText("No camera"), ownView);
    label->setObjectName("noCamera");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    auto* layout = new QVBoxLayout(ownView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
  }
  // In the language of this window, not of the one that made the label.
  label->setText(LibText("No camera"));
  label->setVisible(!previewing);
}

}  // namespace

void MeetingRoomWindow::buildVideoArea() {
  ISdk& sdk = Sdk();
  if (const std::optional<ZVSDK_RoomInfo> room = sdk.GetCurRoomInfo()) {
    setWindowTitle(RoomTitle(*room));
  } else {
    ZVLog_Printf(0, "MeetingRoomWindow: no current room for the title");
  }

  const ZVRect bounds = SizeOf(bigVedioView_);
  ewb_ = new EwbAndScreenView(bigVedioView_);
  ewb_->setGeometry(bigVedioView_->rect());
  ewb_->setToolTip(LibText("白板"));
  Fill(ewb_, Qt::black);
  screen_ = Native(sdk.ScreenViewCreate());
  sdk.ScreenViewSetFrame(bounds);
  viewEwb_ = Native(sdk.EWBViewCreate());
  sdk.EWBViewSetFrame(bounds);
  // The screen first, so the whiteboard lies above it.
  if (screen_) MoveInto(screen_, ewb_);
  if (viewEwb_) MoveInto(viewEwb_, ewb_);
  if (!screen_ || !viewEwb_) ZVLog_Printf(0, "MeetingRoomWindow: no screen or whiteboard view");
  ewb_->show();
  modes_->watchWhiteboard(ewb_);
  Fill(bigVedioView_, Qt::white);
  bigVedioView_->raise();

  SmallFrame* frame0 = subVedioView_[0];
  SVideo_ = Native(sdk.SVideoCreate());
  if (SVideo_) {
    SVideo_->setToolTip(LibText("本地视频"));
    sdk.SVideoSetFrame(SizeOf(frame0));
    sdk.SVideoPreview(true);
    MoveInto(SVideo_, frame0);
  } else {
    ZVLog_Printf(0, "MeetingRoomWindow: no camera view");
  }
  if (SVideo_) ShowCameraState(SVideo_, sdk.SVideoIsPreview());
  for (SmallFrame* frame : subVedioView_) frame->raise();
  leftHaveNew_->raise();
  rightHaveNew_->raise();

  if (sdk.IsRoomCombineStream()) {
    for (int32_t n = 0; n < 3; ++n) {
      QWidget* view = Native(sdk.RVideoCreate(n));
      if (view == nullptr) continue;
      SmallFrame* frame = subVedioView_[static_cast<size_t>(n + 1)];
      sdk.RVideoSetFrame(n, SizeOf(frame));
      MoveInto(view, frame);
      if (!remoteViews_.contains(view)) remoteViews_.push_back(view);
      RVedio0_ = view;
    }
  }
  Fill(rootView_, QColor(45, 175, 250));
  Fill(bigChatView_, Qt::white);
  bigVedioView_->relayout();
  reconnectNotice_->raise();
  pagingChanged();
}

void MeetingRoomWindow::didAppear() {
  AppContext& context = AppContext::current();
  AppEvents& events = *context.events;
  emit events.loginRoomOK();
  emit events.miniwindow();
  const std::optional<ZVSDK_UserInfo> me = Sdk().GetMeInfo();
  guest_ = me && MemberIsGuest(*me);
  // The login window that took a guest's name has closed by now (the
  // room's opening closes it): the name the others see is told here.
  if (context.join && context.join->shortenedName()) ShowShortenedNameNotice(this, *context.join->shortenedName());
}

void MeetingRoomWindow::method() {
  timer_ = new QTimer(this);
  timer_->setObjectName("refreshTimer");
  connect(timer_, &QTimer::timeout, this, &MeetingRoomWindow::f5theMeetingState);
  timer_->start(Timing::current().roomRefresh);
}

void MeetingRoomWindow::stopRefreshTimer() {
  if (timer_ == nullptr) return;
  timer_->stop();
  timer_->deleteLater();
  timer_ = nullptr;
}

void MeetingRoomWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  stopAction();
}

// ---------------------------------------------------------------- the SDK's callbacks

void MeetingRoomWindow::OnUserLogin(uint32_t user_id) {
  // A lost session's list stays as it was until the room is entered again,
  // which fills it anew.
  if (away_) return;
  membersOnUserLogin(user_id);
  chatOnUserLogin(user_id);
}

void MeetingRoomWindow::OnUserLogout(uint32_t user_id) {
  if (away_) return;
  const std::optional<int> position = membersOnUserLogout(user_id);
  chatOnUserLogout(user_id, position);
}

void MeetingRoomWindow::OnRcvChat(const I_ChatFrame* frame) { chatOnRcvChat(frame); }

void MeetingRoomWindow::OnAdminModeChanged(uint8_t admin_mode) { modesOnAdminModeChanged(admin_mode); }

void MeetingRoomWindow::OnSpeakFreeModeChanged(uint8_t speak_free) { modesOnSpeakFreeModeChanged(speak_free); }

void MeetingRoomWindow::OnStatusChanged(uint32_t bits, uint8_t set) { modesOnStatusChanged(bits, set); }

void MeetingRoomWindow::OnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t set) {
  membersOnUserStatusChanged(user_id, bits, set);
  chatOnUserStatusChanged(user_id, bits, set);
  f5theMeetingState();
}

void MeetingRoomWindow::OnStartRcvVideo(uint32_t, int32_t, int32_t view_index) {
  membersOnStartRcvVideo(view_index);
  placeRemoteView(view_index);
}

// ---------------------------------------------------------------- remote views and paging

void MeetingRoomWindow::placeRemoteView(int32_t view_index) {
  ISdk& sdk = Sdk();
  QWidget* view = Native(sdk.RVideoCreate(view_index));
  if (view == nullptr) {
    ZVLog_Printf(0, "MeetingRoomWindow: no remote view %d", view_index);
    return;
  }
  RVedio0_ = view;
  if (!remoteViews_.contains(view)) remoteViews_.push_back(view);
  // A view announced again (its index bound to a new stream) stays where
  // the user has it: placing it anew would append it to leftAry twice or
  // pull it out of the frame it was paged to.
  if (isPlaced(view)) return;
  // Views 0 to 2 have frames 1 to 3; a frame that paging has filled with
  // another view is not doubled: the new view waits like the later ones.
  if (view_index >= 0 && view_index < 3 && frameView(view_index + 1) == nullptr) {
    SmallFrame* frame = subVedioView_[static_cast<size_t>(view_index + 1)];
    sdk.RVideoSetFrame(view_index, SizeOf(frame));
    MoveInto(view, frame);
  } else {
    sdk.RVideoSetFrame(view_index, SizeOf(subVedioView_[3]));
    park(view);
    leftAry_.push_back(view);
  }
  pagingChanged();
}

QList<QWidget*> MeetingRoomWindow::leftAry() const {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& v : leftAry_) out.push_back(v.data());
  return out;
}

QList<QWidget*> MeetingRoomWindow::rightAry() const {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& v : rightAry_) out.push_back(v.data());
  return out;
}

QWidget* MeetingRoomWindow::frameView(int n) const { return ZVFirstChildWidget(subVedioView_[static_cast<size_t>(n)]); }

void MeetingRoomWindow::putInFrame(int n, QWidget* view) {
  if (view != nullptr) MoveInto(view, subVedioView_[static_cast<size_t>(n)]);
}

void MeetingRoomWindow::park(QWidget* view) { MoveInto(view, holder_); }

bool MeetingRoomWindow::isPlaced(const QWidget* view) const {
  const QWidget* parent = view->parentWidget();
  if (parent == nullptr) return false;
  if (parent == bigVedioView_ || parent == holder_) return true;
  for (const SmallFrame* frame : subVedioView_) {
    if (parent == frame) return true;
  }
  return false;
}

void MeetingRoomWindow::videoGoRight() {
  if (leftAry_.isEmpty()) return;
  // An empty frame adds nothing to a list and leaves its target empty.
  if (QWidget* first = frameView(0)) {
    park(first);
    rightAry_.push_back(first);
  }
  for (int n = 0; n < kSmallFrames - 1; ++n) putInFrame(n, frameView(n + 1));
  QPointer<QWidget> next = leftAry_.takeFirst();
  putInFrame(kSmallFrames - 1, next);
  pagingChanged();
}

void MeetingRoomWindow::videoGoLeft() {
  if (rightAry_.isEmpty()) return;
  if (QWidget* last = frameView(kSmallFrames - 1)) {
    park(last);
    leftAry_.push_back(last);
  }
  for (int n = kSmallFrames - 1; n > 0; --n) putInFrame(n, frameView(n - 1));
  QPointer<QWidget> next = rightAry_.takeFirst();
  putInFrame(0, next);
  pagingChanged();
}

void MeetingRoomWindow::pagingChanged() {
  // A view the SDK destroyed leaves no empty entry behind.
  leftAry_.removeAll(QPointer<QWidget>());
  rightAry_.removeAll(QPointer<QWidget>());
  leftHaveNew_->setText(QString::number(leftAry_.size()));
  rightHaveNew_->setText(QString::number(rightAry_.size()));
  leftHaveNew_->setVisible(!leftAry_.isEmpty());
  rightHaveNew_->setVisible(!rightAry_.isEmpty());
}

void MeetingRoomWindow::releaseSdkViews() {
  QList<QPointer<QWidget>> views{screen_, viewEwb_, SVideo_};
  views += remoteViews_;
  for (const QPointer<QWidget>& view : views) {
    if (!view || !isAncestorOf(view)) continue;
    view->hide();
    view->setParent(nullptr);
  }
}
