#include "app/windows/room/MeetingModes.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "app/AppContext.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/Settings.h"
#include "app/TextCodec.h"
#include "app/Timing.h"
#include "app/widgets/FitLabel.h"
#include "app/windows/room/MeetingStateRules.h"
#include "app/widgets/LiveToolTip.h"
#include "app/windows/room/MemberImages.h"
#include "app/windows/room/PenSettings.h"
#include "app/windows/room/ZVOptions.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/facade/IZVViewFactory.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

// Undo all: the whiteboard keeps fewer of my drawings than this.
constexpr int kUndoAll = 1000;
// The whiteboard notice's width: a few words a line.
constexpr int kNoticeWidth = 260;

ISdk& Sdk() { return *AppContext::current().sdk; }

// The stored pen; a context without settings (a test's) reads and keeps
// nothing.
int StoredIndex(const char* key) {
  const Settings* settings = AppContext::current().settings;
  return settings != nullptr ? settings->intValue(key) : 0;
}
void StoreIndex(const char* key, int index) {
  if (Settings* settings = AppContext::current().settings) settings->setValue(key, QString::number(index));
}

QString DisplayName(const ZVSDK_UserInfo& user) {
  return ZVApp_EngineText(QByteArrayView(user.szNickName, strnlen(user.szNickName, sizeof user.szNickName)));
}

bool ChairOrAssistant(int32_t type) { return type == 1 || type == 3; }

// The whiteboard's paper: plain white, a page of one colour without
// pixels of its own.  Its size is the page's resolution:
// strokes travel in page picture pixels, so a page of a few pixels would
// round every pointer position to a coarse grid (a diagonal became an
// "L").  Every client uses the same paper, so a page point lands at the
// same place of the whiteboard at any window size; 1280 x 960 keeps a page
// pixel at or below a screen pixel in any room window.
constexpr int kBackImageWidth = 1280;
constexpr int kBackImageHeight = 960;

std::shared_ptr<const ZVImage> BackImage() {
  auto image = std::make_shared<ZVImage>();
  image->width = kBackImageWidth;
  image->height = kBackImageHeight;
  image->fill = 0xFFFFFF;
  return image;
}

void SetImages(QAbstractButton* button, const char* image, const char* alternate) {
  button->setProperty("imageName", QString::fromUtf8(image));
  button->setProperty("alternateImageName", QString::fromUtf8(alternate));
}

void SelectQuietly(QComboBox* box, int index) {
  const QSignalBlocker quiet(box);
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

}  // namespace

