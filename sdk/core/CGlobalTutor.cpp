/*
 * Routes the room's tutor-channel packets to the core's handlers: whiteboard, voice, screen,
 * remote control, video configuration, other mode, chat and video. Afterwards it records them when
 * recording is on and passes them to the facade's forward. The board, screen and chat receivers
 * are created under receiver_lock on first use and kept on the record. Chat packets become frames
 * stamped with the sender as he is listed now. Video-status records are queued and later applied
 * to the user list by CGlobal_UserVideoStatusAt. Recording goes through an installed hook when one
 * is set, otherwise through a recorder made by CGlobal_StartRecord.
 */
#include "sdk/core/CGlobalTutor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/files/CZVCRecord_C.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/vidcodec/CZVScreenDec_C.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVChatWire.h"
#include "av_com/protocol/ZVMStatus.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "sdk/core/CGlobalAudio.h"
#include "sdk/core/CGlobalBoardMembers.h"
#include "sdk/core/CGlobalChatSeen.h"
#include "sdk/core/CGlobalChatText.h"
#include "sdk/core/CGlobalDownload.h"
#include "sdk/core/CGlobalEvents.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalUserInfo.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalVideoRcv.h"
#include "sdk/core/CZVScrCapEncSend.h"

namespace {

// Created once under receiver_lock, so two receive workers cannot build two decoders. It stays
// null, and the screen packet goes to no decoder, while the registry or codec table is missing.
CZVScreenDec_C* ScreenReceiver(CGlobal* g) {
  std::scoped_lock lock(g->receiver_lock);
  if (g->screen_receiver == nullptr && g->registry != nullptr && g->screen_codecs != nullptr) {
    g->screen_receiver = CZVScreenDec_Create(g->registry, g->screen_codecs, &CGlobal_OnScreenFrame, g);
  }
  return g->screen_receiver;
}

// Unlike the screen decoder, this receiver is created even without a registry.
CGlobalHtmlRcv* HtmlReceiver(CGlobal* g) {
  std::scoped_lock lock(g->receiver_lock);
  if (g->html_receiver == nullptr) {
    g->html_receiver = new CGlobalHtmlRcv{&CGlobal_OnChatFrame, g, g->registry, I_ChatFrame{}};
  }
  return g->html_receiver;
}

// Only reads the recorder: CGlobal_StartRecord creates it, so this returns null until recording
// has been started once.
CZVCRecord_C* Recorder(CGlobal* g) {
  std::scoped_lock lock(g->receiver_lock);
  return g->recorder;
}

}  // namespace

// ---------------------------------------------------------------- dispatch

