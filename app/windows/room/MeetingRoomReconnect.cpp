// The meeting room window while the SDK brings a lost session back: the
// notice bar over the video area, the member list kept greyed as the room
// last was, my own casts resumed once the room is entered again, and the
// window's end when the SDK gives up (told on a notice first to a guest).
//
// The SDK's lost-session events reach every window; the room window acts
// on a room entry or a refusal only between a loss and the end of it, so
// the first entry (which opened the window) and the refusals of joins
// elsewhere pass it by.
#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QTime>
#include <QWindow>

#include <optional>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/AppText.h"
#include "app/ISdk.h"
#include "app/ReconnectText.h"
#include "app/windows/room/GuestNotices.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MemberList.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// The sub-code of a loss the session re-attaches: a lost link.
constexpr int32_t kLostLink = 1;

}  // namespace

void MeetingRoomWindow::listenForReconnection(AppEvents& events, QObject* link) {
  connect(&events, &AppEvents::OnLinkDown, link, [this] { OnLinkDown(); });
  connect(&events, &AppEvents::OnLinkBack, link, [this] { OnLinkBack(); });
  connect(&events, &AppEvents::OnReconnecting, link, [this](int32_t sub_code) { OnReconnecting(sub_code); });
  connect(&events, &AppEvents::OnReconnectWait, link,
          [this](uint32_t wait_ms, int32_t code) { OnReconnectWait(wait_ms, code); });
  connect(&events, &AppEvents::OnLoginRoomOK, link, [this] { OnRoomEntered(); });
  connect(&events, &AppEvents::OnLoginError, link, [this](int32_t code) { OnReconnectFailed(code); });
}

void MeetingRoomWindow::buildReconnectNotice() {
  reconnectNotice_ = new QLabel(veryBigvIEW_);
  reconnectNotice_->setObjectName("reconnectNotice");
  reconnectNotice_->setAlignment(Qt::AlignCenter);
  reconnectNotice_->setMargin(6);
  reconnectNotice_->setAutoFillBackground(true);
  // Amber with dark text: read as a warning over any picture.
  QPalette palette = reconnectNotice_->palette();
  palette.setColor(QPalette::Window, QColor(255, 204, 0));
  palette.setColor(QPalette::WindowText, Qt::black);
  reconnectNotice_->setPalette(palette);
  // The remote videos are native windows, which stack above every widget
  // that is not; the notice gets a native window of its own, so raising it
  // puts it above them.  Neither its ancestors nor its siblings become
  // native (Qt's default for a native child makes its siblings native, and
  // they their ancestors): the rest of the window stays one raster surface
  // and the notice's window sits beside the videos', in the top-level one.
  reconnectNotice_->setAttribute(Qt::WA_DontCreateNativeAncestors);
  const bool siblings_stay = QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
  reconnectNotice_->setAttribute(Qt::WA_NativeWindow);
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, siblings_stay);
  reconnectNotice_->hide();
}

void MeetingRoomWindow::rememberOwnCasts() {
  ISdk& sdk = Sdk();
  castingVoice_ = sdk.IsCastAudio();
  castingVideo_ = sdk.IsCastVideo(0);
  if (const std::optional<ZVSDK_UserInfo> me = sdk.GetMeInfo()) statusHeld_ = me->dwStatus;
}

void MeetingRoomWindow::OnLinkDown() {
  if (left_ || removed_ || away_) return;
  goAway(kLostLink);
  showNotice(0);
}

void MeetingRoomWindow::OnLinkBack() {
  if (left_ || removed_ || !away_ || relogin_) return;
  ZVLog_Printf(0, "MeetingRoomWindow: the link came back");
  comeBack(false);
  f5theMeetingState();
}

void MeetingRoomWindow::goAway(int32_t sub_code) {
  away_ = true;
  relogin_ = false;
  missedTold_ = false;
  // A cast the SDK still runs counts; one it has already stopped for the
  // loss is known from the last refresh.
  ISdk& sdk = Sdk();
  castingVoice_ = castingVoice_ || sdk.IsCastAudio();
  castingVideo_ = castingVideo_ || sdk.IsCastVideo(0);
  members_->setAway(true);
  modes_->setAway(true);
  chat_->setAway(true);
  ZVLog_Printf(0, "MeetingRoomWindow: session lost (%d); voice %d, camera %d to resume", sub_code,
               castingVoice_ ? 1 : 0, castingVideo_ ? 1 : 0);
}

