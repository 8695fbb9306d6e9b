// The local meeting server's relays: relay groups and the distribution of
// relayed packets and in-room data to the members.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/protocol/ZVChatWire.h"
#include "av_com/protocol/ZVPlaceProof.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

namespace {

// Whiteboard records travel on channel 1 as sub-command 0; a status list of
// them is sub-command 2.
constexpr int kBoardChannel = 1;
constexpr uint8_t kBoardRecord = 0;
constexpr uint8_t kBoardList = 2;
constexpr uint32_t kBoardListWord = ZVMakeCmdWord(2, 2, kZVKindData, 1, 2);
// A board larger than one packet goes to the joiner as several lists in a
// row; the client applies each list's records as it applies a drawn
// record, so the lists add up.
constexpr size_t kBoardListMaxBytes = ZVMeetingServer::Impl::kMaxPackedPacket;
static_assert(kBoardListMaxBytes < ZVMeetingServer::Impl::kBoardMaxBytes,
              "one list would do: the board is smaller than a packet");

// The in-room data channel a packet carries (its own, or the inner word's
// of a relay), or -1.
int DataChannel(const uint8_t* p, size_t n) {
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  const uint8_t kind = ZVCmdWord_Kind(word);
  if (kind == kZVKindData) return ZVCmdWord_Command(word);
  if ((kind == kZVKindUserRelay || kind == kZVKindGroupRelay) && n >= 16) {
    const uint32_t inner = ZVByteReader::U32At(p, n, 12);
    if (ZVCmdWord_Kind(inner) == kZVKindData) return ZVCmdWord_Command(inner);
  }
  return -1;
}

void LogBoardCounts(uint32_t room_id, uint64_t repeats, uint64_t refused, uint64_t not_kept) {
  if (not_kept > 0) {
    ZVLog_Printf(0,
                 "MeetingServer: room[%u] %llu board records relayed and not kept for joiners: past their member's "
                 "share of the board",
                 room_id, static_cast<unsigned long long>(not_kept));
  }
  if (repeats > 0) {
    ZVLog_Printf(0, "MeetingServer: room[%u] %llu board graphs sent again that the board holds; not kept, not relayed",
                 room_id, static_cast<unsigned long long>(repeats));
  }
  if (refused > 0) {
    ZVLog_Printf(0,
                 "MeetingServer: room[%u] %llu board records refused: they spoke for another member, took off what "
                 "their sender may not, or brought back a graph taken off",
                 room_id, static_cast<unsigned long long>(refused));
  }
}

// A status list of the records: a count, each behind its length, a
// closing word (which a list of graphs nobody holds fills with the member
// who gave them back, whose share they count in).
void PutList(ZVByteAppender& a, const std::vector<const std::vector<uint8_t>*>& records, uint32_t closing = 0) {
  a.U32(static_cast<uint32_t>(records.size()));
  for (const std::vector<uint8_t>* r : records) a.U32(static_cast<uint32_t>(r->size())).Bytes(*r);
  a.U32(closing);
}

// Deletes in the server's own name (source 0): its receivers ask no
// member's right, the board judged them when they came.  As many lists as
// they take, each at most one packet.
std::vector<std::vector<uint8_t>> ServerLists(const std::vector<const std::vector<uint8_t>*>& records) {
  std::vector<std::vector<uint8_t>> lists;
  for (size_t first = 0; first < records.size();) {
    size_t end = first;
    size_t bytes = ZVMeetingServer::Impl::kBoardListFrame;
    while (end < records.size() && bytes + 4 + records[end]->size() <= kBoardListMaxBytes)
      bytes += 4 + records[end++]->size();
    if (end == first) end = first + 1;  // none is that large: a thousand pairs a record
    ZVMeetingServer::Impl::PacketOut a(kBoardListWord);
    a.U32(0);
    PutList(a, std::vector<const std::vector<uint8_t>*>(records.begin() + static_cast<ptrdiff_t>(first),
                                                        records.begin() + static_cast<ptrdiff_t>(end)));
    lists.push_back(std::move(a.b));
    first = end;
  }
  return lists;
}

std::vector<const std::vector<uint8_t>*> Views(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<const std::vector<uint8_t>*> out;
  out.reserve(records.size());
  for (const std::vector<uint8_t>& r : records) out.push_back(&r);
  return out;
}

}  // namespace