int CGlobal_OnTutorData(uint32_t source_id, uint32_t channel_word, const uint8_t* data, uint32_t length, void* socket,
                        void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr) return 0;
  // A null payload counts as empty, so no handler is given a nonzero length with no bytes behind
  // it.
  if (data == nullptr) length = 0;
  // The low 16 bits are the channel and the high 16 the sub-command; for example, word 0x00030001
  // is channel 1, sub-command 3.
  const uint32_t channel = channel_word & 0xFFFF;
  const uint32_t sub = channel_word >> 16;
  bool video_taken = false;
  switch (channel) {
    case kCGlobalChannelWhiteboard:
      if (CZVEWBData_C* ewb = CGlobal_CreateEWBDataRcv(g)) {
        // A room's board can come as one list of hundreds of thousands of
        // records: a quit or a leave must not wait for all of them.
        ewb->EWBRcvData(source_id, data, length, sub, [g] { return SZVProtocolAM_ReceiveStopping(g->protocol); });
      }
      break;
    case kCGlobalChannelVoice:
      // Only the low four bits of the sub-command reach the audio path.
      CGlobal_OnRcvAudioData(g, source_id, data, length, sub & 15);
      break;
    case kCGlobalChannelScreen:
      if (CZVScreenDec_C* screen = ScreenReceiver(g)) {
        CZVScreenDec_InputData(screen, source_id, data, static_cast<int32_t>(length), 0);
      }
      break;
    case kCGlobalChannelRemoteControl:
      CGlobal_ScreenRcvRemoteControl(g, source_id, data, length);
      break;
    case kCGlobalChannelVideoConfig:
      CGlobal_OnVideoConfigAsk(g, source_id, data, length);
      break;
    case kCGlobalChannelOtherMode:
      CGlobal_OnOtherMode(g, source_id, data, length);
      break;
    case kCGlobalChannelChat:
      // A line the room brings again (after a re-attach, or once this
      // client caught up) is shown once: by its number in the room.
      if (const std::optional<uint32_t> number = ZVChat_Number(data, length);
          number && g->chat_seen != nullptr && !g->chat_seen->First(source_id, *number)) {
        ZVLog_Printf(0, "Chat line %u of user[%u] taken before; dropped", *number, source_id);
        // The repeated line counts as consumed, since its length is returned, and it reaches
        // neither the recorder nor the forward.
        return static_cast<int>(length);
      }
      CGlobal_HtmlRcv_Input(HtmlReceiver(g), source_id, data, length);
      break;
    case kCGlobalChannelVideo:
    case kCGlobalChannelVideo80:
      // With a facade to make its views the core binds and decodes video
      // itself; the packet goes no further.
      if (g->facade != nullptr) {
        CGlobal_OnRcvVideoPacket(g, source_id, static_cast<uint16_t>(sub), data, length);
        video_taken = true;
      }
      break;
    default:
      break;
  }
  // Recording sees every channel that has a tag, video the core took included, before the forward
  // is decided.
  if (CGlobal_IsRecording(g) != 0) {
    if (const uint32_t tag = CGlobal_RecordTagOf(channel, sub)) {
      CGlobal_RecordData(g, tag, 0, data, static_cast<int32_t>(length), 0, 0);
    }
  }
  // Without a forward, or when the core decoded the video itself, the full length is reported as
  // taken.
  if (g->tutor_forward == nullptr || video_taken) return static_cast<int>(length);
  // The forward gets the channel and sub-command split apart, not the packed word.
  return g->tutor_forward(source_id, channel, sub, data, length, socket, g->tutor_forward_user);
}

// Each channel of kCGlobalTutorChannels is routed to CGlobal_OnTutorData with the record as user
// data; without a protocol object nothing is registered.
void CGlobal_RegisterTutorChannels(CGlobal* g) {
  if (g == nullptr || g->protocol == nullptr) return;
  for (int32_t channel : kCGlobalTutorChannels) {
    SZVProtocolAM_RegisterTutorCallback(g->protocol, kZVTutorOwnerCore, channel, &CGlobal_OnTutorData, g);
  }
}

// ---------------------------------------------------------------- receivers

CZVEWBData_C* CGlobal_CreateEWBDataRcv(CGlobal* g) {
  if (g == nullptr) return nullptr;
  std::scoped_lock lock(g->receiver_lock);
  // Created once under receiver_lock, so concurrent whiteboard packets share one board.
  if (g->ewb_receiver == nullptr) {
    auto* board = new CZVEWBData_C(g->registry, &CGlobal_OnEWBRecord, g);
    // Both set before the receive worker can see the board. A record speaks
    // for the member the server relayed it from, as the user list knows him.
    board->SetMemberOf([g](uint32_t user_id) { return CGlobal_EWB_MemberOf(g->status, user_id); });
    board->SetBoundNotice([g](uint32_t member) {
      uint32_t id = member;
      // The refused member's id enters the session's status path as the 4-byte payload of
      // kCGlobalEventBoardRefused.
      CGlobal_OnProtocolStatus(kCGlobalEventBoardRefused, &id, static_cast<uint32_t>(sizeof id), g);
    });
    g->ewb_receiver = board;
  }
  return g->ewb_receiver;
}