MeetingModes::MeetingModes(QWidget* host, bool eng) : QObject(host), eng_(eng) {
  setObjectName("MeetingModes");
  mainSegmented_ = new QButtonGroup(host);
  mainSegmented_->setObjectName("mainSegmented");
  mainSegmented_->setExclusive(true);
  for (int i = 0; i < 2; ++i) {
    auto* segment = new QPushButton(host);
    segment->setObjectName(QStringLiteral("mainSegmented%1").arg(i));
    segment->setCheckable(true);
    mainSegmented_->addButton(segment, i);
  }
  mainSegmented_->button(0)->setText(LibText("Main Mode"));
  mainSegmented_->button(1)->setText(LibText("Free Mode"));

  shareMyVoiceBtn_ = new OwnCastButton(LibText("语音发言"), host);
  shareMyVoiceBtn_->setObjectName("shareMyVoiceBtn");
  shareMyVoiceBtn_->setCheckable(true);
  shareMyVideoBtn_ = new OwnCastButton(LibText("视频广播"), host);
  shareMyVideoBtn_->setObjectName("shareMyVideoBtn");
  shareMyVideoBtn_->setCheckable(true);
  testBtn_ = new QPushButton(LibText("白板"), host);
  testBtn_->setObjectName("testBtn");
  testBtn_->setCheckable(true);
  releaseOneEWBBtn_ = new QPushButton(LibText("Undo"), host);
  releaseOneEWBBtn_->setObjectName("releaseOneEWB");
  releaseEWBBtn_ = new QPushButton(LibText("Clear"), host);
  releaseEWBBtn_->setObjectName("releaseEWB");
  // A long name shares its line with the controls, shortened with "…"
  // and whole in its tool tip, rather than taking a line it is cut in.
  userName_ = new FitLabel(QString(), host);
  userName_->setObjectName("userName");
  whiteColorC_ = new QComboBox(host);
  whiteColorC_->setObjectName("whiteColorC");
  whiteColorC_->addItems(WhiteColorItems());
  whiteLineC_ = new QComboBox(host);
  whiteLineC_->setObjectName("whiteLineC");
  whiteLineC_->addItems(WhiteLineItems());
  optionsBtn_ = new QPushButton(LibText("Options"), host);
  optionsBtn_->setObjectName("optionsBtn");

  connect(mainSegmented_, &QButtonGroup::idClicked, this, &MeetingModes::meetingStateSeg);
  connect(shareMyVoiceBtn_, &QAbstractButton::clicked, this, &MeetingModes::shareSoundsOnOffMe);
  connect(shareMyVideoBtn_, &QAbstractButton::clicked, this, &MeetingModes::shareVideoOnOffMe);
  connect(testBtn_, &QAbstractButton::clicked, this, &MeetingModes::whiteOnOff);
  connect(releaseOneEWBBtn_, &QAbstractButton::clicked, this, &MeetingModes::releaseOneEWB);
  connect(releaseEWBBtn_, &QAbstractButton::clicked, this, &MeetingModes::releaseEWB);
  connect(optionsBtn_, &QAbstractButton::clicked, this, &MeetingModes::openOptions);
  connect(whiteColorC_, &QComboBox::activated, this, [this] { comboBoxSelectionDidChange(whiteColorC_); });
  connect(whiteLineC_, &QComboBox::activated, this, [this] { comboBoxSelectionDidChange(whiteLineC_); });
}

void MeetingModes::setOwnButtonImages() {
  if (eng_) {
    SetImages(shareMyVoiceBtn_, "语音发言 正常 ENG", "语音发言 关闭 ENG");
    SetImages(shareMyVideoBtn_, "视频广播 正常 ENG", "视频广播 关闭 ENG");
    SetImages(testBtn_, "白板 正常 ENG", "白板 关闭 ENG.png");
  } else {
    SetImages(shareMyVoiceBtn_, "castVoiceOn", "castVoiceOff");
    SetImages(shareMyVideoBtn_, "castVideoOn", "castVideoOff");
    SetImages(testBtn_, "白板 正常", "白板 关闭");
  }
}

void MeetingModes::yinliang() {
  ZVLog_Printf(0, "%u\n\n\n", Sdk().GetMicVolume());
  if (const std::optional<PenColor> c = PenColorAt(StoredIndex(Settings::kWhiteColor))) {
    Sdk().EWBSetColor(c->red, c->green, c->blue, c->alpha);
    ZVLog_Printf(0, "%s", c->log);
  }
  if (const std::optional<PenLine> l = PenLineAt(StoredIndex(Settings::kWhiteLine))) {
    Sdk().EWBSetLine(l->width);
    ZVLog_Printf(0, "%s", l->log);
  }
}

void MeetingModes::initWhite() {
  Sdk().EWBSetBackImage(BackImage());
  SelectQuietly(whiteColorC_, StoredIndex(Settings::kWhiteColor));
  SelectQuietly(whiteLineC_, StoredIndex(Settings::kWhiteLine));
}

void MeetingModes::hideWhiteboardButton() { testBtn_->setHidden(true); }

