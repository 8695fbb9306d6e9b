// The local meeting server's room server: room login, presence, data
// connections, re-attach, room commands and link detection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/protocol/ZVPlaceProof.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

void ZVMeetingServer::Impl::Tell(uint32_t to, uint32_t about, bool present) {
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
  t->told_news = news;
}

uint32_t ZVMeetingServer::Impl::NewsKeptMs() const {
  // A second more than both, for the sweep's and the link detection's
  // rounds.
  return fixture.reattach_grace_ms + options.retell_window_ms + 1000;
}

void ZVMeetingServer::Impl::NoteStatusChange(Session& s, uint64_t at_news, uint32_t before, uint32_t now) {
  if (s.status_changes.size() >= kStatusChangesKept) {
    s.status_changes_lost = s.status_changes.front().news;
    s.status_changes.erase(s.status_changes.begin());
  }
  s.status_changes.push_back(Session::StatusChange{at_news, now, before});
}

std::optional<uint32_t> ZVMeetingServer::Impl::StatusAt(const Session& s, uint64_t at_news) {
  if (s.status_changes_lost > at_news) return std::nullopt;
  for (const Session::StatusChange& c : s.status_changes) {
    if (c.news > at_news) return c.before;
  }
  return s.rec.dwStatus;
}

void ZVMeetingServer::Impl::ForgetOldNews(uint32_t now) {
  const uint32_t kept = NewsKeptMs();
  for (auto& [id, s] : sessions) {
    auto& changes = s.status_changes;
    size_t old = 0;
    while (old < changes.size() && now - changes[old].at >= kept) ++old;
    if (old == 0) continue;
    changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(old));
    // A member who sits still keeps nothing.
    if (changes.empty()) changes.shrink_to_fit();
  }
  for (auto& [id, room] : rooms) {
    while (!room.departures.empty() && now - room.departures.front().at >= kept) room.departures.pop_front();
  }
}

void ZVMeetingServer::Impl::RoomLogin(Conn* c, const uint8_t* p, size_t n) {
  const std::optional<RoomLoginRequest> req = ReadRoomLogin(c, p, n);
  if (!req || RoomLoginStops(c, *req)) return;
  Session& s = *req->s;
  StoreRoomLoginRecord(s, *c, p, n, req->tail);
  const bool same_room = s.room_id == req->room_id;
  const bool back = TakePlace(s, c, req->presented);
  if (s.room_id != 0 && !same_room) LeaveRoom(s, false);
  AnswerRoomLogin(s, c, req->room_id);
  JoinRoom(s, req->room_id, back && same_room);
  // The client that held the place, back by a new login (its re-attach was
  // refused or unanswered), gets what was kept for it as a re-attach would,
  // and is told what was not kept, none included.
  if (back && same_room) DeliverKeptChat(s, true);
}

std::optional<ZVMeetingServer::Impl::RoomLoginRequest> ZVMeetingServer::Impl::ReadRoomLogin(Conn* c, const uint8_t* p,
                                                                                            size_t n) {
  if (n < 12) return std::nullopt;
  RoomLoginRequest req;
  req.room_id = ZVByteReader::U32At(p, n, 4);
  req.user_id = ZVByteReader::U32At(p, n, 8);
  req.s = FindSession(req.user_id);
  if (req.s == nullptr) {
    RefuseRoomLogin(c, req, kZVSrvRoomNotLoggedIn, "no master login");
    return std::nullopt;
  }
  // Laid out by the client of the latest master login.
  req.tail = 12 + 2 * static_cast<size_t>(req.s->signin.width);
  const size_t json_length = ZVByteReader::U16At(p, n, req.tail + 35);
  if (n < req.tail + 37 || n - (req.tail + 37) < json_length) {
    ZVLog_Printf(0, "MeetingServer: room login of %zu bytes cut short, dropped", n);
    return std::nullopt;
  }
  // A client that lost its link logs in again with the proof of the place
  // it held; a new sign-in carries none.
  req.presented = ZVPlaceProof_At(p, n, req.tail + 37 + json_length);
  return req;
}