std::set<uint32_t>* ZVMeetingServer::Impl::FindGroup(Room& room, uint32_t user_id, uint32_t gid) {
  auto it = room.groups.find(GroupKey{user_id, gid});
  if (it == room.groups.end()) it = room.groups.find(GroupKey{0, gid});
  return it == room.groups.end() ? nullptr : &it->second;
}

void ZVMeetingServer::Impl::RelayGroupCommand(Session& s, uint8_t cmd, const uint8_t* p, size_t n) {
  if (n < 8 || s.room_id == 0) return;
  Room& room = rooms[s.room_id];
  const uint32_t gid = ZVByteReader::U32At(p, n, 4);
  const uint32_t count = n >= 12 ? ZVByteReader::U32At(p, n, 8) : 0;
  if (count > 10000 || (n - std::min<size_t>(n, 12)) / 4 < count) {
    ZVLog_Printf(0, "MeetingServer: group command naming %u ids in %zu bytes dropped", count, n);
    return;
  }
  std::vector<uint32_t> ids(count);
  for (uint32_t i = 0; i < count; ++i) ids[i] = ZVByteReader::U32At(p, n, 12 + 4 * i);

  // A group made with CNT_CREATE_GROUP is its creator's: two members may
  // cast under the same id.  Adds, removals and deletion act on the
  // sender's own group of that id, else on the room's shared one.
  const GroupKey own{s.user_id, gid};
  const GroupKey shared{0, gid};
  auto it = room.groups.find(own);
  if (cmd == CNT_CREATE_GROUP) {
    room.groups[own] = std::set<uint32_t>(ids.begin(), ids.end());
    it = room.groups.find(own);
  } else {
    if (it == room.groups.end()) it = room.groups.find(shared);
    if (cmd == CNT_DELETE_GROUP) {
      if (it != room.groups.end()) {
        ZVLog_Printf(0, "MeetingServer: room[%u] group[%u] of owner[%u] deleted by user[%u]", s.room_id, gid,
                     it->first.owner, s.user_id);
        room.groups.erase(it);
      }
      return;
    }
    if (it == room.groups.end()) {
      if (cmd == CNT_DEL_GROUP_MEMBER) return;
      it = room.groups.emplace(shared, std::set<uint32_t>{}).first;
    }
    for (uint32_t id : ids) {
      if (cmd == CNT_DEL_GROUP_MEMBER) {
        it->second.erase(id);
      } else {
        it->second.insert(id);
      }
    }
  }
  ZVLog_Printf(0, "MeetingServer: room[%u] group[%u] of owner[%u] has %zu members", s.room_id, gid, it->first.owner,
               it->second.size());
}

std::optional<uint8_t> ZVMeetingServer::Impl::ChosenTransport(const Session& o, const uint8_t* p, size_t n) const {
  const int channel = DataChannel(p, n);
  int32_t kind = 0;
  if (channel == 2 || channel == 80) {
    kind = kKindVideo;
  } else if (channel == 3) {
    kind = kKindAudio;
  } else if (channel == 5) {
    kind = kKindScreen;
  } else {
    return std::nullopt;
  }
  auto it = o.receive_transport.find(kind);
  if (it == o.receive_transport.end()) it = o.receive_transport.find(0);
  if (it == o.receive_transport.end()) return std::nullopt;
  return it->second;
}

