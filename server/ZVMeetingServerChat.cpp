// The local meeting server's chat lines: numbered and relayed to the
// members they are meant for, kept once for the room for those who may be
// owed them (a member whose link is down, silently or not, or who fell
// behind), and answered with a receipt when the sender asked for one.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/protocol/ZVChatWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

namespace {

const char* ResultName(ZVChatResult result) {
  switch (result) {
    case ZVChatResult::kRelayed:
      return "relayed";
    case ZVChatResult::kKept:
      return "kept for a member away";
    case ZVChatResult::kNotDelivered:
      break;
  }
  return "not delivered";
}

}  // namespace

ZVChatKeep::Member ZVMeetingServer::Impl::ChatMember(const Session& s) { return {s.user_id, s.stay}; }

void ZVMeetingServer::Impl::RelayChat(const Session& s, const std::vector<uint32_t>& to, bool private_line,
                                      std::vector<uint8_t> packet, size_t head, bool by_udp) {
  const uint8_t* body = packet.size() > head ? packet.data() + head : nullptr;
  const size_t body_size = packet.size() > head ? packet.size() - head : 0;
  std::optional<uint32_t> ask;
  if (body != nullptr) ask = ZVChat_ReceiptAsk(body, body_size);
  const size_t proper = body != nullptr ? ZVChat_BodySize(body, body_size) : 0;
  Room& room = rooms[s.room_id];
  // The members get the line as every client writes it, and the room's
  // number behind it (what the sender wrote after the text is not passed
  // on: only the server numbers lines).  A line no client can read goes
  // on as it came, unnumbered and not kept.
  ZVChatKeep::Line line;
  const bool numbered = proper > 0;
  if (numbered) {
    packet.resize(head + proper);
    line.number = room.chat.Number();
    ZVChat_AppendNumber(&packet, static_cast<uint32_t>(line.number));
    line.at = NowMs();
    line.sender = ChatMember(s);
    line.sender_place = s.place.proof;
    line.receipt = private_line && ask ? *ask : 0;
    line.to_room = !private_line && to == room.members;
    line.stays = stays;
  }
  // A line to the room reached it, whoever is there; one to a member only
  // when it reached him or is kept for him.
  ZVChatResult result = private_line ? ZVChatResult::kNotDelivered : ZVChatResult::kRelayed;
  std::vector<Session*> owed;
  for (uint32_t id : to) {
    if (id == s.user_id) continue;
    Session* o = FindSession(id);
    if (o == nullptr || o->room_id != s.room_id) continue;
    if (numbered && !line.to_room) line.to.push_back(ChatMember(*o));
    const ZVChatKeep::Place* place = room.chat.PlaceOf(id);
    if (place != nullptr || o->detached) {
      // His link is down and his place kept, or lines are held back from
      // him: the line waits for his re-attach or his catching up rather
      // than going down a connection that is gone, or ahead of the lines
      // before it.
      owed.push_back(o);
      continue;
    }
    if (Deliver(*o, packet, by_udp)) {
      if (private_line) result = ZVChatResult::kRelayed;
    } else if (numbered) {
      // Past the sender's share of his mark: held back until he catches up.
      owed.push_back(o);
    }
  }
  if (numbered) {
    line.packet = std::make_shared<const std::vector<uint8_t>>(packet);
    const uint64_t number = line.number;
    for (Session* o : owed) room.chat.Owe(ChatMember(*o), number, number);
    ZVChatKeep::Kept kept = room.chat.Keep(std::move(line));
    NoteChatPushedOut(room, kept.dropped);
    room.chat.Trim(NowMs() - std::min<uint64_t>(NowMs(), SilentLinkWindowMs()));
    for (Session* o : owed) {
      if (!kept.kept) {
        ZVLog_Printf(0, "MeetingServer: chat line of user[%u] for user[%u], who is owed it, not kept: %zu bytes",
                     s.user_id, o->user_id, packet.size());
        continue;
      }
      if (private_line) result = o->detached ? ZVChatResult::kKept : ZVChatResult::kRelayed;
    }
  }
  if (!ask) return;
  PacketOut receipt(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiChatReceipt));
  receipt.Bytes(ZVChat_ReceiptPayload(ZVChatReceipt{*ask, result}));
  ZVLog_Printf(0, "MeetingServer: chat line %u of user[%u] %s", *ask, s.user_id, ResultName(result));
  SendUser(s.user_id, receipt.b);
}