void MeetingRoomWindow::showNotice(uint32_t next_try_ms) {
  reconnectNotice_->setText(ReconnectingText(TextTable::kLib, next_try_ms, QTime::currentTime()));
  placeVideoArea();
  reconnectNotice_->show();
  // Above the videos' windows, also one made since the last time: through
  // the notice's own window, since QWidget::raise skips a widget that is
  // already the last of its siblings.
  if (QWindow* window = reconnectNotice_->windowHandle()) window->raise();
}

void MeetingRoomWindow::reloginStarts() {
  if (relogin_) return;
  relogin_ = true;
  // The old session's streams end with it; without this a view would keep
  // its last frame and, its member still listed in the SDK, never be
  // announced again when his cast comes back.
  Sdk().StopAllRVideo();
}

void MeetingRoomWindow::OnReconnecting(int32_t sub_code) {
  if (left_ || removed_) return;
  if (!away_) goAway(sub_code);
  reloginStarts();
  showNotice(0);
}

void MeetingRoomWindow::OnReconnectWait(uint32_t wait_ms, int32_t code) {
  if (left_ || removed_) return;
  if (!away_) goAway(-1);
  reloginStarts();
  ZVLog_Printf(0, "MeetingRoomWindow: an attempt failed (%d); the next in %u ms", code, wait_ms);
  showNotice(wait_ms);
}

void MeetingRoomWindow::OnRoomEntered() {
  if (!away_ || left_) return;
  // The refresh takes the new session's bits: the old ones first.
  const uint32_t held = statusHeld_;
  comeBack(true);
  // A server that took my place back has told what it could not keep (it
  // comes before the room's entry, on the same connection); one that did
  // not (it came back itself, or my place ended meanwhile) leaves lines
  // sent to me meanwhile unknown.
  if (!missedTold_) chat_->tellLinesMayBeMissing();
  // The list and controls from the new session at once.
  f5theMeetingState();
  // After the refresh, whose own notice of a lost drawing right this one
  // replaces with the reason.
  if (const std::optional<ZVSDK_UserInfo> me = Sdk().GetMeInfo()) modes_->tellLostGrants(held, me->dwStatus);
}

void MeetingRoomWindow::endAway() {
  away_ = false;
  relogin_ = false;
  reconnectNotice_->hide();
  members_->setAway(false);
  modes_->setAway(false);
  chat_->setAway(false);
}

void MeetingRoomWindow::removedFromRoom() {
  removed_ = true;
  if (!away_) return;
  // The removal box tells the end of the meeting: nothing behind it says
  // the client is still trying, and the lists are no longer kept as the
  // room last was.
  endAway();
  ZVLog_Printf(0, "MeetingRoomWindow: put out of the room while away; the loss ends");
}

void MeetingRoomWindow::comeBack(bool resume) {
  endAway();
  ZVLog_Printf(0, "MeetingRoomWindow: in the room again");
  // A re-attached link kept the session, my casts with it.  The new
  // session's room knows nothing of them: each one I had is started again,
  // after a stop where the SDK still runs it, so the room hears of it.
  ISdk& sdk = Sdk();
  if (resume && castingVoice_) {
    if (sdk.IsCastAudio()) (void)sdk.StartCastAudio(false);
    (void)sdk.StartCastAudio(true);
  }
  if (resume && castingVideo_) {
    if (sdk.IsCastVideo(0)) (void)sdk.StartCastVideo(false, 0);
    (void)sdk.StartCastVideo(true, 0);
  }
}

void MeetingRoomWindow::OnChatLinesMissed(uint32_t count) {
  if (away_) missedTold_ = true;
  chat_->OnChatLinesMissed(count);
}

void MeetingRoomWindow::OnReconnectFailed(int32_t code) {
  if (!away_ || left_) return;
  ZVLog_Printf(0, "MeetingRoomWindow: the session did not come back (%d); the room window closes", code);
  AppEvents* events = AppContext::current().events;
  // The main window is told before the leave brings it back.
  if (events != nullptr) emit events->roomLost(code);
  away_ = false;
  if (guest_) {
    // No main window says it for a guest, and the application ends with
    // its last window: the room stays as it last was, under the notice,
    // until he has read why.
    stopRefreshTimer();
    reconnectNotice_->hide();
    if (ShowSessionEndedNotice(this, code) != nullptr) return;
  }
  close();
}