bool ZVMeetingServer::Impl::Deliver(const Session& o, const std::vector<uint8_t>& packet, bool by_udp) {
  // The member's notice for this kind of data decides; without one, data
  // goes back the way it came.
  const std::optional<uint8_t> chosen = ChosenTransport(o, packet.data(), packet.size());
  const bool udp = chosen ? *chosen == 1 : by_udp;
  if (udp && o.udp_known) {
    SendUdp(o.instance, o.udp, packet, o.user_id);
    return true;
  }
  // A receiver past the relay mark is his own problem: what the sender
  // sends him past his share is dropped, as datagrams may be.
  if (!Admits(UserConn(o, true), charged, packet.size())) {
    NoteDropped(o.user_id, charged);
    return false;
  }
  SendUser(o.user_id, packet, true);
  return true;
}

void ZVMeetingServer::Impl::Relay(uint32_t sender, const uint8_t* p, size_t n, bool by_udp) {
  Session* s = FindSession(sender);
  if (s == nullptr || s->room_id == 0) return;
  // What this makes the server send is the sender's traffic, also when it
  // came by UDP.
  const uint32_t charged_before = charged;
  charged = sender;
  struct Restore {
    uint32_t& charged;
    uint32_t before;
    ~Restore() { charged = before; }
  } restore{charged, charged_before};
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  const uint8_t kind = ZVCmdWord_Kind(word);
  Room& room = rooms[s->room_id];
  std::vector<uint32_t> to;
  if (kind == kZVKindData) {
    if (n < kZVDirectHeadSize || ZVByteReader::U32At(p, n, 4) != sender) {
      ZVLog_Printf(0, "MeetingServer: room data naming another sender than user[%u] dropped", sender);
      return;
    }
    to = room.members;
  } else {
    if (n < kZVUserHeadSize || ZVByteReader::U32At(p, n, 8) != sender || ZVByteReader::U32At(p, n, 16) != sender) {
      ZVLog_Printf(0, "MeetingServer: relay naming another sender than user[%u] dropped", sender);
      return;
    }
    const uint32_t dest = ZVByteReader::U32At(p, n, 4);
    if (kind == kZVKindUserRelay) {
      to.push_back(dest);
    } else if (dest == kZVRelayWholeRoom || dest == kAudioGroup) {
      to = room.members;
    } else if (const std::set<uint32_t>* g = FindGroup(room, sender, dest)) {
      to.assign(g->begin(), g->end());
    } else {
      ZVLog_Printf(0, "MeetingServer: relay to unknown group[%u] dropped", dest);
      return;
    }
  }
  // A member's packer may send more than ours can pack for one receiver (a
  // larger MTU); passed on, such a packet would close every receiver's
  // connection, so it goes to nobody.
  if (n > kMaxPackedPacket) {
    ZVLog_Printf(0, "MeetingServer: relay of %zu bytes from user[%u] larger than one packet to a member; dropped", n,
                 sender);
    return;
  }
  if (IsBoardPacket(p, n)) {
    for (std::vector<uint8_t>& packet : JudgeBoardPacket(room, *s, p, n)) {
      const uint64_t number = room.board_next++;
      // Kept whenever a member holds a place in the log, so it has no gap
      // (the sender's own, which the log never gives him, included).
      bool owed = !room.board_places.empty();
      for (uint32_t id : to) {
        if (id == sender) continue;
        Session* o = FindSession(id);
        if (o == nullptr || o->room_id != s->room_id) continue;
        if (!DeliverBoard(room, *o, packet, number)) owed = true;
      }
      if (owed) LogBoard(room, number, sender, std::move(packet));
    }
    return;
  }
  std::vector<uint8_t> packet(p, p + n);
  if (DataChannel(p, n) == kZVChatChannel) {
    RelayChat(*s, to, kind == kZVKindUserRelay, std::move(packet),
              kind == kZVKindData ? kZVDirectHeadSize : kZVUserHeadSize, by_udp);
    return;
  }
  for (uint32_t id : to) {
    if (id == sender) continue;
    const Session* o = FindSession(id);
    if (o == nullptr || o->room_id != s->room_id) continue;
    Deliver(*o, packet, by_udp);
  }
}

