// The meeting room window's member list: loading, the own portrait, the
// member-row notifications and the SDK's member callbacks, all handed to
// MemberList; and the two room events that end something the window
// shows (ExitMeeting, OnStopRcvVideo).
#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QStyle>

#include "app/AppContext.h"
#include "app/ISdk.h"
#include "app/windows/room/ExitMeetingNotice.h"
#include "app/windows/room/MeetingRoomWindow.h"
#include "app/windows/room/MemberList.h"
#include "app/windows/room/StoppedVideoViews.h"
#include "app/windows/room/ZVMeetingContactCellView.h"
#include "sdk/facade/ZVRView.h"

void MeetingRoomWindow::loadMemberList() {
  members_ = new MemberList(memberArea_);
  stoppedViews_ = new StoppedVideoViews(this);
  // The own portrait beside the search field, the table under them.
  auto* top = new QHBoxLayout;
  top->addWidget(members_->portraitView());
  members_->portraitView()->setFixedSize(32, 32);
  top->addWidget(members_->searchField(), 1);
  auto* layout = qobject_cast<QBoxLayout*>(memberArea_->layout());
  layout->addLayout(top);
  layout->addWidget(members_->contactTableView(), 1);
  // Wide enough for a whole row beside the table's scroll bar.
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  memberArea_->setFixedWidth(ZVMeetingContactCellView::kWidth + scrollBar +
                             2 * members_->contactTableView()->frameWidth());
  members_->load();
}

// The rights menu is made at the right-click for the row under the
// pointer: nothing follows the pointer.
void MeetingRoomWindow::installMemberTracking() {}

void MeetingRoomWindow::showOwnPortrait() { members_->showOwnPortrait(); }

void MeetingRoomWindow::observeMemberRowNotifications() { members_->observeRowNotifications(); }

void MeetingRoomWindow::membersOnUserLogin(uint32_t user_id) { members_->OnUserLogin(user_id); }

std::optional<int> MeetingRoomWindow::membersOnUserLogout(uint32_t user_id) { return members_->OnUserLogout(user_id); }

void MeetingRoomWindow::membersOnUserStatusChanged(uint32_t user_id, uint32_t bits, uint8_t) {
  members_->OnUserStatusChanged(user_id, bits);
}

void MeetingRoomWindow::membersRefill() { members_->refill(); }

void MeetingRoomWindow::ExitMeeting(int32_t code) {
  if (code == kExitKickedOut) removedFromRoom();
  if (isVisible()) ShowExitMeetingNotice(this, code, kickOutReason_);
}

void MeetingRoomWindow::OnStopRcvVideo(uint32_t, int32_t, int32_t view_index) { membersOnStopRcvVideo(view_index); }

namespace {

// The widget of a remote view the SDK holds already; RVideoCreate would
// make the next one, so indexes past the last are not asked for.
QWidget* ExistingRemoteView(ISdk& sdk, const QList<QPointer<QWidget>>& known, int32_t index) {
  if (index < 0) return nullptr;
  ZVRView* view = sdk.RVideoCreate(index);
  auto* widget = view != nullptr ? static_cast<QWidget*>(view->NativeView()) : nullptr;
  return known.contains(QPointer<QWidget>(widget)) ? widget : nullptr;
}

}  // namespace

void MeetingRoomWindow::membersOnStartRcvVideo(int32_t view_index) {
  stoppedViews_->start(ExistingRemoteView(Sdk(), remoteViews_, view_index));
}

void MeetingRoomWindow::membersOnStopRcvVideo(int32_t view_index) {
  stoppedViews_->stop(ExistingRemoteView(Sdk(), remoteViews_, view_index));
}
