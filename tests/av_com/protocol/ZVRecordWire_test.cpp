/*
 * Tests the readers and writers for user, room, master and file-server wire records against
 * hand-built golden byte strings. Each test builds its bytes with Hex, Cat, Padded and PutLE,
 * reads them into the ZV_ structs and checks the fields. For most kinds it also writes the struct
 * back and compares byte for byte, so reader and writer stay inverse. User records come in a fixed
 * or a compact name layout at width 32 or 128. Cut or malformed input must fail, leave the
 * caller's position and record untouched, and log the reader's name, which ZvLogCapture picks up.
 */
#include "av_com/protocol/ZVRecordWire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "WireBytes.h"
#include "ZvLogCapture.h"

namespace {

// The 46 bytes after the names, written from the layout:
// type 2, flags 0x5A, send 3, receive 4, status 0x00100003, R 7, S 9,
// llIP 127.0.0.1, port 0x1234, llLocalIP 192.168.1.2, local port 0x5678,
// Q 0x0102, P -2, type word 0x00070032, T 0xAABBCCDD, U 0x11223344.
const Bytes kUserTail =
    Hex("02 5A 03 04 03001000 07 09 7F00000100000000 3412 C0A8010200000000 7856 0201 FEFF 32000700 DDCCBBAA 44332211");

// Checks every field decoded from kUserTail, so each name layout's tail is judged the same way.
// The flags byte 0x5A splits into low nibble 0xA and high nibble 0x5. llIP's eight bytes 7F 00 00
// 01 00 00 00 00 read little-endian give 0x0100007F.
void ExpectTailFields(const ZV_USERINFO& u) {
  EXPECT_EQ(u.nUserType, 2);
  EXPECT_EQ(u.bFlagsLow, 0xA);
  EXPECT_EQ(u.bFlagsHigh, 0x5);
  EXPECT_EQ(u.nSendProtocol, 3);
  EXPECT_EQ(u.nRcvProtocol, 4);
  EXPECT_EQ(u.dwStatus, 0x00100003u);
  EXPECT_EQ(u.nValueR, 7);
  EXPECT_EQ(u.nValueS, 9);
  EXPECT_EQ(u.llIP, 0x0100007Fu);
  EXPECT_EQ(u.wDataPort, 0x1234);
  EXPECT_EQ(u.llLocalIP, 0x0201A8C0u);
  EXPECT_EQ(u.localport, 0x5678);
  EXPECT_EQ(u.nValueQ, 0x0102);
  EXPECT_EQ(u.sValueP, -2);
  EXPECT_EQ(u.dwTypeLow, 0x32u);
  EXPECT_EQ(u.UserTypeEx, 7);
  EXPECT_EQ(u.dwValueT, 0xAABBCCDDu);
  EXPECT_EQ(u.dwValueU, 0x11223344u);
}

// Each layout is read from inside foreign bytes, starting at position 2, and must advance the
// position exactly past the record. The struct is then written into a buffer pre-filled with 0xEE,
// and the output must equal the golden bytes.
TEST(UserRecordWire, ReadsAndWritesGoldenRecords) {
  struct Row {
    const char* name;
    int width;
    bool fixed;
    Bytes names;
  };
  // Compact rows use the same bytes at both widths: each name is its text plus a zero pair, well
  // under either limit.
  const Row rows[] = {
      {"fixed, 32-byte names", 32, true, Cat({Padded("alice", 32), Padded("Al", 32)})},
      {"fixed, 128-byte names", 128, true, Cat({Padded("alice", 128), Padded("Al", 128)})},
      {"compact, 32-byte limit", 32, false, Hex("616C696365 0000 416C 0000")},
      {"compact, 128-byte limit", 128, false, Hex("616C696365 0000 416C 0000")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The record is the id, little-endian 0x01020304, then the two names, then the 46-byte tail.
    const Bytes golden = Cat({Hex("04030201"), r.names, kUserTail});
    // Leading and trailing bytes that belong to other records.
    const Bytes buffer = Cat({Hex("EEEE"), golden, Hex("EE")});
    ZV_USERINFO u{};
    // Skips the two leading 0xEE bytes; 509 expects 2 + golden.size() afterwards.
    size_t position = 2;
    ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(buffer.data(), buffer.size(), &position, &u, r.width, r.fixed, false));
    EXPECT_EQ(position, 2 + golden.size());
    EXPECT_EQ(u.dwUserID, 0x01020304u);
    EXPECT_STREQ(u.szUserName, "alice");
    EXPECT_STREQ(u.szNickName, "Al");
    ExpectTailFields(u);

    // Five spare bytes: the writer must report golden.size() written whatever room is left over.
    Bytes written(golden.size() + 5, 0xEE);
    size_t out = 0;
    ASSERT_TRUE(SZVProtocolAM_WriteUserRecord(written.data(), written.size(), &out, &u, r.width, r.fixed));
    EXPECT_EQ(out, golden.size());
    written.resize(out);
    EXPECT_EQ(written, golden);
  }
}

// With the last argument true, the name keeps its UTF-8 bytes as sent ("z" plus ü, 3 bytes), and
// both wide-name fields stay empty.
TEST(UserRecordWire, UTF8ServersKeepNamesAndLeaveSecondFormsEmpty) {
  const Bytes golden = Cat({Hex("01000000"), Padded("z\xC3\xBC", 128), Padded("nick", 128), kUserTail});
  ZV_USERINFO u{};
  size_t position = 0;
  ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(golden.data(), golden.size(), &position, &u, 128, true, true));
  EXPECT_STREQ(u.szUserName, "z\xC3\xBC");
  EXPECT_EQ(u.wszUserName[0], 0);
  EXPECT_EQ(u.wszNickName[0], 0);
}

