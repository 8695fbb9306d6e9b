#include "server/ZVMeetingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "av_com/comHelper/CZOvaPtrList_C.h"
#include "av_com/comHelper/CZVMemAllocator_C.h"
#include "av_com/comHelper/ZVByteAppender.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/IZVSocketPackerInterface.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/protocol/ZVSessionRecords.h"
#include "server/ZVServerLoop.h"

namespace {

// Commands of the room server that the shared table does not name: the
// room status kept by the chair and the nickname change.
constexpr uint8_t kCmdSaveClassStatus = CNT_SET_CLASS_STATUS;
constexpr uint8_t kCmdNickName = 0x32;
// Group-3 ids 0x08/0x09 are the combined-stream view requests; the same ids
// in group 2 are the relay-group membership commands.
constexpr uint8_t kCmdViewAdd = 0x08;
constexpr uint8_t kCmdViewRemove = 0x09;

constexpr int kMtu = 1024;
constexpr size_t kTcpHeader = 8;
constexpr uint32_t kTcpMaxBody = 0xFFFFF;
// A connection whose output backs up beyond this is closed: the peer does
// not read.
constexpr size_t kMaxOutput = 16u << 20;
constexpr uint32_t kAnonymousBase = 900000;
// Presence news told to a member this recently may still have been in
// flight when his command connection broke; a re-attach repeats it.
constexpr uint32_t kRetellWindowMs = 5000;

// Appends little-endian fields to a packet.
class PacketOut : public ZVByteAppender {
 public:
  using ZVByteAppender::ZVByteAppender;
  // A port in network order: high byte first.
  void Port(uint16_t host_port) {
    U8(static_cast<uint8_t>(host_port >> 8));
    U8(static_cast<uint8_t>(host_port));
  }
};

const char* CommandName(uint32_t word) {
  const uint8_t kind = ZVCmdWord_Kind(word);
  if (kind == kZVKindUserRelay) return "USER_RELAY";
  if (kind == kZVKindGroupRelay) return "GROUP_RELAY";
  if (kind == kZVKindData) return "ROOM_DATA";
  return ZVSessionCommand_Name(ZVCmdWord_Group(word), ZVCmdWord_Command(word));
}

}  // namespace

struct ZVMeetingServer::Impl {
  enum class ConnKind { kNew, kMaster, kCmd, kData };

  struct Conn : ZVServerConn {
    int listener = 0;  // 0 master, 1 + room-server instance
    ConnKind kind = ConnKind::kNew;
    uint32_t user_id = 0;
    std::vector<uint8_t> in;
    ZVFragmentTable pending;
    ~Conn() { ZVPackEntry_FreeList(&pending); }
  };

  struct Session {
    uint32_t user_id = 0;
    int width = kZVNameWidthLocal;
    ZV_USERINFO rec{};
    uint32_t assigned_room = 0;
    uint32_t room_id = 0;  // 0 while in no room
    int instance = 0;
    uint32_t master_conn = 0;
    uint32_t cmd_conn = 0;
    uint32_t data_conn = 0;
    bool detached = false;
    uint32_t detached_at = 0;
    uint32_t last_detect = 0;
    bool udp_known = false;
    sockaddr_in udp{};
    uint32_t probe_answers = 0;
    uint32_t last_probe = 0;
    // What this member was last told of each other user (present or gone)
    // and when: the base of the news a re-attach brings him.
    struct Told {
      bool present = false;
      uint32_t at = 0;
    };
    std::map<uint32_t, Told> told;
    int heartbeats[2] = {0, 0};
    int reattaches = 0;
  };

  struct Room {
    uint32_t status = 0;
    std::vector<uint32_t> members;  // ascending
    std::map<uint32_t, std::set<uint32_t>> groups;
  };

  struct Switches {
    int login_result = -1;
    bool silent_master = false;
    bool silent_room = false;
    bool silent_link = false;
    int drop_user_list = 0;
    int user_list_answers = 0;
    bool stale_stamp = false;
    bool redirect = false;
    bool refuse_room = false;
    std::set<uint32_t> lost_probes;
    std::set<uint32_t> lost_probe_answers;
    bool hold_user_lists = false;
    bool block_udp = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> held_user_lists;
    int reattach_result = -1;
    bool ignore_reattach = false;
  };

  ZVMeetingServerOptions options;
  ZVServerFixture& fixture = options.fixture;
  in_addr bind_addr{};
  int master_fd = -1;
  int room_fd[2] = {-1, -1};
  int udp_fd[2] = {-1, -1};
  uint16_t master_port = 0;
  uint16_t room_port[2] = {0, 0};
  // Loss probes received, answered or not.
  uint32_t loss_probes_received = 0;

  std::map<uint32_t, std::unique_ptr<Conn>> conns;
  std::map<uint32_t, Session> sessions;
  std::map<uint32_t, Room> rooms;
  Switches sw;
  uint32_t next_conn_id = 1;
  uint32_t next_anonymous = kAnonymousBase;
  uint32_t last_periodic = 0;

  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  ZVComPtr<IZVSocketPackerInterface> packer;
  ZVFragmentTable udp_pending;

  ZVServerLoop loop;

  ~Impl() { ZVPackEntry_FreeList(&udp_pending); }

  // ---------------------------------------------------------------- set-up

  int MakeListen(uint16_t port, int type, uint16_t* bound) {
    return ZVServerListen(bind_addr, port, type, bound, "MeetingServer");
  }

