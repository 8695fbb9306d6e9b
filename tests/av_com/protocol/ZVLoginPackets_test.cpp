// Login packets written byte by byte from the layouts, and the parsers of
// the servers' answers fed whole, cut short at every length and overlong.
#include "av_com/protocol/ZVLoginPackets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstring>
#include <memory>
#include <string>

#include "WireBytes.h"
#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/protocol/ZVRecordWire.h"

namespace {

// Fixture key shared with the local meeting server's demo fixture.
const std::string kKey = "zvdemokey";

// Lets unique_ptr release a ZVMParam through ZVMParam_Destroy, so a row's parameters are freed
// even when an ASSERT leaves the loop body early.
struct ParamDeleter {
  void operator()(ZVMParam* p) const { ZVMParam_Destroy(p); }
};
using ParamPtr = std::unique_ptr<ZVMParam, ParamDeleter>;

// Gives each field the builders copy out a distinct value, so each can be found at its offset: HID
// 0xA1B2C3D4, AreaID 0x11223344 and AppVer 0x12 come back as little-endian words, and the GUID as
// a 48-byte padded field. ServerUTF8 selects the name width the tests expect: 128 bytes when set,
// 32 when clear.
ParamPtr MakeParam(bool utf8) {
  ParamPtr p(ZVMParam_Create());
  p->ServerUTF8 = utf8 ? 1 : 0;
  p->HID = 0xA1B2C3D4;
  p->AreaID = 0x11223344;
  p->AppVer = 0x12;
  strcpy(p->GUID, "guid-0001");
  strcpy(p->Password, "alice123");
  return p;
}

// The own user's record. UserTypeEx 7 is what the JSON tails carry as utpEx. In the room login it
// lands above the low half of dwTypeLow, whose low 16 bits here are 0, giving 0x00070000.
ZV_USERINFO Own() {
  ZV_USERINFO u{};
  u.dwUserID = 1001;
  strcpy(u.szUserName, "alice");
  strcpy(u.szNickName, "Alice");
  u.UserTypeEx = 7;
  u.dwTypeLow = 0x00320000;
  return u;
}

// b.at throws when the packet is shorter than at + 4, so a short packet fails the check instead of
// reading past it. The top byte is widened to uint32_t first, so shifting it by 24 cannot reach
// the sign bit of an int.
uint32_t Le32(const Bytes& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
// Copies raw bytes, so quotes, backslashes and control bytes in a JSON tail come back exactly as
// sent.
std::string Str(const Bytes& b, size_t at, size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }

// Sets the process-wide login key for one test and clears it with a null key of length 0 on exit.
// This way the tests that expect no key do not find one left behind by an earlier test.
class KeyScope {
 public:
  explicit KeyScope(const std::string& key) { SZVProtocolAM_SetLoginKey(key.data(), key.size()); }
  ~KeyScope() { SZVProtocolAM_SetLoginKey(nullptr, 0); }
};

TEST(MasterLoginPacket, LayoutPasswordModesAndJsonTail) {
  KeyScope key(kKey);
  struct Row {
    const char* name;
    bool utf8;
    int32_t encode;
    uint8_t anonymous;
    uint8_t md5;
    uint8_t mode;
    char block;  // 'm' MD5 hex, 'd' enciphered, 's' stored as it is
  };
  // Each row picks a password form. Anonymous forces the DES form even with MD5Pass set. A nonzero
  // EncodeUserPwd sends the block as stored: 3 with mode 2, 1 with mode 0. Otherwise MD5Pass
  // chooses MD5 hex (mode 0) over DES (mode 1).
  const Row rows[] = {
      {"MD5 form, local names", false, 0, 0, 1, 0, 'm'},
      {"MD5 form, UTF-8 names", true, 0, 0, 1, 0, 'm'},
      {"DES form without MD5Pass", false, 0, 0, 0, 1, 'd'},
      {"anonymous takes the DES form whatever MD5Pass says", true, 0, 1, 1, 1, 'd'},
      {"EncodeUserPwd 3 sends mode 2 with the stored block", false, 3, 0, 1, 2, 's'},
      {"EncodeUserPwd 1 sends mode 0 with the stored block", true, 1, 0, 0, 0, 's'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParamPtr p = MakeParam(r.utf8);
    p->EncodeUserPwd = r.encode;
    p->AnonymousUser = r.anonymous;
    p->MD5Pass = r.md5;
    p->ForceKickLoginedUser = 1;
    const ZV_USERINFO own = Own();
    ZVMasterLoginPacket out;
    ASSERT_TRUE(ZVLogin_BuildMasterLogin(p.get(), &own, true, &out));
    const Bytes& b = out.bytes;
    // P is where the password block starts, after the 4-byte command word and the W-byte name: 36
    // for local names, 132 for UTF-8.
    const size_t W = r.utf8 ? 128 : 32;
    const size_t P = 4 + W;
    EXPECT_EQ(out.mode, r.mode);
    // The mode is added to the command word. For example, the DES form with local names gives
    // 0x02318200 + 1 = 0x02318201.
    EXPECT_EQ(Le32(b, 0), (r.utf8 ? 0x02318D00u : 0x02318200u) + r.mode);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 4 + W), Padded("alice", W));
    Bytes block(b.begin() + P, b.begin() + P + 32);
    if (r.block == 'm') {
      char hex[32];
      // The MD5 hex digest of the 8 password bytes fills the whole 32-byte block, with no
      // terminator.
      ZVMD5_HexDigest("alice123", 8, hex, sizeof hex);
      EXPECT_EQ(block, Bytes(hex, hex + 32));
    } else if (r.block == 'd') {
      uint8_t plain[32];
      // Running ZVDES_Crypt with the same key and last argument 1 must give back the padded
      // password. The block itself must differ from the padded password, so the password does not
      // travel as plain text.
      ZVDES_Crypt(plain, block.data(), 32, kKey.data(), kKey.size(), 1);
      EXPECT_EQ(Bytes(plain, plain + 32), Padded("alice123", 32));
      EXPECT_NE(block, Padded("alice123", 32));
    } else {
      EXPECT_EQ(block, Padded("alice123", 32));
    }
    // Fixed fields follow the block: HID at P+32, client version at P+36, the anonymous byte at
    // P+40 and the 48-byte GUID from P+41. Then come AreaID at P+89, AppVer at P+93, a 16-bit JSON
    // length at P+97 and the JSON at P+99. With local names the JSON starts at byte 135.
    EXPECT_EQ(Le32(b, P + 32), 0xA1B2C3D4u);
    EXPECT_EQ(Le32(b, P + 36), kZVClientVersionInfo);
    EXPECT_EQ(b.at(P + 40), r.anonymous);
    EXPECT_EQ(Bytes(b.begin() + P + 41, b.begin() + P + 89), Padded("guid-0001", 48));
    EXPECT_EQ(Le32(b, P + 89), 0x11223344u);
    EXPECT_EQ(Le32(b, P + 93), 0x12u);
    // Compared byte for byte, so key order matters. mcu is 1 because the build call passed true,
    // nickname comes from the own record, and forceKickOld comes from ForceKickLoginedUser.
    const std::string json = "{\"mcu\":1,\"nickname\":\"Alice\",\"utpEx\":7,\"forceKickOld\":1}";
    EXPECT_EQ(Le16(b, P + 97), json.size());
    EXPECT_EQ(Str(b, P + 99, json.size()), json);
    // Nothing may follow the JSON text.
    EXPECT_EQ(b.size(), P + 99 + json.size());
  }
}

// MD5Pass is left as ZVMParam_Create sets it, which here leads to the DES form. With no key set,
// that form fails and logs a line naming the missing key.
TEST(MasterLoginPacket, DesFormWithoutKeyFailsWithOneLine) {
  ParamPtr p = MakeParam(false);
  const ZV_USERINFO own = Own();
  ZvLogCapture log;
  ZVMasterLoginPacket out;
  EXPECT_FALSE(ZVLogin_BuildMasterLogin(p.get(), &own, false, &out));
  EXPECT_TRUE(log.Contains("[Keys] LoginKey"));
  // The MD5 form needs no key.
  p->MD5Pass = 1;
  EXPECT_TRUE(ZVLogin_BuildMasterLogin(p.get(), &own, false, &out));
  // No captured log line, from either the failing or the passing call, may hold the password text.
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("alice123"), std::string::npos) << line;
}

