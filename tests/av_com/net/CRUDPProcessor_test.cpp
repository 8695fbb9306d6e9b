/*
 * Unit tests for CRUDPProcessor that run with no sockets. FakeLink records every datagram the
 * processor sends and every frame it delivers. Bench owns a processor whose clock is an atomic
 * counter that the test moves by hand, and it runs worker passes only when a test asks. Messages
 * are built byte by byte ('U', a type letter, then little-endian fields) and fed in as if they
 * came from a given address and port. Assertions read the link's records and internal state
 * through NetTestHooks.
 */
#include "av_com/net/CRUDPProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/ZVFrameCheck.h"
#include "NetTestHooks.h"

namespace {

constexpr uint32_t kSenderIp = 0x0100007F;  // 127.0.0.1
constexpr uint32_t kReceiverIp = 0x0200007F;
constexpr uint32_t kStrangerIp = 0x0300007F;
constexpr uint16_t kSenderPort = 0x1111;
constexpr uint16_t kReceiverPort = 0x2222;
// Three distinct endpoints: the processor must ignore lists, receipts and probe answers from a
// peer it does not hold entries for.
constexpr uint16_t kStrangerPort = 0x3333;

struct Datagram {
  std::vector<uint8_t> bytes;
  uint32_t address;
  uint16_t port;
};

// Records what a processor sends and delivers; nothing reaches a network.
class FakeLink : public ZVRUDPLink {
 public:
  // Returning true reports every send as done. The bytes are copied because the processor's buffer
  // may be reused after the call.
  bool RUDPSendDatagram(const uint8_t* data, int32_t length, uint32_t address, uint16_t port) override {
    sent.push_back({std::vector<uint8_t>(data, data + length), address, port});
    return true;
  }
  void RUDPDeliver(const uint8_t* frame, int32_t length, uint32_t address, uint16_t port) override {
    delivered.push_back({std::vector<uint8_t>(frame, frame + length), address, port});
  }
  // Sent messages of one type letter.
  std::vector<Datagram> OfType(uint8_t type) const {
    std::vector<Datagram> out;
    for (const Datagram& d : sent) {
      if (d.bytes.size() >= 2 && d.bytes[0] == 'U' && d.bytes[1] == type) out.push_back(d);
    }
    return out;
  }
  std::vector<Datagram> sent;
  std::vector<Datagram> delivered;
};

uint64_t LoadLE64(const uint8_t* p) {
  uint64_t v = 0;
  // Builds from the highest byte down: bytes 05 00 00 00 00 00 00 00 give 5.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLE64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void StoreLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An 11-byte head ('U', type, mode, 8-byte id) then the payload, the same layout Send emits.
std::vector<uint8_t> DataMessage(uint8_t type, uint8_t mode, uint64_t id, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m = {'U', type, mode};
  StoreLE64(m, id);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

// Only 'L' carries a 4-byte request id before the count, so a lost list has a 10-byte head and a
// receipt list a 6-byte head: three ids make 10 + 24 = 34 bytes.
std::vector<uint8_t> IdList(uint8_t type, const std::vector<uint64_t>& ids, uint32_t request = 0) {
  std::vector<uint8_t> m = {'U', type};
  if (type == 'L') StoreLE32(m, request);
  StoreLE32(m, static_cast<uint32_t>(ids.size()));
  for (uint64_t id : ids) StoreLE64(m, id);
  return m;
}

// Reads the count, then that many ids, without checking the message length.
std::vector<uint64_t> IdsOf(const Datagram& list) {
  const size_t at = list.bytes[1] == 'L' ? 6 : 2;
  const uint32_t count = ZVByteReader(list.bytes.data() + at, 4).GetU32();
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(LoadLE64(list.bytes.data() + at + 4 + 8 * i));
  return ids;
}

// A processor with a hand-moved clock and no worker thread; every pass is a
// slow one, so probes go out whenever a tests runs a pass.
struct Bench {
  // The lambda captures this, so the processor reads now on each call. slow_every 1 makes every
  // pass a slow one, which is when probes go out.
  explicit Bench(int32_t mode, int32_t hold_ms = 500, int32_t max_resends = 3)
      : processor(&link, [this] { return now.load(); }) {
    ZVRUDPTimings timings;
    timings.slow_every = 1;
    timings.answer_max_age_ms = 0;
    processor.SetTimings(timings);
    EXPECT_EQ(processor.Start(mode, 20, hold_ms, max_resends, false), 1);
  }
  void Feed(const std::vector<uint8_t>& datagram, uint32_t address, uint16_t port) {
    // OnMessage takes the message without its leading 'U': {'U','S',2} arrives as {'S',2} with
    // length 2.
    processor.OnMessage(datagram.data() + 1, static_cast<int32_t>(datagram.size()) - 1, address, port);
  }
  void Pass() {
    processor.WorkerPass();
    ++passes;
  }
  // Runs passes up to and including the next even-numbered one, which
  // handles the missing entries.
  void PassUntilEven() {
    // passes counts the passes already run. Starting from 0 this runs one pass; starting from 1 it
    // runs two, stopping once (passes - 1) is even.
    do {
      Pass();
    } while ((passes - 1) % 2 != 0);
  }
  // A pass sends the probe; its answer comes rtt_ms later.
  void MeasureRtt(uint32_t address, uint16_t port, uint32_t rtt_ms) {
    // The pass sends an 'S' 1 probe at the current tick, and the 'S' 2 answer is fed rtt_ms later.
    // It only measures when the address already has a peer record.
    Pass();
    now += rtt_ms;
    Feed({'U', 'S', 2}, address, port);
  }
  // Declared before now and processor so both exist when processor is built and first reads them.
  FakeLink link;
  std::atomic<uint32_t> now{100000};
  CRUDPProcessor processor;
  uint32_t passes = 0;
};

TEST(ReliableUdp, IdLayout) {
  struct Row {
    const char* name;
    uint32_t owner;
    uint32_t stream;
    uint16_t sequence;
    uint64_t id;
  };
  // Top 16 bits hold the owner's low half, the middle 32 the stream with the owner's top byte
  // OR-ed into its top byte, and the low 16 the sequence. Third row: 0x01 OR 0x10 gives 0x11 and
  // owner low half 0x0002, so 0x0002110000000000.
  const Row rows[] = {
      {"owner low half on top, its top byte into the stream", 0xAB001234, 0x00C0FFEE, 5, 0x1234ABC0FFEE0005ull},
      {"plain keys", 1, 7, 0xFFFE, 0x000100000007FFFEull},
      {"stream top byte OR-ed", 0x01000002, 0x10000000, 0, 0x0002110000000000ull},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CRUDPProcessor::MakeId(r.owner, r.stream, r.sequence), r.id);
  }
}

TEST(ReliableUdp, StartTakesModesOneAndTwo) {
  FakeLink link;
  CRUDPProcessor processor(&link);
  // Any mode but 1 or 2 is refused with 0.
  for (int32_t mode : {0, 3, -1}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(processor.Start(mode, 20, 500, 3), 0);
  }
  EXPECT_EQ(processor.Start(1, 20, 500, 3), 1);
  EXPECT_TRUE(processor.Running());
  EXPECT_EQ(processor.Start(2, 20, 700, 3), 1) << "a second start restarts the worker";
  processor.Stop();
  EXPECT_FALSE(processor.Running());
}

TEST(ReliableUdp, SendNumbersAndStores) {
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(kReceiverIp);
  ports.Add(kReceiverPort);
  addresses.Add(kStrangerIp);
  ports.Add(kStrangerPort);
  const auto payload = Pattern(40);
  struct Row {
    const char* name;
    int32_t mode;
    int32_t result;
    int32_t entries;  // stored per send
  };
  // Two destinations each time, so two sends emit four datagrams in both modes; only the stored
  // entries and the return value differ, as the rows give.
  for (const Row& r : {Row{"mode 2: one entry per destination", 2, 0, 2}, Row{"mode 1: one entry", 1, 2, 1}}) {
    SCOPED_TRACE(r.name);
    Bench b(r.mode);
    uint16_t sequence = 0xFFFE;
    EXPECT_EQ(b.processor.Send(payload.data(), 40, addresses, ports, &sequence, 1, 7, 0), r.result);
    // 0xFFFF is skipped: 0xFFFE is followed by 0.
    EXPECT_EQ(sequence, 0) << "after 0xFFFE the counter goes back to 0";
    EXPECT_EQ(b.processor.Send(payload.data(), 40, addresses, ports, &sequence, 1, 7, 0), r.result);
    EXPECT_EQ(sequence, 1);
    EXPECT_EQ(NetTestHooks::SentCount(b.processor), 2 * r.entries);
    ASSERT_EQ(b.link.sent.size(), 4u);
    const Datagram& first = b.link.sent[0];
    EXPECT_EQ(first.address, kReceiverIp);
    ASSERT_EQ(first.bytes.size(), 11u + 40);
    EXPECT_EQ(first.bytes[0], 'U');
    EXPECT_EQ(first.bytes[1], 'D');
    EXPECT_EQ(first.bytes[2], r.mode);
    EXPECT_EQ(LoadLE64(first.bytes.data() + 3), CRUDPProcessor::MakeId(1, 7, 0xFFFE));
    EXPECT_EQ(LoadLE64(b.link.sent[2].bytes.data() + 3), CRUDPProcessor::MakeId(1, 7, 0));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), first.bytes.begin() + 11));
    EXPECT_EQ(NetTestHooks::HasPeer(b.processor, kReceiverIp, kReceiverPort), r.mode == 2)
        << "mode 2 makes a peer record for each destination";