  bool Open() {
    if (inet_pton(AF_INET, options.bind_address.c_str(), &bind_addr) != 1) {
      ZVLog_Printf(0, "MeetingServer: bad bind address [%s]", options.bind_address.c_str());
      return false;
    }
    CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
    CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, packer.OutPtr());
    if (allocator.get() == nullptr || packer.get() == nullptr) return false;
    packer->SetMTU(kMtu);
    master_fd = MakeListen(options.master_port, SOCK_STREAM, &master_port);
    if (master_fd < 0) return false;
    const uint16_t wanted[2] = {options.room_port, options.room_port2};
    for (int i = 0; i < 2; ++i) {
      // The UDP data port has the number of its instance's TCP port; an
      // ephemeral TCP port whose UDP twin is taken is tried again.
      for (int attempt = 0; attempt < 20; ++attempt) {
        room_fd[i] = MakeListen(wanted[i], SOCK_STREAM, &room_port[i]);
        if (room_fd[i] < 0) return false;
        uint16_t udp_port = 0;
        udp_fd[i] = MakeListen(room_port[i], SOCK_DGRAM, &udp_port);
        if (udp_fd[i] >= 0) break;
        close(room_fd[i]);
        room_fd[i] = -1;
        if (wanted[i] != 0) return false;
      }
      if (udp_fd[i] < 0) return false;
    }
    if (!loop.Open()) return false;
    for (const ZVServerRoom& r : fixture.rooms) rooms[r.id].status = r.status;
    return true;
  }

  // Closed room ports refuse connections outright (the connect fails), as
  // a server that is down does; reopened on the same port numbers.  The
  // loop watches the listening descriptors by number for its whole life, so
  // the number stays: a never-ready eventfd takes the listener's place
  // while closed, and the new listener is moved back onto the number.
  void SetRoomPortsClosed(bool closed) {
    for (int i = 0; i < 2; ++i) {
      if (room_fd[i] < 0) continue;
      int replacement = -1;
      if (closed) {
        replacement = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      } else {
        uint16_t bound = 0;
        replacement = MakeListen(room_port[i], SOCK_STREAM, &bound);
      }
      if (replacement < 0 || dup2(replacement, room_fd[i]) < 0) {
        ZVLog_Printf(0, "MeetingServer: room port %u not %s", room_port[i], closed ? "closed" : "reopened");
      }
      if (replacement >= 0) close(replacement);
    }
    ZVLog_Printf(0, "MeetingServer: room ports %s", closed ? "closed" : "open");
  }

  void CloseAll() {
    conns.clear();
    for (int* fd : {&master_fd, &room_fd[0], &room_fd[1], &udp_fd[0], &udp_fd[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    loop.Close();
  }

  // ------------------------------------------------------------- the loop

  ZVServerLoop::Handlers LoopHandlers() {
    ZVServerLoop::Handlers h;
    h.inputs = {{master_fd, [this] { Accept(master_fd, 0); }},
                {room_fd[0], [this] { Accept(room_fd[0], 1); }},
                {room_fd[1], [this] { Accept(room_fd[1], 2); }},
                {udp_fd[0], [this] { ReadUdp(0); }},
                {udp_fd[1], [this] { ReadUdp(1); }}};
    ZVServerWatchConnections(
        &h, conns, [this](Conn* c) { ReadConn(c); }, [this](Conn* c) { Flush(c); });
    h.round_done = [this] {
      Periodic();
      Reap();
    };
    return h;
  }

  Conn* FindConn(uint32_t id) { return ZVServerFind(conns, id); }

  Session* FindSession(uint32_t user_id) {
    auto it = sessions.find(user_id);
    return it == sessions.end() ? nullptr : &it->second;
  }

  void Accept(int listen_fd, int listener) {
    for (;;) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = accept(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len);
      if (fd < 0) return;
      if (listener != 0 && sw.refuse_room) {
        ZVLog_Printf(0, "MeetingServer: room connection from %s refused by switch", ZVServerPeerText(peer).c_str());
        close(fd);
        continue;
      }
      ZVServerSetNonBlocking(fd);
      auto c = std::make_unique<Conn>();
      c->id = next_conn_id++;
      c->fd = fd;
      c->listener = listener;
      c->peer = peer;
      ZVLog_Printf(0, "MeetingServer: conn[%u] accepted on %s from %s", c->id, listener == 0 ? "master" : "room",
                   ZVServerPeerText(peer).c_str());
      conns[c->id] = std::move(c);
    }
  }

  void Kill(Conn* c, const char* why) {
    if (c->dead) return;
    c->dead = true;
    ZVLog_Printf(0, "MeetingServer: conn[%u] closed (%s) user[%u]", c->id, why, c->user_id);
    Session* s = FindSession(c->user_id);
    if (s == nullptr) return;
    if (s->master_conn == c->id) s->master_conn = 0;
    if (s->data_conn == c->id) s->data_conn = 0;
    if (s->cmd_conn == c->id) {
      s->cmd_conn = 0;
      if (s->room_id != 0) {
        // Kept for a while: the client may re-attach a new connection.
        s->detached = true;
        s->detached_at = ZVGetTickCount_C();
      }
    }
  }

  void Reap() {
    ZVServerReap(conns, [this](Conn* c, const char* why) { Kill(c, why); });
  }

  // ------------------------------------------------------------ TCP input

  void ReadConn(Conn* c) {
    const ZVServerReadEnd end = c->ReadAvailable([c](const uint8_t* p, size_t n) {
      c->in.insert(c->in.end(), p, p + n);
      return true;
    });
    if (const char* why = ZVServerReadEndReason(end)) Kill(c, why);
    ParseFrames(c);
  }

  void ParseFrames(Conn* c) {
    size_t at = 0;
    while (!c->dead && c->in.size() - at >= kTcpHeader) {
      const uint8_t* h = c->in.data() + at;
      const uint32_t length = ZVLoadLE32(h + 4);
      if (ZVLoadLE16(h) != kZVFrameMagic || length == 0 || length > kTcpMaxBody) {
        at += kTcpHeader;  // not a frame header: skipped as the client's reader does
        continue;
      }
      if (c->in.size() - at - kTcpHeader < length) break;
      const uint8_t* body = h + kTcpHeader;
      at += kTcpHeader + length;
      HandleFrame(c, body, static_cast<int32_t>(length));
    }
    if (!c->dead) c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void HandleFrame(Conn* c, const uint8_t* body, int32_t length) {
    if (length < 10 || !ZVFrameCheckValid(body, length)) {
      ZVLog_Printf(0, "MeetingServer: conn[%u] bad frame of %d bytes dropped", c->id, length);
      return;
    }
    if (body[4] == kZVFrameSingle) {
      HandlePacket(c, body + kZVSingleHeader, static_cast<size_t>(length - kZVSingleHeader));
    } else if (body[4] == kZVFrameFragment) {
      const uint8_t zero[16] = {};
      ZVPackEntry* e = packer->AddFragment(body + 5, length - 5, zero, &c->pending, allocator.get());
      if (e != nullptr) {
        const uint32_t id = e->packet_id;
        std::vector<uint8_t> payload(e->data->GetData(), e->data->GetData() + e->data->GetLength());
        ZVPackEntry_RemoveFromList(&c->pending, id);
        HandlePacket(c, payload.data(), payload.size());
      }
    }
  }

  // ----------------------------------------------------------- TCP output

  // Frames a session packet as the client's TCP reader expects: one packer
  // frame per TCP length frame, fragments each in a frame of their own.
  std::vector<uint8_t> FrameForTcp(const uint8_t* data, size_t length) {
    std::vector<uint8_t> wire;
    IZVMemCellInterface_C* cell = packer->Pack(data, static_cast<int32_t>(length), allocator.get());
    if (cell == nullptr) return wire;
    const int32_t total = cell->GetLength();
    for (int32_t off = 0; off < total; off += kMtu) {
      const int32_t piece = std::min(kMtu, total - off);
      IZVMemCellInterface_C* framed = packer->PackWithLength(cell->GetData() + off, piece, allocator.get());
      if (framed != nullptr) {
        wire.insert(wire.end(), framed->GetData(), framed->GetData() + framed->GetLength());
        framed->Release();
      }
    }
    cell->Release();
    return wire;
  }

  void SendConn(Conn* c, const std::vector<uint8_t>& packet) {
    if (c == nullptr || c->dead || packet.size() < 4) return;
    const uint32_t word = ZVLoadLE32(packet.data());
    ZVLog_Printf(0, "Send conn[%u] %s d[%u] len[%zu] user[%u]", c->id, CommandName(word), ZVCmdWord_Param(word),
                 packet.size(), c->user_id);
    const std::vector<uint8_t> wire = FrameForTcp(packet.data(), packet.size());
    if (!c->QueueOutput(wire, kMaxOutput)) {
      Kill(c, "output backed up");
      return;
    }
    Flush(c);
  }

  void Flush(Conn* c) {
    if (!c->FlushOutput()) Kill(c, "send error");
  }

  // To a room member: the data connection when there is one and asked for,
  // else the command connection.
  void SendUser(uint32_t user_id, const std::vector<uint8_t>& packet, bool prefer_data = false) {
    Session* s = FindSession(user_id);
    if (s == nullptr) return;
    Conn* c = nullptr;
    if (prefer_data && s->data_conn != 0) c = FindConn(s->data_conn);
    if (c == nullptr && s->cmd_conn != 0) c = FindConn(s->cmd_conn);
    SendConn(c, packet);
  }

  // Tells member `to` that `about` is in the room (CNT_LOGINCLS with his
  // record) or has left (CNT_LOGOUTCLS), and notes it when it went out on
  // a connection.
  void Tell(uint32_t to, uint32_t about, bool present) {
    Session* t = FindSession(to);
    const Session* a = FindSession(about);
    if (t == nullptr) return;
    std::vector<uint8_t> packet;
    if (present) {
      if (a == nullptr) return;
      PacketOut note(ZVSessionCmdWord(CNT_LOGINCLS, 0));
      const std::vector<uint8_t> rec = UserRecordWire(a->rec, t->width, true);
      note.Bytes(rec.data(), rec.size());
      packet = std::move(note.b);
    } else {
      PacketOut note(ZVSessionCmdWord(CNT_LOGOUTCLS, 0));
      note.U32(about);
      packet = std::move(note.b);
    }
    const Conn* c = FindConn(t->cmd_conn);
    if (c == nullptr || c->dead) return;
    SendUser(to, packet);
    t->told[about] = Session::Told{present, ZVGetTickCount_C()};
  }

  // ------------------------------------------------------------- records

  uint64_t PeerAddress(const sockaddr_in& a) const { return a.sin_addr.s_addr; }
  uint64_t ServerAddress() const { return bind_addr.s_addr; }

  std::vector<uint8_t> UserRecordWire(const ZV_USERINFO& rec, int width, bool fixed) {
    std::vector<uint8_t> out(4 + 2 * 128 + kZVUserWireTail);
    size_t pos = 0;
    if (!SZVProtocolAM_WriteUserRecord(out.data(), out.size(), &pos, &rec, width, fixed)) return {};
    out.resize(pos);
    return out;
  }

  ZV_SROOM RoomRecord(const ZVServerRoom& r, int32_t user_type) {
    ZV_SROOM room{};
    room.dwRoomID = r.id;
    snprintf(room.szRoomName, sizeof room.szRoomName, "%s", r.name.c_str());
    snprintf(room.szRoomNote, sizeof room.szRoomNote, "%s", r.note.c_str());
    if (!r.password.empty()) {
      room.nValueK = 1;
      uint8_t plain[32] = {};
      memcpy(plain, r.password.data(), std::min<size_t>(r.password.size(), 31));
      if (fixture.room_key.empty() ||
          ZVDES_Crypt(room.szPassword, plain, sizeof plain, fixture.room_key.data(), fixture.room_key.size(), 0) != 1) {
        ZVLog_Printf(0, "MeetingServer: room %u has a password but the fixture has no room key", r.id);
      }
      explicit_bzero(plain, sizeof plain);
    }
    const Room& state = rooms[r.id];
    room.dwRoomStatus = state.status;
    room.bOpen = static_cast<uint8_t>(state.status & 1);
    room.nUserCount = static_cast<int32_t>(state.members.size());
    room.nUserType = user_type;
    room.nVideoCount = 6;
    room.nVoiceCount = 4;
    room.nVideoSize = 0;
    return room;
  }

  // ------------------------------------------------------------ dispatch

  void HandlePacket(Conn* c, const uint8_t* p, size_t n) {
    if (n < 4 || n > kZVMaxSessionPacket) return;
    const uint32_t word = ZVLoadLE32(p);
    ZVLog_Printf(0, "Recv conn[%u] %s d[%u] len[%zu] user[%u]", c->id, CommandName(word), ZVCmdWord_Param(word), n,
                 c->user_id);
    const uint8_t kind = ZVCmdWord_Kind(word);
    if (kind == kZVKindUserRelay || kind == kZVKindGroupRelay || kind == kZVKindData) {
      if (c->kind == ConnKind::kCmd || c->kind == ConnKind::kData) Relay(c->user_id, p, n, false);
      return;
    }
    if (kind != kZVKindCommand) return;
    const uint8_t cmd = ZVCmdWord_Command(word);
    const uint8_t d = ZVCmdWord_Param(word);
    switch (c->kind) {
      case ConnKind::kNew:
        if (c->listener == 0) {
          if (cmd == CNT_SRV_C2M_LOGIN || cmd == CNT_SRV_C2M_LOGIN_UTF8) MasterLogin(c, p, n);
        } else if (cmd == CNT_LOGINCLS) {
          RoomLogin(c, p, n);
        } else if (cmd == CNT_OPEN_DATA_TCP) {
          BindData(c, p, n);
        } else if (cmd == CNT_MULTI_CMD && d == kZVMultiReattach) {
          Reattach(c, p, n);
        }
        return;
      case ConnKind::kMaster:
        if (cmd == CNT_SRV_C2M_LOGIN || cmd == CNT_SRV_C2M_LOGIN_UTF8) MasterLogin(c, p, n);
        if (cmd == CNT_SRV_C2M_ASK_CLASSLIST) RoomList(c, p, n);
        if (cmd == CNT_SRV_C2M_LOGINCLASS) RoomRequest(c, p, n);
        if (cmd == CNT_SRV_C2M_LOGOUT) ZVLog_Printf(0, "MeetingServer: user[%u] left the master", c->user_id);
        return;
      case ConnKind::kCmd:
      case ConnKind::kData:
        RoomCommand(c, word, p, n);
        return;
    }
  }

  // -------------------------------------------------------------- master

  void MasterLogin(Conn* c, const uint8_t* p, size_t n) {
    const uint32_t word = ZVLoadLE32(p);
    const bool utf8 = ZVCmdWord_Command(word) == CNT_SRV_C2M_LOGIN_UTF8;
    const int width = utf8 ? kZVNameWidthUTF8 : kZVNameWidthLocal;
    const uint8_t mode = ZVCmdWord_Param(word);
    const size_t P = 4 + static_cast<size_t>(width);
    ZVByteReader r(p, n);
    r.Skip(4);
    char name[129] = {};
    r.GetText(name, sizeof name, static_cast<size_t>(width));
    uint8_t block[32];
    r.GetBytes(block, sizeof block);
    r.Skip(8);  // HID, version
    const uint8_t anonymous = r.GetU8();
    r.Skip(48 + 4 + 4);
    const uint16_t json_length = r.GetU16();
    if (!r.Ok() || n - (P + 99) < json_length) {
      ZVLog_Printf(0, "MeetingServer: master login of %zu bytes cut short, dropped", n);
      explicit_bzero(block, sizeof block);
      return;
    }
    c->kind = ConnKind::kMaster;
    ZVLog_Printf(0, "MeetingServer: master login user[%s] mode[%u] anonymous[%u] utf8[%d] passwd[set]", name, mode,
                 anonymous, utf8 ? 1 : 0);
    if (sw.silent_master) {
      explicit_bzero(block, sizeof block);
      ZVLog_Printf(0, "MeetingServer: master login left unanswered by switch");
      return;
    }
    uint8_t result = 0;
    const ZVServerUser* user = nullptr;
    ZVServerUser guest;
    if (anonymous != 0 && fixture.allow_anonymous && fixture.FindUser(name) == nullptr) {
      guest.id = next_anonymous++;
      guest.name = name;
      guest.nick = name;
      user = &guest;
    } else {
      user = fixture.FindUser(name);
      if (user == nullptr) {
        result = kZVSrvLoginUnknownUser;
      } else if (!PasswordMatches(*user, mode, block)) {
        result = kZVSrvLoginBadPassword;
      }
    }
    explicit_bzero(block, sizeof block);
    if (sw.login_result >= 0) result = static_cast<uint8_t>(sw.login_result);
    if (result != 0 || user == nullptr) {
      if (result == 0) result = kZVSrvLoginUnknownUser;
      SendConn(c, LoginRefusal(result));
      ZVLog_Printf(0, "MeetingServer: master login of [%s] refused with %u", name, result);
      return;
    }
    Session& s = sessions[user->id];
    s.user_id = user->id;
    s.width = width;
    s.master_conn = c->id;
    s.rec = ZV_USERINFO{};
    s.rec.dwUserID = user->id;
    snprintf(s.rec.szUserName, sizeof s.rec.szUserName, "%s", user->name.c_str());
    snprintf(s.rec.szNickName, sizeof s.rec.szNickName, "%s", user->nick.c_str());
    s.rec.nUserType = user->type;
    s.rec.bFlagsHigh = anonymous != 0 ? 1 : 0;
    s.rec.dwStatus = kZVUserStatusLoggedIn;
    s.rec.llIP = PeerAddress(c->peer);
    c->user_id = user->id;

    PacketOut a(ZVSessionCmdWord(CNT_SRV_C2M_ACK, 0));
    a.U8(0);
    a.U32(0);  // update size
    a.U32(fixture.link_interval_ms);
    a.Zeros(8);
    const std::vector<uint8_t> rec = UserRecordWire(s.rec, width, true);
    a.U32(static_cast<uint32_t>(rec.size()));
    a.Bytes(rec.data(), rec.size());
    a.U64(PeerAddress(c->peer));
    a.U32(kZVFileSrvWireSize);
    a.U32(static_cast<uint32_t>(fixture.file_servers.size()));
    for (const ZVServerFileServer& fs : fixture.file_servers) {
      const std::vector<uint8_t> wire = FileServerWire(fs);
      a.Bytes(wire.data(), wire.size());
    }
    a.U32(0);  // update value
    a.U32(static_cast<uint32_t>(fixture.update_address.size()));
    a.Bytes(fixture.update_address.data(), fixture.update_address.size());
    a.U8(0);
    a.U32(static_cast<uint32_t>(fixture.dbcall_address.size()));
    a.Bytes(fixture.dbcall_address.data(), fixture.dbcall_address.size());
    SendConn(c, a.b);
  }

  // A file server in its wire form: ports in network order; an empty
  // address stays all zeros, which the clients read as the master's.
  std::vector<uint8_t> FileServerWire(const ZVServerFileServer& fs) {
    ZV_FILESRVINFO rec{};
    rec.dwServerID = fs.id;
    in_addr a{};
    if (!fs.address.empty() && inet_pton(AF_INET, fs.address.c_str(), &a) == 1) rec.llAddress1 = a.s_addr;
    rec.wPort = htons(fs.port);
    std::vector<uint8_t> wire(kZVFileSrvWireSize);
    SZVProtocolAM_WriteFileSrvRecord(wire.data(), wire.size(), &rec);
    return wire;
  }

  bool PasswordMatches(const ZVServerUser& user, uint8_t mode, const uint8_t block[32]) {
    if (mode == 0) {
      char hex[32];
      ZVMD5_HexDigest(user.password.data(), user.password.size(), hex, sizeof hex);
      return strncasecmp(hex, reinterpret_cast<const char*>(block), 32) == 0;
    }
    if (mode == 1) {
      if (fixture.login_key.empty()) {
        ZVLog_Printf(0, "MeetingServer: DES password form without a login key in the fixture");
        return false;
      }
      uint8_t plain[33] = {};
      if (ZVDES_Crypt(plain, block, 32, fixture.login_key.data(), fixture.login_key.size(), 1) != 1) return false;
      const bool same = user.password.size() < 32 &&
                        strncmp(reinterpret_cast<const char*>(plain), user.password.c_str(), 32) == 0;
      explicit_bzero(plain, sizeof plain);
      return same;
    }
    ZVLog_Printf(0, "MeetingServer: password mode %u not served", mode);
    return false;
  }

  std::vector<uint8_t> LoginRefusal(uint8_t result) {
    PacketOut a(ZVSessionCmdWord(CNT_SRV_C2M_ACK, 0));
    a.U8(result);
    a.U32(0);
    a.U32(fixture.link_interval_ms);
    if (result == 12) {
      // The upgrade layout: update value at 17, text length at 21.
      a.Zeros(8);
      a.U32(0);
      a.U32(static_cast<uint32_t>(fixture.update_address.size()));
      a.Bytes(fixture.update_address.data(), fixture.update_address.size());
    } else {
      a.Zeros(8);
      a.U32(0);
    }
    return a.b;
  }

  void RoomList(Conn* c, const uint8_t* p, size_t n) {
    Session* s = FindSession(c->user_id);
    if (s == nullptr) return;
    const size_t E = 13 + static_cast<size_t>(s->width);
    if (n < E + 90 || ZVLoadLE32(p + 4) != c->user_id) {
      ZVLog_Printf(0, "MeetingServer: room list request of %zu bytes for user[%u] refused", n, ZVLoadLE32(p + 4));
      return;
    }
    const size_t R = static_cast<size_t>(s->width) + kZVRoomWireBase + kZVRoomWireOptional;
    PacketOut a(ZVSessionCmdWord(CNT_SRV_M2C_CLASSLIST, 0));
    a.U32(static_cast<uint32_t>(R));
    a.U32(static_cast<uint32_t>(fixture.rooms.size()));
    for (const ZVServerRoom& r : fixture.rooms) {
      const ZV_SROOM room = RoomRecord(r, s->rec.nUserType);
      std::vector<uint8_t> wire(R);
      SZVProtocolAM_WriteRoomRecord(wire.data(), wire.size(), &room, s->width, true);
      a.Bytes(wire.data(), wire.size());
    }
    SendConn(c, a.b);
  }

  void RoomRequest(Conn* c, const uint8_t* p, size_t n) {
    Session* s = FindSession(c->user_id);
    if (s == nullptr || n < 101 || ZVLoadLE32(p + 4) != c->user_id) {
      ZVLog_Printf(0, "MeetingServer: room request of %zu bytes refused", n);
      return;
    }
    const uint32_t room_id = ZVLoadLE32(p + 8);
    const ZVServerRoom* room = fixture.FindRoom(room_id);
    PacketOut a(ZVSessionCmdWord(CNT_SRV_C2M_LOGINCLASS_ACK, 0));
    a.U32(room_id);
    if (room == nullptr) {
      a.U8(kZVSrvRoomUnknown);
      a.Zeros(8 + 2);
      SendConn(c, a.b);
      return;
    }
    s->assigned_room = room_id;
    a.U8(0);
    a.U64(ServerAddress());
    a.Port(room_port[0]);
    a.U64(0);
    a.U64(0);
    a.U64(0);
    a.U32(rooms[room_id].status);
    a.U32(0);
    a.U32(0);
    ZVLog_Printf(0, "MeetingServer: user[%u] assigned to room[%u] at port %u", s->user_id, room_id, room_port[0]);
    SendConn(c, a.b);
  }

  // ----------------------------------------------------------- room login

  void RoomLogin(Conn* c, const uint8_t* p, size_t n) {
    if (n < 12) return;
    const uint32_t room_id = ZVLoadLE32(p + 4);
    const uint32_t user_id = ZVLoadLE32(p + 8);
    Session* s = FindSession(user_id);
    auto refuse = [&](uint8_t result) {
      PacketOut a(ZVSessionCmdWord(CNT_ACK_LOGINCLS, result));
      a.U32(room_id);
      a.Zeros(2 + 2 + 8);
      SendConn(c, a.b);
      c->close_when_sent = true;
      ZVLog_Printf(0, "MeetingServer: room login of user[%u] to room[%u] refused with %u", user_id, room_id, result);
    };
    if (s == nullptr) {
      refuse(kZVSrvRoomNotLoggedIn);
      return;
    }
    const size_t N = 12 + 2 * static_cast<size_t>(s->width);
    if (n < N + 37 || n - (N + 37) < ZVLoadLE16(p + N + 35)) {
      ZVLog_Printf(0, "MeetingServer: room login of %zu bytes cut short, dropped", n);
      return;
    }
    if (s->assigned_room != room_id || fixture.FindRoom(room_id) == nullptr) {
      refuse(kZVSrvRoomNotAssigned);
      return;
    }
    if (sw.silent_room) {
      ZVLog_Printf(0, "MeetingServer: room login left unanswered by switch");
      return;
    }
    const int instance = c->listener - 1;
    if (sw.redirect && instance == 0) {
      PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, RedirectSalver));
      a.U32(room_id);
      a.U64(ServerAddress());
      a.Port(room_port[1]);
      a.U64(0);
      a.U64(0);
      a.U64(0);
      ZVLog_Printf(0, "MeetingServer: room login of user[%u] redirected to port %u", user_id, room_port[1]);
      SendConn(c, a.b);
      return;
    }
    ZVByteReader r(p + N, n - N);
    // Rights come from the fixture, never from what the client claims.
    const uint8_t claimed_type = r.GetU8();
    if (claimed_type != s->rec.nUserType) {
      ZVLog_Printf(0, "MeetingServer: user[%u] claims type %u, keeps %d", user_id, claimed_type, s->rec.nUserType);
    }
    r.Skip(1);  // network speed
    s->rec.nSendProtocol = r.GetU8();
    s->rec.nRcvProtocol = r.GetU8();
    r.Skip(1);  // connect type
    s->rec.llLocalIP = r.GetU64();
    const uint16_t udp_port = r.GetU16();
    s->rec.localport = udp_port;
    r.Skip(4 + 1 + 1);
    const uint32_t type_word = r.GetU32();
    s->rec.dwTypeLow = type_word & 0xFFFF;
    s->rec.UserTypeEx = static_cast<int32_t>(type_word >> 16);
    s->rec.dwValueT = r.GetU32();
    s->rec.dwValueU = r.GetU32();
    s->rec.sValueP = static_cast<int16_t>(r.GetU16());
    s->rec.llIP = PeerAddress(c->peer);
    s->rec.dwStatus |= kZVUserStatusLoggedIn | kZVUserStatusInRoom;
    s->rec.bOnline = 1;

    if (s->cmd_conn != 0 && s->cmd_conn != c->id) {
      if (Conn* old = FindConn(s->cmd_conn)) {
        old->user_id = 0;
        Kill(old, "replaced by a new room login");
      }
    }
    c->kind = ConnKind::kCmd;
    c->user_id = user_id;
    s->cmd_conn = c->id;
    s->instance = instance;
    s->detached = false;
    s->last_detect = ZVGetTickCount_C();
    s->told.clear();
    if (s->room_id != 0 && s->room_id != room_id) LeaveRoom(*s, false);

    PacketOut a(ZVSessionCmdWord(CNT_ACK_LOGINCLS, 0));
    a.U32(room_id);
    a.Port(room_port[instance]);
    a.Port(room_port[instance]);
    a.U64(PeerAddress(c->peer));
    SendConn(c, a.b);

    s->room_id = room_id;
    Room& room = rooms[room_id];
    if (std::find(room.members.begin(), room.members.end(), user_id) == room.members.end()) {
      room.members.insert(std::lower_bound(room.members.begin(), room.members.end(), user_id), user_id);
    }
    ZVLog_Printf(0, "MeetingServer: user[%u] entered room[%u], %zu members", user_id, room_id, room.members.size());
    for (uint32_t other : room.members) {
      if (other != user_id) Tell(other, user_id, true);
    }
  }

  void AddPhantom(uint32_t room_id, uint32_t user_id, const std::string& name, int32_t type) {
    Session& s = sessions[user_id];
    s.user_id = user_id;
    s.rec = ZV_USERINFO{};
    s.rec.dwUserID = user_id;
    snprintf(s.rec.szUserName, sizeof s.rec.szUserName, "%s", name.c_str());
    snprintf(s.rec.szNickName, sizeof s.rec.szNickName, "%s", name.c_str());
    s.rec.nUserType = type;
    s.rec.bOnline = 1;
    s.rec.dwStatus = kZVUserStatusLoggedIn | kZVUserStatusInRoom;
    s.assigned_room = room_id;
    s.room_id = room_id;
    Room& room = rooms[room_id];
    if (std::find(room.members.begin(), room.members.end(), user_id) == room.members.end()) {
      room.members.insert(std::lower_bound(room.members.begin(), room.members.end(), user_id), user_id);
    }
    for (uint32_t other : room.members) {
      if (other != user_id) Tell(other, user_id, true);
    }
  }

  // Takes the user out of his room and tells the others.
  void LeaveRoom(Session& s, bool forget_assignment) {
    auto it = rooms.find(s.room_id);
    if (it != rooms.end()) {
      Room& room = it->second;
      room.members.erase(std::remove(room.members.begin(), room.members.end(), s.user_id), room.members.end());
      for (auto& [gid, members] : room.groups) members.erase(s.user_id);
      ZVLog_Printf(0, "MeetingServer: user[%u] left room[%u], %zu members", s.user_id, s.room_id, room.members.size());
      for (uint32_t other : room.members) Tell(other, s.user_id, false);
    }
    s.room_id = 0;
    s.detached = false;
    s.udp_known = false;
    s.rec.dwStatus &= ~kZVUserStatusInRoom;
    if (forget_assignment) s.assigned_room = 0;
  }

  void BindData(Conn* c, const uint8_t* p, size_t n) {
    if (n < 8) return;
    const uint32_t user_id = ZVLoadLE32(p + 4);
    Session* s = FindSession(user_id);
    if (s == nullptr || s->room_id == 0) {
      Kill(c, "data connection of a user in no room");
      return;
    }
    if (Conn* old = FindConn(s->data_conn); old != nullptr && old != c) {
      old->user_id = 0;
      Kill(old, "replaced by a new data connection");
    }
    c->kind = ConnKind::kData;
    c->user_id = user_id;
    s->data_conn = c->id;
    ZVLog_Printf(0, "MeetingServer: conn[%u] is the data connection of user[%u]", c->id, user_id);
  }

  void Reattach(Conn* c, const uint8_t* p, size_t n) {
    if (n < 8) return;
    const uint32_t user_id = ZVLoadLE32(p + 4);
    Session* s = FindSession(user_id);
    if (sw.ignore_reattach) {
      ZVLog_Printf(0, "MeetingServer: re-attach of user[%u] left unanswered by switch", user_id);
      return;
    }
    uint8_t result = 0;
    if (s != nullptr && s->room_id != 0 && sw.reattach_result >= 0 && sw.reattach_result != 1) {
      result = static_cast<uint8_t>(sw.reattach_result);
    } else if (s != nullptr && s->room_id != 0) {
      if (Conn* old = FindConn(s->cmd_conn); old != nullptr && old != c) {
        old->user_id = 0;
        Kill(old, "replaced by a re-attached connection");
      }
      c->kind = ConnKind::kCmd;
      c->user_id = user_id;
      s->cmd_conn = c->id;
      s->detached = false;
      s->last_detect = ZVGetTickCount_C();
      ++s->reattaches;
      result = 1;
    }
    ZVLog_Printf(0, "MeetingServer: re-attach of user[%u] %s", user_id, result == 1 ? "accepted" : "refused");
    PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, CNT_UPDATE_CMD_TCP));
    a.U8(result);
    SendConn(c, a.b);
    if (result != 1) {
      c->close_when_sent = true;
      return;
    }
    BringUpToDate(*s);
  }

  // The client does not ask for the user list again after a re-attach: the
  // users who came or left while he was cut off are told now, and so is
  // news that may still have been under way when his connection broke.
  void BringUpToDate(Session& s) {
    const uint32_t now = ZVGetTickCount_C();
    const auto recent = [&](const Session::Told& t) { return now - t.at < kRetellWindowMs; };
    const std::vector<uint32_t> members = rooms[s.room_id].members;
    int told = 0;
    for (uint32_t other : members) {
      if (other == s.user_id) continue;
      auto it = s.told.find(other);
      if (it != s.told.end() && it->second.present && !recent(it->second)) continue;
      Tell(s.user_id, other, true);
      ++told;
    }
    std::vector<uint32_t> gone;
    for (const auto& [id, t] : s.told) {
      if (std::find(members.begin(), members.end(), id) != members.end()) continue;
      if (t.present || recent(t)) gone.push_back(id);
    }
    for (uint32_t id : gone) Tell(s.user_id, id, false);
    ZVLog_Printf(0, "MeetingServer: user[%u] re-attached: %d present and %zu gone users told", s.user_id, told,
                 gone.size());
  }

  // ----------------------------------------------------- room commands

  void RoomCommand(Conn* c, uint32_t word, const uint8_t* p, size_t n) {
    Session* s = FindSession(c->user_id);
    if (s == nullptr) return;
    const uint8_t cmd = ZVCmdWord_Command(word);
    const uint8_t d = ZVCmdWord_Param(word);
    const uint8_t group = ZVCmdWord_Group(word);
    if (group == kZVGroupLink) {
      if (cmd == CNT_HEARTBEAT) {
        ++s->heartbeats[d != 0 ? 1 : 0];
        return;
      }
      if (cmd >= CNT_CREATE_GROUP && cmd <= CNT_DEL_GROUP_MEMBER) RelayGroupCommand(*s, cmd, p, n);
      return;
    }
    if (s->room_id == 0 && cmd != CNT_LOGINCLS) return;
    switch (cmd) {
      case CNT_LOGOUT_SLAVER:
        LeaveRoom(*s, true);
        return;
      case CNT_ASK_CLSUSERLIST:
        UserList(*s, d, p, n);
        return;
      case CNT_SET_USER_STATUS:
        SetUserStatus(*s, p, n);
        return;
      case kCmdSaveClassStatus:
        if (n >= 20) {
          Room& room = rooms[s->room_id];
          room.status = ZVLoadLE32(p + 16);
          PacketOut f(ZVSessionCmdWord(CNT_SET_CLASS_STATUS, 0));
          f.Bytes(p + 4, n - 4);
          for (uint32_t other : room.members) {
            if (other != s->user_id) SendUser(other, f.b);
          }
        }
        return;
      case kCmdNickName:
        if (n >= 44 && ZVLoadLE32(p + 8) == s->user_id) {
          memset(s->rec.szNickName, 0, sizeof s->rec.szNickName);
          memcpy(s->rec.szNickName, p + 12, 32);
          s->rec.szNickName[32] = 0;
          PacketOut f(ZVSessionCmdWord(kCmdNickName, 0));
          f.Bytes(p + 4, n - 4);
          for (uint32_t other : rooms[s->room_id].members) {
            if (other != s->user_id) SendUser(other, f.b);
          }
        }
        return;
      case CNT_KICKOUT:
        Kickout(*s, p, n);
        return;
      case CNT_CHANGE_RCV_PROTOCOL:
        if (n >= 13) {
          ZVLog_Printf(0, "MeetingServer: user[%u] receives by transport %u", s->user_id, p[12]);
          s->rec.nRcvProtocol = p[12] + 1;
        }
        return;
      case CNT_MULTI_CMD:
        ZVLog_Printf(0, "MeetingServer: multi command d[%u] of user[%u]", d, s->user_id);
        return;
      case kCmdViewAdd:
      case kCmdViewRemove:
        return;
      default:
        return;
    }
  }

  void UserList(Session& s, uint8_t d, const uint8_t* p, size_t n) {
    const Room& room = rooms[s.room_id];
    PacketOut a(ZVSessionCmdWord(CNT_ACK_CLSUSERLIST, d));
    a.U32(0);
    a.U32(d);
    if (d == 1) {
      if (n < 12) return;
      a.Zeros(8);
      a.U32(static_cast<uint32_t>(room.members.size()));
      for (uint32_t id : room.members) a.U32(id);
    } else {
      if (n < 20) return;
      const uint32_t stamp = ZVLoadLE32(p + 12);
      const uint32_t count = ZVLoadLE32(p + 16);
      if (count > 10000 || (n - 20) / 4 < count) {
        ZVLog_Printf(0, "MeetingServer: user list request naming %u ids in %zu bytes dropped", count, n);
        return;
      }
      std::vector<const ZV_USERINFO*> recs;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = ZVLoadLE32(p + 20 + 4 * i);
        const Session* o = FindSession(id);
        if (o != nullptr && o->room_id == s.room_id) recs.push_back(&o->rec);
      }
      const bool compact = d == 3;
      const size_t size = 4 + 2 * static_cast<size_t>(s.width) + kZVUserWireTail;
      if (d == 2 || d == 3) {
        a.U32(sw.stale_stamp ? stamp + 1 : stamp);
        a.U32(d);
      }
      a.U32(static_cast<uint32_t>(size));
      a.U32(static_cast<uint32_t>(recs.size()));
      for (const ZV_USERINFO* rec : recs) {
        const std::vector<uint8_t> wire = UserRecordWire(*rec, s.width, !compact);
        a.Bytes(wire.data(), wire.size());
      }
    }
    ++sw.user_list_answers;
    if (sw.drop_user_list > 0 && sw.user_list_answers == sw.drop_user_list) {
      ZVLog_Printf(0, "MeetingServer: user list answer %d dropped by switch", sw.user_list_answers);
      return;
    }
    if (sw.hold_user_lists) {
      sw.held_user_lists.emplace_back(s.user_id, a.b);
      return;
    }
    SendUser(s.user_id, a.b);
    if (d == 1) {
      // The ids listed are the members the client now knows of.
      const uint32_t now = ZVGetTickCount_C();
      for (uint32_t id : room.members) {
        if (id != s.user_id) s.told[id] = Session::Told{true, now};
      }
    }
  }

  void SetUserStatus(Session& s, const uint8_t* p, size_t n) {
    if (n < 13) return;
    const uint32_t bits = ZVLoadLE32(p + 4);
    const bool set = p[8] != 0;
    const uint32_t count = ZVLoadLE32(p + 9);
    if (count > 10000 || (n - 13) / 4 < count) return;
    for (uint32_t i = 0; i < count; ++i) {
      Session* o = FindSession(ZVLoadLE32(p + 13 + 4 * i));
      if (o == nullptr || o->room_id != s.room_id) continue;
      o->rec.dwStatus = set ? (o->rec.dwStatus | bits) : (o->rec.dwStatus & ~bits);
    }
    std::vector<uint8_t> forward(p, p + 13 + 4 * static_cast<size_t>(count));
    for (uint32_t member : rooms[s.room_id].members) SendUser(member, forward);
  }

  void Kickout(Session& s, const uint8_t* p, size_t n) {
    if (n < 12) return;
    const int32_t type = s.rec.nUserType;
    if (type != kZVUserTypeChair && type != kZVUserTypeAssistant && type != kZVUserTypeSpecial) {
      ZVLog_Printf(0, "MeetingServer: kick-out from user[%u] of type %d refused", s.user_id, type);
      return;
    }
    const uint32_t limit = ZVLoadLE32(p + 4);
    const uint32_t count = ZVLoadLE32(p + 8);
    if (count > 10000 || (n - 12) / 4 < count) return;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = ZVLoadLE32(p + 12 + 4 * i);
      Session* o = FindSession(id);
      if (o == nullptr || o->room_id != s.room_id || id == s.user_id) continue;
      PacketOut k(ZVSessionCmdWord(CNT_KICKOUT, 0));
      k.U32(limit);
      SendUser(id, k.b);
      ZVLog_Printf(0, "MeetingServer: user[%u] kicked out by user[%u]", id, s.user_id);
      if (Conn* cmd = FindConn(o->cmd_conn)) cmd->close_when_sent = true;
      LeaveRoom(*o, true);
    }
  }

  void RelayGroupCommand(Session& s, uint8_t cmd, const uint8_t* p, size_t n) {
    if (n < 8 || s.room_id == 0) return;
    Room& room = rooms[s.room_id];
    const uint32_t gid = ZVLoadLE32(p + 4);
    if (cmd == CNT_DELETE_GROUP) {
      room.groups.erase(gid);
      return;
    }
    uint32_t count = n >= 12 ? ZVLoadLE32(p + 8) : 0;
    if (count > 10000 || (n - std::min<size_t>(n, 12)) / 4 < count) return;
    std::set<uint32_t>& members = room.groups[gid];
    if (cmd == CNT_CREATE_GROUP) members.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = ZVLoadLE32(p + 12 + 4 * i);
      if (cmd == CNT_DEL_GROUP_MEMBER) {
        members.erase(id);
      } else {
        members.insert(id);
      }
    }
    ZVLog_Printf(0, "MeetingServer: room[%u] group[%u] has %zu members", s.room_id, gid, members.size());
  }

  // Relays (kinds 2 and 3) and in-room data (kind 4) from a room member.
  // The sender ids in the packet must be the member's own.
  void Relay(uint32_t sender, const uint8_t* p, size_t n, bool by_udp) {
    Session* s = FindSession(sender);
    if (s == nullptr || s->room_id == 0) return;
    const uint32_t word = ZVLoadLE32(p);
    const uint8_t kind = ZVCmdWord_Kind(word);
    const Room& room = rooms[s->room_id];
    std::vector<uint32_t> to;
    if (kind == kZVKindData) {
      if (n < kZVDirectHeadSize || ZVLoadLE32(p + 4) != sender) {
        ZVLog_Printf(0, "MeetingServer: room data naming another sender than user[%u] dropped", sender);
        return;
      }
      to = room.members;
    } else {
      if (n < kZVUserHeadSize || ZVLoadLE32(p + 8) != sender || ZVLoadLE32(p + 16) != sender) {
        ZVLog_Printf(0, "MeetingServer: relay naming another sender than user[%u] dropped", sender);
        return;
      }
      const uint32_t dest = ZVLoadLE32(p + 4);
      if (kind == kZVKindUserRelay) {
        to.push_back(dest);
      } else if (dest == kZVRelayWholeRoom) {
        to = room.members;
      } else if (auto g = room.groups.find(dest); g != room.groups.end()) {
        to.assign(g->second.begin(), g->second.end());
      } else {
        ZVLog_Printf(0, "MeetingServer: relay to unknown group[%u] dropped", dest);
        return;
      }
    }
    const std::vector<uint8_t> packet(p, p + n);
    for (uint32_t id : to) {
      if (id == sender) continue;
      const Session* o = FindSession(id);
      if (o == nullptr || o->room_id != s->room_id) continue;
      if (by_udp && o->udp_known) {
        SendUdp(o->instance, o->udp, packet);
      } else {
        SendUser(id, packet, true);
      }
    }
  }

  // ------------------------------------------------------------------ UDP

  void SendUdpRaw(int instance, const sockaddr_in& to, const void* data, size_t n) {
    sendto(udp_fd[instance], data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void SendUdp(int instance, const sockaddr_in& to, const std::vector<uint8_t>& packet) {
    IZVMemCellInterface_C* cell = packer->Pack(packet.data(), static_cast<int32_t>(packet.size()), allocator.get());
    if (cell == nullptr) return;
    ZVLog_Printf(0, "Send udp %s len[%zu] to %s", CommandName(ZVLoadLE32(packet.data())), packet.size(),
                 ZVServerPeerText(to).c_str());
    for (int32_t off = 0; off < cell->GetLength(); off += kMtu) {
      SendUdpRaw(instance, to, cell->GetData() + off, static_cast<size_t>(std::min(kMtu, cell->GetLength() - off)));
    }
    cell->Release();
  }

  void ReadUdp(int instance) {
    uint8_t buf[4128];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t got = recvfrom(udp_fd[instance], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got <= 0) return;
      HandleDatagram(instance, from, buf, static_cast<size_t>(got));
    }
  }

  void HandleDatagram(int instance, const sockaddr_in& from, uint8_t* b, size_t n) {
    switch (b[0]) {
      case 'A': {
        if (n != 49) return;
        if (sw.block_udp) {
          ZVLog_Printf(0, "MeetingServer: udp probe from %s left unanswered by switch", ZVServerPeerText(from).c_str());
          return;
        }
        b[0] = 'B';
        // This server's sender id is 0: it tells the prober how it sees him.
        ZVStoreLE32(b + 17, from.sin_addr.s_addr);
        memset(b + 21, 0, 4);
        ZVStoreLE32(b + 25, from.sin_port);
        const uint32_t id = ZVLoadLE32(b + 1);
        if (Session* s = FindSession(id); s != nullptr && s->room_id != 0) {
          s->udp = from;
          s->udp_known = true;
        }
        ZVLog_Printf(0, "MeetingServer: udp probe of id[%u] from %s answered", id, ZVServerPeerText(from).c_str());
        SendUdpRaw(instance, from, b, n);
        return;
      }
      case 'C':
        if (n > 64) return;
        b[0] = 'D';
        SendUdpRaw(instance, from, b, n);
        return;
      case 'U':
        HandleReliable(instance, from, b, n);
        return;
      default:
        HandleUdpFrame(instance, from, b, n);
        return;
    }
  }

  void HandleReliable(int instance, const sockaddr_in& from, uint8_t* b, size_t n) {
    if (n < 2) return;
    if ((b[1] == 'D' || b[1] == 'M') && n >= 11) {
      if (b[2] == 2) {
        // Receipts go twice, as the reliable-UDP peers send them.
        uint8_t receipt[14] = {'U', 'R'};
        ZVStoreLE32(receipt + 2, 1);
        memcpy(receipt + 6, b + 3, 8);
        SendUdpRaw(instance, from, receipt, sizeof receipt);
        SendUdpRaw(instance, from, receipt, sizeof receipt);
      }
      HandleUdpFrame(instance, from, b + 11, n - 11);
    } else if (b[1] == 'S' && n >= 3 && b[2] == 1) {
      const uint8_t answer[3] = {'U', 'S', 2};
      SendUdpRaw(instance, from, answer, sizeof answer);
    }
  }

  void HandleUdpFrame(int instance, const sockaddr_in& from, const uint8_t* b, size_t n) {
    if (n < 10 || ZVLoadLE16(b) != kZVFrameMagic) return;
    if (b[4] == kZVFrameSingle) {
      HandleUdpPacket(instance, from, b + kZVSingleHeader, n - kZVSingleHeader);
    } else if (b[4] == kZVFrameFragment) {
      uint8_t source[16] = {};
      memcpy(source, &from, std::min(sizeof source, sizeof from));
      ZVPackEntry* e =
          packer->AddFragment(b + 5, static_cast<int32_t>(n - 5), source, &udp_pending, allocator.get());
      if (e != nullptr) {
        std::vector<uint8_t> payload(e->data->GetData(), e->data->GetData() + e->data->GetLength());
        ZVPackEntry_RemoveFromList(&udp_pending, e->packet_id);
        HandleUdpPacket(instance, from, payload.data(), payload.size());
      }
    }
  }

  void HandleUdpPacket(int instance, const sockaddr_in& from, const uint8_t* p, size_t n) {
    if (n < 4) return;
    const uint32_t word = ZVLoadLE32(p);
    ZVLog_Printf(0, "Recv udp %s d[%u] len[%zu] from %s", CommandName(word), ZVCmdWord_Param(word), n,
                 ZVServerPeerText(from).c_str());
    const uint8_t kind = ZVCmdWord_Kind(word);
    if (kind == kZVKindCommand && ZVCmdWord_Command(word) == CNT_MULTI_CMD &&
        ZVCmdWord_Param(word) == kZVMultiProbe) {
      LossProbe(instance, from, p, n);
      return;
    }
    if (kind == kZVKindData || kind == kZVKindUserRelay || kind == kZVKindGroupRelay) {
      const size_t at = kind == kZVKindData ? 4 : 8;
      if (n < at + 4) return;
      const uint32_t sender = ZVLoadLE32(p + at);
      Session* s = FindSession(sender);
      // Only a member whose address this port has seen may send here.
      if (s == nullptr || !s->udp_known || s->udp.sin_addr.s_addr != from.sin_addr.s_addr ||
          s->udp.sin_port != from.sin_port) {
        ZVLog_Printf(0, "MeetingServer: udp data from unknown %s dropped", ZVServerPeerText(from).c_str());
        return;
      }
      Relay(sender, p, n, true);
    }
  }

  void LossProbe(int instance, const sockaddr_in& from, const uint8_t* p, size_t n) {
    if (n < 28) return;
    ++loss_probes_received;
    const uint32_t number = ZVLoadLE32(p + 4);
    const uint32_t user_id = ZVLoadLE32(p + 20);
    Session* s = FindSession(user_id);
    if (s == nullptr || s->room_id == 0) return;
    if (number == 0 || number < s->last_probe) s->probe_answers = 0;  // a new burst
    s->last_probe = number;
    if (sw.lost_probes.count(number) != 0) {
      ZVLog_Printf(0, "MeetingServer: loss probe %u of user[%u] lost by switch", number, user_id);
      return;
    }
    PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiProbeAnswer));
    a.U32(number);
    const uint32_t answer = s->probe_answers++;
    a.U32(answer);
    // The answer is counted as sent but lost on its way back.
    if (sw.lost_probe_answers.count(answer) != 0) {
      ZVLog_Printf(0, "MeetingServer: answer %u to loss probe %u of user[%u] lost by switch", answer, number, user_id);
      return;
    }
    SendUdp(instance, from, a.b);
  }

  // ------------------------------------------------------------ periodic

  void Periodic() {
    const uint32_t now = ZVGetTickCount_C();
    if (now - last_periodic < 20) return;
    last_periodic = now;
    // More often than the client's limit of two link intervals.
    const uint32_t period = std::max<uint32_t>(fixture.link_interval_ms / 2, 20);
    std::vector<uint32_t> expired;
    for (auto& [id, s] : sessions) {
      if (s.room_id == 0) continue;
      if (s.detached) {
        if (now - s.detached_at > fixture.reattach_grace_ms) expired.push_back(id);
        continue;
      }
      if (!sw.silent_link && s.cmd_conn != 0 && now - s.last_detect >= period) {
        s.last_detect = now;
        PacketOut link(ZVSessionCmdWord(CNT_DETECT_LINK, 0));
        link.U32(rooms[s.room_id].status);
        SendUser(id, link.b);
      }
    }
    for (uint32_t id : expired) {
      ZVLog_Printf(0, "MeetingServer: user[%u] did not re-attach in time", id);
      LeaveRoom(sessions[id], true);
    }
  }
};