// How far a compact name reaches at the 32-byte limit. A zero pair starting at place 29 ends the
// name: 29 + 2 = 31 bytes taken. With no pair in 32 bytes, or a pair only at place 30, all 32
// bytes are taken and the field keeps 30 of them. A single zero inside is not a terminator, so
// "a\0b" plus its pair takes 5 bytes while the C string reads "a".
TEST(UserRecordWire, CompactNameLengths) {
  struct Row {
    const char* name;
    Bytes name_bytes;    // the first name's wire bytes
    size_t wire_length;  // bytes it takes
    std::string text;    // what the field holds
  };
  // What the field keeps when no zero pair is found within the limit.
  std::string thirty(30, 'x');
  const Row rows[] = {
      {"empty name", Hex("0000"), 2, ""},
      {"pair at place 29 (the last looked at)", Cat({Bytes(29, 'x'), Hex("0000")}), 31, std::string(29, 'x')},
      {"no pair in 32 bytes", Bytes(32, 'x'), 32, thirty},
      {"pair only at place 30 counts as none", Cat({Bytes(30, 'x'), Hex("0000")}), 32, thirty},
      {"single zero inside", Hex("61 00 62 0000"), 5, "a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes record = Cat({Hex("09000000"), r.name_bytes, Hex("4E 0000"), kUserTail});
    ZV_USERINFO u{};
    size_t position = 0;
    ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(record.data(), record.size(), &position, &u, 32, false, false));
    EXPECT_EQ(position, record.size());
    EXPECT_EQ(std::string(u.szUserName), r.text);
    EXPECT_EQ(4 + r.wire_length + 3 + kZVUserWireTail, record.size());
    EXPECT_STREQ(u.szNickName, "N");
  }
}

