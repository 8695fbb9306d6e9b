/*
 * Turns the core's protocol status events and in-room data packets into messages for the main
 * controller, and keeps the room's shared flags in step with them. initWithGlobal registers
 * CMainWndMsg_StatusCallback and CMainWndMsg_TutorCallback with this object as their user pointer,
 * and they forward to OnProtocolStatusCB and OnTutorCB. The status path switches on the low 16
 * bits of the event code. The data path finds a row by channel in FindChannelRow and calls that
 * row's member handler. Commands that change room state pass SenderMayCommand first, and room
 * status words go through ApplyRoomStatusWord into the kRoomStatusRows table, which sets room
 * flags, my own rights bits and mode messages.
 */
#include "sdk/facade/CMainWndMsg.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVLog.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalClassStatus.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalOtherMode.h"
#include "sdk/core/CGlobalRecords.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalStatus.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/facade/CMsgObj.h"

#ifndef ZV_PROJECT_VERSION
// A build without a version definition reports "Ver0" from VersionText.
#define ZV_PROJECT_VERSION "0"
#endif

namespace {

// In-room data channels this translator acts on.
constexpr uint16_t kChWhiteboard = 1;
constexpr uint16_t kChVideoCast = 8;
constexpr uint16_t kChDataView = 10;
constexpr uint16_t kChVoiceCast = 13;
constexpr uint16_t kChMonVideo = 14;
constexpr uint16_t kChCamera = 15;
constexpr uint16_t kChDataView17 = 17;
constexpr uint16_t kChDataView18 = 18;
constexpr uint16_t kChAdminMode = 20;
constexpr uint16_t kChClassStarted = 37;
constexpr uint16_t kChSpeaker = 38;
constexpr uint16_t kChSpeakFree = 39;
constexpr uint16_t kChFileServers = 247;

// Whiteboard sub-command of a page rotation.
constexpr uint16_t kWhiteboardRotation = 7;

// Status events of the session (and the core) that have an action here.
constexpr uint32_t kEvServiceCommon = 97;
// These are compared with the sub-code, the high half of the status code: 10 turns a mould's
// combined stream on or off, and 7 ends a removed mould.
constexpr uint32_t kMouldStream = 10;  // event 82 sub-codes
constexpr uint32_t kMouldRemoved = 7;
// Reset posts kZVMsgCommon with 0; the stream sub-code is parsed field by field in OnRcvCommon.
constexpr uint32_t kCommonReset = 0x23;  // event 97 sub-codes
constexpr uint32_t kCommonStream = 0x24;

// A room status word is valid only with bit 31 set.

void LogShort(const char* what, uint32_t source_id, uint32_t length) {
  // Each packet too short for its fields is logged here with its source and length and then
  // ignored; status events pass 0 as the source because they carry none.
  ZVLog_Printf(0, "CMainWndMsg: %s from user[%u] of %u bytes dropped", what, source_id, length);
}

// One row of the room status word: its bit, its room flag, its log line,
// and for rights rows my own status bit, for mode rows the message.
struct RoomStatusRow {
  // Mask tested against the incoming word, and for rights rows against my own status bits as well.
  uint32_t bit;
  // Member pointer into CGlobalRoomFlags, applied to g->room in ResetClassStatus.
  std::atomic<uint8_t> CGlobalRoomFlags::*flag;
  const char* log;  // null: stored without a line
  bool inverted;    // the flag is 1 while the bit is clear
  bool right;       // my status bit of the same mask follows the flag
  // Sent with SendMessageAndNotify, and only when the row's flag actually changed.
  int32_t message;  // 0: none
};

// Rows are applied in order. The row without a log line is stored for every word; the others act
// only when their flag changes. Example: SpeakFreeMode is inverted, so a word with
// kCGlobalRoomNotSpeakFree clear stores 1.
const RoomStatusRow kRoomStatusRows[] = {
    {kCGlobalRoomAllowRecord, &CGlobalRoomFlags::AllowRecord, "RoomStatus AllowRecord %d", false, true, 0},
    {kCGlobalRoomAllowWB, &CGlobalRoomFlags::AllowWB, "RoomStatus AllowWB %d", false, true, 0},
    {kCGlobalRoomBanP2P, &CGlobalRoomFlags::BanP2P, "RoomStatus BanP2P %d", false, true, 0},
    {kCGlobalRoomBanSendFile, &CGlobalRoomFlags::BanSendFile, "RoomStatus BanSendFile %d", false, true, 0},
    {kCGlobalRoomBanText, &CGlobalRoomFlags::BanText, "RoomStatus BanText %d", false, true, 0},
    {kCGlobalRoomBanHandup, &CGlobalRoomFlags::BanHandup, "RoomStatus BanHandup %d", false, false, 0},
    {kCGlobalRoomStuRcvTxt, &CGlobalRoomFlags::StuRcvTxt, "RoomStatus StuRcvTxt %d", false, false, 0},
    {kCGlobalRoomBit0x80, &CGlobalRoomFlags::status_bit_0x80, nullptr, false, false, 0},
    {kCGlobalRoomAdminMode, &CGlobalRoomFlags::AdminMode, "RoomStatus AdminMode %d", false, false, kZVMsgAdminMode},
    {kCGlobalRoomNotSpeakFree, &CGlobalRoomFlags::SpeakFreeMode, "RoomStatus SpeakFreeMode %d", true, false,
     kZVMsgSpeakFreeMode},
    {kCGlobalRoomGroupDiscuss, &CGlobalRoomFlags::GroupDiscussMode, "RoomStatus GroupDiscussMode %d", false, false,
     kZVMsgGroupDiscussMode},
    {kCGlobalRoomVoiceStimulated, &CGlobalRoomFlags::VoiceStimulated, "RoomStatus VoiceStimulated %d", false, false, 0},
    {kCGlobalRoomStartClass, &CGlobalRoomFlags::StartClass, "RoomStatus StartClass %d", false, false, 0},
};

}  // namespace