    CZOvaDWordArray_C one_port;
    one_port.Add(kReceiverPort);
    CZOvaLLArray_C none;
    CZOvaDWordArray_C no_ports;
    // A port count that differs from the address count, or a null sequence, returns -1. No
    // destinations returns 0. None of the three sends anything, so the sent count stays at 4.
    EXPECT_EQ(b.processor.Send(payload.data(), 40, addresses, one_port, &sequence, 1, 7, 0), -1);
    EXPECT_EQ(b.processor.Send(payload.data(), 40, addresses, ports, nullptr, 1, 7, 0), -1);
    EXPECT_EQ(b.processor.Send(payload.data(), 40, none, no_ports, &sequence, 1, 7, 0), 0);
    EXPECT_EQ(b.link.sent.size(), 4u);
  }
}

TEST(ReliableUdp, DuplicatesAreDeliveredOnce) {
  Bench b(2);
  const auto payload = Pattern(30);
  const uint64_t id = CRUDPProcessor::MakeId(1, 7, 3);
  struct Row {
    const char* name;
    uint8_t type;
    uint64_t id;
    size_t delivered_after;
  };
  // A retransmission ('M') of an id already delivered is dropped like a second 'D'.
  const Row rows[] = {
      {"first arrival", 'D', id, 1},
      {"the same message again", 'D', id, 1},
      {"its retransmission", 'M', id, 1},
      {"another id", 'D', id + 1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    b.Feed(DataMessage(r.type, 2, r.id, payload), kSenderIp, kSenderPort);
    EXPECT_EQ(b.link.delivered.size(), r.delivered_after);
  }
  EXPECT_EQ(b.link.delivered[0].bytes, payload);
  EXPECT_EQ(b.link.delivered[0].address, kSenderIp);
  // Every copy from a mode 2 sender is acknowledged, duplicates included.
  b.PassUntilEven();
  const auto receipts = b.link.OfType('R');
  ASSERT_EQ(receipts.size(), 2u) << "receipt lists go twice";
  // Three copies of id plus id + 1: each arrival is listed, so one receipt list holds four ids.
  EXPECT_EQ(IdsOf(receipts[0]), (std::vector<uint64_t>{id, id, id, id + 1}));
  EXPECT_EQ(receipts[0].address, kSenderIp);
}

TEST(ReliableUdp, GapsBecomeLostListsAnsweredOnce) {
  // Receiver: sequences 1, 2, 6 of one stream from a mode 1 sender.
  Bench receiver(1);
  // The sender has no peer record yet, so no probe goes out and the fed answer has no effect.
  receiver.MeasureRtt(kSenderIp, kSenderPort, 3);  // no peer yet: nothing probed
  const auto payload = Pattern(20);
  receiver.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, 1), payload), kSenderIp, kSenderPort);
  receiver.MeasureRtt(kSenderIp, kSenderPort, 3);
  EXPECT_EQ(NetTestHooks::Rtt(receiver.processor, kSenderIp, kSenderPort), 10) << "3 ms is stored as 10";
  for (uint16_t s : {2, 6}) {
    receiver.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, s), payload), kSenderIp, kSenderPort);
  }
  // Sequence 6 after 2 leaves 3, 4 and 5 missing.
  EXPECT_EQ(NetTestHooks::MissingCount(receiver.processor), 3);
  receiver.link.sent.clear();
  receiver.now += 1;
  receiver.PassUntilEven();  // at most one pass away: about 20 ms at 10 ms a pass
  auto lists = receiver.link.OfType('L');
  ASSERT_EQ(lists.size(), 2u);
  const std::vector<uint64_t> missing = {CRUDPProcessor::MakeId(1, 7, 3), CRUDPProcessor::MakeId(1, 7, 4),
                                         CRUDPProcessor::MakeId(1, 7, 5)};
  EXPECT_EQ(IdsOf(lists[0]), missing);
  EXPECT_EQ(lists[0].bytes, lists[1].bytes) << "the same list, same request id, twice";
  // 10-byte lost-list head plus three 8-byte ids.
  EXPECT_EQ(lists[0].bytes.size(), 10u + 8 * 3);
  EXPECT_EQ(lists[0].address, kSenderIp);

  // Sender: holds 1..6 for the receiver; answers the first copy only.
  Bench sender(1);
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(kReceiverIp);
  ports.Add(kReceiverPort);
  uint16_t sequence = 1;
  // Stores sequences 1 to 6 for the receiver.
  for (int i = 0; i < 6; ++i) sender.processor.Send(payload.data(), 20, addresses, ports, &sequence, 1, 7, 0);
  sender.link.sent.clear();
  // Entries are held per destination, so a list from another address matches none of them.
  sender.Feed(lists[0].bytes, kStrangerIp, kStrangerPort);
  EXPECT_TRUE(sender.link.sent.empty()) << "a stranger's list resends nothing";
  sender.Feed(lists[0].bytes, kReceiverIp, kReceiverPort);
  // The second copy has the same request id, which is why the resends below number 3, not 6.
  sender.Feed(lists[1].bytes, kReceiverIp, kReceiverPort);
  const auto resent = sender.link.OfType('M');
  ASSERT_EQ(resent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(LoadLE64(resent[i].bytes.data() + 3), missing[i]);
    EXPECT_EQ(resent[i].address, kReceiverIp);
  }

  // Receiver: the retransmissions fill the gap.
  for (const Datagram& d : resent) receiver.Feed(d.bytes, kSenderIp, kSenderPort);
  EXPECT_EQ(NetTestHooks::MissingCount(receiver.processor), 0);
  EXPECT_EQ(receiver.link.delivered.size(), 6u);
}