void CGlobal_OnEWBRecord(I_GraphDraw* change, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr || change == nullptr) return;
  // A page change names a document path whose first segment is a room id; a different room id is
  // replaced by the current room's. For example, "/812/a.png" in room 900 becomes "900/a.png",
  // because the leading slash is skipped and the rest starts at the next separator.
  if (change->type == kEWBPageChange) {
    char* name = change->page_name;
    // Writing a terminator into the last byte keeps strtoul and strcspn inside the field.
    name[sizeof change->page_name - 1] = 0;
    const char* start = name;
    if (*start == '/' || *start == '\\') ++start;
    char* end = nullptr;
    // A path with no leading number parses as room 0, so it is left unchanged only when the
    // current room is also 0.
    const unsigned long room = strtoul(start, &end, 10);
    const char* rest = start + strcspn(start, "/\\");
    uint32_t current = 0;
    if (g->status != nullptr) {
      std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
      current = g->status->CurRoom.dwRoomID;
    }
    if (room != current) {
      char renamed[sizeof change->page_name] = {};
      // snprintf cuts the rewritten path to the field's size, so the copy back cannot overrun it.
      snprintf(renamed, sizeof renamed, "%u%s", current, rest);
      memcpy(name, renamed, sizeof renamed);
    }
    // The download starts for every page change, whether or not the path was rewritten.
    CGlobal_StartDownload(g, name, 0);
  }
  // The facade sees the record after any rewrite of its page name.
  if (g->facade != nullptr) g->facade->SendMsg_EWBData(change);
}

void CGlobal_OnScreenFrame(I_SCREEN_DEC_FRAME* frame, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g != nullptr && g->facade != nullptr) g->facade->SendMsg_ScreenData(frame);
}

namespace {

// A listed user and whether another member the member list shows (online,
// of a listed type) has his display name, in one look under the lock: who
// sent a chat line, as the room listed him when it arrived.
struct ListedNow {
  CGlobalUserInfo info;
  bool namesake = false;
};

// Returns nullopt when there is no status or the sender is not listed. The sender is copied so the
// caller can use him after the lock is released.
std::optional<ListedNow> SenderNow(CGlobal* g, uint32_t user_id) {
  if (g->status == nullptr) return std::nullopt;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  const CUserList* list = g->status->pUserList;
  const ZV_USERINFO* user = CUserList_Find(list, user_id);
  if (user == nullptr) return std::nullopt;
  ListedNow now{CGlobal_UserCopy(*user, CUserList_GetPresence(list, user)), false};
  // Among the members the member list shows (online, and not of the
  // types it leaves out: 4, 15 and 32); names compared as the engine's
  // bytes, as the member list compares them.
  for (int i = 0; i < list->m_arrUsers.GetSize() && !now.namesake; ++i) {
    const auto* other = static_cast<const ZV_USERINFO*>(list->m_arrUsers.GetAt(i));
    // Skips the sender himself and offline members.
    if (other == nullptr || other->dwUserID == user_id || other->bOnline == 0) continue;
    if (other->nUserType == 4 || other->nUserType == 15 || other->nUserType == 32) continue;
    // Names are compared up to the field's size, and the loop ends at the first namesake found.
    now.namesake = strncmp(other->szNickName, user->szNickName, sizeof user->szNickName) == 0;
  }
  return now;
}

}  // namespace

void CGlobal_OnChatFrame(I_ChatFrame* frame, void* user) {
  auto* g = static_cast<CGlobal*>(user);
  if (g == nullptr || g->facade == nullptr || frame == nullptr) return;
  // Who sent it, as the room lists him now: the window shows the line
  // later, when he may have left or his id may be another's.
  frame->sender_listed = false;
  frame->sender_then = CGlobalUserInfo{};
  frame->sender_namesake = false;
  if (const std::optional<ListedNow> sender = SenderNow(g, frame->sender)) {
    frame->sender_listed = true;
    frame->sender_then = sender->info;
    frame->sender_namesake = sender->namesake;
  }
  g->facade->SendMsg_ChatData(frame);
}