void MeetingModes::refresh() {
  ISdk& sdk = Sdk();
  const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
  if (!me) {
    ZVLog_Printf(0, "MeetingModes: no own record; the controls stay as they are");
    return;
  }
  UserType_ = me->nUserType;
  MeetingStateInput in;
  in.userType = me->nUserType;
  in.status = me->dwStatus;
  in.combineStream = sdk.IsRoomCombineStream();
  in.adminMode = sdk.IsAdminMode();
  in.speakFree = sdk.IsSpeakFreeMode();
  in.meSpeaker = sdk.IsMeSpeaker();
  in.camera = sdk.SVideoIsPreview();
  const MeetingStateView v = MeetingStateRules(in);

  // setChecked emits no idClicked: the room is not switched from here.
  mainSegmented_->button(v.segment)->setChecked(true);
  // A control a rule turned off says which rule in its tool tip.
  const auto reason = [](const char* key) { return key != nullptr ? LibText(key) : QString(); };
  for (QAbstractButton* b : mainSegmented_->buttons()) {
    b->setEnabled(v.segmentEnabled);
    b->setToolTip(reason(v.segmentReason));
  }
  mainSegmented_->button(0)->setText(LibText("Main Mode"));
  mainSegmented_->button(1)->setText(LibText("Free Mode"));

  userName_->setText(DisplayName(*me));
  ZVLog_Printf(0, "userType=========%d", me->nUserType);

  shareMyVoiceBtn_->setEnabled(v.voiceEnabled);
  // While my cast voice waits for the floor its bit, and with it this
  // button, is off: the tip says why.
  const bool held = v.voiceReason == nullptr && sdk.IsMyVoiceHeld();
  // Live: the floor may come while the user reads the tip.
  ZVSetLiveToolTip(*shareMyVoiceBtn_, held ? LibText(kVoiceHeldTip) : reason(v.voiceReason));
  shareMyVideoBtn_->setEnabled(v.videoEnabled);
  shareMyVideoBtn_->setToolTip(reason(v.videoReason));
  sdk.EWBSetCanDraw(v.canDraw);

  // Disabled unless drawing by right enables it: set once, so a button
  // that stays enabled is not disabled and repainted at every refresh.
  testBtn_->setChecked(v.wbChecked);
  if (v.drawByRight) sdk.EWBSetCanDraw(true);
  testBtn_->setEnabled(v.drawByRight);

  // A right granted or withdrawn, or a role that brings or takes it, is
  // told where the user draws; before this the board answered a drag
  // with nothing either way.
  drawReason_ = reason(v.drawReason);
  const bool changed = mayDraw_.has_value() && *mayDraw_ != v.mayDraw;
  mayDraw_ = v.mayDraw;
  if (board_) {
    board_->setToolTip(v.mayDraw ? LibText("白板") : drawReason_);
    if (changed && board_->isVisible()) {
      tellOnWhiteboard(
          LibText(v.mayDraw ? "You may draw on the whiteboard now" : "You may no longer draw on the whiteboard"),
          board_->mapToGlobal(board_->rect().center()));
    }
  }
}

void MeetingModes::tellLostGrants(uint32_t before, uint32_t after) {
  const char* key = LostGrantsNotice(before, after);
  if (key == nullptr) return;
  ZVLog_Printf(0, "MeetingModes: grants 0x%x before the loss, 0x%x now", before, after);
  // Told even while the board is hidden: the notice is the window's own,
  // and the loss would otherwise go unnoticed until a drag.
  if (board_) tellOnWhiteboard(LibText(key), board_->mapToGlobal(board_->rect().center()));
}

void MeetingModes::watchWhiteboard(QWidget* board) {
  board_ = board;
  if (board == nullptr) return;
  board->installEventFilter(this);
  for (QWidget* inside : board->findChildren<QWidget*>()) inside->installEventFilter(this);
}

bool MeetingModes::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
    return QObject::eventFilter(watched, event);
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint at = mouse->globalPosition().toPoint();
  if (type == QEvent::MouseButtonPress) {
    if (mouse->button() == Qt::LeftButton && !boardPressed_) {
      boardPressed_ = true;
      boardDragTold_ = false;
      boardPressAt_ = at;
    }
  } else if (boardPressed_) {
    // The lost session is the reason that counts: no right would make the
    // stroke reach the room now (nor while the board is being given back
    // after the return, when the SDK refuses the stroke too).
    const bool unreachable = away_ || !Sdk().EWBCanReachRoom();
    const bool dragged = boardDragTold_ || (at - boardPressAt_).manhattanLength() >= QApplication::startDragDistance();
    // Told when the drag starts, and again when it ends: a release hides
    // a tool tip, and the user looks at the board then.
    if ((unreachable || mayDraw_ == false) && dragged && (!boardDragTold_ || type == QEvent::MouseButtonRelease)) {
      boardDragTold_ = true;
      tellOnWhiteboard(unreachable ? LibText(kAwayNotice) : drawReason_, at);
    }
  }
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) boardPressed_ = false;
  return QObject::eventFilter(watched, event);
}

