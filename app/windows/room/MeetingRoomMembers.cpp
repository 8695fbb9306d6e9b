// The meeting room window's member list: loading, the member table's
// tracking, the own portrait, the member-row notifications and the SDK's
// member callbacks.
#include "app/windows/room/MeetingRoomWindow.h"

void MeetingRoomWindow::loadMemberList() {}

void MeetingRoomWindow::installMemberTracking() {}

void MeetingRoomWindow::showOwnPortrait() {}

void MeetingRoomWindow::observeMemberRowNotifications() {}

void MeetingRoomWindow::membersOnUserLogin(uint32_t) {}

std::optional<int> MeetingRoomWindow::membersOnUserLogout(uint32_t) { return std::nullopt; }

void MeetingRoomWindow::membersOnUserStatusChanged(uint32_t, uint32_t, uint8_t) {}
