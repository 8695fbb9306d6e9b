// The packet entry of the protocol object: which connection may deliver
// which command, in-room data by channel, size limits, and the receive
// queues' workers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SessionTestSupport.h"
#include "TcpTestSupport.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/ZVCommandLog.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"

namespace {

constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint16_t kServerDataPort = 5000;
constexpr uint16_t kServerScreenPort = 5003;
constexpr uint16_t kAliceDataPort = 5002;

uint32_t W(uint8_t id, uint8_t d) { return ZVSessionCmdWord(id, d); }

enum class From {
  kMaster,
  kCmd,
  kDataTcp,
  kOtherTcp,
  kUdpServer,
  kUdpOther,
  kUdpServerScreen,
  kUdpMember,
  kMulticast,
  kUdpServerSealed,
};

const char* FromName(From f) {
  switch (f) {
    case From::kMaster:
      return "master";
    case From::kCmd:
      return "command";
    case From::kDataTcp:
      return "data TCP";
    case From::kOtherTcp:
      return "other TCP";
    case From::kUdpServer:
      return "UDP from the room server";
    case From::kUdpOther:
      return "UDP from elsewhere";
    case From::kUdpServerScreen:
      return "UDP from the room server's screen port";
    case From::kUdpMember:
      return "UDP from a member's data address";
    case From::kMulticast:
      return "the multicast group";
    case From::kUdpServerSealed:
      return "UDP opened from the room server's seal";
  }
  return "?";
}

// A protocol object with real (unconnected) TCP sockets in its three TCP
// members and one more held by the test, and the room server's UDP address
// set.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(h_.am, nullptr);
    am_ = h_.am;
    owner_.Attach(am_);
    master_ = SZVProtocolAM_NewTcp(am_);
    cmd_ = SZVProtocolAM_NewTcp(am_);
    data_ = SZVProtocolAM_NewTcp(am_);
    other_ = SZVProtocolAM_NewTcp(am_);
    ASSERT_TRUE(master_ && cmd_ && data_ && other_);
    SZVProtocolAM_SetTcp(am_, &SZVProtocolAM::m_sktCntMaster, master_);
    SZVProtocolAM_SetTcp(am_, &SZVProtocolAM::m_sktCmd, cmd_);
    SZVProtocolAM_SetTcp(am_, &SZVProtocolAM::m_sktDataTCP, data_);
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      am_->status->llServerIP = inet_addr("127.0.0.1");
      am_->status->SrvDataUDPPort = htons(kServerDataPort);
      am_->status->SrvDataUDPPortScreen = htons(kServerScreenPort);
      ZV_USERINFO* alice = ZV_USERINFO_New();
      alice->dwUserID = kAlice;
      alice->llIP = inet_addr("127.0.0.1");
      alice->wDataPort = htons(kAliceDataPort);
      CUserList_Add(am_->status->pUserList, alice);
      am_->status->MyUserInfo.dwUserID = kBob;
      am_->status->MyUserInfo.dwStatus = kZVUserStatusLoggedIn | kZVUserStatusInRoom;
    }
    SZVProtocolAM_SetLoginState(am_, kZVLoginStateServer);
  }

  // Hands one packet to the packet entry as a worker would.
  void Deliver(const Bytes& packet, From from) {
    ZVDataBuffer* record = ZVDataBuffer_Create();
    ASSERT_EQ(ZVDataBuffer_SetData(record, packet.data(), static_cast<int32_t>(packet.size())), 1);
    uint32_t tag = kZVWorkerTagTcp;
    record->socket_kind = kZVRecordKindTcpClient;
    record->remote_address = inet_addr("127.0.0.1");
    switch (from) {
      case From::kMaster:
        record->source_socket = master_.get();
        break;
      case From::kCmd:
        record->source_socket = cmd_.get();
        break;
      case From::kDataTcp:
        record->source_socket = data_.get();
        break;
      case From::kOtherTcp:
        record->source_socket = other_.get();
        break;
      case From::kUdpServer:
      case From::kUdpOther:
      case From::kUdpServerScreen:
      case From::kUdpMember:
      case From::kMulticast:
      case From::kUdpServerSealed: {
        tag = kZVWorkerTagUdp;
        record->socket_kind = from == From::kMulticast         ? kZVRecordKindMulticast
                              : from == From::kUdpServerSealed ? kZVRecordKindUdpSealed
                                                               : kZVRecordKindUdp;
        const uint16_t port = from == From::kUdpServer || from == From::kUdpServerSealed ? kServerDataPort
                              : from == From::kUdpServerScreen                           ? kServerScreenPort
                              : from == From::kUdpMember                                 ? kAliceDataPort
                                                                                         : kServerDataPort + 1;
        record->remote_port = htons(port);
        break;
      }
    }
    SZVProtocolAM_OnPacket(am_, record, tag);
    ZVDataBuffer_Destroy(record);
  }

  ProtocolHolder h_;
  SZVProtocolAM* am_ = nullptr;
  FakeOwner owner_;
  ZVComPtr<IZVTCPSocketInterface> master_, cmd_, data_, other_;
};

