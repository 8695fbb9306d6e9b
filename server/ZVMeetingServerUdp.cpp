// The local meeting server's UDP data ports: probes, keep-alives, reliable
// UDP receipts, loss probes and data from members.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/comHelper/ZVLog.h"
#include "av_com/comHelper/ZVTime.h"
#include "av_com/net/CZVUDPSocket_C.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/protocol/ZVRecordWire.h"
#include "av_com/protocol/ZVSessionCommands.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "server/ZVMeetingServerImpl.h"

void ZVMeetingServer::Impl::SendUdpRaw(int instance, const sockaddr_in& to, const void* data, size_t n) {
  sendto(udp_fd[instance], data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ZVMeetingServer::Impl::SendToMember(int instance, const sockaddr_in& to, ZVPlace& place, const uint8_t* data,
                                         size_t n) {
  const std::vector<uint8_t> datagram = ZVPlace_SealForMember(place, data, n);
  SendUdpRaw(instance, to, datagram.data(), datagram.size());
}

void ZVMeetingServer::Impl::SendUdp(int instance, const sockaddr_in& to, const std::vector<uint8_t>& packet,
                                    uint32_t user_id) {
  IZVMemCellInterface_C* cell = packer->Pack(packet.data(), static_cast<int32_t>(packet.size()), allocator.get());
  if (cell == nullptr) {
    ZVLog_Printf(0, "MeetingServer: udp packet of %zu bytes to %s cannot be packed, dropped", packet.size(),
                 ZVServerPeerText(to).c_str());
    return;
  }
  if (options.log_packets) {
    ZVLog_Printf(0, "Send udp %s len[%zu] to %s", CommandName(ZVByteReader::U32At(packet.data(), packet.size(), 0)),
                 packet.size(), ZVServerPeerText(to).c_str());
  } else {
    CountPacket(true, packet.size());
  }
  TapPacket(user_id, true, ZVServerTransport::kUdp, packet.data(), packet.size());
  // Only members are sent packets; each piece goes sealed for his place.
  Session* member = FindSession(user_id);
  for (int32_t off = 0; off < cell->GetLength(); off += kMtu) {
    const auto piece = static_cast<size_t>(std::min(kMtu, cell->GetLength() - off));
    if (member != nullptr) {
      SendToMember(instance, to, member->place, cell->GetData() + off, piece);
    } else {
      SendUdpRaw(instance, to, cell->GetData() + off, piece);
    }
  }
  cell->Release();
}

void ZVMeetingServer::Impl::ReadUdp(int instance) {
  uint8_t buf[4128];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = recvfrom(udp_fd[instance], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got <= 0) return;
    HandleDatagram(instance, from, buf, static_cast<size_t>(got));
  }
}

void ZVMeetingServer::Impl::HandleDatagram(int instance, const sockaddr_in& from, uint8_t* b, size_t n) {
  ++udp_received;
  switch (b[0]) {
    case kZVUDPKeepAlive:
      // Carries nothing of anybody: echoed to whoever sent it.
      if (n > 64) return;
      b[0] = kZVUDPKeepAliveEcho;
      SendUdpRaw(instance, from, b, n);
      return;
    case kZVUDPSealed:
      HandleSealed(instance, from, b, n);
      return;
    default:
      RefuseUnsealed(from, b, n);
      return;
  }
}

void ZVMeetingServer::Impl::HandleSealed(int instance, const sockaddr_in& from, uint8_t* b, size_t n) {
  ZVSealed sealed;
  if (!ZVSeal_Parse(b, n, &sealed)) {
    RefuseDatagram(0, from, "a seal cut short or without a sequence number");
    return;
  }
  Session* s = FindSession(sealed.sender);
  const bool probe = sealed.inner[0] == kZVUDPProbe;
  const char* why = nullptr;
  if (probe && sw.block_udp) {
    ZVLog_Printf(0, "MeetingServer: udp probe from %s left unanswered by switch", ZVServerPeerText(from).c_str());
    return;
  }
  if (probe) {
    // The probe binds his address: it must come from the socket his room
    // login declared, as the probe says; the seal then shows it is his.
    why =
        sealed.inner_length != kZVUDPProbeSize || ZVByteReader::U32At(sealed.inner, kZVUDPProbeSize, 1) != sealed.sender
            ? "the probe names another member than its seal"
            : ProbeRefusal(s, from, sealed.inner, sealed.inner_length);
  } else if (s == nullptr || s->room_id == 0 || !s->udp_known || s->udp.sin_addr.s_addr != from.sin_addr.s_addr ||
             s->udp.sin_port != from.sin_port) {
    // Looked at before any tag is computed: nothing else may come from
    // elsewhere than the socket his probe bound.
    why = "not from the data socket of a member of a room";
  }
  if (why == nullptr) why = ZVPlace_OpenSeal(s->place, b, n, sealed);
  if (why != nullptr) {
    if (probe) {
      ++udp_refused;
      LogProbeRefusal(sealed.sender, from, why);
    } else {
      RefuseDatagram(sealed.sender, from, why);
    }
    return;
  }
  HandleMemberDatagram(instance, from, *s, sealed.inner, sealed.inner_length);
}

void ZVMeetingServer::Impl::RefuseUnsealed(const sockaddr_in& from, const uint8_t* b, size_t n) {
  // Nothing unsealed speaks for a member: from a client that does not
  // seal (it falls back to TCP when its probe goes unanswered), or from
  // anybody who only knows or forges a member's address.  A probe is told
  // apart in the log by the reason it would have failed for anyway.
  if (b[0] == kZVUDPProbe && n == kZVUDPProbeSize) {
    if (sw.block_udp) {
      ZVLog_Printf(0, "MeetingServer: udp probe from %s left unanswered by switch", ZVServerPeerText(from).c_str());
      return;
    }
    const uint32_t id = ZVByteReader::U32At(b, n, 1);
    const char* why = ProbeRefusal(FindSession(id), from, b, n);
    ++udp_refused;
    LogProbeRefusal(id, from, why != nullptr ? why : "without the seal of the member's place");
    return;
  }
  RefuseDatagram(0, from, "without the seal of a member's place");
}

void ZVMeetingServer::Impl::HandleMemberDatagram(int instance, const sockaddr_in& from, Session& s, uint8_t* b,
                                                 size_t n) {
  switch (b[0]) {
    case kZVUDPProbe: {
      b[0] = kZVUDPProbeAnswer;
      // This server's sender id is 0: it tells the prober how it sees him.
      ZVByteWriter seen(b + 17, 12);
      seen.PutU32(from.sin_addr.s_addr);
      seen.PutZeros(4);
      seen.PutU32(from.sin_port);
      s.udp = from;
      s.udp_known = true;
      ZVLog_Printf(0, "MeetingServer: udp probe of id[%u] from %s answered", s.user_id, ZVServerPeerText(from).c_str());
      SendToMember(instance, from, s.place, b, n);
      return;
    }
    case kZVUDPKeepAlive:
      if (n > 64) return;
      b[0] = kZVUDPKeepAliveEcho;
      SendToMember(instance, from, s.place, b, n);
      return;
    case kZVUDPReliable:
      HandleReliable(instance, from, s, b, n);
      return;
    default:
      HandleUdpFrame(instance, from, s, b, n);
      return;
  }
}

const char* ZVMeetingServer::Impl::ProbeRefusal(const Session* s, const sockaddr_in& from, const uint8_t* b, size_t n) {
  // The id in the probe is only a claim, and so is the data port in it:
  // every member is told every other member's data port.  The address a
  // probe binds receives the member's media and vouches for what comes
  // from it, so it must be the very socket his room login declared: his
  // login host, and the declared port as the datagram's source (the client
  // probes from its data socket) as well as in the probe.  Only that one
  // address can pass, so a passing probe rebinds nothing but the member's
  // own socket, whoever probed first.
  if (s == nullptr || s->room_id == 0) return "no member of a room has that id";
  if (s->place.host != from.sin_addr.s_addr) return "not from the member's host";
  const uint32_t own_port = ZVByteReader::U32At(b, n, 41);
  if (s->declared_udp_port == 0 || own_port != htons(s->declared_udp_port)) {
    return "not the data port of the member's room login";
  }
  if (from.sin_port != htons(s->declared_udp_port)) return "not sent from the data port it names";
  // His client's socket tags its probe with the low half of his place's
  // proof: a socket on his host that knows his port still lacks it.
  if (!ZVPlace_ProbeTagged(s->place, ZVByteReader::U32At(b, n, 9))) {
    return "without the proof of the member's place";
  }
  return nullptr;
}

namespace {

void LogLeftOut(uint64_t count, uint32_t window_ms) {
  ZVLog_Printf(0, "MeetingServer: %llu more udp probes refused (%u lines in %u ms at most)",
               static_cast<unsigned long long>(count), kZVProbeRefusalLines, window_ms);
}

}  // namespace

void ZVMeetingServer::Impl::LogProbeRefusal(uint32_t id, const sockaddr_in& from, const char* why) {
  const ZVServerLogRate::Verdict v = probe_refusals.Admit(ZVServerLogRate::Clock::now());
  if (v.suppressed > 0) LogLeftOut(v.suppressed, options.refusal_log_window_ms);
  if (v.log) {
    ZVLog_Printf(0, "MeetingServer: udp probe naming user[%u] from %s refused: %s", id, ZVServerPeerText(from).c_str(),
                 why);
  }
}

void ZVMeetingServer::Impl::FlushProbeRefusals() {
  if (const uint64_t left_out = probe_refusals.Flush(ZVServerLogRate::Clock::now())) {
    LogLeftOut(left_out, options.refusal_log_window_ms);
  }
  if (const uint64_t left_out = datagram_refusals.Flush(ZVServerLogRate::Clock::now())) LogDatagramsLeftOut(left_out);
}

void ZVMeetingServer::Impl::RefuseDatagram(uint32_t id, const sockaddr_in& from, const char* why) {
  ++udp_refused;
  const ZVServerLogRate::Verdict v = datagram_refusals.Admit(ZVServerLogRate::Clock::now());
  if (v.suppressed > 0) LogDatagramsLeftOut(v.suppressed);
  if (v.log) {
    ZVLog_Printf(0, "MeetingServer: udp datagram naming user[%u] from %s refused: %s", id,
                 ZVServerPeerText(from).c_str(), why);
  }
}

void ZVMeetingServer::Impl::LogDatagramsLeftOut(uint64_t count) {
  ZVLog_Printf(0, "MeetingServer: %llu more udp datagrams refused (%u lines in %u ms at most)",
               static_cast<unsigned long long>(count), kZVProbeRefusalLines, options.refusal_log_window_ms);
}

void ZVMeetingServer::Impl::HandleReliable(int instance, const sockaddr_in& from, Session& s, uint8_t* b, size_t n) {
  if (n < 2) return;
  if ((b[1] == 'D' || b[1] == 'M') && n >= 11) {
    if (b[2] == 2) {
      // Receipts go twice, as the reliable-UDP peers send them.
      uint8_t receipt[14] = {};
      ZVByteWriter w(receipt, sizeof receipt);
      w.PutU8('U');
      w.PutU8('R');
      w.PutU32(1);
      w.PutBytes(b + 3, 8);
      SendToMember(instance, from, s.place, receipt, sizeof receipt);
      SendToMember(instance, from, s.place, receipt, sizeof receipt);
    }
    // Only members' sealed datagrams come here, so strangers cannot grow
    // the table.
    const uint64_t id = ZVByteReader::U32At(b, n, 3) | static_cast<uint64_t>(ZVByteReader::U32At(b, n, 7)) << 32;
    if (!FirstArrival(from, id)) {
      ZVLog_Printf(0, "MeetingServer: reliable udp id %016llx from %s again, not relayed",
                   static_cast<unsigned long long>(id), ZVServerPeerText(from).c_str());
      return;
    }
    HandleUdpFrame(instance, from, s, b + 11, n - 11);
  } else if (b[1] == 'S' && n >= 3 && b[2] == 1) {
    const uint8_t answer[3] = {'U', 'S', 2};
    SendToMember(instance, from, s.place, answer, sizeof answer);
  }
}

bool ZVMeetingServer::Impl::FirstArrival(const sockaddr_in& from, uint64_t id) {
  RecentIds& recent = rudp_recent[{from.sin_addr.s_addr, from.sin_port}];
  if (!recent.ids.insert(id).second) return false;
  recent.order.push_back(id);
  if (recent.order.size() > kRecentIds) {
    recent.ids.erase(recent.order.front());
    recent.order.pop_front();
  }
  return true;
}

void ZVMeetingServer::Impl::HandleUdpFrame(int instance, const sockaddr_in& from, Session& s, const uint8_t* b,
                                           size_t n) {
  if (n < 10 || ZVByteReader::U16At(b, n, 0) != kZVFrameMagic) return;
  if (b[4] == kZVFrameSingle) {
    HandleUdpPacket(instance, from, s, b + kZVSingleHeader, n - kZVSingleHeader);
  } else if (b[4] == kZVFrameFragment) {
    uint8_t source[16] = {};
    memcpy(source, &from, std::min(sizeof source, sizeof from));
    ZVPackEntry* e = packer->AddFragment(b + 5, static_cast<int32_t>(n - 5), source, &udp_pending, allocator.get());
    if (e != nullptr) {
      std::vector<uint8_t> payload(e->data->GetData(), e->data->GetData() + e->data->GetLength());
      ZVPackEntry_RemoveFromList(&udp_pending, e->packet_id);
      HandleUdpPacket(instance, from, s, payload.data(), payload.size());
    }
  }
}

void ZVMeetingServer::Impl::HandleUdpPacket(int instance, const sockaddr_in& from, Session& s, const uint8_t* p,
                                            size_t n) {
  if (n < 4) return;
  const uint32_t word = ZVByteReader::U32At(p, n, 0);
  if (options.log_packets) {
    ZVLog_Printf(0, "Recv udp %s d[%u] len[%zu] from %s", CommandName(word), ZVCmdWord_Param(word), n,
                 ZVServerPeerText(from).c_str());
  } else {
    CountPacket(false, n);
  }
  TapPacket(s.user_id, false, ZVServerTransport::kUdp, p, n);
  const uint8_t kind = ZVCmdWord_Kind(word);
  if (kind == kZVKindCommand && ZVCmdWord_Command(word) == CNT_MULTI_CMD && ZVCmdWord_Param(word) == kZVMultiProbe) {
    LossProbe(instance, from, s, p, n);
    return;
  }
  if (kind == kZVKindData || kind == kZVKindUserRelay || kind == kZVKindGroupRelay) {
    // The seal says whose datagram it is; Relay refuses one whose sender
    // ids say otherwise.
    Relay(s.user_id, p, n, true);
  }
}

void ZVMeetingServer::Impl::LossProbe(int instance, const sockaddr_in& from, Session& member, const uint8_t* p,
                                      size_t n) {
  if (n < 28) return;
  ++loss_probes_received;
  const uint32_t number = ZVByteReader::U32At(p, n, 4);
  const uint32_t user_id = ZVByteReader::U32At(p, n, 20);
  if (user_id != member.user_id || member.room_id == 0) return;
  Session* s = &member;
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
  SendUdp(instance, from, a.b, user_id);
}