// Only stores the two pointers; the callbacks are registered by initWithGlobal.
CMainWndMsg::CMainWndMsg(CGlobal* global, IZVMainController* controller)
    : m_pGlobal(global), m_pMainController(controller) {}

// With a null global the object comes back unregistered, and both of its entry points then return
// at once because m_pGlobal is null.
std::unique_ptr<CMainWndMsg> CMainWndMsg::initWithGlobal(CGlobal* g, IZVMainController* controller) {
  auto msg = std::make_unique<CMainWndMsg>(g, controller);
  if (g == nullptr) return msg;
  // The raw pointer is handed to the core as the callback user value, so the returned object must
  // outlive these registrations.
  CGlobal_SetProtocolStatusCallback(g, &CMainWndMsg_StatusCallback, msg.get());
  CGlobal_SetTutorCallback(g, &CMainWndMsg_TutorCallback, msg.get());
  CGlobal_RegisterTutorChannels(g);
  g->codec_clsid[8] = CLSID_ZVVideoCodec2396;   // encoder of codec 3
  g->codec_clsid[9] = CLSID_ZVVideoCodec2198;   // encoder of codec 0x10003
  g->codec_clsid[10] = CLSID_ZVVideoCodec2797;  // decoder of codec 3
  CGlobal_InitCodecTables(g);
  (void)CGlobal_ResetAudioED(g);
  (void)msg->CreateAudioDev();
  CGlobal_SetOwnUserTypeEx(g, GetDeviceType());
  return msg;
}

// Passes this object and the audio device class to the core and returns the core's result
// unchanged.
int CMainWndMsg::CreateAudioDev() { return CGlobal_CreateAudioDev(m_pGlobal, this, &CLSID_ZVOSXAudioDevice); }

int32_t CMainWndMsg::ResultCode() { return CGlobal_GetResult(m_pGlobal); }

uint32_t CMainWndMsg::MyUserID() { return CGlobal_OwnUserID(m_pGlobal); }

// ---------------------------------------------------------------- status events

uint32_t CMainWndMsg::OnProtocolStatusCB(uint32_t code, const void* data, uint32_t length, uint32_t core_value) {
  // Returning core_value leaves the core's own answer in place whenever this translator has
  // nothing to add.
  if (m_pGlobal == nullptr) return core_value;
  // The code packs the event in its low 16 bits and a sub-code in its high 16 bits: 0x000A0052
  // gives event 0x52 with sub-code 10.
  StatusEvent ev{code & 0xFFFF, code >> 16, data, static_cast<const uint8_t*>(data), length};
  // A null buffer counts as empty, so each byte reader below sees length 0 and fails its first
  // read instead of dereferencing null.
  if (ev.bytes == nullptr) ev.length = 0;
  switch (ev.event) {
    case kCGlobalEventUserIn:
    case kCGlobalEventUserOut:
      OnMemberEvent(ev);
      break;
    case kCGlobalEventRoomLogin:
    case kCGlobalEventRoomList:
    case kCGlobalEventShowRoomList:
    case kCGlobalEventUserListDone:
      OnRoomEntryEvent(ev);
      break;
    case kCGlobalEventDetectLink:
    case kCGlobalEventUserStatusApplied:
      OnStatusWordEvent(ev);
      break;
    case kCGlobalEventKickout:
      OnKickoutEvent(ev);
      break;
    case kCGlobalEventMultiCmd:
      OnMouldStream(ev.sub_code, ev.bytes, ev.length);
      break;
    case kEvServiceCommon:
      OnRcvCommon(ev.sub_code, ev.bytes, ev.length);
      break;
    case kCGlobalEventUpdateInfo:
      // The update-info event alone answers 1 instead of the core's value.
      return 1;
    case kCGlobalEventChatLine:
    case kCGlobalEventChatMissed:
      OnChatEvent(ev);
      break;
    case kCGlobalEventBoardRefused:
      OnBoardRefusedEvent(ev);
      break;
    case kCGlobalEventLinkDown:
    case kCGlobalEventLinkBack:
    case kCGlobalEventReconnect:
    case kCGlobalEventReconnectWait:
    case kCGlobalEventReconnectEnded:
      OnConnectionEvent(ev);
      break;
    case kCGlobalEventLoginRefused:
    case kCGlobalEventMasterLogin:
      OnLoginEvent(ev);
      break;
    default:
      break;
  }
  return core_value;
}

void CMainWndMsg::OnMemberEvent(const StatusEvent& ev) {
  // These events carry the user's listed record, not bytes.
  const std::optional<uint32_t> id = CGlobal_ListedUserID(m_pGlobal, ev.data);
  // A record that has left the list yields no id, so the event is dropped rather than posted with
  // a wrong user.
  if (!id) {
    ZVLog_Printf(0, "CMainWndMsg: user event %u for a record no longer listed, dropped", ev.event);
    return;
  }
  // The one handler serves both events; only the message number differs.
  m_pMainController->PostMessageAndNotify(ev.event == kCGlobalEventUserIn ? kZVMsgUserLogin : kZVMsgUserLogout, *id, 0);
}

void CMainWndMsg::OnRoomEntryEvent(const StatusEvent& ev) {
  switch (ev.event) {
    case kCGlobalEventRoomLogin:
      // Posted before the flag is set, so 1007 (posted once the flag is
      // seen) always follows 1005 on the main queue.
      m_pMainController->PostMessageAndNotify(kZVMsgLoginRoom, ResultCode(), 0);
      // The flag arms the single kZVMsgRoomEntered post made in the user-list-done case.
      m_bInitMainView.store(1);
      break;
    case kCGlobalEventRoomList:
      // The core decides: it enters the listed room, or raises
      // kCGlobalEventShowRoomList.
      CGlobal_AutoEnterRoom(m_pGlobal);
      break;
    case kCGlobalEventShowRoomList:
      m_pMainController->PostMessageAndNotify(kZVMsgRoomList, ResultCode(), 0);
      break;
    case kCGlobalEventUserListDone: {
      // Entry counts as complete only when the core has no users still pending.
      const int pending = CGlobal_GetPendingUserCount(m_pGlobal);
      uint8_t expected = 1;
      // compare_exchange clears the flag in the same step that tests it, so of several list-done
      // events after one room login, only the first with nothing pending posts kZVMsgRoomEntered.
      if (pending == 0 && m_bInitMainView.compare_exchange_strong(expected, 0)) {
        m_pMainController->PostMessageAndNotify(kZVMsgRoomEntered, 0, 0);
      }
      break;
    }
    default:
      break;
  }
}

