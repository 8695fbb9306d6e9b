// The request parser and the answer builders of the file server, on their
// own: every command's fields, and packets that are cut short or declare
// more than they carry.
#include <gtest/gtest.h>

#include "FsPeer.h"
#include "server/fileserver/ZVFileServerWire.h"

namespace {

using zvfs::Cmd;
using zvfs::ParseResult;

// Each row is parsed into a fresh Request and every field is compared, so a row also proves that
// the fields its command does not carry stay zero.
TEST(FileServerWire, ParsesEveryRequest) {
  struct Row {
    const char* name;
    Bytes packet;
    Cmd cmd;
    uint32_t session, room, file_id, handle;
    std::string text;
    uint64_t offset;
    uint32_t length;
  };
  // The last two rows show what the parser lets through: a login word with a different final byte
  // still parses as a login, and bytes after a complete request are ignored rather than refused.
  const Row rows[] = {
      {"login", LoginReq().b, Cmd::kLogin, 0, 0, 0, 0, "", 0, 0},
      {"keep-alive", KeepAliveReq(77).b, Cmd::kKeepAlive, 77, 0, 0, 0, "", 0, 0},
      {"logout", LogoutReq(78).b, Cmd::kLogout, 78, 0, 0, 0, "", 0, 0},
      {"create", CreateReq(1234, "1234\\temp\\9\\9.ppt", 500, 255).b, Cmd::kCreate, 0, 1234, 0, 0,
       "1234\\temp\\9\\9.ppt", 0, 0},
      {"send data", SendDataReq(1234, 5, 4096, "abc").b, Cmd::kSendData, 0, 1234, 5, 0, "", 4096, 3},
      {"send end", SendEndReq(1234, 6).b, Cmd::kSendEnd, 0, 1234, 6, 0, "", 0, 0},
      {"convert", ConvertReq(1234, 7).b, Cmd::kConvert, 0, 1234, 7, 0, "", 0, 0},
      {"open", OpenReq(1001, "1/temp/5/5_3_1.jpg").b, Cmd::kOpen, 1001, 0, 0, 0, "1/temp/5/5_3_1.jpg", 0, 0},
      {"read", ReadReq(1001, 3, 0x100000000ull, 9216).b, Cmd::kRead, 1001, 0, 0, 3, "", 0x100000000ull, 9216},
      {"close", CloseReq(1001, 4).b, Cmd::kClose, 1001, 0, 0, 4, "", 0, 0},
      {"other version byte", Bytes{0x28, 0x5A, 0x31, 0x07}, Cmd::kLogin, 0, 0, 0, 0, "", 0, 0},
      {"trailing bytes ignored", Pkt(LoginReq()).U32(99).b, Cmd::kLogin, 0, 0, 0, 0, "", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    zvfs::Request q;
    ASSERT_EQ(zvfs::ParseRequest(r.packet.data(), r.packet.size(), &q), ParseResult::kOk);
    EXPECT_EQ(q.cmd, r.cmd);
    // word holds the request's first four bytes exactly as sent, whatever their last byte.
    EXPECT_EQ(q.word, LE32(r.packet, 0));
    EXPECT_EQ(q.session_id, r.session);
    EXPECT_EQ(q.room_id, r.room);
    EXPECT_EQ(q.file_id, r.file_id);
    EXPECT_EQ(q.handle, r.handle);
    EXPECT_EQ(q.name, r.text);
    EXPECT_EQ(q.offset, r.offset);
    EXPECT_EQ(q.length, r.length);
  }
  // The create's size, type and user id and the send-data chunk bytes are not in the table, so
  // they are checked here on one reused Request.
  zvfs::Request q;
  const Bytes create = CreateReq(1, "a", 9, 4, 5555).b;
  ASSERT_EQ(zvfs::ParseRequest(create.data(), create.size(), &q), ParseResult::kOk);
  EXPECT_EQ(q.file_size, 9u);
  EXPECT_EQ(q.file_type, 4u);
  EXPECT_EQ(q.user_id, 5555u);
  const Bytes data = SendDataReq(1, 2, 0, "xyz").b;
  ASSERT_EQ(zvfs::ParseRequest(data.data(), data.size(), &q), ParseResult::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.chunk), q.length), "xyz");
}