TEST_F(DispatchTest, CommandsAreObeyedOnlyFromTheirConnection) {
  const Bytes link = Pkt(W(CNT_DETECT_LINK, 3)).U32(0x55).b;
  const Bytes room_cmd = Pkt(W(CNT_SET_USER_STATUS, 1)).U32(8).U8(1).U32(1).U32(kAlice).b;
  const Bytes master_list = Pkt(W(CNT_SRV_M2C_MASTER_LIST, 0)).U32(1).b;
  const Bytes probe_answer = Pkt(W(CNT_MULTI_CMD, kZVMultiProbeAnswer)).U32(4).U32(4).b;
  const Bytes logout = Pkt(W(CNT_SRV_LOGOUT, 0)).b;
  const Bytes kickout = Pkt(W(CNT_KICKOUT, 0)).U32(60).b;
  const Bytes user_relay_cmd =
      Pkt(0x02320000).U32(kBob).U32(kAlice).U32(W(CNT_SET_USER_STATUS, 1)).U32(kAlice).U32(8).U8(1).b;
  const Bytes group_relay_cmd = Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(W(0x22, 0)).U32(kAlice).U8(9).b;
  const Bytes relayed_kickout = Pkt(0x02320000).U32(kBob).U32(kAlice).U32(W(CNT_KICKOUT, 0)).U32(kAlice).U32(60).b;
  const Bytes relayed_logout =
      Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(W(CNT_SRV_LOGOUT, 0)).U32(kAlice).b;
  const Bytes relayed_master = Pkt(0x02320000).U32(kBob).U32(kAlice).U32(W(CNT_SRV_M2C_MASTER_LIST, 0)).U32(kAlice).b;
  const Bytes relayed_multi = Pkt(0x02320000).U32(kBob).U32(kAlice).U32(W(CNT_MULTI_CMD, 2)).U32(kAlice).Zeros(42).b;

  struct Row {
    const char* name;
    const Bytes* packet;
    From from;
    int32_t state;
    uint32_t event;  // 0: nothing may be raised
  };
  const Row rows[] = {
      {"master list on the master connection", &master_list, From::kMaster, 1, kZVEventMasterList},
      {"master list on the command connection", &master_list, From::kCmd, 1, 0},
      {"master list over UDP from the room server", &master_list, From::kUdpServer, 1, 0},
      {"link probe on the command connection", &link, From::kCmd, 1, kZVEventDetectLink | (3u << 16)},
      {"link probe on the master connection", &link, From::kMaster, 1, 0},
      {"link probe on the data connection", &link, From::kDataTcp, 1, 0},
      {"link probe on a connection of no server", &link, From::kOtherTcp, 1, 0},
      {"link probe over UDP from the room server", &link, From::kUdpServer, 1, 0},
      {"room command on the command connection", &room_cmd, From::kCmd, 1, 0x14u | (1u << 16)},
      {"room command on another connection, server session", &room_cmd, From::kOtherTcp, 1, 0},
      {"room command on a peer connection, peer session", &room_cmd, From::kOtherTcp, 2, 0x14u | (1u << 16)},
      {"room command over UDP from the room server", &room_cmd, From::kUdpServer, 1, 0},
      {"probe answer over UDP from the room server", &probe_answer, From::kUdpServer, 1, kZVEventMultiCmd | (5u << 16)},
      {"probe answer over UDP from another port", &probe_answer, From::kUdpOther, 1, 0},
      {"probe answer on the command connection", &probe_answer, From::kCmd, 1, kZVEventMultiCmd | (5u << 16)},
      {"server logout over UDP from the room server", &logout, From::kUdpServer, 1, 0},
      {"kick-out over UDP from the room server", &kickout, From::kUdpServer, 1, 0},
      {"kick-out on the data connection", &kickout, From::kDataTcp, 1, 0},
      {"relayed room command on the command connection", &user_relay_cmd, From::kCmd, 1, 0x14u | (1u << 16)},
      {"relayed room command on the data connection", &group_relay_cmd, From::kDataTcp, 1, 0x22u},
      {"relayed room command over UDP from the room server", &group_relay_cmd, From::kUdpServer, 1, 0x22u},
      {"relayed room command over UDP from elsewhere", &group_relay_cmd, From::kUdpOther, 1, 0},
      {"relayed room command on another connection, server session", &user_relay_cmd, From::kOtherTcp, 1, 0},
      {"relayed kick-out on the command connection", &relayed_kickout, From::kCmd, 1, 0},
      {"relayed kick-out on a peer connection, peer session", &relayed_kickout, From::kOtherTcp, 2, 0},
      {"relayed server logout on the command connection", &relayed_logout, From::kCmd, 1, 0},
      {"relayed master list on the master connection", &relayed_master, From::kMaster, 1, 0},
      {"relayed redirect on the command connection", &relayed_multi, From::kCmd, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SCOPED_TRACE(FromName(r.from));
    owner_.Clear();
    ZvLogCapture log;
    SZVProtocolAM_SetLoginState(am_, r.state);
    Deliver(*r.packet, r.from);
    const auto events = owner_.Events();
    if (r.event == 0) {
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(log.Contains("ignored")) << "refusal is logged";
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].code, r.event);
      EXPECT_EQ(events[0].thread, std::this_thread::get_id()) << "raised on the handling thread";
    }
  }
}

TEST_F(DispatchTest, ForwardedEventsCarryThePayloadAfterTheWord) {
  // Every id the room server's commands are passed on with.
  const uint8_t ids[] = {0x14, 0x16, 0x17, 0x19, 0x20, 0x21, 0x22, 0x24, 0x27, 0x30, 0x31, 0x32, 0x5A, 0x61, 0x8F};
  for (uint8_t id : ids) {
    SCOPED_TRACE(static_cast<int>(id));
    owner_.Clear();
    ZvLogCapture log;
    Deliver(Pkt(W(id, 7)).U32(0xA1B2C3D4).U8(9).b, From::kCmd);
    const auto events = owner_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, id | (7u << 16));
    EXPECT_EQ(events[0].data, (Bytes{0xD4, 0xC3, 0xB2, 0xA1, 9}));
    EXPECT_TRUE(log.Contains("RcvConnectCmd : ID[" + std::to_string(id) + "]"));
  }
  // Ids outside the table and commands the client only sends are ignored.
  for (uint8_t id : {uint8_t{0x7F}, uint8_t{0x15}, CNT_ASK_CLSUSERLIST, CNT_SRV_C2M_LOGOUT}) {
    SCOPED_TRACE(static_cast<int>(id));
    owner_.Clear();
    Deliver(Pkt(W(id, 0)).U32(1).b, From::kCmd);
    EXPECT_TRUE(owner_.Events().empty());
  }
}