void CMainWndMsg::OnStatusWordEvent(const StatusEvent& ev) {
  if (ev.event == kCGlobalEventDetectLink) {
    // An empty payload carries no word and is skipped without a log line, while a payload of 1 to
    // 3 bytes is logged as short.
    if (ev.length == 0) return;
    ZVByteReader r(ev.bytes, ev.length);
    const uint32_t word = r.GetU32();
    if (!r.Ok()) {
      LogShort("link detection room status", 0, ev.length);
      return;
    }
    RcvDetectLinkRoomStatus(word);
    return;
  }
  // The core applied the bits already; this is its notice of what changed
  // (event 20 itself needs nothing more here).
  if (ev.data != nullptr && ev.length == sizeof(CGlobalUserStatusNotice)) {
    RcvUserStatus(*static_cast<const CGlobalUserStatusNotice*>(ev.data));
  }
}

void CMainWndMsg::OnKickoutEvent(const StatusEvent& ev) {
  // The told number is the first 4 bytes; with fewer, nothing is posted.
  ZVByteReader r(ev.bytes, ev.length);
  const uint32_t told = r.GetU32();
  if (!r.Ok()) {
    LogShort("kick-out notice", 0, ev.length);
    return;
  }
  // The number told is a chair's limit time, free for him to choose: only
  // the mark the server alone sets says that another client of the account
  // took the place.
  const uint32_t reason =
      ev.sub_code == kCGlobalKickoutTakenOver ? kCGlobalKickoutSignedInElsewhere : kCGlobalKickoutByChair;
  // The reason goes in the third argument, and the told number is only logged.
  m_pMainController->PostMessageAndNotify(kZVMsgLogoutServer, 0, reason);
  ZVLog_Printf(0, "Kickout Server [%d] mark[%u]: %s", static_cast<int32_t>(told), ev.sub_code,
               reason == kCGlobalKickoutSignedInElsewhere ? "signed in elsewhere" : "kicked out");
}

void CMainWndMsg::OnChatEvent(const StatusEvent& ev) {
  if (ev.event == kCGlobalEventChatLine) {
    // The notice lives only during the call: its values go on.
    if (ev.data == nullptr || ev.length != sizeof(CGlobalChatLineNotice)) {
      LogShort("chat line notice", 0, ev.length);
      return;
    }
    const auto* notice = static_cast<const CGlobalChatLineNotice*>(ev.data);
    // The fate is passed as a signed number in the third argument.
    m_pMainController->PostMessageAndNotify(kZVMsgChatLine, notice->line, static_cast<int32_t>(notice->fate));
    return;
  }
  // Missed-lines event: the count is the first 4 bytes.
  ZVByteReader r(ev.bytes, ev.length);
  const uint32_t missed = r.GetU32();
  if (!r.Ok()) {
    LogShort("missed chat lines notice", 0, ev.length);
    return;
  }
  m_pMainController->PostMessageAndNotify(kZVMsgChatMissed, missed, 0);
}

void CMainWndMsg::OnBoardRefusedEvent(const StatusEvent& ev) {
  ZVByteReader r(ev.bytes, ev.length);
  const uint32_t member = r.GetU32();
  if (!r.Ok()) {
    LogShort("whiteboard refusal", 0, ev.length);
    return;
  }
  m_pMainController->PostMessageAndNotify(kZVMsgBoardRefused, member, 0);
}

void CMainWndMsg::OnConnectionEvent(const StatusEvent& ev) {
  switch (ev.event) {
    case kCGlobalEventLinkDown:
      m_pMainController->PostMessageAndNotify(kZVMsgLinkDown, 0, 0);
      break;
    case kCGlobalEventLinkBack:
      m_pMainController->PostMessageAndNotify(kZVMsgLinkBack, 0, 0);
      break;
    case kCGlobalEventReconnect:
      // The sub-code of the event is passed on as the message's first argument.
      m_pMainController->PostMessageAndNotify(kZVMsgReconnecting, ev.sub_code, 0);
      break;
    case kCGlobalEventReconnectWait: {
      // The record lives only during the call: its values go on.
      if (ev.data == nullptr || ev.length != sizeof(CGlobalReconnectWaitNotice)) {
        LogShort("reconnection wait notice", 0, ev.length);
        break;
      }
      const auto* notice = static_cast<const CGlobalReconnectWaitNotice*>(ev.data);
      // Both values are copied into the message before the notice goes away.
      m_pMainController->PostMessageAndNotify(kZVMsgReconnectWait, notice->wait_ms, notice->code);
      break;
    }
    case kCGlobalEventReconnectEnded: {
      // The core's re-logins met a refusal that waiting cannot change: the
      // delegate hears of it as of a refused login, once.
      ZVByteReader r(ev.bytes, ev.length);
      const uint32_t refusal = r.GetU32();
      if (!r.Ok()) {
        LogShort("reconnection end", 0, ev.length);
        break;
      }
      ZVLog_Printf(0, "Reconnection ended [%d]", static_cast<int32_t>(refusal));
      // The refusal reaches the delegate as kZVMsgLoginMaster, the same message OnLoginEvent posts
      // for a refused login.
      m_pMainController->PostMessageAndNotify(kZVMsgLoginMaster, refusal, 0);
      break;
    }
    default:
      break;
  }
}