void ZVMeetingServer::Impl::RefuseRoomLogin(Conn* c, const RoomLoginRequest& req, uint8_t result, const char* why) {
  PacketOut a(ZVSessionCmdWord(CNT_ACK_LOGINCLS, result));
  a.U32(req.room_id);
  a.Zeros(2 + 2 + 8);
  SendConn(c, a.b);
  c->close_when_sent = true;
  ZVLog_Printf(0, "MeetingServer: room login of user[%u] to room[%u] from %s refused with %u: %s", req.user_id,
               req.room_id, ZVServerPeerText(c->peer).c_str(), result, why);
}

bool ZVMeetingServer::Impl::RoomLoginStops(Conn* c, const RoomLoginRequest& req) {
  const Session& s = *req.s;
  if (s.assigned_room != req.room_id || fixture.FindRoom(req.room_id) == nullptr) {
    RefuseRoomLogin(c, req, kZVSrvRoomNotAssigned, "not the room his master assigned");
    return true;
  }
  // Accepted, it would take the member's place: his command connection,
  // and the host his UDP address, data connection and re-attach must come
  // from.
  if (const char* why = RoomLoginRefusal(s, c->peer)) {
    RefuseRoomLogin(c, req, kZVSrvRoomNotLoggedIn, why);
    return true;
  }
  // The place this client held ended while it was cut off (another client
  // of the account took it, or a chair put it out): it is told so, however
  // late and from wherever it comes back, and takes nothing back.
  if (const std::optional<ZVEndedPlace> ended = proofs.Ended(req.presented)) {
    PutOut(c, req.user_id, *ended, "the automatic room login of a client whose place ended");
    return true;
  }
  if (sw.silent_room) {
    ZVLog_Printf(0, "MeetingServer: room login left unanswered by switch");
    return true;
  }
  if (sw.redirect && c->listener == 1) {
    PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, RedirectSalver));
    a.U32(req.room_id);
    a.U64(ServerAddress());
    a.Port(room_port[1]);
    a.U64(0);
    a.U64(0);
    a.U64(0);
    ZVLog_Printf(0, "MeetingServer: room login of user[%u] redirected to port %u", req.user_id, room_port[1]);
    SendConn(c, a.b);
    return true;
  }
  return false;
}

void ZVMeetingServer::Impl::StoreRoomLoginRecord(Session& s, const Conn& c, const uint8_t* p, size_t n, size_t tail) {
  // The place is this client's from now on, under the names and rights of
  // its master login.
  s.width = s.signin.width;
  s.rec = s.signin.rec;
  // The room shows a member under the nickname his room login carries (a
  // guest entering with his account's display name included); his ID name
  // and rights stay those of his master login.
  const size_t width = static_cast<size_t>(s.width);
  ZVByteReader names(p + 12 + width, width);
  char nick[sizeof s.rec.szNickName] = {};
  names.GetText(nick, sizeof nick, width);
  if (names.Ok() && nick[0] != '\0') snprintf(s.rec.szNickName, sizeof s.rec.szNickName, "%s", nick);
  ZVByteReader r(p + tail, n - tail);
  // Rights come from the fixture, never from what the client claims.
  const uint8_t claimed_type = r.GetU8();
  if (claimed_type != s.rec.nUserType) {
    ZVLog_Printf(0, "MeetingServer: user[%u] claims type %u, keeps %d", s.user_id, claimed_type, s.rec.nUserType);
  }
  r.Skip(1);  // network speed
  s.rec.nSendProtocol = r.GetU8();
  s.rec.nRcvProtocol = r.GetU8();
  r.Skip(1);  // connect type
  s.rec.llLocalIP = r.GetU64();
  const uint16_t udp_port = r.GetU16();
  s.rec.localport = udp_port;
  // A new room login comes with a new data socket: its probe binds anew.
  s.declared_udp_port = udp_port;
  s.udp_known = false;
  s.assignment_pending = false;
  r.Skip(4 + 1 + 1);
  const uint32_t type_word = r.GetU32();
  s.rec.dwTypeLow = type_word & 0xFFFF;
  s.rec.UserTypeEx = static_cast<int32_t>(type_word >> 16);
  s.rec.dwValueT = r.GetU32();
  s.rec.dwValueU = r.GetU32();
  s.rec.sValueP = static_cast<int16_t>(r.GetU16());
  s.rec.llIP = PeerAddress(c.peer);
  s.rec.dwStatus |= kZVUserStatusLoggedIn | kZVUserStatusInRoom;
  s.rec.bOnline = 1;
}