// The packet holds 4 skipped bytes, a kind byte that must be 0, a 32-bit text length n, then at
// least n bytes. For example, 9 header bytes plus 5 text bytes make 14, and an n of 6 in that
// packet is dropped.
void CGlobal_HtmlRcv_Input(CGlobalHtmlRcv* receiver, uint32_t source_id, const uint8_t* data, uint32_t length) {
  if (receiver == nullptr) return;
  ZVByteReader r(data, length);
  r.Skip(4);
  const uint8_t kind = r.GetU8();
  const uint32_t n = r.GetU32();
  // Ok() is false when the 9 header bytes were not all present, which also drops the packet.
  if (!r.Ok() || kind != 0 || r.Remaining() < n) {
    ZVLog_Printf(0, "Chat packet from user[%u] of %u bytes dropped (kind %u, text %u)", source_id, length, kind, n);
    return;
  }
  const char* received = reinterpret_cast<const char*>(r.GetView(n));
  // CGlobal_ChatCutLength may shorten the text; a cut is flagged by kZVChatFrameCut in the frame's
  // reserved field.
  const size_t kept = CGlobal_ChatCutLength(received, n);
  if (kept < n) ZVLog_Printf(0, "Chat from user[%u] of %u bytes cut to %zu", source_id, n, kept);
  // A frame of its own per call: several receive workers may deliver chat.
  std::vector<char> text(kept + 1, 0);
  if (kept > 0) memcpy(text.data(), received, kept);
  I_ChatFrame frame{};
  frame.reserved = kept < n ? kZVChatFrameCut : 0;
  // The text buffer lives only until this function returns, so the frame is valid only during the
  // callback.
  frame.text = text.data();
  frame.length = static_cast<int32_t>(kept);
  frame.sender = source_id;
  if (receiver->callback != nullptr) receiver->callback(&frame, receiver->user);
}

// ---------------------------------------------------------------- modes

bool CGlobal_IsModeSenderAllowed(CGlobal* g, uint32_t source_id) {
  // Allows the server, the user himself, and listed chair, assistant or special members; an
  // unlisted sender is refused.
  if (g == nullptr || g->status == nullptr) return false;
  if (source_id == kCGlobalSourceServer) return true;
  std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
  if (source_id == g->status->MyUserInfo.dwUserID) return true;
  const ZV_USERINFO* u = CUserList_Find(g->status->pUserList, source_id);
  return u != nullptr && (u->nUserType == kZVUserTypeChair || u->nUserType == kZVUserTypeAssistant ||
                          u->nUserType == kZVUserTypeSpecial);
}

void CGlobal_OnOtherMode(CGlobal* g, uint32_t source_id, const uint8_t* data, uint32_t length) {
  if (g == nullptr) return;
  // A record that cannot be read is dropped without a log line. Only operations 1 and 6 act here;
  // every other operation does nothing.
  const std::optional<CGlobalOtherMode> m = CGlobal_ReadOtherMode(data, length);
  if (!m) return;
  if (m->op == kCGlobalOtherModeVoice) {
    if (!m->complete) {
      ZVLog_Printf(0, "Other mode 1 from user[%u] of %u bytes dropped", source_id, length);
      return;
    }
    if (!CGlobal_IsModeSenderAllowed(g, source_id)) {
      ZVLog_Printf(0, "Other mode 1 [%u] from user[%u] without the right dropped", m->value, source_id);
      return;
    }
    // The value is stored on the room record and then applied to the audio path.
    g->room.VoiceStimulated.store(m->value);
    AudioSetVoiceStimulated(g, m->value);
  } else if (m->op == kCGlobalOtherModeVideoStatus) {
    if (!m->complete) {
      ZVLog_Printf(0, "Other mode 6 from user[%u] of %u bytes dropped", source_id, length);
      return;
    }
    CGlobalVideoStatusNotice notice{};
    notice.user_id = source_id;
    notice.dwVidCapStatus = m->vid_cap_status;
    notice.nMainVidCap = m->main_vid_cap;
    // A record longer than 16 bytes carries the device count at byte 13.
    notice.nCapCount = m->long_cap_count.value_or(m->cap_count);
    // The tick stamps the arrival time, which sets the window during which a notice for a
    // not-yet-listed user is kept.
    notice.tick = ZVGetTickCount_C();
    // Without a queue the notice is dropped. In the queue it stays until CGlobal_UserVideoStatusAt
    // applies or deletes it.
    if (g->video_status_lock == nullptr || g->video_status_queue == nullptr) return;
    std::scoped_lock lock(*g->video_status_lock);
    g->video_status_queue->AddTail(new CGlobalVideoStatusNotice(notice), source_id);
  }
}

