/*
 * Tests the file-server client against a local fake server: which record and which address it
 * dials, when it counts as connected and logged in, keep-alive timing and content, the version
 * byte, a dropped link, cancel, reconnect and proxies. Each test lends the client a ServerList of
 * records, a socket manager from MakeManager and an Owner that collects what the callback
 * delivers. ZvLogCapture lines, reduced by Attempts, show which addresses were dialled and in what
 * order. Most tests walk a table of rows, and SCOPED_TRACE names the row that failed.
 */
#include "av_com/files/CZVCntFileSrv_C.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeFileServer.h"
#include "ZvLogCapture.h"
#include "ZvNetPeers.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVThread.h"
#include "av_com/files/ZVFileSrvWire.h"

namespace {

// inet_addr gives the IPv4 address as a 32-bit value in network byte order, widened here into the
// 64-bit address fields.
uint64_t Ip(const char* dotted) { return inet_addr(dotted); }

ZV_FILESRVINFO Record(uint32_t id, uint16_t port, const char* a1, const char* a2 = nullptr, const char* a3 = nullptr) {
  ZV_FILESRVINFO r;
  // Zeroing leaves address 2 and 3 at 0 when they are not passed; the "address 1 alone is tried
  // once" row expects only one dial for such a record.
  std::memset(&r, 0, sizeof(r));
  r.dwServerID = id;
  r.wPort = port;
  r.llAddress1 = Ip(a1);
  if (a2 != nullptr) r.llAddress2 = Ip(a2);
  if (a3 != nullptr) r.llAddress3 = Ip(a3);
  return r;
}

// A list of pointers to records the test owns.
struct ServerList {
  explicit ServerList(std::vector<ZV_FILESRVINFO> records) : records_(std::move(records)) {
    // The list holds pointers into records_, so the records must stay in place while the list is
    // handed to a connect.
    for (auto& r : records_) list.Add(&r, 0);
  }
  CZOvaPtrArray_C list;

 private:
  std::vector<ZV_FILESRVINFO> records_;
};

ZVComPtr<IZVSocketManagerInterface> MakeManager() {
  void* out = nullptr;
  CZVSocketManager_C_CreateInstance(nullptr, CLSID_ZVSocketManager, &out);
  return ZVComPtr<IZVSocketManagerInterface>::Adopt(static_cast<IZVSocketManagerInterface*>(out));
}

// The login wait stays at 15000 ms and the connect timeout is 5 s; FailuresLeaveItNotConnected
// cuts the login wait to 300 ms so that a silent server fails quickly.
ZVFileSrvTimings Quick() {
  ZVFileSrvTimings t;
  t.login_wait_ms = 15000;
  t.connect_timeout_s = 5;
  return t;
}

// Counts what reaches the owner's callback.
struct Owner {
  // A null or empty delivery counts as a drop; DroppedLinkReachesTheOwner waits for exactly one
  // after the server cuts the link. Any nonzero reserved value is remembered so that a test can
  // check it never arrives.
  static void Callback(const uint8_t* data, int32_t length, int32_t reserved, void* user) {
    auto* self = static_cast<Owner*>(user);
    // The callback runs while the test thread reads Words and Drops, so both sides take the lock.
    std::scoped_lock lock(self->mutex);
    if (data == nullptr || length == 0) {
      ++self->drops;
    } else {
      self->words.push_back(ZVFileSrv_Word(data, static_cast<size_t>(length)));
    }
    self->reserved_seen |= reserved != 0;
  }
  int Drops() {
    std::scoped_lock lock(mutex);
    return drops;
  }
  std::vector<uint32_t> Words() {
    std::scoped_lock lock(mutex);
    // Returns a copy, so the caller can read it after the lock is released.
    return words;
  }
  std::mutex mutex;
  int drops = 0;
  bool reserved_seen = false;
  std::vector<uint32_t> words;
};

// The "CreateTcpCntSocket" lines, reduced to "result address".
std::vector<std::string> Attempts(ZvLogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.Lines()) {
    const size_t at = line.find("CreateTcpCntSocket[");
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + 19);
    const std::string result = rest.substr(0, rest.find(']'));
    const size_t colon = rest.find(": ");
    out.push_back(result + " " + rest.substr(colon + 2, rest.find('[', colon) - colon - 2));
  }
  return out;
}