TEST(ReliableUdp, GapDetectionLimits) {
  const auto payload = Pattern(20);
  struct Row {
    const char* name;
    std::vector<uint16_t> sequences;
    int32_t missing;
  };
  // Wrap row: after 0xFFFD, sequence 1 leaves 0xFFFE and 0 missing, since 0xFFFF never occurs. The
  // last row makes 29 + 29 + 29 = 87 gaps, but the missing list stops at 60.
  const Row rows[] = {
      {"a jump above 100 is no gap", {1, 150}, 0},
      {"a jump of exactly 100 looks back 29", {1, 101}, 29},
      {"across the wrap, 0 follows 0xFFFE", {0xFFFD, 1}, 2},
      {"a late original takes its entry back", {10, 12, 11}, 0},
      {"retransmissions detect no gaps", {1}, 0},
      {"the missing list holds 60", {1, 31, 61, 91}, 60},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bench b(1);
    for (uint16_t s : r.sequences) {
      b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, s), payload), kSenderIp, kSenderPort);
    }
    // The one-sequence row is then followed by a retransmission of 20; a jump of 19 that is not
    // counted as a gap.
    if (r.sequences.size() == 1) {
      b.Feed(DataMessage('M', 1, CRUDPProcessor::MakeId(1, 7, 20), payload), kSenderIp, kSenderPort);
    }
    EXPECT_EQ(NetTestHooks::MissingCount(b.processor), r.missing);
  }
  // The smallest ids leave a full list first, and across the wrap the ids
  // just below 1 are 0 and 0xFFFE.
  Bench b(1);
  // No peer yet, so this first call measures nothing; the call after the feeds gives 1 ms, stored
  // as 10.
  b.MeasureRtt(kSenderIp, kSenderPort, 1);
  for (uint16_t s : {0xFFFD, 1}) {
    b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, s), payload), kSenderIp, kSenderPort);
  }
  b.MeasureRtt(kSenderIp, kSenderPort, 1);
  b.PassUntilEven();
  const auto lists = b.link.OfType('L');
  ASSERT_FALSE(lists.empty());
  // The sequence is the id's low 16 bits, so within one stream MakeId(1,7,0) is the smaller id and
  // is listed first.
  EXPECT_EQ(IdsOf(lists[0]),
            (std::vector<uint64_t>{CRUDPProcessor::MakeId(1, 7, 0), CRUDPProcessor::MakeId(1, 7, 0xFFFE)}));
}

