// The raw peer the server and flood tests read the meeting server with: a
// read that runs out of time keeps what it had read, so a packet cut by
// the time-out (a frame's head, its body, the first fragment of several)
// is read whole by the next read, and the stream stays in step.
#include "ZvRawPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The harness's own loopback address.
constexpr const char* kAddress = "127.0.0.131";

// A frame of fragment `index` of `count` of a packet of `total` bytes,
// as the packer sends one: '1', the packet id, the total, the count and
// the index, two more bytes, the piece.
Bytes FragmentFrame(const Bytes& piece, uint32_t total, uint16_t count, uint16_t index) {
  Bytes inner = {0xCB, 0xAD, 0, 0, '1'};
  Pkt head(7);  // the packet id
  head.U32(total).U16(count).U16(index).U16(0);
  inner.insert(inner.end(), head.b.begin(), head.b.end());
  inner.insert(inner.end(), piece.begin(), piece.end());
  const uint16_t inner_check = ZVFrameCheck(inner.data() + 4, static_cast<int32_t>(inner.size() - 4));
  inner[2] = inner_check & 0xFF;
  inner[3] = inner_check >> 8;
  Bytes outer = {0xCB, 0xAD, 0, 0};
  Pkt length(static_cast<uint32_t>(inner.size()));
  outer.insert(outer.end(), length.b.begin(), length.b.end());
  outer.insert(outer.end(), inner.begin(), inner.end());
  const uint16_t outer_check = ZVFrameCheck(outer.data() + 4, static_cast<int32_t>(outer.size() - 4));
  outer[2] = outer_check & 0xFF;
  outer[3] = outer_check >> 8;
  return outer;
}

// A connected pair on loopback: the test writes on `writer`, reads with
// `reader`.
struct Pair {
  Pair() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kAddress, &a.sin_addr);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    connected = reader.Connect(ntohs(a.sin_port), nullptr, kAddress);
    writer = accept(listener, nullptr, nullptr);
  }
  ~Pair() {
    close(writer);
    close(listener);
  }
  bool Write(const Bytes& b, size_t from, size_t to) const {
    return send(writer, b.data() + from, to - from, MSG_NOSIGNAL) == static_cast<ssize_t>(to - from);
  }
  int listener = -1;
  int writer = -1;
  bool connected = false;
  RawTcp reader;
};

TEST(ZvRawPeer, AReadThatRunsOutOfTimeKeepsWhatItRead) {
  const Bytes first = Pkt(0x02340100).U32(1).U32(2).b;
  const Bytes second = Pkt(0x02340200).U32(3).b;
  const Bytes one_frame = TcpFrame(first);
  const Bytes fragments = [] {
    Bytes all = FragmentFrame({1, 2, 3, 4, 5}, 8, 2, 0);
    const Bytes last = FragmentFrame({6, 7, 8}, 8, 2, 1);
    all.insert(all.end(), last.begin(), last.end());
    return all;
  }();
  struct Row {
    const char* name;
    const Bytes* stream;  // the first packet's frames
    size_t cut;           // bytes of them sent before the first read
    Bytes packet;         // what they carry
  };
  const Row rows[] = {
      {"cut inside the frame's head", &one_frame, 5, first},
      {"cut inside the frame's body", &one_frame, one_frame.size() - 3, first},
      {"cut between two fragments", &fragments, fragments.size() / 2 + 4, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pair pair;
    ASSERT_TRUE(pair.connected);
    ASSERT_TRUE(pair.Write(*r.stream, 0, r.cut));
    EXPECT_FALSE(pair.reader.Read(200).has_value());
    // The rest, and a packet behind it: both come whole and in order.
    ASSERT_TRUE(pair.Write(*r.stream, r.cut, r.stream->size()));
    const Bytes behind = TcpFrame(second);
    ASSERT_TRUE(pair.Write(behind, 0, behind.size()));
    EXPECT_EQ(pair.reader.Read(10000), r.packet);
    EXPECT_EQ(pair.reader.Read(10000), second);
  }
}

}  // namespace
