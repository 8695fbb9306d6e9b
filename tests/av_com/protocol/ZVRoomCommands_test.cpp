// Room-level operations: their packets byte by byte, what reaches the room
// server's side of a loopback command connection, the chair's file-server
// list and the mould list kept in the status block.
#include "av_com/protocol/ZVRoomCommands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "SessionTestSupport.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionHandlers.h"

namespace {

// Builds the expected bytes from a list of 32-bit words. The buffer of a fresh Pkt is emptied
// first, so only the bytes that U32 appends for each word remain.
Bytes Le32(std::initializer_list<uint32_t> words) {
  Pkt p(0);
  p.b.clear();
  for (uint32_t w : words) p.U32(w);
  return p.b;
}

// Concatenates byte blocks in order. This lets one expected packet mix U32 words with single raw
// bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Each row pairs a built packet with its expected bytes, so a mismatch names the row. Le32
// supplies the 32-bit words, and single bytes such as the status flag are spliced in between them.
TEST(RoomCommands, PacketsAreByteExact) {
  const uint32_t two[] = {7, 0x01020304};
  struct Row {
    const char* name;
    Bytes got;
    Bytes want;
  } rows[] = {
      {"status bits set, two users", ZVRoomCmd_UserStatusPacket(two, 2, 0x100000, 1),
       Cat({Le32({0x02311400, 0x100000}), {1}, Le32({2, 7, 0x01020304})})},
      {"status bits clear, one user", ZVRoomCmd_UserStatusPacket(two, 1, 0x2, 0),
       Cat({Le32({0x02311400, 0x2}), {0}, Le32({1, 7})})},
      {"status bits, set flag normalised", ZVRoomCmd_UserStatusPacket(two, 1, 0x2, 9),
       Cat({Le32({0x02311400, 0x2}), {1}, Le32({1, 7})})},
      {"status bits, missing ids count 0", ZVRoomCmd_UserStatusPacket(nullptr, 5, 0x8, 1),
       Cat({Le32({0x02311400, 0x8}), {1}, Le32({0})})},
      {"create group", ZVRoomCmd_GroupPacket(CNT_CREATE_GROUP, 0x55, two, 2),
       Le32({0x02210600, 0x55, 2, 7, 0x01020304})},
      {"create group without ids", ZVRoomCmd_GroupPacket(CNT_CREATE_GROUP, 0x55, nullptr, 3),
       Le32({0x02210600, 0x55, 0})},
      {"delete group", ZVRoomCmd_DeleteGroupPacket(0xABCDEF01), Le32({0x02210700, 0xABCDEF01})},
      {"add members", ZVRoomCmd_GroupPacket(CNT_ADD_GROUP_MEMBER, 9, two, 1), Le32({0x02210800, 9, 1, 7})},
      {"remove members", ZVRoomCmd_GroupPacket(CNT_DEL_GROUP_MEMBER, 9, two, 2),
       Le32({0x02210900, 9, 2, 7, 0x01020304})},
      {"receive transport notice", ZVRoomCmd_RcvProtocolPacket(1002, 0xFFFFFFFD, 2),
       Cat({Le32({0x02312E00, 1002, 0xFFFFFFFD}), {2}})},
      {"other mode to one user", ZVRoomCmd_OtherModePacket(1002, 23, 3, 1001),
       Cat({Le32({0x02320000, 1001, 1002, 0x02342B00, 1002}), {23, 3}})},
      {"other mode to the room", ZVRoomCmd_OtherModePacket(1002, 23, 2, 0),
       Cat({Le32({0x02230000, 0xFFFFFFFD, 1002, 0x02342B00, 1002}), {23, 2}})},
  };
  // The rows cover a set flag of 9 being written as 1, a null id array with count 5 being written
  // as count 0 with no ids, and the choice of leading words in other-mode packets: a nonzero
  // target is written after one word, while target 0 gets another word and 0xFFFFFFFD.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.got, r.want);
  }
  // A status packet's size is 4 (leading word) + 4 (bits) + 1 (flag) + 4 (count) = 13 bytes, plus
  // 4 per id. For two ids that is 21.
  EXPECT_EQ(ZVRoomCmd_UserStatusPacket(two, 2, 0, 1).size(), 13u + 4u * 2u);
  // The receive-transport packet is three words plus one byte: 4 + 4 + 4 + 1 = 13.
  EXPECT_EQ(ZVRoomCmd_RcvProtocolPacket(1, 2, 3).size(), 13u);
}

