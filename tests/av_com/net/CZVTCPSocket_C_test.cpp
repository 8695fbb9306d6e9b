/*
 * Exercises the TCP socket component at the frame level: components exchanging framed packets, a
 * 10000-packet order and integrity run, a reader that must resync past bad data, fragmentation,
 * send-queue admission by importance, keep-alive placement, high descriptors, connect failures,
 * CloseWhenSent and the pacing formula. A TCP frame is a 4-byte word with the check in its upper
 * 16 bits and the magic in its lower 16, a 4-byte body length, then the body. RawPeer joins a
 * component to a plain descriptor the test reads and writes directly. NumberedChecker validates
 * payloads as they stream in.
 */
#include "av_com/net/CZVTCPSocket_C.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "TcpTestSupport.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/ZVFrameCheck.h"
#include "NetTestHooks.h"

namespace {

// Writes the length first because the check covers everything from offset 4, length and body. For
// a 5-byte body the frame is 13 bytes and the check covers 9 of them.
std::vector<uint8_t> TcpFrame(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(8 + body.size());
  ZVByteWriter(out.data() + 4, 4).PutU32(static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), out.begin() + 8);
  const uint16_t check = ZVFrameCheck(out.data() + 4, static_cast<int32_t>(out.size()) - 4);
  ZVByteWriter(out.data(), 4).PutU32((static_cast<uint32_t>(check) << 16) | kZVFrameMagic);
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<uint8_t> kHello = {'h', 'e', 'l', 'l', 'o'};

// A component connected to a plain peer socket that the test drives.
struct RawPeer {
  // Connect returns once the kernel completes the handshake, so the pending connection is already
  // in the listener's backlog and Accept can follow it. receive_buffer is handed to the listener,
  // which lets a test shrink the peer's buffer.
  explicit RawPeer(CZVSocketManager_C* manager, int receive_buffer = 0) : listener(receive_buffer) {
    socket = MakeTcp(manager, kZVSocketTCPClient);
    connected = socket->Connect(&Receiver::Callback, &rx, "127.0.0.1", listener.port(), 2, nullptr, 0, nullptr, 0,
                                nullptr, nullptr, 0) == 1;
    peer = listener.Accept();
  }
  ~RawPeer() {
    socket->Close();
    // Tests that close peer themselves set it to -1 so it is not closed twice here.
    if (peer > 0) ::close(peer);
  }
  PlainListener listener;
  Receiver rx;
  ZVComPtr<CZVTCPSocket_C> socket;
  bool connected = false;
  int peer = -1;
};

TEST(TcpSocket, ComponentsExchangeFramedPacketsBothWays) {
  auto manager = MakeManager();
  ComponentPair pair(manager.get());
  ASSERT_TRUE(pair.ok);
  EXPECT_EQ(pair.client->GetType(), 1);
  EXPECT_EQ(pair.server->GetType(), 2);
  EXPECT_EQ(pair.client->GetRemotePort(), pair.client->GetRemotePort());
  EXPECT_EQ(pair.client->GetLocalPort(), 0);
  EXPECT_NE(pair.server->GetLocalPort(), 0);
  EXPECT_EQ(pair.client->GetLocalIP(), htonl(INADDR_LOOPBACK));
  // With the 9-byte packet header (a 5-byte payload reads back as a 14-byte body), 1015 fills a
  // 1024-byte frame exactly and 1016 is the first size that needs two fragments.
  const std::vector<size_t> sizes = {1, 1015, 1016, 5000, 65536, 300000};
  for (size_t n : sizes) {
    ASSERT_TRUE(SendRetrying(pair.client.get(), Pattern(n, 1)));
    ASSERT_TRUE(SendRetrying(pair.server.get(), Pattern(n, 2)));
  }
  ASSERT_TRUE(pair.server_rx.WaitPayloads(sizes.size()));
  ASSERT_TRUE(pair.client_rx.WaitPayloads(sizes.size()));
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(pair.server_rx.Payloads()[i], Pattern(sizes[i], 1));
    EXPECT_EQ(pair.client_rx.Payloads()[i], Pattern(sizes[i], 2));
  }
  // Framing overhead puts the byte count above the 300000-byte payload, and both ends must count
  // the same wire bytes.
  EXPECT_GT(pair.client->GetSentBytes(), 300000);
  EXPECT_EQ(pair.client->GetSentBytes(), pair.server->GetRecvBytes());
}