// A name longer than the width is cut before a whole UTF-8 character in
// both forms, so the receiver gets valid UTF-8 (a broken last character
// made it read the name as GBK).
TEST(UserRecordWire, LongNamesAreCutAtACharacterBoundary) {
  // Fifteen 3-byte characters. At width 32 at most 31 text bytes fit, and the cut falls at a
  // character boundary: 10 characters are 30 bytes, and an 11th would end at 33. The same
  // arithmetic cuts 28 'a' plus a 4-byte emoji (32 bytes) back to 28, while 28 plus a 3-byte
  // character (31) fits whole.
  const std::string cjk = "一二三四五六七八九十甲乙丙丁戊";  // 45 bytes
  struct Row {
    const char* name;
    int width;
    bool fixed;
    std::string sent;
    std::string received;
  };
  const Row rows[] = {
      {"CJK in 32 fixed bytes", 32, true, cjk, "一二三四五六七八九十"},
      {"CJK compact in 32 bytes", 32, false, cjk, "一二三四五六七八九十"},
      {"CJK in 128 fixed bytes", 128, true, cjk, cjk},
      {"emoji across byte 31", 32, true, std::string(28, 'a') + "\xF0\x9F\x98\x80", std::string(28, 'a')},
      {"exactly 31 bytes", 32, true, std::string(28, 'a') + "\xE4\xB8\x80", std::string(28, 'a') + "\xE4\xB8\x80"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZV_USERINFO u{};
    u.dwUserID = 7;
    snprintf(u.szUserName, sizeof u.szUserName, "%s", r.sent.c_str());
    snprintf(u.szNickName, sizeof u.szNickName, "%s", r.sent.c_str());
    // Sized for the widest layout: the id, two 128-byte names and the tail.
    Bytes wire(4 + 2 * 128 + kZVUserWireTail, 0);
    size_t out = 0;
    ASSERT_TRUE(SZVProtocolAM_WriteUserRecord(wire.data(), wire.size(), &out, &u, r.width, r.fixed));
    ZV_USERINFO back{};
    size_t position = 0;
    // Reads back only the out bytes actually written, with the UTF-8 flag on.
    ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(wire.data(), out, &position, &back, r.width, r.fixed, true));
    EXPECT_EQ(std::string(back.szUserName), r.received);
    EXPECT_EQ(std::string(back.szNickName), r.received);
  }
}

// Each name is 128 bytes with no terminator; the reader keeps 127 and zero-terminates.
TEST(UserRecordWire, WideNamesAreAlwaysTerminated) {
  const Bytes record = Cat({Hex("09000000"), Bytes(128, 'n'), Bytes(128, 'k'), kUserTail});
  ZV_USERINFO u{};
  size_t position = 0;
  ASSERT_TRUE(SZVProtocolAM_ReadUserRecord(record.data(), record.size(), &position, &u, 128, true, false));
  EXPECT_EQ(strlen(u.szUserName), 127u);
  EXPECT_EQ(strlen(u.szNickName), 127u);
}

// Every prefix, from 0 bytes up to one short of the record, must fail. Position must stay 0 and
// the preset id 77 must survive, so no field may be written before the whole record is known to be
// there.
TEST(UserRecordWire, RefusesEveryTruncationWithoutTouchingTheRecord) {
  struct Row {
    const char* name;
    int width;
    bool fixed;
    Bytes record;
  };
  const Row rows[] = {
      {"fixed", 32, true, Cat({Hex("04030201"), Padded("alice", 32), Padded("Al", 32), kUserTail})},
      {"compact", 128, false, Cat({Hex("04030201"), Hex("616C696365 0000 416C 0000"), kUserTail})},
  };
  for (const Row& r : rows) {
    for (size_t cut = 0; cut < r.record.size(); ++cut) {
      SCOPED_TRACE(std::string(r.name) + " cut at " + std::to_string(cut));
      ZvLogCapture log;
      // A copy of exactly cut bytes, so ASan sees any read past it.
      Bytes piece(r.record.begin(), r.record.begin() + static_cast<long>(cut));
      ZV_USERINFO u{};
      u.dwUserID = 77;
      size_t position = 0;
      EXPECT_FALSE(SZVProtocolAM_ReadUserRecord(piece.data(), piece.size(), &position, &u, r.width, r.fixed, false));
      EXPECT_EQ(position, 0u);
      EXPECT_EQ(u.dwUserID, 77u);
      EXPECT_TRUE(log.Contains("ReadUserRecord"));
    }
  }
}

// Width 64 is neither 32 nor 128 and is refused. A starting position past the end is refused and
// left as it was. A 10-byte output buffer cannot hold a record, so the write fails with out still
// 0.
TEST(UserRecordWire, RefusesBadWidthsAndPositions) {
  const Bytes record = Cat({Hex("04030201"), Padded("a", 32), Padded("b", 32), kUserTail});
  ZvLogCapture log;
  ZV_USERINFO u{};
  size_t position = 0;
  EXPECT_FALSE(SZVProtocolAM_ReadUserRecord(record.data(), record.size(), &position, &u, 64, true, false));
  position = record.size() + 10;
  EXPECT_FALSE(SZVProtocolAM_ReadUserRecord(record.data(), record.size(), &position, &u, 32, true, false));
  EXPECT_EQ(position, record.size() + 10);
  Bytes small(10);
  size_t out = 0;
  EXPECT_FALSE(SZVProtocolAM_WriteUserRecord(small.data(), small.size(), &out, &u, 32, true));
  EXPECT_EQ(out, 0u);
}