// ================================================================= public

ZVMeetingServer::ZVMeetingServer() = default;

ZVMeetingServer::~ZVMeetingServer() { Stop(); }

bool ZVMeetingServer::Start(const ZVMeetingServerOptions& options) {
  Stop();
  impl_ = std::make_unique<Impl>();
  impl_->options = options;
  if (!impl_->Open()) {
    impl_->CloseAll();
    impl_.reset();
    return false;
  }
  ZVLog_Printf(0, "MeetingServer: master %s:%u, room servers %u and %u (TCP and UDP)",
               options.bind_address.c_str(), impl_->master_port, impl_->room_port[0], impl_->room_port[1]);
  impl_->loop.Start(impl_->LoopHandlers());
  return true;
}

void ZVMeetingServer::Stop() {
  if (!impl_) return;
  impl_->loop.Stop();
  impl_->CloseAll();
  impl_.reset();
}

uint16_t ZVMeetingServer::MasterPort() const { return impl_ ? impl_->master_port : 0; }
uint16_t ZVMeetingServer::RoomPort(int instance) const {
  return impl_ && (instance == 0 || instance == 1) ? impl_->room_port[instance] : 0;
}

void ZVMeetingServer::RunOnLoop(std::function<void()> fn) {
  if (impl_) impl_->loop.RunAndWait(std::move(fn));
}