void UserVideoStatus(CGlobal* g) { CGlobal_UserVideoStatusAt(g, ZVGetTickCount_C()); }

// Handles only the notices present on entry, because the count is fixed before the loop. Each is
// applied to its listed user, or put back at the tail if the user is not listed yet and the notice
// is young enough, or deleted.
void CGlobal_UserVideoStatusAt(CGlobal* g, uint32_t now_ms) {
  if (g == nullptr || g->status == nullptr || g->video_status_lock == nullptr || g->video_status_queue == nullptr) {
    return;
  }
  struct Applied {
    ZV_USERINFO user;
  };
  std::vector<std::unique_ptr<Applied>> applied;
  {
    std::scoped_lock lock(*g->video_status_lock);
    CZOvaPtrList_C& queue = *g->video_status_queue;
    const int count = queue.GetCount();
    for (int i = 0; i < count; ++i) {
      auto* notice = static_cast<CGlobalVideoStatusNotice*>(queue.RemoveHead());
      bool keep = false;
      {
        std::scoped_lock session(ZVMStatus_SessionLock(g->status));
        if (ZV_USERINFO* u = CUserList_Find(g->status->pUserList, notice->user_id)) {
          u->dwVidCapStatus = notice->dwVidCapStatus;
          u->nMainVidCap = static_cast<int32_t>(notice->nMainVidCap);
          u->nCapCount = static_cast<int32_t>(notice->nCapCount);
          // The user is copied under the session lock, so logging and forwarding can run after
          // both locks are released.
          applied.push_back(std::make_unique<Applied>(Applied{*u}));
        } else {
          // The unsigned difference, read as signed, gives the right age across a tick wraparound;
          // for example, now 10 and tick 0xFFFFFFF6 give an age of 20.
          keep = static_cast<int32_t>(now_ms - notice->tick) <= kCGlobalVideoStatusKeepMs;
        }
      }
      if (keep) {
        queue.AddTail(notice, notice->user_id);
      } else {
        delete notice;
      }
    }
  }
  for (const auto& a : applied) {
    const ZV_USERINFO& u = a->user;
    ZVLog_Printf(0, "UserVideoStatus[%s]  dwVidCapStatus[%u] nCapCount[%d] nMainVidCap[%d]",
                 ZVLog_Escape({u.szNickName, strnlen(u.szNickName, sizeof u.szNickName)}).c_str(), u.dwVidCapStatus,
                 u.nCapCount, u.nMainVidCap);
    if (g->tutor_forward != nullptr) {
      // A copy of the record: the list may change once the lock is gone.
      g->tutor_forward(u.dwUserID, kCGlobalEventTutorNotice, kCGlobalNoticeVideoStatus,
                       reinterpret_cast<const uint8_t*>(&a->user), 4, nullptr, g->tutor_forward_user);
    }
  }
}