// A room record written from the offset table for name width w.
Bytes GoldenRoom(size_t w, bool with_optional) {
  // The base record is w + 859 bytes, plus 2 optional bytes. Every offset below is relative to the
  // name width w, and unset bytes stay zero.
  Bytes b(w + 859 + (with_optional ? 2 : 0), 0);
  PutLE(b, 0, 0x00003039, 4);  // room id 12345
  Bytes name = Padded("Room A", w);
  // A non-zero last name byte checks that the reader zeroes the last place.
  name[w - 1] = 'X';  // forced to 0 on reading
  std::copy(name.begin(), name.end(), b.begin() + 4);
  std::memcpy(&b[w + 4], "text a", 6);
  std::memcpy(&b[w + 260], "text b", 6);
  std::fill(b.begin() + static_cast<long>(w + 516), b.begin() + static_cast<long>(w + 772), 'n');  // unterminated
  PutLE(b, w + 772, 101, 4);
  PutLE(b, w + 776, 102, 4);
  PutLE(b, w + 780, 103, 4);
  PutLE(b, w + 784, 0xFFFFFFFF, 4);
  PutLE(b, w + 788, 0x010000E0, 8);  // 224.0.0.1
  PutLE(b, w + 796, 5004, 2);
  PutLE(b, w + 798, 17, 4);
  PutLE(b, w + 802, 0x0000BEEF, 4);
  PutLE(b, w + 806, 0x80000003, 4);
  b[w + 810] = 3;
  b[w + 811] = 1;
  for (int i = 0; i < 32; ++i) b[w + 813 + i] = static_cast<uint8_t>(0xA0 + i);
  PutLE(b, w + 849, 6, 2);    // video count
  PutLE(b, w + 851, 320, 2);  // video size
  PutLE(b, w + 853, 4, 2);    // voice count
  PutLE(b, w + 855, 0xCAFEF00D, 4);
  if (with_optional) {
    b[w + 859] = 2;
    b[w + 860] = 1;
  }
  return b;
}