// What other members make the server send comes at their rate: a line for
// every one of their commands cost the worker more than the command (a
// hand raised and lowered as fast as the server relays kept it at a full
// core).  Past the first lines of a second they are counted, and the count
// comes with the next line; a verbose log has them all.
TEST_F(DispatchTest, CommandsMembersRepeatAreLoggedByCount) {
  struct Row {
    const char* name;
    bool verbose;
    size_t lines;  // of each command's
  };
  const Row rows[] = {
      {"by count", false, kZVCommandLinesPerWindow},
      {"verbose", true, 1000},
  };
  const Bytes hand = Pkt(W(CNT_SET_USER_STATUS, 0)).U32(0x20).U8(1).U32(1).U32(kAlice).b;
  const Bytes leaves = Pkt(W(CNT_LOGOUTCLS, 0)).U32(4242).b;
  const auto count = [](ZvLogCapture& log, const std::string& text) {
    const std::vector<std::string> lines = log.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos && l.find("more not logged") == std::string::npos;
    }));
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZVLog_SetVerbose(r.verbose);
    // A window of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(kZVCommandLogWindowMs + 100));
    ZvLogCapture log;
    for (int i = 0; i < 1000; ++i) {
      Deliver(hand, From::kCmd);
      Deliver(leaves, From::kCmd);
    }
    EXPECT_EQ(count(log, "RcvConnectCmd : ID[20]"), r.lines);
    EXPECT_EQ(count(log, "RcvConnectCmd : CNT_LOGOUTCLS"), r.lines);
    std::this_thread::sleep_for(std::chrono::milliseconds(kZVCommandLogWindowMs + 100));
    Deliver(hand, From::kCmd);
    EXPECT_EQ(log.Contains("RcvConnectCmd : ID[20] " + std::to_string(1000 - r.lines) + " more not logged"),
              !r.verbose);
  }
  ZVLog_SetVerbose(false);
}

TEST_F(DispatchTest, CommandsHandledHere) {
  // Room status: stored from payload byte 12, the event carries bytes 21 on.
  {
    Pkt p(W(CNT_SET_CLASS_STATUS, 2));
    p.Zeros(12).U32(0x00C0FFEE).Zeros(5).U32(0x11223344);
    Deliver(p.b, From::kCmd);
    const auto events = owner_.With(kZVEventRoomStatus | (2u << 16));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (Bytes{0x44, 0x33, 0x22, 0x11}));
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    EXPECT_EQ(am_->status->CurRoom.dwRoomStatus, 0x00C0FFEEu);
  }
  // A room status packet too short for its status word changes nothing.
  {
    owner_.Clear();
    Deliver(Pkt(W(CNT_SET_CLASS_STATUS, 2)).Zeros(15).b, From::kCmd);
    EXPECT_TRUE(owner_.Events().empty());
  }
  // A user's data address is stored in his record.
  {
    auto* user = new ZV_USERINFO{};
    user->dwUserID = kAlice;
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      CUserList_Add(am_->status->pUserList, user);
    }
    Deliver(Pkt(W(CNT_USER_ADDRESS, 0)).U32(kAlice).U64(0x0100007F).U16(0x3412).b, From::kCmd);
    Deliver(Pkt(W(CNT_USER_ADDRESS, 0)).U32(kAlice).U64(0x0200007F).b, From::kCmd);  // short: dropped
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    EXPECT_EQ(user->llIP, 0x0100007Fu);
    EXPECT_EQ(user->wDataPort, 0x3412);
  }
  // The link probe renews the last link time.
  {
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      am_->status->dwLastLinkTime = ZVGetTickCount_C() - 100000;
    }
    Deliver(Pkt(W(CNT_DETECT_LINK, 0)).b, From::kCmd);
    std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
    EXPECT_LT(ZVGetTickCount_C() - am_->status->dwLastLinkTime, 50000u);
  }
  // Server logout: event 19 only while logged in; the command connection is
  // closed either way.
  for (uint32_t bits : {kZVUserStatusLoggedIn, 0u}) {
    SCOPED_TRACE(bits);
    owner_.Clear();
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(am_->status));
      am_->status->MyUserInfo.dwStatus = bits;
    }
    ZvLogCapture log;
    Deliver(Pkt(W(CNT_SRV_LOGOUT, 0)).b, From::kCmd);
    EXPECT_TRUE(log.Contains("m_sktCmd.Close:CNT_SRV_LOGOUT"));
    EXPECT_EQ(owner_.With(kZVEventServerLogout).size(), bits != 0 ? 1u : 0u);
  }
  // Kick-out: the session is left, then event 24 with the payload.
  {
    owner_.Clear();
    ZvLogCapture log;
    Deliver(Pkt(W(CNT_KICKOUT, 0)).U32(60).b, From::kCmd);
    const auto events = owner_.With(kZVEventKickout);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (Bytes{60, 0, 0, 0}));
    EXPECT_TRUE(log.Contains("SZVProtocolAM_Kickout"));
    EXPECT_TRUE(log.Contains("SZVProtocolAM_LogoutServer"));
    EXPECT_EQ(SZVProtocolAM_GetLoginState(am_), kZVLoginStateIdle);
    EXPECT_FALSE(SZVProtocolAM_ShareTcp(am_, &SZVProtocolAM::m_sktCmd));
    EXPECT_FALSE(SZVProtocolAM_ShareTcp(am_, &SZVProtocolAM::m_sktCntMaster));
    // Back into the room for what follows.
    SZVProtocolAM_SetTcp(am_, &SZVProtocolAM::m_sktCntMaster, master_);
    SZVProtocolAM_SetTcp(am_, &SZVProtocolAM::m_sktCmd, cmd_);
    SZVProtocolAM_SetTcp(am_, &SZVProtocolAM::m_sktDataTCP, data_);
    SZVProtocolAM_SetLoginState(am_, kZVLoginStateServer);
  }
  // Every CNT_MULTI_CMD raises 82 with its sub-command.
  for (uint8_t d : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{9}, uint8_t{10}}) {
    SCOPED_TRACE(static_cast<int>(d));
    owner_.Clear();
    Deliver(Pkt(W(CNT_MULTI_CMD, d)).U32(0).U8(1).b, From::kCmd);
    EXPECT_EQ(owner_.With(kZVEventMultiCmd | (static_cast<uint32_t>(d) << 16)).size(), 1u);
  }
}