// Answers only a 1-byte ask (0xFF) or a 5-byte ask (a 32-bit channel, then 0xFF).
void CGlobal_OnVideoConfigAsk(CGlobal* g, uint32_t source_id, const uint8_t* data, uint32_t length) {
  if (g == nullptr || data == nullptr || (length != 1 && length != 5)) return;
  ZVByteReader r(data, length);
  int32_t channel = -1;
  if (length == 5) channel = static_cast<int32_t>(r.GetU32());
  if (r.GetU8() != 0xFF || !r.Ok()) return;
  // Channel -1, the value of the 1-byte form, means the current video driver.
  if (channel == -1) channel = g->VideoDriver;
  // Only channels 0 and 1 are answered; a negative driver value becomes a large unsigned value and
  // is refused.
  if (static_cast<uint32_t>(channel) > 1) return;
  const SVIDCONFIG* v = CGlobal_GetVideoConfig(g, channel);
  ZVByteAppender body;
  body.U32(static_cast<uint32_t>(channel));
  body.U8(static_cast<uint8_t>(v->compression_style));
  body.U16(static_cast<uint16_t>(v->size.cx));
  body.U16(static_cast<uint16_t>(v->size.cy));
  body.U8(static_cast<uint8_t>(v->quality));
  body.U8(static_cast<uint8_t>(v->frame_rate));
  body.U16(static_cast<uint16_t>(v->bandwidth));
  body.U8(static_cast<uint8_t>(g->VocCmpMode));
  body.U8(static_cast<uint8_t>(g->ImageCompressionStyle));
  body.U8(static_cast<uint8_t>(g->ImageQuality));
  body.U8(static_cast<uint8_t>(g->ImageFPS));
  body.U16(static_cast<uint16_t>(g->ScrBandWidth));
  body.U8(static_cast<uint8_t>(v->key_frame_interval));
  body.U8(static_cast<uint8_t>(v->encode_mode));
  body.U8(g->SendScrBlockByBlock);
  body.U8(1);
  body.U8(0);
  // The reply goes only to the member who asked.
  CGlobal_SendToUser(g, source_id, kCGlobalCmdVideoConfig, body.b);
}

// ---------------------------------------------------------------- recording

uint32_t CGlobal_RecordTagOf(uint32_t channel, uint32_t sub_command) {
  // Maps a tutor channel to its four-letter record tag, where 0 means the channel is not recorded.
  switch (channel) {
    case 1:
      // Whiteboard sub-commands 3, 4 and 6 are not recorded; any other sub-command is.
      if (sub_command < 7 && (sub_command == 3 || sub_command == 4 || sub_command == 6)) return 0;
      return CGlobal_RecordTag("EWBR");
    case 5:
      return CGlobal_RecordTag("SCRN");
    case 6:
      return CGlobal_RecordTag("WEBR");
    case 7:
      return CGlobal_RecordTag("MKEY");
    case 28:
      return CGlobal_RecordTag("SEWB");
    case 49:
      return CGlobal_RecordTag("HTML");
    case 52:
      return CGlobal_RecordTag("PGDT");
    default:
      return 0;
  }
}

void CGlobal_SetRecordHook(CGlobal* g, CGlobalRecordHook hook, void* user) {
  if (g == nullptr) return;
  std::scoped_lock lock(g->receiver_lock);
  g->record_hook = hook;
  g->record_hook_user = user;
}

// The recorder is created once and kept for later calls; Open runs outside the lock.
int CGlobal_StartRecord(CGlobal* g, const char* file_name) {
  if (g == nullptr || file_name == nullptr) return 0;
  CZVCRecord_C* recorder = nullptr;
  {
    std::scoped_lock lock(g->receiver_lock);
    if (g->recorder == nullptr) g->recorder = new CZVCRecord_C();
    recorder = g->recorder;
  }
  return recorder->Open(file_name);
}

int CGlobal_StopRecord(CGlobal* g) {
  CZVCRecord_C* recorder = g != nullptr ? Recorder(g) : nullptr;
  return recorder != nullptr ? recorder->Close() : 0;
}