TEST(MasterLoginPacket, NicknameWithoutTerminatorStopsAtItsField) {
  ParamPtr p = MakeParam(true);
  p->MD5Pass = 1;
  ZV_USERINFO own = Own();
  memset(own.szNickName, 'n', sizeof own.szNickName - 1);
  // A nickname field without its terminator still stops at the field.
  own.szNickName[sizeof own.szNickName - 1] = 'n';
  ZVMasterLoginPacket out;
  ASSERT_TRUE(ZVLogin_BuildMasterLogin(p.get(), &own, false, &out));
  // With no terminator the builder takes the field's full 128 bytes and stops there. The expected
  // length is the tail for an empty nickname plus 128; mcu is 0 because this call passed false.
  EXPECT_LT(out.json_length, 1024u);
  EXPECT_EQ(out.json_length, std::string("{\"mcu\":0,\"nickname\":\"\",\"utpEx\":7,\"forceKickOld\":0}").size() + 128);
}

// The JSON tail stays valid JSON whatever the nickname holds, and carries
// the same name; a plain name keeps its exact bytes.
TEST(MasterLoginPacket, NicknameIsEscapedInTheJsonTail) {
  struct Row {
    const char* name;
    std::string nick;
    const char* exact;  // the tail's nickname field, where its bytes are fixed
  };
  // A row without an exact form is checked only by parsing. If its quote were not escaped, the
  // injected-key row would add "mcu":9, which the mcu and key-count checks below would catch.
  const Row rows[] = {
      {"plain name", "Alice", "\"nickname\":\"Alice\""},
      {"slash and UTF-8 kept as they are", "a/b \xC3\xA9", "\"nickname\":\"a/b \xC3\xA9\""},
      {"quote", "Al\"ice", "\"nickname\":\"Al\\\"ice\""},
      {"backslash", "C:\\x", "\"nickname\":\"C:\\\\x\""},
      {"quote that would add a key", "x\",\"mcu\":9,\"y\":\"", nullptr},
      {"CR, LF, tab and other control bytes", "a\r\nb\tc\x01\x1f", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParamPtr p = MakeParam(true);
    p->MD5Pass = 1;
    ZV_USERINFO own = Own();
    memset(own.szNickName, 0, sizeof own.szNickName);
    memcpy(own.szNickName, r.nick.data(), r.nick.size());
    ZVMasterLoginPacket out;
    ASSERT_TRUE(ZVLogin_BuildMasterLogin(p.get(), &own, false, &out));
    // The JSON tail is the last json_length bytes of the packet.
    const size_t at = out.bytes.size() - out.json_length;
    const std::string json = Str(out.bytes, at, out.json_length);
    if (r.exact != nullptr) {
      EXPECT_NE(json.find(r.exact), std::string::npos) << json;
    }
    json_tokener* tok = json_tokener_new();
    // The explicit length makes the tokener read every byte of the tail. A success code together
    // with a returned object means the text is one complete JSON value.
    json_object* parsed = json_tokener_parse_ex(tok, json.data(), static_cast<int>(json.size()));
    ASSERT_NE(parsed, nullptr) << json;
    EXPECT_EQ(json_tokener_get_error(tok), json_tokener_success);
    json_tokener_free(tok);
    json_object* nickname = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(parsed, "nickname", &nickname));
    // Compared using the string's own length, so control bytes such as 0x01 and 0x1f must survive
    // both the escaping and the parse.
    EXPECT_EQ(std::string(json_object_get_string(nickname), static_cast<size_t>(json_object_get_string_len(nickname))),
              r.nick);
    json_object* mcu = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(parsed, "mcu", &mcu));
    EXPECT_EQ(json_object_get_int(mcu), 0);
    // Exactly four keys, so no nickname has added or replaced one.
    EXPECT_EQ(json_object_object_length(parsed), 4);
    // Drops the parsed tree; nickname and mcu are borrowed from it and are not used after this.
    json_object_put(parsed);
  }
}

