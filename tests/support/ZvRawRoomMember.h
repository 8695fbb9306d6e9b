// A room member made by hand for tests that need a peer of the meeting
// server below the session object: the login packets written byte by
// byte, a master connection, a command connection, an optional data
// connection and a UDP socket whose address the server learns from a
// probe.  Used from one test thread; every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "ZvRawPeer.h"
#include "av_com/comHelper/ZVMD5.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "av_com/protocol/ZVPlaceProof.h"

// The MD5 form of a password block: 32 hex digits.
inline Bytes ZvMd5Block(const std::string& password) {
  Bytes block(32);
  ZVMD5_HexDigest(password.data(), password.size(), reinterpret_cast<char*>(block.data()), block.size());
  return block;
}

// The master login: word, W-byte name, password block, HID, version,
// anonymous byte, GUID, area, application version, JSON length and text.
inline Bytes ZvMasterLogin(const std::string& name, uint8_t mode, const Bytes& block, bool utf8 = true,
                           uint8_t anonymous = 0) {
  const std::string json = "{\"mcu\":0,\"nickname\":\"x\",\"utpEx\":0,\"forceKickOld\":0}";
  Pkt p(utf8 ? 0x02318D00u + mode : 0x02318200u + mode);
  p.Text(name, utf8 ? 128 : 32).Raw(block.data(), 32).U32(0x1234).U32(0x0501).U8(anonymous).Text("guid", 48);
  p.U32(7).U32(0x20).U16(static_cast<uint16_t>(json.size())).Raw(json.data(), json.size());
  return p.b;
}

inline Bytes ZvRoomListRequest(uint32_t uid) {
  Pkt p(0x02318500);
  p.U32(uid).U32(0x0501).U8(0).Text("", 128).Zeros(32).U8(2).U8(0).Text("guid", 48).U32(7).U32(0x20);
  return p.b;
}

inline Bytes ZvRoomRequest(uint32_t uid, uint32_t room) {
  const std::string json = "{\"utpEx\":0}";
  Pkt p(0x02318702);
  p.U32(uid).U32(room).U32(0x1234).U64(0x0100007F).Zeros(12).Text("guid", 48).U32(7).U32(0x20).U8(2).U32(2);
  p.U32(static_cast<uint32_t>(json.size())).Raw(json.data(), json.size());
  return p.b;
}

// nick: the nickname field (name + "-nick" when none is given).
inline Bytes ZvRoomLogin(uint32_t uid, uint32_t room, const std::string& name, uint16_t udp_port = 5000,
                         const char* nick = nullptr) {
  const std::string json = "{\"roomtype\":0,\"SpeechExcitation\":0,\"utpEx\":0}";
  Pkt p(0x02310300);
  p.U32(room).U32(uid).Text(name, 128).Text(nick != nullptr ? std::string(nick) : name + "-nick", 128);
  p.U8(2).U8(3).U8(1).U8(1).U8(0).U64(0x0100007F).U16(udp_port).U32(0x1234).U8(1).U8(0);
  p.U32(0).U32(0).U32(0).U16(0).U16(static_cast<uint16_t>(json.size())).Raw(json.data(), json.size());
  return p.b;
}

// The proof of the place that a room login answer (word included) gives
// after its 16 bytes, or 0 when it gives none.
inline uint64_t ZvPlaceProof(const Bytes& ack) {
  if (ack.size() < 28) return 0;
  return LE32(ack, 20) | static_cast<uint64_t>(LE32(ack, 24)) << 32;
}

// Whether a room login answer (word included) asks for sealed datagrams.
inline bool ZvSealAsked(const Bytes& ack) { return ack.size() >= 32 && (LE32(ack, 28) & 1) != 0; }

// A member's datagrams sealed by his place as his client's socket seals
// them, each with the next sequence number; without a proof, as they are.
class ZvSealer {
 public:
  ZvSealer() = default;
  ZvSealer(uint32_t id, uint64_t proof) : id_(id), proof_(proof), key_(ZVPlaceProof_SealKey(proof)) {}
  Bytes operator()(const Bytes& datagram) {
    if (proof_ == 0) return datagram;
    return ZVSeal_Wrap(key_, id_, ++sequence_, datagram.data(), datagram.size());
  }
  uint64_t LastSequence() const { return sequence_; }

 private:
  uint32_t id_ = 0;
  uint64_t proof_ = 0;
  ZVSipKey key_;
  uint64_t sequence_ = 0;
};