TEST_F(DispatchTest, NamedCommandsReachTheirHandlers) {
  struct Row {
    uint8_t id;
    From from;
    const char* line;
  };
  const Row rows[] = {
      {CNT_SRV_C2M_ACK, From::kMaster, "RcvConnectCmd : CNT_SRV_C2M_ACK"},
      {CNT_SRV_M2C_CLASSLIST, From::kMaster, "RcvConnectCmd : CNT_SRV_M2C_CLASSLIST"},
      {CNT_SRV_C2M_LOGINCLASS_ACK, From::kMaster, "RcvConnectCmd : CNT_SRV_C2M_LOGINCLASS_ACK"},
      {CNT_ACK_LOGINCLS, From::kCmd, "RcvConnectCmd : CNT_ACK_LOGINCLS"},
      {CNT_CLSINFO, From::kCmd, "RcvConnectCmd : CNT_CLSINFO"},
      {CNT_LOGINCLS, From::kCmd, "RcvConnectCmd : CNT_LOGINCLS"},
      {CNT_ACK_CLSUSERLIST, From::kCmd, "RcvConnectCmd : CNT_ACK_CLSUSERLIST"},
      {CNT_LOGOUTCLS, From::kCmd, "RcvConnectCmd : CNT_LOGOUTCLS"},
      {CNT_MULTI_LOGOUTCLS, From::kCmd, "RcvConnectCmd : CNT_MULTI_LOGOUTCLS"},
      {CNT_OPEN_DATA_TCP, From::kCmd, "RcvConnectCmd : CNT_OPEN_DATA_TCP"},
      {CNT_SRV_C2M_LOGIN, From::kOtherTcp, "RcvConnectCmd : CNT_SRV_C2M_LOGIN"},
      {CNT_SRV_C2M_LOGIN_UTF8, From::kOtherTcp, "RcvConnectCmd : CNT_SRV_C2M_LOGIN_UTF8"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    ZvLogCapture log;
    Deliver(Pkt(W(r.id, 0)).U32(1).b, r.from);
    EXPECT_TRUE(log.Contains(r.line));
  }
  // An incoming call on a server connection is not one.
  for (From from : {From::kMaster, From::kCmd, From::kDataTcp, From::kUdpOther}) {
    SCOPED_TRACE(FromName(from));
    ZvLogCapture log;
    Deliver(Pkt(W(CNT_SRV_C2M_LOGIN, 0)).U32(1).b, from);
    EXPECT_FALSE(log.Contains("RcvConnectCmd : CNT_SRV_C2M_LOGIN"));
  }
}

TEST_F(DispatchTest, PeerJsonLengthGate) {
  struct Row {
    const char* name;
    int32_t declared;
    size_t present;  // bytes after the length
    bool passed;
  };
  const Row rows[] = {
      {"exact", 10, 10, true},
      {"shorter than present", 5, 10, true},
      {"empty envelope", 0, 0, true},
      {"one byte more than present", 11, 10, false},
      {"negative", -1, 10, false},
      {"at the limit", 102400, 102400, true},
      {"above the limit", 102401, 102401, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    Pkt p(ZVMakeCmdWord(1, 2, 1, CNT_PEER_JSON, 0));
    p.U32(static_cast<uint32_t>(r.declared)).Zeros(r.present);
    Deliver(p.b, From::kOtherTcp);
    EXPECT_TRUE(log.Contains("RcvConnectCmd : CNT_PEER_JSON"));
    EXPECT_EQ(log.Contains("ignored"), !r.passed);
  }
  // A payload too short for the length word.
  ZvLogCapture log;
  Deliver(Pkt(W(CNT_PEER_JSON, 0)).U16(1).b, From::kOtherTcp);
  EXPECT_TRUE(log.Contains("ignored"));
}

TEST_F(DispatchTest, InRoomDataByChannel) {
  TutorRecorder rec;
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 43, &TutorRecorder::Callback, rec.User(1));
  SZVProtocolAM_RegisterTutorCallback(am_, 100, 43, &TutorRecorder::Callback, rec.User(2));
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 2, &TutorRecorder::Callback, rec.User(3));

  const Bytes direct = Pkt(ZVDataWord(43, 5)).U32(kAlice).U8(23).U8(2).b;
  const Bytes group = Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(ZVDataWord(43, 0)).U32(kAlice).U8(7).b;
  const Bytes user = Pkt(0x02320000).U32(kBob).U32(999).U32(ZVDataWord(2, 80)).U32(kAlice).U8(1).U8(2).b;
  const Bytes bad_inner = Pkt(0x02320000).U32(kBob).U32(kAlice).U32(0x02320000).U32(kAlice).U8(1).b;
  const Bytes kind0 = Pkt(0x02002B00).U32(kAlice).U8(1).b;
  const Bytes kind5 = Pkt(0x02352B00).U32(kAlice).U8(1).b;
  const Bytes other_channel = Pkt(ZVDataWord(44, 0)).U32(kAlice).U8(1).b;
  const Bytes short_data = Pkt(ZVDataWord(43, 0)).U16(1).b;
  // Alice's data address claiming someone else's data.
  constexpr uint32_t kCarol = 1003;
  const Bytes forged = Pkt(ZVDataWord(43, 5)).U32(kCarol).U8(23).U8(2).b;
  const Bytes forged_group =
      Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(ZVDataWord(43, 0)).U32(kCarol).U8(7).b;

  struct Row {
    const char* name;
    const Bytes* packet;
    From from;
    int32_t state;
    std::vector<int> tags;  // registrations reached, in order
    uint32_t channel;
    Bytes data;
  };
  const Row rows[] = {
      {"direct data, two owners of the channel", &direct, From::kOtherTcp, 1, {1, 2}, 43u | (5u << 16), {23, 2}},
      {"direct data over UDP from the room server", &direct, From::kUdpServer, 1, {1, 2}, 43u | (5u << 16), {23, 2}},
      {"data over UDP from the server's screen port",
       &direct,
       From::kUdpServerScreen,
       1,
       {1, 2},
       43u | (5u << 16),
       {23, 2}},
      {"data over UDP from a member", &direct, From::kUdpMember, 1, {1, 2}, 43u | (5u << 16), {23, 2}},
      {"data through the multicast group", &direct, From::kMulticast, 1, {1, 2}, 43u | (5u << 16), {23, 2}},
      {"data over UDP from a stranger is dropped", &direct, From::kUdpOther, 1, {}, 0, {}},
      {"relayed data over UDP from a member under its own id", &group, From::kUdpMember, 1, {1, 2}, 43u, {7}},
      {"data over UDP from a member under another's id is dropped", &forged, From::kUdpMember, 1, {}, 0, {}},
      {"relayed data from a member under another's id is dropped", &forged_group, From::kUdpMember, 1, {}, 0, {}},
      {"relayed data over UDP from a stranger is dropped", &group, From::kUdpOther, 1, {}, 0, {}},
      {"group relay", &group, From::kCmd, 1, {1, 2}, 43u, {7}},
      {"user relay: source is the inner sender", &user, From::kDataTcp, 1, {3}, 2u | (80u << 16), {1, 2}},
      {"idle session", &direct, From::kCmd, 0, {}, 0, {}},
      {"relay with inner kind 2", &bad_inner, From::kCmd, 1, {}, 0, {}},
      {"kind 0", &kind0, From::kCmd, 1, {}, 0, {}},
      {"kind 5", &kind5, From::kCmd, 1, {}, 0, {}},
      {"unregistered channel", &other_channel, From::kCmd, 1, {}, 0, {}},
      {"shorter than its header", &short_data, From::kCmd, 1, {}, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    rec.Clear();
    SZVProtocolAM_SetLoginState(am_, r.state);
    Deliver(*r.packet, r.from);
    const auto got = rec.Got();
    ASSERT_EQ(got.size(), r.tags.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].tag, r.tags[i]);
      EXPECT_EQ(got[i].source, kAlice);
      EXPECT_EQ(got[i].channel, r.channel);
      EXPECT_EQ(got[i].bytes, r.data);
    }
  }
  EXPECT_TRUE(owner_.Events().empty());
  EXPECT_EQ(am_->stranger_datagrams.load(), 2u);
  EXPECT_EQ(am_->forged_datagrams.load(), 2u);
}

