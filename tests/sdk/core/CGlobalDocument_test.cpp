// The document glue over a room made by hand: the notices a finished or
// created upload sends (to the chair for type 5, to a user, a group or the
// whole room) and that a member reads back, and who may hand the core a
// file-server list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreRoomFixture.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"
#include "av_com/files/CZVFileUpload.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/core/CGlobalStatus.h"

namespace {

// Builds the file-ready body: two zero words, the remote name's length and bytes, the size, the
// type byte, then the display name's length as two little-endian bytes and its text. For example,
// "a.doc" gives the length bytes 5, 0.
std::vector<uint8_t> Ready(const std::string& remote, uint32_t size, uint8_t type, const std::string& display) {
  LeBytes b;
  b.U32(0).U32(0).U32(static_cast<uint32_t>(remote.size()));
  b.b.insert(b.b.end(), remote.begin(), remote.end());
  b.U32(size).U8(type);
  b.b.push_back(static_cast<uint8_t>(display.size()));
  b.b.push_back(static_cast<uint8_t>(display.size() >> 8));
  b.b.insert(b.b.end(), display.begin(), display.end());
  return b.b;
}

std::vector<uint8_t> ToUser(uint32_t own, uint32_t user, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p = UserCmdPacket(own, user, kCGlobalCmdFileReady);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// The group relay header is five little-endian words, 20 bytes. The first keeps only the top byte
// of the inner command and ORs in 0x00230000, followed by the group, the sender, the inner command
// and the sender again.
std::vector<uint8_t> ToGroup(uint32_t own, uint32_t group, uint32_t inner, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p = LeBytes().U32s({(inner & 0xFF000000u) | 0x00230000u, group, own, inner, own}).b;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Each row runs in a fresh room: user 7 (me, an attendee), user 8 (an attendee) and user 9 (the
// chair). A type-5 file is sent to user 9 even though its target is 8 and not marked as a user. A
// target flagged as a user gets a user packet. Any other target, including 0 for the whole room,
// becomes the group id of a group relay.
TEST(CoreDocument, FinishedUploadIsAnnouncedToItsTarget) {
  struct Row {
    const char* name;
    uint32_t type;
    uint32_t target;
    uint8_t target_is_user;
    std::vector<uint8_t> (*expected)(const std::vector<uint8_t>& body);
  };
  const Row rows[] = {
      {"type 5 to the chair whatever its target", 5, 8, 0,
       [](const std::vector<uint8_t>& body) { return ToUser(7, 9, body); }},
      {"to a user", 255, 8, 1, [](const std::vector<uint8_t>& body) { return ToUser(7, 8, body); }},
      {"to a group", 255, 44, 0,
       [](const std::vector<uint8_t>& body) { return ToGroup(7, 44, kCGlobalCmdFileReady, body); }},
      {"to the whole room", 1, 0, 0,
       [](const std::vector<uint8_t>& body) { return ToGroup(7, 0xFFFFFFFD, kCGlobalCmdFileReady, body); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new room per row keeps the sink holding only the packets of that row's upload.
    CoreRoom room;
    room.Me(7, kZVUserTypeAttendee);
    room.User(8, kZVUserTypeAttendee);
    room.User(9, kZVUserTypeChair);
    ZVUploadItem item;
    item.local_path = "/tmp/a.doc";
    item.file_type = r.type;
    item.display_name = "a.doc";
    item.file_size = 1234;
    snprintf(item.remote_name, sizeof item.remote_name, "%s", "7_1.doc");
    item.notify_target = r.target;
    item.target_is_user = r.target_is_user;
    ZvLogCapture log;
    CGlobal_UploadOK(kCGlobalUploadDone, &item, &room.g());
    const std::vector<std::vector<uint8_t>> sent = room.sink.Bytes();
    // Every finished upload with an item sends exactly one packet, whatever its target.
    ASSERT_EQ(sent.size(), 1u);
    // The type goes out as a single byte, so only values up to 255 round-trip; 255 is the largest
    // one used here.
    EXPECT_EQ(sent[0], r.expected(Ready("7_1.doc", 1234, static_cast<uint8_t>(r.type), "a.doc")));
    // What a member's status event reads from it, after the relay header.
    ASSERT_GT(sent[0].size(), 20u);
    const auto notice = CGlobal_ReadFileNotice(sent[0].data() + 20, static_cast<uint32_t>(sent[0].size() - 20));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->path, "7_1.doc");
    EXPECT_EQ(notice->type, r.type);
    EXPECT_TRUE(log.Contains("UploadFile_SendOneOK[0][/tmp/a.doc]"));
    EXPECT_TRUE(log.Contains("UploadFile_NotifyOtherDownload[7_1.doc]"));
  }
}

// A created-upload result, result code 4 and a done result with a null item each leave the sink
// empty.
TEST(CoreDocument, OtherResultsSendNothingWithoutMulticast) {
  CoreRoom room;
  room.Me(7, kZVUserTypeAttendee);
  ZVUploadItem item;
  CGlobal_UploadOK(kCGlobalUploadCreated, &item, &room.g());
  CGlobal_UploadOK(4, &item, &room.g());
  CGlobal_UploadOK(kCGlobalUploadDone, nullptr, &room.g());
  EXPECT_TRUE(room.sink.Bytes().empty());
}

// Sources accepted are the chair (9), the assistant (10) and the special type (11). Sources
// refused are an attendee (8), this member itself (7) even though it is a chair, and a user absent
// from the list (50).
TEST(CoreDocument, FileServerListOnlyFromChairAssistantOrType15) {
  struct Row {
    const char* name;
    uint32_t source;
    bool taken;
  };
  const Row rows[] = {
      {"chair", 9, true},     {"assistant", 10, true},       {"type 15", 11, true},
      {"attendee", 8, false}, {"myself, a chair", 7, false}, {"unknown", 50, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CoreRoom room;
    room.g().protocol = nullptr;
    room.Me(7, kZVUserTypeChair);
    room.User(8, kZVUserTypeAttendee);
    room.User(9, kZVUserTypeChair);
    room.User(10, kZVUserTypeAssistant);
    room.User(11, kZVUserTypeSpecial);
    ZvLogCapture log;
    // Eight zero bytes mean a record size of 0 and a count of 0: an empty list. Only whether it is
    // dropped is checked, not what it holds.
    const uint8_t list[8] = {};
    CGlobal_RcvTchFileServerList(&room.g(), r.source, list, sizeof list);
    // A source counts as taken exactly when the drop message is absent from the log.
    EXPECT_EQ(log.Contains("without the right dropped"), !r.taken);
  }
}

}  // namespace