void CMainWndMsg::OnLoginEvent(const StatusEvent& ev) {
  if (ev.event == kCGlobalEventLoginRefused) {
    ZVByteReader r(ev.bytes, ev.length);
    const uint32_t refusal = r.GetU32();
    if (!r.Ok()) {
      LogShort("login refusal", 0, ev.length);
      return;
    }
    m_pMainController->PostMessageAndNotify(kZVMsgLoginMaster, refusal, 0);
    return;
  }
  // Master login: the result is read from the core, not from the event bytes.
  const int32_t result = ResultCode();
  ZVLog_Printf(0, "Loing master res:%d \n", result);
  m_pMainController->PostMessageAndNotify(kZVMsgLoginMaster, result, 0);
}

void CMainWndMsg::OnMouldStream(uint32_t sub_code, const uint8_t* data, uint32_t length) {
  CGlobal* g = m_pGlobal;
  if (sub_code == kMouldStream) {
    ZVByteReader r(data, length);
    // The first 4 bytes are skipped, and the mould number and its on/off byte follow, so a notice
    // needs at least 6 bytes.
    r.Skip(4);
    const uint8_t mould = r.GetU8();
    const uint8_t on = r.GetU8();
    if (!r.Ok()) {
      LogShort("mould stream notice", 0, length);
      return;
    }
    // Picks the mould's stream that fits the configured receive width; a negative result means
    // none fits.
    const int32_t stream = CGlobal_GetMouldStream(g, mould, static_cast<uint32_t>(g->RcvVideoMaxSizeWidth));
    if (stream < 0) {
      // Without a stream that fits there is no channel to ask for; -1
      // would stand for every channel of the combined stream.
      ZVLog_Printf(0, "CMainWndMsg: mould[%u] has no stream within width %d, ignored", mould, g->RcvVideoMaxSizeWidth);
      return;
    }
    // The channel holds the stream in its low byte and the mould above it: mould 3 with stream 1
    // gives 0x301, as long as the stream is below 256.
    const int32_t channel = stream | (static_cast<int32_t>(mould) << 8);
    if (on != 0) {
      CGlobal_AddVideoUser(m_pGlobal, kZVCombinedStreamUser, channel);
    } else {
      // Removing the channel yields the list's mark, and the end notice carries it, so a later
      // restart of the same channel is not ended by this notice.
      const uint32_t mark = CGlobal_DelVideoUser(m_pGlobal, kZVCombinedStreamUser, channel);
      CGlobal_NoteEndRcvVideo(m_pGlobal, kZVCombinedStreamUser, static_cast<uint32_t>(channel), mark);
      m_pMainController->SendMessageAndNotify(kZVMsgEndRcvVideo, kZVCombinedStreamUser, static_cast<uint32_t>(channel));
    }
    // The view request goes to the core for both on and off, after the local list has been
    // updated.
    CGlobal_SendViewUserVideo(g, kZVCombinedStreamUser, static_cast<uint32_t>(channel), on);
  } else if (sub_code == kMouldRemoved) {
    ZVByteReader r(data, length);
    r.Skip(4);
    const uint8_t mould = r.GetU8();
    if (!r.Ok()) {
      LogShort("mould removal notice", 0, length);
      return;
    }
    // A removed mould has no single channel: the mould number with kCGlobalEndRcvMouldFlag names
    // it, and the current generation mark goes along because nothing was taken from the list here.
    CGlobal_NoteEndRcvVideo(m_pGlobal, kZVCombinedStreamUser, mould | kCGlobalEndRcvMouldFlag,
                            CGlobal_VideoGenerationMark(m_pGlobal));
    m_pMainController->PostMessageAndNotify(kZVMsgEndRcvVideo, kZVCombinedStreamUser, mould | kCGlobalEndRcvMouldFlag);
  }
}

// A change to my own bits posts the bits and whether they were set; each other user in the notice
// gets a post of its own with the bits.
void CMainWndMsg::RcvUserStatus(const CGlobalUserStatusNotice& notice) {
  if (notice.mine) m_pMainController->PostMessageAndNotify(kZVMsgStatusChanged, notice.bits, notice.set);
  for (uint32_t id : notice.users) m_pMainController->PostMessageAndNotify(kZVMsgUserStatusChanged, id, notice.bits);
}

void CMainWndMsg::OnRcvCommon(uint32_t sub_code, const uint8_t* data, uint32_t length) {
  if (sub_code == kCommonReset) {
    m_pMainController->PostMessageAndNotify(kZVMsgCommon, 0, 0);
    return;
  }
  if (sub_code != kCommonStream) return;
  // n ids of 4 bytes, then m pairs of 8 bytes lie between the fields:
  // skips grow with counts from the packet, 64-bit, checked by the reader.
  ZVByteReader r(data, length);
  // Layout: 14 skipped bytes, a count n and n ids, a count m and m 8-byte pairs, 4 more bytes,
  // then the word and a flag byte. Example: n = 2 and m = 1 put the word at 14+4+8+4+8+4 = 42 and
  // need 47 bytes.
  r.Skip(14);
  const uint32_t n = r.GetU32();
  r.Skip(static_cast<uint64_t>(n) * 4);
  const uint32_t m = r.GetU32();
  r.Skip(static_cast<uint64_t>(m) * 8 + 4);
  const uint32_t w = r.GetU32();
  const uint8_t flag = r.GetU8();
  if (!r.Ok()) return LogShort("common message", 0, length);
  // Only a word whose bits 16 to 19 equal 1 and whose second byte is command 0x2D or 0x33 is
  // posted, with the flag byte.
  const uint32_t command = (w >> 8) & 0xFF;
  if ((w & 0xF0000) == 0x10000 && (command == 0x2D || command == 0x33)) {
    m_pMainController->PostMessageAndNotify(kZVMsgCommon, 1, flag);
  }
}

// ---------------------------------------------------------------- room status