// Once the room server has asked for seals, its address vouches for
// nothing: what comes by UDP as the server's (in-room data, a relayed room
// command, the probe answer) is taken only as the data socket opened it
// from the server's seal; the rest is dropped and counted, not logged one
// by one.  A member's own datagrams are judged as before.  A server that
// never asked is taken as it always was.
TEST_F(DispatchTest, UnderSealsOnlyWhatCameOpenedIsTheServers) {
  TutorRecorder rec;
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 43, &TutorRecorder::Callback, rec.User(1));
  const Bytes data = Pkt(ZVDataWord(43, 5)).U32(kAlice).U8(23).U8(2).b;
  const Bytes relayed_cmd = Pkt(0x02230000).U32(kZVRelayWholeRoom).U32(kAlice).U32(W(0x22, 0)).U32(kAlice).U8(9).b;
  const Bytes probe_answer = Pkt(W(CNT_MULTI_CMD, kZVMultiProbeAnswer)).U32(4).U32(4).b;
  struct Row {
    const char* name;
    bool sealed;
    const Bytes* packet;
    From from;
    bool taken;
    bool counted;  // as unsealed from the server's address
  };
  const Row rows[] = {
      {"data from the server's data port", true, &data, From::kUdpServer, false, true},
      {"data from the server's screen port", true, &data, From::kUdpServerScreen, false, true},
      {"data opened from the server's seal", true, &data, From::kUdpServerSealed, true, false},
      {"a relayed room command from the server's data port", true, &relayed_cmd, From::kUdpServer, false, true},
      {"a relayed room command opened from the seal", true, &relayed_cmd, From::kUdpServerSealed, true, false},
      {"a probe answer from the server's data port", true, &probe_answer, From::kUdpServer, false, true},
      {"a probe answer opened from the seal", true, &probe_answer, From::kUdpServerSealed, true, false},
      {"a member's own data from his data address", true, &data, From::kUdpMember, true, false},
      {"no seals asked: data from the server's data port", false, &data, From::kUdpServer, true, false},
      {"no seals asked: a relayed room command from there", false, &relayed_cmd, From::kUdpServer, true, false},
      {"no seals asked: a probe answer from there", false, &probe_answer, From::kUdpServer, true, false},
  };
  uint64_t counted = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    am_->place.Take(0x8877665544332211ull, r.sealed);
    rec.Clear();
    owner_.Clear();
    ZvLogCapture log;
    Deliver(*r.packet, r.from);
    const size_t taken = rec.Got().size() + owner_.Events().size();
    EXPECT_EQ(taken, r.taken ? 1u : 0u);
    if (r.counted) ++counted;
    EXPECT_EQ(am_->unsealed_server_datagrams.load(), counted);
    if (r.counted) {
      EXPECT_EQ(log.Contains("without the room server's seal"), counted == 1) << "the first is logged";
    }
  }
  EXPECT_EQ(SZVProtocolAM_ServerSealRefusals(am_), counted);
}