TEST(FileServerConnection, TriesAddressesThreeTwoOneAndRecordsInListOrder) {
  FakeFileServer server;
  const uint16_t port = server.port();
  // Nothing listens on this port, so a record that uses it fails to connect and the next record is
  // tried.
  const uint16_t closed = ZvFreePort();
  struct Row {
    const char* name;
    std::vector<ZV_FILESRVINFO> records;
    int32_t server_id;
    std::vector<std::string> attempts;
    uint32_t connected_id;
  };
  const Row rows[] = {
      {"address 1 alone is tried once", {Record(7, port, "127.0.0.1")}, 0, {"1 127.0.0.1"}, 7},
      {"address 3, then 2, then 1",
       {Record(7, port, "127.0.0.1", "127.0.0.2", "127.0.0.3")},
       0,
       {"0 127.0.0.3", "0 127.0.0.2", "1 127.0.0.1"},
       7},
      {"a working address 3 ends the search",
       {Record(7, port, "127.0.0.9", "127.0.0.2", "127.0.0.1")},
       0,
       {"1 127.0.0.1"},
       7},
      {"address 2 without address 3",
       {Record(7, port, "127.0.0.1", "127.0.0.2")},
       0,
       {"0 127.0.0.2", "1 127.0.0.1"},
       7},
      {"records in list order when the id is not listed",
       {Record(1, closed, "127.0.0.1"), Record(2, port, "127.0.0.1")},
       9,
       {"0 127.0.0.1", "1 127.0.0.1"},
       2},
      {"the named server first", {Record(1, closed, "127.0.0.1"), Record(2, port, "127.0.0.1")}, 2, {"1 127.0.0.1"}, 2},
  };
  auto manager = MakeManager();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    ServerList list(r.records);
    Owner owner;
    CZVCntFileSrv_C* c = CZVCntFileSrv_C_Create(manager.get());
    c->SetTimings(Quick());
    // Zero address and port give no preferred server; the last argument names the record to try
    // first.
    EXPECT_EQ(CZVCntFileSrv_C_ConnectFileServer(c, &list.list, &Owner::Callback, &owner, 0, 0, r.server_id), 1);
    EXPECT_EQ(CZVCntFileSrv_C_IsConnected(c), 1);
    EXPECT_EQ(Attempts(log), r.attempts);
    ASSERT_TRUE(c->ServerConnected().has_value());
    EXPECT_EQ(c->ServerConnected()->dwServerID, r.connected_id);
    EXPECT_TRUE(log.Contains("Connected FileSrv, Send FILE_MAN_LOGIN"));
    EXPECT_TRUE(log.Contains("ZVCntFileSrv  FILE_MAN_LOGIN_ACK"));
    CZVCntFileSrv_C_Destroy(c);
  }
}

TEST(FileServerConnection, PreferredServerFirstWithIdMinusOne) {
  FakeFileServer server;
  FakeFileServer other;
  ServerList list({Record(1, server.port(), "127.0.0.1"), Record(2, other.port(), "127.0.0.1")});
  auto manager = MakeManager();
  struct Row {
    const char* name;
    uint64_t address;
    uint32_t port;
    uint32_t connected_id;
  };
  const Row rows[] = {
      {"preferred is the second record", Ip("127.0.0.1"), other.port(), 2},
      {"a zero port is not taken: the last connected stays preferred", Ip("127.0.0.1"), 0x10000, 2},
      {"preferred is the first record", Ip("127.0.0.1"), server.port(), 1},
      {"an unlisted preferred server: list order", Ip("127.0.0.5"), 9, 1},
  };
  // One client serves every row, so each row starts from the preferred server left by the row
  // before it.
  CZVCntFileSrv_C c(manager.get());
  c.SetTimings(Quick());
  Owner owner;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With id -1, the address and port pick the preferred server. 0x10000 has zero in its low 16
    // bits, so that row keeps server 2, which the previous row connected.
    EXPECT_EQ(c.ConnectFileServer(&list.list, &Owner::Callback, &owner, r.address, r.port, -1), 1);
    ASSERT_TRUE(c.ServerConnected().has_value());
    EXPECT_EQ(c.ServerConnected()->dwServerID, r.connected_id);
    // The server connected becomes the preferred one.
    EXPECT_EQ(c.PreferredPort(), c.ServerConnected()->wPort);
  }
}