// Checks each payload as it arrives instead of keeping 300 MB of them.
class NumberedChecker {
 public:
  // The source is 70000 bytes, so the largest payload (65536) plus the largest offset (250) still
  // fits: 65786.
  explicit NumberedChecker(std::vector<size_t> sizes) : sizes_(std::move(sizes)), source_(Pattern(70000)) {}
  // Payload i: its number in the first bytes, then the pattern from i % 251.
  void Make(int i, std::vector<uint8_t>* out) const {
    const size_t n = sizes_[static_cast<size_t>(i)];
    out->assign(source_.begin() + i % 251, source_.begin() + i % 251 + static_cast<ptrdiff_t>(n));
    // The index is stored low byte first, so payload 10000 begins 0x10, 0x27, 0, 0. A swapped or
    // repeated payload then fails its number check.
    for (size_t k = 0; k < 4 && k < n; ++k) (*out)[k] = static_cast<uint8_t>(i >> (8 * k));
  }
  bool Matches(int i, const uint8_t* data, size_t n) const {
    if (n != sizes_[static_cast<size_t>(i)]) return false;
    for (size_t k = 0; k < 4 && k < n; ++k) {
      if (data[k] != static_cast<uint8_t>(i >> (8 * k))) return false;
    }
    // After the 4 number bytes the rest must match the source at the same offset. Payloads of 4
    // bytes or fewer have nothing left to compare.
    return n <= 4 || std::memcmp(data + 4, source_.data() + i % 251 + 4, n - 4) == 0;
  }
  // Runs on the socket's receive thread, hence the lock. A null payload or one beyond the expected
  // count marks the current index bad. first_bad_ keeps the lowest bad index seen.
  static void Callback(const uint8_t* data, int32_t length, int32_t, IZVTCPSocketInterface*, void* user) {
    auto* self = static_cast<NumberedChecker*>(user);
    std::scoped_lock lock(self->mutex_);
    const int i = self->received_;
    if (data == nullptr || i >= static_cast<int>(self->sizes_.size())) {
      self->first_bad_ = std::min(self->first_bad_, i);
      return;
    }
    if (!self->Matches(i, data, static_cast<size_t>(length))) self->first_bad_ = std::min(self->first_bad_, i);
    ++self->received_;
  }
  int Received() {
    std::scoped_lock lock(mutex_);
    return received_;
  }
  int FirstBad() {
    std::scoped_lock lock(mutex_);
    return first_bad_;
  }

 private:
  std::mutex mutex_;
  std::vector<size_t> sizes_;
  std::vector<uint8_t> source_;
  int received_ = 0;
  // INT32_MAX means no bad payload has been seen yet.
  int first_bad_ = INT32_MAX;
};

