// Roles, rights and room modes over rooms made by hand: what each rule
// sends through the core's send door (whole packets), what it answers and
// which own bits change at once; members without the right send nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvLogCapture.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "sdk/core/CGlobalClassStatus.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalStatusWords.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// Tests the core's rights rules on rooms built through the CoreRoom fixture. Each table row fills
// a fresh room with Me and User, runs one call on its CGlobal, and compares the packets the
// fixture's sink caught with the expected ones, in order and byte for byte. ClassStatusPackets
// builds the room-word pair expected here, while StatusPacket and UserCmdPacket come from the
// fixture header. Rows can also check the own bits through MyBits. In the second table, rows count
// log lines holding "nothing sent" to tell a refusal from a rule that simply has nothing to do.
constexpr uint32_t kOff = kCGlobalCmdSpeakerOff;
constexpr uint32_t kOn = kCGlobalCmdSpeakerOn;
// Command word the new-speaker row expects in the user command sent to a member whose
// ST_SCREENCAST bit was cleared.
constexpr uint32_t kScreenStop = 0x2342200;

// The room word to the whole room and the save packet that follows it.
Packets ClassStatusPackets(uint32_t own_id, uint32_t word, bool chair_present) {
  // The chair bit is ORed into the save packet only, so the first packet carries the word as
  // given. For example, ClassStatusPackets(1, 0x80000408, true) puts 0x80000408 in the room packet
  // and 0x80000409 in the save packet.
  return {
      LeBytes().U32s({0x02230000, 0xFFFFFFFD, own_id, 0x02342B00, own_id}).U8(13).U32s({own_id, word}).b,
      LeBytes().U32s({0x02311C01, CoreRoom::kRoom, own_id, 0, word | (chair_present ? 1u : 0u)}).U8(0).U32(0).b,
  };
}

// Each row builds a room and reads CGlobal_IsMeHaveDataSharePower. An online chair or
// kZVUserTypeSpecial user, or an earlier speaker, blocks the power. A chair who is speaker needs
// ST_DATASHARE as well.
TEST(CoreRights, DataSharePowerFollowsTheFirstOnlineSpeaker) {
  struct Row {
    const char* name;
    // Fills the room through the fixture. The order of Me and User calls is part of the case.
    std::function<void(CoreRoom&)> room;
    uint8_t want;
  };
  const Row rows[] = {
      {"attendee among attendees, no speaker",
       [](CoreRoom& r) {
         r.Me(10, kZVUserTypeAttendee);
         r.User(11, kZVUserTypeAttendee);
       },
       1},
      {"a chair online",
       [](CoreRoom& r) {
         r.User(1, kZVUserTypeChair);
         r.Me(10, kZVUserTypeAttendee);
       },
       0},
      {"a chair who left",
       [](CoreRoom& r) {
         // The fourth argument false adds the chair offline, and this row shows an offline chair
         // does not block the power.
         r.User(1, kZVUserTypeChair, 0, false);
         r.Me(10, kZVUserTypeAttendee);
       },
       1},
      {"a type-15 user online",
       [](CoreRoom& r) {
         r.Me(10, kZVUserTypeAttendee);
         r.User(30, kZVUserTypeSpecial);
       },
       0},
      {"another attendee is the first speaker",
       [](CoreRoom& r) {
         // User 9 is added after me, yet it counts as the first speaker, so the answer is 0.
         r.Me(10, kZVUserTypeAttendee, ST_SPEAKER);
         r.User(9, kZVUserTypeAttendee, ST_SPEAKER);
       },
       0},
      {"I am the first speaker, a chair online after me",
       [](CoreRoom& r) {
         r.Me(10, kZVUserTypeAttendee, ST_SPEAKER);
         r.User(20, kZVUserTypeChair);
       },
       1},
      {"chair speaker without the data-share power", [](CoreRoom& r) { r.Me(1, kZVUserTypeChair, ST_SPEAKER); }, 0},
      {"chair speaker with it", [](CoreRoom& r) { r.Me(1, kZVUserTypeChair, ST_SPEAKER | ST_DATASHARE); }, 1},
  };
  // SCOPED_TRACE names the failing row, and each row gets its own CoreRoom so no bits carry over.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CoreRoom room;
    r.room(room);
    EXPECT_EQ(CGlobal_IsMeHaveDataSharePower(&room.g()), r.want);
  }
}