void ZVMeetingServer::SetLoginResult(int result) {
  RunOnLoop([this, result] { impl_->sw.login_result = result; });
}
void ZVMeetingServer::SetSilentMasterLogin(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_master = silent; });
}
void ZVMeetingServer::SetSilentRoomLogin(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_room = silent; });
}
void ZVMeetingServer::SetSilentLink(bool silent) {
  RunOnLoop([this, silent] { impl_->sw.silent_link = silent; });
}
void ZVMeetingServer::DropUserListAnswer(int n) {
  RunOnLoop([this, n] {
    impl_->sw.drop_user_list = n;
    impl_->sw.user_list_answers = 0;
  });
}
void ZVMeetingServer::SetStaleStamp(bool stale) {
  RunOnLoop([this, stale] { impl_->sw.stale_stamp = stale; });
}
void ZVMeetingServer::SetRedirect(bool redirect) {
  RunOnLoop([this, redirect] { impl_->sw.redirect = redirect; });
}
void ZVMeetingServer::SetRefuseRoomConnections(bool refuse) {
  RunOnLoop([this, refuse] { impl_->sw.refuse_room = refuse; });
}
void ZVMeetingServer::SetLostProbes(std::set<uint32_t> numbers) {
  RunOnLoop([this, numbers = std::move(numbers)] { impl_->sw.lost_probes = numbers; });
}
void ZVMeetingServer::SetReattachResult(int result) {
  RunOnLoop([this, result] { impl_->sw.reattach_result = result; });
}
void ZVMeetingServer::SetIgnoreReattach(bool ignore) {
  RunOnLoop([this, ignore] { impl_->sw.ignore_reattach = ignore; });
}
void ZVMeetingServer::SetRoomPortsClosed(bool closed) {
  RunOnLoop([this, closed] { impl_->SetRoomPortsClosed(closed); });
}
void ZVMeetingServer::SetLostProbeAnswers(std::set<uint32_t> answer_numbers) {
  RunOnLoop([this, numbers = std::move(answer_numbers)] { impl_->sw.lost_probe_answers = numbers; });
}
uint32_t ZVMeetingServer::LossProbesReceived() {
  uint32_t n = 0;
  RunOnLoop([&] { n = impl_->loss_probes_received; });
  return n;
}
void ZVMeetingServer::SetLinkInterval(uint32_t ms) {
  RunOnLoop([this, ms] { impl_->fixture.link_interval_ms = ms; });
}