ZVMeetingServerBoard::Member ZVMeetingServer::Impl::BoardMember(const Session& s) const {
  constexpr uint64_t kAccount = uint64_t{1} << 63;
  constexpr uint64_t kGuest = uint64_t{1} << 62;
  ZVMeetingServerBoard::Member m;
  m.id = s.user_id;
  // A guest's id is given once in the server's life: what he draws is his
  // id's, however often he leaves and enters again (one share of the
  // board).  After a return another may have it, so what a guest gives
  // back is nobody's (keeps_id).  An account's id is its own.
  m.keeps_id = !s.guest;
  m.holder = (s.guest ? kGuest : kAccount) | s.user_id;
  const int32_t type = s.rec.nUserType;
  if (type == kZVUserTypeChair || type == kZVUserTypeAssistant || type == kZVUserTypeSpecial) {
    m.erase = ZVMeetingServerBoard::Erase::kAny;
  } else if ((s.rec.dwStatus & (kWhiteboardRight | kZVUserStatusSpeaker)) != 0) {
    m.erase = ZVMeetingServerBoard::Erase::kOwn;
  }
  return m;
}

bool ZVMeetingServer::Impl::IsBoardPacket(const uint8_t* p, size_t n) {
  if (DataChannel(p, n) != kBoardChannel) return false;
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  const uint8_t kind = ZVCmdWord_Kind(word);
  // Only what goes to the whole room is the room's board.
  const bool direct = kind == kZVKindData;
  if (!direct && (kind != kZVKindGroupRelay || ZVByteReader::U32At(p, n, 4) != kZVRelayWholeRoom)) return false;
  const uint8_t sub_command = ZVCmdWord_Param(direct ? word : ZVByteReader::U32At(p, n, 12));
  return (sub_command == kBoardRecord || sub_command == kBoardList) &&
         n > (direct ? kZVDirectHeadSize : kZVGroupHeadSize);
}

std::vector<std::vector<uint8_t>> ZVMeetingServer::Impl::JudgeBoardPacket(Room& room, const Session& s,
                                                                          const uint8_t* p, size_t n) {
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  const bool direct = ZVCmdWord_Kind(word) == kZVKindData;
  const uint8_t sub_command = ZVCmdWord_Param(direct ? word : ZVByteReader::U32At(p, n, 12));
  const size_t head = direct ? kZVDirectHeadSize : kZVGroupHeadSize;
  const ZVMeetingServerBoard::Member from = BoardMember(s);
  std::vector<std::vector<uint8_t>> packets;
  ZVMeetingServerBoard::Relayed judged;
  if (sub_command == kBoardRecord) {
    judged = room.board.Drawn(from, p + head, n - head);
    if (judged.unchanged) {
      packets.emplace_back(p, p + n);
    } else if (!judged.his.empty()) {
      std::vector<uint8_t> rewritten(p, p + head);
      rewritten.insert(rewritten.end(), judged.his.front().begin(), judged.his.front().end());
      packets.push_back(std::move(rewritten));
    }
  } else {
    // A list (a member's board given back): a count, each record behind
    // its length, a closing word.  Its receivers apply it up to an entry
    // that overruns it, and so the board takes it up to there.
    ZVByteReader r(p + head, n - head);
    const uint32_t count = r.GetU32();
    std::vector<ZVMeetingServerBoard::RecordView> records;
    records.reserve(std::min<size_t>(count, r.Remaining() / 4));
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
      const uint32_t length = r.GetU32();
      const uint8_t* record = r.GetView(length);
      if (r.Ok()) records.emplace_back(record, length);
    }
    if (!r.Ok()) {
      ZVLog_Printf(0, "MeetingServer: room[%u] board list of %u records in %zu bytes ends after %zu", s.room_id, count,
                   n - head, records.size());
    }
    judged = room.board.GivenBack(from, records);
    if (!judged.his.empty()) {
      // His own, as he sent them: from him.
      PacketOut relayed(word);
      relayed.Bytes(p + 4, head - 4);
      PutList(relayed, Views(judged.his));
      packets.push_back(std::move(relayed.b));
    }
    if (!judged.nobodys.empty()) {
      // Graphs given back that are nobody's: from no member, so no
      // member's board holds them for him; they count in the giver's
      // share, whatever owners they name.
      PacketOut nobodys(kBoardListWord);
      nobodys.U32(kBoardNobody);
      PutList(nobodys, Views(judged.nobodys), s.user_id);
      packets.push_back(std::move(nobodys.b));
    }
  }
  for (std::vector<uint8_t>& list : ServerLists(Views(judged.gone))) packets.push_back(std::move(list));
  // What he gave back that went while he was away goes from his board
  // too, so his next give-back does not name it again.
  for (const std::vector<uint8_t>& list : ServerLists(Views(judged.gone_to_sender))) SendUser(s.user_id, list, false);
  NoteBoardCounts(room, s.room_id, judged);
  const uint32_t now = ZVGetTickCount_C();
  while (!room.recent_erasures.empty() && (now - room.recent_erasures.front().at > SilentLinkWindowMs() ||
                                           room.recent_erasures.size() >= kRecentErasures)) {
    room.recent_erasures.pop_front();
  }
  for (std::vector<uint8_t>& record : judged.erased) room.recent_erasures.push_back({now, std::move(record)});
  return packets;
}

