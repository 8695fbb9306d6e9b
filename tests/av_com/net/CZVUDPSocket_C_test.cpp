/*
 * Exercises the UDP socket object end to end over loopback: each test builds sockets from a
 * manager, opens them, and checks what reaches plain peer sockets or collector callbacks. Sends
 * are checked both as whole payloads at another socket and as raw datagrams on the wire, where
 * packing adds a frame header and splitting cuts a payload into fragments. Datagram sealing,
 * probes to a server peer, keep-alives, reliable delivery, multicast and a SOCKS5 relay each get
 * their own test. Several tests call HandleDatagram directly with hand-built bytes, so that source
 * addresses, sequence numbers and fragment headers are under the test's control, and they read
 * internal state through NetTestHooks.
 */
#include "av_com/net/CZVUDPSocket_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "UdpTestSupport.h"
#include "ZvNetPeers.h"
#include "ZvRawPeer.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/ZVDatagramSeal.h"
#include "av_com/net/ZVFrameCheck.h"
#include "av_com/net/ZVProxyHandshake.h"
#include "NetTestHooks.h"

namespace {

// Returns the port of a socket that lives only inside this function; the multicast test binds all
// its members to this port.
uint16_t FreeUdpPort() {
  PlainUdp probe;
  return probe.port();
}

// Non-blocking: whether a datagram is waiting.
bool HasDatagram(const PlainUdp& plain) {
  // The received bytes are thrown away; only whether something was there matters.
  std::vector<uint8_t> ignored;
  return plain.Receive(&ignored, 0);
}

// Checks the fixed descriptor, the state before Open (closed, no remote address, burst size 2) and
// interface lookup: the socket's own class id yields the socket itself, while the TCP class id is
// refused.
TEST(UdpSocket, DescriptorAndIdentity) {
  auto manager = MakeManager();
  auto socket = MakeUdp(manager.get());
  ASSERT_TRUE(socket);
  const ZV_COM_OBJ_INFO_* info = socket->GetComObjInfo();
  EXPECT_STREQ(info->name, "ZV UDP/Multicast socket");
  EXPECT_TRUE(info->clsid == CLSID_ZVUDPSocket);
  EXPECT_EQ(info->category, 9u);
  EXPECT_EQ(info->version, 1u);
  EXPECT_EQ(socket->GetType(), 3);
  EXPECT_EQ(socket->IsOpen(), 0);
  EXPECT_EQ(socket->GetRemoteIP(), 0u);
  EXPECT_EQ(socket->GetRemotePort(), 0);
  EXPECT_EQ(NetTestHooks::BurstSize(*socket.get()), 2);
  ZVComPtr<IZVComObject> same;
  EXPECT_EQ(socket->QueryInterface(CLSID_ZVUDPSocket, same.OutPtr()), kZV_OK);
  // Both sides are cast to void* after the socket is converted to its UDP interface, so the check
  // is that QueryInterface hands back that very interface pointer.
  EXPECT_EQ(static_cast<void*>(same.get()), static_cast<void*>(static_cast<IZVUDPSocketInterface*>(socket.get())));
  ZVComPtr<IZVComObject> other;
  EXPECT_EQ(socket->QueryInterface(CLSID_ZVTCPSocket, other.OutPtr()), kZV_E_NOINTERFACE);
  // Without reliable delivery every loss figure reads 0.
  EXPECT_EQ(socket->GetRUDPLoss(kLoopback, 1, 1), 0);
  EXPECT_EQ(socket->GetRawLoss(kLoopback, 1, 0), 0);
  EXPECT_EQ(socket->GetRecoverRate(kLoopback, 1, 0), 0);
  // Mode 3 is refused with 0; ReliableDeliveryBetweenTwoSockets starts modes 1 and 2, which return
  // 1.
  EXPECT_EQ(socket->StartRUDP(3, 20, 500, 3), 0) << "only modes 1 and 2";
}

// Sends payloads on both sides of the single-frame limit and checks that each arrives whole, with
// the sender's address and port. With split set, 1015 bytes still fits one frame and 1016 becomes
// fragments; with split clear, even 4100 bytes goes as one datagram.
TEST(UdpSocket, UnicastPayloadsArriveWhole) {
  auto manager = MakeManager();
  UdpCollector got;
  auto sender = MakeUdp(manager.get());
  auto receiver = MakeUdp(manager.get());
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(sender.get(), &unused));
  ASSERT_TRUE(OpenOnLoopback(receiver.get(), &got));
  EXPECT_EQ(receiver->IsOpen(), 1);
  EXPECT_NE(receiver->GetLocalPort(), 0);
  struct Row {
    const char* name;
    int32_t size;
    uint8_t split;
  };
  const Row rows[] = {
      {"one byte", 1, 1},
      {"largest single frame", 1015, 1},
      {"smallest fragmented", 1016, 1},
      {"two fragments", 1500, 1},
      {"many fragments", 60000, 1},
      {"unsplit single frame", 1500, 0},
      {"unsplit, near the receive buffer", 4100, 0},
  };
  // expected counts the deliveries so far; each row waits until the collector holds that many, so
  // back() is that row's payload.
  size_t expected = 0;
  int64_t sent_before = sender->GetSentBytes();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto payload = Pattern(static_cast<size_t>(r.size), static_cast<uint32_t>(expected));
    EXPECT_EQ(sender->SendTo(kLoopback, receiver->GetLocalPort(), payload.data(), r.size, 1, 1, 0, r.split), r.size);
    ++expected;
    ASSERT_TRUE(got.WaitFor(expected));
    const UdpDelivery d = got.Got().back();
    EXPECT_EQ(d.data, payload);
    EXPECT_EQ(d.address, kLoopback);
    EXPECT_EQ(d.port, sender->GetLocalPort());
    // Only a rise is required here; exact byte counts are checked in other tests.
    EXPECT_GT(sender->GetSentBytes(), sent_before);
    sent_before = sender->GetSentBytes();
  }
  // Every unsealed delivery carries type 3; payloads opened from a seal carry
  // kZVUDPSocketTypeSealed instead.
  for (int32_t type : got.Types()) EXPECT_EQ(type, 3);
  // The 60000-byte row alone takes the receive count past this.
  EXPECT_GT(receiver->GetRecvBytes(), 60000);
  EXPECT_EQ(sender->Close(), 1);
  EXPECT_EQ(receiver->Close(), 1);
}

