// Two SDK core records on the local meeting server and the local file
// server, the chair Alice (1001) and the attendee Bob (1002), both in the
// Lobby.  A document Bob uploads is converted and announced to the room:
// Alice and Bob both fetch its pages; a type-5 file goes to the chair.  A
// page named ".acz" is fetched as ".jpg"; nothing is fetched while the
// command connection is down.  Alice's data sockets: socket 1 carries the
// packets while it is up, a dropped one is replaced.  A file-server list
// is taken from the chair, not from an attendee.  The DB-call address of
// the master's answer is tested against the local web API server once the
// room is entered, and again after a new login.  Bob quits cleanly while a
// member's page changes flood him.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreServerSupport.h"
#include "CoreTestSupport.h"
#include "ZvLogCapture.h"
#include "ZvRoomRecords.h"
#include "ZvWait.h"
#include "av_com/comHelper/ZVBase64.h"
#include "av_com/comHelper/ZVFileSrvInfo.h"
#include "av_com/files/CZVFileUpload.h"
#include "av_com/files/ZVDownloadPath.h"
#include "av_com/files/ZVMtDownloadFile.h"
#include "av_com/net/IZVTCPSocketInterface.h"
#include "av_com/protocol/CRoomList.h"
#include "av_com/protocol/CUserList.h"
#include "av_com/protocol/SZVProtocolAM.h"
#include "av_com/protocol/ZVLoginPackets.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionLogin.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "sdk/core/CGlobal.h"
#include "sdk/core/CGlobalConfig.h"
#include "sdk/core/CGlobalDirectory.h"
#include "sdk/core/CGlobalDocument.h"
#include "sdk/core/CGlobalDownload.h"
#include "sdk/core/CGlobalLogin.h"
#include "sdk/core/CGlobalSend.h"
#include "sdk/core/CGlobalTutor.h"
#include "server/ZVMeetingServer.h"
#include "server/fileserver/ZVFileServer.h"
#include "server/webapi/ZVWebApiFixture.h"
#include "server/webapi/ZVWebApiServer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLobby = 101;
constexpr uint32_t kAlice = 1001;
constexpr uint32_t kBob = 1002;
constexpr uint8_t kChannelFileServers = 247;
constexpr int kLongWaitMs = 60000;

uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// A downloaded file ends with the downloader's completion marker.
std::vector<uint8_t> WithMarker(std::vector<uint8_t> bytes) {
  bytes.insert(bytes.end(), kZVDownloadMarker, kZVDownloadMarker + 8);
  return bytes;
}

// The download-done callback the facade gives the core: file names (from
// the download folder on) with their types.
class Downloads {
 public:
  static void Done(const char* local_path, void* user, uint32_t type, const char*) {
    auto* self = static_cast<Downloads*>(user);
    std::scoped_lock lock(self->mutex_);
    self->done_.push_back({local_path, type});
  }
  // The local path of a file whose name ends with tail, or empty.
  std::string Find(const std::string& tail, uint32_t* type = nullptr) {
    std::scoped_lock lock(mutex_);
    for (const auto& [path, t] : done_) {
      if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
        if (type != nullptr) *type = t;
        return path;
      }
    }
    return {};
  }
  bool WaitFor(const std::string& tail) {
    return ZvWaitUntil([&] { return !Find(tail).empty(); }, kLongWaitMs);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, uint32_t>> done_;
};

// A member of the Lobby: his record, logged in and entered.
struct Member {
  ZvTempDir work;
  ZVMemorySecretStore store;
  CoreEvents events{kLongWaitMs};
  Downloads downloads;
  std::mutex tutor_lock;
  std::vector<uint32_t> list_sources;  // senders of file-server lists seen
  Record g;

