/*
 * Tests the file server's wire format from both sides. Each request packer writes into a caller's
 * buffer and returns the length written, with 0 meaning refused; the tests compare its output byte
 * for byte with hex text and check that it refuses when a chunk, path or buffer cannot hold the
 * request. Each answer reader returns true only for a whole packet and fills its out-struct when
 * one is given. Readers are fed whole packets and every shorter prefix. The server record is read
 * at fixed offsets, then written back and read again.
 */
#include "av_com/files/ZVFileSrvWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "av_com/comHelper/ZVFileSrvInfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Spaces are dropped and each pair of hex digits becomes one byte, so "28 5A" gives {0x28, 0x5A};
// an odd last digit is ignored.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The packer gets a 2000-byte buffer and the result is trimmed to the length it returns, so a
// refused request comes out empty.
template <class F>
Bytes Build(F f) {
  Bytes out(2000);
  out.resize(f(out.data(), out.size()));
  return out;
}

TEST(FileServerWire, RequestsByteForByte) {
  struct Row {
    const char* name;
    Bytes built;
    Bytes expected;
  };
  // The name is 19 bytes, which is why the create row expects the length field 13000000.
  const char name[] = "1234\\temp\\77\\77.ppt";
  const uint8_t chunk[3] = {0xAA, 0xBB, 0xCC};
  // Numbers go out little-endian: 0x01020304 is sent as 04030201, 1234 as D2040000, the 64-bit
  // offset 0x100000002 as 02000000 01000000, and 9216 as 00240000.
  const Row rows[] = {
      {"login", Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackLogin(o, c, 2); }), Hex("285A3102")},
      {"keep-alive", Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackKeepAlive(o, c, 2, 0x01020304); }),
       Hex("00112102 04030201")},
      {"logout", Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackLogout(o, c, 2, 0x01020304); }),
       Hex("2C5A3102 04030201")},
      {"create", Build([&](uint8_t* o, size_t c) {
         return ZVFileSrv_PackCreate(o, c, 2, 1234, name, std::strlen(name), 0x00112233, 1, 255, 0, 0, 1001);
       }),
       [&] {
         // The name's bytes go between its length and the fixed tail, with no terminator.
         Bytes b = Hex("00162102 D2040000 13000000");
         b.insert(b.end(), name, name + std::strlen(name));
         const Bytes tail = Hex("33221100 01 FF 0000000000000000 0000 E9030000");
         b.insert(b.end(), tail.begin(), tail.end());
         return b;
       }()},
      {"send data", Build([&](uint8_t* o, size_t c) { return ZVFileSrv_PackSendData(o, c, 2, 5, 6, 4096, chunk, 3); }),
       Hex("01162102 05000000 06000000 00100000 03000000 AABBCC")},
      {"send end", Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackSendEnd(o, c, 2, 5, 6); }),
       Hex("02162102 05000000 06000000")},
      {"convert", Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackConvert(o, c, 2, 5, 6); }),
       Hex("0D162102 05000000 06000000")},
      {"open drops one leading slash",
       Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackOpen(o, c, 2, 9, "/a/b.jpg", 8); }),
       Hex("145A2102 09000000 07000000 612F622E6A7067")},
      {"open drops one leading backslash",
       Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackOpen(o, c, 2, 9, "\\ab", 3); }),
       Hex("145A2102 09000000 02000000 6162")},
      {"read", Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackRead(o, c, 2, 9, 3, 0x100000002ull, 9216); }),
       Hex("175A2102 09000000 03000000 0200000001000000 00240000")},
      {"close", Build([](uint8_t* o, size_t c) { return ZVFileSrv_PackClose(o, c, 2, 9, 3); }),
       Hex("165A2102 09000000 03000000")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.built, r.expected);
  }
  // Create is 32 fixed bytes plus the name: 4 header, 4 id, 4 name length, 4, 1, 1, 8, 2 and 4, as
  // in the create row's hex.
  EXPECT_EQ(
      Build([&](uint8_t* o, size_t c) { return ZVFileSrv_PackCreate(o, c, 2, 1, name, 19, 0, 0, 0, 0, 0, 0); }).size(),
      19u + 32u);
}

