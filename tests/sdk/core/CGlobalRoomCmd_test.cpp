// Room commands → the bytes the core's send door gets, over rooms made by
// hand: the room modes with their word, kick-outs and their refusal, chat
// with its terminator, both shapes of the viewing request, casting, relay
// groups, the tutor packet's head check and undo without a graph of mine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvLogCapture.h"
#include "av_com/files/CZVEWBData_C.h"
#include "av_com/protocol/ZVRoomCommands.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalStatusWords.h"
#include "sdk/core/CGlobalTutor.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// Tests that room commands hand the core's send door the expected bytes, over a room holding me
// (picked by type) and attendee 11. Helpers such as Ids, ToRoom, ToUser and Save build the
// arguments and the expected room, user and save packets. The table runs each command, compares
// the captured packets in order, and checks one log substring where given. AStrokeIsDrawnAndUndone
// follows a whiteboard stroke from BeginGraph to Undo.
CZOvaDWordArray_C Ids(std::initializer_list<uint32_t> ids) {
  CZOvaDWordArray_C out;
  for (uint32_t id : ids) out.Add(id);
  return out;
}

std::vector<uint8_t> ToRoom(uint32_t own, uint32_t inner, const std::vector<uint8_t>& body = {}) {
  // The head word keeps the top byte of the inner word and puts 0x23 in the next byte, so
  // 0x2342701 gives 0x02230000. It is addressed to 0xFFFFFFFD with my id twice around the inner
  // word.
  std::vector<uint8_t> p = LeBytes().U32s({(inner & 0xFF000000u) | 0x00230000u, 0xFFFFFFFD, own, inner, own}).b;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

std::vector<uint8_t> ToUser(uint32_t own, uint32_t user, uint32_t inner, const std::vector<uint8_t>& body = {}) {
  std::vector<uint8_t> p = UserCmdPacket(own, user, inner);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Same 25-byte layout as the second packet of ClassStatusPackets in the rights tests, carrying the
// word as given.
std::vector<uint8_t> Save(uint32_t own, uint32_t word) {
  return LeBytes().U32s({0x02311C01, CoreRoom::kRoom, own, 0, word}).U8(0).U32(0).b;
}

TEST(CoreRoomCommands, OperationsSendTheirBytes) {
  struct Row {
    const char* name;
    int32_t my_type;
    std::function<void(CGlobal*)> run;
    Packets sent;
    // nullptr skips the log check. Otherwise the text only needs to appear somewhere in the
    // captured lines.
    const char* log = nullptr;
  };
  const Row rows[] = {
      {"speak-free mode on",
       kZVUserTypeChair,
       [](CGlobal* g) { CGlobal_SendRoomMode(g, 39, 1, 0, 0); },
       {ToRoom(1, 0x2342701), Save(1, 0x80000001)},
       "CGlobal_SendRoomMode  SetSpeakFreeMode[1]"},
      {"admin mode with speak-free off",
       kZVUserTypeChair,
       [](CGlobal* g) { CGlobal_SendRoomMode(g, 20, 1, 0, 0); },
       {ToRoom(1, 0x2341401), Save(1, 0x8000000D)},
       "SetAdminMode[1]"},
      {"group discussion",
       kZVUserTypeSpecial,
       [](CGlobal* g) { CGlobal_SendRoomMode(g, 43, 0, 2, 1); },
       {ToRoom(30, 0x2342B00, {2, 1}), Save(30, 0x80000018)},
       "OtherMode[2 - 1]"},
      {"room mode from an attendee", kZVUserTypeAttendee, [](CGlobal* g) { CGlobal_SendRoomMode(g, 39, 1, 0, 0); }, {}},
      {"kick-out",
       kZVUserTypeAssistant,
       [](CGlobal* g) {
         const CZOvaDWordArray_C ids = Ids({11, 12});
         // The packet holds 60, the id count 2, and then the ids, with no room head.
         CGlobal_KickOutUser(g, &ids, 60);
       },
       {LeBytes().U32s({0x02311801, 60, 2, 11, 12}).b},
       "KickOut User[2]"},
      {"kick-out refused",
       kZVUserTypeAttendee,
       [](CGlobal* g) {
         const CZOvaDWordArray_C ids = Ids({11});
         CGlobal_KickOutUser(g, &ids, 0);
       },
       {},
       "Failed to KickOut User, I am not teacher!"},
      {"chat to the room",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendChatData(g, 1, 0, "hi!"); },
       {ToRoom(10, 0x2143100, LeBytes().U32(0).U8(0).U32(3).Raw("hi!", 4).b)}},
      {"chat to a group",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendChatData(g, 1, 7, "a"); },
       {LeBytes().U32s({0x02230000, 7, 10, 0x02143100, 10}).U32(0).U8(0).U32(1).Raw("a", 2).b}},
      {"chat to a user",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendChatData(g, 0, 11, ""); },
       {LeBytes().U32s({0x02120000, 11, 10, 0x02143100, 10}).U32(0).U8(0).U32(0).U8(0).b}},
      {"view a user's video",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendViewUserVideo(g, 11, 2, 1); },
       {ToUser(10, 11, 0x2340E01, LeBytes().Zeros(13).U32(2).b)}},
      {"stop viewing",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendViewUserVideo(g, 11, 2, 0); },
       {ToUser(10, 11, 0x2340E00, LeBytes().U32(2).b)}},
      {"view the combined stream",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendViewUserVideo(g, kCGlobalMcuUser, 0x21, 1); },
       {LeBytes().U32s({0x02310800, 0xFFFFFF01, 1, 10}).b},
       "View MCU View GID[FFFFFF01] bAdd[1]"},
      {"leave the combined stream",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendViewUserVideo(g, kCGlobalMcuUser, 0x21, 0); },
       {LeBytes().U32s({0x02310900, 0xFFFFFF01, 1, 10}).b}},
      {"cast a user's video",
       kZVUserTypeChair,
       [](CGlobal* g) { CGlobal_CastUserVideoByChannel(g, 11, 1, 1); },
       {ToUser(1, 11, 0x2340F04, LeBytes().U32(1).b)},
       "CastUserVideoByChannel[11-1-1]"},
      {"cast a user's voice",
       kZVUserTypeChair,
       [](CGlobal* g) { CGlobal_CastUserAudio(g, 11, 1); },
       {ToUser(1, 11, 0x2340D01), StatusPacket(11, ST_VOICECAST, 1)}},
      {"my own voice: nothing", kZVUserTypeChair, [](CGlobal* g) { CGlobal_CastUserAudio(g, 1, 1); }, {}},
      {"another's voice from an attendee under a chair",
       kZVUserTypeAttendee,
       [](CGlobal* g) {
         // The loop's room has no chair, so this row adds an online one itself. An attendee under
         // a chair may not cast another's voice.
         ZV_USERINFO* chair = ZV_USERINFO_New();
         chair->dwUserID = 1;
         chair->nUserType = kZVUserTypeChair;
         chair->bOnline = 1;
         CUserList_Add(g->status->pUserList, chair);
         CGlobal_CastUserAudio(g, 11, 1);
       },
       {},
       "CGlobal_CastUserAudio[11]: no right"},
      {"monitor notice",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendMonVideoNotice(g, 11, 1, 5, 2); },
       {ToUser(10, 11, 0x2340E06, LeBytes().U32s({2, 1, 5}).b)}},
      {"multi command",
       kZVUserTypeAttendee,
       [](CGlobal* g) { CGlobal_SendMultiCmd(g, 35); },
       {LeBytes().U32s({0x02315223, 10}).b}},
      {"relay group",
       kZVUserTypeAttendee,
       [](CGlobal* g) {
         const CZOvaDWordArray_C ids = Ids({10, 11});
         CGlobal_CreateGroup(g, 500, &ids);
         CGlobal_DeleteGroup(g, 500);
       },
       {[] {
          const uint32_t ids[] = {10, 11};
          // The expected packets come from the same room-command builders, so this row checks that
          // create and delete reach the send door in that order.
          return ZVRoomCmd_GroupPacket(CNT_CREATE_GROUP, 500, ids, 2);
        }(),
        ZVRoomCmd_DeleteGroupPacket(500)}},
      {"other mode to the room",
       kZVUserTypeChair,
       [](CGlobal* g) { CGlobal_SendOtherMode(g, 0, 1, 1); },
       {ToRoom(1, 0x2342B00, {1, 1})}},
      {"tutor packet shorter than its head",
       kZVUserTypeAttendee,
       [](CGlobal* g) {
         const uint8_t packet[4] = {49, 0, 0, 0};
         // Four bytes are shorter than the head, so the call answers 0 and sends nothing.
         EXPECT_EQ(CGlobal_SendTutorPacket(g, 0, packet, 4, 1), 0);
       },
       {},
       "shorter than its head, refused"},
      {"tutor packet",
       kZVUserTypeAttendee,
       [](CGlobal* g) {
         const uint8_t packet[7] = {49, 0, 0, 0, 2, 0xAA, 0xBB};
         // 49 is 0x31, the third byte of the expected command 0x2343102, and the fifth byte 2 is
         // its low byte. Only 0xAA and 0xBB follow as body.
         EXPECT_EQ(CGlobal_SendTutorPacket(g, 11, packet, 7, 0), 1);
       },
       {ToUser(10, 11, 0x2343102, {0xAA, 0xBB})}},
      {"video device status to the room",
       kZVUserTypeChair,
       [](CGlobal* g) { SendVidDevStatus(g, 0); },
       {ToRoom(1, 0x2342B00, LeBytes().U8(6).U32s({0, 0, 0, 0}).U16(0xABAB).U16(5).b)},
       "SendVidDevStatus [0], UID[0]"},
      {"undo with nothing of mine",
       kZVUserTypeAttendee,
       [](CGlobal* g) {
         ASSERT_NE(CGlobal_CreateEWBDataRcv(g), nullptr);
         // A receiver exists but holds no graph of mine, so Undo answers nullptr and sends
         // nothing.
         EXPECT_EQ(CGlobal_EWB_Undo(g), nullptr);
       },
       {}},
      {"page number",
       kZVUserTypeChair,
       [](CGlobal* g) { CGlobal_SendPageNum(g, 3, 900, "101/a.jpg"); },
       {ToRoom(1, 0x2240100,
               [] {
                 std::vector<uint8_t> r = ZVEWBPackPageChange(3, 900, "101/a.jpg");
                 return r;
               }())},
       "CGlobal_SendPageNum [900 - 3] [101/a.jpg]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    CoreRoom room;
    // My id follows my type: 1 for the chair, 3 for an assistant, 30 for kZVUserTypeSpecial, and
    // 10 otherwise.
    const uint32_t me = r.my_type == kZVUserTypeChair       ? 1
                        : r.my_type == kZVUserTypeAssistant ? 3
                        : r.my_type == kZVUserTypeSpecial   ? 30
                                                            : 10;
    room.Me(me, r.my_type);
    room.User(11, kZVUserTypeAttendee);
    r.run(&room.g());
    EXPECT_EQ(room.sink.Bytes(), r.sent);
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log)) << r.log;
    }
    // Any receiver a row created is deleted and the pointer cleared before the room goes away.
    delete room.g().ewb_receiver;
    room.g().ewb_receiver = nullptr;
  }
}