void MeetingModes::tellOnWhiteboard(const QString& text, const QPoint& global) {
  if (!board_ || text.isEmpty()) return;
  ZVLog_Printf(0, "MeetingModes: whiteboard notice \"%s\"", text.toUtf8().constData());
  QWidget* top = board_->window();
  if (!notice_ || notice_->parentWidget() != top) {
    delete notice_.data();
    // Drawn as the tool tips of the room's controls are, but the window's
    // own: Qt's tool tip goes at the next press, release or leave, which
    // ends every drag.
    notice_ = new QLabel(top);
    notice_->setObjectName("whiteboardNotice");
    notice_->setWordWrap(true);
    notice_->setMargin(4);
    notice_->setFrameShape(QFrame::Box);
    notice_->setAutoFillBackground(true);
    notice_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
    notice_->setPalette(palette);
    // Above the remote videos, which are native windows (as the room's
    // reconnection notice is): a native window of its own, and no other
    // widget made native for it.
    notice_->setAttribute(Qt::WA_DontCreateNativeAncestors);
    const bool siblings_stay = QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    notice_->setAttribute(Qt::WA_NativeWindow);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, siblings_stay);
    auto* timer = new QTimer(notice_);
    timer->setObjectName("whiteboardNoticeTimer");
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, notice_, &QWidget::hide);
  }
  notice_->setText(text);
  notice_->setFixedWidth(std::max(40, std::min(top->width() - 8, kNoticeWidth)));
  notice_->adjustSize();
  // Beside the pointer, inside the window.
  const QPoint at = top->mapFromGlobal(global) + QPoint(12, 16);
  notice_->move(std::clamp(at.x(), 4, std::max(4, top->width() - notice_->width() - 4)),
                std::clamp(at.y(), 4, std::max(4, top->height() - notice_->height() - 4)));
  notice_->show();
  notice_->raise();
  if (auto* timer = notice_->findChild<QTimer*>("whiteboardNoticeTimer"))
    timer->start(Timing::current().whiteboardNotice);
}

bool MeetingModes::refusedAway(bool board) {
  if (!away_ && !(board && !Sdk().EWBCanReachRoom())) return false;
  ZVLog_Printf(0, "MeetingModes: refused while the room cannot be reached");
  if (board_) tellOnWhiteboard(LibText(kAwayNotice), board_->mapToGlobal(board_->rect().center()));
  return true;
}

bool MeetingModes::refusedWithoutRight() {
  if (mayDraw_ != false) return false;
  ZVLog_Printf(0, "MeetingModes: refused without the right to draw");
  if (board_) tellOnWhiteboard(drawReason_, board_->mapToGlobal(board_->rect().center()));
  return true;
}

void MeetingModes::meetingStateSeg(int segment) {
  if (refusedAway(false)) {
    // The segment clicked shows the room's mode again, not the wish.
    if (QAbstractButton* other = mainSegmented_->button(1 - segment)) other->setChecked(true);
    return;
  }
  ISdk& sdk = Sdk();
  if (segment == 0) {
    sdk.SetAdminMode(true);
    sdk.SetSpeakFreeMode(false);
  } else if (segment == 1) {
    sdk.SetAdminMode(false);
    sdk.SetSpeakFreeMode(true);
  } else {
    return;
  }
  ZVLog_Printf(0, "主控君：%d", sdk.IsAdminMode() ? 1 : 0);
  ZVLog_Printf(0, "自由君：%d", sdk.IsSpeakFreeMode() ? 1 : 0);
}

void MeetingModes::OnCastMyAudio(QAbstractButton* button) {
  ISdk& sdk = Sdk();
  sdk.StartCastAudio(button != nullptr && button->isChecked());
  shareMyVoiceBtn_->setChecked(sdk.IsCastAudio());
}

