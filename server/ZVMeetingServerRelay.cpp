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
// The most a room keeps of its board (each record counted with its length
// word): whoever enters is sent all of it.
constexpr size_t kBoardMaxBytes = kZVMaxSessionPacket - 64;
// The largest packet the server's packer sends to a member: at most
// kZVMaxFragments fragments, each the MTU less the fragment header.
constexpr size_t kMaxPackedPacket =
    static_cast<size_t>(kZVMaxFragments) * static_cast<size_t>(ZVMeetingServer::Impl::kMtu - kZVFragmentHeader);
// A status list: word, source, count, the records each behind its length,
// a closing word.
constexpr size_t kBoardListFrame = 4 + 4 + 4 + 4;
// A board larger than one packet goes to the joiner as several lists in a
// row; the client applies each list's records as it applies a drawn
// record, so the lists add up.
constexpr size_t kBoardListMaxBytes = kMaxPackedPacket;
static_assert(kBoardListMaxBytes < kBoardMaxBytes, "one list would do: the board is smaller than a packet");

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

// Whether a board record draws a graph (a control record, a page change
// or the pointer does not).  Its header: page, owner, sequence, type, and
// with type 0xFFFF the document and the real type.  A control record may
// rightly come twice (a page cleared, drawn on and cleared again) and the
// pointer may come back to where it was, so only graphs are told apart
// from one sent again.
bool IsBoardGraph(const uint8_t* record, size_t n) {
  constexpr uint32_t kExtended = 0xFFFF;
  constexpr uint32_t kDelete = 9, kClear = 11, kPageChange = 14, kPointer = 19;
  if (n < 16) return false;
  uint32_t type = ZVByteReader::U32At(record, n, 12);
  if (type == kExtended) {
    if (n < 24) return false;
    type = ZVByteReader::U32At(record, n, 20);
  }
  return type != kDelete && type != kClear && type != kPageChange && type != kPointer;
}

void LogBoardRepeats(uint32_t room_id, uint64_t count) {
  ZVLog_Printf(0, "MeetingServer: room[%u] %llu board graphs sent again that the board holds; not kept, not relayed",
               room_id, static_cast<unsigned long long>(count));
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

void ZVMeetingServer::Impl::Deliver(const Session& o, const std::vector<uint8_t>& packet, bool by_udp) {
  // The member's notice for this kind of data decides; without one, data
  // goes back the way it came.
  const std::optional<uint8_t> chosen = ChosenTransport(o, packet.data(), packet.size());
  const bool udp = chosen ? *chosen == 1 : by_udp;
  if (udp && o.udp_known) {
    SendUdp(o.instance, o.udp, packet, o.user_id);
    return;
  }
  // A datagram's sender cannot be held back: what he sends for a member
  // past the relay mark is lost, as datagrams may be.
  const Conn* c = by_udp ? UserConn(o, true) : nullptr;
  if (c != nullptr && c->Queued() > kRelayMark) {
    if (++udp_relays_dropped % 1000 == 1) {
      ZVLog_Printf(0, "MeetingServer: relay by UDP for user[%u] past the relay mark dropped (%llu so far)", o.user_id,
                   static_cast<unsigned long long>(udp_relays_dropped));
    }
    return;
  }
  SendUser(o.user_id, packet, true);
}

void ZVMeetingServer::Impl::Relay(uint32_t sender, const uint8_t* p, size_t n, bool by_udp) {
  Session* s = FindSession(sender);
  if (s == nullptr || s->room_id == 0) return;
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
  std::vector<uint8_t> packet(p, p + n);
  if (DataChannel(p, n) == kZVChatChannel) {
    RelayChat(*s, to, kind == kZVKindUserRelay, std::move(packet),
              kind == kZVKindData ? kZVDirectHeadSize : kZVUserHeadSize, by_udp);
    return;
  }
  if (!KeepBoardRecords(room, s->room_id, &packet)) return;
  for (uint32_t id : to) {
    if (id == sender) continue;
    const Session* o = FindSession(id);
    if (o == nullptr || o->room_id != s->room_id) continue;
    Deliver(*o, packet, by_udp);
  }
}

bool ZVMeetingServer::Impl::KeepBoardRecords(Room& room, uint32_t room_id, std::vector<uint8_t>* packet) {
  const uint8_t* p = packet->data();
  const size_t n = packet->size();
  if (DataChannel(p, n) != kBoardChannel) return true;
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  const uint8_t kind = ZVCmdWord_Kind(word);
  // Only what goes to the whole room is the room's board.
  const bool direct = kind == kZVKindData;
  if (!direct && (kind != kZVKindGroupRelay || ZVByteReader::U32At(p, n, 4) != kZVRelayWholeRoom)) return true;
  const uint32_t inner = direct ? word : ZVByteReader::U32At(p, n, 12);
  const uint8_t sub_command = ZVCmdWord_Param(inner);
  if (sub_command != kBoardRecord && sub_command != kBoardList) return true;
  const size_t head = direct ? kZVDirectHeadSize : kZVGroupHeadSize;
  if (n <= head) return true;
  if (sub_command == kBoardRecord) return KeepBoardRecord(room, room_id, p + head, n - head);

  // A list: a count, each record behind its length, a closing word.  What
  // the board holds already goes out of it; the rest is kept and relayed
  // as a list of its own.  Its receivers apply it up to an entry that
  // overruns it, and so the board keeps it up to there.
  ZVByteReader r(p + head, n - head);
  const uint32_t count = r.GetU32();
  std::vector<std::pair<const uint8_t*, uint32_t>> records;
  records.reserve(std::min<size_t>(count, r.Remaining() / 4));
  for (uint32_t i = 0; i < count && r.Ok(); ++i) {
    const uint32_t length = r.GetU32();
    const uint8_t* record = r.GetView(length);
    if (r.Ok()) records.emplace_back(record, length);
  }
  if (!r.Ok()) {
    ZVLog_Printf(0, "MeetingServer: room[%u] board list of %u records in %zu bytes ends after %zu", room_id, count,
                 n - head, records.size());
  }
  ZVByteAppender entries;
  uint32_t kept = 0;
  for (const auto& [record, length] : records) {
    if (!KeepBoardRecord(room, room_id, record, length)) continue;
    entries.U32(length).Bytes(record, length);
    ++kept;
  }
  if (kept == 0) return false;
  if (kept == records.size()) return true;
  PacketOut relayed(word);
  relayed.Bytes(p + 4, head - 4);
  relayed.U32(kept).Bytes(entries.b).U32(0);
  *packet = std::move(relayed.b);
  return true;
}

bool ZVMeetingServer::Impl::KeepBoardRecord(Room& room, uint32_t room_id, const uint8_t* record, size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(record), length);
  const bool graph = IsBoardGraph(record, length);
  if (graph && room.board_graphs.contains(text)) {
    if (!room.board_repeats) {
      room.board_repeats.emplace(0, std::chrono::milliseconds(options.board_repeat_log_window_ms));
    }
    const ZVServerLogRate::Verdict v = room.board_repeats->Admit(ZVServerLogRate::Clock::now());
    if (v.suppressed > 0) LogBoardRepeats(room_id, v.suppressed);
    return false;
  }
  // Each record must fit a list of its own: one that could never be sent
  // to a joiner is not kept.
  if (length + 4 + kBoardListFrame > kBoardListMaxBytes) {
    ZVLog_Printf(0, "MeetingServer: room[%u] board record of %zu bytes larger than a list; not kept", room_id, length);
    return true;
  }
  if (room.board_bytes + length + 8 > kBoardMaxBytes) {
    ZVLog_Printf(0, "MeetingServer: room[%u] board full (%zu bytes); record of %zu bytes not kept", room_id,
                 room.board_bytes, length);
    return true;
  }
  const std::vector<uint8_t>& kept = room.board.emplace_back(record, record + length);
  room.board_bytes += length + 4;
  if (graph) room.board_graphs.emplace(reinterpret_cast<const char*>(kept.data()), kept.size());
  return true;
}