  // The facade's tutor forward: a file-server list from another member is
  // handed to the core (channel 247).
  static int Tutor(uint32_t source, uint32_t channel, uint32_t, const uint8_t* data, uint32_t length, void*,
                   void* user) {
    auto* self = static_cast<Member*>(user);
    if (channel != kChannelFileServers) return 0;
    if (source != CGlobal_OwnUserID(self->g.get())) CGlobal_RcvTchFileServerList(self->g.get(), source, data, length);
    std::scoped_lock lock(self->tutor_lock);
    self->list_sources.push_back(source);
    return 0;
  }
  bool SawListFrom(uint32_t source) {
    return ZvWaitUntil([&] {
      std::scoped_lock lock(tutor_lock);
      return std::find(list_sources.begin(), list_sources.end(), source) != list_sources.end();
    });
  }
  // The ports of the session's file-server list.
  std::vector<uint16_t> FileServerPorts() {
    std::scoped_lock lock(ZVMStatus_SessionLock(g->status));
    std::vector<uint16_t> ports;
    for (int i = 0; i < g->status->pFileSrvList->GetSize(); ++i) {
      ports.push_back(static_cast<const ZV_FILESRVINFO*>(g->status->pFileSrvList->GetAt(i))->wPort);
    }
    return ports;
  }
  bool CommandUp() {
    ZVComPtr<IZVTCPSocketInterface> cmd = SZVProtocolAM_ShareTcp(g->protocol, &SZVProtocolAM::m_sktCmd);
    return cmd && cmd->IsConnected() != 0;
  }
  // A reference to data socket i, or null.
  ZVComPtr<IZVTCPSocketInterface> DataSocket(int i) {
    std::scoped_lock lock(g->data_tcp_lock);
    return ZVComPtr<IZVTCPSocketInterface>::Share(g->data_tcp[i]);
  }
  bool Queued(const std::string& tail) {
    auto has = [&](const std::vector<ZVDownName>& names) {
      return std::any_of(names.begin(), names.end(), [&](const ZVDownName& n) {
        return n.name.size() >= tail.size() && n.name.compare(n.name.size() - tail.size(), tail.size(), tail) == 0;
      });
    };
    return has(g->downloader->NeedList()) || has(g->downloader->InProgressList()) || has(g->downloader->DoneList());
  }
};

// A file-server list as channel 247 carries it: record size, count, records.
std::vector<uint8_t> FileServerList(uint32_t id, uint16_t port) {
  ZV_FILESRVINFO rec{};
  rec.dwServerID = id;
  rec.llAddress1 = inet_addr("127.0.0.1");
  rec.wPort = htons(port);
  std::vector<uint8_t> wire(8 + kZVFileSrvWireSize);
  wire[0] = static_cast<uint8_t>(kZVFileSrvWireSize);
  wire[4] = 1;
  SZVProtocolAM_WriteFileSrvRecord(wire.data() + 8, kZVFileSrvWireSize, &rec);
  return wire;
}

// The file-ready notice for a file of the room, as a member sends it.
std::vector<uint8_t> FileReady(uint32_t own, const std::string& remote, uint8_t type, size_t display) {
  std::vector<uint8_t> body;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  u32(0);
  u32(0);
  u32(static_cast<uint32_t>(remote.size()));
  body.insert(body.end(), remote.begin(), remote.end());
  u32(0);
  body.push_back(type);
  body.push_back(static_cast<uint8_t>(display));
  body.push_back(static_cast<uint8_t>(display >> 8));
  body.insert(body.end(), display, 'd');
  return CGlobal_GroupRelayPacket(own, kCGlobalCmdFileReady, kZVRelayWholeRoom, body);
}