// Reads the raw datagrams each send produces. An unsplit 1500-byte payload leaves as 1509 bytes,
// so a single frame adds 9. Split, it leaves as 1024 + 514 = 1538 bytes: two 19-byte fragment
// headers (the same header FragmentFrame builds below), 1005 payload bytes in the full piece and
// 495 in the last.
TEST(UdpSocket, PiecesOnTheWire) {
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(sender.get(), &unused));
  PlainUdp wire;
  struct Row {
    const char* name;
    int32_t size;
    uint8_t pack;
    uint8_t split;
    std::vector<size_t> datagrams;
  };
  const Row rows[] = {
      {"1500 bytes split at MTU 1024", 1500, 1, 1, {1024, 514}},
      {"1500 bytes unsplit", 1500, 1, 0, {1509}},
      {"small payload split", 100, 1, 1, {109}},
      {"unpacked bytes as they are", 300, 0, 1, {300}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto payload = Pattern(static_cast<size_t>(r.size));
    EXPECT_EQ(sender->SendTo(kLoopback, wire.port(), payload.data(), r.size, 1, r.pack, 0, r.split), r.size);
    for (size_t want : r.datagrams) {
      std::vector<uint8_t> datagram;
      ASSERT_TRUE(wire.Receive(&datagram));
      EXPECT_EQ(datagram.size(), want);
      if (r.pack != 0) {
        // Every packed datagram, whether single frame or fragment, starts with the frame magic in
        // its first two bytes.
        EXPECT_EQ(ZVByteReader(datagram.data(), 2).GetU16(), kZVFrameMagic);
      }
    }
    // Each row must produce exactly its listed datagrams and nothing more.
    EXPECT_FALSE(HasDatagram(wire));
  }
  // A repeat count sends the whole run again.
  const auto payload = Pattern(1500);
  EXPECT_EQ(sender->SendTo(kLoopback, wire.port(), payload.data(), 1500, 2, 1, 0, 1), 1500);
  // A repeat of 2 on the two-piece payload gives 2 × 2 = 4 datagrams.
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> datagram;
    ASSERT_TRUE(wire.Receive(&datagram));
  }
  EXPECT_FALSE(HasDatagram(wire));
}

// Told to seal what goes to one address, the socket seals every datagram
// there (plain bytes, each piece of a split payload), with its sender id
// and a sequence number one higher each time, under the key it was given;
// what goes elsewhere, and what goes there once the sealing stops, leaves
// as it was.  The byte count stays the caller's.
TEST(UdpSocket, DatagramsToTheSealedDestinationGoSealed) {
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(sender.get(), &unused));
  PlainUdp sealed_end;
  PlainUdp other_end;
  const ZVSipKey key{0x1122334455667788ull, 0x99aabbccddeeff00ull};
  ZVDatagramSealing* sealing = ZVDatagramSealingOf(sender.get());
  ASSERT_NE(sealing, nullptr);
  // Sender id 1002 goes into every sealed datagram, and numbering under this key starts at 1.
  sealing->SealTo(kLoopback, sealed_end.port(), 1002, key);
  const auto small = Pattern(300);
  const auto large = Pattern(1500);
  ASSERT_EQ(sender->SendTo(kLoopback, sealed_end.port(), small.data(), 300, 1, 0, 0, 1), 300);
  // This plain send to the other port comes between two sealed sends but takes no sequence number:
  // the three sealed datagrams read 1, 2 and 3.
  ASSERT_EQ(sender->SendTo(kLoopback, other_end.port(), small.data(), 300, 1, 0, 0, 1), 300);
  ASSERT_EQ(sender->SendTo(kLoopback, sealed_end.port(), large.data(), 1500, 1, 1, 0, 1), 1500);
  // These are the sizes under the seal: the unpacked 300 bytes, then the two fragment frames of
  // the packed 1500-byte payload.
  const std::vector<size_t> inner_sizes = {300, 1024, 514};
  for (size_t i = 0; i < inner_sizes.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> datagram;
    ASSERT_TRUE(sealed_end.Receive(&datagram));
    ZVSealed parts;
    // Parse only splits the datagram into its parts; ZVSeal_TagHolds then checks the tag under the
    // key.
    ASSERT_TRUE(ZVSeal_Parse(datagram.data(), datagram.size(), &parts));
    EXPECT_EQ(parts.sender, 1002u);
    EXPECT_EQ(parts.sequence, i + 1);
    EXPECT_EQ(parts.inner_length, inner_sizes[i]);
    EXPECT_TRUE(ZVSeal_TagHolds(key, datagram.data(), datagram.size(), parts.tag));
    if (i == 0) {
      EXPECT_EQ(std::vector<uint8_t>(parts.inner, parts.inner + parts.inner_length), small);
    }
  }
  std::vector<uint8_t> plain;
  ASSERT_TRUE(other_end.Receive(&plain));
  EXPECT_EQ(plain, small);
  // The same seal again goes on with its numbers; another key starts anew.
  const ZVSipKey other_key{key.k0, key.k1 + 1};
  // Sealing again with the same key goes on after 3 with 4; a changed key starts again at 1.
  for (const auto& [k, sequence] : {std::pair{key, 4u}, std::pair{other_key, 1u}}) {
    sealing->SealTo(kLoopback, sealed_end.port(), 1002, k);
    ASSERT_EQ(sender->SendTo(kLoopback, sealed_end.port(), small.data(), 300, 1, 0, 0, 1), 300);
    std::vector<uint8_t> datagram;
    ASSERT_TRUE(sealed_end.Receive(&datagram));
    ZVSealed parts;
    ASSERT_TRUE(ZVSeal_Parse(datagram.data(), datagram.size(), &parts));
    EXPECT_EQ(parts.sequence, sequence);
    EXPECT_TRUE(ZVSeal_TagHolds(k, datagram.data(), datagram.size(), parts.tag));
  }
  sealing->StopSealing();
  ASSERT_EQ(sender->SendTo(kLoopback, sealed_end.port(), small.data(), 300, 1, 0, 0, 1), 300);
  ASSERT_TRUE(sealed_end.Receive(&plain));
  EXPECT_EQ(plain, small);
  // Each datagram as it went before its seal: the pieces of the packed one.
  EXPECT_EQ(sender->GetSentBytes(), 300 + 300 + 1024 + 514 + 300 + 300 + 300);
  EXPECT_FALSE(HasDatagram(sealed_end));
}

// Copies address and port into the struct without byte-order conversion, so callers pass them in
// the form sockaddr_in holds, as kLoopback and the PlainUdp ports are used elsewhere.
sockaddr_in AddressOf(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return a;
}

