// The room's wire words as the peers send them: each name of the one
// header against the value on the wire, written here as a number so a
// changed name cannot move its test along.  The headers that use the words
// are included together: none may define one of them again.
#include "sdk/core/CGlobalStatusWords.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "sdk/core/CGlobalClassStatus.h"
#include "sdk/core/CGlobalOtherMode.h"
#include "sdk/core/CGlobalRights.h"
#include "sdk/core/CGlobalRoomCmd.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/MINIMCU.h"

namespace {

// Pins each named status word of the core headers to its value on the wire, for the member bits,
// the room-word bits, and the other-mode channel and operations. Each table pairs a name with its
// number, and a shared loop compares them under SCOPED_TRACE. Including every header that uses the
// words in one unit lets a second definition of any of them fail the build.
struct WordRow {
  const char* name;
  uint32_t named;
  uint32_t wire;
};

TEST(CGlobalStatusWords, MemberBitsAreTheWireBits) {
  const WordRow rows[] = {
      {"voice cast", ST_VOICECAST, 0x4},
      {"video cast", ST_VIDEOCAST, 0x8},
      {"hand up", ST_HANDUP, 0x20},
      {"screen cast", ST_SCREENCAST, 0x40},
      {"may record", ST_RECORD, 0x400},
      {"whiteboard", ST_WB, 0x800},
      {"chair's powers", ST_POWERS, 0x1F000},
      {"data share", ST_DATASHARE, 0x8000},
      {"speaker", ST_SPEAKER, 0x100000},
      {"text banned", ST_BANTEXT, 0x400000},
      {"camera", ST_CAMERA, 0x800000},
      {"file sending banned", ST_BANSENDFILE, 0x8000000},
      {"private chat banned", ST_BANP2P, 0x10000000},
  };
  for (const WordRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.named, r.wire);
  }
  // 0x1F000 & 0x8000 = 0x8000, so clearing ST_POWERS also clears data share.
  EXPECT_EQ(ST_POWERS & ST_DATASHARE, ST_DATASHARE) << "data share is one of the chair's powers";
}

// The room word is a separate bit set from the member bits, although the text and file bans share
// their values.
TEST(CGlobalStatusWords, RoomWordBitsAreTheWireBits) {
  const WordRow rows[] = {
      {"chair present", kCGlobalRoomChairPresent, 0x1},
      {"class started", kCGlobalRoomStartClass, 0x2},
      {"admin mode", kCGlobalRoomAdminMode, 0x4},
      {"not speak-free", kCGlobalRoomNotSpeakFree, 0x8},
      {"group discussion", kCGlobalRoomGroupDiscuss, 0x10},
      {"hands banned", kCGlobalRoomBanHandup, 0x20},
      {"students receive text", kCGlobalRoomStuRcvTxt, 0x40},
      {"bit 0x80", kCGlobalRoomBit0x80, 0x80},
      {"voice stimulated", kCGlobalRoomVoiceStimulated, 0x200},
      {"recording allowed", kCGlobalRoomAllowRecord, 0x400},
      {"whiteboard allowed", kCGlobalRoomAllowWB, 0x800},
      {"text banned", kCGlobalRoomBanText, 0x400000},
      {"file sending banned", kCGlobalRoomBanSendFile, 0x8000000},
      {"private chat banned", kCGlobalRoomBanP2P, 0x10000000},
      {"valid word", kCGlobalRoomWordValid, 0x80000000},
  };
  for (const WordRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.named, r.wire);
  }
}

TEST(CGlobalStatusWords, OtherModeChannelAndOperationsAreTheWireWords) {
  const WordRow rows[] = {
      {"channel", kCGlobalChannelOtherMode, 43},
      {"data command word", kCGlobalCmdOtherModeData, 0x2342B00},
      {"text ban", kCGlobalOtherModeBanText, 0},
      {"voice activation", kCGlobalOtherModeVoice, 1},
      {"video devices", kCGlobalOtherModeVideoStatus, 6},
      {"group discussion", kCGlobalOtherModeGroupDiscuss, 7},
      {"students receive text", kCGlobalOtherModeStuRcvTxt, 10},
      {"room word told", kCGlobalOtherModeClassStatusNotice, 13},
      {"version", kCGlobalOtherModeVersion, 16},
      {"restore", kCGlobalOtherModeRestore, 23},
      {"room word asked for", kCGlobalOtherModeClassStatusAnswer, 24},
      {"data block", kCGlobalOtherModeDataBlock, 34},
      {"half-duplex audio", kCGlobalOtherModeAudioHalfMode, 37},
  };
  for (const WordRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.named, r.wire);
  }
  // The command word carries the channel in its second byte.
  EXPECT_EQ((kCGlobalCmdOtherModeData >> 8) & 0xFF, kCGlobalChannelOtherMode);
}

}  // namespace
