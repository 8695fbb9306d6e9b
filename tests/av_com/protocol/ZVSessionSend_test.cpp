/*
 * Tests the session send helpers against gmock sockets. SZVProtocolAM_SocketSend sends on one
 * connected socket. Before sending, it waits in 10 ms steps while the send queue is long, through
 * a sleep hook that the fixture replaces with a counter. SendCmd and SendData choose a socket from
 * a ZVSessionSendTargets, and SendCmd hands the packet to the peer callback when the status is in
 * the peer login state. GetTCPDropRate reports the rate of the connection in use. Before each test
 * the fixture installs the hook, creates the status object and wires cmd_ and data_ into targets_,
 * and afterwards it undoes all of these.
 */
#include "av_com/protocol/ZVSessionSend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include "ProtocolTestHooks.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// Every interface method is mocked. Wrapped in NiceMock, any call a test has not set up returns a
// zero value without a warning, so an unset IsConnected reads as not connected.
class FakeTcpSocket : public IZVTCPSocketInterface {
 public:
  MOCK_METHOD(ZVHRESULT, QueryInterface, (const GUID&, void**), (override));
  MOCK_METHOD(int64_t, AddRef, (), (override));
  MOCK_METHOD(ZVHRESULT, Release, (), (override));
  MOCK_METHOD(const ZV_COM_OBJ_INFO_*, GetComObjInfo, (), (override));
  MOCK_METHOD(int32_t, SetOption, (int32_t, intptr_t), (override));
  MOCK_METHOD(int32_t, GetOption, (int32_t), (override));
  MOCK_METHOD(void, SetSocketManager, (IZVSocketManagerInterface*), (override));
  MOCK_METHOD(void, Destroy, (), (override));
  MOCK_METHOD(void, SetManaged, (int32_t), (override));
  MOCK_METHOD(void, SetBindIP, (const char*), (override));
  MOCK_METHOD(int32_t, IsConnected, (), (override));
  MOCK_METHOD(int32_t, GetType, (), (override));
  MOCK_METHOD(uint32_t, GetLocalIP, (), (override));
  MOCK_METHOD(uint16_t, GetLocalPort, (), (override));
  MOCK_METHOD(uint32_t, GetRemoteIP, (), (override));
  MOCK_METHOD(uint16_t, GetRemotePort, (), (override));
  MOCK_METHOD(int64_t, GetRecvBytes, (), (override));
  MOCK_METHOD(int64_t, GetSentBytes, (), (override));
  MOCK_METHOD(int32_t, Connect,
              (ZVTCPReceiveCallback, void*, const char*, uint16_t, int32_t, ZVTCPRawFrameCallback, int32_t, const char*,
               uint16_t, const char*, const char*, uint8_t),
              (override));
  MOCK_METHOD(int32_t, Attach,
              (ZVTCPReceiveCallback, void*, int32_t, uint32_t, uint16_t, ZVTCPRawFrameCallback, IZVComObject*),
              (override));
  MOCK_METHOD(int32_t, Close, (), (override));
  MOCK_METHOD(int32_t, CloseWhenSent, (), (override));
  MOCK_METHOD(int32_t, SendData, (const uint8_t*, int32_t, uint8_t, int32_t, int32_t, uint8_t), (override));
  MOCK_METHOD(int32_t, GetSendQueueCount, (), (override));
  MOCK_METHOD(void, SetMaxSendQueue, (int32_t), (override));
  MOCK_METHOD(void, UpdateActiveTime, (), (override));
  MOCK_METHOD(uint32_t, GetActiveTime, (), (override));
  MOCK_METHOD(int32_t, GetDropRate, (), (override));
};

// These counters record how many waits the replaced sleep saw and their total milliseconds. They
// are reset in SetUp and again for each table row.
std::atomic<int> g_sleeps{0};
std::atomic<uint32_t> g_slept_ms{0};
void CountingSleep(uint32_t ms) {
  ++g_sleeps;
  g_slept_ms += ms;
}

class SessionSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps = 0;
    g_slept_ms = 0;
    // Sends now wait through CountingSleep, which only counts, so the back-off tests take no real
    // time.
    ProtocolTestHooks::SetSendSleep(&CountingSleep);
    status_ = ZVMStatus_Create();
    targets_.m_sktCmd = &cmd_;
    targets_.m_sktDataTCP = &data_;
    targets_.status = status_;
  }
  void TearDown() override {
    // This clears the hook installed in SetUp before the status object goes away.
    ProtocolTestHooks::SetSendSleep(nullptr);
    ZVMStatus_Destroy(status_);
  }

  NiceMock<FakeTcpSocket> cmd_;
  NiceMock<FakeTcpSocket> data_;
  ZVMStatus* status_ = nullptr;
  ZVSessionSendTargets targets_;
  // The four bytes read as the little-endian word 0x02211100, which is version 2, group 2, kind 1,
  // command 0x11.
  const uint8_t packet_[4] = {0x00, 0x11, 0x21, 0x02};
};

TEST_F(SessionSendTest, SocketSendBacksOffWhileTheQueueIsLong) {
  struct Row {
    const char* name;
    std::vector<int32_t> queue_counts;  // what successive GetSendQueueCount calls answer
    int sleeps;
  };
  // A queue count above 20 makes the send wait 10 ms and ask again, while 20 is short enough to
  // send. So 25, 21, 20 gives two waits. With the queue stuck at 500, it asks ten times, waits ten
  // times and then sends anyway.
  const Row rows[] = {
      {"short queue", {20}, 0},
      {"drains after two waits", {25, 21, 20}, 2},
      {"never drains: ten waits, then sends anyway", std::vector<int32_t>(10, 500), 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_sleeps = 0;
    g_slept_ms = 0;
    NiceMock<FakeTcpSocket> socket;
    ON_CALL(socket, IsConnected()).WillByDefault(Return(1));
    // Times fixes how often the queue is read, so an extra read after the last wait fails the row.
    auto& counts = EXPECT_CALL(socket, GetSendQueueCount()).Times(static_cast<int>(r.queue_counts.size()));
    for (int32_t c : r.queue_counts) counts.WillOnce(Return(c));
    // All six arguments must reach SendData unchanged, and its return value must be what
    // SocketSend returns.
    EXPECT_CALL(socket, SendData(packet_, 4, 1, 0, 2, 1)).WillOnce(Return(4));
    EXPECT_EQ(SZVProtocolAM_SocketSend(&socket, packet_, 4, 1, 0, 2, 1), 4);
    EXPECT_EQ(g_sleeps.load(), r.sleeps);
    EXPECT_EQ(g_slept_ms.load(), static_cast<uint32_t>(r.sleeps) * 10u);
  }
}

TEST_F(SessionSendTest, SocketSendNeedsAConnectedSocket) {
  // A null socket returns 0 before any call is made.
  EXPECT_EQ(SZVProtocolAM_SocketSend(nullptr, packet_, 4, 1, 0, 1, 1), 0);
  ON_CALL(cmd_, IsConnected()).WillByDefault(Return(0));
  EXPECT_CALL(cmd_, SendData(_, _, _, _, _, _)).Times(0);
  // A disconnected socket also gives 0, and SendData is never reached.
  EXPECT_EQ(SZVProtocolAM_SocketSend(&cmd_, packet_, 4, 1, 0, 1, 1), 0);
}

TEST_F(SessionSendTest, SendCmdGoesToTheCommandConnectionOrThePeers) {
  ON_CALL(cmd_, IsConnected()).WillByDefault(Return(1));
  EXPECT_CALL(cmd_, SendData(packet_, 4, 1, 0, 2, 1)).WillOnce(Return(4));
  EXPECT_EQ(SZVProtocolAM_SendCmd(targets_, packet_, 4, 1, 0, 2, 1), 4);

  // The callback lambda captures nothing, so it counts through a static that is reset here.
  static int peer_calls;
  peer_calls = 0;
  targets_.peer_send_all = [](void*, const uint8_t*, int32_t length) {
    ++peer_calls;
    return length * 2;  // two peer connections
  };
  // In the peer login state SendCmd gives the packet to peer_send_all once and returns its result,
  // 8 here, and it leaves the command socket unused.
  status_->nState = kZVLoginStatePeer;
  EXPECT_CALL(cmd_, SendData(_, _, _, _, _, _)).Times(0);
  EXPECT_EQ(SZVProtocolAM_SendCmd(targets_, packet_, 4, 1, 0, 2, 1), 8);
  EXPECT_EQ(peer_calls, 1);
}

TEST_F(SessionSendTest, SendDataPrefersTheDataConnection) {
  struct Row {
    const char* name;
    bool data_connected;
    int32_t importance;
    bool on_data;
  };
  // SendData uses the data connection when it is connected and the importance is 1. With the data
  // connection down it falls back to the command socket. Importance 4 stays on the command socket
  // even when the data connection is up.
  const Row rows[] = {
      {"data connection up", true, 1, true},
      {"data connection down", false, 1, false},
      {"importance 4 stays on the command connection", true, 4, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets fresh mocks so its call counts stand alone, and the copy of targets_ keeps the
    // fixture's status.
    NiceMock<FakeTcpSocket> cmd;
    NiceMock<FakeTcpSocket> data;
    ON_CALL(cmd, IsConnected()).WillByDefault(Return(1));
    ON_CALL(data, IsConnected()).WillByDefault(Return(r.data_connected ? 1 : 0));
    EXPECT_CALL(data, SendData(_, _, _, _, _, _)).Times(r.on_data ? 1 : 0).WillRepeatedly(Return(4));
    EXPECT_CALL(cmd, SendData(_, _, _, _, _, _)).Times(r.on_data ? 0 : 1).WillRepeatedly(Return(4));
    ZVSessionSendTargets targets = targets_;
    targets.m_sktCmd = &cmd;
    targets.m_sktDataTCP = &data;
    EXPECT_EQ(SZVProtocolAM_SendData(targets, packet_, 4, 1, 0, r.importance, 1), 4);
  }
  // A null data socket falls back to the command socket as well.
  ZVSessionSendTargets no_data = targets_;
  no_data.m_sktDataTCP = nullptr;
  ON_CALL(cmd_, IsConnected()).WillByDefault(Return(1));
  EXPECT_CALL(cmd_, SendData(_, _, _, _, _, _)).WillOnce(Return(4));
  EXPECT_EQ(SZVProtocolAM_SendData(no_data, packet_, 4, 1, 0, 1, 1), 4);
}

TEST_F(SessionSendTest, DropRateOfTheConnectionInUse) {
  // The two sockets report distinct rates, so the result shows which one was asked.
  ON_CALL(cmd_, GetDropRate()).WillByDefault(Return(7));
  ON_CALL(data_, GetDropRate()).WillByDefault(Return(30));
  struct Row {
    const char* name;
    bool cmd_up;
    bool data_up;
    int32_t rate;
  };
  // The data connection's rate wins whenever it is up. With only the command socket up its rate is
  // used, and with neither up the result is 0.
  const Row rows[] = {{"both up", true, true, 30}, {"command only", true, false, 7}, {"none", false, false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ON_CALL(cmd_, IsConnected()).WillByDefault(Return(r.cmd_up ? 1 : 0));
    ON_CALL(data_, IsConnected()).WillByDefault(Return(r.data_up ? 1 : 0));
    // The rate starts at -1 so the last row proves that 0 is written rather than left in place.
    int32_t rate = -1;
    SZVProtocolAM_GetTCPDropRate(targets_, &rate);
    EXPECT_EQ(rate, r.rate);
  }
}

}  // namespace