class DocumentOnServers : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVFileServerOptions files;
    files.storage_dir = storage_.Sub("files");
    files.convert_pages = 3;
    ASSERT_TRUE(files_.Start(files));
    ZVMeetingServerOptions meeting;
    meeting.fixture.file_servers = {{1, "127.0.0.1", files_.Port(0)}};
    ASSERT_TRUE(server_.Start(meeting));
  }
  void TearDown() override {
    if (HasFailure()) ReportLogTail(log_, 80);
    server_.Stop();
    files_.Stop();
    SZVProtocolAM_SetLoginKey(nullptr, 0);
  }

  void Make(Member& m, const std::string& user, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(CreateMemberRecord(m.g, m.work, m.store, server_.MasterPort(), user, password));
    CGlobal_SetProtocolStatusCallback(m.g.get(), &CoreEvents::Forward, &m.events);
    CGlobal_SetDownloadCallback(m.g.get(), &Downloads::Done, &m.downloads);
    CGlobal_SetTutorCallback(m.g.get(), &Member::Tutor, &m);
    CGlobal_RegisterTutorChannels(m.g.get());
    {
      std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
      m.g->param->bWantMemberList = 1;
    }
    ZVUploadTimings timings;
    timings.convert_sleep_ms = 50;
    m.g->uploader->SetTimings(timings);
    ASSERT_NO_FATAL_FAILURE(CoreLoginServer(m.g.get(), m.events));
    Enter(m, 1);
  }
  // Enters the Lobby; the count-th room entry of this member.
  void Enter(Member& m, size_t count) { ASSERT_NO_FATAL_FAILURE(CoreEnterRoom(m.g.get(), m.events, kLobby, count)); }
  void EnterBoth() {
    Make(alice_, "alice", "alice123");
    Make(bob_, "bob", "bob123");
    ASSERT_TRUE(ZvWaitUntil([&] { return Lists(alice_, kBob) && Lists(bob_, kAlice); }));
  }
  static bool Lists(Member& m, uint32_t user_id) {
    std::scoped_lock lock(ZVMStatus_SessionLock(m.g->status));
    const ZV_USERINFO* u = CUserList_Find(m.g->status->pUserList, user_id);
    return u != nullptr && u->bOnline != 0;
  }
  fs::path Stored(const std::string& relative) { return fs::path(files_.StorageRoot()) / relative; }

  ZvLogCapture log_;
  ZvTempDir storage_;
  ZVFileServer files_;
  ZVMeetingServer server_;
  ProgramDir program_;
  Member alice_;
  Member bob_;
};

TEST_F(DocumentOnServers, UploadedDocumentReachesBothMembers) {
  EnterBoth();
  if (HasFatalFailure()) return;

  // A document for the whole room: converted, announced, fetched by the
  // other member with its type and by the uploader as pages (type 4).
  const std::vector<uint8_t> document = Pattern(20000, 3);
  const std::string report = bob_.work.Sub("report.doc");
  WriteAll(report, document);
  CZVFileUpload_AddFile(bob_.g->uploader, report.c_str(), kCGlobalFileTypeDocument, "Report", 0, 0);
  for (const char* page : {"_3_1.jpg", "_3_2.jpg", "_3_3.jpg"}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(alice_.downloads.WaitFor(page));
    ASSERT_TRUE(bob_.downloads.WaitFor(page));
    uint32_t type = 0;
    const fs::path at_alice = alice_.downloads.Find(page, &type);
    EXPECT_EQ(type, kCGlobalFileTypeDocument);
    bob_.downloads.Find(page, &type);
    EXPECT_EQ(type, kCGlobalFileTypePages);
    // The page as the file server made it, under the same room path.
    const fs::path relative = fs::relative(at_alice, alice_.g->temp_dir);
    ASSERT_FALSE(ReadAll(Stored(relative.string())).empty());
    EXPECT_EQ(ReadAll(at_alice), WithMarker(ReadAll(Stored(relative.string()))));
  }
  EXPECT_TRUE(log_.Contains("UploadFile_SendOneOK[0]"));

  // A type-5 file goes to the chair, whatever target it names.
  const std::vector<uint8_t> notes = Pattern(3000, 9);
  const std::string notes_path = bob_.work.Sub("notes.txt");
  WriteAll(notes_path, notes);
  CZVFileUpload_AddFile(bob_.g->uploader, notes_path.c_str(), kCGlobalFileTypeChair, "Notes", kBob, 1);
  ASSERT_TRUE(alice_.downloads.WaitFor("/101/temp/notes.txt"));
  uint32_t type = 0;
  EXPECT_EQ(ReadAll(alice_.downloads.Find("/101/temp/notes.txt", &type)), WithMarker(notes));
  EXPECT_EQ(type, kCGlobalFileTypeChair);

  // A converted page announced under its ".acz" name is fetched as ".jpg",
  // with its sibling.
  const std::vector<uint8_t> slide1 = Pattern(5000, 21);
  const std::vector<uint8_t> slide2 = Pattern(6000, 22);
  WriteAll(Stored("101/temp/slides/slides_2_1.jpg"), slide1);
  WriteAll(Stored("101/temp/slides/slides_2_2.jpg"), slide2);
  ZVUploadItem page;
  page.file_type = 0;
  snprintf(page.remote_name, sizeof page.remote_name, "%s", "101\\temp\\slides\\slides_2_1.acz");
  UploadFile_NotifyOtherDownload(alice_.g.get(), &page);
  ASSERT_TRUE(bob_.downloads.WaitFor("/101/temp/slides/slides_2_1.jpg"));
  ASSERT_TRUE(bob_.downloads.WaitFor("/101/temp/slides/slides_2_2.jpg"));
  EXPECT_EQ(ReadAll(bob_.downloads.Find("slides_2_2.jpg")), WithMarker(slide2));
  EXPECT_FALSE(bob_.Queued(".acz"));
}