// When a hook is set, it answers operation 0 in place of the recorder.
uint8_t CGlobal_IsRecording(CGlobal* g) {
  if (g == nullptr) return 0;
  CGlobalRecordHook hook = nullptr;
  void* user = nullptr;
  CZVCRecord_C* recorder = nullptr;
  {
    std::scoped_lock lock(g->receiver_lock);
    hook = g->record_hook;
    user = g->record_hook_user;
    recorder = g->recorder;
  }
  // Any nonzero answer from the hook counts as recording.
  if (hook != nullptr) return hook(0, 0, 0, nullptr, 0, 0, 0, user) != 0 ? 1 : 0;
  return recorder != nullptr && recorder->IsRecording() ? 1 : 0;
}

int32_t CGlobal_RecordData(CGlobal* g, uint32_t tag, int32_t value2, const uint8_t* data, int32_t length,
                           int32_t value3, int32_t value4) {
  if (g == nullptr || length < 0) return 0;
  CGlobalRecordHook hook = nullptr;
  void* user = nullptr;
  CZVCRecord_C* recorder = nullptr;
  {
    std::scoped_lock lock(g->receiver_lock);
    hook = g->record_hook;
    user = g->record_hook_user;
    recorder = g->recorder;
  }
  // Operation 1 hands the tag, data and values to the hook, and the recorder is not used.
  if (hook != nullptr) return hook(1, tag, value2, data, length, value3, value4, user);
  if (recorder == nullptr) return 0;
  // The tag's four letters in memory order.
  ZVRecordKind kind{};
  ZVByteWriter(kind.data(), kind.size()).PutU32(tag);
  return recorder->WriteData(kind, static_cast<uint8_t>(value2), data, static_cast<uint32_t>(length));
}

int32_t CGlobal_RecordAddFile(CGlobal* g, const char* path, uint32_t value1, uint32_t value2) {
  if (g == nullptr || path == nullptr) return 0;
  CGlobalRecordHook hook = nullptr;
  void* user = nullptr;
  CZVCRecord_C* recorder = nullptr;
  {
    std::scoped_lock lock(g->receiver_lock);
    hook = g->record_hook;
    user = g->record_hook_user;
    recorder = g->recorder;
  }
  if (hook != nullptr) {
    // Operation 2 passes the path as data, with its length excluding the NUL.
    return hook(2, 0, static_cast<int32_t>(value1), reinterpret_cast<const uint8_t*>(path),
                static_cast<int32_t>(strlen(path)), static_cast<int32_t>(value2), 0, user);
  }
  return recorder != nullptr ? recorder->AddFile(path, value1, value2) : 0;
}

void CGlobal_RecordPause(CGlobal* g, uint8_t pause) {
  // Does nothing when no recorder exists yet.
  if (CZVCRecord_C* recorder = g != nullptr ? Recorder(g) : nullptr) recorder->Pause(pause != 0);
}

void CGlobal_RecordSetDescription(CGlobal* g, const char* text1, const char* text2, const char* text3,
                                  const char* text4) {
  CZVCRecord_C* recorder = g != nullptr ? Recorder(g) : nullptr;
  if (recorder == nullptr) return;
  // A null text becomes an empty string.
  auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
  recorder->SetDescription(text(text1), text(text2), text(text3), text(text4));
}

int64_t CGlobal_RecordGetFileLength(CGlobal* g) {
  CZVCRecord_C* recorder = g != nullptr ? Recorder(g) : nullptr;
  // Returns 0 while no recorder exists, as the other recorder queries do.
  return recorder != nullptr ? recorder->GetFileLength() : 0;
}

uint32_t CGlobal_RecordGetLastTime(CGlobal* g) {
  CZVCRecord_C* recorder = g != nullptr ? Recorder(g) : nullptr;
  return recorder != nullptr ? recorder->GetLastTime() : 0;
}

uint8_t CGlobal_RecordIsPaused(CGlobal* g) {
  CZVCRecord_C* recorder = g != nullptr ? Recorder(g) : nullptr;
  return recorder != nullptr && recorder->IsPaused() ? 1 : 0;
}