// What the room server sends a member, opened as his client's socket opens
// it: once the server asked for seals, only what it sealed for his place,
// each sequence number once; without a proof, as it comes.
class ZvOpener {
 public:
  ZvOpener() = default;
  explicit ZvOpener(uint64_t proof) : proof_(proof), opening_(ZVPlaceProof_RoomSealKey(proof), kZVRoomServerSender) {}
  std::optional<Bytes> operator()(Bytes datagram) {
    if (proof_ == 0) return datagram;
    ZVSealed parts;
    if (opening_.Open(datagram.data(), datagram.size(), &parts) != ZVSealVerdict::kOpened) return std::nullopt;
    return Bytes(parts.inner, parts.inner + parts.inner_length);
  }

 private:
  uint64_t proof_ = 0;
  ZVSealOpening opening_;
};

// A packet that speaks for uid on a room-server connection (re-attach,
// data connection, the heartbeat that opens an extra one): the word, the
// id and, unless 0, the proof of his place.
inline Bytes ZvProofPacket(uint32_t word, uint32_t uid, uint64_t proof) {
  Pkt p(word);
  p.U32(uid);
  if (proof != 0) p.U64(proof);
  return p.b;
}

// An 'A' probe naming uid, its last slot holding the local port (host
// order here) that the room login gave for the data socket, as the client's
// socket writes it: the port's network-order value, little-endian; the tag
// slot holds the low half of the place's proof.
inline Bytes ZvUdpProbe(uint32_t uid, uint16_t data_port, uint64_t proof = 0) {
  Bytes probe(49, 0);
  probe[0] = 'A';
  const uint32_t slot0 = uid;
  const auto slot1 = static_cast<uint32_t>(proof);
  const uint32_t slot5 = htons(data_port);
  for (int i = 0; i < 4; ++i) {
    probe[1 + i] = static_cast<uint8_t>(slot0 >> (8 * i));
    probe[9 + i] = static_cast<uint8_t>(slot1 >> (8 * i));
    probe[41 + i] = static_cast<uint8_t>(slot5 >> (8 * i));
  }
  return probe;
}

// The session packet of a single-frame datagram, or nothing for anything
// else (fragments included).
inline std::optional<Bytes> ZvUdpPacket(const Bytes& datagram) {
  if (datagram.size() < 9 || LE16(datagram, 0) != 0xADCB || datagram[4] != '0') return std::nullopt;
  if (!ZVFrameCheckValid(datagram.data(), static_cast<int32_t>(datagram.size()))) return std::nullopt;
  return Bytes(datagram.begin() + 9, datagram.end());
}

class ZvRawRoomMember {
 public:
  // from: the loopback address all his connections and datagrams come
  // from, a client on that host as the server sees it (127.0.0.1, the
  // kernel's choice, when none is given).
  ZvRawRoomMember(uint32_t id, std::string name, std::string password, const char* from = nullptr)
      : id_(id),
        name_(std::move(name)),
        password_(std::move(password)),
        from_(from),
        udp_(from != nullptr ? from : "127.0.0.1") {}

  uint32_t id() const { return id_; }
  // The proof of his place, from his last room login's answer.
  uint64_t proof() const { return proof_; }
  RawTcp& master() { return master_; }
  RawTcp& cmd() { return cmd_; }
  RawTcp& data() { return data_; }
  RawUdp& udp() { return udp_; }

  // Master login in the MD5 form, room request and room login at
  // room_port; true when all three were accepted.  The master connection
  // stays open.  address: the server's loopback address (127.0.0.1 when
  // none is given).
  bool Enter(uint16_t master_port, uint16_t room_port, uint32_t room, const char* address = nullptr) {
    return EnterAs(false, master_port, room_port, room, address);
  }

  // The same as a guest of a server that lets guests in: the name is one
  // the server does not know, the password is not looked at, and the id
  // is the one the server hands out (id() from then on).
  bool EnterAsGuest(uint16_t master_port, uint16_t room_port, uint32_t room, const char* address = nullptr) {
    return EnterAs(true, master_port, room_port, room, address);
  }

  // Says goodbye to the room (the room logout, naming himself) and closes
  // the command connection; the master login stays open.  True once the
  // server has closed its side too, so it has taken the goodbye before
  // whatever comes next on another connection (the next room request).
  bool LeaveRoom(int timeout_ms = 5000) {
    const bool sent = cmd_.Send(Pkt(0x02310200).U32(id_));
    cmd_.ShutdownWrite();
    const bool closed = cmd_.ClosedByPeer(timeout_ms);
    cmd_.Close();
    return sent && closed;
  }