TEST(ReliableUdp, MissingEntriesAreAskedTwiceThenDropped) {
  Bench b(1, 500);
  // Starting 256 ms before the 32-bit tick wraps, so the request timing is tested across the wrap
  // to 0.
  b.now = 0xFFFFFF00u;  // the requests straddle the tick's wrap
  const auto payload = Pattern(20);
  b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, 1), payload), kSenderIp, kSenderPort);
  b.MeasureRtt(kSenderIp, kSenderPort, 40);
  ASSERT_EQ(NetTestHooks::Rtt(b.processor, kSenderIp, kSenderPort), 40);
  b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, 3), payload), kSenderIp, kSenderPort);
  ASSERT_EQ(NetTestHooks::MissingCount(b.processor), 1);
  b.link.sent.clear();
  struct Step {
    const char* name;
    uint32_t advance_ms;
    size_t lists;  // lost lists sent so far (two per request)
    int32_t missing;
  };
  // With rtt 40 the repeat gap is 40. At +40 the gap is not passed; at +41 the second request
  // goes. Then 60 + 30 = 90 ms after that request is past 2 * 40 = 80, so the entry is dropped.
  const Step steps[] = {
      {"a new entry is asked at once", 0, 2, 1},
      {"not again within max(rtt, 30) capped at 50", 40, 2, 1},
      {"again after that", 1, 4, 1},
      {"no third request", 60, 4, 1},
      {"dropped twice the rtt after the last request", 30, 4, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    b.now += s.advance_ms;
    b.PassUntilEven();
    EXPECT_EQ(b.link.OfType('L').size(), s.lists);
    EXPECT_EQ(NetTestHooks::MissingCount(b.processor), s.missing);
  }
}

