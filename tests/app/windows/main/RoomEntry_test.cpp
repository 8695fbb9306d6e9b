// Room entries: ids as the text of a whole number from whatever the web
// answer carried, the times' presence, and the scanner's reading of a
// number.
#include <gtest/gtest.h>

#include "app/windows/main/RoomEntry.h"
#include "sdk/facade/ZVUMXAnswer.h"

namespace {

// Each row pins one reading of ZVMain_WholeNumber. Leading zeros, surrounding spaces and a sign
// are accepted. Digits past the 64-bit range clamp to INT64_MAX or INT64_MIN instead of wrapping.
// The scan stops at the first non-digit, so "12abc" gives 12, while "abc" and "" give 0.
TEST(RoomEntry, WholeNumbers) {
  struct Row {
    const char* text;
    int64_t value;
  };
  const Row rows[] = {{"0012", 12},
                      {"  42 ", 42},
                      {"-7", -7},
                      {"+7", 7},
                      {"4294967296", 4294967296},
                      {"99999999999999999999999", INT64_MAX},
                      {"-99999999999999999999999", INT64_MIN},
                      {"abc", 0},
                      {"12abc", 12},
                      {"", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ZVMain_WholeNumber(QString::fromUtf8(r.text)), r.value);
  }
}

TEST(RoomEntry, FromVariantAndAnswer) {
  // The id 4294967297 is 2^32 + 1, so getting it back whole shows that a 64-bit number from the
  // web answer keeps all its digits as text and is not cut to 32 bits. An isDefaultRoom given as
  // the string "1" reads back as the number 1.
  const RoomEntry a = RoomEntry::FromVariant(
      {{"roomId", 4294967297LL}, {"roomName", "Lobby"}, {"startTime", "2026-01-05 09:00"}, {"isDefaultRoom", "1"}});
  EXPECT_EQ(a.roomId, "4294967297");
  EXPECT_TRUE(a.hasStartTime);
  EXPECT_FALSE(a.hasEndTime);
  EXPECT_EQ(a.DefaultRoomValue(), 1);
  // An id given as text goes through the whole-number scan, so "0101" loses its leading zero; an
  // empty id stays empty rather than turning into "0".
  EXPECT_EQ(RoomEntry::FromVariant({{"roomId", "0101"}}).roomId, "101");
  EXPECT_EQ(RoomEntry::FromVariant({{"roomId", ""}}).roomId, "");

  // This answer's room has no startTime or endTime key, so the checks below cover the missing
  // case.
  const ZVUMXAnswer answer(R"({"return":"200","roomInfo":[{"roomId":102,"roomName":"Board","roomPass":"board"}]})");
  const RoomList rooms = RoomEntriesFromAnswer(answer.Rooms());
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].roomId, "102");
  EXPECT_EQ(rooms[0].roomPass, "board");
  // Missing times are missing, not "(null)".
  EXPECT_FALSE(rooms[0].hasStartTime);
  EXPECT_EQ(rooms[0].startTime, "");
}

TEST(RoomEntry, LogTextMasksPasswords) {
  RoomEntry e;
  e.roomId = "101";
  e.roomPass = "secret";
  // RoomsLogText must keep the room id so the log still names the room, while leaving the password
  // out.
  const std::string text = RoomsLogText({e});
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("101"), std::string::npos) << text;
}

}  // namespace
