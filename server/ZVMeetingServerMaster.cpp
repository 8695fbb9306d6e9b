// The local meeting server's master: login, room list and room requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVDES.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

// Sizes the buffer as 4 plus twice 128 plus the tail constant, lets the writer advance pos through
// it, and trims to what was written; a refusing writer yields an empty vector, which
// AnswerMasterLogin then sends with length 0.
std::vector<uint8_t> ZVMeetingServer::Impl::UserRecordWire(const ZV_USERINFO& rec, int width, bool fixed) {
  std::vector<uint8_t> out(4 + 2 * 128 + kZVUserWireTail);
  size_t pos = 0;
  if (!SZVProtocolAM_WriteUserRecord(out.data(), out.size(), &pos, &rec, width, fixed)) return {};
  out.resize(pos);
  return out;
}

// Builds one room's list entry from the fixture's room and the live Room state; user_type is the
// asking member's own type, copied into every entry.
ZV_SROOM ZVMeetingServer::Impl::RoomRecord(const ZVServerRoom& r, int32_t user_type) {
  ZV_SROOM room{};
  room.dwRoomID = r.id;
  snprintf(room.szRoomName, sizeof room.szRoomName, "%s", r.name.c_str());
  snprintf(room.szRoomNote, sizeof room.szRoomNote, "%s", r.note.c_str());
  // nValueK is set to 1 only for a room with a password; the password field then holds its DES
  // encryption under the fixture's room key.
  if (!r.password.empty()) {
    room.nValueK = 1;
    uint8_t plain[32] = {};
    // At most 31 bytes are copied into the zeroed 32-byte buffer, so at least one zero byte
    // follows: a 40-byte password is cut to its first 31.
    memcpy(plain, r.password.data(), std::min<size_t>(r.password.size(), 31));
    // Without a room key, szPassword stays as ZV_SROOM{} zeroed it; the entry is still sent, and
    // the problem is only logged.
    if (fixture.room_key.empty() ||
        ZVDES_Crypt(room.szPassword, plain, sizeof plain, fixture.room_key.data(), fixture.room_key.size(), 0) != 1) {
      ZVLog_Printf(0, "MeetingServer: room %u has a password but the fixture has no room key", r.id);
    }
    explicit_bzero(plain, sizeof plain);
  }
  // operator[] adds a default Room for a room nobody has entered yet, so listing rooms can create
  // entries in rooms.
  const Room& state = rooms[r.id];
  room.dwRoomStatus = state.status;
  // bOpen is bit 0 of the live status.
  room.bOpen = static_cast<uint8_t>(state.status & 1);
  room.nUserCount = static_cast<int32_t>(state.members.size());
  room.nUserType = user_type;
  room.nVideoCount = 6;
  room.nVoiceCount = 4;
  room.nVideoSize = 0;
  return room;
}

// The connection is marked as master before the switches are checked, so one left unanswered or
// closed by a switch still counts as a master connection.
void ZVMeetingServer::Impl::MasterLogin(Conn* c, const uint8_t* p, size_t n) {
  const std::optional<MasterLoginRequest> req = ReadMasterLogin(p, n);
  if (!req) return;
  c->kind = ConnKind::kMaster;
  ZVLog_Printf(0, "MeetingServer: master login user[%s] mode[%u] anonymous[%u] utf8[%d] passwd[set]",
               ZVLog_Escape(req->name).c_str(), req->mode, req->anonymous, req->width == kZVNameWidthUTF8 ? 1 : 0);
  if (sw.silent_master) {
    ZVLog_Printf(0, "MeetingServer: master login left unanswered by switch");
    return;
  }
  if (sw.close_master) {
    Kill(c, "master login answered by closing, by switch");
    return;
  }
  ZVServerUser guest;
  const ZVServerUser* user = MasterLoginUser(c, *req, &guest);
  if (user == nullptr) return;
  // Only the anonymous path returns the local guest, so the pointer comparison tells a guest from
  // an account; NoteSignIn copies what it needs, and nothing keeps the pointer once this returns.
  NoteSignIn(c, *user, *req, user == &guest);
  // Runs after NoteSignIn because the answer is built from the session's signin record, which
  // NoteSignIn fills.
  AnswerMasterLogin(c, sessions[user->id]);
}