bool ZVMeetingServer::Impl::TakePlace(Session& s, Conn* c, uint64_t presented) {
  // One account, one place: a room login while another client of the
  // account holds the place (connected, or cut off and free to re-attach)
  // takes it once.  That client is told why and closed; its proof is kept
  // as taken, so its re-attach or its automatic room login, whenever and
  // from wherever it comes, is answered the same way, and the two do not
  // take the link from each other again and again.  The client that held
  // the place and comes back with its proof takes nothing from anybody.
  Conn* old = s.cmd_conn != c->id ? FindConn(s.cmd_conn) : nullptr;
  const bool old_open = old != nullptr && !old->dead;
  const bool takeover = s.room_id != 0 && (old_open || s.detached) && !ZVPlace_HolderBack(s.place, presented);
  if (takeover) {
    // What is meant for the member goes to the new client from now on,
    // not to the data connection of the one put out.
    if (Conn* data = FindConn(s.data_conn)) {
      data->user_id = 0;
      Kill(data, "data connection of a client whose place was taken");
    }
    s.data_conn = 0;
  }
  if (old != nullptr) {
    old->user_id = 0;
    if (takeover && old_open) {
      PutOut(old, s.user_id, ZVEndedPlace{ZVEndedPlace::How::kTakenOver, 0}, "a new room login took the place");
    } else {
      Kill(old, "replaced by a new room login");
    }
  }
  // Lines kept for a re-attach of the place he had stay for the client
  // that held it, back by a new login; any other login drops them.
  const bool back = s.room_id != 0 && ZVPlace_HolderBack(s.place, presented);
  if (!back) DropKeptChat(s, "logged in to a room anew");
  proofs.Renew(s.place, presented, s.master_host);
  c->kind = ConnKind::kCmd;
  c->user_id = s.user_id;
  s.cmd_conn = c->id;
  s.instance = c->listener - 1;
  s.detached = false;
  s.last_detect = ZVGetTickCount_C();
  // A new client knows nothing of the room yet but what comes from now on.
  s.told_news = news;
  s.listed_news = 0;
  return back;
}

void ZVMeetingServer::Impl::AnswerRoomLogin(const Session& s, Conn* c, uint32_t room_id) {
  PacketOut a(ZVSessionCmdWord(CNT_ACK_LOGINCLS, 0));
  a.U32(room_id);
  a.Port(room_port[s.instance]);
  a.Port(room_port[s.instance]);
  a.U64(PeerAddress(c->peer));
  ZVPlaceProof_Put(a, s.place.proof);
  // Nothing unsealed is taken from a member's address here.
  a.U32(kZVPlaceSealDatagrams);
  SendConn(c, a.b);
}

void ZVMeetingServer::Impl::JoinRoom(Session& s, uint32_t room_id, bool same_stay) {
  s.room_id = room_id;
  // A stay of his own, but for his client back by a new login to the
  // place it held; the whole board comes now, so nothing he missed is kept
  // for a re-attach.
  if (!same_stay || s.stay == 0) s.stay = ++stays;
  s.entered_news = ++news;
  s.entered_at = ZVGetTickCount_C();
  s.status_changes.clear();
  s.status_changes_lost = 0;
  Room& room = rooms[room_id];
  room.board.SetBounds(options.board_bounds);
  room.board_places.erase(s.user_id);
  TrimBoardLog(room);
  if (std::find(room.members.begin(), room.members.end(), s.user_id) == room.members.end()) {
    room.members.insert(std::lower_bound(room.members.begin(), room.members.end(), s.user_id), s.user_id);
  }
  ++tally.logins[s.user_id].room;
  ZVLog_Printf(0, "MeetingServer: user[%u] entered room[%u], %zu members", s.user_id, room_id, room.members.size());
  for (uint32_t other : room.members) {
    if (other != s.user_id) Tell(other, s.user_id, true);
  }
  SendBoard(s);
}