TEST(ReliableUdp, RequestsBeforeTheFirstRoundTrip) {
  // A sender not measured yet is asked at once, on the starting figure of
  // 200 ms; a measured slow path is never asked.
  const auto payload = Pattern(20);
  const uint64_t missing = CRUDPProcessor::MakeId(1, 7, 2);
  {
    SCOPED_TRACE("not measured yet");
    Bench b(1, 500);
    for (uint16_t s : {1, 3})
      b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, s), payload), kSenderIp, kSenderPort);
    b.PassUntilEven();
    const auto lists = b.link.OfType('L');
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(IdsOf(lists[0]), (std::vector<uint64_t>{missing}));
    // On the starting 200 the repeat gap is min(200, 50) = 50, so 51 ms later the entry is asked
    // again; 401 more is past twice 200.
    b.now += 51;
    b.PassUntilEven();
    EXPECT_EQ(b.link.OfType('L').size(), 4u) << "asked again after min(200, 50) ms";
    b.now += 401;
    b.PassUntilEven();
    EXPECT_EQ(b.link.OfType('L').size(), 4u);
    EXPECT_EQ(NetTestHooks::MissingCount(b.processor), 0) << "dropped twice the round trip after the last request";
  }
  {
    SCOPED_TRACE("measured at 600 ms");
    Bench b(1, 500);
    b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, 1), payload), kSenderIp, kSenderPort);
    b.MeasureRtt(kSenderIp, kSenderPort, 600);
    b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, 3), payload), kSenderIp, kSenderPort);
    ASSERT_EQ(NetTestHooks::MissingCount(b.processor), 1);
    b.PassUntilEven();
    b.PassUntilEven();
    EXPECT_TRUE(b.link.OfType('L').empty());
    // The 600 ms round trip raised the hold time to 1200, so after 1201 ms the entry is gone
    // without any request.
    b.now += 1201;
    b.PassUntilEven();
    EXPECT_EQ(NetTestHooks::MissingCount(b.processor), 0) << "gone unasked after the hold time (raised to 1200)";
  }
}
TEST(ReliableUdp, ReceiptsAndResends) {
  const auto payload = Pattern(25);
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(kReceiverIp);
  ports.Add(kReceiverPort);

  Bench sender(2, 500, 3);
  uint16_t sequence = 0;
  // The first send makes the peer record so MeasureRtt can probe. The clock then moves 10 ms, so
  // the lost id is sent 10 ms after the first.
  sender.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
  sender.MeasureRtt(kReceiverIp, kReceiverPort, 10);
  for (int i = 0; i < 2; ++i) sender.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
  ASSERT_EQ(NetTestHooks::SentCount(sender.processor), 3);

  // The receiver acknowledges the first two only; the third is "lost".
  Bench receiver(2);
  for (size_t i = 0; i < 2; ++i) receiver.Feed(sender.link.OfType('D')[i].bytes, kSenderIp, kSenderPort);
  receiver.PassUntilEven();
  const auto receipts = receiver.link.OfType('R');
  ASSERT_EQ(receipts.size(), 2u);
  // 6-byte receipt head plus two ids.
  EXPECT_EQ(receipts[0].bytes.size(), 6u + 8 * 2);
  sender.Feed(receipts[0].bytes, kStrangerIp, kStrangerPort);
  EXPECT_EQ(NetTestHooks::SentCount(sender.processor), 3) << "a stranger's receipts settle nothing";
  sender.Feed(receipts[0].bytes, kReceiverIp, kReceiverPort);
  sender.Feed(receipts[1].bytes, kReceiverIp, kReceiverPort);
  // The second copy of the list settles nothing further; only the unacknowledged third entry is
  // left.
  EXPECT_EQ(NetTestHooks::SentCount(sender.processor), 1);

  // Round trip 10: resent once 20 ms have passed since the last send, at
  // most three times, then dropped.
  const uint64_t lost_id = CRUDPProcessor::MakeId(1, 7, 2);
  struct Step {
    const char* name;
    uint32_t advance_ms;
    size_t resends;
    int32_t stored;
  };
  // Each step measures from the last send of the lost id: at 20 ms it is not resent, at 21 it is,
  // and 21 ms later again. After the third resend the entry is removed because max_resends is 3.
  const Step steps[] = {
      {"not yet", 20, 0, 1},        {"first resend", 1, 1, 1}, {"second", 21, 2, 1}, {"third, then it goes", 21, 3, 0},
      {"never a fourth", 21, 3, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    sender.now += s.advance_ms;
    sender.processor.WorkerPass();
    const auto resent = sender.link.OfType('M');
    EXPECT_EQ(resent.size(), s.resends);
    if (!resent.empty()) {
      EXPECT_EQ(LoadLE64(resent.back().bytes.data() + 3), lost_id);
      EXPECT_EQ(resent.back().address, kReceiverIp);
    }
    EXPECT_EQ(NetTestHooks::SentCount(sender.processor), s.stored);
  }
}

TEST(ReliableUdp, UnacknowledgedEntriesLeaveAfterTheHoldTime) {
  // A peer not measured yet is resent to on the starting figure of 200 ms
  // (a new peer is usable at once); a measured slow path counts the resend
  // and sends nothing.
  struct Row {
    const char* name;
    uint32_t rtt;  // 0: no answer
    uint32_t resend_at;
    size_t resent;
    uint32_t leave_at;
  };
  const Row rows[] = {
      {"not measured yet: resent", 0, 251, 1, 501},
      {"measured at 600 ms: counted, not sent", 600, 651, 0, 1201},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // max_resends of 1000 keeps the resend limit out of the way, so only the hold time removes the
    // entry.
    Bench b(2, 500, 1000);
    CZOvaLLArray_C addresses;
    CZOvaDWordArray_C ports;
    addresses.Add(kReceiverIp);
    ports.Add(kReceiverPort);
    const auto payload = Pattern(25);
    uint16_t sequence = 0;
    const uint32_t start = b.now;
    b.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
    if (r.rtt != 0) b.MeasureRtt(kReceiverIp, kReceiverPort, r.rtt);
    // Tick values are relative to the original send; a MeasureRtt call in between does not move
    // start.
    b.now = start + r.resend_at - 1;
    b.processor.WorkerPass();
    EXPECT_TRUE(b.link.OfType('M').empty()) << "not yet";
    b.now = start + r.resend_at;
    b.processor.WorkerPass();
    // On the measured 600 ms path the resend is counted, but no 'M' goes out.
    EXPECT_EQ(b.link.OfType('M').size(), r.resent);
    EXPECT_EQ(NetTestHooks::SentCount(b.processor), 1);
    b.now = start + r.leave_at;
    // 501 is past the hold of 500. 1201 is past the hold of 1200 that a 600 ms round trip sets.
    b.processor.WorkerPass();
    EXPECT_EQ(NetTestHooks::SentCount(b.processor), 0);
  }
}

TEST(ReliableUdp, ReceiptsKeepUpWithTheSendingRate) {
  // 120 datagrams within one pass (12,000 a second): all are acknowledged
  // in that pass, in lists of at most 50 ids, each list twice.
  Bench b(2);
  const auto payload = Pattern(30);
  std::vector<uint64_t> ids;
  for (uint16_t s = 0; s < 120; ++s) {
    ids.push_back(CRUDPProcessor::MakeId(1, 7, s));
    b.Feed(DataMessage('D', 2, ids.back(), payload), kSenderIp, kSenderPort);
  }
  b.Pass();
  const auto receipts = b.link.OfType('R');
  // 120 ids split into lists of 50, 50 and 20, each sent twice.
  ASSERT_EQ(receipts.size(), 6u);
  std::vector<uint64_t> acknowledged;
  for (size_t i = 0; i < receipts.size(); i += 2) {
    EXPECT_EQ(receipts[i].bytes, receipts[i + 1].bytes) << "each list goes twice";
    const auto listed = IdsOf(receipts[i]);
    EXPECT_LE(listed.size(), 50u);
    acknowledged.insert(acknowledged.end(), listed.begin(), listed.end());
  }
  EXPECT_EQ(acknowledged, ids);
  b.link.sent.clear();
  b.Pass();
  EXPECT_TRUE(b.link.OfType('R').empty()) << "nothing twice";
}

TEST(ReliableUdp, ResendsPrintOneSummaryLineASecond) {
  // A hold of 5000 keeps entries stored across the whole one-second span.
  Bench b(2, 5000, 3);
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(kReceiverIp);
  ports.Add(kReceiverPort);
  const auto payload = Pattern(25);
  uint16_t sequence = 0;
  b.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
  b.MeasureRtt(kReceiverIp, kReceiverPort, 10);
  for (int i = 0; i < 99; ++i) b.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
  struct Step {
    const char* name;
    uint32_t advance_ms;
    size_t resent;  // so far
    int lines;      // so far
  };
  // Each step resends all 100 entries. The first step prints one line at once. A second step 21 ms
  // later prints nothing. The step a second later prints one line that counts the 200 resends made
  // since the last line.
  const Step steps[] = {
      {"the first resends print at once", 21, 100, 1},
      {"more within the second print nothing", 21, 200, 1},
      {"a second later one line counts them", 1000, 300, 2},
  };
  int lines = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    b.now += s.advance_ms;
    // Only this pass's output is captured. Lines are counted by occurrences of their text.
    testing::internal::CaptureStdout();
    b.processor.WorkerPass();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    for (size_t at = out.find("RUDP Send lost Pack"); at != std::string::npos;
         at = out.find("RUDP Send lost Pack", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(b.link.OfType('M').size(), s.resent);
    EXPECT_EQ(lines, s.lines) << out;
    if (s.advance_ms == 1000) {
      EXPECT_NE(out.find("(200 resent)"), std::string::npos) << out;
    }
  }
}

TEST(ReliableUdp, RoundTripIsClamped) {
  struct Row {
    const char* name;
    uint32_t measured;
    int32_t rtt;
    int32_t hold;
  };
  // A measured value below 10 is stored as 10 and above 1000 as 1000. The hold time becomes twice
  // the stored round trip when that is more than the configured 500: 300 gives 600, and 2000
  // (stored as 1000) gives 2000.
  const Row rows[] = {
      {"5 ms counts as 10", 5, 10, 500},
      {"2000 ms counts as 1000 and raises the hold time", 2000, 1000, 2000},
      {"300 ms raises the hold time to 600", 300, 300, 600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bench b(2, 500);
    // A data message first, so the sender has a peer record to probe.
    b.Feed(DataMessage('D', 2, 1, Pattern(20)), kSenderIp, kSenderPort);
    b.MeasureRtt(kSenderIp, kSenderPort, r.measured);
    EXPECT_EQ(NetTestHooks::Rtt(b.processor, kSenderIp, kSenderPort), r.rtt);
    EXPECT_EQ(NetTestHooks::HoldTime(b.processor), r.hold);
  }
  Bench b(2, 500);
  b.Feed(DataMessage('D', 2, 1, Pattern(20)), kSenderIp, kSenderPort);
  b.Feed({'U', 'S', 2}, kSenderIp, kSenderPort);
  EXPECT_EQ(NetTestHooks::Rtt(b.processor, kSenderIp, kSenderPort), 200) << "an answer without a probe is ignored";
  // A probe ('S' 1) from any address is answered with 'S' 2 to that address, even without a peer
  // record.
  b.Feed({'U', 'S', 1}, kStrangerIp, kStrangerPort);
  ASSERT_EQ(b.link.sent.size(), 1u);
  EXPECT_EQ(b.link.sent[0].bytes, (std::vector<uint8_t>{'U', 'S', 2}));
  EXPECT_EQ(b.link.sent[0].address, kStrangerIp);
}

TEST(ReliableUdp, DownLossFigures) {
  const auto payload = Pattern(20);
  // Sequences 0..149 of a mode 1 sender; from 50 on every tenth is lost.
  auto run = [&](Bench& b, int retransmitted) {
    int done = 0;
    for (uint16_t s = 0; s < 150; ++s) {
      // Sequences 50, 60 and on up to 140 are skipped: 10 lost, 140 received.
      if (s >= 50 && s % 10 == 0) continue;
      b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, s), payload), kSenderIp, kSenderPort);
    }
    for (uint16_t s = 50; s < 150 && done < retransmitted; s += 10, ++done) {
      b.Feed(DataMessage('M', 1, CRUDPProcessor::MakeId(1, 7, s), payload), kSenderIp, kSenderPort);
    }
    // 3000 ms later, the next datagram closes the measuring period.
    b.now += 3000;
    b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, 150), payload), kSenderIp, kSenderPort);
  };
  struct Row {
    const char* name;
    int retransmitted;
    int32_t raw;
    int32_t residual;
    int32_t recovered;
  };
  // 141 or 146 received with the one that closes the period, 10 lost.
  const Row rows[] = {
      {"nothing recovered", 0, 10 * 100 / 151, 10 * 100 / 151, 0},
      {"half recovered", 5, 10 * 100 / 156, 5 * 100 / 156, 10 * 100 / 156 - 5 * 100 / 156},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bench b(2);
    run(b, r.retransmitted);
    EXPECT_EQ(b.processor.GetRawLoss(kSenderIp, kSenderPort, false), r.raw);
    EXPECT_EQ(b.processor.GetRUDPLoss(kSenderIp, kSenderPort, false), r.residual);
    EXPECT_EQ(b.processor.GetRecoverRate(kSenderIp, kSenderPort, false), r.recovered);
    EXPECT_EQ(b.processor.GetRawLoss(kSenderIp, kSenderPort, true), 0) << "nothing was sent up";
    EXPECT_EQ(b.processor.GetRawLoss(kStrangerIp, kStrangerPort, false), 0) << "unknown peer";
  }
  {
    SCOPED_TRACE("fewer than 61 packets read 0");
    Bench b(2);
    // 30 even sequences, plus the closer, give 31 packets, below the 61 needed for a figure.
    for (uint16_t s = 0; s < 60; s += 2) {
      b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, s), payload), kSenderIp, kSenderPort);
    }
    b.now += 3000;
    b.Feed(DataMessage('D', 1, CRUDPProcessor::MakeId(1, 7, 61), payload), kSenderIp, kSenderPort);
    EXPECT_EQ(b.processor.GetRawLoss(kSenderIp, kSenderPort, false), 0);
  }
  {
    SCOPED_TRACE("a slow path reads 25");
    Bench b(2);
    run(b, 0);
    // After a 600 ms round trip the residual and up figures read 25, while the raw down figure
    // stays 1000 / 151 = 6.
    b.MeasureRtt(kSenderIp, kSenderPort, 600);
    EXPECT_EQ(b.processor.GetRUDPLoss(kSenderIp, kSenderPort, false), 25);
    EXPECT_EQ(b.processor.GetRawLoss(kSenderIp, kSenderPort, true), 25) << "up: 0 becomes 25 on a bad path";
    EXPECT_EQ(b.processor.GetRawLoss(kSenderIp, kSenderPort, false), 10 * 100 / 151);
  }
}