void ZVMeetingServer::Impl::NoteBoardCounts(Room& room, uint32_t room_id, const ZVMeetingServerBoard::Relayed& judged) {
  const auto window = std::chrono::milliseconds(options.board_repeat_log_window_ms);
  // Each record goes through its count's window: told as one count once
  // the window has closed, never a line each.
  const auto told = [&](std::optional<ZVServerLogRate>& rate, uint64_t n) {
    uint64_t out = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (!rate) rate.emplace(0, window);
      out += rate->Admit(ZVServerLogRate::Clock::now()).suppressed;
    }
    return out;
  };
  const uint64_t repeats = told(room.board_repeats, judged.repeats);
  const uint64_t refused = told(room.board_refusals, judged.refused);
  const uint64_t not_kept = told(room.board_not_kept, judged.not_kept);
  LogBoardCounts(room_id, repeats, refused, not_kept);
}

void ZVMeetingServer::Impl::FlushBoardRepeats() {
  const auto now = ZVServerLogRate::Clock::now();
  for (auto& [id, room] : rooms) {
    const uint64_t repeats = room.board_repeats ? room.board_repeats->Flush(now) : 0;
    const uint64_t refused = room.board_refusals ? room.board_refusals->Flush(now) : 0;
    const uint64_t not_kept = room.board_not_kept ? room.board_not_kept->Flush(now) : 0;
    LogBoardCounts(id, repeats, refused, not_kept);
  }
}