// Each width, with or without the optional bytes, must report w+859 or w+861 consumed.
TEST(RoomRecordWire, ReadsGoldenRecords) {
  struct Row {
    const char* name;
    size_t width;
    bool optional;
  };
  const Row rows[] = {
      {"32, base", 32, false}, {"32, optional", 32, true}, {"128, base", 128, false}, {"128, optional", 128, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes golden = GoldenRoom(r.width, r.optional);
    ZV_SROOM room{};
    const int taken =
        SZVProtocolAM_ReadRoomRecord(&room, golden.data(), golden.size(), static_cast<int>(r.width), false);
    EXPECT_EQ(static_cast<size_t>(taken), golden.size());
    EXPECT_EQ(room.dwRoomID, 12345u);
    EXPECT_EQ(std::string(room.szRoomName), "Room A");
    EXPECT_STREQ(room.szTextA, "text a");
    EXPECT_STREQ(room.szTextB, "text b");
    EXPECT_EQ(std::string(room.szRoomNote), std::string(255, 'n'));
    EXPECT_EQ(room.nRoomValue, 101);
    EXPECT_EQ(room.nValueL, 102);
    EXPECT_EQ(room.nValueM, 103);
    // Four 0xFF bytes come back as -1 in nValueN.
    EXPECT_EQ(room.nValueN, -1);
    EXPECT_EQ(room.llMulticastIP, 0x010000E0u);
    EXPECT_EQ(room.nMulticastPort, 5004);
    EXPECT_EQ(room.nUserCount, 17);
    EXPECT_EQ(room.nValueO, 0xBEEF);
    EXPECT_EQ(room.dwRoomStatus, 0x80000003u);
    EXPECT_EQ(room.bOpen, 1);
    EXPECT_EQ(room.nUserType, 3);
    EXPECT_EQ(room.nValueK, 1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(room.szPassword[i], 0xA0 + i);
    EXPECT_EQ(room.nVideoCount, 6);
    EXPECT_EQ(room.nVideoSize, 320);
    EXPECT_EQ(room.nVoiceCount, 4);
    EXPECT_EQ(room.dwValueV, 0xCAFEF00Du);
    // Without the optional bytes, bRoomType and bSpeechExcitation stay at their zeroed defaults.
    EXPECT_EQ(room.bRoomType, r.optional ? 2 : 0);
    EXPECT_EQ(room.bSpeechExcitation, r.optional ? 1 : 0);
    EXPECT_EQ(room.wszRoomName[0], 0);
  }
}

// Reading zeroes the name's and the note's last bytes, so the golden bytes get the same two zeros
// before comparison. Writing must then reproduce them, with the optional bytes only when asked.
TEST(RoomRecordWire, WriterRebuildsTheGoldenRecord) {
  for (size_t w : {size_t{32}, size_t{128}}) {
    for (bool optional : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + (optional ? " optional" : " base"));
      Bytes golden = GoldenRoom(w, optional);
      ZV_SROOM room{};
      ASSERT_GT(SZVProtocolAM_ReadRoomRecord(&room, golden.data(), golden.size(), static_cast<int>(w), false), 0);
      // What reading makes of the wire: the name's and note's last bytes are 0.
      golden[4 + w - 1] = 0;
      golden[w + 771] = 0;
      Bytes written(golden.size() + 3, 0xEE);
      const int n = SZVProtocolAM_WriteRoomRecord(written.data(), written.size(), &room, static_cast<int>(w), optional);
      ASSERT_EQ(static_cast<size_t>(n), golden.size());
      written.resize(static_cast<size_t>(n));
      EXPECT_EQ(written, golden);
      // One byte short of the record's length must make the writer return 0.
      EXPECT_EQ(SZVProtocolAM_WriteRoomRecord(written.data(), golden.size() - 1, &room, static_cast<int>(w), optional),
                0);
    }
  }
}

// At width 32 anything under 891 bytes fails: it returns 0, leaves the room untouched and logs.
// Lengths 891 and 892 read only the base, so bRoomType stays 0 and a lone optional byte is
// ignored. Lengths from 893 up read 893 bytes.
TEST(RoomRecordWire, LengthRules) {
  struct Row {
    const char* name;
    size_t length;
    int expected;
  };
  const Row rows[] = {
      {"empty", 0, 0},
      {"one short of the base", 32 + 858, 0},
      {"exactly the base", 32 + 859, 32 + 859},
      {"one optional byte only", 32 + 860, 32 + 859},
      {"both optional bytes", 32 + 861, 32 + 861},
      {"longer still", 32 + 900, 32 + 861},
  };
  const Bytes full = GoldenRoom(32, true);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    Bytes piece(full.begin(), full.begin() + static_cast<long>(std::min(r.length, full.size())));
    // Zero-pads the longer-than-full row out to 932 bytes.
    piece.resize(r.length, 0);
    ZV_SROOM room{};
    room.dwRoomID = 99;
    EXPECT_EQ(SZVProtocolAM_ReadRoomRecord(&room, piece.data(), piece.size(), 32, false), r.expected);
    if (r.expected == 0) {
      EXPECT_EQ(room.dwRoomID, 99u);
      EXPECT_TRUE(log.Contains("ReadRoomRecord"));
    } else {
      EXPECT_EQ(room.bRoomType, r.expected == 32 + 861 ? 2 : 0);
    }
  }
}