// With distribution by multicast, the room hears of a file as soon as the
// file server has created it, under the id the file server gave it.
TEST_F(DocumentOnServers, FileCreatedNoticeCarriesTheServersFileId) {
  EnterBoth();
  if (HasFatalFailure()) return;
  bob_.g->DistributeByMulti = 1;
  server_.SetTap(kBob, true);
  const std::string path = bob_.work.Sub("minutes.txt");
  WriteAll(path, Pattern(4000, 5));
  CZVFileUpload_AddFile(bob_.g->uploader, path.c_str(), 1, "Minutes", 0, 0);
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("UploadFile_NotifyOtherCreateFile["); }, kLongWaitMs));
  // The id as the file server's log gives it.
  uint32_t created_id = 0;
  for (const std::string& line : log_.Lines()) {
    const size_t at = line.find("FILE_CREATE [");
    const size_t id = line.rfind("id[");
    if (at != std::string::npos && id != std::string::npos) created_id = std::stoul(line.substr(id + 3));
  }
  ASSERT_NE(created_id, 0u);
  // The notice as the server received it: group relay head, then the body.
  std::vector<uint8_t> notice;
  ASSERT_TRUE(ZvWaitUntil([&] {
    for (const ZVServerTapRecord& r : server_.TakeTap(kBob)) {
      if (!r.to_member && r.packet.size() >= 24 && LoadLe32(r.packet.data() + 12) == kCGlobalCmdFileCreated) {
        notice = r.packet;
      }
    }
    return !notice.empty();
  }));
  EXPECT_EQ(LoadLe32(notice.data() + 4), kZVRelayWholeRoom);
  EXPECT_EQ(LoadLe32(notice.data() + 20), created_id);
}

TEST_F(DocumentOnServers, NothingIsFetchedWhileTheCommandConnectionIsDown) {
  EnterBoth();
  if (HasFatalFailure()) return;
  WriteAll(Stored("101/temp/late.bin"), Pattern(4000, 5));
  // The re-attach and the new room login cannot reach the room server.
  server_.SetRoomPortsClosed(true);
  server_.CloseCommandConnection(kBob);
  ASSERT_TRUE(ZvWaitUntil([&] { return !bob_.CommandUp(); }, kLongWaitMs));
  // The reconnection has logged in to the master again (which resets the
  // downloader) and waits for the room to be chosen.
  ASSERT_TRUE(bob_.events.WaitFor(kZVEventRoomList, 2));
  ASSERT_FALSE(bob_.CommandUp());
  char name[] = "101\\temp\\late.bin";
  CGlobal_StartDownload(bob_.g.get(), name, 0);
  EXPECT_FALSE(bob_.Queued("late.bin"));
  // Back in the room, the same request fetches the file.
  server_.SetRoomPortsClosed(false);
  Enter(bob_, 2);
  ASSERT_TRUE(ZvWaitUntil([&] { return bob_.CommandUp(); }));
  CGlobal_StartDownload(bob_.g.get(), name, 0);
  ASSERT_TRUE(bob_.downloads.WaitFor("/101/temp/late.bin"));
}

TEST_F(DocumentOnServers, FileServerListIsTakenFromTheChairOnly) {
  EnterBoth();
  if (HasFatalFailure()) return;
  const std::vector<uint16_t> original = {files_.Port(0)};
  ASSERT_EQ(alice_.FileServerPorts(), original);
  ASSERT_EQ(bob_.FileServerPorts(), original);
  // The attendee's list reaches the chair and is dropped there.
  ASSERT_TRUE(server_.InjectRoomData(kAlice, kBob, kChannelFileServers, 0, FileServerList(2, files_.Port(1)),
                                     ZVServerTransport::kTcp));
  ASSERT_TRUE(alice_.SawListFrom(kBob));
  EXPECT_TRUE(log_.Contains("File server list from user[1002] without the right dropped"));
  EXPECT_EQ(alice_.FileServerPorts(), original);
  // The chair's list is the attendee's from now on.
  ASSERT_TRUE(server_.InjectRoomData(kBob, kAlice, kChannelFileServers, 0, FileServerList(2, files_.Port(1)),
                                     ZVServerTransport::kTcp));
  ASSERT_TRUE(bob_.SawListFrom(kAlice));
  EXPECT_EQ(bob_.FileServerPorts(), std::vector<uint16_t>{files_.Port(1)});
}