// Bytes appended one by one: GCC 12 at -O3 takes a range insert into a
// vector of known small size for an overflow.
template <class Range>
void Append(Bytes& to, const Range& from) {
  // The cast lets both byte vectors and std::string texts be appended the same way.
  for (const auto c : from) to.push_back(static_cast<uint8_t>(c));
}

// A full master answer as the layout gives it.
Bytes FullAck(int W, uint32_t file_count, uint32_t file_size, const std::string& update, uint32_t dbcall_length,
              const std::string& dbcall) {
  // Byte 0 is the result, bytes 1 to 4 hold up_size 77, bytes 5 to 8 hold dlink 20000, bytes 9 to
  // 16 are zero and bytes 17 to 20 hold the own record's length. Then come the record and a
  // 16-byte tail of outside IP, file-server record size and count. After that: the file-server
  // records, the update value, length and text, one zero byte, and the DB-call length and text.
  ZV_USERINFO u = Own();
  u.dwStatus = 1;
  // A record takes 4 + 2W + 46 bytes: 114 for W 32, 306 for W 128.
  Bytes rec(4 + 2 * W + 46);
  size_t pos = 0;
  EXPECT_TRUE(SZVProtocolAM_WriteUserRecord(rec.data(), rec.size(), &pos, &u, W, true));
  Bytes b(21);
  b[0] = 0;
  PutLE(b, 1, 77, 4);
  PutLE(b, 5, 20000, 4);
  PutLE(b, 17, rec.size(), 4);
  Append(b, rec);
  Bytes tail(16);
  PutLE(tail, 0, 0x0100007F, 8);
  PutLE(tail, 8, file_size, 4);
  PutLE(tail, 12, file_count, 4);
  Append(b, tail);
  // A count outside 1 to 255 is written into the tail, but no records follow it. This matches the
  // row where 256 servers are not read.
  if (file_count >= 1 && file_count <= 255) {
    for (uint32_t i = 0; i < file_count; ++i) {
      Bytes f(file_size);
      ZV_FILESRVINFO s{};
      s.dwServerID = 10 + i;
      // Ports go on the wire in network order; the parser must hand them back in host order.
      s.wPort = htons(static_cast<uint16_t>(8000 + i));
      s.wPort2 = htons(9000);
      s.llAddress1 = i == 0 ? 0 : 0x0200007F;
      SZVProtocolAM_WriteFileSrvRecord(f.data(), f.size(), &s);
      Append(b, f);
    }
  }
  Bytes u2(8);
  PutLE(u2, 0, 5, 4);
  PutLE(u2, 4, update.size(), 4);
  Append(b, u2);
  Append(b, update);
  // This zero byte sits between the update text and the DB-call length, so offsets past the text
  // count one extra byte.
  b.push_back(0);
  Bytes d(4);
  PutLE(d, 0, dbcall_length, 4);
  Append(b, d);
  Append(b, dbcall);
  return b;
}

