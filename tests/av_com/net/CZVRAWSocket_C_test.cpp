/*
 * Tests the RAW socket component: it is made through its class factory, reports its descriptor,
 * refuses kinds that map to no IP protocol, and delivers whole IPv4 packets to a callback from a
 * receive thread. Packets gathers what that callback reports under a mutex and wakes the waiting
 * test through a condition variable, so the test thread and the receive thread share only that
 * struct. Open starts the receive thread and Close ends it, and a second Open without a Close is
 * expected to replace the first socket.
 */
#include "av_com/net/CZVRAWSocket_C.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ZvLogCapture.h"
#include "av_com/comHelper/ZVComClsids.h"

namespace {

// The factory is called with a null outer object. A failed create is only recorded by EXPECT, so
// the returned pointer may then be empty.
ZVComPtr<IZVRAWSocketInterface> MakeRaw() {
  ZVComPtr<IZVRAWSocketInterface> raw;
  EXPECT_EQ(CZVRAWSocket_C_CreateInstance(nullptr, CLSID_ZVRAWSocket, raw.OutPtr()), kZV_OK);
  return raw;
}

// Shared by the test thread and the socket's receive thread, so every field is read or written
// only under mutex.
struct Packets {
  std::mutex mutex;
  std::condition_variable changed;
  std::string found;  // the first packet that carried the marker
  // Counts callbacks with null data, which the tests treat as an end report. A Close by the owner
  // is expected to leave it at zero.
  int ended = 0;
  // Static, so it can be passed as a plain function pointer, with the Packets object coming back
  // through user.
  static void Callback(const uint8_t* data, int32_t length, int32_t type, const sockaddr_in*, void* user) {
    auto* self = static_cast<Packets*>(user);
    std::scoped_lock lock(self->mutex);
    // 4 is also the type the socket manager uses to create a RAW socket, so every callback is
    // expected to carry it.
    EXPECT_EQ(type, 4);
    if (data == nullptr) {
      ++self->ended;
    } else {
      const std::string packet(reinterpret_cast<const char*>(data), length);
      // Only the first marked packet is kept, so later copies from the repeated sends cannot
      // change the bytes being checked.
      if (self->found.empty() && packet.find("raw-marker") != std::string::npos) self->found = packet;
    }
    self->changed.notify_all();
  }
};

TEST(RAWSocket, Descriptor) {
  auto raw = MakeRaw();
  EXPECT_STREQ(raw->GetComObjInfo()->name, "ZV RAW socket");
  EXPECT_EQ(raw->GetComObjInfo()->category, 9u);
  EXPECT_EQ(raw->GetComObjInfo()->version, 1u);
  void* out = nullptr;
  EXPECT_EQ(raw->QueryInterface(CLSID_ZVRAWSocket, &out), kZV_OK);
  static_cast<IZVRAWSocketInterface*>(out)->Release();
  EXPECT_EQ(raw->QueryInterface(IID_IUnknown, &out), kZV_OK);
  static_cast<IZVRAWSocketInterface*>(out)->Release();
}

TEST(RAWSocket, KindsWithoutProtocolFailClearly) {
  struct Row {
    int32_t kind;
    int32_t protocol;
  };
  // Kind 1 maps to IP protocol 6 (TCP), and kinds 2 and 3 map to 17 (UDP). Kinds 0, 4, 7 and -1
  // map to 0, and only those rows are opened, to check that Open returns 0 and logs why.
  const Row rows[] = {{0, 0}, {1, 6}, {2, 17}, {3, 17}, {4, 0}, {7, 0}, {-1, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(ZVRAWSocket_ProtocolOfKind(r.kind), r.protocol);
    if (r.protocol != 0) continue;
    auto raw = MakeRaw();
    // The capture is made before Open so that the failure message lands in it.
    ZvLogCapture log;
    Packets packets;
    EXPECT_EQ(raw->Open(&Packets::Callback, &packets, r.kind), 0);
    EXPECT_TRUE(log.Contains("raw socket not opened"));
  }
}

TEST(RAWSocket, ReceivesUdpPacketsWithTheirIpHeader) {
  auto raw = MakeRaw();
  raw->SetBindIP("127.0.0.1");
  Packets packets;
  // Kind 2 maps to protocol 17, so the socket bound to loopback receives UDP datagrams together
  // with their IP header.
  ASSERT_EQ(raw->Open(&Packets::Callback, &packets, 2), 1);

  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(9);  // nothing needs to listen: the raw socket sees it first
  const char payload[] = "raw-marker payload";
  {
    std::unique_lock lock(packets.mutex);
    // The test sends up to 50 times and waits 50 ms after each send, about 2.5 s in all, because
    // the receive thread may not yet be reading when the first datagram goes out. The lock is
    // dropped around sendto so the callback can take it.
    for (int i = 0; i < 50 && packets.found.empty(); ++i) {
      lock.unlock();
      ::sendto(udp, payload, sizeof(payload) - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      lock.lock();
      packets.changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return !packets.found.empty(); });
    }
    ASSERT_FALSE(packets.found.empty());
    // IPv4 header (20 bytes, protocol 17), then the 8-byte UDP header.
    const std::string& p = packets.found;
    // 28 is the 20-byte IPv4 header without options plus the 8-byte UDP header. With the 18-byte
    // payload the packet must be at least 46 bytes.
    ASSERT_GE(p.size(), 28u + sizeof(payload) - 1);
    // The high nibble of the first header byte is the IP version.
    EXPECT_EQ(static_cast<uint8_t>(p[0]) >> 4, 4);
    // Byte 9 of an IPv4 header is the protocol field, and 17 means UDP.
    EXPECT_EQ(static_cast<uint8_t>(p[9]), 17);
    // Taking the payload at offset 28 assumes the header carries no IP options.
    EXPECT_EQ(p.substr(28), std::string(payload));
  }
  ::close(udp);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(raw->Close(), 1);
  // The receive thread looks at its flag every 10 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(packets.ended, 0);
}

TEST(RAWSocket, QuietSocketClosesAndReopens) {
  auto raw = MakeRaw();
  raw->SetBindIP("127.0.0.1");
  Packets packets;
  ASSERT_EQ(raw->Open(&Packets::Callback, &packets, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Open again closes the first socket and its thread.
  ASSERT_EQ(raw->Open(&Packets::Callback, &packets, 3), 1);
  EXPECT_EQ(raw->Close(), 1);
  EXPECT_EQ(raw->Close(), 1);
}

}  // namespace