TEST_F(DocumentOnServers, DataSocketOneCarriesAndADroppedOneIsReplaced) {
  EnterBoth();
  if (HasFatalFailure()) return;
  CGlobal_DataTcpSocketCreate(alice_.g.get());
  ZVComPtr<IZVTCPSocketInterface> first = alice_.DataSocket(0);
  ZVComPtr<IZVTCPSocketInterface> second = alice_.DataSocket(1);
  ASSERT_TRUE(first && first->IsConnected() != 0);
  ASSERT_TRUE(second && second->IsConnected() != 0);

  // Each packet is a notice Bob acts on, so its arrival shows it went
  // through; it is long enough to stand out from a heartbeat.
  constexpr size_t kDisplay = 600;
  auto announce = [&](const std::string& file) {
    WriteAll(Stored("101/temp/" + file), Pattern(2000, 7));
    const std::vector<uint8_t> notice = FileReady(kAlice, "101\\temp\\" + file, 0, kDisplay);
    EXPECT_GT(CGlobal_SendDataTcp(alice_.g.get(), notice.data(), static_cast<int32_t>(notice.size())), 0);
    return bob_.downloads.WaitFor("/101/temp/" + file);
  };

  // Both up: socket 1 carries it.
  int64_t sent1 = first->GetSentBytes();
  int64_t sent2 = second->GetSentBytes();
  ASSERT_TRUE(announce("one.bin"));
  EXPECT_GE(first->GetSentBytes() - sent1, static_cast<int64_t>(kDisplay));
  EXPECT_LT(second->GetSentBytes() - sent2, static_cast<int64_t>(kDisplay));

  // Socket 1 dropped: socket 2 carries it, and socket 1 is made again.
  first->Close();
  ASSERT_EQ(first->IsConnected(), 0);
  sent2 = second->GetSentBytes();
  ASSERT_TRUE(announce("two.bin"));
  EXPECT_GE(second->GetSentBytes() - sent2, static_cast<int64_t>(kDisplay));
  ZVComPtr<IZVTCPSocketInterface> replaced = alice_.DataSocket(0);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced.get(), first.get());
  EXPECT_NE(replaced->IsConnected(), 0);
  EXPECT_EQ(alice_.DataSocket(1).get(), second.get());

  // The new socket 1 carries the next one.
  sent1 = replaced->GetSentBytes();
  sent2 = second->GetSentBytes();
  ASSERT_TRUE(announce("three.bin"));
  EXPECT_GE(replaced->GetSentBytes() - sent1, static_cast<int64_t>(kDisplay));
  EXPECT_LT(second->GetSentBytes() - sent2, static_cast<int64_t>(kDisplay));
}