// A listening socket standing in for the room server's command port.
class CommandPort {
 public:
  // Binds to loopback with sin_port still zero from the value-initialised address, so the kernel
  // picks a free port. getsockname then reads that port back for port().
  CommandPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 4);
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~CommandPort() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // Waits up to 15 s for the protocol object to connect. It returns false on timeout or a failed
  // accept; otherwise the connected fd is handed to peer through Adopt.
  bool Accept(RawTcp* peer) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 15000) <= 0) return false;
    const int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) return false;
    peer->Adopt(fd);
    return true;
  }

 private:
  // Listening descriptor, closed by the destructor. Accepted connections belong to the RawTcp they
  // were given to.
  int fd_;
  uint16_t port_ = 0;
};

// Puts a protocol object in front of a CommandPort. Whatever the object writes on its command
// socket can then be read back as raw bytes from server_.
class RoomCommandsOnObject : public ::testing::Test {
 protected:
  // The session lock is held while the fields are written. The own user id set here is the id that
  // other-mode and transport packets carry.
  void SetUp() override {
    ASSERT_NE(h_.am, nullptr);
    am_ = h_.am;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      am_->m_pAMParam->HttpTunnel = 0;
      am_->status->MyUserInfo.dwUserID = kOwn;
      am_->m_pAMParam->llMasterPeerIP = inet_addr("127.0.0.9");
    }
  }
  // Order matters here. The server address must be set before the socket connects, the socket must
  // connect before it is installed as m_sktCmd, and Accept must run before any operation's bytes
  // can be read. CreateTcpCntSocket must return 1.
  void Connect() {
    SZVProtocolAM_SetServer(am_, "127.0.0.1", port_.port());
    ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_NewTcp(am_);
    ASSERT_EQ(CreateTcpCntSocket(am_, cmd.get(), 1), 1);
    SZVProtocolAM_SetTcp(am_, &SZVProtocolAM::m_sktCmd, cmd);
    ASSERT_TRUE(port_.Accept(&server_));
  }
  static constexpr uint32_t kOwn = 1002;
  ProtocolHolder h_;
  SZVProtocolAM* am_ = nullptr;
  // Declared before server_ and constructed with the fixture, so the port is already listening
  // when Connect runs.
  CommandPort port_;
  RawTcp server_;
};

// Each operation is run through the object's public entry points, and the exact bytes must arrive
// at the accepted server socket.
TEST_F(RoomCommandsOnObject, EachOperationReachesTheCommandConnection) {
  Connect();
  ZvLogCapture log;
  const uint32_t ids[] = {1001, 1003, 1004};
  struct Row {
    const char* name;
    std::function<void()> op;
    Bytes want;  // empty: nothing is sent
  } rows[] = {
      {"one user's status, id 0 sends nothing", [&] { SZVProtocolAM_SetUserStatus(am_, 0, 0x4, 1); }, {}},
      {"one user's status", [&] { SZVProtocolAM_SetUserStatus(am_, 1003, 0x4, 1); },
       Cat({Le32({0x02311400, 0x4}), {1}, Le32({1, 1003})})},
      {"users' status", [&] { SZVProtocolAM_SetUsersStatus(am_, ids, 3, 0x100000, 0); },
       Cat({Le32({0x02311400, 0x100000}), {0}, Le32({3, 1001, 1003, 1004})})},
      {"other mode to one", [&] { SZVProtocolAM_SendOtherMode(am_, 23, 3, 1001); },
       Cat({Le32({0x02320000, 1001, kOwn, 0x02342B00, kOwn}), {23, 3}})},
      {"other mode to all", [&] { SZVProtocolAM_SendOtherMode(am_, 23, 2, 0); },
       Cat({Le32({0x02230000, 0xFFFFFFFD, kOwn, 0x02342B00, kOwn}), {23, 2}})},
      {"create group", [&] { SZVProtocolAM_CreateGroup(am_, 77, ids, 2); }, Le32({0x02210600, 77, 2, 1001, 1003})},
      {"add members", [&] { SZVProtocolAM_AddGroupMembers(am_, 77, ids + 2, 1); }, Le32({0x02210800, 77, 1, 1004})},
      {"remove members", [&] { SZVProtocolAM_RemoveGroupMembers(am_, 77, nullptr, 0); }, Le32({0x02210900, 77, 0})},
      {"delete group", [&] { SZVProtocolAM_DeleteGroup(am_, 77); }, Le32({0x02210700, 77})},
      {"transport notice", [&] { SZVProtocolAM_NotifyRcvProtocol(am_, 1, 0x1F); },
       Cat({Le32({0x02312E00, kOwn, 0x1F}), {1}})},
  };
  // Rows run in sequence on one connection. A row whose expected bytes are empty reads nothing, so
  // its output, if any, would be caught by the next read or by the final check.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.op();
    if (r.want.empty()) continue;
    auto got = server_.Read(15000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.want);
  }
  // Nothing beyond the rows (the id-0 status call sent nothing).
  EXPECT_FALSE(server_.Read(200).has_value());
  // The transport notice also logs its two arguments, the second one in hex (0x1F shown as 1F).
  EXPECT_TRUE(log.Contains("Notify Server Change RcvProtocol dtp[1]  GID[1F]"));
}