TEST_F(DispatchTest, PacketSizeLimit) {
  TutorRecorder rec;
  SZVProtocolAM_RegisterTutorCallback(am_, kZVTutorOwnerCore, 1, &TutorRecorder::Callback, rec.User(1));
  for (size_t size : {kZVMaxSessionPacket, kZVMaxSessionPacket + 1}) {
    SCOPED_TRACE(size);
    rec.Clear();
    Bytes packet(size, 0xAB);
    const Bytes head = Pkt(ZVDataWord(1, 0)).U32(kAlice).b;
    std::copy(head.begin(), head.end(), packet.begin());
    Deliver(packet, From::kCmd);
    const auto got = rec.Got();
    if (size == kZVMaxSessionPacket) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].bytes.size(), size - 8);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

// The datagram queue is bounded: with its worker held, a flood fills it to
// its bound and the rest is dropped and counted; TCP packets are never
// dropped.
TEST(ReceiveQueues, DatagramQueueIsBounded) {
  ProtocolHolder h;
  ASSERT_NE(h.am, nullptr);
  SZVProtocolAM_SetLoginState(h.am, kZVLoginStateServer);
  sockaddr_in sender{};
  sender.sin_family = AF_INET;
  sender.sin_addr.s_addr = inet_addr("127.0.0.1");
  sender.sin_port = htons(6000);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
    h.am->status->llServerIP = sender.sin_addr.s_addr;
    h.am->status->SrvDataUDPPort = sender.sin_port;
  }
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  struct Gate {
    std::atomic<bool>* release;
    std::atomic<int>* calls;
  } gate{&release, &calls};
  SZVProtocolAM_RegisterTutorCallback(
      h.am, kZVTutorOwnerCore, 5,
      [](uint32_t, uint32_t, const uint8_t*, uint32_t, void*, void* user) {
        auto* g = static_cast<Gate*>(user);
        g->calls->fetch_add(1);
        while (!g->release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
      },
      &gate);
  const Bytes held = Pkt(ZVDataWord(5, 0)).U32(kAlice).U8(1).b;
  ZVBaseProtocol_OnReceive(held.data(), static_cast<int32_t>(held.size()), kZVRecordKindUdp, &sender, h.am->dispatcher);
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
  constexpr size_t kFlood = kZVUdpQueueMaxRecords + 3000;
  const Bytes junk = Pkt(0x02AA0000).U32(kAlice).b;
  for (size_t i = 0; i < kFlood; ++i) {
    ZVBaseProtocol_OnReceive(junk.data(), static_cast<int32_t>(junk.size()), kZVRecordKindUdp, &sender,
                             h.am->dispatcher);
  }
  EXPECT_EQ(ZVBaseProtocol_QueuedCount(h.am->dispatcher, 1), kZVUdpQueueMaxRecords);
  EXPECT_EQ(ZVBaseProtocol_DroppedCount(h.am->dispatcher, 1), 3000u);
  release.store(true);
  ASSERT_TRUE(WaitUntil([&] { return ZVBaseProtocol_QueuedCount(h.am->dispatcher, 1) == 0; }));
}