TEST(MasterAck, FullLayout) {
  struct Row {
    const char* name;
    int W;
    uint32_t files;
    uint32_t file_size;
    uint32_t dbcall_length;
    std::string dbcall;
    size_t want_files;
    bool want_dbcall;
  };
  // Lengths 0 and 1024 leave has_dbcall false, yet the body still parses, even though no DB-call
  // bytes follow the 1024. By contrast, a length of 1000 in LengthsBeyondThePayload fails the
  // body.
  const Row rows[] = {
      {"no file servers, DB call", 32, 0, 106, 10, "http://x/y", 0, true},
      {"two file servers of 120 bytes", 128, 2, 120, 10, "http://x/y", 2, true},
      {"256 file servers are not read", 32, 256, 106, 0, "", 0, false},
      {"DB-call length 0 is not taken", 32, 1, 106, 0, "", 1, false},
      {"DB-call length 1024 is not taken", 32, 0, 106, 1024, "", 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes b = FullAck(r.W, r.files, r.file_size, "http://update", r.dbcall_length, r.dbcall);
    ZVMasterAck ack;
    // The head needs only the result byte and the two words after it.
    ASSERT_TRUE(ZVLogin_ParseMasterAckHead(b.data(), b.size(), &ack));
    EXPECT_EQ(ack.result, 0);
    EXPECT_EQ(ack.up_size, 77u);
    EXPECT_EQ(ack.dlink, 20000u);
    ASSERT_TRUE(ZVLogin_ParseMasterAckBody(b.data(), b.size(), r.W, false, &ack));
    EXPECT_EQ(ack.user.dwUserID, 1001u);
    EXPECT_STREQ(ack.user.szUserName, "alice");
    EXPECT_EQ(ack.outside_ip, 0x0100007Fu);
    ASSERT_EQ(ack.file_servers.size(), r.want_files);
    for (size_t i = 0; i < ack.file_servers.size(); ++i) {
      EXPECT_EQ(ack.file_servers[i].dwServerID, 10 + i);
      EXPECT_EQ(ack.file_servers[i].wPort, 8000 + i) << "ports come out in host order";
      EXPECT_EQ(ack.file_servers[i].wPort2, 9000);
    }
    EXPECT_EQ(ack.update_value, 5u);
    EXPECT_STREQ(ack.update_address, "http://update");
    EXPECT_EQ(ack.has_dbcall, r.want_dbcall);
    if (r.want_dbcall) {
      EXPECT_STREQ(ack.dbcall_address, r.dbcall.c_str());
    }
  }
}

TEST(MasterAck, EveryCutLengthIsRefused) {
  const Bytes whole = FullAck(32, 2, 106, "http://update", 10, "http://x/y");
  // Every length short of the whole answer must fail the body parse. The head succeeds from 9
  // bytes on: the result byte plus up_size and dlink.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    // An exact-size copy, so a read past the end shows under ASan.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) memcpy(cut.get(), whole.data(), n);
    ZVMasterAck ack;
    const bool head = ZVLogin_ParseMasterAckHead(cut.get(), n, &ack);
    EXPECT_EQ(head, n >= 9);
    EXPECT_FALSE(ZVLogin_ParseMasterAckBody(cut.get(), n, 32, false, &ack));
  }
}