std::optional<ZVMeetingServer::Impl::MasterLoginRequest> ZVMeetingServer::Impl::ReadMasterLogin(const uint8_t* p,
                                                                                                size_t n) {
  MasterLoginRequest req;
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  // The command decides the name width: the UTF-8 login reads names at kZVNameWidthUTF8, any other
  // at the local width.
  req.width = ZVCmdWord_Command(word) == CNT_SRV_C2M_LOGIN_UTF8 ? kZVNameWidthUTF8 : kZVNameWidthLocal;
  req.mode = ZVCmdWord_Param(word);
  // P is the offset just past the command word and the name.
  const size_t P = 4 + static_cast<size_t>(req.width);
  ZVByteReader r(p, n);
  r.Skip(4);
  r.GetText(req.name, sizeof req.name, static_cast<size_t>(req.width));
  r.GetBytes(req.block, sizeof req.block);
  r.Skip(8);  // HID, version
  req.anonymous = r.GetU8();
  r.Skip(48 + 4 + 4);
  const uint16_t json_length = r.GetU16();
  // r.Ok() is tested first; the length word's JSON must then fit in the bytes after P + 99. The
  // JSON itself is never read.
  if (!r.Ok() || n - (P + 99) < json_length) {
    ZVLog_Printf(0, "MeetingServer: master login of %zu bytes cut short, dropped", n);
    return std::nullopt;
  }
  return req;
}

const ZVServerUser* ZVMeetingServer::Impl::MasterLoginUser(Conn* c, const MasterLoginRequest& req,
                                                           ZVServerUser* guest) {
  // A name the fixture does not know may be an account signed up since the
  // last look (also for the guest check: a guest cannot take a member's
  // name); the accounts file is indexed and only its new lines are read.
  const ZVServerUser* known = fixture.FindUser(req.name);
  if (known == nullptr && accounts) known = accounts->Find(req.name);
  uint8_t result = 0;
  const ZVServerUser* user = nullptr;
  // A guest is admitted only when he asks for it, the fixture allows it, and his name is no known
  // account. Any other case needs a known user and a matching password.
  if (req.anonymous != 0 && fixture.allow_anonymous && known == nullptr) {
    // Guest ids come from a counter that only grows.
    guest->id = next_anonymous++;
    guest->name = req.name;
    guest->nick = req.name;
    user = guest;
  } else {
    user = known;
    if (user == nullptr) {
      result = kZVSrvLoginUnknownUser;
    } else if (!PasswordMatches(*user, req.mode, req.block)) {
      result = kZVSrvLoginBadPassword;
    }
  }
  // A switch result overrides the outcome, even for a good password: with login_result 5, a
  // correct login is refused with 5.
  if (sw.login_result >= 0) result = static_cast<uint8_t>(sw.login_result);
  if (result == 0 && user != nullptr) return user;
  // A forced 0 for a name that matched nobody still cannot succeed and becomes an unknown-user
  // refusal.
  if (result == 0) result = kZVSrvLoginUnknownUser;
  SendConn(c, LoginRefusal(result));
  ZVLog_Printf(0, "MeetingServer: master login of [%s] refused with %u", ZVLog_Escape(req.name).c_str(), result);
  return nullptr;
}