void ZVMeetingServer::Impl::SendBoard(const Session& s) {
  const auto it = rooms.find(s.room_id);
  if (it == rooms.end()) return;
  const Room& room = it->second;
  // Behind the graphs, the keys the room took off, as the server's
  // deletes: a joiner learns what went before he came, and names it as
  // gone in his give-back after a server's return that forgot it, should a
  // member who was away give it back then.
  const std::vector<std::vector<uint8_t>> taken = room.board.TakenOffDeletes();
  if (room.board.Records() == 0 && taken.empty()) return;
  // Whose each graph is: the members in the room by what they hold.
  std::map<uint64_t, uint32_t> present;
  for (uint32_t id : room.members) {
    const Session* o = FindSession(id);
    if (o != nullptr && o->room_id == s.room_id) present[BoardMember(*o).holder] = id;
  }
  const std::vector<ZVMeetingServerBoard::Run> runs = room.board.Runs([&present](uint64_t holder) {
    const auto found = present.find(holder);
    return found == present.end() ? 0u : found->second;
  });
  // In-room data from the member each run is kept for (kBoardNobody for
  // graphs nobody holds): a count, each record behind its length, and a
  // closing word (for graphs nobody holds, the member they count for); as
  // many lists as a run needs, each at most what one packet carries, the
  // records in the order they were drawn.
  size_t lists = 0;
  size_t records = 0;
  std::vector<std::vector<uint8_t>> pending;
  const auto flush = [&](const ZVMeetingServerBoard::Run& run) {
    if (pending.empty()) return;
    PacketOut a(kBoardListWord);
    a.U32(run.source);
    PutList(a, Views(pending), run.giver);
    SendUser(s.user_id, a.b);
    ++lists;
    records += pending.size();
    pending.clear();
  };
  std::vector<std::vector<uint8_t>> parts;
  for (const ZVMeetingServerBoard::Run& run : runs) {
    size_t bytes = kBoardListFrame;
    for (size_t entry : run.entries) {
      parts.clear();
      room.board.RecordsOf(entry, &parts);
      for (std::vector<uint8_t>& part : parts) {
        if (kBoardListFrame + 4 + part.size() > kBoardListMaxBytes) continue;  // the board keeps none such
        if (bytes + 4 + part.size() > kBoardListMaxBytes) {
          flush(run);
          bytes = kBoardListFrame;
        }
        bytes += 4 + part.size();
        pending.push_back(std::move(part));
      }
    }
    flush(run);
  }
  for (const std::vector<uint8_t>& list : ServerLists(Views(taken))) {
    SendUser(s.user_id, list);
    ++lists;
  }
  ZVLog_Printf(0, "MeetingServer: room[%u] board of %zu records (%zu bytes kept) sent to user[%u] in %zu lists",
               s.room_id, records, room.board.Usage().bytes, s.user_id, lists);
}

bool ZVMeetingServer::Impl::DeliverBoard(Room& room, Session& o, const std::vector<uint8_t>& packet, uint64_t number) {
  // Owed earlier packets, he is given this one after them.
  if (room.board_places.count(o.user_id) != 0) return false;
  if (!Reachable(o)) {
    room.board_places.emplace(o.user_id, number);
    return false;
  }
  if (!Admits(FindConn(o.cmd_conn), charged, packet.size())) {
    NoteDropped(o.user_id, charged);
    room.board_places.emplace(o.user_id, number);
    return false;
  }
  SendUser(o.user_id, packet, false);
  return true;
}

void ZVMeetingServer::Impl::LogBoard(Room& room, uint64_t number, uint32_t from, std::vector<uint8_t> packet) {
  room.board_log_bytes += packet.size();
  room.board_log.push_back(
      Room::BoardPacket{number, from, std::make_shared<const std::vector<uint8_t>>(std::move(packet))});
  TrimBoardLog(room);
}

void ZVMeetingServer::Impl::TrimBoardLog(Room& room) {
  uint64_t needed = room.board_next;
  for (const auto& [id, from] : room.board_places) needed = std::min(needed, from);
  while (!room.board_log.empty() &&
         (room.board_log.front().number < needed || room.board_log_bytes > kMissedBoardBytes)) {
    room.board_log_bytes -= room.board_log.front().packet->size();
    room.board_log.pop_front();
  }
}

void ZVMeetingServer::Impl::GiveOwedBoard(Session& s) {
  const auto r = rooms.find(s.room_id);
  if (r == rooms.end()) return;
  Room& room = r->second;
  const auto place = room.board_places.find(s.user_id);
  if (place == room.board_places.end()) return;
  const uint64_t from = place->second;
  // The log no longer reaches back to his place: what he missed is more
  // than the room keeps for members owed it, and the board as a joiner
  // gets it brings him up to date instead.
  const bool lost = room.board_log.empty() ? from < room.board_next : from < room.board_log.front().number;
  if (lost) {
    room.board_places.erase(place);
    ZVLog_Printf(0, "MeetingServer: user[%u] missed more of the board than room[%u] keeps; it is sent to him whole",
                 s.user_id, s.room_id);
    SendBoard(s);
    TrimBoardLog(room);
    return;
  }
  const Conn* c = FindConn(s.cmd_conn);
  size_t given = 0;
  auto it = std::lower_bound(room.board_log.begin(), room.board_log.end(), from,
                             [](const Room::BoardPacket& p, uint64_t number) { return p.number < number; });
  for (; it != room.board_log.end(); ++it) {
    // As far as his mark allows: the rest waits until he has caught up
    // again.
    if (c == nullptr || c->dead || c->Queued() > kRelayMark) {
      place->second = it->number;
      if (given > 0) TrimBoardLog(room);
      return;
    }
    if (it->from == s.user_id) continue;
    SendUser(s.user_id, *it->packet, false);
    ++given;
  }
  room.board_places.erase(place);
  TrimBoardLog(room);
  if (given > 0) ZVLog_Printf(0, "MeetingServer: user[%u] given the %zu board packets he was owed", s.user_id, given);
}