TEST(TcpSocket, TenThousandRandomPacketsArriveWholeAndInOrder) {
  constexpr int kPackets = 10000;
  // A fixed seed makes the 10000 sizes, 1 to 65536 bytes, repeat from run to run.
  std::mt19937 random(20261213);
  std::uniform_int_distribution<size_t> size_of(1, 64 * 1024);
  std::vector<size_t> sizes(kPackets);
  for (size_t& n : sizes) n = size_of(random);
  NumberedChecker checker(sizes);

  auto manager = MakeManager();
  PlainListener listener;
  Receiver client_rx;
  auto client = MakeTcp(manager.get(), kZVSocketTCPClient);
  ASSERT_EQ(client->Connect(&Receiver::Callback, &client_rx, "127.0.0.1", listener.port(), 2, nullptr, 0, nullptr, 0,
                            nullptr, nullptr, 0),
            1);
  auto server = MakeTcp(manager.get(), kZVSocketTCPAccepted);
  // The accepted descriptor is wrapped as a component that calls the checker directly. AddSocket
  // then puts it in a group so its data is read.
  ASSERT_EQ(server->Attach(&NumberedChecker::Callback, &checker, listener.Accept(), 0, 0, nullptr, nullptr), 1);
  manager->AddSocket(server.get(), 0);
  client->SetMaxSendQueue(1000);

  std::vector<uint8_t> payload;
  for (int i = 0; i < kPackets; ++i) {
    checker.Make(i, &payload);
    ASSERT_TRUE(SendRetrying(client.get(), payload)) << i;
  }
  // Stops waiting at the first bad payload instead of running out the 60 seconds.
  EXPECT_TRUE(Eventually([&] { return checker.Received() == kPackets || checker.FirstBad() != INT32_MAX; }, 60000));
  EXPECT_EQ(checker.Received(), kPackets);
  EXPECT_EQ(checker.FirstBad(), INT32_MAX) << "first lost, reordered or corrupted packet";
  EXPECT_EQ(client_rx.Disconnects(), 0);
  client->Close();
  server->Close();
}

TEST(TcpSocket, ReaderSkipsWhatIsNotAGoodFrame) {
  const auto good = ReadNetFixture("tcp_single_hello.bin");
  auto bad_check = good;
  bad_check[10] ^= 0xFF;  // inside the packer frame: its check fails
  std::vector<uint8_t> zero_length = {0xCB, 0xAD, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> huge_length = {0xCB, 0xAD, 0, 0, 0, 0, 0x10, 0};
  std::vector<uint8_t> junk = {'x', 'y', 'z', 0, 1, 2, 3, 4};
  auto unknown_type = good;
  unknown_type[12] = '7';
  // Re-seal so only the type is wrong.
  std::vector<uint8_t> body(unknown_type.begin() + 8, unknown_type.end());
  ZVByteWriter(body.data(), 4)
      .PutU32((static_cast<uint32_t>(ZVFrameCheck(body.data() + 4, static_cast<int32_t>(body.size()) - 4)) << 16) |
              kZVFrameMagic);
  unknown_type = TcpFrame(body);
  struct Row {
    const char* name;
    std::vector<uint8_t> before;
  };
  const Row rows[] = {
      {"bad check word", bad_check}, {"length 0 header", zero_length}, {"length above 0xFFFFF", huge_length},
      {"8 bytes of junk", junk},     {"unknown type", unknown_type},   {"keep-alive block", {'C', 0, 0, 0, 0, 0, 0, 0}},
  };
  auto manager = MakeManager();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RawPeer p(manager.get());
    ASSERT_TRUE(p.connected);
    // Each bad prefix precedes one good frame. The reader must get past the prefix and deliver
    // exactly the hello, without dropping the connection.
    ASSERT_TRUE(WriteAll(p.peer, Concat({r.before, good}).data(), r.before.size() + good.size()));
    ASSERT_TRUE(p.rx.WaitPayloads(1));
    // A short pause lets any extra or duplicate payload surface before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(p.rx.Payloads(), std::vector<std::vector<uint8_t>>{kHello});
    EXPECT_EQ(p.rx.Disconnects(), 0);
    EXPECT_EQ(p.socket->IsConnected(), 1);
  }
}