void ZVMeetingServer::Impl::FlushBoardRepeats() {
  const auto now = ZVServerLogRate::Clock::now();
  for (auto& [id, room] : rooms) {
    if (!room.board_repeats) continue;
    if (const uint64_t count = room.board_repeats->Flush(now)) LogBoardRepeats(id, count);
  }
}

void ZVMeetingServer::Impl::SendBoard(const Session& s) {
  const auto it = rooms.find(s.room_id);
  if (it == rooms.end() || it->second.board.empty()) return;
  const Room& room = it->second;
  const std::vector<std::vector<uint8_t>>& board = room.board;
  // In-room data from no member (source 0): a count, each record behind
  // its length, and a closing word the receiver reads and does not use; as
  // many lists as the board needs, each at most what one packet carries,
  // the records in the order they were drawn.
  size_t lists = 0;
  size_t first = 0;
  while (first < board.size()) {
    size_t end = first;
    size_t bytes = kBoardListFrame;
    while (end < board.size() && bytes + 4 + board[end].size() <= kBoardListMaxBytes) {
      bytes += 4 + board[end].size();
      ++end;
    }
    if (end == first) {
      // KeepBoardRecord keeps none such; a record that fits no list is
      // passed by rather than cutting the stream short.
      ZVLog_Printf(0, "MeetingServer: room[%u] board record of %zu bytes fits no list; not sent", s.room_id,
                   board[first].size());
      ++first;
      continue;
    }
    PacketOut a(kBoardListWord);
    a.U32(0);
    a.U32(static_cast<uint32_t>(end - first));
    for (size_t i = first; i < end; ++i) {
      a.U32(static_cast<uint32_t>(board[i].size()));
      a.Bytes(board[i].data(), board[i].size());
    }
    a.U32(0);
    SendUser(s.user_id, a.b);
    ++lists;
    first = end;
  }
  ZVLog_Printf(0, "MeetingServer: room[%u] board of %zu records (%zu bytes) sent to user[%u] in %zu lists", s.room_id,
               board.size(), room.board_bytes, s.user_id, lists);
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