TEST(MasterAck, LengthsBeyondThePayload) {
  struct Row {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  Bytes base = FullAck(32, 1, 106, "u", 3, "abc");
  // With W 32 the own record is 114 bytes, so the tail starts at 21 + 114 = 135. The file-server
  // size sits at 143 and the update length at 135 + 16 + 106 + 4 = 261. The DB-call length sits at
  // 267, past the 8 update bytes, the one-byte text "u" and the zero byte.
  const size_t rec = 4 + 64 + 46;
  // 0xFFFFFFF0 added to offset 21 wraps to 5 in 32 bits. 50 is below the 114-byte record, and 100
  // is below the 106-byte file-server record the answer carries. 1000 DB-call bytes are claimed
  // where only 3 are present.
  const Row rows[] = {
      {"own record length past the end", 17, 0xFFFFFFF0u},
      {"own record length shorter than a record", 17, 50},
      {"file-server size below 106", 21 + rec + 8, 100},
      {"file-server size overflowing the count", 21 + rec + 8, 0x80000000u},
      {"update length past the end", 21 + rec + 16 + 106 + 4, 0xFFFFFFFFu},
      {"DB-call length past the end", 21 + rec + 16 + 106 + 8 + 1 + 1, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = base;
    PutLE(b, r.offset, r.value, 4);
    ZVMasterAck ack;
    EXPECT_FALSE(ZVLogin_ParseMasterAckBody(b.data(), b.size(), 32, false, &ack));
  }
}

TEST(MasterAck, UpgradeLayout) {
  struct Row {
    const char* name;
    uint32_t length;
    size_t present;
    bool ok;
  };
  // The upgrade answer keeps the update value at 17, the text length at 21 and the text from 25.
  // Lengths up to 1024 are taken and 1025 is refused, as is any length larger than the bytes
  // present.
  const Row rows[] = {
      {"text present", 5, 5, true},
      {"text of 1024 bytes", 1024, 1024, true},
      {"text of 1025 bytes", 1025, 1025, false},
      {"text cut short", 10, 9, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every byte starts as 'u', including bytes 1 to 16, which the head reads as up_size and dlink
    // without complaint.
    Bytes b(25 + r.present, 'u');
    b[0] = ERR_NEED_UPGRADE;
    PutLE(b, 17, 42, 4);
    PutLE(b, 21, r.length, 4);
    ZVMasterAck ack;
    ASSERT_TRUE(ZVLogin_ParseMasterAckHead(b.data(), b.size(), &ack));
    EXPECT_EQ(ZVLogin_ParseMasterAckUpgrade(b.data(), b.size(), &ack), r.ok);
    if (r.ok) {
      EXPECT_EQ(ack.update_value, 42u);
      EXPECT_EQ(ack.upgrade_text.size(), r.length);
    }
  }
}

TEST(MasterAck, UpdateInfoPayload) {
  // Ten fixed bytes surround the text: the value as a little-endian word and one byte before it,
  // then the text length as a word, and one byte after the text.
  const Bytes b = ZVLogin_BuildUpdateInfo(0x01020304, "abc", 3, 1);
  EXPECT_EQ(b, Hex("04030201 01 03000000 616263 01"));
  EXPECT_EQ(b.size(), 3u + 10u);
}

TEST(RoomListRequest, LayoutAndAutoRoom) {
  KeyScope key(kKey);
  struct Row {
    const char* name;
    bool utf8;
    int32_t auto_room;
    size_t length;
  };
  // With local names, E = 13 + 32 = 45 and the request ends at E + 90 = 135. Auto room 101 appends
  // its id as a 4-byte word at E + 90, making 139 bytes, while -1 and 0 append nothing. UTF-8
  // names give E = 141 and 231 bytes.
  const Row rows[] = {
      {"auto room -1, local names", false, -1, 45 + 90},
      {"auto room 0, UTF-8 names", true, 0, 141 + 90},
      {"auto room 101, local names", false, 101, 45 + 94},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParamPtr p = MakeParam(r.utf8);
    p->m_nAutoLoginRoomID = r.auto_room;
    p->bRoomByName = 1;
    strcpy(p->RoomName, "Lobby");
    strcpy(p->ClassPwd, "board");
    p->UserType = 0x102;
    ZV_USERINFO own = Own();
    own.bFlagsHigh = 1;
    Bytes b;
    ASSERT_TRUE(ZVLogin_BuildRoomListRequest(p.get(), &own, &b));
    const size_t W = r.utf8 ? 128 : 32;
    const size_t E = 13 + W;
    ASSERT_EQ(b.size(), r.length);
    EXPECT_EQ(Le32(b, 0), 0x02318500u);
    EXPECT_EQ(Le32(b, 4), 1001u);
    EXPECT_EQ(Le32(b, 8), kZVClientVersionInfo);
    // Byte 12 holds 1, then the room name follows, padded to W bytes; the enciphered class
    // password starts at E.
    EXPECT_EQ(b[12], 1);
    EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 13 + W), Padded("Lobby", W));
    uint8_t plain[32];
    ZVDES_Crypt(plain, b.data() + E, 32, kKey.data(), kKey.size(), 1);
    EXPECT_EQ(Bytes(plain, plain + 32), Padded("board", 32));
    // Only the low byte of UserType 0x102 is sent, so 0x02.
    EXPECT_EQ(b[E + 32], 0x02) << "low byte of UserType";
    EXPECT_EQ(b[E + 33], 1);
    EXPECT_EQ(Bytes(b.begin() + E + 34, b.begin() + E + 82), Padded("guid-0001", 48));
    EXPECT_EQ(Le32(b, E + 82), 0x11223344u);
    EXPECT_EQ(Le32(b, E + 86), 0x12u);
    if (r.length == E + 94) {
      EXPECT_EQ(Le32(b, E + 90), 101u);
    }
  }
}

TEST(RoomListRequest, NoKeyNoRequest) {
  ParamPtr p = MakeParam(false);
  const ZV_USERINFO own = Own();
  ZvLogCapture log;
  Bytes b;
  // Like the master login, the room list request needs the login key and logs the same line when
  // it is missing.
  EXPECT_FALSE(ZVLogin_BuildRoomListRequest(p.get(), &own, &b));
  EXPECT_TRUE(log.Contains("[Keys] LoginKey"));
}

// A header of record size and count comes first, then one record per id at the stated size. The
// writer's last argument asks for the optional bytes when the size is at least W + 861, two bytes
// past the base record of W + 859.
Bytes RoomListBytes(int W, uint32_t size, const std::vector<uint32_t>& ids) {
  Bytes b(8);
  PutLE(b, 0, size, 4);
  PutLE(b, 4, ids.size(), 4);
  for (uint32_t id : ids) {
    ZV_SROOM room{};
    room.dwRoomID = id;
    snprintf(room.szRoomName, sizeof room.szRoomName, "room%u", id);
    Bytes rec(size);
    EXPECT_GT(SZVProtocolAM_WriteRoomRecord(rec.data(), rec.size(), &room, W, size >= W + 861u), 0);
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

TEST(RoomList, RecordsAndChecks) {
  struct Row {
    const char* name;
    int W;
    uint32_t size;
    std::vector<uint32_t> ids;
    int cut;  // bytes taken off the end
    int32_t count_override;
    bool ok;
  };
  const Row rows[] = {
      {"two rooms with the optional bytes", 32, 32 + 861, {101, 102}, 0, -1, true},
      {"base records, UTF-8 width", 128, 128 + 859, {7}, 0, -1, true},
      {"no rooms", 32, 32 + 861, {}, 0, -1, true},
      {"record size below the base", 32, 32 + 858, {}, 0, 0, false},
      {"last record cut by one byte", 32, 32 + 861, {1, 2}, 1, -1, false},
      {"count far beyond the payload", 32, 32 + 861, {1}, 0, 0x7FFFFFFF, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Records are built at no less than the base size so they can be written. The header then gets
    // the row's size, so a size below the base is seen only by the parser.
    Bytes b = RoomListBytes(r.W, r.size < r.W + 859u ? r.W + 859 : r.size, r.ids);
    PutLE(b, 0, r.size, 4);
    if (r.count_override >= 0) PutLE(b, 4, static_cast<uint32_t>(r.count_override), 4);
    b.resize(b.size() - r.cut);
    std::vector<ZV_SROOM*> rooms;
    // A refused list leaves the vector empty. 32 + 858 is one byte below the base and is refused,
    // as are a short last record and a count of 0x7FFFFFFF with one record.
    EXPECT_EQ(ZVLogin_ParseRoomList(b.data(), b.size(), r.W, false, &rooms), r.ok);
    if (r.ok) {
      ASSERT_EQ(rooms.size(), r.ids.size());
      for (size_t i = 0; i < rooms.size(); ++i) {
        EXPECT_EQ(rooms[i]->dwRoomID, r.ids[i]);
        EXPECT_EQ(std::string(rooms[i]->szRoomName), "room" + std::to_string(r.ids[i]));
      }
    } else {
      EXPECT_TRUE(rooms.empty());
    }
    // The parsed rooms belong to the caller and are freed here one by one.
    for (ZV_SROOM* room : rooms) ZV_SROOM_Free(room);
  }
}

TEST(RoomRequest, LayoutAndModes) {
  ParamPtr p = MakeParam(false);
  const ZV_USERINFO own = Own();
  struct Row {
    const char* name;
    bool master_login;
    int32_t auto_room;
    uint8_t mode;
  };
  // Without a master login the mode is 1. With one, it is 2 when m_nAutoLoginRoomID holds 101 and
  // 0 when it is -1.
  const Row rows[] = {
      {"re-entry without master login", false, 101, 1},
      {"automatic room", true, 101, 2},
      {"no automatic room", true, -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    p->m_nAutoLoginRoomID = r.auto_room;
    EXPECT_EQ(ZVLogin_RoomRequestMode(p.get(), r.master_login), r.mode);
  }
  // The 2 passed here shows up in the command word, 0x02318700 + 2, and again as the word at 93.
  // The 3 is the byte at 92.
  const Bytes b = ZVLogin_BuildRoomRequest(p.get(), &own, 2, 102, 0x0100007F, 3);
  const std::string json = "{\"utpEx\":7}";
  // The first 101 bytes are fixed: command, user id, room 102, HID, local IP, a zero word and 12
  // zero bytes, then the GUID at 36, AreaID at 84, AppVer at 88 and two small fields. A 32-bit
  // JSON length sits at 97, unlike the 16-bit length of the master login.
  ASSERT_EQ(b.size(), 101 + json.size());
  EXPECT_EQ(Le32(b, 0), 0x02318702u);
  EXPECT_EQ(Le32(b, 4), 1001u);
  EXPECT_EQ(Le32(b, 8), 102u);
  EXPECT_EQ(Le32(b, 12), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(b, 16), 0x0100007Fu);
  EXPECT_EQ(Le32(b, 20), 0u);
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 36), Bytes(12, 0));
  EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 84), Padded("guid-0001", 48));
  EXPECT_EQ(Le32(b, 84), 0x11223344u);
  EXPECT_EQ(Le32(b, 88), 0x12u);
  EXPECT_EQ(b[92], 3);
  EXPECT_EQ(Le32(b, 93), 2u);
  EXPECT_EQ(Le32(b, 97), json.size());
  EXPECT_EQ(Str(b, 101, json.size()), json);
}

TEST(RoomAssignment, OptionalPartsAndChecks) {
  // The layout is room id 101, a result byte, an 8-byte address and the port 1F90 (8080). Three
  // 8-byte alternative addresses follow, then a status word of 15 and 8 zero bytes, 51 bytes in
  // all.
  Bytes full =
      Hex("65000000 00 7F00000100000000 1F90 7F00000200000000 7F00000300000000 7F00000400000000 "
          "0F000000 00000000 00000000");
  struct Row {
    const char* name;
    size_t length;
    uint8_t result;
    bool ok;
    bool alternatives;
    bool status;
  };
  // A refusal needs only the room id and result (5 bytes); an acceptance needs the address and
  // port (15). Alternatives are taken only when all 24 of their bytes are present (39). 42 bytes
  // do not yet give the status, while the 51-byte whole does.
  const Row rows[] = {
      {"four bytes", 4, 0, false, false, false},
      {"refusal of five bytes", 5, 11, true, false, false},
      {"accepted, port cut", 14, 0, false, false, false},
      {"accepted, address and port only", 15, 0, true, false, false},
      {"accepted, alternatives cut", 38, 0, true, false, false},
      {"accepted, alternatives, no status", 39, 0, true, true, false},
      {"accepted, status cut", 42, 0, true, true, false},
      {"accepted, whole", 51, 0, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b(full.begin(), full.begin() + r.length);
    if (r.length > 4) b[4] = r.result;
    ZVRoomAssignment a;
    ASSERT_EQ(ZVLogin_ParseRoomAssignment(b.data(), b.size(), &a), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(a.room_id, 101u);
    EXPECT_EQ(a.result, r.result);
    if (r.result != 0) continue;
    EXPECT_EQ(a.address[0], 0x0100007Fu);
    EXPECT_EQ(a.port, 8080) << "network order on the wire";
    EXPECT_EQ(a.address[3], r.alternatives ? 0x0400007Fu : 0u);
    EXPECT_EQ(a.has_status, r.status);
    if (r.status) {
      EXPECT_EQ(a.room_status, 15u);
    }
  }
}

TEST(RoomAssignment, Redirect) {
  // A redirect has no result byte: the address sits at 4, the port 1F91 (8081) at 12, and three
  // alternatives follow. 14 bytes are enough; 13 are not.
  const Bytes full = Hex("65000000 7F00000100000000 1F91 7F00000200000000 7F00000300000000 7F00000400000000");
  struct Row {
    const char* name;
    size_t length;
    bool ok;
    bool alternatives;
  };
  const Row rows[] = {
      {"port cut", 13, false, false},
      {"address and port", 14, true, false},
      {"whole", 38, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVRoomAssignment a;
    ASSERT_EQ(ZVLogin_ParseRedirect(full.data(), r.length, &a), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(a.address[0], 0x0100007Fu);
    EXPECT_EQ(a.port, 8081);
    EXPECT_EQ(a.address[1], r.alternatives ? 0x0200007Fu : 0u);
  }
}

TEST(RoomLoginPacket, Layout) {
  struct Row {
    const char* name;
    bool utf8;
    const char* nick_setting;
    const char* nick_sent;
  };
  // An empty nickname setting sends the record's nickname. A set one replaces it in the packet and
  // is also written into the own record passed in.
  const Row rows[] = {
      {"local names, record's nickname", false, "", "Alice"},
      {"UTF-8 names, nickname setting", true, "Ally", "Ally"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParamPtr p = MakeParam(r.utf8);
    strcpy(p->m_szNickName, r.nick_setting);
    p->NetworkSpeed = 5;
    p->SendProtocol = 1;
    p->ReceiveProtocol = 2;
    ZV_USERINFO own = Own();
    own.dwValueT = 0x01010101;
    own.dwValueU = 0x02020202;
    own.sValueP = 0x0303;
    ZVRoomLoginInput in;
    in.room_id = 101;
    in.room_user_type = 2;
    in.connect_type = 1;
    in.local_ip = 0x0100007F;
    in.udp_port = 40000;
    in.room_type = 4;
    in.speech_excitation = 1;
    const Bytes b = ZVLogin_BuildRoomLogin(p.get(), &own, in);
    const size_t W = r.utf8 ? 128 : 32;
    // N = 12 + 2W, which is 76 for local names and 268 for UTF-8. It is where the fixed fields
    // begin, after the command word, room id, user id, name and nickname.
    const size_t N = r.utf8 ? 268 : 76;
    const std::string json = "{\"roomtype\":4,\"SpeechExcitation\":1,\"utpEx\":7}";
    ASSERT_EQ(b.size(), N + 37 + json.size());
    EXPECT_EQ(Le32(b, 0), 0x02310300u);
    EXPECT_EQ(Le32(b, 4), 101u);
    EXPECT_EQ(Le32(b, 8), 1001u);
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 12 + W), Padded("alice", W));
    EXPECT_EQ(Bytes(b.begin() + 12 + W, b.begin() + 12 + 2 * W), Padded(r.nick_sent, W));
    EXPECT_STREQ(own.szNickName, r.nick_sent) << "the own record takes the nickname setting";
    // From N the bytes are room_user_type 2, NetworkSpeed 5, SendProtocol 1 and ReceiveProtocol 2.
    EXPECT_EQ(b[N], 2);
    EXPECT_EQ(b[N + 1], 5);
    EXPECT_EQ(b[N + 2], 1);
    EXPECT_EQ(b[N + 3], 2);
    EXPECT_EQ(b[N + 4], 1);
    // The local IP takes 8 bytes, so the UDP port follows at N+13, written little-endian as given
    // rather than in network order.
    EXPECT_EQ(Le32(b, N + 5), 0x0100007Fu);
    EXPECT_EQ(Le16(b, N + 13), 40000);
    EXPECT_EQ(Le32(b, N + 15), 0xA1B2C3D4u);
    EXPECT_EQ(b[N + 19], 1) << "want member list defaults to 1";
    EXPECT_EQ(b[N + 20], 0);
    EXPECT_EQ(Le32(b, N + 21), (7u << 16) | 0u) << "UserTypeEx above the low half of the type field";
    EXPECT_EQ(Le32(b, N + 25), 0x01010101u);
    EXPECT_EQ(Le32(b, N + 29), 0x02020202u);
    EXPECT_EQ(Le16(b, N + 33), 0x0303);
    // The 16-bit JSON length sits at N+35 and the JSON at N+37. roomtype and SpeechExcitation come
    // from the input; utpEx comes from the record.
    EXPECT_EQ(Le16(b, N + 35), json.size());
    EXPECT_EQ(Str(b, N + 37, json.size()), json);
  }
}

// A client back after a lost link presents the proof of the place it held
// behind the login's JSON text, where a server that knows nothing of it
// does not read; a new sign-in sends the login as it always was.
TEST(RoomLoginPacket, TheHeldPlacesProofComesLast) {
  struct Row {
    const char* name;
    uint64_t held_place;
    size_t extra;
  };
  const Row rows[] = {
      {"a new sign-in", 0, 0},
      {"back after a lost link", 0x8877665544332211ull, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParamPtr p = MakeParam(true);
    ZV_USERINFO own = Own();
    ZVRoomLoginInput in;
    in.room_id = 101;
    in.held_place = r.held_place;
    const Bytes b = ZVLogin_BuildRoomLogin(p.get(), &own, in);
    const size_t N = 268;
    // The JSON length is read from the packet itself, so the proof is looked for right behind
    // whatever tail was built.
    const size_t json = Le16(b, N + 35);
    ASSERT_EQ(b.size(), N + 37 + json + r.extra);
    if (r.extra == 0) continue;
    // The proof follows as two little-endian words, low half first; a zero held_place adds no
    // bytes.
    EXPECT_EQ(Le32(b, N + 37 + json), 0x44332211u);
    EXPECT_EQ(Le32(b, N + 41 + json), 0x88776655u);
  }
}

TEST(RoomLoginAck, ScreenPortAndLength) {
  struct Row {
    const char* name;
    Bytes b;
    bool ok;
    uint16_t screen_host;
  };
  // The data port, screen port and outside IP follow the room id, 16 bytes in all; 15 bytes are
  // refused.
  const Row rows[] = {
      {"both ports", Hex("65000000 1F90 1F91 7F00000100000000"), true, 8081},
      {"screen port 0 takes the data port", Hex("65000000 1F90 0000 7F00000100000000"), true, 8080},
      {"cut by one byte", Hex("65000000 1F90 1F91 0100007F000000"), false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVRoomLoginAck a;
    ASSERT_EQ(ZVLogin_ParseRoomLoginAck(r.b.data(), r.b.size(), &a), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(a.room_id, 101u);
    // Ports stay in network order, hence the ntohs; a screen port of 0 is replaced by the data
    // port.
    EXPECT_EQ(ntohs(a.data_port), 8080);
    EXPECT_EQ(ntohs(a.screen_port), r.screen_host);
    EXPECT_EQ(a.outside_ip, 0x0100007Fu);
    EXPECT_EQ(a.place_proof, 0u) << "a server that gives none";
  }
}

// The proof of the place follows the 16 bytes; a server that gives none,
// or a proof cut short, leaves the client without one.  Behind the proof,
// the place options may ask for sealed datagrams; without a whole options
// word, or without a proof, nothing is asked.
TEST(RoomLoginAck, ThePlacesProof) {
  struct Row {
    const char* name;
    Bytes b;
    uint64_t proof;
    bool seal;
  };
  // The proof is the 8 bytes at 16, taken only when all 8 are present. The options word at 24
  // controls sealing: 01000000 seals, while FEFFFFFF, with every bit but the lowest set, does not.
  // A 3-byte options word does not seal, and nothing behind a proof of 0 does.
  const Row rows[] = {
      {"none given", Hex("65000000 1F90 1F91 7F00000100000000"), 0, false},
      {"given", Hex("65000000 1F90 1F91 7F00000100000000 1122334455667788"), 0x8877665544332211ull, false},
      {"cut short", Hex("65000000 1F90 1F91 7F00000100000000 11223344556677"), 0, false},
      {"given, sealed datagrams asked", Hex("65000000 1F90 1F91 7F00000100000000 1122334455667788 01000000"),
       0x8877665544332211ull, true},
      {"given, other options", Hex("65000000 1F90 1F91 7F00000100000000 1122334455667788 FEFFFFFF"),
       0x8877665544332211ull, false},
      {"given, options cut short", Hex("65000000 1F90 1F91 7F00000100000000 1122334455667788 010000"),
       0x8877665544332211ull, false},
      {"options behind a proof of 0", Hex("65000000 1F90 1F91 7F00000100000000 0000000000000000 01000000"), 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVRoomLoginAck a;
    ASSERT_TRUE(ZVLogin_ParseRoomLoginAck(r.b.data(), r.b.size(), &a));
    EXPECT_EQ(a.place_proof, r.proof);
    EXPECT_EQ(a.seal_datagrams, r.seal);
    // The outside IP reads the same whatever follows the first 16 bytes.
    EXPECT_EQ(a.outside_ip, 0x0100007Fu);
  }
}

}  // namespace