void ZVMeetingServer::AddPhantomMember(uint32_t room_id, uint32_t user_id, const std::string& name, int32_t type) {
  RunOnLoop([&] { impl_->AddPhantom(room_id, user_id, name, type); });
}
void ZVMeetingServer::RemovePhantomMember(uint32_t user_id) {
  RunOnLoop([&] {
    Impl::Session* s = impl_->FindSession(user_id);
    if (s == nullptr || s->cmd_conn != 0 || s->master_conn != 0) return;
    impl_->LeaveRoom(*s, true);
    impl_->sessions.erase(user_id);
  });
}
void ZVMeetingServer::SetBlockUdpProbes(bool block) {
  RunOnLoop([this, block] { impl_->sw.block_udp = block; });
}
void ZVMeetingServer::SetHoldUserListAnswers(bool hold) {
  RunOnLoop([this, hold] {
    impl_->sw.hold_user_lists = hold;
    if (hold) return;
    auto held = std::move(impl_->sw.held_user_lists);
    impl_->sw.held_user_lists.clear();
    for (const auto& [user_id, packet] : held) impl_->SendUser(user_id, packet);
  });
}
int ZVMeetingServer::HeldUserListAnswers() {
  int out = 0;
  RunOnLoop([&] { out = static_cast<int>(impl_->sw.held_user_lists.size()); });
  return out;
}