TEST(FileServerWire, RefusesShortAndOverlongPackets) {
  // Truncates a copy of a well-formed packet to its first n bytes, so each row is a valid request
  // cut short at a chosen point.
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  // The first three packets each go one over a limit: a 1013-byte open path, a 256-byte create
  // name and a 4097-byte chunk.
  Bytes long_name = Pkt(W(zvfs::FILE_OPEN)).U32(1).U32(1013).Zeros(1013).b;
  Bytes long_create = Pkt(W(zvfs::FILE_CREATE)).U32(1).U32(256).Zeros(256 + 24).b;
  Bytes big_chunk = Pkt(W(zvfs::FILE_SEND_DATA)).U32(1).U32(1).U32(0).U32(4097).Zeros(4097).b;
  // These two declare 10 bytes but carry only 9.
  Bytes name_past_end = Pkt(W(zvfs::FILE_OPEN)).U32(1).U32(10).Zeros(9).b;
  Bytes chunk_past_end = Pkt(W(zvfs::FILE_SEND_DATA)).U32(1).U32(1).U32(0).U32(10).Zeros(9).b;
  // A declared name length of 2^32-1 with only 40 bytes behind it; the row expects it to be
  // refused as malformed.
  Bytes huge_length = Pkt(W(zvfs::FILE_CREATE)).U32(1).U32(0xFFFFFFFF).Zeros(40).b;
  struct Row {
    const char* name;
    Bytes packet;
    ParseResult want;
  };
  // Cut lengths are one byte short of the fixed size: keep-alive needs 8 (word and session), send
  // end and close 12, read 24 (word, session, handle, 8-byte offset, 4-byte length); convert cut
  // at 8 keeps only the word and the room.
  const Row rows[] = {
      {"three bytes", Bytes{0x28, 0x5A, 0x31}, ParseResult::kMalformed},
      {"unknown word", Pkt(0x02211699).U32(0).b, ParseResult::kNotFileCommand},
      {"session command of another kind", Pkt(0x02325A28).b, ParseResult::kNotFileCommand},
      {"keep-alive without session", cut(KeepAliveReq(1).b, 7), ParseResult::kMalformed},
      {"create cut in the name", cut(CreateReq(1, "abcdef", 1, 1).b, 14), ParseResult::kMalformed},
      {"create cut before the user id", cut(CreateReq(1, "abc", 1, 1).b, 33), ParseResult::kMalformed},
      {"create name of 256 bytes", long_create, ParseResult::kMalformed},
      {"create name length 2^32-1", huge_length, ParseResult::kMalformed},
      {"send data of 4097 bytes", big_chunk, ParseResult::kMalformed},
      {"send data past the end", chunk_past_end, ParseResult::kMalformed},
      {"send end cut", cut(SendEndReq(1, 1).b, 11), ParseResult::kMalformed},
      {"convert cut", cut(ConvertReq(1, 1).b, 8), ParseResult::kMalformed},
      {"open path of 1013 bytes", long_name, ParseResult::kMalformed},
      {"open path past the end", name_past_end, ParseResult::kMalformed},
      {"read cut", cut(ReadReq(1, 1, 0, 1).b, 23), ParseResult::kMalformed},
      {"close cut", cut(CloseReq(1, 1).b, 11), ParseResult::kMalformed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    zvfs::Request q;
    EXPECT_EQ(zvfs::ParseRequest(r.packet.data(), r.packet.size(), &q), r.want);
  }
}

TEST(FileServerWire, RedirectRecordLayout) {
  const uint32_t loopback = htonl(0x7F000001);
  // The address is passed in network order, as htonl gives it, so its bytes land at rec + 8 as
  // 127, 0, 0, 1.
  const Bytes a = zvfs::OpenAnswerRedirect(W(zvfs::FILE_OPEN), 2, loopback, 0x1234);
  ASSERT_EQ(a.size(), 4u + 1 + 4 + 248);
  EXPECT_EQ(a[4], zvfs::kOpenRedirect);
  // The record starts after the word, the result byte and four more bytes; the offsets below are
  // relative to it.
  const size_t rec = 9;
  EXPECT_EQ(LE32(a, rec + 0), 2u);
  EXPECT_EQ(a[rec + 8], 127);
  EXPECT_EQ(a[rec + 9], 0);
  EXPECT_EQ(a[rec + 10], 0);
  EXPECT_EQ(a[rec + 11], 1);
  EXPECT_EQ(LE32(a, rec + 12), 0u);
  EXPECT_EQ(LE16(a, rec + 16), 0x1234);
  // The eight bytes at each of 24, 32 and 40 must be zero; ORing the two halves checks a 64-bit
  // field with the 32-bit reader.
  for (size_t off : {24, 32, 40}) EXPECT_EQ(LE32(a, rec + off) | LE32(a, rec + off + 4), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + rec + 50)), "127.0.0.1");
  // The port appears a second time, little-endian, at rec + 178.
  EXPECT_EQ(LE16(a, rec + 178), 0x1234);
}

// Every byte of a redirect answer: its fields at their offsets and zeros
// everywhere else, so a rewrite of the builder keeps the wire as it was.
TEST(FileServerWire, RedirectAnswerByteForByte) {
  struct Row {
    const char* name;
    uint32_t server_id;
    uint32_t address;  // host order
    uint16_t port;
    const char* text;
  };
  // The second row has the longest dotted text, 15 characters, and an all-ones id and port, so a
  // field that spilled into its neighbour would change a byte expected to be zero.
  const Row rows[] = {
      {"loopback", 2, 0x7F000001, 0x1234, "127.0.0.1"},
      {"widest address text, all-ones id and port", 0xFFFFFFFF, 0x7FFEFDFC, 0xFFFF, "127.254.253.252"},
      {"id and port of mixed bytes", 0xA1B2C3D4, 0x7F000102, 0x0180, "127.0.1.2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint32_t word = W(zvfs::FILE_OPEN);
    // Starts all zero and writes only the known fields, so any other nonzero byte from the builder
    // fails the comparison.
    Bytes want(4 + 1 + 4 + 248, 0);
    for (size_t i = 0; i < 4; ++i) want[i] = static_cast<uint8_t>(word >> (8 * i));
    want[4] = zvfs::kOpenRedirect;
    const size_t rec = 9;
    for (size_t i = 0; i < 4; ++i) want[rec + i] = static_cast<uint8_t>(r.server_id >> (8 * i));
    // The address is written highest byte first, the order htonl gives it on the call below, while
    // the word, id and port are little-endian.
    for (size_t i = 0; i < 4; ++i) want[rec + 8 + i] = static_cast<uint8_t>(r.address >> (24 - 8 * i));
    // Two offsets carry the same port.
    for (size_t at : {rec + 16, rec + 178}) {
      want[at] = static_cast<uint8_t>(r.port);
      want[at + 1] = static_cast<uint8_t>(r.port >> 8);
    }
    for (size_t i = 0; r.text[i] != '\0'; ++i) want[rec + 50 + i] = static_cast<uint8_t>(r.text[i]);
    EXPECT_EQ(zvfs::OpenAnswerRedirect(word, r.server_id, htonl(r.address), r.port), want);
  }
}

}  // namespace