// Told to open seals from the server's address, a client's socket takes
// from there only what the server sealed for it under the key it was
// given, each sequence number once; what does not open is dropped and
// counted by why, and nothing of it is handled: no frame delivered, no
// reliable-UDP message taken, no keep-alive echoed.  What opens is handled
// as the datagram inside, marked as opened for the callbacks.  The rows go
// in order to one socket: the window of numbers taken is theirs.
TEST(UdpSocket, FromTheOpenedAddressOnlyTheServersSealIsTaken) {
  auto manager = MakeManager();
  // Sender id 42 belongs to the client, so a datagram sealed as coming from 42 is refused even
  // under the server's key.
  manager->SetSenderID(1, 42);
  auto client = MakeUdp(manager.get());
  UdpCollector got;
  ASSERT_TRUE(OpenOnLoopback(client.get(), &got));
  // Reliable delivery is on, so reliable-UDP data would normally be taken; the rows show it is
  // taken only when it comes sealed.
  ASSERT_EQ(client->StartRUDP(2, 20, 500, 3), 1);
  PlainUdp server;
  PlainUdp other;
  const ZVSipKey to_server{0x1122334455667788ull, 0x99aabbccddeeff00ull};
  const ZVSipKey from_server{0x0102030405060708ull, 0x1112131415161718ull};
  ZVDatagramSealing* sealing = ZVDatagramSealingOf(client.get());
  ASSERT_NE(sealing, nullptr);
  // Outgoing datagrams are sealed under to_server, and incoming ones open only under from_server;
  // because the keys differ, the client's own seal sent back fails.
  sealing->SealTo(kLoopback, server.port(), 42, to_server);
  sealing->OpenSealsFrom(kLoopback, server.port(), kZVRoomServerSender, from_server);

  const Bytes frame = SingleFrame(Bytes{'r', 'o', 'o', 'm'});
  Bytes reliable = {'U', 'D', 2, 9, 8, 7, 6, 5, 4, 3, 2};
  reliable.insert(reliable.end(), frame.begin(), frame.end());
  // Called without a key, the helper seals under from_server; only the rows that test a wrong key
  // pass one.
  const auto seal = [&](uint64_t sequence, const Bytes& inner, const ZVSipKey& key = {}, uint32_t sender = 0) {
    const bool given = key.k0 != 0 || key.k1 != 0;
    return ZVSeal_Wrap(given ? key : from_server, sender, sequence, inner.data(), inner.size());
  };
  const Bytes good = seal(1, frame);
  Bytes cut = seal(2, frame);
  // At 15 bytes the datagram ends inside the seal header, so it cannot be parsed at all.
  cut.resize(15);
  enum Delivered { kNothing, kOpened, kAsItCame };
  struct Row {
    const char* name;
    Bytes datagram;
    bool from_server;
    Delivered delivered;
    ZVSealVerdict verdict;  // kOpened: nothing refused
    bool echoed = false;    // the server gets a keep-alive echo
  };
  // Window worked through: once 3000 is taken, 3000 - kSpan is refused as replayed while 3001 -
  // kSpan is still taken, so the window covers the kSpan numbers ending at the highest one taken.
  // Sequence number 0 is counted as cut short, not as replayed. A sealed keep-alive opens and is
  // echoed but never delivered.
  const Row rows[] = {
      {"a frame sealed by the server", good, true, kOpened, ZVSealVerdict::kOpened},
      {"the same datagram again", good, true, kNothing, ZVSealVerdict::kReplayed},
      {"an unsealed frame", frame, true, kNothing, ZVSealVerdict::kUnsealed},
      {"sealed under another key", seal(3, frame, ZVSipKey{5, 6}), true, kNothing, ZVSealVerdict::kWrongKey},
      {"the client's own seal sent back", seal(4, frame, to_server, 42), true, kNothing, ZVSealVerdict::kWrongKey},
      {"the server's key naming another sender", seal(5, frame, from_server, 42), true, kNothing,
       ZVSealVerdict::kWrongKey},
      {"cut inside the header", cut, true, kNothing, ZVSealVerdict::kCutShort},
      {"a header with nothing inside", Bytes(good.begin(), good.begin() + kZVSealHeaderSize), true, kNothing,
       ZVSealVerdict::kCutShort},
      {"sequence number 0", seal(0, frame), true, kNothing, ZVSealVerdict::kCutShort},
      {"a number far ahead", seal(3000, frame), true, kOpened, ZVSealVerdict::kOpened},
      {"a number older than the window", seal(3000 - ZVReplayWindow::kSpan, frame), true, kNothing,
       ZVSealVerdict::kReplayed},
      {"a number just within the window", seal(3001 - ZVReplayWindow::kSpan, frame), true, kOpened,
       ZVSealVerdict::kOpened},
      {"unsealed reliable-UDP data", reliable, true, kNothing, ZVSealVerdict::kUnsealed},
      {"sealed reliable-UDP data", seal(3001, reliable), true, kOpened, ZVSealVerdict::kOpened},
      {"an unsealed keep-alive", Bytes{'C', 'C', 0, 0, 0}, true, kNothing, ZVSealVerdict::kUnsealed},
      {"a sealed keep-alive", seal(3002, Bytes{'C', 'C', 0, 0, 1}), true, kNothing, ZVSealVerdict::kOpened, true},
      {"an unsealed frame from another address", frame, false, kAsItCame, ZVSealVerdict::kOpened},
  };
  // expected advances by each row's verdict and is compared field by field after every datagram,
  // so a refusal filed under the wrong reason fails at its own row.
  ZVSealRefusals expected;
  size_t delivered = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes datagram = r.datagram;
    client->HandleDatagram(datagram.data(), static_cast<int32_t>(datagram.size()),
                           AddressOf(kLoopback, r.from_server ? server.port() : other.port()));
    expected.Count(r.verdict);
    const ZVSealRefusals refused = sealing->RefusedSeals();
    EXPECT_EQ(refused.unsealed, expected.unsealed);
    EXPECT_EQ(refused.cut_short, expected.cut_short);
    EXPECT_EQ(refused.wrong_key, expected.wrong_key);
    EXPECT_EQ(refused.replayed, expected.replayed);
    // Five rows deliver: the first seal, number 3000, 3001 - kSpan, the sealed reliable data and
    // the plain frame from the other address.
    if (r.delivered != kNothing) ++delivered;
    ASSERT_EQ(got.Count(), delivered);
    if (r.delivered != kNothing) {
      EXPECT_EQ(got.Got().back().data, (Bytes{'r', 'o', 'o', 'm'}));
      EXPECT_EQ(got.Types().back(), r.delivered == kOpened ? kZVUDPSocketTypeSealed : 3);
    }
    if (r.echoed) {
      // The echo goes back sealed, as all the client sends there; the
      // reliable data's receipts came before it.
      std::vector<uint8_t> back;
      bool echo = false;
      // Reads the server's datagrams until a sealed one whose inner data begins with 'D'; if
      // Receive fails first, the loop ends with echo still false.
      while (!echo && server.Receive(&back)) {
        ZVSealed parts;
        ASSERT_TRUE(ZVSeal_Parse(back.data(), back.size(), &parts));
        echo = parts.inner[0] == 'D';
      }
      EXPECT_TRUE(echo);
    }
  }
  // 11 is the number of rows whose verdict is not kOpened.
  EXPECT_EQ(sealing->RefusedSeals().Total(), 11u);

  // The same opening again keeps the numbers taken; a new key starts a
  // new window; once the sealing stops, datagrams are taken as they come.
  sealing->OpenSealsFrom(kLoopback, server.port(), kZVRoomServerSender, from_server);
  Bytes again = good;
  client->HandleDatagram(again.data(), static_cast<int32_t>(again.size()), AddressOf(kLoopback, server.port()));
  EXPECT_EQ(got.Count(), delivered);
  const ZVSipKey renewed{from_server.k0, from_server.k1 + 1};
  // A renewed key starts a fresh window, so sequence 1 is taken again under it.
  sealing->OpenSealsFrom(kLoopback, server.port(), kZVRoomServerSender, renewed);
  Bytes first = seal(1, frame, renewed);
  client->HandleDatagram(first.data(), static_cast<int32_t>(first.size()), AddressOf(kLoopback, server.port()));
  EXPECT_EQ(got.Count(), ++delivered);
  sealing->StopSealing();
  Bytes plain = frame;
  client->HandleDatagram(plain.data(), static_cast<int32_t>(plain.size()), AddressOf(kLoopback, server.port()));
  ASSERT_EQ(got.Count(), ++delivered);
  // Once sealing stops, a plain frame from the server's address is delivered as type 3.
  EXPECT_EQ(got.Types().back(), 3);
  EXPECT_EQ(sealing->RefusedSeals().Total(), 12u) << "counted over the socket's life";
  client->Close();
}