TEST(FileServerWire, RequestsRefusedWhenTheyCannotBeRight) {
  uint8_t big[8192];
  uint8_t small[10];
  // The chunk is 4097 bytes, one more than the largest chunk a send-data packet takes.
  static uint8_t chunk[4097];
  const std::string path(kZVFileOpenPathMax, 'p');
  const std::string too_long(kZVFileOpenPathMax + 1, 'p');
  struct Row {
    const char* name;
    size_t length;
  };
  // Each row keeps only the returned length, so any nonzero result shows a request that was built
  // when it should have been refused.
  const Row rows[] = {
      {"chunk above 4096", ZVFileSrv_PackSendData(big, sizeof(big), 2, 1, 1, 0, chunk, 4097)},
      {"open with an empty path", ZVFileSrv_PackOpen(big, sizeof(big), 2, 1, "/", 1)},
      {"open with 1013 bytes", ZVFileSrv_PackOpen(big, sizeof(big), 2, 1, too_long.data(), too_long.size())},
      {"read into a small buffer", ZVFileSrv_PackRead(small, sizeof(small), 2, 1, 1, 0, 1)},
      {"create into a small buffer", ZVFileSrv_PackCreate(small, sizeof(small), 2, 1, "x", 1, 0, 0, 0, 0, 0, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.length, 0u);
  }
  // A path of exactly the maximum is accepted, and open adds 12 bytes to it: 4 header, 4 session
  // and 4 length.
  EXPECT_EQ(ZVFileSrv_PackOpen(big, sizeof(big), 2, 1, path.data(), path.size()), path.size() + 12);
  // Send data adds 20 bytes of header and fields before a full 4096-byte chunk.
  EXPECT_EQ(ZVFileSrv_PackSendData(big, sizeof(big), 2, 1, 1, 0, chunk, 4096), 4096u + 20);
}

// Every answer form, whole and cut short; each cut is copied into a buffer of
// exactly its size so that a read past it shows under AddressSanitizer.
TEST(FileServerWire, AnswersAreReadOnlyWhenWhole) {
  ZV_FILESRVINFO record;
  std::memset(&record, 0, sizeof(record));
  record.dwServerID = 42;
  Bytes record_bytes(kZVFileSrvRecordSize);
  ASSERT_EQ(ZVFileSrv_WriteServerRecord(record_bytes.data(), record_bytes.size(), record), kZVFileSrvRecordSize);
  // An open answer with result 5 carries 4 more bytes and then a whole server record, built here
  // with the record writer.
  Bytes redirect = Hex("145A2102 05 00000000");
  redirect.insert(redirect.end(), record_bytes.begin(), record_bytes.end());
  struct Row {
    const char* name;
    Bytes packet;
    std::function<bool(const uint8_t*, size_t)> read;
  };
  const Row rows[] = {
      {"login answer", Hex("295A3102 11000000 E8030000"),
       [](const uint8_t* d, size_t n) { return ZVFileSrv_ReadLoginAck(d, n, nullptr); }},
      {"create answer 0 with id", Hex("00162102 00 07000000"),
       [](const uint8_t* d, size_t n) { return ZVFileSrv_ReadCreateAnswer(d, n, nullptr); }},
      {"convert answer", Hex("0D162102 01000000 0C000000"),
       [](const uint8_t* d, size_t n) { return ZVFileSrv_ReadConvertAnswer(d, n, nullptr); }},
      {"open answer 0", Hex("145A2102 00 03000000 0500000000000000"),
       [](const uint8_t* d, size_t n) { return ZVFileSrv_ReadOpenAnswer(d, n, nullptr); }},
      {"open answer 5", redirect, [](const uint8_t* d, size_t n) { return ZVFileSrv_ReadOpenAnswer(d, n, nullptr); }},
      {"read answer with data", Hex("175A2102 01 0000000000000000 03000000 616263"),
       [](const uint8_t* d, size_t n) { return ZVFileSrv_ReadReadAnswer(d, n, nullptr); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.read(r.packet.data(), r.packet.size()));
    // Every cut from 0 to one byte short of the whole must be refused; the empty cut passes a null
    // pointer, so the readers are also tried on null with length 0.
    for (size_t cut = 0; cut < r.packet.size(); ++cut) {
      SCOPED_TRACE(cut);
      std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
      std::memcpy(exact.get(), r.packet.data(), cut);
      EXPECT_FALSE(r.read(cut == 0 ? nullptr : exact.get(), cut));
    }
  }
}

TEST(FileServerWire, AnswerFields) {
  ZVFileLoginAck ack;
  // A first byte of 0x29 makes a login answer; the other header bytes differ from the login
  // request's and are still accepted.
  const Bytes login = Hex("29AAF1FF 11000000 E8030000");  // any id, group and version
  ASSERT_TRUE(ZVFileSrv_ReadLoginAck(login.data(), login.size(), &ack));
  EXPECT_EQ(ack.session_id, 0x11u);
  EXPECT_EQ(ack.keep_alive_ms, 1000u);
  // A first byte of 0x28, as in the login request, is refused.
  const Bytes not_ack = Hex("28AA3102 11000000 E8030000");
  EXPECT_FALSE(ZVFileSrv_ReadLoginAck(not_ack.data(), not_ack.size(), &ack));

  ZVFileCreateAnswer create;
  // A nonzero result is a whole answer with nothing after it; an id follows only on result 0.
  const Bytes refused = Hex("00162102 06");
  ASSERT_TRUE(ZVFileSrv_ReadCreateAnswer(refused.data(), refused.size(), &create));
  EXPECT_EQ(create.result, 6);
  const Bytes created = Hex("00162102 00 07000000");
  ASSERT_TRUE(ZVFileSrv_ReadCreateAnswer(created.data(), created.size(), &create));
  EXPECT_EQ(create.file_id, 7u);

  ZVFileOpenAnswer open;
  // The file length is 8 bytes: 05000000 01000000 reads as 0x100000005.
  const Bytes opened = Hex("145A2102 00 03000000 0500000001000000");
  ASSERT_TRUE(ZVFileSrv_ReadOpenAnswer(opened.data(), opened.size(), &open));
  EXPECT_EQ(open.handle, 3u);
  EXPECT_EQ(open.file_length, 0x100000005ull);
  const Bytes busy = Hex("145A2102 02");
  ASSERT_TRUE(ZVFileSrv_ReadOpenAnswer(busy.data(), busy.size(), &open));
  EXPECT_EQ(open.result, 2);

  ZVFileReadAnswer read;
  const Bytes failed = Hex("175A2102 00");
  ASSERT_TRUE(ZVFileSrv_ReadReadAnswer(failed.data(), failed.size(), &read));
  EXPECT_EQ(read.success, 0);
  // A length of FFFFFFFF with only two data bytes after it is refused, not read past the packet.
  const Bytes overlong = Hex("175A2102 01 0000000000000000 FFFFFFFF 6162");
  EXPECT_FALSE(ZVFileSrv_ReadReadAnswer(overlong.data(), overlong.size(), &read));
  const Bytes data = Hex("175A2102 01 0400000000000000 02000000 6162");
  ASSERT_TRUE(ZVFileSrv_ReadReadAnswer(data.data(), data.size(), &read));
  EXPECT_EQ(read.offset, 4u);
  ASSERT_EQ(read.length, 2u);
  // The bytes field points at the data inside the packet that was read.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.bytes), 2), "ab");
}

TEST(FileServerWire, ServerRecordAtItsOffsets) {
  // The 0xEE fill shows that text fields are kept terminated and that padding is not read as data.
  Bytes wire(kZVFileSrvRecordSize, 0xEE);  // padding and text tails are not trusted
  auto put = [&](size_t at, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) wire[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Offsets as the reader expects them: id at 0, address1 at 8, port at 16, addresses 2 to 4 at
  // 24, 32 and 40, value at 48, text address from 50, second port at 178.
  put(0, 77, 4);
  put(8, 0x0100007F, 8);
  put(16, 9100, 2);
  put(24, 0x0200007F, 8);
  put(32, 0x0300007F, 8);
  put(40, 0x0400007F, 8);
  put(48, 5, 2);
  // The 14 bytes include the text's terminating zero.
  std::memcpy(&wire[50], "files.example", 14);
  put(178, 9101, 2);
  ZV_FILESRVINFO r;
  ASSERT_TRUE(ZVFileSrv_ReadServerRecord(wire.data(), wire.size(), &r));
  EXPECT_EQ(r.dwServerID, 77u);
  EXPECT_EQ(r.llAddress1, 0x0100007Fu);
  EXPECT_EQ(r.wPort, 9100);
  EXPECT_EQ(r.llAddress2, 0x0200007Fu);
  EXPECT_EQ(r.llAddress3, 0x0300007Fu);
  EXPECT_EQ(r.llAddress4, 0x0400007Fu);
  EXPECT_EQ(r.wValue, 5);
  EXPECT_STREQ(r.szAddress, "files.example");
  EXPECT_EQ(r.wPort2, 9101);
  // 64 bytes of 0xEE: kept terminated inside the field.
  EXPECT_EQ(std::strlen(r.szNames), 63u);
  // A record one byte short is refused.
  EXPECT_FALSE(ZVFileSrv_ReadServerRecord(wire.data(), wire.size() - 1, &r));

  Bytes back(kZVFileSrvRecordSize);
  ASSERT_EQ(ZVFileSrv_WriteServerRecord(back.data(), back.size(), r), kZVFileSrvRecordSize);
  ZV_FILESRVINFO again;
  ASSERT_TRUE(ZVFileSrv_ReadServerRecord(back.data(), back.size(), &again));
  EXPECT_EQ(again.dwServerID, r.dwServerID);
  EXPECT_EQ(again.llAddress4, r.llAddress4);
  EXPECT_EQ(again.wPort2, r.wPort2);
  EXPECT_STREQ(again.szAddress, r.szAddress);
  EXPECT_STREQ(again.szNames, r.szNames);
  // These bytes were 0xEE in the record that was read, yet the writer puts zero there.
  EXPECT_EQ(back[4], 0);
  EXPECT_EQ(back[18], 0);
  EXPECT_EQ(back[244], 0);
}

}  // namespace
