// The meeting room window's modes, own controls and leaving: the button
// images, the whiteboard pen, the one-second refresh, the SDK's mode
// callbacks and the leave sequence.  The controls' work is MeetingModes';
// the window places them in the control area, refreshes the member list
// and the chat's targets with them, and leaves the room when it closes.
#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include "app/AppContext.h"
#include "app/AppEvents.h"
#include "app/ISdk.h"
#include "app/Timing.h"
#include "app/windows/room/FlowRow.h"
#include "app/windows/room/MeetingChat.h"
#include "app/windows/room/MeetingModes.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "av_com/comHelper/ZVLog.h"

namespace {

// A push button of the control row as wide as its text and icon need.  The
// style's floor of 80 pixels a button would make the row, and with it the
// room window, wider than a 1280-pixel screen.
void FitToContents(QAbstractButton* button) {
  const QStyle* style = button->style();
  int content = button->fontMetrics().horizontalAdvance(button->text());
  if (!button->icon().isNull()) content += button->iconSize().width() + 4;
  const int frame = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                         style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
  button->setMinimumWidth(std::min(button->sizeHint().width(), content + frame));
}

}  // namespace

void MeetingRoomWindow::setOwnButtonImages() {
  modes_ = new MeetingModes(controlArea_, ENG_);
  if (auto* layout = dynamic_cast<FlowRow*>(controlArea_->layout())) {
    for (QAbstractButton* segment : modes_->mainSegmented()->buttons()) layout->addWidget(segment);
    layout->addWidget(modes_->shareMyVoiceBtn());
    layout->addWidget(modes_->shareMyVideoBtn());
    layout->addWidget(modes_->testBtn());
    layout->addWidget(modes_->userName(), 1);
    layout->addWidget(modes_->whiteColorC());
    layout->addWidget(modes_->whiteLineC());
    layout->addWidget(modes_->releaseOneEWBBtn());
    layout->addWidget(modes_->releaseEWBBtn());
    layout->addWidget(modes_->optionsBtn());
  }
  modes_->setOwnButtonImages();
  for (QAbstractButton* button : controlArea_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    FitToContents(button);
  }
}

void MeetingRoomWindow::yinliang() { modes_->yinliang(); }

void MeetingRoomWindow::initWhite() { modes_->initWhite(); }

void MeetingRoomWindow::hideWhiteboardButton() { modes_->hideWhiteboardButton(); }

void MeetingRoomWindow::f5theMeetingState() {
  if (left_) return;
  // While the session is away the SDK has no room to tell of: what the
  // window shows stays as the room last was.
  if (away_) return;
  rememberOwnCasts();
  modes_->refresh();
  // The chat's targets follow the refilled list (MemberList::usersChanged).
  membersRefill();
}

void MeetingRoomWindow::modesOnAdminModeChanged(uint8_t admin_mode) {
  modes_->OnAdminModeChanged(admin_mode);
  f5theMeetingState();
}

// The mode segment shows the new mode at the next refresh.
void MeetingRoomWindow::modesOnSpeakFreeModeChanged(uint8_t) {}

void MeetingRoomWindow::modesOnStatusChanged(uint32_t bits, uint8_t set) { modes_->OnStatusChanged(bits, set); }

void MeetingRoomWindow::stopAction() {
  stopRefreshTimer();
  if (left_) return;
  left_ = true;
  AppContext& context = AppContext::current();
  emit context.events->logoutRoomOK();
  context.sdk->LogoutServer();
  // The room's events end here, after the leave's own ExitMeeting.
  stopListeningToSdk();
  releaseSdkViews();
  ZVLog_Printf(0, "MeetingRoomWindow: left the room");
  // The window is gone by then: the application carries the last step.
  const QPointer<AppEvents> events(context.events);
  QTimer::singleShot(Timing::current().zoomWindow, qApp, [events] {
    if (events) emit events->zoomwindow();
  });
}