  // Asks the master for the room again and logs in to it on a new command
  // connection at room_port; true when both were accepted.
  bool EnterRoom(uint16_t room_port, uint32_t room, const char* address = nullptr) {
    to_ = address;
    master_.Send(ZvRoomRequest(id_, room));
    auto assigned = master_.ReadWord(0x02318800);
    if (!assigned || assigned->size() < 9 || (*assigned)[8] != 0) return false;
    if (!cmd_.Connect(room_port, from_, address)) return false;
    cmd_.Send(ZvRoomLogin(id_, room, name_, udp_.Port()));
    auto entered = cmd_.ReadWord(0x02310400);
    if (!entered) return false;
    proof_ = ZvPlaceProof(*entered);
    sealer_ = ZvSealAsked(*entered) ? ZvSealer(id_, proof_) : ZvSealer();
    opener_ = ZvSealAsked(*entered) ? ZvOpener(proof_) : ZvOpener();
    return true;
  }

  // The data connection, bound by its first packet.  The server binds it
  // on its own loop, so a caller that needs the binding waits for it.
  bool OpenData(uint16_t room_port) {
    if (!data_.Connect(room_port, from_)) return false;
    return data_.Send(ZvProofPacket(0x02311E00, id_, proof_));
  }

  // A datagram from his UDP socket to the room server's data port, sealed
  // as his client seals it when the server asked.
  void SendUdp(uint16_t room_port, const Bytes& datagram) { udp_.SendTo(room_port, sealer_(datagram), to_); }
  ZvSealer& sealer() { return sealer_; }

  // The next datagram to his UDP socket that opens as the room server's
  // (ZvOpener), skipping what does not.
  std::optional<Bytes> ReadUdp(int timeout_ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const int left = ZvMsLeft(end);
      if (left <= 0) return std::nullopt;
      auto datagram = udp_.Read(left);
      if (!datagram) return std::nullopt;
      if (auto opened = opener_(std::move(*datagram))) return opened;
    }
  }

  // An 'A' probe from the UDP socket, so the server learns where this
  // member's datagrams come from; true when the 'B' answer came.
  bool ProbeUdp(uint16_t room_port) {
    SendUdp(room_port, ZvUdpProbe(id_, udp_.Port(), proof_));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      auto answer = ReadUdp(500);
      if (answer && answer->size() == 49 && (*answer)[0] == 'B') return true;
    }
    return false;
  }

  // The next session packet by UDP with this word, skipping others.
  std::optional<Bytes> ReadUdpWord(uint32_t word, int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const int left = ZvMsLeft(end);
      if (left <= 0) return std::nullopt;
      auto datagram = ReadUdp(left);
      if (!datagram) return std::nullopt;
      auto packet = ZvUdpPacket(*datagram);
      if (packet && packet->size() >= 4 && LE32(*packet, 0) == word) return packet;
    }
  }

 private:
  bool EnterAs(bool guest, uint16_t master_port, uint16_t room_port, uint32_t room, const char* address) {
    if (!master_.Connect(master_port, from_, address)) return false;
    master_.Send(ZvMasterLogin(name_, 0, ZvMd5Block(password_), true, guest ? 1 : 0));
    auto ack = master_.ReadWord(0x02318300);
    if (!ack || ack->size() < 5 || (*ack)[4] != 0) return false;
    // The answer's own user record (behind its length word at 21) starts
    // with the id.
    if (guest) {
      id_ = LE32(*ack, 25);
      if (id_ == 0xDEADBEEF) return false;
    }
    return EnterRoom(room_port, room, address);
  }

  uint32_t id_;
  std::string name_;
  std::string password_;
  const char* from_;
  // The room server's loopback address of his last room login (127.0.0.1
  // when none was given).
  const char* to_ = nullptr;
  uint64_t proof_ = 0;
  ZvSealer sealer_;
  ZvOpener opener_;
  RawTcp master_;
  RawTcp cmd_;
  RawTcp data_;
  RawUdp udp_;
};

// Reads all that comes to a raw member's connection on a thread of its own,
// as a client does, so the server never holds anything back for him (nor
// closes him for what waits).  Sending meanwhile is the owner's.
class ZvRawReader {
 public:
  explicit ZvRawReader(RawTcp& connection)
      : thread_([&connection](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            // A connection that ended reads nothing at once: no spinning.
            if (!connection.Read(200)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}

 private:
  std::jthread thread_;
};