TEST(ReliableUdp, UpLossFigures) {
  Bench b(2, 5000, 3);
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(kReceiverIp);
  ports.Add(kReceiverPort);
  const auto payload = Pattern(25);
  uint16_t sequence = 0;
  b.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
  b.MeasureRtt(kReceiverIp, kReceiverPort, 10);
  std::vector<uint64_t> acked;
  // Of sends 1 to 99, the nine multiples of 10 stay unacknowledged. Acknowledged: 89, plus
  // sequence 0, for 90.
  for (int i = 1; i < 100; ++i) {
    b.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
    // Every tenth goes unacknowledged for a while.
    if (i % 10 != 0) acked.push_back(CRUDPProcessor::MakeId(1, 7, static_cast<uint16_t>(i)));
  }
  acked.push_back(CRUDPProcessor::MakeId(1, 7, 0));
  // Fed in lists of 50 ids at most, the size the receiver side sends.
  for (size_t at = 0; at < acked.size(); at += 50) {
    std::vector<uint64_t> part(acked.begin() + static_cast<std::ptrdiff_t>(at),
                               acked.begin() + static_cast<std::ptrdiff_t>(std::min(acked.size(), at + 50)));
    b.Feed(IdList('R', part), kReceiverIp, kReceiverPort);
  }
  // 25 ms is past the 20 ms resend gap for a 10 ms round trip, so all nine are resent.
  b.now += 25;
  b.processor.WorkerPass();
  ASSERT_EQ(b.link.OfType('M').size(), 9u);
  // Four of the nine resent ones are acknowledged after their resend.
  std::vector<uint64_t> late;
  for (int i = 10; i <= 40; i += 10) late.push_back(CRUDPProcessor::MakeId(1, 7, static_cast<uint16_t>(i)));
  b.Feed(IdList('R', late), kReceiverIp, kReceiverPort);
  b.now += 3000;
  b.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
  // 101 sent, 9 resent, 4 of those acknowledged.
  EXPECT_EQ(b.processor.GetRawLoss(kReceiverIp, kReceiverPort, true), 9 * 100 / 110);
  EXPECT_EQ(b.processor.GetRUDPLoss(kReceiverIp, kReceiverPort, true), 5 * 100 / 110);
  EXPECT_EQ(b.processor.GetRecoverRate(kReceiverIp, kReceiverPort, true), 9 * 100 / 110 - 5 * 100 / 110);
}