// One rule run on a room: the packets it sends, its answer where it has
// one, and my own bits after it.
TEST(CoreRights, RulesSendWhatTheRoomCallsFor) {
  struct Row {
    const char* name;
    std::function<void(CoreRoom&)> room;
    // Rows with no answer return -1, which matches their answer field of -1.
    std::function<int(CGlobal*)> run;  // the answer, or -1 for none
    int answer;
    Packets sent;
    // std::nullopt skips the own-bits check. Where set, it includes 0x1, which every record the
    // fixture makes carries besides the bits given.
    std::optional<uint32_t> my_bits;
    bool refused = false;  // one log line says nothing was sent
  };
  const Row rows[] = {
      {"chair speaker without data-share takes it back from the assistants",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair, ST_SPEAKER);
         // Only user 3 holds ST_DATASHARE, so only 3 gets a clear packet. User 4 gets none.
         r.User(3, kZVUserTypeAssistant, ST_DATASHARE | 0x1000);
         r.User(4, kZVUserTypeAssistant, 0x1000);
       },
       [](CGlobal* g) { return CGlobal_LetMeTryGetDataSharePower(g); },
       1,
       {StatusPacket(3, ST_DATASHARE, 0), StatusPacket(1, ST_DATASHARE, 1)},
       0x1 | ST_SPEAKER | ST_DATASHARE},
      {"attendee with a chair online gets nothing",
       [](CoreRoom& r) {
         r.User(1, kZVUserTypeChair);
         r.Me(10, kZVUserTypeAttendee);
       },
       [](CGlobal* g) { return CGlobal_LetMeTryGetDataSharePower(g); },
       0,
       {},
       std::nullopt},
      {"attendee without a chair makes himself speaker",
       [](CoreRoom& r) {
         r.Me(10, kZVUserTypeAttendee);
         r.User(11, kZVUserTypeAttendee);
       },
       [](CGlobal* g) { return CGlobal_LetMeTryGetDataSharePower(g); },
       1,
       {UserCmdPacket(10, 10, kOn), StatusPacket(10, ST_SPEAKER, 1)},
       std::nullopt},
      {"new speaker: a teacher speaker loses the bit without the command",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair, ST_SPEAKER);
         r.User(10, kZVUserTypeAttendee);
         r.User(11, kZVUserTypeAttendee, ST_SCREENCAST);
         // Even though 12 is offline, the speaker bit is cleared and kOff is sent to 12.
         r.User(12, kZVUserTypeAttendee, ST_SPEAKER, false);
       },
       [](CGlobal* g) {
         CGlobal_SetSpeaker(g, 10, 1);
         return -1;
       },
       -1,
       {StatusPacket(1, ST_SPEAKER, 0), StatusPacket(12, ST_SPEAKER, 0), UserCmdPacket(1, 12, kOff),
        UserCmdPacket(1, 10, kOn), StatusPacket(10, ST_SPEAKER, 1), StatusPacket(11, ST_SCREENCAST, 0),
        UserCmdPacket(1, 11, kScreenStop)},
       std::nullopt},
      {"speaker off: the online teachers get the bit",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair);
         r.User(3, kZVUserTypeAssistant);
         // Assistant 5 is offline, so after 10 is switched off only the online teachers 1 and 3
         // get the speaker bit.
         r.User(5, kZVUserTypeAssistant, 0, false);
         r.User(10, kZVUserTypeAttendee, ST_SPEAKER);
       },
       [](CGlobal* g) {
         CGlobal_SetSpeaker(g, 10, 0);
         return -1;
       },
       -1,
       {UserCmdPacket(1, 10, kOff), StatusPacket(10, ST_SPEAKER, 0), StatusPacket(1, ST_SPEAKER, 1),
        StatusPacket(3, ST_SPEAKER, 1)},
       std::nullopt},
      {"recall keeps one speaker",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair);
         r.User(10, kZVUserTypeAttendee, ST_SPEAKER);
         r.User(11, kZVUserTypeAttendee, ST_SPEAKER);
       },
       [](CGlobal* g) {
         // The id passed is the speaker who stays. User 11 gets nothing, while 10 loses the bit
         // and gets kOff after the chair takes it.
         CGlobal_RecallSpeaker(g, 11);
         return -1;
       },
       -1,
       {StatusPacket(1, ST_SPEAKER, 1), StatusPacket(10, ST_SPEAKER, 0), UserCmdPacket(1, 10, kOff)},
       std::nullopt},
      {"room right: only AllowRecord of two, and the word still goes", [](CoreRoom& r) { r.Me(1, kZVUserTypeChair); },
       [](CGlobal* g) {
         // Target 0 means the room. Of 0x800 (AllowWB) and 0x400 (AllowRecord) only AllowRecord is
         // set, so the answer is 1*10 + 0 = 10. The word 0x80000408 is the valid bit, 0x400, and
         // 0x8 for speak-free off.
         CGlobal_SetUserPower(g, 0, 0x800 | 0x400, 1);
         return g->room.AllowRecord.load() * 10 + g->room.AllowWB.load();
       },
       10, ClassStatusPackets(1, 0x80000408, true), std::nullopt},
      {"room right from a type-15 user without a chair", [](CoreRoom& r) { r.Me(30, kZVUserTypeSpecial); },
       [](CGlobal* g) {
         // With no chair present the word 0x80400008 is the valid bit, BanText 0x400000 and 0x8,
         // and chair_present is false.
         CGlobal_SetUserPower(g, 0, ST_BANTEXT, 1);
         return g->room.BanText.load();
       },
       1, ClassStatusPackets(30, 0x80400008, false), std::nullopt},
      {"room right from an attendee does nothing",
       [](CoreRoom& r) { r.Me(10, kZVUserTypeAttendee); },
       [](CGlobal* g) {
         // An attendee cannot set a room right. AllowRecord stays 0, nothing is sent, and exactly
         // one refusal line is logged.
         CGlobal_SetUserPower(g, 0, 0x400, 1);
         return g->room.AllowRecord.load();
       },
       0,
       {},
       std::nullopt,
       true},
      {"a member's right from the chair",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair);
         r.User(10, kZVUserTypeAttendee);
       },
       [](CGlobal* g) {
         CGlobal_SetUserPower(g, 10, ST_WB, 1);
         return -1;
       },
       -1,
       {StatusPacket(10, ST_WB, 1)},
       std::nullopt},
      {"a member's right from the attendee who holds data-share",
       [](CoreRoom& r) {
         // As the only speaker with no chair online, this attendee holds the data-share power and
         // may set another member's right.
         r.Me(10, kZVUserTypeAttendee, ST_SPEAKER);
         r.User(11, kZVUserTypeAttendee);
       },
       [](CGlobal* g) {
         CGlobal_SetUserPower(g, 11, ST_WB, 1);
         return -1;
       },
       -1,
       {StatusPacket(11, ST_WB, 1)},
       std::nullopt},
      {"attendee refused: another member's right",
       [](CoreRoom& r) {
         r.User(1, kZVUserTypeChair);
         r.Me(10, kZVUserTypeAttendee);
         r.User(11, kZVUserTypeAttendee);
       },
       [](CGlobal* g) {
         // With a chair online the same call from an attendee is refused.
         CGlobal_SetUserPower(g, 11, ST_WB, 1);
         return -1;
       },
       -1,
       {},
       std::nullopt,
       true},
      {"attendee refused: speaker",
       [](CoreRoom& r) {
         r.User(1, kZVUserTypeChair);
         r.Me(10, kZVUserTypeAttendee);
       },
       [](CGlobal* g) {
         CGlobal_SetSpeaker(g, 10, 1);
         return -1;
       },
       -1,
       {},
       std::nullopt,
       true},
      {"attendee refused: clearing others' bits",
       [](CoreRoom& r) {
         r.User(1, kZVUserTypeChair, ST_SCREENCAST);
         r.Me(10, kZVUserTypeAttendee);
       },
       [](CGlobal* g) {
         CGlobal_ClearUsersStatus(g, ST_SCREENCAST, 34);
         return -1;
       },
       -1,
       {},
       std::nullopt,
       true},
      {"attendee refused: recall",
       [](CoreRoom& r) {
         r.User(1, kZVUserTypeChair);
         r.Me(10, kZVUserTypeAttendee);
         r.User(11, kZVUserTypeAttendee, ST_SPEAKER);
       },
       [](CGlobal* g) {
         CGlobal_RecallSpeaker(g, 0);
         return -1;
       },
       -1,
       {},
       std::nullopt,
       true},
      {"assistant may not give powers",
       [](CoreRoom& r) {
         r.Me(3, kZVUserTypeAssistant);
         r.User(4, kZVUserTypeAssistant);
       },
       [](CGlobal* g) {
         // An assistant cannot hand a power to another assistant.
         CGlobal_SetAssPower(g, 4, 0x1000, 1);
         return -1;
       },
       -1,
       {},
       std::nullopt,
       true},
      {"powers only to an assistant",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair);
         r.User(10, kZVUserTypeAttendee);
       },
       [](CGlobal* g) {
         // The target must be an assistant. User 10 is an attendee, so the call is refused.
         CGlobal_SetAssPower(g, 10, 0x1000, 1);
         return -1;
       },
       -1,
       {},
       std::nullopt,
       true},
      {"chair gives a power held by another assistant and by himself",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair, 0x1000);
         r.User(3, kZVUserTypeAssistant);
         r.User(4, kZVUserTypeAssistant, 0x1000 | 0x2000);
       },
       [](CGlobal* g) {
         // Every holder of 0x1000 loses it before 3 gains it, the other assistant first and then
         // the chair. User 4 keeps 0x2000, since only 0x1000 is named in its packet.
         CGlobal_SetAssPower(g, 3, 0x1000, 1);
         return -1;
       },
       -1,
       {StatusPacket(4, 0x1000, 0), StatusPacket(1, 0x1000, 0), StatusPacket(3, 0x1000, 1)},
       std::nullopt},
      {"chair takes a power back",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair);
         r.User(3, kZVUserTypeAssistant, 0x2000);
       },
       [](CGlobal* g) {
         // A power taken from an assistant goes back to the chair: two packets, and my bits become
         // 0x1 | 0x2000.
         CGlobal_SetAssPower(g, 3, 0x2000, 0);
         return -1;
       },
       -1,
       {StatusPacket(3, 0x2000, 0), StatusPacket(1, 0x2000, 1)},
       0x1 | 0x2000},
      {"assistant's powers with the chair present: only the speaker bit",
       [](CoreRoom& r) {
         r.User(1, kZVUserTypeChair, 0x1F000);
         r.Me(3, kZVUserTypeAssistant);
       },
       [](CGlobal* g) {
         // With the chair present holding all of ST_POWERS (0x1F000), the assistant takes only the
         // speaker bit.
         CGlobal_InitAssPower(g);
         return -1;
       },
       -1,
       {StatusPacket(3, ST_SPEAKER, 1)},
       0x1 | ST_SPEAKER},
      {"chair's powers: what no other teacher holds, speaker when none",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair);
         r.User(3, kZVUserTypeAssistant, 0x1000);
       },
       [](CGlobal* g) {
         // User 3 holds 0x1000, so the chair takes 0x1F000 minus 0x1000, which is 0x1E000. He also
         // takes the speaker bit because nobody speaks.
         CGlobal_InitAssPower(g);
         return -1;
       },
       -1,
       {StatusPacket(1, 0x1E000 | ST_SPEAKER, 1)},
       0x1 | 0x1E000 | ST_SPEAKER},
      {"chair's powers while an attendee speaks",
       [](CoreRoom& r) {
         r.Me(1, kZVUserTypeChair);
         r.User(10, kZVUserTypeAttendee, ST_SPEAKER);
       },
       [](CGlobal* g) {
         // An attendee already speaks, so the chair takes all of 0x1F000 and no speaker bit.
         CGlobal_InitAssPower(g);
         return -1;
       },
       -1,
       {StatusPacket(1, 0x1F000, 1)},
       0x1 | 0x1F000},
      {"attendee takes no powers",
       [](CoreRoom& r) { r.Me(10, kZVUserTypeAttendee); },
       [](CGlobal* g) {
         CGlobal_InitAssPower(g);
         return -1;
       },
       -1,
       {},
       0x1},
      {"room word to one member, as an answer",
       [](CoreRoom& r) { r.Me(10, kZVUserTypeAttendee); },
       [](CGlobal* g) {
         g->room.SpeakFreeMode = 1;
         g->room.AdminMode = 1;
         // The answer goes to member 11 alone with head word 0x02320000 and sub-operation 24, and
         // no save packet follows. The word 0x80000004 is the valid bit plus AdminMode, without
         // 0x8 because speak-free is on.
         CGlobal_SendClassStatus(g, 11, 1);
         return -1;
       },
       -1,
       {LeBytes().U32s({0x02320000, 11, 10, 0x02342B00, 10}).U8(24).U32s({10, 0x80000004}).b},
       std::nullopt},
      {"room word to the room from an attendee: nothing",
       [](CoreRoom& r) { r.Me(10, kZVUserTypeAttendee); },
       [](CGlobal* g) {
         // An attendee sending the word to the whole room sends nothing and logs no refusal line.
         CGlobal_SendClassStatus(g, kCGlobalWholeRoom, 0);
         return -1;
       },
       -1,
       {},
       std::nullopt},
      {"room word with every flag 0", [](CoreRoom& r) { r.Me(3, kZVUserTypeAssistant); },
       [](CGlobal* g) {
         // With every flag 0 the word is the valid bit plus 0x8 for speak-free off. No chair bit
         // is set because an assistant is not the chair.
         CGlobal_SendClassStatus(g, kCGlobalWholeRoom, 0);
         return -1;
       },
       -1, ClassStatusPackets(3, 0x80000008, false), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The capture is made before the room so it sees every line the row's calls log.
    ZvLogCapture log;
    CoreRoom room;
    r.room(room);
    EXPECT_EQ(r.run(&room.g()), r.answer);
    EXPECT_EQ(room.sink.Bytes(), r.sent);
    if (r.my_bits) {
      EXPECT_EQ(room.MyBits(), *r.my_bits);
    }
    size_t refusals = 0;
    for (const std::string& line : log.Lines()) refusals += line.find("nothing sent") != std::string::npos ? 1 : 0;
    // The count must be exact, so a second refusal line fails the row too.
    EXPECT_EQ(refusals, r.refused ? 1u : 0u);
  }
}