// The mould table shows the selection rule. Among a mould's streams, the widest one whose width is
// no more than the limit is chosen, and a limit of 0 means no limit. With limit 1279 the 1280-wide
// streams are skipped and stream 10 (width 640) wins. Below 320 nothing fits, and -1 is returned.
TEST(RoomCommandsMoulds, StreamChoiceTable) {
  ZVMStatus* status = ZVMStatus_Create();
  ASSERT_NE(status, nullptr);
  ZV_MOULDINFO* m = ZV_MOULDINFO_New(4);
  ASSERT_NE(m, nullptr);
  m->bMouldID = 5;
  m->pStreams[0] = {10, 640, 360, 500};
  m->pStreams[1] = {11, 1280, 720, 1500};
  m->pStreams[2] = {12, 1280, 720, 1200};  // same width later: the first stays
  m->pStreams[3] = {13, 320, 180, 200};
  // The status block takes the mould; the test does not free it and destroys the status at the
  // end.
  ZVMStatus_SetMould(status, m);
  // Mould 0 is stored with no streams, so even an unlimited query for it yields -1, just as
  // unknown mould 6 does.
  ZVMStatus_SetMould(status, ZV_MOULDINFO_New(0));  // mould 0 without streams
  struct Row {
    uint8_t mould;
    uint32_t limit;
    int32_t want;
  } rows[] = {
      {5, 0, 11},   {5, 0xFFFFFF, 11}, {5, 1280, 11}, {5, 1279, 10}, {5, 640, 10}, {5, 639, 13},
      {5, 320, 13}, {5, 319, -1},      {5, 1, -1},    {6, 0, -1},    {0, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.mould) + " limit " + std::to_string(r.limit));
    EXPECT_EQ(ZVMStatus_GetMouldStream(status, r.mould, r.limit), r.want);
  }
  ZVMStatus_Destroy(status);
}

// Builds a mould with its stream count narrowed to uint8_t and copies the given streams in order.
// The caller must free it with ZV_MOULDINFO_Free.
ZV_MOULDINFO* MakeMould(uint8_t id, uint16_t a, uint16_t b, uint16_t c, std::vector<ZV_MOULDSTREAM> streams) {
  ZV_MOULDINFO* m = ZV_MOULDINFO_New(static_cast<uint8_t>(streams.size()));
  m->bMouldID = id;
  m->wValueA = a;
  m->wValueB = b;
  m->wValueC = c;
  for (size_t i = 0; i < streams.size(); ++i) m->pStreams[i] = streams[i];
  return m;
}

// The stream count is asserted before the loop, so unequal counts stop the comparison before it
// could index past either stream array.
void ExpectSame(const ZV_MOULDINFO* got, const ZV_MOULDINFO* want) {
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->bMouldID, want->bMouldID);
  EXPECT_EQ(got->wValueA, want->wValueA);
  EXPECT_EQ(got->wValueB, want->wValueB);
  EXPECT_EQ(got->wValueC, want->wValueC);
  ASSERT_EQ(got->bStreamCount, want->bStreamCount);
  for (int i = 0; i < got->bStreamCount; ++i) {
    EXPECT_EQ(got->pStreams[i].bStreamID, want->pStreams[i].bStreamID);
    EXPECT_EQ(got->pStreams[i].wWidth, want->pStreams[i].wWidth);
    EXPECT_EQ(got->pStreams[i].wHeight, want->pStreams[i].wHeight);
    EXPECT_EQ(got->pStreams[i].wBandwidth, want->pStreams[i].wBandwidth);
  }
}

