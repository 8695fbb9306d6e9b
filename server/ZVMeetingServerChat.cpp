// The local meeting server's chat lines: relayed to the members they are
// meant for, kept for a member whose link is down while his place is kept,
// and answered with a receipt when the sender asked for one.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "av_com/comHelper/ZVLog.h"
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

void ZVMeetingServer::Impl::RelayChat(const Session& s, const std::vector<uint32_t>& to, bool private_line,
                                      std::vector<uint8_t> packet, size_t head, bool by_udp) {
  std::optional<uint32_t> ask;
  if (packet.size() > head) ask = ZVChat_ReceiptAsk(packet.data() + head, packet.size() - head);
  // The members get the line as every client writes it.
  if (ask) packet.resize(packet.size() - kZVChatReceiptAskSize);
  // A line to the room reached it, whoever is there; one to a member only
  // when it reached him or is kept for him.
  ZVChatResult result = private_line ? ZVChatResult::kNotDelivered : ZVChatResult::kRelayed;
  for (uint32_t id : to) {
    if (id == s.user_id) continue;
    Session* o = FindSession(id);
    if (o == nullptr || o->room_id != s.room_id) continue;
    if (!o->detached) {
      Deliver(*o, packet, by_udp);
      if (private_line) result = ZVChatResult::kRelayed;
      continue;
    }
    // His link is down and his place kept: the line waits for his re-attach
    // rather than going down a connection that is gone or going.
    ZVChatKeep::Line line{packet, s.user_id, s.place.proof, private_line && ask ? *ask : 0};
    if (chat_keep.Keep(id, std::move(line))) {
      if (private_line) result = ZVChatResult::kKept;
    } else {
      ZVLog_Printf(0, "MeetingServer: chat line of user[%u] for user[%u], whose link is down, not kept: %zu lines kept",
                   s.user_id, id, chat_keep.Lines(id));
    }
  }
  if (!ask) return;
  PacketOut receipt(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiChatReceipt));
  receipt.Bytes(ZVChat_ReceiptPayload(ZVChatReceipt{*ask, result}));
  ZVLog_Printf(0, "MeetingServer: chat line %u of user[%u] %s", *ask, s.user_id, ResultName(result));
  SendUser(s.user_id, receipt.b);
}

void ZVMeetingServer::Impl::DeliverKeptChat(Session& s, bool tell_none) {
  const ZVChatKeep::Taken taken = chat_keep.Take(s.user_id);
  if (taken.lines.empty() && taken.missed == 0 && !tell_none) return;
  // On the command connection the re-attach or the login brought: his data
  // connection is made anew after it.
  for (const ZVChatKeep::Line& line : taken.lines) SendUser(s.user_id, line.packet);
  if (taken.missed > 0 || tell_none) {
    PacketOut missed(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiChatMissed));
    missed.Bytes(ZVChat_MissedPayload(static_cast<uint32_t>(std::min<uint64_t>(taken.missed, UINT32_MAX))));
    SendUser(s.user_id, missed.b);
  }
  ZVLog_Printf(0, "MeetingServer: user[%u] back: %zu chat lines kept for him sent, %llu missed", s.user_id,
               taken.lines.size(), static_cast<unsigned long long>(taken.missed));
}

void ZVMeetingServer::Impl::DropKeptChat(Session& s, const char* why) {
  const ZVChatKeep::Taken taken = chat_keep.Take(s.user_id);
  if (taken.lines.empty() && taken.missed == 0) return;
  size_t told = 0;
  for (const ZVChatKeep::Line& line : taken.lines) {
    if (line.receipt == 0) continue;
    const Session* sender = FindSession(line.sender);
    if (sender == nullptr || sender->place.proof != line.sender_place || !Reachable(*sender)) continue;
    PacketOut receipt(ZVSessionCmdWord(CNT_MULTI_CMD, kZVMultiChatReceipt));
    receipt.Bytes(ZVChat_ReceiptPayload(ZVChatReceipt{line.receipt, ZVChatResult::kNotDelivered}));
    SendUser(line.sender, receipt.b);
    ++told;
  }
  ZVLog_Printf(0, "MeetingServer: user[%u] %s: %zu chat lines kept for him dropped (%zu senders told), %llu missed",
               s.user_id, why, taken.lines.size(), told, static_cast<unsigned long long>(taken.missed));
}