uint32_t ZVMeetingServer::Impl::SilentLinkWindowMs() const {
  return 2 * fixture.link_interval_ms + fixture.reattach_grace_ms + 2000;
}

void ZVMeetingServer::Impl::SendMissedBoard(Session& s) {
  GiveOwedBoard(s);
  std::vector<const std::vector<uint8_t>*> erased;
  const uint32_t now = ZVGetTickCount_C();
  if (const auto room = rooms.find(s.room_id); room != rooms.end()) {
    for (const Room::Erased& e : room->second.recent_erasures) {
      if (now - e.at <= SilentLinkWindowMs()) erased.push_back(&e.record);
    }
  }
  for (const std::vector<uint8_t>& list : ServerLists(erased)) SendUser(s.user_id, list, false);
  if (!erased.empty()) {
    ZVLog_Printf(0, "MeetingServer: user[%u] re-attached: %zu deletes of the last %u ms sent again", s.user_id,
                 erased.size(), SilentLinkWindowMs());
  }
}

void ZVMeetingServer::Impl::AdoptSendConn(Conn* c, const uint8_t* p, size_t n) {
  // The ids in a packet are only claims, and in-room data or a relay
  // carries nothing else: such a connection opens with the data link's
  // heartbeat, which names the member and carries the proof of his place.
  if (ZVCmdWord_Kind(ZVByteReader::U32At(p, n, 0)) != kZVKindCommand) {
    Kill(c, "in-room data before the proof of a member's place");
    return;
  }
  if (n < 8) {
    Kill(c, "first packet too short to name its sender");
    return;
  }
  const uint32_t sender = ZVByteReader::U32At(p, n, 4);
  const Session* s = FindSession(sender);
  const Conn* cmd = s != nullptr ? FindConn(s->cmd_conn) : nullptr;
  if (s == nullptr || cmd == nullptr || cmd->dead ||
      !ProvesPlace(*s, c->peer, ZVPlaceProof_At(p, n, kZVPlaceProofAfterId))) {
    Kill(c, "a connection without the proof of a member's place");
    return;
  }
  c->kind = ConnKind::kSend;
  c->user_id = sender;
  ZVLog_Printf(0, "MeetingServer: conn[%u] carries the in-room data of user[%u]", c->id, sender);
}

bool ZVMeetingServer::Impl::Inject(uint32_t user_id, const std::vector<uint8_t>& packet, ZVServerTransport transport,
                                   bool prefer_data) {
  const Session* s = FindSession(user_id);
  if (s == nullptr || packet.size() < 4) return false;
  if (transport == ZVServerTransport::kUdp) {
    if (!s->udp_known) {
      ZVLog_Printf(0, "MeetingServer: no UDP address of user[%u] to inject to", user_id);
      return false;
    }
    SendUdp(s->instance, s->udp, packet, user_id);
    return true;
  }
  const Conn* c = FindConn(prefer_data && s->data_conn != 0 ? s->data_conn : s->cmd_conn);
  if (c == nullptr || c->dead) {
    ZVLog_Printf(0, "MeetingServer: no connection of user[%u] to inject to", user_id);
    return false;
  }
  SendUser(user_id, packet, prefer_data);
  return true;
}
