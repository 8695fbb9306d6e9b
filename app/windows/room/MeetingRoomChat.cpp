// The meeting room window's chat: the target list, the chat lines and
// controls, and the SDK's chat callbacks.
#include "app/windows/room/MeetingRoomWindow.h"

void MeetingRoomWindow::initChatArray() {}

void MeetingRoomWindow::initChatView() {}

void MeetingRoomWindow::initChat() {}

void MeetingRoomWindow::chatOnUserLogin(uint32_t) {}

void MeetingRoomWindow::chatOnUserLogout(uint32_t, std::optional<int>) {}

void MeetingRoomWindow::chatOnRcvChat(const I_ChatFrame*) {}

void MeetingRoomWindow::chatOnUserStatusChanged(uint32_t, uint32_t, uint8_t) {}