void CMainWndMsg::RcvDetectLinkRoomStatus(uint32_t word) { ApplyRoomStatusWord(word, true); }

void CMainWndMsg::ApplyRoomStatusWord(uint32_t word, bool from_link_detection) {
  CGlobal* g = m_pGlobal;
  // An invalid word changes nothing, not even the stored word.
  if ((word & kCGlobalRoomWordValid) == 0) return;
  // The core stores the word and returns the word to apply, or nothing when there is nothing to
  // apply; the third argument is false only for link detection.
  const std::optional<uint32_t> stored = CGlobal_StoreRoomStatusWord(g, word, !from_link_detection);
  if (!stored) return;
  word = *stored;
  if (from_link_detection) ZVLog_Printf(0, "DETECTLINK Change Status [%X]", word);
  // 2 is passed as the sub-command, which ResetClassStatus does not read.
  ResetClassStatus(word, 2);
}

void CMainWndMsg::ResetClassStatus(uint32_t word, uint32_t sub_command) {
  (void)sub_command;
  CGlobal* g = m_pGlobal;
  // Without my own record, my bits and my id count as 0, so each rights row whose flag turns on
  // lands in set_mask.
  const std::optional<CGlobalUserInfo> me = CGlobal_GetMeInfo(g);
  const uint32_t my_bits = me ? me->dwStatus : 0;
  const uint32_t my_id = me ? me->dwUserID : 0;
  uint32_t set_mask = 0;
  uint32_t clear_mask = 0;
  for (const RoomStatusRow& row : kRoomStatusRows) {
    const bool bit_on = (word & row.bit) != 0;
    // The flag is the bit, flipped for inverted rows: a set bit on an inverted row gives 0.
    const uint8_t flag = (bit_on != row.inverted) ? 1 : 0;
    std::atomic<uint8_t>& stored = g->room.*row.flag;
    // The unlogged row is stored for every word and never reaches the rights or message steps.
    if (row.log == nullptr) {
      stored.store(flag);
      continue;
    }
    // An unchanged flag does nothing further, so repeating a word posts no messages and changes no
    // rights.
    if (stored.load() == flag) continue;
    stored.store(flag);
    ZVLog_Printf(0, row.log, flag);
    // For a rights row, my own bit is brought into line with the new flag: AllowWB turning on
    // while my AllowWB bit is clear adds that bit to set_mask.
    if (row.right && ((my_bits & row.bit) != 0) != (flag != 0)) {
      (flag != 0 ? set_mask : clear_mask) |= row.bit;
    }
    if (row.message != 0) m_pMainController->SendMessageAndNotify(row.message, 0, 0);
  }
  // Set and clear bits are gathered first, so the core is called at most twice per word, once for
  // each direction.
  if (set_mask != 0) CGlobal_SetUserStatus(g, my_id, set_mask, 1);
  if (clear_mask != 0) CGlobal_SetUserStatus(g, my_id, clear_mask, 0);
}

// ---------------------------------------------------------------- in-room data

bool CMainWndMsg::SenderMayCommand(uint32_t source_id, bool speaker_passes, const char* what) {
  // The core's mode-sender test comes first. The speaker test counts only where the caller allows
  // it, and a refusal is logged with what was asked.
  if (CGlobal_IsModeSenderAllowed(m_pGlobal, source_id)) return true;
  if (speaker_passes && CGlobal_IsUserSpeaker(m_pGlobal, source_id) != 0) return true;
  ZVLog_Printf(0, "CMainWndMsg: %s from user[%u] without the right dropped", what, source_id);
  return false;
}

void CMainWndMsg::OnWhiteboardChannel(const TutorPacket& p) {
  // Only the rotation sub-command is acted on; all other whiteboard traffic passes through
  // untouched.
  if (p.sub != kWhiteboardRotation) return;
  ZVByteReader r(p.data, p.length);
  const uint8_t kind = r.GetU8();
  const uint8_t rotation = r.GetU8();
  if (!r.Ok()) return LogShort("whiteboard rotation", p.source_id, p.length);
  // Kinds above 1 are read but not posted.
  if (kind <= 1) m_pMainController->PostMessageAndNotify(kZVMsgEWBData, rotation, kZVEWBRotation);
}

void CMainWndMsg::OnVideoCastChannel(const TutorPacket& p) { OnVideoCast(p.source_id, p.sub, p.data, p.length); }

void CMainWndMsg::OnDataViewChannel(const TutorPacket& p) {
  // Sub 1 shows the screen; any other sub shows the whiteboard.
  m_pMainController->PostMessageAndNotify(kZVMsgShowDataView, p.sub == 1 ? kZVDataViewScreen : kZVDataViewWhiteboard,
                                          0);
}

void CMainWndMsg::OnDataView17Channel(const TutorPacket&) {
  // Channel 17 always shows the whiteboard, whatever its sub or payload.
  m_pMainController->PostMessageAndNotify(kZVMsgShowDataView, kZVDataViewWhiteboard, 0);
}

void CMainWndMsg::OnDataView18Channel(const TutorPacket& p) {
  ZVByteReader r(p.data, p.length);
  const uint8_t on = r.GetU8();
  if (!r.Ok()) return LogShort("data view switch", p.source_id, p.length);
  // A first byte other than 1 ends the packet without a log line. Only after that is the type byte
  // needed, and type 2 picks the screen.
  if (on != 1) return;
  const uint8_t type = r.GetU8();
  if (!r.Ok()) return LogShort("data view switch", p.source_id, p.length);
  m_pMainController->PostMessageAndNotify(kZVMsgShowDataView, type == 2 ? kZVDataViewScreen : kZVDataViewWhiteboard, 0);
}

void CMainWndMsg::OnVoiceCastChannel(const TutorPacket& p) {
  if (!SenderMayCommand(p.source_id, true, "voice cast request")) return;
  // A request for the voice-cast state already in place is not posted again.
  if (p.sub == CGlobal_IsVocCast(m_pGlobal)) return;
  m_pMainController->PostMessageAndNotify(kZVMsgStartAudio, p.source_id, p.sub);
}

