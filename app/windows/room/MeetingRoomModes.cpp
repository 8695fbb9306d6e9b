// The meeting room window's modes, own controls and leaving: the button
// images, the whiteboard pen, the one-second refresh, the SDK's mode
// callbacks and the leave sequence.
#include "app/windows/room/MeetingRoomWindow.h"

void MeetingRoomWindow::setOwnButtonImages() {}

void MeetingRoomWindow::yinliang() {}

void MeetingRoomWindow::initWhite() {}

void MeetingRoomWindow::hideWhiteboardButton() {}

void MeetingRoomWindow::f5theMeetingState() {}

void MeetingRoomWindow::modesOnAdminModeChanged(uint8_t) {}

void MeetingRoomWindow::modesOnSpeakFreeModeChanged(uint8_t) {}

void MeetingRoomWindow::modesOnStatusChanged(uint32_t, uint8_t) {}

void MeetingRoomWindow::stopAction() { stopRefreshTimer(); }