// The list payload is one 4-byte word, a 2-byte count, and then per mould an id byte, three 16-bit
// values and a stream count byte (8 bytes). Each stream is an id byte and three 16-bit values (7
// bytes). Width 640 = 0x0280 is written 0x80, 0x02.
TEST(RoomCommandsMoulds, ListWireFormParsesBackAndHasItsLayout) {
  ZV_MOULDINFO* one = MakeMould(3, 0x1111, 0x2222, 0x3333, {{1, 640, 480, 800}, {2, 1920, 1080, 4000}});
  ZV_MOULDINFO* two = MakeMould(9, 1, 2, 3, {});
  const Bytes wire = ZVRoomCmd_MouldListPayload({one, two});
  const Bytes want = Cat({Le32({0}),
                          {2, 0},
                          {3, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 2},
                          {1, 0x80, 0x02, 0xE0, 0x01, 0x20, 0x03},
                          {2, 0x80, 0x07, 0x38, 0x04, 0xA0, 0x0F},
                          {9, 1, 0, 2, 0, 3, 0, 0}});
  EXPECT_EQ(wire, want);
  // Receives whether the parse consumed every mould the list announced.
  bool complete = false;
  std::vector<ZV_MOULDINFO*> back =
      ZVRoomCmd_ParseMouldList(wire.data(), static_cast<uint32_t>(wire.size()), &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(back.size(), 2u);
  ExpectSame(back[0], one);
  ExpectSame(back[1], two);
  for (ZV_MOULDINFO* m : back) ZV_MOULDINFO_Free(m);

  // Cut anywhere: never reads past the end, keeps only whole moulds.
  for (size_t cut = 0; cut < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    Bytes part(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<ZV_MOULDINFO*> got =
        ZVRoomCmd_ParseMouldList(part.data(), static_cast<uint32_t>(part.size()), &complete);
    EXPECT_FALSE(complete);
    // Moulds are kept whole or not at all. The first mould ends at 6 + 8 + 14 = 28 bytes and the
    // second needs 8 more (36 in total), so every cut in 28..35 yields one mould and every shorter
    // cut yields none.
    const size_t whole = cut >= 6 + 8 + 2 * 7 ? 1u : 0u;  // list head, mould head, two streams
    EXPECT_EQ(got.size(), whole);
    for (ZV_MOULDINFO* m : got) ZV_MOULDINFO_Free(m);
  }
  ZV_MOULDINFO_Free(one);
  ZV_MOULDINFO_Free(two);
}

// Feeds payloads straight into the protocol object's multi-command receiver, with no socket
// involved.
class RoomCommandsReceive : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(h_.am, nullptr); }
  // d selects which multi-command handler runs. The payload length is passed as the vector's size.
  void Multi(uint8_t d, const Bytes& payload) {
    SZVProtocolAM_RcvMultiCmd(h_.am, d, payload.data(), static_cast<uint32_t>(payload.size()));
  }
  ProtocolHolder h_;
};