TEST(CoreRights, SaveClassStatusStoresTheWordInTheRoom) {
  CoreRoom room;
  room.Me(1, kZVUserTypeChair);
  // StartClass (0x2), the chair (0x1) and the valid bit make 0x80000003. The 0x8 bit is absent
  // because speak-free is on.
  room.g().room.StartClass = 1;
  room.g().room.SpeakFreeMode = 1;
  SaveClassStatus(&room.g());
  // The session lock is held while both stored copies of the word are read.
  std::scoped_lock lock(ZVMStatus_SessionLock(room.status()));
  EXPECT_EQ(room.status()->CurRoom.dwRoomStatus, 0x80000003u);
  EXPECT_EQ(CRoomList_Find(room.status()->pRoomList, CoreRoom::kRoom)->dwRoomStatus, 0x80000003u);
  ASSERT_EQ(room.sink.Bytes().size(), 1u);
  // 25 bytes is five 32-bit words, one byte and one 32-bit word, the layout of the save packet.
  EXPECT_EQ(room.sink.Bytes()[0].size(), 25u);
}

TEST(CoreRights, WhenTheChairLeavesOnlyTheFirstAssistantTakesHisPowers) {
  // The same departure is run once as assistant 3 and once as assistant 5.
  for (const uint32_t me : {3u, 5u}) {
    SCOPED_TRACE(me);
    CoreRoom room;
    ZV_USERINFO* chair = room.User(1, kZVUserTypeChair, 0x1F000 | ST_SPEAKER);
    room.User(3, kZVUserTypeAssistant);
    room.User(5, kZVUserTypeAssistant);
    // Makes the listed record of the assistant under test my own record.
    room.status()->MyUserInfo = *CUserList_Find(room.status()->pUserList, me);
    // The session marks him gone and forgets the chair before the event.
    chair->bOnline = 0;
    room.status()->ChairUserInfo = {};
    // Only assistant 3, the first one, sends a status packet taking 0x1F000. Assistant 5 sends
    // nothing. In both runs the departed chair's bits end at 0.
    CGlobal_OnProtocolStatus(kZVEventUserOut, chair, 0, &room.g());
    if (me == 3) {
      EXPECT_EQ(room.sink.Bytes(), Packets{StatusPacket(3, 0x1F000, 1)});
      EXPECT_EQ(room.MyBits() & ST_POWERS, 0x1F000u);
    } else {
      EXPECT_TRUE(room.sink.Bytes().empty());
    }
    EXPECT_EQ(chair->dwStatus, 0u);
  }
}