// The receive entry puts TCP packets on worker 1 and datagrams on worker 2;
// a restart loses what is still queued.
TEST(ReceiveQueues, WorkersAndRestart) {
  ProtocolHolder h;
  ASSERT_NE(h.am, nullptr);
  SZVProtocolAM_SetLoginState(h.am, kZVLoginStateServer);
  TutorRecorder rec;
  SZVProtocolAM_RegisterTutorCallback(h.am, kZVTutorOwnerCore, 3, &TutorRecorder::Callback, rec.User(1));
  const Bytes packet = Pkt(ZVDataWord(3, 0)).U32(kAlice).U8(1).b;

  sockaddr_in sender{};
  sender.sin_family = AF_INET;
  sender.sin_addr.s_addr = inet_addr("127.0.0.1");
  sender.sin_port = htons(6000);
  {
    // Datagrams are taken from the room server's data address.
    std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
    h.am->status->llServerIP = sender.sin_addr.s_addr;
    h.am->status->SrvDataUDPPort = sender.sin_port;
  }
  ZVBaseProtocol_OnReceive(packet.data(), static_cast<int32_t>(packet.size()), kZVRecordKindUdp, &sender,
                           h.am->dispatcher);
  ASSERT_TRUE(rec.WaitCount(1));
  const std::thread::id udp_worker = ZVBaseProtocol_WorkerThread(h.am->dispatcher, 1);
  EXPECT_EQ(rec.Got()[0].thread, udp_worker);
  EXPECT_EQ(rec.Got()[0].socket, nullptr);

  // A TCP socket delivers on worker 1: a real, unconnected one serves as
  // the source (the entry asks it for its peer's address).
  ZVComPtr<IZVTCPSocketInterface> tcp = SZVProtocolAM_NewTcp(h.am);
  ASSERT_TRUE(tcp);
  ZVBaseProtocol_OnTcpReceive(packet.data(), static_cast<int32_t>(packet.size()), kZVRecordKindTcpClient, tcp.get(),
                              h.am->dispatcher);
  ASSERT_TRUE(rec.WaitCount(2));
  const std::thread::id tcp_worker = ZVBaseProtocol_WorkerThread(h.am->dispatcher, 0);
  EXPECT_EQ(rec.Got()[1].thread, tcp_worker);
  EXPECT_EQ(rec.Got()[1].socket, tcp.get());
  EXPECT_NE(tcp_worker, udp_worker);

  // Hold worker 1 inside a handler, queue more, restart: the held packet is
  // finished, the queued ones are gone.
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  struct Gate {
    std::atomic<bool>* release;
    std::atomic<int>* calls;
  } gate{&release, &calls};
  SZVProtocolAM_RegisterTutorCallback(
      h.am, kZVTutorOwnerCore, 5,
      [](uint32_t, uint32_t, const uint8_t*, uint32_t, void*, void* user) {
        auto* g = static_cast<Gate*>(user);
        g->calls->fetch_add(1);
        while (!g->release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
      },
      &gate);
  const Bytes held = Pkt(ZVDataWord(5, 0)).U32(kAlice).U8(1).b;
  for (int i = 0; i < 6; ++i) {
    ZVBaseProtocol_OnTcpReceive(held.data(), static_cast<int32_t>(held.size()), kZVRecordKindTcpClient, tcp.get(),
                                h.am->dispatcher);
  }
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
  EXPECT_EQ(ZVBaseProtocol_QueuedCount(h.am->dispatcher, 0), 5u);
  std::thread restarter([&] { ZVBaseProtocol_Restart(h.am->dispatcher); });
  // The restart has asked the held worker to stop (the worker is joined
  // only after the release, so its thread object stays put meanwhile).
  ASSERT_TRUE(WaitUntil([&] { return h.am->dispatcher->queues[0].thread.get_stop_token().stop_requested(); }));
  release.store(true);
  restarter.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(ZVBaseProtocol_QueuedCount(h.am->dispatcher, 0), 0u);

  // The workers run again.
  rec.Clear();
  ZVBaseProtocol_OnTcpReceive(packet.data(), static_cast<int32_t>(packet.size()), kZVRecordKindTcpClient, tcp.get(),
                              h.am->dispatcher);
  EXPECT_TRUE(rec.WaitCount(1));
}

// The loopback address of the tests of the receive queues.
constexpr char kQueueTestAddress[] = "127.0.0.110";

// A server faster than the worker: past the queue's mark the client used to
// stop reading its socket, so the server's link detection and whatever came
// behind the backlog waited in the kernel, the link check saw a silent
// server, and the server cut the client once its own backlog was full.  Now
// the socket is read on: the link detection renews the link at once, the
// re-attach answer is handled before the backlog, the flooding member's
// in-room data past his share is dropped and counted, and his chat lines
// all come through.
TEST(ReceiveQueues, TheTcpSocketIsReadOnAndTheAnswersGoBeforeTheBacklog) {
  ProtocolHolder h;
  ASSERT_NE(h.am, nullptr);
  SZVProtocolAM_SetLoginState(h.am, kZVLoginStateServer);
  // What the worker handled, in order: "data <seq>", "chat <n>", "link",
  // "answer".
  struct Worker {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> handled;
    void Note(std::string what) {
      std::scoped_lock guard(lock);
      handled.push_back(std::move(what));
      changed.notify_all();
    }
  } worker;
  // The first in-room packet holds the worker until the test lets it go.
  SZVProtocolAM_RegisterTutorCallback(
      h.am, kZVTutorOwnerCore, 5,
      [](uint32_t, uint32_t, const uint8_t* data, uint32_t length, void*, void* user) {
        auto* w = static_cast<Worker*>(user);
        const uint32_t seq = LE32(Bytes(data, data + std::min<uint32_t>(length, 4)), 0);
        w->Note("data " + std::to_string(seq));
        if (seq == 0) {
          std::unique_lock guard(w->lock);
          w->changed.wait(guard, [w] { return w->released; });
        }
        return 0;
      },
      &worker);
  SZVProtocolAM_RegisterTutorCallback(
      h.am, kZVTutorOwnerCore, 49,
      [](uint32_t, uint32_t, const uint8_t* data, uint32_t length, void*, void* user) {
        static_cast<Worker*>(user)->Note("chat " + std::to_string(LE32(Bytes(data, data + length), 0)));
        return 0;
      },
      &worker);
  SZVProtocolAM_SetStatusCallback(
      h.am,
      [](uint32_t code, void*, uint32_t, void* user) {
        if ((code & 0xFFFF) == kZVEventDetectLink) static_cast<Worker*>(user)->Note("link");
        if (code == (kZVEventMultiCmd | (CNT_UPDATE_CMD_TCP << 16))) static_cast<Worker*>(user)->Note("answer");
        return 0;
      },
      &worker);
  const auto release = [&] {
    std::scoped_lock guard(worker.lock);
    worker.released = true;
    worker.changed.notify_all();
  };

  PlainListener listener(0, kQueueTestAddress);
  ASSERT_NE(listener.port(), 0);
  ZVComPtr<IZVTCPSocketInterface> tcp = SZVProtocolAM_NewTcp(h.am);
  ASSERT_TRUE(tcp);
  ASSERT_NE(tcp->Connect(&ZVBaseProtocol_OnTcpReceive, h.am->dispatcher, kQueueTestAddress, listener.port(), 5, nullptr,
                         0, "", 0, "", "", 0),
            0);
  // The command connection: the link detection and the re-attach answer
  // are obeyed on it only.
  SZVProtocolAM_SetTcp(h.am, &SZVProtocolAM::m_sktCmd, tcp);
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
    h.am->status->dwLastLinkTime = 1;
  }
  const int server = listener.Accept();
  ASSERT_GE(server, 0);
  // The server's writes must not block: a client that reads nothing more
  // must not hang the test.
  ASSERT_EQ(::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK), 0);

  // 32 KB packets of one member, 40 MB in all (more than his share and
  // twice what the queue used to hold), then his chat lines, then the
  // server's link detection and a re-attach answer.
  constexpr uint32_t kPacketBytes = 32000;
  constexpr uint32_t kPackets = 1250;
  constexpr uint32_t kChats = 20;
  std::vector<Bytes> wires;
  for (uint32_t seq = 0; seq < kPackets; ++seq) {
    wires.push_back(TcpFrame(Pkt(ZVDataWord(5, 0)).U32(kAlice).U32(seq).Zeros(kPacketBytes).b));
  }
  for (uint32_t n = 0; n < kChats; ++n) wires.push_back(TcpFrame(Pkt(ZVDataWord(49, 0)).U32(kAlice).U32(n).b));
  wires.push_back(TcpFrame(Pkt(W(CNT_DETECT_LINK, 0)).U32(0x80000000u).b));
  wires.push_back(TcpFrame(Pkt(W(CNT_MULTI_CMD, CNT_UPDATE_CMD_TCP)).U8(1).b));
  std::atomic<size_t> written{0};
  std::atomic<bool> stop_writing{false};
  std::thread writer([&] {
    for (const Bytes& wire : wires) {
      size_t sent = 0;
      while (sent < wire.size() && !stop_writing.load()) {
        const ssize_t n = ::send(server, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        pollfd p{server, POLLOUT, 0};
        (void)::poll(&p, 1, 100);
      }
      if (sent < wire.size()) return;
      written.fetch_add(1);
    }
  });
  // The worker is held all along: the socket thread alone takes it in.
  const bool all_written = WaitUntil([&] { return written.load() == wires.size(); }, 120000);
  const bool link_renewed = WaitUntil([&] {
    std::scoped_lock lock(ZVMStatus_SessionLock(h.am->status));
    return h.am->status->dwLastLinkTime != 1;
  });
  const size_t queued = ZVBaseProtocol_QueuedCount(h.am->dispatcher, 0);
  const uint64_t dropped = ZVBaseProtocol_DroppedCount(h.am->dispatcher, 0);
  stop_writing.store(true);
  writer.join();
  EXPECT_TRUE(all_written) << "the client read " << written.load() << " of " << wires.size()
                           << " packets while its worker was held";
  EXPECT_TRUE(link_renewed) << "the link detection behind the backlog was not read";
  // The member's share in bytes, and the chat lines, the link detection
  // and the answer.
  EXPECT_LE(queued, (16u << 20) / kPacketBytes + kChats + 2);
  EXPECT_GT(dropped, 0u);

  release();
  bool done = false;
  {
    std::unique_lock guard(worker.lock);
    done = worker.changed.wait_for(guard, std::chrono::seconds(120), [&] {
      return std::count(worker.handled.begin(), worker.handled.end(), "link") == 1;
    });
  }
  ::close(server);
  tcp.reset();
  ASSERT_TRUE(done) << "the link detection was not handled";
  std::vector<std::string> handled;
  {
    std::scoped_lock guard(worker.lock);
    handled = worker.handled;
  }
  ASSERT_GE(handled.size(), 2u);
  EXPECT_EQ(handled[0], "data 0");
  // The answer went before everything queued ahead of it; the link
  // detection kept its place.
  EXPECT_EQ(handled[1], "answer");
  EXPECT_EQ(handled.back(), "link");
  // Every chat line came through, in order; the member's data in order.
  int chats = 0;
  int64_t last_seq = -1;
  size_t data = 0;
  for (const std::string& what : handled) {
    if (what.rfind("chat ", 0) == 0) {
      EXPECT_EQ(what, "chat " + std::to_string(chats));
      ++chats;
    } else if (what.rfind("data ", 0) == 0) {
      const int64_t seq = std::stoll(what.substr(5));
      EXPECT_GT(seq, last_seq);
      last_seq = seq;
      ++data;
    }
  }
  EXPECT_EQ(chats, static_cast<int>(kChats));
  EXPECT_EQ(data + dropped, kPackets);
}

}  // namespace