// Later steps build on the moulds already stored, so the expected counts are cumulative.
TEST_F(RoomCommandsReceive, MouldListSetsReplacesAndDeletes) {
  ZvLogCapture log;
  ZVMStatus* status = h_.am->status;
  ZV_MOULDINFO* a = MakeMould(1, 10, 20, 30, {{4, 640, 360, 300}});
  ZV_MOULDINFO* b = MakeMould(2, 11, 21, 31, {{5, 320, 180, 100}, {6, 1280, 720, 900}});
  Multi(kZVMultiMouldList, ZVRoomCmd_MouldListPayload({a, b}));
  EXPECT_EQ(ZVMStatus_MouldCount(status), 2);
  EXPECT_TRUE(log.Contains("Rcv Mould id:2 StreamID:6, width:1280, height:720, bandwidth:900"));
  EXPECT_TRUE(log.Contains("Rcv Mould Info Count[2]"));
  // CopyMould returns a separate copy that the test frees; the stored mould remains in the status
  // block.
  ZV_MOULDINFO* copy = ZVMStatus_CopyMould(status, 2);
  ExpectSame(copy, b);
  ZV_MOULDINFO_Free(copy);
  EXPECT_EQ(ZVMStatus_GetMouldStream(status, 2, 0), 6);

  // Same id again: replaced (the old table freed; ASan would see a leak).
  ZV_MOULDINFO* b2 = MakeMould(2, 99, 98, 97, {{7, 800, 600, 700}});
  Multi(kZVMultiMouldList, ZVRoomCmd_MouldListPayload({b2}));
  EXPECT_EQ(ZVMStatus_MouldCount(status), 2);
  copy = ZVMStatus_CopyMould(status, 2);
  ExpectSame(copy, b2);
  ZV_MOULDINFO_Free(copy);
  EXPECT_EQ(ZVMStatus_GetMouldStream(status, 2, 0), 7);

  // A deletion payload is four bytes followed by the mould id byte. Four bytes alone change
  // nothing, an unknown id changes nothing, and a byte after the id (0xEE) is ignored.
  struct Row {
    const char* name;
    Bytes payload;
    int count_after;
  } rows[] = {
      {"short deletion ignored", {0, 0, 0, 0}, 2},
      {"unknown id", {0, 0, 0, 0, 42}, 2},
      {"delete 1", {0, 0, 0, 0, 1}, 1},
      {"delete 2", {0, 0, 0, 0, 2, 0xEE}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Multi(kZVMultiMouldDeleted, r.payload);
    EXPECT_EQ(ZVMStatus_MouldCount(status), r.count_after);
  }
  EXPECT_TRUE(log.Contains("Rcv Delete MouldID[1]"));
  EXPECT_EQ(ZVMStatus_GetMouldStream(status, 1, 0), -1);

  // A list cut inside its second mould keeps the first.
  Bytes cut = ZVRoomCmd_MouldListPayload({a, b});
  // Dropping 3 bytes breaks the last stream of b. Mould a is re-added whole, and the count goes
  // from 0 back to 1 because both ids were deleted above.
  cut.resize(cut.size() - 3);
  Multi(kZVMultiMouldList, cut);
  EXPECT_EQ(ZVMStatus_MouldCount(status), 1);
  EXPECT_EQ(ZVMStatus_GetMouldStream(status, 1, 0), 4);
  ZVMStatus_RemoveAllMoulds(status);
  EXPECT_EQ(ZVMStatus_MouldCount(status), 0);
  for (ZV_MOULDINFO* m : {a, b, b2}) ZV_MOULDINFO_Free(m);
}

// The first payload byte sets the receive transport and the second the send transport; later bytes
// are ignored. Rows run in order, so the one-byte payload must leave the previous row's 0 and 2 in
// place.
TEST_F(RoomCommandsReceive, TransportBytesOfTheOwnRecord) {
  struct Row {
    Bytes payload;
    int32_t rcv, send;
  } rows[] = {{{3, 1}, 3, 1}, {{0, 2, 9}, 0, 2}, {{5}, 0, 2} /* short: unchanged */};
  for (const Row& r : rows) {
    Multi(kZVMultiTransport, r.payload);
    // The own record is read under the session lock, the same lock the setters in the other
    // fixtures use.
    std::scoped_lock lock(ZVMStatus_SessionLock(h_.am->status));
    EXPECT_EQ(h_.am->status->MyUserInfo.nRcvProtocol, r.rcv);
    EXPECT_EQ(h_.am->status->MyUserInfo.nSendProtocol, r.send);
  }
}

// The notice is four bytes, then a mould byte, then a view byte. Anything shorter than 6 bytes is
// logged with its length as dropped, and no row may store a mould.
TEST_F(RoomCommandsReceive, McuViewNoticeIsOnlyLogged) {
  struct Row {
    const char* name;
    Bytes payload;
    const char* line;
  } rows[] = {
      {"mould 3, view 1", {0, 0, 0, 0, 3, 1}, "RcvCmd View MCU Video MouldID[3] view[1]"},
      {"extra bytes after the view", {9, 9, 9, 9, 200, 0, 7, 7}, "RcvCmd View MCU Video MouldID[200] view[0]"},
      {"no view byte", {0, 0, 0, 0, 3}, "RcvCmd View MCU Video of 5 bytes dropped"},
      {"empty", {}, "RcvCmd View MCU Video of 0 bytes dropped"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    Multi(kZVMultiMcuView, r.payload);
    EXPECT_TRUE(log.Contains(r.line));
    EXPECT_EQ(ZVMStatus_MouldCount(h_.am->status), 0);
  }
}

// The header is the record size and the record count, followed by each record written into exactly
// size bytes. The count need not match the records, which lets rows announce more records than
// they send.
Bytes FileServerList(uint32_t size, uint32_t count, const std::vector<ZV_FILESRVINFO>& records) {
  Bytes out = Le32({size, count});
  for (const ZV_FILESRVINFO& r : records) {
    Bytes one(size);
    SZVProtocolAM_WriteFileSrvRecord(one.data(), one.size(), &r);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// Each row's result must fully replace the list. An address-less record takes the master peer's
// address, and a record size below what one wire record needs, or a count that overruns the bytes,
// leaves the list empty.
TEST_F(RoomCommandsReceive, ChairFileServerListTable) {
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(h_.am->status));
    // This address is what the record without an address is expected to show.
    h_.am->m_pAMParam->llMasterPeerIP = inet_addr("127.0.0.9");
  }
  ZV_FILESRVINFO first{};
  first.dwServerID = 31;
  first.llAddress1 = inet_addr("127.0.0.5");
  first.wPort = htons(8088);
  first.wPort2 = htons(8089);
  ZV_FILESRVINFO empty{};  // no address: the master's stands in
  empty.dwServerID = 32;
  empty.wPort = htons(21);
  ZV_FILESRVINFO third = first;
  third.dwServerID = 33;

  // The expected addresses are in list order. The log line names the count accepted, which is 0
  // for every rejected or empty answer, including count 256.
  struct Row {
    const char* name;
    Bytes payload;
    std::vector<std::string> addresses;
    const char* line;
  } rows[] = {
      {"two records of 106",
       FileServerList(106, 2, {first, empty}),
       {"127.0.0.5", "127.0.0.9"},
       "RcvTchFileSrvCount[2]: 127.0.0.5;127.0.0.9;"},
      {"larger records", FileServerList(120, 1, {third}), {"127.0.0.5"}, "RcvTchFileSrvCount[1]: 127.0.0.5;"},
      {"count 0 empties", FileServerList(106, 0, {}), {}, "RcvTchFileSrvCount[0]: "},
      {"count 256 empties", FileServerList(106, 256, {first}), {}, "RcvTchFileSrvCount[0]: "},
      {"records shorter than the wire record", FileServerList(100, 1, {first}), {}, "do not fit"},
      {"count beyond the bytes", FileServerList(106, 3, {first, empty}), {}, "do not fit"},
      {"no header", Bytes{1, 2, 3}, {}, "RcvTchFileSrvCount[0]: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Something in the list first: every answer replaces it.
    SZVProtocolAM_RcvTchFileSrvList(h_.am, FileServerList(106, 1, {third}).data(), 8 + 106);
    ZvLogCapture log;
    // Each row starts from a one-record list (8 header bytes + 106), so an empty result shows that
    // the list was cleared rather than never filled.
    SZVProtocolAM_RcvTchFileSrvList(h_.am, r.payload.data(), static_cast<uint32_t>(r.payload.size()));
    EXPECT_TRUE(log.Contains(r.line));
    std::scoped_lock lock(ZVMStatus_SessionLock(h_.am->status));
    CZOvaPtrArray_C* list = h_.am->status->pFileSrvList;
    ASSERT_EQ(list->GetSize(), static_cast<int>(r.addresses.size()));
    for (size_t i = 0; i < r.addresses.size(); ++i) {
      const auto* s = static_cast<const ZV_FILESRVINFO*>(list->GetAt(static_cast<int>(i)));
      EXPECT_STREQ(s->szAddress, r.addresses[i].c_str());
      // The inputs were built with htons, but the stored ports compare equal to plain 8088, 8089
      // and 21.
      if (s->dwServerID == 31 || s->dwServerID == 33) {
        EXPECT_EQ(s->wPort, 8088);
        EXPECT_EQ(s->wPort2, 8089);
      } else {
        EXPECT_EQ(s->wPort, 21);
      }
    }
  }
}

}  // namespace