TEST(FileServerConnection, FailuresLeaveItNotConnected) {
  auto manager = MakeManager();
  const uint16_t closed = ZvFreePort();
  FakeFileServer silent;
  silent.SetSilentLogin(true);
  FakeFileServer short_ack;
  short_ack.SetLoginAckLength(8);
  struct Row {
    const char* name;
    std::vector<ZV_FILESRVINFO> records;
    int32_t server_id;
    size_t attempts;
  };
  // The first row expects zero dials. With id -1 and no records, the client returns 0 before it
  // opens any socket.
  const Row rows[] = {
      {"id -1 and an empty list touches no network", {}, -1, 0},
      {"nothing listens", {Record(1, closed, "127.0.0.1")}, 0, 1},
      {"the login is never answered", {Record(1, silent.port(), "127.0.0.1")}, 0, 1},
      {"a login answer too short for its fields", {Record(1, short_ack.port(), "127.0.0.1")}, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    ServerList list(r.records);
    CZVCntFileSrv_C c(manager.get());
    ZVFileSrvTimings t = Quick();
    t.login_wait_ms = 300;
    c.SetTimings(t);
    Owner owner;
    EXPECT_EQ(c.ConnectFileServer(&list.list, &Owner::Callback, &owner, 0, 0, r.server_id), 0);
    EXPECT_EQ(c.IsConnected(), 0);
    EXPECT_FALSE(c.IsLoggedIn());
    EXPECT_EQ(Attempts(log).size(), r.attempts);
  }
  // At least one login reached the silent server, so its row failed while waiting for the answer
  // and not while connecting.
  EXPECT_GE(silent.CountWord(FILE_MAN_LOGIN), 1u);
  // The short answer reached the client and was refused there.
  EXPECT_EQ(short_ack.CountWord(FILE_MAN_LOGIN), 1u);
}

TEST(FileServerConnection, KeepAliveIntervalIsFlooredAndCapped) {
  auto manager = MakeManager();
  struct Row {
    uint32_t server_ms;
    uint32_t used_ms;
  };
  // With default timings, the interval the server announces is clamped to between 1000 and 30000
  // ms, for example 45000 to 30000 and 999 or 0 to 1000.
  const Row rows[] = {{45000, 30000}, {30000, 30000}, {5000, 5000}, {1000, 1000}, {999, 1000}, {0, 1000}};
  FakeFileServer server;
  ServerList list({Record(1, server.port(), "127.0.0.1")});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.server_ms);
    server.SetKeepAliveInterval(r.server_ms);
    CZVCntFileSrv_C c(manager.get());
    EXPECT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(c.KeepAliveInterval(), r.used_ms);
  }
}