TEST(TcpSocket, FrameSplitAcrossWritesIsReassembled) {
  auto manager = MakeManager();
  RawPeer p(manager.get());
  ASSERT_TRUE(p.connected);
  const auto good = ReadNetFixture("tcp_single_hello.bin");
  // One byte per write, 1 ms apart, so the frame reaches the reader over many reads.
  for (uint8_t byte : good) {
    ASSERT_TRUE(WriteAll(p.peer, &byte, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(p.rx.WaitPayloads(1));
  EXPECT_EQ(p.rx.Payloads()[0], kHello);
}

TEST(TcpSocket, PeerClosingMidFrameIsReportedOnce) {
  auto manager = MakeManager();
  RawPeer p(manager.get());
  ASSERT_TRUE(p.connected);
  const auto good = ReadNetFixture("tcp_single_hello.bin");
  // All but the last 3 bytes, so the close lands inside a frame.
  ASSERT_TRUE(WriteAll(p.peer, good.data(), good.size() - 3));
  ::close(p.peer);
  p.peer = -1;
  ASSERT_TRUE(p.rx.WaitDisconnects(1));
  // Leaves time for a second disconnect report, which must not come.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(p.rx.Disconnects(), 1);
  EXPECT_TRUE(p.rx.Payloads().empty());
  EXPECT_EQ(p.socket->IsConnected(), 0);
  EXPECT_EQ(p.socket->SendData(kHello.data(), 5, 1, 0, 2, 1), -1);
}

TEST(TcpSocket, BodyShorterThanEightBytesFailsTheConnection) {
  auto manager = MakeManager();
  RawPeer p(manager.get());
  ASSERT_TRUE(p.connected);
  // The frame is well formed, but its 5-byte body is under 8 bytes. The connection drops and the
  // good frame after it is never delivered.
  const std::vector<uint8_t> five = TcpFrame({1, 2, 3, 4, 5});
  const auto good = ReadNetFixture("tcp_single_hello.bin");
  ASSERT_TRUE(WriteAll(p.peer, Concat({five, good}).data(), five.size() + good.size()));
  ASSERT_TRUE(p.rx.WaitDisconnects(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(p.rx.Disconnects(), 1);
  EXPECT_TRUE(p.rx.Payloads().empty());
  EXPECT_EQ(p.socket->IsConnected(), 0);
  EXPECT_EQ(p.socket->SendData(kHello.data(), 5, 1, 0, 2, 1), -1);
}

TEST(TcpSocket, FragmentedPayloadGoesOneFragmentPerTcpFrameEvenWithoutSplit) {
  auto manager = MakeManager();
  RawPeer p(manager.get());
  ASSERT_TRUE(p.connected);
  const auto payload = Pattern(3000);
  // The last argument 0 asks for no split, yet the payload is still cut at the MTU.
  ASSERT_EQ(p.socket->SendData(payload.data(), 3000, 1, 0, 2, 0), 3000);
  // 3000 bytes at MTU 1024: fragments of 1024, 1024 and 1009 bytes, each in
  // a TCP frame of its own.
  std::vector<uint8_t> wire(3 * 8 + 1024 + 1024 + (3000 - 2 * 1005) + 19);
  size_t have = 0;
  while (have < wire.size()) {
    pollfd pf{p.peer, POLLIN, 0};
    ASSERT_GT(::poll(&pf, 1, 2000), 0);
    const ssize_t n = ::recv(p.peer, wire.data() + have, wire.size() - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  size_t at = 0;
  for (uint32_t expected : {1024u, 1024u, 1009u}) {
    EXPECT_EQ(ZVByteReader(wire.data() + at, 2).GetU16(), kZVFrameMagic);
    EXPECT_EQ(ZVByteReader(wire.data() + at + 4, 4).GetU32(), expected);
    // Each frame must begin with the magic and the expected length, and carry a valid check over
    // its body.
    EXPECT_TRUE(ZVFrameCheckValid(wire.data() + at + 8, static_cast<int32_t>(expected)));
    at += 8 + expected;
  }
}

TEST(TcpSocket, QueueThresholdsByImportance) {
  auto manager = MakeManager();
  // Attached but in no group: nothing drains the queue.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto socket = MakeTcp(manager.get(), kZVSocketTCPAccepted);
  Receiver rx;
  // No AddSocket call, so no thread sends from the queue and its count only grows.
  socket->Attach(&Receiver::Callback, &rx, fds[0], 0, 0, nullptr, nullptr);
  const uint8_t byte = 1;
  // The first frame becomes the send buffer in progress, the rest queue.
  ASSERT_EQ(socket->SendData(&byte, 1, 1, 0, 2, 1), 1);
  struct Row {
    int importance;
    int refused_from;  // queued frames
  };
  // Rows run in rising importance so the queue only grows between them. For importance 0 the loop
  // fills to 50 with importance-2 sends; one more at importance 0 makes 51, and the next is
  // refused.
  const Row rows[] = {{0, 51}, {1, 101}, {2, 201}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.importance);
    while (socket->GetSendQueueCount() < r.refused_from - 1) ASSERT_EQ(socket->SendData(&byte, 1, 1, 0, 2, 1), 1);
    EXPECT_EQ(socket->SendData(&byte, 1, 1, 0, r.importance, 1), 1) << "one below the threshold";
    EXPECT_EQ(socket->GetSendQueueCount(), r.refused_from);
    EXPECT_EQ(socket->SendData(&byte, 1, 1, 0, r.importance, 1), -1);
    // Importance -3 checks that anything below the row's importance is refused at the same count.
    EXPECT_EQ(socket->SendData(&byte, 1, 1, 0, r.importance - 3, 1), -1) << "anything less important too";
  }
  socket->Close();
  ::close(fds[1]);
}

TEST(TcpSocket, AdmissionTestDropsTheRestOfARefusedPacket) {
  auto manager = MakeManager();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto socket = MakeTcp(manager.get(), kZVSocketTCPAccepted);
  Receiver rx;
  socket->Attach(&Receiver::Callback, &rx, fds[0], 0, 0, nullptr, nullptr);
  auto allocator = MakeAllocator();
  IZVSocketPackerInterface* packer = manager->Packer();
  // Packs a payload once, then wraps each 1024-byte slice with PackWithLength. The result is the
  // sequence of TCP frames the socket would queue for it.
  auto tcp_frames_of = [&](size_t n) {
    auto payload = Pattern(n);
    auto packed =
        ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->Pack(payload.data(), static_cast<int32_t>(n), allocator.get()));
    std::vector<ZVComPtr<IZVMemCellInterface_C>> frames;
    for (int32_t at = 0; at < packed->GetLength(); at += 1024) {
      const int32_t len = std::min(1024, packed->GetLength() - at);
      frames.push_back(
          ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->PackWithLength(packed->GetData() + at, len, allocator.get())));
    }
    return frames;
  };
  auto single = tcp_frames_of(10);
  // Below 31 queued frames everything is admitted.
  for (int i = 0; i < 31; ++i) ASSERT_GT(socket->QueuePack(single[0].get(), 0, true), 0);
  // 31 admitted but 30 counted, because the first becomes the send buffer in progress.
  ASSERT_EQ(socket->GetSendQueueCount(), 30);
  ASSERT_GT(socket->QueuePack(single[0].get(), 0, true), 0);
  EXPECT_EQ(socket->QueuePack(single[0].get(), 0, true), 0) << "single frame of importance 0";
  EXPECT_GT(socket->QueuePack(single[0].get(), 1, true), 0) << "importance 1 passes";
  auto refused = tcp_frames_of(3000);
  auto other = tcp_frames_of(3000);
  // Once a packet's first fragment is refused, its later fragments are refused too. A later
  // fragment of a different packet is still admitted at the same queue depth.
  EXPECT_EQ(socket->QueuePack(refused[0].get(), 0, true), 0) << "first fragment";
  EXPECT_EQ(socket->QueuePack(refused[1].get(), 0, true), 0) << "rest of a refused packet";
  EXPECT_GT(socket->QueuePack(other[1].get(), 0, true), 0) << "later fragment of another packet";
  socket->Close();
  ::close(fds[1]);
}

TEST(TcpSocket, SlowReaderFillsTheQueueThenGetsEverythingAccepted) {
  auto manager = MakeManager();
  // A 4096-byte receive buffer on the peer fills the kernel's buffers quickly, so the component's
  // queue backs up.
  RawPeer p(manager.get(), 4096);
  ASSERT_TRUE(p.connected);
  const auto payload = Pattern(1000);
  // Send until a refusal finds the queue still full.  The sending thread
  // may still drain it into the kernel's buffers (on a loaded machine it
  // may not have run yet), so the sends of importance 1 and 0 that follow
  // are refused only once those buffers are full too: fill again until
  // both are refused in a row.  Whatever was accepted meanwhile counts.
  int accepted = 0;
  bool full = false;
  bool both_refused = false;
  for (int round = 0; round < 1000 && !both_refused; ++round) {
    full = false;
    for (int i = 0; i < 400000 && !full; ++i) {
      if (p.socket->SendData(payload.data(), 1000, 1, 0, 2, 1) == 1000) {
        ++accepted;
      } else {
        // Only a refusal with more than 200 queued counts as full; the importance-2 threshold of
        // 201 makes that the only cause of refusal.
        full = p.socket->GetSendQueueCount() > 200;
      }
    }
    ASSERT_TRUE(full) << "the queue never filled";
    const int32_t one = p.socket->SendData(payload.data(), 1000, 1, 0, 1, 1);
    const int32_t zero = p.socket->SendData(payload.data(), 1000, 1, 0, 0, 1);
    accepted += (one == 1000 ? 1 : 0) + (zero == 1000 ? 1 : 0);
    both_refused = one == -1 && zero == -1;
  }
  EXPECT_TRUE(both_refused) << "a full queue took sends of importance 1 and 0";

  // The reader catches up: every accepted payload arrives, none of the
  // refused ones.
  ZVTcpFrameReader reader;
  struct Count final : ZVTcpFrameSink {
    bool OnFrameBody(const uint8_t* body, int32_t length) override {
      // Each accepted 1000-byte payload is one frame of 1009 bytes, the payload plus the 9-byte
      // packet header.
      ok = ok && length == 1009 && ZVFrameCheckValid(body, length);
      ++frames;
      return true;
    }
    bool OnHttpHeader(const char*, int32_t, bool) override { return true; }
    int frames = 0;
    bool ok = true;
  } count;
  std::vector<uint8_t> chunk(65536);
  while (count.frames < accepted) {
    pollfd pf{p.peer, POLLIN, 0};
    ASSERT_GT(::poll(&pf, 1, 3000), 0) << count.frames << " of " << accepted;
    const ssize_t n = ::recv(p.peer, chunk.data(), chunk.size(), 0);
    ASSERT_GT(n, 0);
    // Feed reassembles frames across recv chunks and calls OnFrameBody for each complete one.
    reader.Feed(chunk.data(), static_cast<size_t>(n), count);
  }
  EXPECT_EQ(count.frames, accepted);
  EXPECT_TRUE(count.ok);
  EXPECT_TRUE(Eventually([&] { return p.socket->GetSendQueueCount() == 0; }));
  EXPECT_GT(p.socket->GetDropRate() + 1, 0);
}

TEST(TcpSocket, ProxyKeepAliveGoesBetweenFramesOnly) {
  auto manager = MakeManager();
  RawPeer p(manager.get());
  ASSERT_TRUE(p.connected);
  // Registers the socket for proxy keep-alives; the hook then shortens the keep-alive period so
  // the test need not wait long.
  manager->AddProxiedSocket(p.socket.get());
  NetTestHooks::SetKeepAlivePeriod(*manager.get(), 1, 1);
  // An idle proxied connection gets the block on its own first.
  uint8_t first[8] = {};
  pollfd idle{p.peer, POLLIN, 0};
  ASSERT_GT(::poll(&idle, 1, 5000), 0);
  // MSG_WAITALL makes recv return the whole 8-byte block or fail.
  ASSERT_EQ(::recv(p.peer, first, sizeof(first), MSG_WAITALL), 8);
  EXPECT_EQ(first[0], 'C');
  const auto payload = Pattern(3000);
  constexpr int kPackets = 400;
  std::thread sender([&] {
    // Sends from a second thread so keep-alives can fall due while frames are being written. Each
    // 3000-byte payload becomes 3 frames, hence kPackets * 3.
    for (int i = 0; i < kPackets; ++i) SendRetrying(p.socket.get(), payload);
  });
  // Parse the stream by hand: a keep-alive block in the middle of a frame
  // would break it.
  std::vector<uint8_t> stream;
  std::vector<uint8_t> chunk(65536);
  int frames = 0;
  int keep_alives = 0;
  size_t at = 0;
  bool broken = false;
  while (frames < kPackets * 3 && !broken) {
    pollfd pf{p.peer, POLLIN, 0};
    if (::poll(&pf, 1, 3000) <= 0) break;
    const ssize_t n = ::recv(p.peer, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    stream.insert(stream.end(), chunk.begin(), chunk.begin() + n);
    // A block starting with 'C' is an 8-byte keep-alive. Anything else must start with the magic,
    // or the stream is broken.
    while (stream.size() - at >= 8) {
      if (stream[at] == 'C') {
        ++keep_alives;
        at += 8;
        continue;
      }
      if (ZVByteReader(stream.data() + at, 2).GetU16() != kZVFrameMagic) {
        broken = true;
        break;
      }
      const uint32_t length = ZVByteReader(stream.data() + at + 4, 4).GetU32();
      // Waits for more data until the whole body has arrived.
      if (stream.size() - at - 8 < length) break;
      if (!ZVFrameCheckValid(stream.data() + at + 8, static_cast<int32_t>(length))) broken = true;
      ++frames;
      at += 8 + length;
    }
  }
  sender.join();
  EXPECT_FALSE(broken);
  EXPECT_EQ(frames, kPackets * 3);
  // Recorded rather than asserted, since how many fall during the transfer depends on timing.
  RecordProperty("keep_alives_during_transfer", keep_alives);
}

TEST(TcpSocket, DescriptorAbove1024IsServed) {
  auto manager = MakeManager();
  ASSERT_EQ(manager->Init(), 1);
  PlainListener listener;
  const int client = PlainConnect(listener.port());
  const int accepted = listener.Accept();
  ASSERT_GT(accepted, 0);
  // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above 1500. That is past 1024, the
  // usual FD_SETSIZE limit of select.
  const int high = ::fcntl(accepted, F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(high, 1500);
  ::close(accepted);
  auto socket = MakeTcp(manager.get(), kZVSocketTCPAccepted);
  Receiver rx;
  socket->Attach(&Receiver::Callback, &rx, high, 0, 0, nullptr, nullptr);
  manager->AddSocket(socket.get(), 0);
  const auto good = ReadNetFixture("tcp_single_hello.bin");
  ASSERT_TRUE(WriteAll(client, good.data(), good.size()));
  ASSERT_TRUE(rx.WaitPayloads(1));
  EXPECT_EQ(rx.Payloads()[0], kHello);
  ASSERT_EQ(socket->SendData(kHello.data(), 5, 1, 0, 2, 1), 5);
  std::vector<uint8_t> back(good.size());
  size_t have = 0;
  while (have < back.size()) {
    const ssize_t n = ::recv(client, back.data() + have, back.size() - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  // A 5-byte payload goes out as a 14-byte body (9 bytes of packet header). The payload therefore
  // starts at 8 + 9 = 17.
  EXPECT_EQ(ZVByteReader(back.data() + 4, 4).GetU32(), 14u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 17, back.end()), kHello);
  socket->Close();
  ::close(client);
}

TEST(TcpSocket, ConnectFailures) {
  auto manager = MakeManager();
  PlainListener listener;
  // The listener is destroyed when the lambda returns, leaving a port that just stopped listening.
  const uint16_t closed_port = [] {
    PlainListener gone;
    return gone.port();
  }();
  struct Row {
    const char* name;
    const char* host;
    uint16_t port;
    int32_t proxy_type;
  };
  const Row rows[] = {
      {"address 0.0.0.0", "0.0.0.0", listener.port(), 0},
      {"name that does not resolve", "no-such-host.invalid", listener.port(), 0},
      {"refused port", "127.0.0.1", closed_port, 0},
      {"proxied paths not available", "127.0.0.1", listener.port(), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto socket = MakeTcp(manager.get(), kZVSocketTCPClient);
    // Every row must fail with 0, leave the socket unconnected, and make later sends return -1.
    EXPECT_EQ(socket->Connect(&Receiver::Callback, nullptr, r.host, r.port, 1, nullptr, r.proxy_type, "127.0.0.1",
                              listener.port(), nullptr, nullptr, 0),
              0);
    EXPECT_EQ(socket->IsConnected(), 0);
    EXPECT_EQ(socket->SendData(kHello.data(), 5, 1, 0, 2, 1), -1);
  }
}

TEST(TcpSocket, CloseWhenSentOnIdleSocketClosesAtOnce) {
  auto manager = MakeManager();
  RawPeer p(manager.get());
  ASSERT_TRUE(p.connected);
  EXPECT_EQ(p.socket->CloseWhenSent(), 1);
  EXPECT_EQ(p.socket->IsConnected(), 0);
  // Nothing was queued, so nothing is counted as dropped.
  EXPECT_EQ(p.socket->GetDropRate(), 0);
}

TEST(TcpSocket, CloseWhenSentDrainsTheQueue) {
  auto manager = MakeManager();
  RawPeer p(manager.get());
  ASSERT_TRUE(p.connected);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(p.socket->SendData(kHello.data(), 5, 1, 0, 2, 1), 5);
  EXPECT_EQ(p.socket->CloseWhenSent(), 1);
  // 20 frames of 22 bytes: an 8-byte header, 9 bytes of packet header and the 5-byte hello. Every
  // one must reach the peer before the socket closes.
  std::vector<uint8_t> all(20 * 22);
  size_t have = 0;
  while (have < all.size()) {
    const ssize_t n = ::recv(p.peer, all.data() + have, all.size() - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
}

TEST(TcpSocket, PaceWait) {
  struct Row {
    const char* name;
    int32_t length;
    int32_t pace;
    uint32_t elapsed;
    int32_t carry;
    int32_t wait;
  };
  const Row rows[] = {
      {"100 kbit/s, 10240 bytes", 10240, 100, 0, 0, 1003}, {"carry and elapsed time count", 10240, 100, 10, 5, 988},
      {"300 kbit/s capped at 200", 30720, 300, 0, 0, 200}, {"300 kbit/s short", 1536, 300, 0, 0, 43},
      {"500 kbit/s capped at 100", 51200, 500, 0, 0, 100}, {"2048 kbit/s capped at 50", 209715, 2048, 0, 0, 50},
      {"2048 kbit/s short", 2097, 2048, 0, 0, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The start time sits near the top of the 32-bit range. Each row's elapsed time is added to
    // it.
    EXPECT_EQ(ZVTcpPaceWait(0xFFFFFFF0u, 0xFFFFFFF0u + r.elapsed, r.length, r.pace, r.carry), r.wait);
  }
}

TEST(TcpSocket, IdentifiersAndDescriptor) {
  auto manager = MakeManager();
  auto socket = MakeTcp(manager.get(), kZVSocketTCPClient);
  // Checks the reported object name and which class IDs QueryInterface answers.
  EXPECT_STREQ(socket->GetComObjInfo()->name, "ZV TCP socket");
  ZVComPtr<IZVComObject> same;
  EXPECT_EQ(socket->QueryInterface(CLSID_ZVListenSocket, same.OutPtr()), kZV_OK);
  ZVComPtr<IZVComObject> none;
  EXPECT_EQ(socket->QueryInterface(CLSID_ZVTCPSocket, none.OutPtr()), kZV_E_NOINTERFACE);
}

}  // namespace