// Sends 2000 bytes to three loopback destinations as a list, then checks the results for lists of
// unequal size and for empty lists.
TEST(UdpSocket, ListsReachEveryDestination) {
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(sender.get(), &unused));
  PlainUdp a;
  PlainUdp b;
  PlainUdp c;
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  for (const PlainUdp* p : {&a, &b, &c}) {
    addresses.Add(kLoopback);
    ports.Add(p->port());
  }
  const auto payload = Pattern(2000);
  struct Row {
    const char* name;
    uint8_t pack;
    int32_t result;
    size_t per_destination;
  };
  // Unpacked, the list send returns 3 and each destination gets one datagram; packed and split, it
  // returns 0 and each gets two fragments, since 2000 bytes is more than one 1005-byte fragment
  // body.
  const Row rows[] = {{"unpacked: the number of destinations", 0, 3, 1}, {"packed and split: 0", 1, 0, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(sender->SendToList(&addresses, &ports, payload.data(), 2000, 1, r.pack, 0, 1, 0, 1), r.result);
    for (const PlainUdp* p : {&a, &b, &c}) {
      for (size_t i = 0; i < r.per_destination; ++i) {
        std::vector<uint8_t> datagram;
        ASSERT_TRUE(p->Receive(&datagram));
      }
      EXPECT_FALSE(HasDatagram(*p));
    }
  }
  CZOvaDWordArray_C short_ports;
  short_ports.Add(a.port());
  EXPECT_EQ(sender->SendToList(&addresses, &short_ports, payload.data(), 2000, 1, 1, 0, 1, 0, 1), -1)
      << "lists of different sizes send nothing";
  CZOvaLLArray_C none;
  CZOvaDWordArray_C no_ports;
  // Empty lists return 0 and send nothing; the check on a also shows that the mismatched lists
  // above sent nothing.
  EXPECT_EQ(sender->SendToList(&none, &no_ports, payload.data(), 2000, 1, 1, 0, 1, 0, 1), 0);
  EXPECT_FALSE(HasDatagram(a));
}