void CMainWndMsg::OnMonVideoChannel(const TutorPacket& p) { OnMonitorVideo(p.source_id, p.sub, p.data, p.length); }

void CMainWndMsg::OnCameraChannel(const TutorPacket& p) {
  if (!SenderMayCommand(p.source_id, true, "camera command")) return;
  // The sub is passed through as the camera command.
  m_pMainController->PostMessageAndNotify(kZVMsgStartVideo, 0, p.sub);
}

void CMainWndMsg::OnAdminModeChannel(const TutorPacket& p) {
  if (!SenderMayCommand(p.source_id, false, "admin mode")) return;
  // A sub of 2 or more is lowered by 2, while the post reports only whether the sub is above 1:
  // sub 1 stores 1 and posts 0, sub 3 stores 1 and posts 1.
  const uint8_t mode = static_cast<uint8_t>(p.sub < 2 ? p.sub : p.sub - 2);
  // An unchanged mode posts nothing.
  if (mode == m_pGlobal->room.AdminMode.load()) return;
  m_pGlobal->room.AdminMode.store(mode);
  m_pMainController->PostMessageAndNotify(kZVMsgAdminMode, p.sub > 1 ? 1 : 0, 0);
}

void CMainWndMsg::OnClassStartedChannel(const TutorPacket& p) {
  m_pGlobal->room.StartClass.store(static_cast<uint8_t>(p.sub));
}

void CMainWndMsg::OnSpeakerChannel(const TutorPacket& p) {
  if (!SenderMayCommand(p.source_id, false, "speaker command")) return;
  m_pMainController->PostMessageAndNotify(kZVMsgSetAsSpeaker, 0, p.sub);
}

void CMainWndMsg::OnSpeakFreeChannel(const TutorPacket& p) {
  if (!SenderMayCommand(p.source_id, false, "speak-free mode")) return;
  // The mode is stored and posted for every accepted packet, whether it changed or not.
  m_pGlobal->room.SpeakFreeMode.store(static_cast<uint8_t>(p.sub));
  m_pMainController->PostMessageAndNotify(kZVMsgSpeakFreeMode, 0, 0);
}

void CMainWndMsg::OnOtherModeChannel(const TutorPacket& p) { RcvOtherMode(p.data, p.length, p.source_id, p.sub); }

void CMainWndMsg::OnFileServersChannel(const TutorPacket& p) {
  // My own list, echoed back to me, is ignored.
  if (p.source_id != MyUserID()) RcvTchFileServerList(p.source_id, p.data, p.length);
}

// One row per channel of the in-room data table; a channel without a row
// needs nothing here.
const CMainWndMsg::ChannelRow* CMainWndMsg::FindChannelRow(uint16_t channel) {
  // Searched linearly, and the first row whose channel matches wins.
  static constexpr ChannelRow kRows[] = {
      {kChWhiteboard, "whiteboard", &CMainWndMsg::OnWhiteboardChannel},
      {kChVideoCast, "video cast", &CMainWndMsg::OnVideoCastChannel},
      {kChDataView, "data view", &CMainWndMsg::OnDataViewChannel},
      {kChDataView17, "whiteboard view", &CMainWndMsg::OnDataView17Channel},
      {kChDataView18, "data view switch", &CMainWndMsg::OnDataView18Channel},
      {kChVoiceCast, "voice cast", &CMainWndMsg::OnVoiceCastChannel},
      {kChMonVideo, "monitor video", &CMainWndMsg::OnMonVideoChannel},
      {kChCamera, "camera", &CMainWndMsg::OnCameraChannel},
      {kChAdminMode, "admin mode", &CMainWndMsg::OnAdminModeChannel},
      {kChClassStarted, "class started", &CMainWndMsg::OnClassStartedChannel},
      {kChSpeaker, "speaker", &CMainWndMsg::OnSpeakerChannel},
      {kChSpeakFree, "speak-free mode", &CMainWndMsg::OnSpeakFreeChannel},
      {static_cast<uint16_t>(kCGlobalChannelOtherMode), "other mode", &CMainWndMsg::OnOtherModeChannel},
      {kChFileServers, "file servers", &CMainWndMsg::OnFileServersChannel},
  };
  for (const ChannelRow& row : kRows) {
    if (row.channel == channel) return &row;
  }
  return nullptr;
}

int CMainWndMsg::OnTutorCB(uint32_t source_id, uint16_t channel, uint16_t sub, const uint8_t* data, uint32_t length,
                           void* socket) {
  (void)socket;
  // Returns 1 whether or not any handler took the packet.
  if (m_pGlobal == nullptr) return 1;
  // Null data is read as zero bytes, so handlers see only the length check fail.
  if (data == nullptr) length = 0;
  if (const ChannelRow* row = FindChannelRow(channel)) (this->*row->handle)(TutorPacket{source_id, sub, data, length});
  return 1;
}