void ZVMeetingServer::Impl::NoteMasterLogin(Session& s, const Conn& c) {
  s.master_host = c.peer.sin_addr.s_addr;
  s.master_left = false;
  // An assignment of an earlier master login is not this one's: its room
  // is entered again only after this login's own room request.
  s.assigned_room = 0;
  s.assignment_pending = false;
}

void ZVMeetingServer::Impl::NoteMasterGoodbye(const Conn& c) {
  Session* s = FindSession(c.user_id);
  if (s != nullptr && s->master_conn == c.id) s->master_left = true;
}

void ZVMeetingServer::Impl::NoteAssignment(Session& s) {
  s.assignment_pending = true;
  s.assigned_at = ZVGetTickCount_C();
}

bool ZVMeetingServer::Impl::MasterLoginOpen(const Session& s) {
  const Conn* m = FindConn(s.master_conn);
  return m != nullptr && !m->dead && !s.master_left;
}

const char* ZVMeetingServer::Impl::RoomLoginRefusal(const Session& s, const sockaddr_in& from) {
  // The client logs in to the room from the host it logged in to the
  // master from, while its master connection is still open (it says
  // goodbye to the master only once the room login is answered), so
  // anything else is not his client.  The one assignment covers a master
  // connection lost in between; used once, it cannot be replayed.
  if (from.sin_addr.s_addr != s.master_host) return "not from the host of his master login";
  if (MasterLoginOpen(s)) return nullptr;
  if (!s.assignment_pending) return "his master login has ended and its assignment was used";
  if (ZVGetTickCount_C() - s.assigned_at >= options.assignment_window_ms) {
    return "his master login has ended and its assignment has expired";
  }
  return nullptr;
}

void ZVMeetingServer::Impl::AddPhantom(uint32_t room_id, uint32_t user_id, const std::string& name, int32_t type) {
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
  s.entered_news = ++news;
  s.entered_at = ZVGetTickCount_C();
  Room& room = rooms[room_id];
  if (std::find(room.members.begin(), room.members.end(), user_id) == room.members.end()) {
    room.members.insert(std::lower_bound(room.members.begin(), room.members.end(), user_id), user_id);
  }
  for (uint32_t other : room.members) {
    if (other != user_id) Tell(other, user_id, true);
  }
}

void ZVMeetingServer::Impl::LeaveRoom(Session& s, bool forget_assignment) {
  DropKeptChat(s, "left the room");
  auto it = rooms.find(s.room_id);
  if (it != rooms.end()) {
    Room& room = it->second;
    room.members.erase(std::remove(room.members.begin(), room.members.end(), s.user_id), room.members.end());
    room.board_places.erase(s.user_id);
    TrimBoardLog(room);
    // His own groups go with him; he leaves everybody else's.
    std::erase_if(room.groups, [&](const auto& g) { return g.first.owner == s.user_id; });
    for (auto& [key, members] : room.groups) members.erase(s.user_id);
    ZVLog_Printf(0, "MeetingServer: user[%u] left room[%u], %zu members", s.user_id, s.room_id, room.members.size());
    if (room.members.empty()) room.board.Empty();
    room.departures.push_back(Room::Departure{s.user_id, s.entered_at, s.entered_news, ++news, ZVGetTickCount_C()});
    if (room.departures.size() > kDeparturesKept) {
      room.departures_lost = room.departures.front().left;
      room.departures.pop_front();
    }
    for (uint32_t other : room.members) Tell(other, s.user_id, false);
    AfterLeave(room, s.room_id, s);
  }
  s.room_id = 0;
  s.detached = false;
  s.status_changes.clear();
  s.status_changes.shrink_to_fit();
  s.status_changes_lost = 0;
  s.udp_known = false;
  s.receive_transport.clear();
  s.rec.dwStatus &= ~kZVUserStatusInRoom;
  // The room login of the place used its assignment; one still pending is
  // a later master login's (another client of the account, or this one
  // logging in anew), and a place that ends meanwhile (the re-attach grace
  // over, a kick-out) takes nothing from it.
  if (forget_assignment && !s.assignment_pending) s.assigned_room = 0;
}