TEST(FileServerConnection, KeepAliveCarriesTheSessionAndLogoutEndsIt) {
  auto manager = MakeManager();
  FakeFileServer server;
  server.SetKeepAliveInterval(0);
  ServerList list({Record(1, server.port(), "127.0.0.1")});
  CZVCntFileSrv_C c(manager.get());
  ZVFileSrvTimings t = Quick();
  // The server announces 0, so the interval becomes this 20 ms floor, and three keep-alives arrive
  // quickly.
  t.keep_alive_floor_ms = 20;  // 0 from the server becomes the floor
  c.SetTimings(t);
  Owner owner;
  ASSERT_EQ(c.ConnectFileServer(&list.list, &Owner::Callback, &owner, 0, 0, 0), 1);
  EXPECT_EQ(c.KeepAliveInterval(), 20u);
  const uint32_t session = c.GetSessionID();
  // The fake server gives its first login session 0x5001; ReconnectDisconnectsFirst expects 0x5002
  // for the second.
  EXPECT_EQ(session, 0x5001u);
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return server.CountWord(FILE_KEEP_ALIVE) >= 3; }));
  c.Disconnect();
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return server.CountWord(FILE_MAN_LOGOUT) == 1; }));
  const size_t keep_alives = server.CountWord(FILE_KEEP_ALIVE);
  for (const auto& p : server.Received()) {
    // The low 24 bits carry the command and the top byte carries the version, which is 2 unless
    // SetVersion changes it.
    const uint32_t bits = p.Word() & 0xFFFFFF;
    SCOPED_TRACE(bits);
    EXPECT_EQ(p.Word() >> 24, 2u);
    if (bits == FILE_MAN_LOGIN) {
      // A login is the 4-byte word alone; a keep-alive or logout adds the 4-byte session id after
      // it.
      EXPECT_EQ(p.bytes.size(), 4u);
    } else {
      ASSERT_EQ(p.bytes.size(), 8u);
      EXPECT_TRUE(bits == FILE_KEEP_ALIVE || bits == FILE_MAN_LOGOUT);
      ZVByteReader r(p.bytes.data() + 4, 4);
      EXPECT_EQ(r.GetU32(), session);
    }
  }
  // The logout is the last packet, and nothing follows it.
  EXPECT_EQ(server.Received().back().Word() & 0xFFFFFF, FILE_MAN_LOGOUT);
  // 100 ms is five intervals of 20 ms, long enough for a keep-alive that had not stopped to show
  // up.
  ZVSleep_C(100);
  EXPECT_EQ(server.CountWord(FILE_KEEP_ALIVE), keep_alives);
  // A second disconnect sends nothing.
  c.Disconnect();
  ZVSleep_C(50);
  EXPECT_EQ(server.CountWord(FILE_MAN_LOGOUT), 1u);
  EXPECT_EQ(c.IsConnected(), 0);
  // The owner saw the login answer like any other packet.
  ASSERT_FALSE(owner.Words().empty());
  EXPECT_TRUE(ZVFileIsLoginAck(owner.Words().front()));
  EXPECT_FALSE(owner.reserved_seen);
}

TEST(FileServerConnection, VersionByteGoesOnTopOfEveryWord) {
  auto manager = MakeManager();
  FakeFileServer server;
  ServerList list({Record(1, server.port(), "127.0.0.1")});
  CZVCntFileSrv_C c(manager.get());
  CZVCntFileSrv_C_SetVersion(&c, 7);
  ASSERT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), 1);
  c.Disconnect();
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return server.CountWord(FILE_MAN_LOGOUT) == 1; }));
  for (const auto& p : server.Received()) EXPECT_EQ(p.Word() >> 24, 7u);
}

TEST(FileServerConnection, DroppedLinkReachesTheOwnerAndStrayAnswersAreIgnored) {
  auto manager = MakeManager();
  FakeFileServer server;
  ServerList list({Record(1, server.port(), "127.0.0.1")});
  CZVCntFileSrv_C c(manager.get());
  c.SetTimings(Quick());
  Owner owner;
  ASSERT_EQ(c.ConnectFileServer(&list.list, &Owner::Callback, &owner, 0, 0, 0), 1);
  EXPECT_TRUE(c.IsLoggedIn());
  const uint32_t session = c.GetSessionID();
  // A second login answer that nobody asked for: seen by the owner, not
  // taken as a new session.
  std::vector<uint8_t> stray(12);
  // Word, session 0x7777 and 1000, laid out like a login answer. The client must pass it to the
  // owner without taking its session.
  ZVByteWriter w(stray.data(), stray.size());
  w.PutU32(ZVFileWord(FILE_MAN_LOGIN_ACK, 2));
  w.PutU32(0x7777);
  w.PutU32(1000);
  // Link 1 is the single link this client opened; Drop(1) below cuts it.
  server.Send(1, stray);
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return owner.Words().size() >= 2; }));
  EXPECT_EQ(c.GetSessionID(), session);
  server.Drop(1);
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return owner.Drops() == 1; }));
  // The flag stays until the owner disconnects; the link itself is down.
  EXPECT_EQ(c.IsConnected(), 1);
  EXPECT_FALSE(c.IsLoggedIn());
  EXPECT_EQ(c.GetSendQueueCount(), 0);
  c.Disconnect();
  EXPECT_EQ(c.IsConnected(), 0);
}