TEST(ReliableUdp, MalformedMessagesChangeNothing) {
  Bench b(1);
  CZOvaLLArray_C addresses;
  CZOvaDWordArray_C ports;
  addresses.Add(kReceiverIp);
  ports.Add(kReceiverPort);
  const auto payload = Pattern(25);
  uint16_t sequence = 0;
  b.processor.Send(payload.data(), 25, addresses, ports, &sequence, 1, 7, 0);
  const uint64_t id = CRUDPProcessor::MakeId(1, 7, 0);
  b.link.sent.clear();
  auto cut = [](const std::vector<uint8_t>& m, size_t drop) {
    return std::vector<uint8_t>(m.begin(), m.end() - static_cast<std::ptrdiff_t>(drop));
  };
  // Declares 0xFFFFFFFF ids but carries one.
  std::vector<uint8_t> huge_count = {'U', 'L', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  StoreLE64(huge_count, id);
  // In order: nothing after 'U'; a 'D' shorter than its 11-byte head; a lost list and a receipt
  // list each one byte short; receipts claiming 0x7FFFFFFF ids with none present; a probe without
  // its byte and with 9; unknown letters X and Q.
  const std::vector<std::vector<uint8_t>> rows = {
      {'U'},
      {'U', 'D', 1, 2, 3},
      cut(IdList('L', {id}, 9), 1),
      huge_count,
      cut(IdList('R', {id}), 1),
      {'U', 'R', 0xFF, 0xFF, 0xFF, 0x7F},
      {'U', 'S'},
      {'U', 'S', 9},
      {'U', 'X', 1, 2},
      {'U', 'Q', 1, 2, 3},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    b.Feed(rows[i], kReceiverIp, kReceiverPort);
    EXPECT_TRUE(b.link.sent.empty());
    EXPECT_TRUE(b.link.delivered.empty());
    // The one stored entry survives every malformed message.
    EXPECT_EQ(NetTestHooks::SentCount(b.processor), 1);
  }
  // A well-formed list with the same request id as a malformed one is still
  // answered: the malformed one was not remembered.
  b.Feed(IdList('L', {id}, 9), kReceiverIp, kReceiverPort);
  EXPECT_EQ(b.link.OfType('M').size(), 1u);
}

TEST(ReliableUdp, IdlePeersAndTheWorkerThread) {
  Bench b(2);
  b.Feed(DataMessage('D', 2, 1, Pattern(20)), kSenderIp, kSenderPort);
  // After exactly 60000 idle ms the peer is kept; one more ms removes it.
  b.now += 60000;
  b.Pass();
  EXPECT_TRUE(NetTestHooks::HasPeer(b.processor, kSenderIp, kSenderPort));
  b.now += 1;
  b.Pass();
  EXPECT_FALSE(NetTestHooks::HasPeer(b.processor, kSenderIp, kSenderPort)) << "idle for 60001 ms";

  // With the real worker running, messages are handled on the caller's
  // thread and Stop joins the worker.
  FakeLink link;
  // Built without a clock, so it runs on its own clock and worker thread.
  CRUDPProcessor processor(&link);
  ASSERT_EQ(processor.Start(2, 20, 500, 3), 1);
  const auto message = DataMessage('D', 2, 5, Pattern(20));
  processor.OnMessage(message.data() + 1, static_cast<int32_t>(message.size()) - 1, kSenderIp, kSenderPort);
  // Stop joins the worker, so reading link afterwards races with nothing.
  processor.Stop();
  EXPECT_EQ(link.delivered.size(), 1u);
}

}  // namespace