void ZVMeetingServer::Impl::NoteChatPushedOut(Room& room, const std::vector<ZVChatKeep::Line>& lines) {
  if (lines.empty()) return;
  const uint32_t now = ZVGetTickCount_C();
  const uint64_t window_start = NowMs() - std::min<uint64_t>(NowMs(), SilentLinkWindowMs());
  for (const ZVChatKeep::Line& line : lines) {
    // A private line kept for a member away: its sender was told so, and
    // is told now that it will not reach him.
    if (line.receipt != 0 && line.to.size() == 1) {
      const ZVChatKeep::Place* place = room.chat.PlaceOf(line.to[0].id);
      if (place != nullptr && place->member == line.to[0] && line.number >= place->kept_from) TellNotDelivered(line);
    }
    if (line.at < window_start) continue;
    // Members without a place may have lost the line in a silent link: a
    // re-attach soon tells them lines may be missing.
    for (uint32_t id : room.members) {
      Session* o = FindSession(id);
      if (o == nullptr || room.chat.PlaceOf(id) != nullptr || !line.For(ChatMember(*o))) continue;
      if (now - o->chat_missed_at > SilentLinkWindowMs()) o->chat_missed_lately = 0;
      ++o->chat_missed_lately;
      o->chat_missed_at = now;
    }
  }
}

void ZVMeetingServer::Impl::DeliverKeptChat(Session& s, bool tell_none) {
  Room& room = rooms[s.room_id];
  const uint64_t since = NowMs() - std::min<uint64_t>(NowMs(), SilentLinkWindowMs());
  const ZVChatKeep::Taken taken = room.chat.Take(ChatMember(s), room.chat.FirstSince(since));
  uint64_t missed = taken.missed;
  if (ZVGetTickCount_C() - s.chat_missed_at <= SilentLinkWindowMs()) missed += s.chat_missed_lately;
  s.chat_missed_lately = 0;
  // On the command connection the re-attach or the login brought: his data
  // connection is made anew after it.  Lines he had before come again with the
  // numbers they had; his client takes each once.
  for (const ZVChatKeep::Packet& packet : taken.packets) SendUser(s.user_id, *packet);
  if (missed > 0 || tell_none) {
    PacketOut notice(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiChatMissed));
    notice.Bytes(ZVChat_MissedPayload(static_cast<uint32_t>(std::min<uint64_t>(missed, UINT32_MAX))));
    SendUser(s.user_id, notice.b);
  }
  ZVLog_Printf(0, "MeetingServer: user[%u] back: %zu chat lines of the last %u ms sent again, %llu missed", s.user_id,
               taken.packets.size(), SilentLinkWindowMs(), static_cast<unsigned long long>(missed));
}

void ZVMeetingServer::Impl::CatchUpChat(Session& s) {
  Room& room = rooms[s.room_id];
  if (room.chat.PlaceOf(s.user_id) == nullptr) return;
  const ZVChatKeep::Taken taken = room.chat.Take(ChatMember(s), room.chat.Next());
  for (const ZVChatKeep::Packet& packet : taken.packets) SendUser(s.user_id, *packet, true);
  if (taken.missed > 0) {
    PacketOut notice(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiChatMissed));
    notice.Bytes(ZVChat_MissedPayload(static_cast<uint32_t>(std::min<uint64_t>(taken.missed, UINT32_MAX))));
    SendUser(s.user_id, notice.b);
  }
  ZVLog_Printf(0, "MeetingServer: user[%u] caught up: %zu chat lines held back from him sent, %llu missed", s.user_id,
               taken.packets.size(), static_cast<unsigned long long>(taken.missed));
}

void ZVMeetingServer::Impl::TellNotDelivered(const ZVChatKeep::Line& line) {
  const Session* sender = FindSession(line.sender.id);
  if (sender == nullptr || sender->place.proof != line.sender_place || !Reachable(*sender)) return;
  PacketOut receipt(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiChatReceipt));
  receipt.Bytes(ZVChat_ReceiptPayload(ZVChatReceipt{line.receipt, ZVChatResult::kNotDelivered}));
  SendUser(line.sender.id, receipt.b);
}

void ZVMeetingServer::Impl::DropKeptChat(Session& s, const char* why) {
  const auto r = rooms.find(s.room_id);
  if (r == rooms.end()) return;
  ZVChatKeep& keep = r->second.chat;
  const ZVChatKeep::Place* place = keep.PlaceOf(s.user_id);
  if (place == nullptr) return;
  const size_t kept = keep.KeptFor(s.user_id);
  const uint64_t missed = place->missed;
  const std::vector<ZVChatKeep::Line> asked = keep.Drop(s.user_id);
  for (const ZVChatKeep::Line& line : asked) TellNotDelivered(line);
  ZVLog_Printf(0, "MeetingServer: user[%u] %s: %zu chat lines kept for him dropped (%zu senders asked), %llu missed",
               s.user_id, why, kept, asked.size(), static_cast<unsigned long long>(missed));
}