TEST_F(DocumentOnServers, DBCallAddressOfTheLoginIsTestedInTheRoom) {
  ZVWebApiServerOptions o;
  o.ports.assign(3, 0);
  auto web = ZVWebApiFixture_Load(std::string(ZV_TEST_DATA_DIR) + "/../server/fixtures/webapi.ini");
  ASSERT_TRUE(web);
  o.web = *web;
  ZVWebApiServer directory;
  ASSERT_TRUE(directory.Start(o));
  directory.SetFault(0, ZVWebApiFault::kRefused);
  directory.SetRoute("/db", 200, "OVANTICENTERDBCALL");
  std::string text = "http://";
  for (size_t i = 0; i < 3; ++i) text += "|CONST_SERVER:" + std::to_string(directory.Port(i));
  ASSERT_TRUE(server_.SetDbcallAddress(text + "|/db;more"));
  Make(alice_, "alice", "alice123");
  if (HasFatalFailure()) return;
  const std::string second = "http://127.0.0.1:" + std::to_string(directory.Port(1)) + "/db";
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("SetDBCall: " + second); }, kLongWaitMs));
  {
    std::scoped_lock lock(ZVMStatus_SessionLock(alice_.g->status));
    EXPECT_EQ(std::string(alice_.g->status->szDBCallAddr), second);
  }
  ASSERT_EQ(directory.Requests().size(), 1u);  // the third host is not asked
  EXPECT_EQ(directory.Requests()[0].port, directory.Port(1));

  // A new login tests its own address again.
  ASSERT_TRUE(server_.SetDbcallAddress("http://|CONST_SERVER:" + std::to_string(directory.Port(2)) + "|/db"));
  CGlobal_LogoutServer(alice_.g.get());
  CGlobal_LoginServer(alice_.g.get());
  ASSERT_TRUE(alice_.events.WaitFor(kZVEventRoomList, 2));
  Enter(alice_, 2);
  if (HasFatalFailure()) return;
  const std::string third = "http://127.0.0.1:" + std::to_string(directory.Port(2)) + "/db";
  ASSERT_TRUE(ZvWaitUntil([&] { return log_.Contains("SetDBCall: " + third); }, kLongWaitMs));
  ASSERT_EQ(directory.Requests().size(), 2u);
  EXPECT_EQ(directory.Requests()[1].port, directory.Port(2));
  CGlobal_StopDBCallTest(alice_.g.get());
}

TEST_F(DocumentOnServers, ConvertedPageNamesAreFetchedAsJpeg) {
  Make(alice_, "alice", "alice123");
  if (HasFatalFailure()) return;
  struct Row {
    const char* name;
    const char* given;
    const char* fetched;
  };
  const Row rows[] = {
      {"a page", "101\\temp\\7\\7_1_1.acz", "101\\temp\\7\\7_1_1.jpg"},
      {"five characters", "x.acz", "x.jpg"},
      {"four characters stay", ".acz", ".acz"},
      {"upper case stays", "101\\temp\\P.ACZ", "101\\temp\\P.ACZ"},
      {"another ending stays", "101\\temp\\page.png", "101\\temp\\page.png"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    char name[64] = {};
    snprintf(name, sizeof name, "%s", r.given);
    CGlobal_StartDownload(alice_.g.get(), name, 0);
    EXPECT_STREQ(name, r.fetched);
    std::string queued = r.fetched;
    std::replace(queued.begin(), queued.end(), '\\', '/');
    // Taken up by the download manager's thread.
    EXPECT_TRUE(ZvWaitUntil([&] { return alice_.Queued(queued); }));
  }
}

// A member names a new document of 999 pages in every page change, as fast
// as the server relays them, while Bob quits: his receive workers, which
// hand the page changes to the download manager, are joined before it
// goes, so the quit is clean whatever they were doing.
TEST_F(DocumentOnServers, QuitWhileMembersPageChangesFlood) {
  Make(bob_, "bob", "bob123");
  if (HasFatalFailure()) return;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> sent{0};
  std::thread flood([&] {
    for (uint32_t i = 1; !stop.load(); ++i) {
      const std::string name = "101/" + std::to_string(90000 + i) + "_999_1.jpg";
      // False once Bob is gone.
      (void)server_.InjectRoomData(kBob, kAlice, 1, 0,
                                   ZvBoardRecord(1, 0, 0, i, kZvBoardPageChange, ZvPageChangeBody(i, name)),
                                   ZVServerTransport::kTcp);
      sent.fetch_add(1);
    }
  });
  // Bob's manager is at work on them.
  auto taken = [&] {
    size_t n = 0;
    for (const std::string& line : log_.Lines()) n += line.find("StartDownloadFile szUrl:/101/9") != std::string::npos;
    return n;
  };
  const bool working = ZvWaitUntil([&] { return taken() >= 5; }, kLongWaitMs);
  bob_.g.reset();
  const uint32_t at_quit = sent.load();
  // The server goes on with the flood after the quit.
  EXPECT_TRUE(ZvWaitUntil([&] { return sent.load() >= at_quit + 100; }, kLongWaitMs));
  stop = true;
  flood.join();
  EXPECT_TRUE(working);
  EXPECT_TRUE(log_.Contains("CGlobal_Destroy End"));
}

}  // namespace