TEST(CoreRights, ALeavingSpeakerIsRecalledByTheChair) {
  CoreRoom room;
  room.Me(1, kZVUserTypeChair);
  ZV_USERINFO* speaker = room.User(10, kZVUserTypeAttendee, ST_SPEAKER);
  speaker->bOnline = 0;
  // The speaker is offline already, so no kOff goes to him. His status is cleared without a
  // packet, and only the chair's speaker bit is sent.
  CGlobal_OnUserLogout(&room.g(), speaker);
  // He is offline now: only the chair's own bit is set again.
  EXPECT_EQ(room.sink.Bytes(), Packets{StatusPacket(1, ST_SPEAKER, 1)});
  EXPECT_EQ(speaker->dwStatus, 0u);
}

TEST(CoreRights, TestsReadTheOwnRecordAndTheList) {
  CoreRoom room;
  room.Me(3, kZVUserTypeAssistant, ST_SPEAKER);
  room.User(10, kZVUserTypeAttendee, ST_VOICECAST, false);
  room.User(11, kZVUserTypeAttendee, ST_SPEAKER);
  CGlobal* g = &room.g();
  EXPECT_EQ(CGlobal_IsMeTeacher(g), 1);
  EXPECT_EQ(CGlobal_IsMeSpeaker(g), 1);
  EXPECT_EQ(CGlobal_IsMeUserType15(g), 0);
  EXPECT_EQ(CGlobal_IsUserTeacher(g, 3), 1);
  EXPECT_EQ(CGlobal_IsUserTeacher(g, 11), 0);
  // An unknown id answers 0, not an error.
  EXPECT_EQ(CGlobal_IsUserTeacher(g, 99), 0);
  EXPECT_EQ(CGlobal_IsUserSpeaker(g, 11), 1);
  EXPECT_EQ(CGlobal_IsUserSpeaker(g, 99), 0);
  // Only an online voice counts.
  EXPECT_EQ(CGlobal_IsAnyUserVoiceCast(g), 0);
  room.User(12, kZVUserTypeAttendee, ST_VOICECAST);
  EXPECT_EQ(CGlobal_IsAnyUserVoiceCast(g), 1);
  EXPECT_EQ(CGlobal_GetFirstAssistant(g, 0), 3u);
  // Passing 3 leaves out assistant 3, and with no other assistant the answer is
  // kCGlobalNoAssistant.
  EXPECT_EQ(CGlobal_GetFirstAssistant(g, 3), kCGlobalNoAssistant);
  g->room.AdminMode = 1;
  EXPECT_EQ(CGlobal_IsAdminMode(g), 1);
  EXPECT_EQ(CGlobal_IsSpeakFreeMode(g), 0);
}

}  // namespace