TEST(FileServerConnection, ReconnectDisconnectsFirst) {
  auto manager = MakeManager();
  FakeFileServer server;
  ServerList list({Record(1, server.port(), "127.0.0.1")});
  CZVCntFileSrv_C c(manager.get());
  ASSERT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), 1);
  // The second connect logs out the first session and opens a second link, as the logout count and
  // Links() of 2 show.
  ASSERT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(c.GetSessionID(), 0x5002u);
  ASSERT_TRUE(FakeFileServer::WaitUntil([&] { return server.CountWord(FILE_MAN_LOGOUT) == 1; }));
  EXPECT_EQ(server.Links(), 2);
}

TEST(FileServerConnection, CancelEndsAWaitingLogin) {
  auto manager = MakeManager();
  FakeFileServer server;
  server.SetSilentLogin(true);
  ServerList list({Record(1, server.port(), "127.0.0.1")});
  CZVCntFileSrv_C c(manager.get());
  // Cancel is sent from another thread only after the login reached the server, so it lands while
  // the client waits for the silent answer.
  std::thread canceller([&] {
    FakeFileServer::WaitUntil([&] { return server.CountWord(FILE_MAN_LOGIN) == 1; });
    c.Cancel();
  });
  // The default 15 s login wait ends as soon as Cancel comes.
  EXPECT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), 0);
  // Joining before the next connect makes sure Cancel has run, so the cancelled state is set when
  // that connect starts.
  canceller.join();
  // Cancelled stays until cleared: no connect starts.
  ZvLogCapture log;
  EXPECT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_TRUE(Attempts(log).empty());
  c.ClearCancel();
  // The server answers logins again, so the connect after ClearCancel can succeed.
  server.SetSilentLogin(false);
  EXPECT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), 1);
}

TEST(FileServerConnection, LogsInThroughProxies) {
  auto manager = MakeManager();
  FakeFileServer server;
  ServerList list({Record(1, server.port(), "127.0.0.1")});
  ZvMicrosocks socks;
  ASSERT_TRUE(socks.Start("fsuser", "fspass"));
  ZvTinyproxy http;
  ASSERT_TRUE(http.Start());
  struct Row {
    const char* name;
    int32_t type;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
    uint8_t tunnel;
    int32_t expected;
  };
  // The wrong-password row expects 0 through the SOCKS5 server. The last row has no proxy host or
  // port and uses only the HTTP tunnel to reach the server.
  const Row rows[] = {
      {"SOCKS5 with user and password", kZVProxySocks5, "127.0.0.1", socks.port(), "fsuser", "fspass", 0, 1},
      {"SOCKS5 with a wrong password", kZVProxySocks5, "127.0.0.1", socks.port(), "fsuser", "nope", 0, 0},
      {"HTTP CONNECT", kZVProxyHttp, "127.0.0.1", http.port(), "", "", 0, 1},
      {"HTTP CONNECT and the tunnel", kZVProxyHttp, "127.0.0.1", http.port(), "", "", 1, 1},
      {"the HTTP tunnel straight to the server", kZVProxyHttp, "", 0, "", "", 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    CZVCntFileSrv_C c(manager.get());
    CZVCntFileSrv_C_SetProxy(&c, r.type, r.host, r.port, r.user, r.password, r.tunnel);
    EXPECT_EQ(c.ConnectFileServer(&list.list, nullptr, nullptr, 0, 0, 0), r.expected);
    // The client logs the proxy type and tunnel flag it uses for each connect.
    EXPECT_TRUE(log.Contains("NetType[" + std::to_string(r.type) + "] HttpTunnel[" + std::to_string(r.tunnel) + "]"));
    // No captured line may contain the row's password.
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find(r.password[0] ? r.password : "\x01"), std::string::npos);
    c.Disconnect();
  }
}

}  // namespace