// A master record is 4 + 32 + 32 + 4 = 72 bytes. This test expects the reader to report 73 and the
// writer 72.
TEST(MasterRecordWire, ReadsGoldenRecord) {
  // id 7, name "main", address "10.1.2.3", port 8080 and 8081 in network order.
  const Bytes golden = Cat({Hex("07000000"), Padded("main", 32), Padded("10.1.2.3", 32), Hex("1F90 1F91")});
  ASSERT_EQ(golden.size(), 72u);
  ZV_MASTERINFO m{};
  EXPECT_EQ(SZVProtocolAM_ReadMasterRecord(&m, golden.data(), golden.size()), 73);
  EXPECT_EQ(m.dwMasterID, 7u);
  EXPECT_STREQ(m.szName, "main");
  EXPECT_STREQ(m.szAddress, "10.1.2.3");
  EXPECT_EQ(m.llAddress, 0x0302010Au);
  // Bytes 1F 90 read little-endian give 0x901F; the test expects the port to stay in network
  // order.
  EXPECT_EQ(m.wPort, 0x901F);  // still in network order
  EXPECT_EQ(m.wPort2, 0x911F);

  Bytes written(80, 0xEE);
  ASSERT_EQ(SZVProtocolAM_WriteMasterRecord(written.data(), written.size(), &m), 72);
  written.resize(72);
  EXPECT_EQ(written, golden);

  ZvLogCapture log;
  Bytes short_record(golden.begin(), golden.end() - 1);
  EXPECT_EQ(SZVProtocolAM_ReadMasterRecord(&m, short_record.data(), short_record.size()), 0);
  EXPECT_TRUE(log.Contains("ReadMasterRecord"));
}

// Names of 32 unterminated bytes are each cut to 31, and the all-'9' address leaves llAddress at
// 0.
TEST(MasterRecordWire, UnterminatedTextsAreCut) {
  const Bytes record = Cat({Hex("01000000"), Bytes(32, 'm'), Bytes(32, '9'), Hex("0000 0000")});
  ZV_MASTERINFO m{};
  ASSERT_EQ(SZVProtocolAM_ReadMasterRecord(&m, record.data(), record.size()), 73);
  EXPECT_EQ(strlen(m.szName), 31u);
  EXPECT_EQ(strlen(m.szAddress), 31u);
  EXPECT_EQ(m.llAddress, 0u);
}

// The layout is 4 + 8 + 4 + 64 + 2 + 3 × 8 = 106 bytes. Reader and writer both report 106, the
// writer returns 0 for 105 bytes of room, and a 105-byte input fails and logs.
TEST(FileSrvRecordWire, ReadsAndWritesGoldenRecord) {
  // id 3; address 1 10.0.0.1; port 21 and 2121 in network order; names;
  // value 0x0102; addresses 2-4 10.0.0.2-4.
  const Bytes golden = Cat({Hex("03000000"), Hex("0A00000100000000"), Hex("0015 0849"), Padded("files", 64),
                            Hex("0201"), Hex("0A00000200000000 0A00000300000000 0A00000400000000")});
  ASSERT_EQ(golden.size(), 106u);
  ZV_FILESRVINFO f{};
  EXPECT_EQ(SZVProtocolAM_ReadFileSrvRecord(&f, golden.data(), golden.size()), 106);
  EXPECT_EQ(f.dwServerID, 3u);
  EXPECT_EQ(f.llAddress1, 0x0100000Au);
  // Bytes 00 15 read little-endian give 0x1500: the port keeps network order, as in the master
  // record.
  EXPECT_EQ(f.wPort, 0x1500);
  EXPECT_EQ(f.wPort2, 0x4908);
  EXPECT_STREQ(f.szNames, "files");
  EXPECT_EQ(f.wValue, 0x0102);
  EXPECT_EQ(f.llAddress2, 0x0200000Au);
  EXPECT_EQ(f.llAddress3, 0x0300000Au);
  EXPECT_EQ(f.llAddress4, 0x0400000Au);

  Bytes written(120, 0xEE);
  ASSERT_EQ(SZVProtocolAM_WriteFileSrvRecord(written.data(), written.size(), &f), 106);
  written.resize(106);
  EXPECT_EQ(written, golden);
  EXPECT_EQ(SZVProtocolAM_WriteFileSrvRecord(written.data(), 105, &f), 0);

  ZvLogCapture log;
  Bytes short_record(golden.begin(), golden.end() - 1);
  EXPECT_EQ(SZVProtocolAM_ReadFileSrvRecord(&f, short_record.data(), short_record.size()), 0);
  EXPECT_TRUE(log.Contains("ReadFileSrvRecord"));
}

}  // namespace