void ZVMeetingServer::SendServerLogout(uint32_t user_id) {
  RunOnLoop([this, user_id] {
    Impl::Session* s = impl_->FindSession(user_id);
    if (s == nullptr || s->room_id == 0) return;
    PacketOut a(ZVSessionCmdWord(CNT_SRV_LOGOUT, 0));
    a.U32(user_id);
    impl_->SendUser(user_id, a.b);
    if (Impl::Conn* c = impl_->FindConn(s->cmd_conn)) c->close_when_sent = true;
    impl_->LeaveRoom(*s, true);
  });
}

void ZVMeetingServer::CloseCommandConnection(uint32_t user_id) {
  RunOnLoop([this, user_id] {
    Impl::Session* s = impl_->FindSession(user_id);
    if (s == nullptr) return;
    if (Impl::Conn* c = impl_->FindConn(s->cmd_conn)) impl_->Kill(c, "closed by switch");
  });
}

void ZVMeetingServer::SendTransport(uint32_t user_id, uint8_t receive, uint8_t send) {
  RunOnLoop([this, user_id, receive, send] {
    PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiTransport));
    a.U8(receive);
    a.U8(send);
    impl_->SendUser(user_id, a.b);
  });
}

void ZVMeetingServer::SendMoulds(uint32_t user_id, std::vector<uint8_t> payload) {
  RunOnLoop([this, user_id, payload = std::move(payload)] {
    PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiMouldList));
    a.Bytes(payload.data(), payload.size());
    impl_->SendUser(user_id, a.b);
  });
}