void CMainWndMsg::OnVideoCast(uint32_t source_id, uint16_t sub, const uint8_t* data, uint32_t length) {
  ZVByteReader r(data, length);
  // Every sub starts with a 4-byte channel, so a shorter packet is dropped before its sub is
  // looked at.
  const auto channel = static_cast<int32_t>(r.GetU32());
  if (!r.Ok()) return LogShort("video cast notice", source_id, length);
  ZVLog_Printf(0, "TUT_VIDEOCAST[%d] User[%u-%d]", sub, source_id, channel);
  auto stop = [&] {
    // The end reaches the main thread later, when the stream may have
    // started again: it takes the list's mark along (CGlobalVideoRcv.h).
    const uint32_t mark = CGlobal_DelVideoUser(m_pGlobal, source_id, channel);
    CGlobal_NoteEndRcvVideo(m_pGlobal, source_id, static_cast<uint32_t>(channel), mark);
    m_pMainController->PostMessageAndNotify(kZVMsgEndRcvVideo, source_id, static_cast<uint32_t>(channel));
  };
  switch (sub) {
    // Sub 0 stops my viewing of that channel; sub 1 adds it to the list without a message.
    case 0:
      stop();
      break;
    case 1:
      CGlobal_AddVideoUser(m_pGlobal, source_id, channel);
      break;
    case 3: {
      const uint8_t to_cast = r.GetU8();
      if (!r.Ok()) return LogShort("video cast notice", source_id, length);
      // The byte is read before the sender test, so a short packet is logged as short even from a
      // sender without the right.
      if (!SenderMayCommand(source_id, false, "camera cast change")) return;
      m_pMainController->SVideoCastAndViewChange(source_id, to_cast);
      break;
    }
    case 4: {
      const uint32_t viewer = r.GetU32();
      if (!r.Ok()) return LogShort("video cast notice", source_id, length);
      if (viewer != MyUserID()) stop();
      break;
    }
    case 5: {
      const uint32_t count = r.GetU32();
      // The count is checked against the bytes left before the loop, so a count of 1,000,000 in a
      // 20-byte packet is refused instead of read; the 64-bit product cannot overflow.
      if (!r.Ok() || static_cast<uint64_t>(count) * 4 > r.Remaining()) {
        return LogShort("video cast viewer list", source_id, length);
      }
      const uint32_t me = MyUserID();
      for (uint32_t i = 0; i < count; ++i) {
        // Finding my id anywhere in the list keeps the stream.
        if (r.GetU32() == me) return;
      }
      stop();
      break;
    }
    default:
      break;
  }
}

void CMainWndMsg::OnMonitorVideo(uint32_t source_id, uint16_t sub, const uint8_t* data, uint32_t length) {
  ZVLog_Printf(0, "Somebody[%d] TUT_MONVIDEO [%d] ", static_cast<int32_t>(source_id), sub);
  if (sub == 0) {
    // Sub 0 asks the main thread to start video for the sender.
    m_pMainController->PostMessageAndNotify(kZVMsgStartVideo, source_id, 0);
  } else if (sub == 1) {
    // Width and height take two bytes each, so 4 bytes are required.
    if (length < 4) return LogShort("monitor video request", source_id, length);
    ZVByteReader r(data, length);
    const uint16_t width = r.GetU16();
    const uint16_t height = r.GetU16();
    m_pMainController->SVideoUserViewVideo(source_id, width, height);
  } else if (sub == 6) {
    // The payload holds three 4-byte fields: kind, old channel and new channel.
    if (length < 12) return LogShort("monitor video channel change", source_id, length);
    ZVByteReader r(data, length);
    const uint32_t kind = r.GetU32();
    const auto old_channel = static_cast<int32_t>(r.GetU32());
    const auto new_channel = static_cast<int32_t>(r.GetU32());
    // A caster moves a stream of his that I view; a move of one I do not
    // view would have me view, and ask for, whatever channel a member
    // names, once per packet.
    if ((kind == 0 || kind == 2) && !CGlobal_FindVideoUser(m_pGlobal, source_id, old_channel)) {
      ZVLog_Printf(0, "CMainWndMsg: channel move %d -> %d from user[%u] for a stream not viewed, dropped", old_channel,
                   new_channel, source_id);
      return;
    }
    // Kind 2 drops the old channel and asks the main thread to view the new one. Kind 0 swaps the
    // channels in the list with no message, and other kinds do nothing.
    if (kind == 2) {
      ZVLog_Printf(0, "Ack SecondStream Channel[%d -> %d]", old_channel, new_channel);
      CGlobal_DelVideoUser(m_pGlobal, source_id, old_channel);
      m_pMainController->PostMessageAndNotify(kZVMsgViewUserVideo, source_id, static_cast<uint32_t>(new_channel));
    } else if (kind == 0) {
      CGlobal_DelVideoUser(m_pGlobal, source_id, old_channel);
      CGlobal_AddVideoUser(m_pGlobal, source_id, new_channel);
    }
  }
}

void CMainWndMsg::RcvTchFileServerList(uint32_t source_id, const uint8_t* data, uint32_t length) {
  // The core takes the list only from a chair, an assistant or a type-15
  // user; the source goes with it for that test.
  CGlobal_RcvTchFileServerList(m_pGlobal, source_id, data, length);
}

// ---------------------------------------------------------------- other mode