TEST(CoreRoomCommands, AStrokeIsDrawnAndUndone) {
  CoreRoom room;
  room.Me(10, kZVUserTypeAttendee, ST_WB);
  CGlobal* g = &room.g();
  EXPECT_EQ(CGlobal_EWB_GetCurGraph(g), nullptr);  // no receiver yet: nothing
  // Without a receiver, BeginGraph sends nothing.
  CGlobal_EWB_BeginGraph(g, kEWBLine, 1, 1);
  EXPECT_TRUE(room.sink.Bytes().empty());
  ASSERT_NE(CGlobal_CreateEWBDataRcv(g), nullptr);
  CGlobal_EWB_BeginGraph(g, kEWBLine, 1, 1);
  CGlobal_EWB_SetPen(g, 0xFF0000, 0, 2, 0, 0, 0);
  CGlobal_EWB_AddPoint(g, 5, 5);
  CGlobal_EWB_EndGraph(g);
  const CZVEWBGraph_C* drawn = CGlobal_EWB_GetCurGraph(g);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->owner, 10u);
  ASSERT_EQ(room.sink.Bytes().size(), 1u);
  // One finished stroke is one room packet, built from the drawn graph's own record.
  EXPECT_EQ(room.sink.Bytes()[0], ToRoom(10, 0x2240100, ZVEWBPackGraphRecord(*drawn)));
  std::unique_ptr<CZVEWBGraph_C> undone = CGlobal_EWB_Undo(g);
  ASSERT_NE(undone, nullptr);
  ASSERT_EQ(room.sink.Bytes().size(), 2u);
  EXPECT_EQ(room.sink.Bytes()[1],
            ToRoom(10, 0x2240100, ZVEWBPackDelete(undone->page, 10, undone->sequence, undone->document_id)));
  delete room.g().ewb_receiver;
  room.g().ewb_receiver = nullptr;
}

}  // namespace