void ZVMeetingServer::SendMouldDeleted(uint32_t user_id, uint8_t mould_id) {
  RunOnLoop([this, user_id, mould_id] {
    PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiMouldDeleted));
    a.U32(0);
    a.U8(mould_id);
    impl_->SendUser(user_id, a.b);
  });
}

void ZVMeetingServer::SendMcuView(uint32_t user_id, uint8_t mould_id, uint8_t view) {
  RunOnLoop([this, user_id, mould_id, view] {
    PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiMcuView));
    a.U32(0);
    a.U8(mould_id);
    a.U8(view);
    impl_->SendUser(user_id, a.b);
  });
}

std::vector<uint32_t> ZVMeetingServer::RoomMembers(uint32_t room_id) {
  std::vector<uint32_t> out;
  RunOnLoop([&] { out = impl_->rooms[room_id].members; });
  return out;
}

std::vector<uint32_t> ZVMeetingServer::GroupMembers(uint32_t room_id, uint32_t group_id) {
  std::vector<uint32_t> out;
  RunOnLoop([&] {
    const auto& groups = impl_->rooms[room_id].groups;
    if (auto g = groups.find(group_id); g != groups.end()) out.assign(g->second.begin(), g->second.end());
  });
  return out;
}

uint32_t ZVMeetingServer::UserStatus(uint32_t user_id) {
  uint32_t out = 0;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->rec.dwStatus;
  });
  return out;
}

bool ZVMeetingServer::HasDataConnection(uint32_t user_id) {
  bool out = false;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->data_conn != 0;
  });
  return out;
}

int ZVMeetingServer::Heartbeats(uint32_t user_id, uint8_t d) {
  int out = 0;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->heartbeats[d != 0 ? 1 : 0];
  });
  return out;
}

int ZVMeetingServer::Reattaches(uint32_t user_id) {
  int out = 0;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->reattaches;
  });
  return out;
}

std::string ZVMeetingServer::UserNick(uint32_t user_id) {
  std::string out;
  RunOnLoop([&] {
    if (const Impl::Session* s = impl_->FindSession(user_id)) out = s->rec.szNickName;
  });
  return out;
}

uint32_t ZVMeetingServer::RoomStatus(uint32_t room_id) {
  uint32_t out = 0;
  RunOnLoop([&] { out = impl_->rooms[room_id].status; });
  return out;
}