void MeetingModes::OnCastMyVideo(QAbstractButton* button) {
  ISdk& sdk = Sdk();
  sdk.StartCastVideo(button != nullptr && button->isChecked(), 0);
  shareMyVideoBtn_->setChecked(sdk.IsCastVideo(0));
}

void MeetingModes::shareSoundsOnOffMe() {
  if (refusedAway(false)) return;
  shareMyVoiceBtn_->setChecked(!shareMyVoiceBtn_->isChecked());
  OnCastMyAudio(shareMyVoiceBtn_);
}

void MeetingModes::shareVideoOnOffMe() {
  if (refusedAway(false)) return;
  ISdk& sdk = Sdk();
  if (sdk.IsSpeakFreeMode() && !sdk.IsMeSpeaker()) return;
  shareMyVideoBtn_->setChecked(!shareMyVideoBtn_->isChecked());
  OnCastMyVideo(shareMyVideoBtn_);
}

void MeetingModes::whiteOnOff() {
  if (refusedAway(false)) return;
  ISdk& sdk = Sdk();
  const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo();
  if (me && (me->dwStatus & ST_WB) != 0) sdk.SetUserPower(me->dwUserID, ST_WB, false);
}

void MeetingModes::releaseOneEWB() {
  if (refusedAway(true) || refusedWithoutRight()) return;
  Sdk().EWBUndo();
  tellIfOnlyBeforeReturn();
}

void MeetingModes::releaseEWB() {
  if (refusedAway(true) || refusedWithoutRight()) return;
  ISdk& sdk = Sdk();
  for (int i = 0; i < kUndoAll; ++i) sdk.EWBUndo();
  tellIfOnlyBeforeReturn();
}

void MeetingModes::tellIfOnlyBeforeReturn() {
  if (!Sdk().EWBOnlyOwnBeforeReturn()) return;
  ZVLog_Printf(0, "MeetingModes: the page holds only drawings of mine from before the meeting service came back");
  if (board_) tellOnWhiteboard(LibText(kBeforeReturnNotice), board_->mapToGlobal(board_->rect().center()));
}

void MeetingModes::comboBoxSelectionDidChange(QComboBox* box) {
  const int index = box->currentIndex();
  if (box == whiteColorC_) {
    if (const std::optional<PenColor> c = PenColorAt(index)) {
      Sdk().EWBSetColor(c->red, c->green, c->blue, c->alpha);
      ZVLog_Printf(0, "%s", c->log);
      StoreIndex(Settings::kWhiteColor, index);
    }
  } else if (box == whiteLineC_) {
    if (const std::optional<PenLine> l = PenLineAt(index)) {
      Sdk().EWBSetLine(l->width);
      ZVLog_Printf(0, "%s", l->log);
      StoreIndex(Settings::kWhiteLine, index);
    }
  }
}

void MeetingModes::openOptions() {
  if (!options_) {
    // A window of its own that closes with the room window.
    auto* host = qobject_cast<QWidget*>(parent());
    options_ = new ZVOptions(host != nullptr ? host->window() : nullptr);
    options_->setWindowFlag(Qt::Window);
    options_->setAttribute(Qt::WA_DeleteOnClose);
  }
  options_->show();
  options_->raise();
  options_->activateWindow();
}

void MeetingModes::OnAdminModeChanged(uint8_t admin_mode) {
  if (admin_mode == 0) return;
  const std::optional<ZVSDK_UserInfo> me = Sdk().GetMeInfo();
  if (me && ChairOrAssistant(me->nUserType)) return;
  if (shareMyVoiceBtn_->isChecked()) OnCastMyAudio(nullptr);
  if (shareMyVideoBtn_->isChecked()) OnCastMyVideo(nullptr);
}

void MeetingModes::OnStatusChanged(uint32_t bits, uint8_t set) {
  ZVLog_Printf(0, "%d", set);
  if ((bits & ST_VIDEOCAST) != 0) shareMyVideoBtn_->setChecked(set != 0);
  if ((bits & ST_VOICECAST) != 0) shareMyVoiceBtn_->setChecked(set != 0);
  if ((bits & ST_WB) != 0) testBtn_->setChecked(set == 0);
}