void CMainWndMsg::RcvOtherMode(const uint8_t* data, uint32_t length, uint32_t user_id, uint16_t sub_command) {
  (void)sub_command;
  CGlobal* g = m_pGlobal;
  const std::optional<CGlobalOtherMode> m = CGlobal_ReadOtherMode(data, length);
  // A record that cannot be read at all is logged and dropped, while one that is read but
  // incomplete still carries its op.
  if (!m) return LogShort("other mode", user_id, length);
  // A member's video devices have the core as their one owner: it queued
  // them before the record reached here and applies them at its next
  // video-status tick (with a wait for a member not listed yet).  Writing
  // them here too would store them twice.
  if (m->op == kCGlobalOtherModeVideoStatus) {
    if (!m->complete) LogShort("other mode 6", user_id, length);
    return;
  }
  // Each op other than video status is logged before any test.
  ZVLog_Printf(0, "RcvOtherMode Optr[%d]", m->op);
  // What changes the room's state here needs a sender who may change it.
  switch (m->op) {
    case kCGlobalOtherModeBanText:
    case kCGlobalOtherModeVoice:
    case kCGlobalOtherModeGroupDiscuss:
    case kCGlobalOtherModeStuRcvTxt:
    case kCGlobalOtherModeClassStatusNotice:
    case kCGlobalOtherModeClassStatusAnswer:
    case kCGlobalOtherModeAudioHalfMode:
      // The sender test comes before the completeness check, so a truncated packet from a member
      // without the right is logged as a refusal, not as short.
      if (!SenderMayCommand(user_id, false, "other mode")) return;
      break;
    default:
      break;
  }
  if (!m->complete) {
    const bool room_status = m->op == kCGlobalOtherModeClassStatusNotice || m->op == kCGlobalOtherModeClassStatusAnswer;
    const std::string what = room_status ? "other mode room status" : "other mode " + std::to_string(m->op);
    return LogShort(what.c_str(), user_id, length);
  }
  switch (m->op) {
    case kCGlobalOtherModeBanText:
      // BanText and StuRcvTxt are stored without a message, while GroupDiscussMode posts only when
      // it changes.
      g->room.BanText.store(m->value);
      break;
    case kCGlobalOtherModeVoice:
      // The core's dispatcher owns this flag: it has stored it (and switched
      // voice activation) before the packet reached this translator.
      break;
    case kCGlobalOtherModeGroupDiscuss:
      if (m->value != g->room.GroupDiscussMode.load()) {
        g->room.GroupDiscussMode.store(m->value);
        m_pMainController->PostMessageAndNotify(kZVMsgGroupDiscussMode, 0, 0);
      }
      break;
    case kCGlobalOtherModeStuRcvTxt:
      g->room.StuRcvTxt.store(m->value);
      break;
    case kCGlobalOtherModeClassStatusNotice:
    case kCGlobalOtherModeClassStatusAnswer:
      // Both class-status ops apply the word they carry as not coming from link detection.
      ApplyRoomStatusWord(m->room_status, false);
      break;
    case kCGlobalOtherModeVersion:
      // A nonzero value asks for the version, and the answer goes to that user alone.
      if (m->value != 0) SendVersion(user_id);
      break;
    case kCGlobalOtherModeRestore:
      RestoreLastStatus(user_id, m->value);
      break;
    case kCGlobalOtherModeAudioHalfMode:
      // Half mode is taken only when the value is 0.
      if (m->value == 0) g->aud.half_mode = m->half_mode;
      break;
    default:
      break;
  }
}

std::string CMainWndMsg::VersionText() {
  struct utsname names {};
  // If uname fails, the machine name is empty, which gives "Ver0 [ ]" in a build without a
  // version.
  const char* machine = uname(&names) == 0 ? names.machine : "";
  char text[256] = {};
  // snprintf cuts the text to 255 characters and always terminates it.
  snprintf(text, sizeof text, "Ver%s [%s ]", ZV_PROJECT_VERSION, machine);
  return text;
}

void CMainWndMsg::SendVersion(uint32_t user_id) {
  const std::string text = VersionText();
  ZVByteAppender body;
  // The body is the op byte, a 0 byte, the text length in 4 bytes, then the text without a
  // terminator.
  body.U8(kCGlobalOtherModeVersion);
  body.U8(0);
  body.U32(static_cast<uint32_t>(text.size()));
  body.Bytes(text.data(), text.size());
  CGlobal_SendToUser(m_pGlobal, user_id, kCGlobalCmdOtherModeData, body.b);
}

void CMainWndMsg::RestoreLastStatus(uint32_t user_id, uint8_t sub_command) {
  CGlobal* g = m_pGlobal;
  // Requests from myself are ignored, and so are users the core has no record of.
  if (user_id == MyUserID()) return;
  const std::optional<CGlobalUserInfo> u = CGlobal_GetUserInfo(g, user_id);
  if (!u) return;
  const int32_t type = u->nUserType;
  ZVLog_Printf(0, "RestoreLastStatus UID[%d], User[%X]", static_cast<int32_t>(user_id), static_cast<uint32_t>(type));
  // Subs 3 and 4 resend the room state to that user. Sub 3 adds the admin, speak-free and
  // group-discuss modes; both add voice stimulation and class start only when set, and then the
  // class status.
  if (sub_command == 3 || sub_command == 4) {
    const CGlobalRoomFlags& room = g->room;
    if (sub_command == 3) {
      // The command carries the admin mode in its low bit.
      CGlobal_SendToUser(g, user_id, kZVCmdAdminMode | (room.AdminMode.load() != 0 ? 1 : 0));
      CGlobal_SendToUser(g, user_id, kZVCmdSpeakFree | room.SpeakFreeMode.load());
      CGlobal_SendOtherMode(g, user_id, kCGlobalOtherModeGroupDiscuss, room.GroupDiscussMode.load());
    }
    if (room.VoiceStimulated.load() != 0)
      CGlobal_SendOtherMode(g, user_id, kCGlobalOtherModeVoice, room.VoiceStimulated.load());
    if (room.StartClass.load() != 0) CGlobal_SendToUser(g, user_id, kZVCmdClassStarted);
    CGlobal_SendClassStatus(g, user_id, 1);
  }
  // Video state is restored for every user type except 10, whatever the sub-command.
  if (type != 10) m_pMainController->VideoRestoreLastStatus(user_id);
}

// ---------------------------------------------------------------- callbacks

int CMainWndMsg_StatusCallback(uint32_t code, void* data, uint32_t length, void* user, int32_t core_value) {
  // user is the object pointer given at registration; without one, the core's value passes back
  // unchanged.
  auto* self = static_cast<CMainWndMsg*>(user);
  if (self == nullptr) return core_value;
  return static_cast<int>(self->OnProtocolStatusCB(code, data, length, static_cast<uint32_t>(core_value)));
}

int CMainWndMsg_TutorCallback(uint32_t source_id, uint32_t channel, uint32_t sub_command, const uint8_t* data,
                              uint32_t length, void* socket, void* user) {
  auto* self = static_cast<CMainWndMsg*>(user);
  // Returns 0 in every case, so OnTutorCB's own result is not passed on.
  if (self == nullptr) return 0;
  // Channel and sub-command are cut to 16 bits: a channel of 0x10001 would be looked up as channel
  // 1.
  self->OnTutorCB(source_id, static_cast<uint16_t>(channel), static_cast<uint16_t>(sub_command), data, length, socket);
  return 0;
}