void ZVMeetingServer::Impl::NoteSignIn(Conn* c, const ZVServerUser& user, const MasterLoginRequest& req, bool guest) {
  Session& s = sessions[user.id];
  s.user_id = user.id;
  s.guest = guest;
  // Cleared so that ReleaseGone restarts this session's grace count from its next disconnection.
  s.unbound = false;
  s.master_conn = c->id;
  NoteMasterLogin(s, *c);
  ++tally.logins[s.user_id].master;
  s.signin.width = req.width;
  ZV_USERINFO& rec = s.signin.rec;
  // The record is rebuilt from scratch on each login, so nothing of an earlier sign-in survives in
  // it.
  rec = ZV_USERINFO{};
  rec.dwUserID = user.id;
  snprintf(rec.szUserName, sizeof rec.szUserName, "%s", user.name.c_str());
  snprintf(rec.szNickName, sizeof rec.szNickName, "%s", user.nick.c_str());
  rec.nUserType = user.type;
  rec.bFlagsHigh = req.anonymous != 0 ? 1 : 0;
  rec.dwStatus = kZVUserStatusLoggedIn;
  rec.llIP = PeerAddress(c->peer);
  // The record the room knows stays as it is while a client holds the
  // place: this login may be one that was put out and is put out again.
  if (s.room_id == 0) {
    s.width = s.signin.width;
    s.rec = s.signin.rec;
  }
  // Set last; RoomList and RoomRequest find the session through this id.
  c->user_id = user.id;
}