// Each scope is one way a send fails: never opened, closed after one good send, opened with an
// unknown proxy type, or created without a manager. A failed send returns -1 and leaves
// GetSentBytes unchanged.
TEST(UdpSocket, SendsThatDoNotGoOutReportFailure) {
  auto manager = MakeManager();
  PlainUdp wire;
  const auto payload = Pattern(100);
  {
    SCOPED_TRACE("never opened");
    auto socket = MakeUdp(manager.get());
    EXPECT_EQ(socket->SendTo(kLoopback, wire.port(), payload.data(), 100, 1, 1, 0, 1), -1);
    EXPECT_EQ(socket->SendMulticast(wire.port(), payload.data(), 100, 1, 1, 1), -1);
    EXPECT_EQ(socket->GetSentBytes(), 0);
  }
  {
    SCOPED_TRACE("closed");
    auto socket = MakeUdp(manager.get());
    UdpCollector unused;
    ASSERT_TRUE(OpenOnLoopback(socket.get(), &unused));
    EXPECT_EQ(socket->SendTo(kLoopback, wire.port(), payload.data(), 100, 1, 0, 0, 1), 100);
    // An unpacked send counts exactly the 100 payload bytes, with no frame header.
    EXPECT_EQ(socket->GetSentBytes(), 100);
    std::vector<uint8_t> datagram;
    ASSERT_TRUE(wire.Receive(&datagram));
    socket->Close();
    EXPECT_EQ(socket->IsOpen(), 0);
    EXPECT_EQ(socket->SendTo(kLoopback, wire.port(), payload.data(), 100, 1, 0, 0, 1), -1);
    EXPECT_EQ(socket->GetSentBytes(), 100);
  }
  {
    SCOPED_TRACE("unknown proxy type sends nothing");
    auto socket = MakeUdp(manager.get());
    UdpCollector unused;
    socket->SetBindIP("127.0.0.1");
    // Open's sixth argument selects the proxy type; the Dante test below passes 1 with a relay
    // address. Type 7 still lets Open return 1, but every send then fails.
    ASSERT_EQ(socket->Open(&UdpCollector::OnReceive, &unused, nullptr, 0, nullptr, 7, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(socket->SendTo(kLoopback, wire.port(), payload.data(), 100, 1, 1, 0, 1), -1);
    EXPECT_EQ(socket->GetSentBytes(), 0);
  }
  {
    SCOPED_TRACE("no socket manager");
    void* out = nullptr;
    // Without a manager, creation still yields an object; Adopt takes over the reference returned
    // through out, and Open then fails with 0.
    CZVUDPSocket_C_CreateInstance(nullptr, CLSID_ZVUDPSocket, &out);
    auto lone = ZVComPtr<IZVUDPSocketInterface>::Adopt(static_cast<IZVUDPSocketInterface*>(out));
    EXPECT_EQ(lone->Open(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(lone->IsOpen(), 0);
  }
  // Only the one send in the "closed" scope reached the wire.
  EXPECT_FALSE(HasDatagram(wire)) << "nothing but the one good send went out";
}

TEST(UdpSocket, BindFailureLeavesTheSocketClosed) {
  auto manager = MakeManager();
  PlainUdp taken;
  auto socket = MakeUdp(manager.get());
  socket->SetBindIP("127.0.0.1");
  // taken already holds this port, so the bind fails; Open returns 0 and the socket stays closed.
  EXPECT_EQ(socket->Open(nullptr, nullptr, nullptr, taken.port(), nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(socket->IsOpen(), 0);
}

// SetRUDPWindow turns the requested window into a burst size: 9 gives 5, 3 stays 3, 0 gives 0, and
// a negative window gives 0xFFFFFF. Pauses during list sends are then counted through a hook.
TEST(UdpSocket, WindowSetsThePauses) {
  struct WindowRow {
    int32_t asked;
    int32_t burst;
  };
  auto manager = MakeManager();
  auto socket = MakeUdp(manager.get());
  for (const WindowRow& r : {WindowRow{9, 5}, WindowRow{3, 3}, WindowRow{0, 0}, WindowRow{-1, 0xFFFFFF}}) {
    SCOPED_TRACE(r.asked);
    socket->SetRUDPWindow(r.asked);
    EXPECT_EQ(NetTestHooks::BurstSize(*socket.get()), r.burst);
  }

  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(socket.get(), &unused));
  PlainUdp a;
  PlainUdp b;
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  for (const PlainUdp* p : {&a, &b}) {
    addresses.Add(kLoopback);
    ports.Add(p->port());
  }
  // 13 full pieces of 1024 bytes and a shorter last one (k = 0..13).
  const auto payload = Pattern(13 * 1005 + 100);
  struct Row {
    const char* name;
    int32_t window;
    uint8_t burst_flag;
    int32_t repeat;
    int64_t pauses;
  };
  const Row rows[] = {
      {"window 9: a pause after every sixth piece", 9, 0, 1, 2},
      {"window 0: after every piece but the first", 0, 0, 1, 13},
      {"negative window: no pauses", -1, 0, 1, 0},
      {"burst flag, two destinations: after every second piece", 9, 1, 1, 6},
      {"repeat doubles the pauses", 9, 0, 2, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    socket->SetRUDPWindow(r.window);
    const int64_t before = NetTestHooks::Pauses(*socket.get());
    EXPECT_EQ(socket->SendToList(&addresses, &ports, payload.data(), static_cast<int32_t>(payload.size()), r.repeat, 1,
                                 0, 1, r.burst_flag, 1),
              0);
    // Only the change in the pause count is compared; the row names give the spacing those counts
    // come from.
    EXPECT_EQ(NetTestHooks::Pauses(*socket.get()) - before, r.pauses);
    for (const PlainUdp* p : {&a, &b}) {
      // Each destination gets 14 pieces for every repeat.
      for (int i = 0; i < 14 * r.repeat; ++i) {
        std::vector<uint8_t> datagram;
        ASSERT_TRUE(p->Receive(&datagram));
      }
    }
  }
}

TEST(UdpSocket, MulticastReachesEveryMember) {
  auto manager = MakeManager();
  // All three members must bind one shared port, so it is taken from a probe socket rather than
  // left for each Open to pick.
  const uint16_t port = FreeUdpPort();
  const char* group = "239.255.42.42";
  UdpCollector first;
  UdpCollector second;
  UdpCollector own;
  auto a = MakeUdp(manager.get());
  auto b = MakeUdp(manager.get());
  auto sender = MakeUdp(manager.get());
  ASSERT_EQ(a->OpenMulticast(&UdpCollector::OnReceive, nullptr, &first, group, port, 0, 128, 1), 1);
  ASSERT_EQ(b->OpenMulticast(&UdpCollector::OnReceive, nullptr, &second, group, port, 0, 128, 1), 1);
  // Joined to the group but not to a receive group: it sends only.
  ASSERT_EQ(sender->OpenMulticast(&UdpCollector::OnReceive, nullptr, &own, group, port, 0, 128, 0), 1);
  // The member is bound to the group port itself.
  EXPECT_EQ(a->GetLocalPort(), port);
  struct Row {
    const char* name;
    int32_t size;
    uint8_t pack;
    int32_t result;
  };
  // SendMulticast returns the bytes put on the wire, not the payload size: 200 + 9 = 209 for a
  // single frame, and 5000 bytes in five fragments (4 × 1005 + 980) plus 5 × 19 header bytes.
  const Row rows[] = {
      {"single frame", 200, 1, 209},
      {"fragments", 5000, 1, 5000 + 5 * 19},
  };
  size_t expected = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto payload = Pattern(static_cast<size_t>(r.size), static_cast<uint32_t>(expected));
    // Port 0 sends to the port the group was opened on, which is where both members receive.
    EXPECT_EQ(sender->SendMulticast(0, payload.data(), r.size, 1, r.pack, 1), r.result);
    ++expected;
    for (UdpCollector* c : {&first, &second}) {
      ASSERT_TRUE(c->WaitFor(expected));
      EXPECT_EQ(c->Got().back().data, payload);
      EXPECT_EQ(c->Got().back().port, port) << "sent from the group port";
    }
  }
  const std::string frame_less = "unpacked bytes";
  // Unpacked bytes go out unchanged, and the return is their own length.
  EXPECT_EQ(sender->SendMulticast(port, reinterpret_cast<const uint8_t*>(frame_less.data()),
                                  static_cast<int32_t>(frame_less.size()), 1, 0, 0),
            static_cast<int32_t>(frame_less.size()));
  // The sending member is not in a receive group, so it gets nothing, not even its own sends.
  EXPECT_EQ(own.Count(), 0u);
  // Opening again with a name that does not parse, or with a unicast address, fails with 0.
  EXPECT_EQ(a->OpenMulticast(nullptr, nullptr, nullptr, "not a group", port, 0, 128, 1), 0);
  EXPECT_EQ(a->OpenMulticast(nullptr, nullptr, nullptr, "10.1.2.3", port, 0, 128, 1), 0) << "not a multicast group";
}

// The server side of probes: its manager's sender id is 0.
struct ProbeSeen {
  // Atomic because the test thread polls calls through UdpEventually while OnConnect, possibly on
  // another thread, writes these fields.
  std::atomic<int> calls{0};
  std::atomic<int32_t> tag{0};
  std::atomic<int32_t> id{0};
  std::atomic<uint32_t> address{0};
  std::atomic<uint16_t> port{0};
  // Gets the ProbeSeen back from the user pointer given to Open; calls is incremented last, so the
  // other fields are already set once calls reads 1.
  static void OnConnect(int32_t tag, int32_t id, uint32_t address, uint16_t port, void* user, IZVUDPSocketInterface*) {
    auto* self = static_cast<ProbeSeen*>(user);
    self->tag = tag;
    self->id = id;
    self->address = address;
    self->port = port;
    ++self->calls;
  }
};

// ConnectPeer on the server record sends a probe. The server answers and reports the probe's tag
// and the client's sender id through OnConnect, and the client learns its public address and port
// from the answer; on loopback these are its own.
TEST(UdpSocket, ProbeTeachesThePublicAddress) {
  auto server_manager = MakeManager();
  auto client_manager = MakeManager();
  client_manager->SetSenderID(1, 42);
  ProbeSeen seen;
  auto server = MakeUdp(server_manager.get());
  auto client = MakeUdp(client_manager.get());
  server->SetBindIP("127.0.0.1");
  ASSERT_EQ(server->Open(nullptr, &seen, &ProbeSeen::OnConnect, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 1);
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(client.get(), &unused));

  // Peer 0 is the server record; while none exists, ConnectPeer fails.
  EXPECT_EQ(client->ConnectPeer(0), 0) << "no peer record yet";
  // The second field, 9, comes back as the tag OnConnect sees.
  const ZVUDPPeerInfo server_peer{0, 9, kLoopback, server->GetLocalPort(), 0, 0};
  EXPECT_EQ(client->AddPeer(&server_peer), 1);
  EXPECT_EQ(client->ConnectPeer(0), 1);
  EXPECT_EQ(NetTestHooks::PublicAddress(*client.get()), kLoopback);
  EXPECT_EQ(NetTestHooks::PublicPort(*client.get()), client->GetLocalPort());
  EXPECT_EQ(NetTestHooks::ConnectedCount(*client.get()), 1);
  ASSERT_TRUE(UdpEventually([&] { return seen.calls == 1; }));
  EXPECT_EQ(seen.tag, 9);
  EXPECT_EQ(seen.id, 42);
  EXPECT_EQ(seen.address, kLoopback);
  EXPECT_EQ(seen.port, client->GetLocalPort());

  // A peer behind the same public address is reached at its inside address.
  PlainUdp outside;
  PlainUdp inside;
  // The neighbour's outside address equals the public address the client just learned, so a send
  // aimed at its outside port is redirected to its inside port.
  const ZVUDPPeerInfo neighbour{7, 0, kLoopback, outside.port(), kLoopback, inside.port()};
  client->AddPeer(&neighbour);
  const std::string text = "to the neighbour";
  EXPECT_EQ(client->SendTo(kLoopback, outside.port(), reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<int32_t>(text.size()), 1, 0, 0, 0),
            static_cast<int32_t>(text.size()));
  std::vector<uint8_t> datagram;
  ASSERT_TRUE(inside.Receive(&datagram));
  EXPECT_EQ(std::string(datagram.begin(), datagram.end()), text);
  EXPECT_FALSE(HasDatagram(outside));

  // Other peers are not probed on a direct socket.
  PlainUdp other;
  const ZVUDPPeerInfo five{5, 1, kLoopback, other.port(), 0, 0};
  client->AddPeer(&five);
  // ConnectPeer on peer 5 returns 1 but sends nothing to it.
  EXPECT_EQ(client->ConnectPeer(5), 1);
  EXPECT_FALSE(HasDatagram(other));

  // Removing the server's record also forgets its connection.
  EXPECT_EQ(client->RemovePeer(0), 1);
  EXPECT_EQ(NetTestHooks::ConnectedCount(*client.get()), 0);
  EXPECT_EQ(client->ConnectPeer(0), 0);
  client->Close();
  server->Close();
}

// With no answer, ConnectPeer returns 0 each time, and the second call still sends a new probe, so
// a failed probe does not block the next one.
TEST(UdpSocket, UnansweredProbeFailsAndFreesTheNext) {
  auto manager = MakeManager();
  manager->SetSenderID(1, 42);
  auto client = MakeUdp(manager.get());
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(client.get(), &unused));
  PlainUdp silent;
  const ZVUDPPeerInfo server_peer{0, 77, kLoopback, silent.port(), 0, 0};
  client->AddPeer(&server_peer);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(client->ConnectPeer(0), 0);
    std::vector<uint8_t> probe;
    ASSERT_TRUE(silent.Receive(&probe));
    // 49 = 1 byte 'A' + six 8-byte slots; each value sits in the first four bytes of its slot, at
    // offsets 1, 9, 17, 25, 33 and 41.
    ASSERT_EQ(probe.size(), 49u);
    EXPECT_EQ(probe[0], 'A');
    EXPECT_EQ(ZVByteReader(probe.data() + 1, 4).GetU32(), 42u) << "the own sender id";
    EXPECT_EQ(ZVByteReader(probe.data() + 9, 4).GetU32(), 77u) << "the tag";
    EXPECT_EQ(ZVByteReader(probe.data() + 17, 4).GetU32(), kLoopback);
    EXPECT_EQ(ZVByteReader(probe.data() + 25, 4).GetU32(), silent.port());
    EXPECT_EQ(ZVByteReader(probe.data() + 33, 4).GetU32(), kLoopback) << "the bound address";
    EXPECT_EQ(ZVByteReader(probe.data() + 41, 4).GetU32(), client->GetLocalPort());
    // The word at 5 + 8 × slot, the second half of each slot, is zero in all six slots.
    for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(ZVByteReader(probe.data() + 5 + 8 * slot, 4).GetU32(), 0u);
  }
  // An unanswered probe leaves nothing counted as connected and no public address learned.
  EXPECT_EQ(NetTestHooks::ConnectedCount(*client.get()), 0);
  EXPECT_EQ(NetTestHooks::PublicAddress(*client.get()), 0u);
}

// A plain peer sends control datagrams to a client socket (sender id 42). Keep-alives and probes
// are echoed; short probes, answers nobody awaited, reliable messages while reliable delivery is
// off, and frames without magic are dropped. None of them reaches the receive callback.
TEST(UdpSocket, ControlMessagesFromTheWire) {
  auto manager = MakeManager();
  manager->SetSenderID(1, 42);
  auto socket = MakeUdp(manager.get());
  UdpCollector got;
  ASSERT_TRUE(OpenOnLoopback(socket.get(), &got));
  PlainUdp peer;
  std::vector<uint8_t> probe(49, 0);
  probe[0] = 'A';
  probe[1] = 3;
  struct Row {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> back;  // empty: no answer
  };
  std::vector<uint8_t> answered = probe;
  answered[0] = 'B';
  const Row rows[] = {
      {"keep-alive echoed with D", {'C', 'C', 0, 0, 0}, {'D', 'C', 0, 0, 0}},
      {"a client echoes a probe unchanged but for B", probe, answered},
      {"a short probe is dropped", {'A', 1, 2, 3}, {}},
      {"an answer nobody awaited", answered, {}},
      {"reliable message without reliable delivery", {'U', 'S', 1}, {}},
      {"a frame without magic", {0x11, 0x22, 0, 0, '0', 1, 2, 3, 4, 5, 6}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    peer.SendTo(socket->GetLocalPort(), r.in);
    std::vector<uint8_t> back;
    if (r.back.empty()) {
      // Something that is answered shows that the row before it was handled.
      peer.SendTo(socket->GetLocalPort(), {'C', 'C', 0, 0, 0});
      ASSERT_TRUE(peer.Receive(&back));
      EXPECT_EQ(back[0], 'D');
    } else {
      ASSERT_TRUE(peer.Receive(&back));
      EXPECT_EQ(back, r.back);
    }
  }
  // None of the control rows was passed to the receive callback.
  EXPECT_EQ(got.Count(), 0u);

  // A frame longer than the receive buffer is dropped whole, not cut.
  auto allocator = MakeAllocator();
  const auto big = Pattern(5000);
  auto long_frame =
      ZVComPtr<IZVMemCellInterface_C>::Adopt(manager->Packer()->PackSingle(big.data(), 5000, allocator.get()));
  peer.SendTo(socket->GetLocalPort(), CellBytes(long_frame.get()));
  const auto small = Pattern(10);
  auto short_frame =
      ZVComPtr<IZVMemCellInterface_C>::Adopt(manager->Packer()->PackSingle(small.data(), 10, allocator.get()));
  peer.SendTo(socket->GetLocalPort(), CellBytes(short_frame.get()));
  // The 5000-byte frame was sent first, so finding the 10-byte payload as the first delivery shows
  // the long frame was dropped rather than delivered cut.
  ASSERT_TRUE(got.WaitFor(1));
  EXPECT_EQ(got.Got()[0].data, small);
  EXPECT_EQ(got.Got()[0].port, peer.port());
}

// Counts raw-callback calls for the whole process; atomic because the callback may run off the
// test thread.
std::atomic<int> g_raw_calls{0};

// Consumes single frames; fragments go on to reassembly whatever it says.
int32_t ConsumeSingles(const uint8_t*, int32_t, int32_t, const sockaddr_in*, int32_t, void*) {
  ++g_raw_calls;
  return 1;
}

// Open's fifth argument is the raw frame callback, which sees every frame before delivery.
// Returning 1 swallows a single frame, but fragments are still reassembled and delivered.
TEST(UdpSocket, RawFrameCallbackMayConsumeSingleFrames) {
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  auto receiver = MakeUdp(manager.get());
  UdpCollector unused;
  UdpCollector got;
  ASSERT_TRUE(OpenOnLoopback(sender.get(), &unused));
  receiver->SetBindIP("127.0.0.1");
  ASSERT_EQ(
      receiver->Open(&UdpCollector::OnReceive, &got, nullptr, 0, &ConsumeSingles, 0, nullptr, 0, nullptr, nullptr), 1);
  const auto small = Pattern(50);
  const auto large = Pattern(1500);
  EXPECT_EQ(sender->SendTo(kLoopback, receiver->GetLocalPort(), small.data(), 50, 1, 1, 0, 1), 50);
  EXPECT_EQ(sender->SendTo(kLoopback, receiver->GetLocalPort(), large.data(), 1500, 1, 1, 0, 1), 1500);
  ASSERT_TRUE(got.WaitFor(1));
  EXPECT_EQ(got.Got()[0].data, large) << "the consumed single frame was not delivered";
  // The 50-byte payload is one frame and the 1500-byte payload is two fragments, giving three
  // calls.
  EXPECT_EQ(g_raw_calls, 3) << "one single frame and two fragments";
}

// Once the server has answered a probe, the client sends keep-alives at the period the hook set,
// and each comes back as a 5-byte 'D' echo.
TEST(UdpSocket, KeepAliveGoesToTheServer) {
  auto server_manager = MakeManager();
  auto client_manager = MakeManager();
  client_manager->SetSenderID(1, 42);
  NetTestHooks::SetKeepAlivePeriod(*client_manager.get(), 1, 20);
  auto server = MakeUdp(server_manager.get());
  auto client = MakeUdp(client_manager.get());
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(server.get(), &unused));
  ASSERT_TRUE(OpenOnLoopback(client.get(), &unused));
  // Nothing is kept alive before the server answered a probe.
  const ZVUDPPeerInfo server_peer{0, 0, kLoopback, server->GetLocalPort(), 0, 0};
  client->AddPeer(&server_peer);
  ASSERT_EQ(client->ConnectPeer(0), 1);
  // Each keep-alive comes back as 'D', which the client counts and drops.
  ASSERT_TRUE(UdpEventually([&] { return client->GetRecvBytes() >= 10; }));
  // Only whole 5-byte echoes are counted, so the total is a multiple of 5; at least 10 means two
  // or more echoes arrived.
  EXPECT_EQ(client->GetRecvBytes() % 5, 0);
  // The echoes count toward received bytes but are never delivered.
  EXPECT_EQ(unused.Count(), 0u);
  client->Close();
  server->Close();
}

// The client opens through a SOCKS5 relay served by a Dante instance; far is a direct socket. Both
// directions carry a single frame and fragments through the relay.
TEST(UdpSocket, Socks5RelayThroughDante) {
  ZvDante dante;
  ASSERT_TRUE(dante.Start()) << dante.Log();
  auto manager = MakeManager();
  auto client = MakeUdp(manager.get());
  auto far = MakeUdp(manager.get());
  UdpCollector at_client;
  UdpCollector at_far;
  client->SetBindIP("127.0.0.1");
  // Proxy type 1 with the relay's host and port; the last two strings fill the user and password
  // arguments.
  ASSERT_EQ(client->Open(&UdpCollector::OnReceive, &at_client, nullptr, 0, nullptr, 1, "127.0.0.1", dante.port_net(),
                         "ignored", "ignored"),
            1)
      << dante.Log();
  ASSERT_TRUE(OpenOnLoopback(far.get(), &at_far));

  struct Row {
    const char* name;
    int32_t size;
  };
  const Row rows[] = {{"single frame", 300}, {"fragments", 3000}};
  size_t expected = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto out = Pattern(static_cast<size_t>(r.size), 1);
    EXPECT_EQ(client->SendTo(kLoopback, far->GetLocalPort(), out.data(), r.size, 1, 1, 0, 1), r.size);
    ++expected;
    ASSERT_TRUE(at_far.WaitFor(expected)) << dante.Log();
    const UdpDelivery there = at_far.Got().back();
    EXPECT_EQ(there.data, out);
    EXPECT_EQ(there.address, kLoopback);
    // far sees the relay's port as the source, so it replies to the relay, and the relay header
    // then names far as the client's sender.
    EXPECT_NE(there.port, client->GetLocalPort()) << "it comes from the relay";
    // The answer goes to the relay's address; the client sees the far side
    // as its sender, from the relay's header.
    const auto back = Pattern(static_cast<size_t>(r.size), 2);
    EXPECT_EQ(far->SendTo(there.address, there.port, back.data(), r.size, 1, 1, 0, 1), r.size);
    ASSERT_TRUE(at_client.WaitFor(expected));
    EXPECT_EQ(at_client.Got().back().data, back);
    EXPECT_EQ(at_client.Got().back().address, kLoopback);
    EXPECT_EQ(at_client.Got().back().port, far->GetLocalPort());
  }
  // Over the relay's buffer: refused, nothing counted.
  const int64_t sent = client->GetSentBytes();
  const auto too_long = Pattern(5000);
  // 5000 bytes, unpacked and unsplit, leave as one datagram larger than the relay's buffer, so the
  // send is refused with -1.
  EXPECT_EQ(client->SendTo(kLoopback, far->GetLocalPort(), too_long.data(), 5000, 1, 0, 0, 0), -1);
  EXPECT_EQ(client->GetSentBytes(), sent);
  // The keep-alive in relay mode is the bare 10-byte header.
  NetTestHooks::SetKeepAlivePeriod(*manager.get(), 1, 20);
  // At least two keep-alives, and the difference must come only from whole 10-byte headers.
  ASSERT_TRUE(UdpEventually([&] { return client->GetSentBytes() >= sent + 20; }));
  EXPECT_EQ((client->GetSentBytes() - sent) % 10, 0);
  client->Close();
  far->Close();
}

// A fragment frame as it comes off the wire: magic, check word (not
// verified on UDP), type, then the fragment body.
std::vector<uint8_t> FragmentFrame(uint32_t id, uint32_t total, uint16_t count, uint16_t index, uint16_t capacity,
                                   const std::vector<uint8_t>& piece) {
  std::vector<uint8_t> frame(19 + piece.size());
  ZVByteWriter(frame.data(), 2).PutU16(kZVFrameMagic);
  frame[4] = kZVFrameFragment;
  ZVByteWriter head(frame.data() + 5, 14);
  head.PutU32(id);
  head.PutU32(total);
  head.PutU16(count);
  head.PutU16(index);
  head.PutU16(capacity);
  std::copy(piece.begin(), piece.end(), frame.begin() + 19);
  return frame;
}

// A tick source that never moves, so no reassembly entry ages out during the flood.
uint32_t StillTick() { return 5000; }

// A flood of first fragments from many source ports fills the reassembly
// table to its cap; the connected server's half-received packet stays and
// completes, since strangers' entries go first.
TEST(UdpSocket, AFloodFromManyPortsLeavesTheServersHalfPacket) {
  auto server_manager = MakeManager();
  auto client_manager = MakeManager();
  client_manager->SetSenderID(1, 42);
  // The clock stands still: only the caps, not the age, decide here.
  NetTestHooks::SetTickSource(*static_cast<CZVSocketPacker_C*>(client_manager->Packer()), &StillTick);
  auto server = MakeUdp(server_manager.get());
  auto client = MakeUdp(client_manager.get());
  UdpCollector unused;
  UdpCollector got;
  ASSERT_TRUE(OpenOnLoopback(server.get(), &unused));
  ASSERT_TRUE(OpenOnLoopback(client.get(), &got));
  const ZVUDPPeerInfo server_peer{0, 0, kLoopback, server->GetLocalPort(), 0, 0};
  client->AddPeer(&server_peer);
  // Connecting makes the server's address the connected peer's, whose entries are kept while
  // strangers' entries are dropped first.
  ASSERT_EQ(client->ConnectPeer(0), 1);

  sockaddr_in from_server{};
  from_server.sin_family = AF_INET;
  from_server.sin_addr.s_addr = kLoopback;
  from_server.sin_port = server->GetLocalPort();
  // Packet 7 has 2000 bytes in two 1000-byte pieces; only piece 0 arrives before the flood.
  auto first = FragmentFrame(7, 2000, 2, 0, 1000, std::vector<uint8_t>(1000, 1));
  client->HandleDatagram(first.data(), static_cast<int32_t>(first.size()), from_server);
  // 100 bytes of a 10 MB packet from each of 100,000 ports: about 45 MB of
  // entries against the 32 MB cap.
  for (uint32_t i = 0; i < 100000; ++i) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // i >> 16 moves to the next address each time the 16-bit port wraps, so all 100,000 sources
    // are distinct address and port pairs.
    from.sin_addr.s_addr = htonl(0x7F000009 + (i >> 16));
    from.sin_port = htons(static_cast<uint16_t>(i));
    // Each flood entry claims 0xA00000 bytes in 4096 pieces but sends only 100 bytes of its first
    // piece.
    auto flood = FragmentFrame(i, 0xA00000, 4096, 0, 4096, std::vector<uint8_t>(100, 0xEE));
    client->HandleDatagram(flood.data(), static_cast<int32_t>(flood.size()), from);
  }
  auto last = FragmentFrame(7, 2000, 2, 1, 1000, std::vector<uint8_t>(1000, 2));
  client->HandleDatagram(last.data(), static_cast<int32_t>(last.size()), from_server);
  std::vector<uint8_t> expected(1000, 1);
  expected.insert(expected.end(), 1000, 2);
  // Exactly one delivery: the server's packet, its pieces in order; none of the flood completes.
  ASSERT_EQ(got.Count(), 1u);
  EXPECT_EQ(got.Got()[0].data, expected);
  client->Close();
  server->Close();
}

// A packet's first piece taken unsealed from the server's address before
// seals were opened from it, and its last piece sealed after: no packet is
// passed on as opened from the seal with a piece nobody sealed.
TEST(UdpSocket, PiecesFromBeforeTheOpeningCompleteNothing) {
  auto manager = MakeManager();
  manager->SetSenderID(1, 42);
  auto client = MakeUdp(manager.get());
  UdpCollector got;
  ASSERT_TRUE(OpenOnLoopback(client.get(), &got));
  PlainUdp server;
  const ZVSipKey key{0x0102030405060708ull, 0x1112131415161718ull};
  ZVDatagramSealing* sealing = ZVDatagramSealingOf(client.get());
  const sockaddr_in from_server = AddressOf(kLoopback, server.port());
  auto first = FragmentFrame(7, 2000, 2, 0, 1000, std::vector<uint8_t>(1000, 1));
  // Piece 0 arrives unsealed while no seals are opened from this address, so it is taken as plain.
  client->HandleDatagram(first.data(), static_cast<int32_t>(first.size()), from_server);
  sealing->OpenSealsFrom(kLoopback, server.port(), kZVRoomServerSender, key);
  const auto last = FragmentFrame(7, 2000, 2, 1, 1000, std::vector<uint8_t>(1000, 2));
  auto sealed_last = ZVSeal_Wrap(key, kZVRoomServerSender, 1, last.data(), last.size());
  // The sealed piece 1 opens but must not complete a packet with the plain piece 0, so nothing is
  // delivered.
  client->HandleDatagram(sealed_last.data(), static_cast<int32_t>(sealed_last.size()), from_server);
  EXPECT_EQ(got.Count(), 0u);
  // Both pieces sealed: the packet comes, marked as opened.
  auto sealed_first = ZVSeal_Wrap(key, kZVRoomServerSender, 2, first.data(), first.size());
  client->HandleDatagram(sealed_first.data(), static_cast<int32_t>(sealed_first.size()), from_server);
  sealed_last = ZVSeal_Wrap(key, kZVRoomServerSender, 3, last.data(), last.size());
  client->HandleDatagram(sealed_last.data(), static_cast<int32_t>(sealed_last.size()), from_server);
  ASSERT_EQ(got.Count(), 1u);
  // Both pieces came sealed, so the packet is marked as opened from the seal.
  EXPECT_EQ(got.Types()[0], kZVUDPSocketTypeSealed);
  std::vector<uint8_t> whole(1000, 1);
  whole.insert(whole.end(), 1000, 2);
  EXPECT_EQ(got.Got()[0].data, whole);
  client->Close();
}

// Two sockets run reliable delivery in mode 2 and then in mode 1 on the same sockets. Each row
// sends twenty reliable payloads, one list send, one refused send and one plain send.
TEST(UdpSocket, ReliableDeliveryBetweenTwoSockets) {
  auto manager = MakeManager();
  auto sender = MakeUdp(manager.get());
  auto receiver = MakeUdp(manager.get());
  UdpCollector unused;
  UdpCollector got;
  ASSERT_TRUE(OpenOnLoopback(sender.get(), &unused));
  ASSERT_TRUE(OpenOnLoopback(receiver.get(), &got));
  struct Row {
    const char* name;
    int32_t mode;
    int32_t result;  // of the list send
  };
  const Row rows[] = {{"receipts", 2, 0}, {"lost lists", 1, 1}};
  size_t expected = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(sender->StartRUDP(r.mode, 20, 500, 3), 1);
    ASSERT_EQ(receiver->StartRUDP(r.mode, 20, 500, 3), 1);
    uint16_t sequence = 0;
    for (int i = 0; i < 20; ++i) {
      const auto payload = Pattern(static_cast<size_t>(100 + i * 100), static_cast<uint32_t>(i));
      // The sequence counter is passed by pointer and advanced once per piece; the seventh
      // argument is the owner key, and 1 turns reliable delivery on for this send.
      EXPECT_EQ(sender->SendToEx(kLoopback, receiver->GetLocalPort(), payload.data(),
                                 static_cast<int32_t>(payload.size()), 1, &sequence, 1, 7, 1, 0, 1),
                static_cast<int32_t>(payload.size()));
    }
    // Payloads run from 100 to 2000 bytes. The ten from 1100 to 2000 exceed 1015 and go as two
    // pieces each, the other ten as one: 30. sequence is declared inside the loop, so each row
    // starts from 0.
    EXPECT_EQ(sequence, 10 + 10 * 2) << "one id per piece: the ten payloads above 1015 bytes go as two";
    expected += 20;
    ASSERT_TRUE(got.WaitFor(expected));
    CZOvaLLArray_C addresses;
    CZOvaDWordArray_C ports;
    addresses.Add(kLoopback);
    ports.Add(receiver->GetLocalPort());
    const auto payload = Pattern(10);
    // The list send returns 0 in the receipts mode and 1 in the lost-lists mode.
    EXPECT_EQ(sender->SendToListEx(&addresses, &ports, payload.data(), 10, 1, &sequence, 1, 7, 1, 0, 1, 0, 1),
              r.result);
    ++expected;
    ASSERT_TRUE(got.WaitFor(expected));
    uint16_t unused_sequence = 0;
    EXPECT_EQ(sender->SendToEx(kLoopback, receiver->GetLocalPort(), payload.data(), 10, 1, nullptr, 1, 7, 1, 0, 1), -1)
        << "reliable delivery needs a sequence counter";
    EXPECT_EQ(
        sender->SendToEx(kLoopback, receiver->GetLocalPort(), payload.data(), 10, 1, &unused_sequence, 0, 7, 1, 0, 1),
        10)
        << "owner key 0: plain datagrams";
    // A plain send leaves the counter untouched.
    EXPECT_EQ(unused_sequence, 0);
    ++expected;
    ASSERT_TRUE(got.WaitFor(expected));
  }
}

// An opened socket is listed with its manager in one UDP group. Dropping the test's last reference
// hands the socket over, and the manager ends up with no UDP groups some time later.
TEST(UdpSocket, ReleaseHandsAManagedSocketToTheManager) {
  auto manager = MakeManager();
  auto socket = MakeUdp(manager.get());
  UdpCollector unused;
  ASSERT_TRUE(OpenOnLoopback(socket.get(), &unused));
  EXPECT_TRUE(NetTestHooks::IsListed(*manager.get(), socket.get()));
  EXPECT_EQ(NetTestHooks::UDPGroupCount(*manager.get()), 1);
  EXPECT_EQ(socket->StartRUDP(2, 20, 500, 3), 1);
  // After the reset the test holds no pointer to the socket, so only the manager's group count is
  // checked.
  socket.reset();
  EXPECT_TRUE(UdpEventually([&] { return NetTestHooks::UDPGroupCount(*manager.get()) == 0; }));
}

}  // namespace