void ZVMeetingServer::Impl::BindData(Conn* c, const uint8_t* p, size_t n) {
  if (n < 8) return;
  if (sw.hold_data) {
    ZVLog_Printf(0, "MeetingServer: conn[%u] data connection held back unbound by switch", c->id);
    sw.held_data.emplace_back(c->id, std::vector<uint8_t>(p, p + n));
    return;
  }
  const uint32_t user_id = ZVByteReader::U32At(p, n, 4);
  Session* s = FindSession(user_id);
  if (s == nullptr || s->room_id == 0) {
    Kill(c, "data connection of a user in no room");
    return;
  }
  // The id is only a claim: the member's downstream goes to this connection.
  if (!ProvesPlace(*s, c->peer, ZVPlaceProof_At(p, n, kZVPlaceProofAfterId))) {
    Kill(c, "data connection without the proof of the member's place, or from another host than his");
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

void ZVMeetingServer::Impl::Reattach(Conn* c, const uint8_t* p, size_t n) {
  if (n < 8) return;
  const uint32_t user_id = ZVByteReader::U32At(p, n, 4);
  const uint64_t proof = ZVPlaceProof_At(p, n, kZVPlaceProofAfterId);
  Session* s = FindSession(user_id);
  if (sw.ignore_reattach) {
    ZVLog_Printf(0, "MeetingServer: re-attach of user[%u] left unanswered by switch", user_id);
    return;
  }
  if (sw.hold_reattach) {
    ZVLog_Printf(0, "MeetingServer: re-attach of user[%u] held back by switch", user_id);
    sw.held_reattaches.emplace_back(c->id, std::vector<uint8_t>(p, p + n));
    return;
  }
  uint8_t result = 0;
  const char* why = "";
  if (s != nullptr && s->room_id != 0 && sw.reattach_result >= 0 && sw.reattach_result != 1) {
    result = static_cast<uint8_t>(sw.reattach_result);
    why = " by switch";
  } else if (const std::optional<ZVEndedPlace> ended = proofs.Ended(proof)) {
    // His place went to another client of the account, or a chair put him
    // out, while he was cut off.  A plain refusal would read as a lost
    // link to his client, which then logs in again and takes the place
    // back.
    PutOut(c, user_id, *ended, "re-attach of a client whose place ended");
    return;
  } else if (s == nullptr || s->room_id == 0) {
    why = ": in no room";
  } else if (!ProvesPlace(*s, c->peer, proof)) {
    // The id is only a claim: a re-attach takes over the member's command
    // connection.
    why = ": without the proof of his place, or not from his host";
  } else {
    if (Conn* old = FindConn(s->cmd_conn); old != nullptr && old != c) {
      old->user_id = 0;
      Kill(old, "replaced by a re-attached connection");
    }
    // The client opens its data connection anew after the answer and
    // lets the old one go: nothing more is sent down it, or it would be
    // lost.  What it still carries from him is read until he closes it.
    s->data_conn = 0;
    c->kind = ConnKind::kCmd;
    c->user_id = user_id;
    s->cmd_conn = c->id;
    s->detached = false;
    s->last_detect = ZVGetTickCount_C();
    ++s->reattaches;
    ++tally.logins[user_id].reattach;
    result = 1;
  }
  ZVLog_Printf(0, "MeetingServer: re-attach of user[%u] from %s %s%s", user_id, ZVServerPeerText(c->peer).c_str(),
               result == 1 ? "accepted" : "refused", why);
  PacketOut a(ZVSessionCmdWord(CNT_MULTI_CMD, CNT_UPDATE_CMD_TCP));
  a.U8(result);
  SendConn(c, a.b);
  if (result != 1) {
    c->close_when_sent = true;
    return;
  }
  BringUpToDate(*s);
  DeliverKeptChat(*s);
}

void ZVMeetingServer::Impl::BringUpToDate(Session& s) {
  const uint32_t now = ZVGetTickCount_C();
  const auto recent = [&](uint32_t at) { return now - at < options.retell_window_ms; };
  // Everything of the room up to this news went to him.
  const uint64_t told = s.told_news;
  // When he was told of a member's stay in the room from its entry (news
  // `entered`, at tick `at`) to its departure (news `left`, 0 while it
  // lasts), if he was and it still lasted at his told news: by the entry
  // itself, after his own, or by a user list given during it.
  const auto known = [&](uint64_t entered, uint32_t at, uint64_t left) -> std::optional<uint32_t> {
    if (entered > told || (left != 0 && left <= told)) return std::nullopt;
    if (s.listed_news != 0 && s.listed_news >= entered && (left == 0 || s.listed_news < left)) return s.listed_at;
    if (entered > s.entered_news) return at;
    return std::nullopt;
  };
  Room& room = rooms[s.room_id];
  const std::vector<uint32_t> members = room.members;
  // Those who came while he was cut off, and those whose coming may still
  // have been under way when his connection broke.
  std::set<uint32_t> retold;
  for (uint32_t other : members) {
    const Session* o = other != s.user_id ? FindSession(other) : nullptr;
    if (o == nullptr) continue;
    const std::optional<uint32_t> at = known(o->entered_news, o->entered_at, 0);
    if (at && !recent(*at)) continue;
    Tell(s.user_id, other, true);
    retold.insert(other);
  }
  // Those who left while he was cut off, and those whose going may still
  // have been under way.
  std::set<uint32_t> gone;
  if (room.departures_lost > told) {
    ZVLog_Printf(0, "MeetingServer: user[%u] re-attached after departures the room no longer keeps", s.user_id);
  }
  for (const Room::Departure& d : room.departures) {
    if (std::binary_search(members.begin(), members.end(), d.user)) continue;
    const bool missed = known(d.entered, d.entered_at, d.left).has_value();
    const bool told_lately = d.left > s.entered_news && d.left <= told && recent(d.at);
    if (missed || told_lately) gone.insert(d.user);
  }
  for (uint32_t id : gone) Tell(s.user_id, id, false);
  // Status changes made while his link was down did not reach him: what
  // changed since his told news comes now, as status changes (his own
  // word's too).  Those told again above came with their word.
  int changed = 0;
  for (uint32_t id : members) {
    const Session* o = FindSession(id);
    if (o == nullptr || retold.count(id) != 0) continue;
    const uint32_t now_bits = o->rec.dwStatus;
    // A change after his told news was let go: the whole word.
    const uint32_t was = StatusAt(*o, told).value_or(~now_bits);
    for (const auto& [bits, set] : {std::pair{now_bits & ~was, uint8_t{1}}, std::pair{was & ~now_bits, uint8_t{0}}}) {
      if (bits == 0) continue;
      PacketOut f(ZVSessionCmdWord(CNT_SET_USER_STATUS, 0));
      f.U32(bits);
      f.U8(set);
      f.U32(1);
      f.U32(id);
      SendUser(s.user_id, f.b);
      ++changed;
    }
  }
  s.told_news = news;
  ZVLog_Printf(0, "MeetingServer: user[%u] re-attached: %zu present and %zu gone users told, %d status changes",
               s.user_id, retold.size(), gone.size(), changed);
  // After the room's news, as it came to the others.
  SendMissedBoard(s);
}

bool ZVMeetingServer::Impl::Reachable(const Session& s) {
  const Conn* c = FindConn(s.cmd_conn);
  return !s.detached && c != nullptr && !c->dead;
}

void ZVMeetingServer::Impl::RoomCommand(Conn* c, uint32_t word, const uint8_t* p, size_t n) {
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
      // Left by himself: a later sign-in of the account takes nothing from
      // anybody.
      ZVPlaceProofs::GiveUp(s->place);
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
        if (!MayGovern(*s)) {
          ZVLog_Printf(0, "MeetingServer: room status from user[%u] of type %d dropped", s->user_id, s->rec.nUserType);
          return;
        }
        Room& room = rooms[s->room_id];
        const uint32_t old_status = room.status;
        room.status = ZVByteReader::U32At(p, n, 16);
        RoomRightsChanged(room, old_status);
        PacketOut f(ZVSessionCmdWord(CNT_SET_CLASS_STATUS, 0));
        f.Bytes(p + 4, n - 4);
        for (uint32_t other : room.members) {
          if (other != s->user_id) SendUser(other, f.b);
        }
      }
      return;
    case kCmdNickName:
      if (n >= 44 && ZVByteReader::U32At(p, n, 8) == s->user_id) {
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
        // The group id field names the kind: -4 video, -5 voice, -6
        // screen, 0 all of them.
        const auto kind = static_cast<int32_t>(ZVByteReader::U32At(p, n, 8));
        ZVLog_Printf(0, "MeetingServer: user[%u] receives by transport %u (kind %d)", s->user_id, p[12], kind);
        s->receive_transport[kind] = p[12];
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

void ZVMeetingServer::Impl::UserList(Session& s, uint8_t d, const uint8_t* p, size_t n) {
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
    const uint32_t stamp = ZVByteReader::U32At(p, n, 12);
    const uint32_t count = ZVByteReader::U32At(p, n, 16);
    if (count > 10000 || (n - 20) / 4 < count) {
      ZVLog_Printf(0, "MeetingServer: user list request naming %u ids in %zu bytes dropped", count, n);
      return;
    }
    std::vector<const ZV_USERINFO*> recs;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = ZVByteReader::U32At(p, n, 20 + 4 * i);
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
    s.listed_news = news;
    s.listed_at = ZVGetTickCount_C();
  }
}

void ZVMeetingServer::Impl::SetUserStatus(Session& s, const uint8_t* p, size_t n) {
  if (n < 13) return;
  const uint32_t bits = ZVByteReader::U32At(p, n, 4);
  const bool set = p[8] != 0;
  const uint32_t count = ZVByteReader::U32At(p, n, 9);
  if (count > 10000 || (n - 13) / 4 < count) return;
  // A member's own bits are his to change; anyone else's only a chair's,
  // an assistant's or a special user's.
  bool names_other = false;
  for (uint32_t i = 0; i < count; ++i) names_other = names_other || ZVByteReader::U32At(p, n, 13 + 4 * i) != s.user_id;
  if (names_other && !MayGovern(s)) {
    ZVLog_Printf(0, "MeetingServer: status bits %08X for other users from user[%u] of type %d dropped", bits, s.user_id,
                 s.rec.nUserType);
    return;
  }
  // On himself a member changes only what is his to change.
  const uint32_t allowed = names_other ? bits : OwnStatusBitsAllowed(s, bits, set);
  if (allowed != bits) {
    ZVLog_Printf(0, "MeetingServer: status bits %08X (set %d) from user[%u] of type %d on himself refused",
                 bits & ~allowed, set ? 1 : 0, s.user_id, s.rec.nUserType);
    if (allowed == 0) return;
  }
  const uint64_t change = ++news;
  const uint32_t now = ZVGetTickCount_C();
  for (uint32_t i = 0; i < count; ++i) {
    Session* o = FindSession(ZVByteReader::U32At(p, n, 13 + 4 * i));
    if (o == nullptr || o->room_id != s.room_id) continue;
    const uint32_t before = o->rec.dwStatus;
    o->rec.dwStatus = set ? (o->rec.dwStatus | allowed) : (o->rec.dwStatus & ~allowed);
    if (o != &s) o->governed_rights |= allowed & kRoomRights;
    if (o->rec.dwStatus != before) NoteStatusChange(*o, change, before, now);
  }
  std::vector<uint8_t> forward(p, p + 13 + 4 * static_cast<size_t>(count));
  ZVByteWriter(forward.data() + 4, 4).PutU32(allowed);
  for (uint32_t member : rooms[s.room_id].members) {
    SendUser(member, forward);
    // What a member whose link is down misses, his re-attach brings.
    Session* m = FindSession(member);
    if (m != nullptr && Reachable(*m)) m->told_news = news;
  }
}

uint32_t ZVMeetingServer::Impl::OwnStatusBitsAllowed(const Session& s, uint32_t bits, bool set) {
  if (MayGovern(s)) return bits;
  const Room& room = rooms[s.room_id];
  // Giving a right up, or taking a ban on, is always his own affair.
  uint32_t allowed = bits & kOwnStateBits;
  if (!set) allowed |= bits & (kRoomGrants | kZVUserStatusSpeaker | kChairPowers);
  if (set) allowed |= bits & kRoomBans;
  // A room-wide right follows the room's status word, as every member's
  // client makes his own bits follow it, unless a chair decided that right
  // for him in person since.
  if ((room.status & kRoomStatusValid) != 0) {
    const uint32_t follows = (set ? room.status : ~room.status) & kRoomRights & ~s.governed_rights;
    allowed |= bits & follows;
  }
  // The speaker right is taken only in a room with no chair, assistant,
  // special user or speaker in it.
  if (set && (bits & kZVUserStatusSpeaker) != 0) {
    const bool governed = std::any_of(room.members.begin(), room.members.end(), [&](uint32_t id) {
      const Session* o = FindSession(id);
      return id != s.user_id && o != nullptr && (MayGovern(*o) || (o->rec.dwStatus & kZVUserStatusSpeaker) != 0);
    });
    if (!governed) allowed |= kZVUserStatusSpeaker;
  }
  return allowed;
}

void ZVMeetingServer::Impl::RoomRightsChanged(Room& room, uint32_t old_status) {
  const uint32_t before = (old_status & kRoomStatusValid) != 0 ? old_status : 0;
  const uint32_t changed = (before ^ room.status) & kRoomRights;
  if ((room.status & kRoomStatusValid) == 0 || changed == 0) return;
  for (uint32_t id : room.members) {
    if (Session* o = FindSession(id)) o->governed_rights &= ~changed;
  }
}

bool ZVMeetingServer::Impl::MayGovern(const Session& s) {
  const int32_t type = s.rec.nUserType;
  return type == kZVUserTypeChair || type == kZVUserTypeAssistant || type == kZVUserTypeSpecial;
}

void ZVMeetingServer::Impl::Kickout(Session& s, const uint8_t* p, size_t n) {
  if (n < 12) return;
  if (!MayGovern(s)) {
    ZVLog_Printf(0, "MeetingServer: kick-out from user[%u] of type %d refused", s.user_id, s.rec.nUserType);
    return;
  }
  const uint32_t limit = ZVByteReader::U32At(p, n, 4);
  const uint32_t count = ZVByteReader::U32At(p, n, 8);
  if (count > 10000 || (n - 12) / 4 < count) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = ZVByteReader::U32At(p, n, 12 + 4 * i);
    Session* o = FindSession(id);
    if (o == nullptr || o->room_id != s.room_id || id == s.user_id) continue;
    PacketOut k(ZVSessionCmdWord(CNT_KICKOUT, 0));
    k.U32(limit);
    SendUser(id, k.b);
    ZVLog_Printf(0, "MeetingServer: user[%u] kicked out by user[%u]", id, s.user_id);
    if (Conn* cmd = FindConn(o->cmd_conn)) cmd->close_when_sent = true;
    // His link may be down, or the notice lost with it: his client's
    // re-attach or automatic room login is told the same when it comes.
    proofs.Kick(o->place, limit);
    LeaveRoom(*o, true);
  }
}

void ZVMeetingServer::Impl::PutOut(Conn* c, uint32_t user_id, const ZVEndedPlace& ended, const char* why) {
  // A takeover is marked in the parameter, which only the server sets: the
  // reason field is where a chair's kick-out carries his limit time.
  const bool taken = ended.how == ZVEndedPlace::How::kTakenOver;
  PacketOut k(ZVSessionCmdWord(CNT_KICKOUT, taken ? kZVKickoutTakenOver : 0));
  k.U32(taken ? kZVKickoutSignedInElsewhere : ended.limit);
  SendConn(c, k.b);
  c->close_when_sent = true;
  ZVLog_Printf(0, "MeetingServer: conn[%u] of user[%u] put out (%s: %s)", c->id, user_id,
               taken ? "signed in elsewhere" : "kicked out by a chair", why);
}

bool ZVMeetingServer::Impl::ProvesPlace(const Session& s, const sockaddr_in& from, uint64_t proof) {
  return s.room_id != 0 && ZVPlace_Proves(s.place, from, proof);
}

void ZVMeetingServer::Impl::Periodic() {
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