void ZVMeetingServer::Impl::AnswerMasterLogin(Conn* c, const Session& s) {
  const int width = s.signin.width;
  PacketOut a(ZVSessionCmdWord(CNT_SRV_C2M_ACK, 0));
  a.U8(0);
  a.U32(0);  // update size
  a.U32(fixture.link_interval_ms);
  a.Zeros(8);
  // The record goes behind its own length, so the client can skip it whatever the width.
  const std::vector<uint8_t> rec = UserRecordWire(s.signin.rec, width, true);
  a.U32(static_cast<uint32_t>(rec.size()));
  a.Bytes(rec.data(), rec.size());
  a.U64(PeerAddress(c->peer));
  // The size of one file-server record comes before the count, so each record is stepped over by
  // that size.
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

std::vector<uint8_t> ZVMeetingServer::Impl::FileServerWire(const ZVServerFileServer& fs) {
  ZV_FILESRVINFO rec{};
  rec.dwServerID = fs.id;
  in_addr a{};
  // Only a dotted IPv4 text is taken; an empty or unparsable address leaves llAddress1 zero.
  if (!fs.address.empty() && inet_pton(AF_INET, fs.address.c_str(), &a) == 1) rec.llAddress1 = a.s_addr;
  rec.wPort = htons(fs.port);
  std::vector<uint8_t> wire(kZVFileSrvWireSize);
  // The wire keeps its fixed size whatever the writer returns.
  SZVProtocolAM_WriteFileSrvRecord(wire.data(), wire.size(), &rec);
  return wire;
}

bool ZVMeetingServer::Impl::PasswordMatches(const ZVServerUser& user, uint8_t mode, const uint8_t block[32]) {
  // The digest of the password: the fixture's plain text, or a signed-up
  // account's stored digest.
  char hex[32];
  // A stored digest is used only when it is exactly 32 characters long; otherwise the plain
  // password is hashed.
  if (user.password_md5.size() == sizeof hex) {
    memcpy(hex, user.password_md5.data(), sizeof hex);
  } else {
    ZVMD5_HexDigest(user.password.data(), user.password.size(), hex, sizeof hex);
  }
  // Mode 0 carries the hex digest itself, compared without regard to case.
  if (mode == 0) return strncasecmp(hex, reinterpret_cast<const char*>(block), 32) == 0;
  if (mode == 1) {
    if (fixture.login_key.empty()) {
      ZVLog_Printf(0, "MeetingServer: DES password form without a login key in the fixture");
      return false;
    }
    uint8_t plain[33] = {};
    // Mode 1 carries the password DES-encrypted under the login key; the 33rd byte stays zero, so
    // the decrypted text always ends within the buffer.
    if (ZVDES_Crypt(plain, block, 32, fixture.login_key.data(), fixture.login_key.size(), 1) != 1) return false;
    char plain_hex[32];
    // The text is read up to its first zero byte or 32 bytes, then hashed and compared with the
    // stored digest.
    ZVMD5_HexDigest(plain, strnlen(reinterpret_cast<const char*>(plain), 32), plain_hex, sizeof plain_hex);
    const bool same = strncasecmp(plain_hex, hex, sizeof hex) == 0;
    explicit_bzero(plain_hex, sizeof plain_hex);
    explicit_bzero(plain, sizeof plain);
    return same;
  }
  ZVLog_Printf(0, "MeetingServer: password mode %u not served", mode);
  return false;
}

std::vector<uint8_t> ZVMeetingServer::Impl::LoginRefusal(uint8_t result) {
  PacketOut a(ZVSessionCmdWord(CNT_SRV_C2M_ACK, 0));
  a.U8(result);
  a.U32(0);
  a.U32(fixture.link_interval_ms);
  // Only result 12 carries the update address; every other refusal ends after the zeros and one
  // zero word.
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

void ZVMeetingServer::Impl::RoomList(Conn* c, const uint8_t* p, size_t n) {
  Session* s = FindSession(c->user_id);
  if (s == nullptr) return;
  // E depends on the width the member signed in with, so a UTF-8 client's request must be longer;
  // it must also name the caller's own id at offset 4.
  const size_t E = 13 + static_cast<size_t>(s->signin.width);
  if (n < E + 90 || ZVByteReader::U32At(p, n, 4) != c->user_id) {
    ZVLog_Printf(0, "MeetingServer: room list request of %zu bytes for user[%u] refused", n,
                 ZVByteReader::U32At(p, n, 4));
    return;
  }
  // Every entry has the same size R, sent first, and each record is written into a buffer of
  // exactly that size.
  const size_t R = static_cast<size_t>(s->signin.width) + kZVRoomWireBase + kZVRoomWireOptional;
  PacketOut a(ZVSessionCmdWord(CNT_SRV_M2C_CLASSLIST, 0));
  a.U32(static_cast<uint32_t>(R));
  a.U32(static_cast<uint32_t>(fixture.rooms.size()));
  for (const ZVServerRoom& r : fixture.rooms) {
    const ZV_SROOM room = RoomRecord(r, s->signin.rec.nUserType);
    std::vector<uint8_t> wire(R);
    SZVProtocolAM_WriteRoomRecord(wire.data(), wire.size(), &room, s->signin.width, true);
    a.Bytes(wire.data(), wire.size());
  }
  SendConn(c, a.b);
}

void ZVMeetingServer::Impl::RoomRequest(Conn* c, const uint8_t* p, size_t n) {
  Session* s = FindSession(c->user_id);
  // The request must name the connection's own user at offset 4; otherwise a member could ask on
  // another's behalf.
  if (s == nullptr || n < 101 || ZVByteReader::U32At(p, n, 4) != c->user_id) {
    ZVLog_Printf(0, "MeetingServer: room request of %zu bytes refused", n);
    return;
  }
  const uint32_t room_id = ZVByteReader::U32At(p, n, 8);
  const ZVServerRoom* room = fixture.FindRoom(room_id);
  PacketOut a(ZVSessionCmdWord(CNT_SRV_C2M_LOGINCLASS_ACK, 0));
  a.U32(room_id);
  // An unknown room still gets an answer: the refusal result followed by ten zero bytes in place
  // of the address and port.
  if (room == nullptr) {
    a.U8(kZVSrvRoomUnknown);
    a.Zeros(8 + 2);
    SendConn(c, a.b);
    return;
  }
  s->assigned_room = room_id;
  NoteAssignment(*s);
  a.U8(0);
  a.U64(ServerAddress());
  // Every room is assigned to the same listening port, room_port[0]; the room itself is told apart
  // by assigned_room.
  a.Port(room_port[0]);
  a.U64(0);
  a.U64(0);
  a.U64(0);
  // operator[] adds a default Room here if the room has no entry yet.
  a.U32(rooms[room_id].status);
  a.U32(0);
  a.U32(0);
  ZVLog_Printf(0, "MeetingServer: user[%u] assigned to room[%u] at port %u", s->user_id, room_id, room_port[0]);
  SendConn(c, a.b);
}
