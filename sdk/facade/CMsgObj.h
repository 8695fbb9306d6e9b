// The facade message: one engine event on its way to the main thread, where
// dARazaravARA::On_ZV_MSG_CB turns it into a handler call.  The numbers and
// what wParam and lParam carry for each are listed with the dispatch table
// in dARazaravARA.cpp.
//
// Threads: made on the engine thread that raises the event, read on the
// main thread.  A pointer parameter is valid only while its sender waits,
// which is why every such message is sent waiting (bSendMsg 1).
#pragma once

#include <cstdint>

struct CMsgObj {
  int32_t nMsg = 0;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
  // 1: the sender waits until the main thread has handled the message.
  char bSendMsg = 0;
};

// The notifications of the hand-off: every message, and a device
// interruption (its payload an int).
inline constexpr char kZVMsgNotification[] = "ZOVANTI_MSG_IOS";
inline constexpr char kZVDevInterruptNotification[] = "ZOVANTI_MSG_DEV_INTERRUPT";

// Message numbers.
// A lost session: a re-login starts (wParam: the sub-code of the loss, 0
// server logout, 1 lost link, 2 new login needed); a re-login failed and
// the next waits (wParam: the wait in ms, lParam: the failure's code).
inline constexpr int32_t kZVMsgReconnecting = 1001;
inline constexpr int32_t kZVMsgReconnectWait = 1003;
// The room link is lost and the session re-attaches it; it is back.
inline constexpr int32_t kZVMsgLinkDown = 1010;
inline constexpr int32_t kZVMsgLinkBack = 1011;
// One of my chat lines did not reach the room or waits for its member
// (wParam the line's number, lParam its CGlobalChatFate); chat lines meant
// for me that the server could not keep (wParam the count).
inline constexpr int32_t kZVMsgChatLine = 1106;
inline constexpr int32_t kZVMsgChatMissed = 1107;
inline constexpr int32_t kZVMsgLoginMaster = 1004;
inline constexpr int32_t kZVMsgLoginRoom = 1005;
inline constexpr int32_t kZVMsgRoomList = 1006;
inline constexpr int32_t kZVMsgRoomEntered = 1007;
inline constexpr int32_t kZVMsgUserLogin = 1008;
inline constexpr int32_t kZVMsgUserLogout = 1009;
inline constexpr int32_t kZVMsgEWBData = 2004;
inline constexpr int32_t kZVMsgScreenData = 2005;
inline constexpr int32_t kZVMsgDownloadOK = 2006;
inline constexpr int32_t kZVMsgCreateRVideoView = 2007;
inline constexpr int32_t kZVMsgChatData = 2008;
inline constexpr int32_t kZVMsgStartVideo = 2009;
inline constexpr int32_t kZVMsgAdminMode = 2010;
inline constexpr int32_t kZVMsgSpeakFreeMode = 2011;
inline constexpr int32_t kZVMsgGroupDiscussMode = 2012;
inline constexpr int32_t kZVMsgEndRcvVideo = 2013;
inline constexpr int32_t kZVMsgStatusChanged = 2014;
inline constexpr int32_t kZVMsgShowDataView = 2016;
inline constexpr int32_t kZVMsgSetAsSpeaker = 2017;
inline constexpr int32_t kZVMsgLogoutServer = 2018;
inline constexpr int32_t kZVMsgStartAudio = 2019;
inline constexpr int32_t kZVMsgViewUserVideo = 2020;
inline constexpr int32_t kZVMsgUserStatusChanged = 2027;
inline constexpr int32_t kZVMsgDeviceInterrupted = 2028;
inline constexpr int32_t kZVMsgCommon = 2030;
// A member's whiteboard records are no longer kept (wParam: his user id).
inline constexpr int32_t kZVMsgBoardRefused = 2031;

// 2004's lParam: a drawing record, or a page rotation in wParam.
inline constexpr intptr_t kZVEWBDrawRecord = 0;
inline constexpr intptr_t kZVEWBRotation = 1;
// 2016's and OnChangeShowDataView's data view types.
inline constexpr int32_t kZVDataViewWhiteboard = 1;
inline constexpr int32_t kZVDataViewScreen = 2;
