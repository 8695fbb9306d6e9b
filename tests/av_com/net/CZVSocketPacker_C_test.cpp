/*
 * Tests the socket packer, which frames payloads for sending and rebuilds fragmented packets on
 * receipt. Pack writes a single frame when the payload fits the MTU and fragments otherwise.
 * Golden fixtures pin the exact bytes, and CutFrames splits a fragments cell back into MTU-sized
 * frames. On receipt, AddFragment keys pending packets by 16-byte source and packet id in a
 * ZVFragmentTable and returns the completed entry, which the caller then removes. Other tests
 * cover header checks, zero-filling of short pieces, purging of stale entries against a
 * replaceable tick source, per-sender and per-table memory caps, the packet-id sequence and the
 * frame CRC.
 */
#include "av_com/net/CZVSocketPacker_C.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "NetTestSupport.h"
#include "av_com/comHelper/ZVByteReader.h"
#include "av_com/net/ZVFrameCheck.h"
#include "NetTestHooks.h"

namespace {

// The factory writes an interface pointer into out, so the cast goes through
// IZVSocketPackerInterface first. That keeps any base-pointer adjustment right when reaching the
// concrete class.
ZVComPtr<CZVSocketPacker_C> MakePacker() {
  void* out = nullptr;
  CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, &out);
  return ZVComPtr<CZVSocketPacker_C>::Adopt(
      static_cast<CZVSocketPacker_C*>(static_cast<IZVSocketPackerInterface*>(out)));
}

// Frames of a fragments cell: cut at multiples of the MTU.
std::vector<std::vector<uint8_t>> CutFrames(const std::vector<uint8_t>& cell, int32_t mtu) {
  // The last frame keeps whatever is left after the last full MTU, and an empty cell gives no
  // frames.
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at < cell.size(); at += static_cast<size_t>(mtu)) {
    const size_t end = std::min(cell.size(), at + static_cast<size_t>(mtu));
    frames.emplace_back(cell.begin() + static_cast<ptrdiff_t>(at), cell.begin() + static_cast<ptrdiff_t>(end));
  }
  return frames;
}

// A fragment body (from the packet id on) with the given header fields.
std::vector<uint8_t> FragmentBody(uint32_t id, uint32_t total, uint16_t count, uint16_t index, uint16_t capacity,
                                  const std::vector<uint8_t>& piece) {
  // The header is 14 bytes: id at 0, total at 4, count at 8, index at 10 and capacity at 12,
  // followed by the piece. A 10-byte piece therefore gives a 24-byte body.
  std::vector<uint8_t> body(14 + piece.size());
  ZVByteWriter(body.data(), 4).PutU32(id);
  ZVByteWriter(body.data() + 4, 4).PutU32(total);
  ZVByteWriter(body.data() + 8, 2).PutU16(count);
  ZVByteWriter(body.data() + 10, 2).PutU16(index);
  ZVByteWriter(body.data() + 12, 2).PutU16(capacity);
  std::copy(piece.begin(), piece.end(), body.begin() + 14);
  return body;
}

// Frees every entry still listed when a test case ends, including after a failed assertion.
struct Pending {
  ZVFragmentTable list;
  ~Pending() { ZVPackEntry_FreeList(&list); }
};

// Tests that do not vary the sender all pass this same source, so their fragments are matched by
// packet id alone.
const uint8_t kNoSource[16] = {};

TEST(SocketPacker, DescriptorAndIdentifiers) {
  auto packer = MakePacker();
  const ZV_COM_OBJ_INFO_* info = packer->GetComObjInfo();
  EXPECT_STREQ(info->name, "ZV socket Packer");
  EXPECT_EQ(info->category, 9u);
  EXPECT_EQ(info->version, 1u);
  EXPECT_TRUE(info->clsid == CLSID_ZVSocketPacker);
  ZVComPtr<IZVSocketPackerInterface> again;
  EXPECT_EQ(packer->QueryInterface(CLSID_ZVSocketPacker, again.OutPtr()), kZV_OK);
  EXPECT_EQ(packer->GetMTU(), 1024);
}

TEST(SocketPacker, MatchesGoldenFrames) {
  auto allocator = MakeAllocator();
  struct Row {
    const char* fixture;
    int32_t mtu;
    int32_t sender;
    int32_t sequence_before;
    size_t payload_size;  // 0: "hello"
  };
  // Each row sets the sequence one below the id it expects. For example, 0x5677 becomes 0x5678,
  // which with sender 0x1234 gives the packet id 0x12345678 that UnpackSingle reads back later.
  // Sender 0x10001 contributes only its low 16 bits.
  const Row rows[] = {
      {"single_hello.bin", 1024, 0x1234, 0x5677, 0},
      {"fragments_600_mtu300.bin", 300, 0x1234, 0x5678, 600},
      {"fragments_1016_mtu1024.bin", 1024, 0x10001, 0xABCC, 1016},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    auto packer = MakePacker();
    packer->SetMTU(r.mtu);
    packer->SetSenderID(7, r.sender);
    NetTestHooks::SetSequence(*packer.get(), r.sequence_before);
    const std::vector<uint8_t> payload =
        r.payload_size == 0 ? std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'} : Pattern(r.payload_size);
    ZVComPtr<IZVMemCellInterface_C> cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(
        packer->Pack(payload.data(), static_cast<int32_t>(payload.size()), allocator.get()));
    ASSERT_TRUE(cell);
    // Every byte must match the fixture, so any change in header layout, ids or checks shows up
    // here.
    EXPECT_EQ(CellBytes(cell.get()), ReadNetFixture(r.fixture));
  }
  auto packer = MakePacker();
  // A fresh packer with defaults frames "abc" with a length field, which is compared against its
  // own fixture.
  ZVComPtr<IZVMemCellInterface_C> cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(
      packer->PackWithLength(reinterpret_cast<const uint8_t*>("abc"), 3, allocator.get()));
  EXPECT_EQ(CellBytes(cell.get()), ReadNetFixture("length_abc.bin"));
}

TEST(SocketPacker, FrameSizesAtTheMtuEdge) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  struct Row {
    int32_t payload;
    int32_t cell;
    uint8_t type;
  };
  // A single frame adds 9 bytes, so 1015 is the largest payload that fits 1024. A fragment frame
  // adds 19, leaving 1005 payload bytes per frame. So 1016 = 1005 + 11 gives one full frame plus
  // one of 11 + 19 = 30 bytes, and 2010 fills exactly two frames.
  const Row rows[] = {
      {1015, 1024, '0'},
      {1016, 1024 + 30, '1'},
      {2 * 1005, 2048, '1'},
      {1, 10, '0'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.payload);
    auto payload = Pattern(static_cast<size_t>(r.payload));
    auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->Pack(payload.data(), r.payload, allocator.get()));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->GetLength(), r.cell);
    // Byte 4 tells the kinds apart: '0' for a single frame and '1' for fragments.
    EXPECT_EQ(cell->GetData()[4], r.type);
    // Each piece cut at 1024 must pass the frame check on its own, which shows that fragment
    // frames start exactly at MTU multiples.
    for (const auto& frame : CutFrames(CellBytes(cell.get()), 1024)) {
      EXPECT_TRUE(ZVFrameCheckValid(frame.data(), static_cast<int32_t>(frame.size())));
    }
  }
}

TEST(SocketPacker, RefusesWhatCannotBePacked) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  // At MTU 1024 the most a packet can hold is 4096 fragments of 1005 bytes, so one byte more must
  // be refused.
  auto big = Pattern(4096 * 1005 + 1);
  EXPECT_EQ(packer->PackFragments(big.data(), static_cast<int32_t>(big.size()), allocator.get()), nullptr);
  // A negative length and a null allocator are both refused with no cell.
  EXPECT_EQ(packer->PackSingle(big.data(), -1, allocator.get()), nullptr);
  EXPECT_EQ(packer->PackSingle(big.data(), 10, nullptr), nullptr);
  // At 19 the MTU equals the fragment overhead worked out above, and packing must then be refused.
  packer->SetMTU(19);
  EXPECT_EQ(packer->PackFragments(big.data(), 100, allocator.get()), nullptr);
}

TEST(SocketPacker, SequenceStartsRandomAndWraps) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  uint8_t byte = 1;
  auto id_of_next = [&] {
    auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->PackSingle(&byte, 1, allocator.get()));
    // Returns the packet id from bytes 5 to 8 of a single frame.
    return ZVByteReader(cell->GetData() + 5, 4).GetU32();
  };
  // The first pack draws the starting sequence at random from 1 to 0x7FFFFFF.
  id_of_next();
  const int32_t first = NetTestHooks::Sequence(*packer.get());
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 0x7FFFFFF);
  id_of_next();
  // Each later pack adds one, and going past 0x7FFFFFF wraps to 1.
  EXPECT_EQ(NetTestHooks::Sequence(*packer.get()), first + 1 > 0x7FFFFFF ? 1 : first + 1);

  // From the top value the next id's low half is 1 and the sequence reads 1.
  NetTestHooks::SetSequence(*packer.get(), 0x7FFFFFF);
  EXPECT_EQ(id_of_next() & 0xFFFF, 1u);
  EXPECT_EQ(NetTestHooks::Sequence(*packer.get()), 1);
  id_of_next();
  EXPECT_NE(NetTestHooks::Sequence(*packer.get()), 2);  // fresh random start (1 in 2^27 to collide)
}

TEST(SocketPacker, SenderIdInPacketId) {
  auto allocator = MakeAllocator();
  uint8_t byte = 1;
  struct Row {
    const char* name;
    int32_t sender;
    int32_t default_high;
    int32_t default_low;
    uint32_t expected_high;
  };
  const Row rows[] = {
      {"low 16 bits of a large id", 0x7ABCDEF, 0, 0, 0xCDEF},
      {"zero id uses the default", 0, 0x12, 0x34, 0x1234},
      {"set id wins over the default", 5, 0x12, 0x34, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto packer = MakePacker();
    packer->SetDefaultSenderID(r.default_high, r.default_low);
    packer->SetSenderID(1, r.sender);
    auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->PackSingle(&byte, 1, allocator.get()));
    // Only the low 16 bits of the sender id go into the upper half of the packet id, so 0x7ABCDEF
    // gives 0xCDEF. A zero sender falls back to the default, whose two parts 0x12 and 0x34 combine
    // into 0x1234. A nonzero sender overrides the default.
    EXPECT_EQ(ZVByteReader(cell->GetData() + 5, 4).GetU32() >> 16, r.expected_high);
  }
}

// Feeds the frames of a fragments cell in the given order; the payload of
// the first completion, or empty.
std::vector<uint8_t> Reassemble(CZVSocketPacker_C* packer, IZVMemAllocatorInterface_C* allocator,
                                ZVFragmentTable* pending, const std::vector<std::vector<uint8_t>>& frames,
                                const std::vector<size_t>& order, int* completions) {
  std::vector<uint8_t> result;
  for (size_t i : order) {
    const auto& f = frames[i];
    // The 5-byte frame prefix is skipped, so AddFragment sees the body from the packet id on.
    ZVPackEntry* done =
        packer->AddFragment(f.data() + 5, static_cast<int32_t>(f.size()) - 5, kNoSource, pending, allocator);
    if (done != nullptr) {
      ++*completions;
      if (result.empty()) result = CellBytes(done->data);
      // The completed entry is removed straight away, so the pending table is empty at the end of
      // each order, as the row check expects.
      ZVPackEntry_RemoveFromList(pending, done->packet_id);
    }
  }
  return result;
}

TEST(SocketPacker, ReassemblesShuffledAndDuplicatedFragments) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  packer->SetMTU(300);
  const auto payload = Pattern(5000, 3);
  auto cell = ZVComPtr<IZVMemCellInterface_C>::Adopt(packer->Pack(payload.data(), 5000, allocator.get()));
  const auto frames = CutFrames(CellBytes(cell.get()), 300);
  // At MTU 300 a frame carries 300 - 19 = 281 bytes. 5000 bytes then take 17 full frames (4777
  // bytes) plus one frame of 223, 18 in all.
  ASSERT_EQ(frames.size(), 18u);

  std::vector<size_t> in_order(frames.size());
  for (size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  std::vector<size_t> reversed(in_order.rbegin(), in_order.rend());
  std::vector<size_t> shuffled = in_order;
  // A fixed seed makes the shuffled order the same on every run.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
  // Every fragment twice, the duplicates before the last new one.
  std::vector<size_t> doubled;
  for (size_t i = 0; i + 1 < frames.size(); ++i) doubled.insert(doubled.end(), {i, i});
  doubled.push_back(frames.size() - 1);

  struct Row {
    const char* name;
    std::vector<size_t> order;
  };
  const Row rows[] = {{"in order", in_order}, {"reversed", reversed}, {"shuffled", shuffled}, {"doubled", doubled}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pending pending;
    int completions = 0;
    EXPECT_EQ(Reassemble(packer.get(), allocator.get(), &pending.list, frames, r.order, &completions), payload);
    // Duplicates must neither complete the packet twice nor corrupt its bytes.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(pending.list.GetCount(), 0u);
  }
}

TEST(SocketPacker, RefusesBadFragmentHeaders) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  const std::vector<uint8_t> piece(10, 0xEE);
  struct Row {
    const char* name;
    uint32_t total;
    uint16_t count;
    uint16_t index;
    uint16_t capacity;
  };
  // Together the rows set the accepted ranges: count 1 to 4096, index below count, capacity 1 to
  // 4096, piece no longer than capacity, and total from 1 up to count times capacity. Total must
  // also not exceed 0xA00000, the largest value the flood test below uses.
  const Row rows[] = {
      {"count 0", 10, 0, 0, 10},
      {"count 4097", 10, 4097, 0, 10},
      {"index equal to count", 20, 2, 2, 10},
      {"index 4096", 10, 4096, 4096, 10},
      {"capacity 0", 10, 1, 0, 0},
      {"capacity 4097", 10, 1, 0, 4097},
      {"piece longer than capacity", 10, 2, 0, 5},
      {"total 0", 0, 1, 0, 10},
      {"total above count x capacity", 21, 2, 0, 10},
      {"total above the packet cap", 0xA00001, 4096, 0, 4096},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Pending pending;
    auto body = FragmentBody(77, r.total, r.count, r.index, r.capacity, piece);
    EXPECT_EQ(
        packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), kNoSource, &pending.list, allocator.get()),
        nullptr);
    // A refused header must not leave an entry behind.
    EXPECT_EQ(pending.list.GetCount(), 0u);
  }
  Pending pending;
  auto body = FragmentBody(77, 10, 1, 0, 10, piece);
  // 13 bytes is one short of the 14-byte header, and a null body of length 0 is refused as well.
  EXPECT_EQ(packer->AddFragment(body.data(), 13, kNoSource, &pending.list, allocator.get()), nullptr);
  EXPECT_EQ(packer->AddFragment(nullptr, 0, kNoSource, &pending.list, allocator.get()), nullptr);
}

TEST(SocketPacker, PiecePastTotalLeavesEntryPending) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  Pending pending;
  // Total 15 in two pieces of capacity 10: a second piece of 10 ends at 20.
  auto past = FragmentBody(9, 15, 2, 1, 10, std::vector<uint8_t>(10, 1));
  EXPECT_EQ(
      packer->AddFragment(past.data(), static_cast<int32_t>(past.size()), kNoSource, &pending.list, allocator.get()),
      nullptr);
  // The entry made from the valid header stays although its piece was refused, so later fragments
  // of packet 9 can still complete it.
  EXPECT_EQ(pending.list.GetCount(), 1u);
  // A fragment of the same id declaring other sizes is refused too.
  auto other = FragmentBody(9, 14, 2, 1, 10, std::vector<uint8_t>(4, 1));
  EXPECT_EQ(
      packer->AddFragment(other.data(), static_cast<int32_t>(other.size()), kNoSource, &pending.list, allocator.get()),
      nullptr);
  auto first = FragmentBody(9, 15, 2, 0, 10, std::vector<uint8_t>(10, 2));
  auto last = FragmentBody(9, 15, 2, 1, 10, std::vector<uint8_t>(5, 3));
  // Now 10 + 5 = 15 bytes arrive in two pieces, matching the declared total, so the second piece
  // completes the packet.
  EXPECT_EQ(
      packer->AddFragment(first.data(), static_cast<int32_t>(first.size()), kNoSource, &pending.list, allocator.get()),
      nullptr);
  ZVPackEntry* done =
      packer->AddFragment(last.data(), static_cast<int32_t>(last.size()), kNoSource, &pending.list, allocator.get());
  ASSERT_NE(done, nullptr);
  std::vector<uint8_t> expected(10, 2);
  expected.insert(expected.end(), 5, 3);
  EXPECT_EQ(CellBytes(done->data), expected);
}

TEST(SocketPacker, ShortMiddlePieceLeavesZerosNotHeapBytes) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  Pending pending;
  auto a = FragmentBody(4, 20, 2, 0, 10, std::vector<uint8_t>(3, 7));
  auto b = FragmentBody(4, 20, 2, 1, 10, std::vector<uint8_t>(10, 8));
  packer->AddFragment(a.data(), static_cast<int32_t>(a.size()), kNoSource, &pending.list, allocator.get());
  ZVPackEntry* done =
      packer->AddFragment(b.data(), static_cast<int32_t>(b.size()), kNoSource, &pending.list, allocator.get());
  ASSERT_NE(done, nullptr);
  // The first piece fills only 3 of its 10 slots. The other 7 must read as zeros, because the
  // buffer is cleared before pieces are copied in.
  std::vector<uint8_t> expected = {7, 7, 7, 0, 0, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), 10, 8);
  EXPECT_EQ(CellBytes(done->data), expected);
}

TEST(SocketPacker, SamePacketIdSharesOneEntry) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  Pending pending;
  auto a = FragmentBody(5, 20, 2, 0, 10, std::vector<uint8_t>(10, 1));
  auto b = FragmentBody(5, 20, 2, 1, 10, std::vector<uint8_t>(10, 2));
  packer->AddFragment(a.data(), static_cast<int32_t>(a.size()), kNoSource, &pending.list, allocator.get());
  packer->AddFragment(a.data(), static_cast<int32_t>(a.size()), kNoSource, &pending.list, allocator.get());
  // A repeated first piece goes to the existing entry instead of opening a second one.
  EXPECT_EQ(pending.list.GetCount(), 1u);
  EXPECT_NE(packer->AddFragment(b.data(), static_cast<int32_t>(b.size()), kNoSource, &pending.list, allocator.get()),
            nullptr);
}

// The tick read by the packer once SetTickSource points it at FakeTick. Tests set it directly to
// move time.
uint32_t g_fake_tick = 0;
uint32_t FakeTick() { return g_fake_tick; }

TEST(SocketPacker, PurgesStaleEntriesWhenAPacketStarts) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  NetTestHooks::SetTickSource(*packer.get(), &FakeTick);
  Pending pending;
  auto add_first_of = [&](uint32_t id) {
    auto body = FragmentBody(id, 20, 2, 0, 10, std::vector<uint8_t>(10, 1));
    packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), kNoSource, &pending.list, allocator.get());
  };
  // 0xFFFFF000 is 4096 below the 32-bit wrap, so adding 4999 crosses it. The ages still have to
  // come out as 4999 and then 5000, so they are computed modulo 2^32.
  g_fake_tick = 0xFFFFF000;  // across the tick wrap
  add_first_of(1);
  g_fake_tick += 4999;
  add_first_of(2);
  EXPECT_EQ(pending.list.GetCount(), 2u) << "4999 ms is not yet stale";
  g_fake_tick += 1;
  // A new packet id triggers the purge. Entry 1, now 5000 ms old, goes, while entry 2 (1 ms old)
  // and the new entry 3 stay.
  add_first_of(3);
  EXPECT_EQ(pending.list.GetCount(), 2u) << "entry 1 purged at 5000 ms";
  EXPECT_EQ(pending.list.Find(kNoSource, 1), nullptr);
  EXPECT_NE(pending.list.Find(kNoSource, 2), nullptr);
  // A fragment of a known packet purges nothing.
  g_fake_tick += 10000;
  // Both entries are now over 10000 ms old, yet a fragment of the known id 2 purges nothing.
  add_first_of(2);
  EXPECT_EQ(pending.list.GetCount(), 2u);
}

TEST(SocketPacker, PurgeStopsBelowFiftyOneEntries) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  NetTestHooks::SetTickSource(*packer.get(), &FakeTick);
  Pending pending;
  g_fake_tick = 1000;
  for (uint32_t id = 0; id < 60; ++id) {
    auto body = FragmentBody(id, 20, 2, 0, 10, std::vector<uint8_t>(10, 1));
    packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), kNoSource, &pending.list, allocator.get());
  }
  // All 60 entries are now 6000 ms old. When the new packet arrives the table ends at 50 entries,
  // so the purge stops before removing every stale one.
  g_fake_tick += 6000;
  auto body = FragmentBody(1000, 20, 2, 0, 10, std::vector<uint8_t>(10, 1));
  packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), kNoSource, &pending.list, allocator.get());
  EXPECT_EQ(pending.list.GetCount(), 50u);
}

// Fragments are matched by sender and packet id: a stranger sending the
// server's packet id neither completes nor overwrites the server's packet.
TEST(SocketPacker, FragmentsOfOtherSendersNeverMix) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  Pending pending;
  // The two 16-byte sources differ only in their last set byte, which is enough to give them
  // separate keys.
  uint8_t server[16] = {2, 0, 0x1F, 0x90, 10, 0, 0, 1};
  uint8_t stranger[16] = {2, 0, 0x1F, 0x90, 10, 0, 0, 66};
  auto server_first = FragmentBody(7, 20, 2, 0, 10, std::vector<uint8_t>(10, 1));
  auto server_last = FragmentBody(7, 20, 2, 1, 10, std::vector<uint8_t>(10, 2));
  auto forged_first = FragmentBody(7, 20, 2, 0, 10, std::vector<uint8_t>(10, 0xEE));
  auto forged_last = FragmentBody(7, 20, 2, 1, 10, std::vector<uint8_t>(10, 0xEE));
  auto add = [&](const std::vector<uint8_t>& body, const uint8_t* source) {
    return packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), source, &pending.list, allocator.get());
  };
  EXPECT_EQ(add(server_first, server), nullptr);
  EXPECT_EQ(add(forged_first, stranger), nullptr);         // no overwrite of the server's piece
  EXPECT_EQ(add(forged_last, stranger) != nullptr, true);  // the stranger's own packet
  // Removing by packet id alone is expected to take the stranger's completed entry, because the
  // server's packet still completes afterwards.
  ZVPackEntry_RemoveFromList(&pending.list, 7);
  ZVPackEntry* done = add(server_last, server);
  ASSERT_NE(done, nullptr);
  std::vector<uint8_t> expected(10, 1);
  expected.insert(expected.end(), 10, 2);
  EXPECT_EQ(CellBytes(done->data), expected);
  // The completed entry keeps the source it was keyed by.
  EXPECT_EQ(std::memcmp(done->source, server, 16), 0);
}

// A first fragment announcing 10 MB costs what arrived, not 10 MB; a flood
// of them stays under the caps, dropping the oldest, and one sender's flood
// does not drop another sender's packet.
TEST(SocketPacker, ReassemblyMemoryIsBoundedByWhatArrivedAndTheCaps) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  // The clock stands still: the caps decide here, never the age of the
  // server's entry, however long the flood takes to send.
  g_fake_tick = 1000;
  NetTestHooks::SetTickSource(*packer.get(), &FakeTick);
  constexpr size_t kSenderCap = 256 * 1024;
  constexpr size_t kTableCap = 512 * 1024;
  // 256 KiB per sender and 512 KiB for the whole table.
  ZVFragmentTable table(kSenderCap, kTableCap);
  uint8_t server[16] = {2, 0, 0, 80, 127, 0, 0, 1};
  auto server_first = FragmentBody(1, 2000, 2, 0, 1000, std::vector<uint8_t>(1000, 5));
  ASSERT_EQ(packer->AddFragment(server_first.data(), static_cast<int32_t>(server_first.size()), server, &table,
                                allocator.get()),
            nullptr);
  const size_t after_one = table.PendingBytes();
  // Only the 1000 bytes that arrived are held, not the 2000 bytes announced.
  EXPECT_LT(after_one, 2000u);  // nothing allocated from the announced total
  // 20000 first fragments of 10 MB packets from one sender, 10 bytes each.
  uint8_t flooder[16] = {2, 0, 0, 81, 127, 0, 0, 9};
  for (uint32_t id = 100; id < 20100; ++id) {
    // Each fragment announces 0xA00000 bytes in 4096 pieces of 4096 but carries only 10.
    auto body = FragmentBody(id, 0xA00000, 4096, 0, 4096, std::vector<uint8_t>(10, 0xAB));
    packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), flooder, &table, allocator.get());
    // The table cap must hold after every single add, not just at the end.
    ASSERT_LE(table.PendingBytes(), kTableCap);
  }
  // The caps are kept by dropping the oldest entries, and Dropped counts them.
  EXPECT_GT(table.Dropped(), 0u);
  // The server's packet survived the flood and completes.
  auto server_last = FragmentBody(1, 2000, 2, 1, 1000, std::vector<uint8_t>(1000, 6));
  ZVPackEntry* done = packer->AddFragment(server_last.data(), static_cast<int32_t>(server_last.size()), server, &table,
                                          allocator.get());
  // The flood came from one sender, so only that sender's entries were dropped to meet the caps
  // and the server's entry survived.
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(CellBytes(done->data).size(), 2000u);
  // Spread over many senders the table cap holds as well.
  for (uint32_t id = 0; id < 5000; ++id) {
    // Two source bytes follow the loop counter, giving 5000 distinct senders. Each stays under its
    // own cap, so only the table cap limits them.
    uint8_t many[16] = {2, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 127, 0, 0, 2};
    auto body = FragmentBody(id, 0xA00000, 4096, 0, 4096, std::vector<uint8_t>(100, 0xCD));
    packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), many, &table, allocator.get());
    ASSERT_LE(table.PendingBytes(), kTableCap);
  }
}

// A large payload is assembled in one cell once more than half of it has
// arrived: what the table holds stays under twice what came, and a piece
// repeated shorter after that still leaves zeros, not its old bytes.
TEST(SocketPacker, AssemblyCostsAtMostTwiceWhatArrived) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  Pending pending;
  constexpr uint16_t kCount = 40;
  constexpr uint16_t kCapacity = 100;
  // 40 pieces of 100 bytes make 4000 bytes.
  constexpr uint32_t kTotal = kCount * kCapacity;
  std::vector<uint8_t> expected;
  size_t arrived = 0;
  ZVPackEntry* done = nullptr;
  for (uint16_t i = 0; i < kCount; ++i) {
    // Piece 30 comes twice: whole first, then three bytes long.
    const std::vector<uint8_t> piece(kCapacity, static_cast<uint8_t>(i + 1));
    auto body = FragmentBody(3, kTotal, kCount, i, kCapacity, piece);
    done =
        packer->AddFragment(body.data(), static_cast<int32_t>(body.size()), kNoSource, &pending.list, allocator.get());
    arrived += kCapacity;
    // What is held may be at most twice what has arrived, plus 1024 bytes of slack for per-entry
    // bookkeeping.
    EXPECT_LE(pending.list.PendingBytes(), 2 * arrived + 1024) << "after piece " << i;
    // By piece 30, 31 of 40 pieces (3100 of 4000 bytes) have arrived, more than half, so the
    // repeat lands in the assembled cell.
    if (i == 30) {
      auto shorter = FragmentBody(3, kTotal, kCount, i, kCapacity, std::vector<uint8_t>(3, 0xEE));
      EXPECT_EQ(packer->AddFragment(shorter.data(), static_cast<int32_t>(shorter.size()), kNoSource, &pending.list,
                                    allocator.get()),
                nullptr);
      expected.insert(expected.end(), 3, 0xEE);
      // The 3-byte repeat replaces the whole slot, so the remaining 97 bytes read as zeros.
      expected.insert(expected.end(), kCapacity - 3, 0);
    } else {
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
  }
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(CellBytes(done->data), expected);
}

TEST(SocketPacker, UnpackSingle) {
  auto allocator = MakeAllocator();
  auto packer = MakePacker();
  const auto frame = ReadNetFixture("single_hello.bin");
  // The 5-byte prefix is skipped, and the body is the 4-byte packet id followed by the payload.
  ZVPackEntry* entry = packer->UnpackSingle(frame.data() + 5, static_cast<int32_t>(frame.size()) - 5, allocator.get());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->packet_id, 0x12345678u);
  EXPECT_EQ(CellBytes(entry->data), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  ZVPackEntry_Free(entry);
  // 4 bytes is only the id with no payload, 3 bytes is shorter than the id, and a null allocator
  // is refused.
  EXPECT_EQ(packer->UnpackSingle(frame.data() + 5, 4, allocator.get()), nullptr) << "empty payload";
  EXPECT_EQ(packer->UnpackSingle(frame.data() + 5, 3, allocator.get()), nullptr);
  EXPECT_EQ(packer->UnpackSingle(frame.data() + 5, 9, nullptr), nullptr);
}

}  // namespace

namespace {
TEST(FrameCheck, SlicedCrcEqualsTheStandardOne) {
  uint32_t table[256];
  ZVCRC32_InitTable(table);
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(ZVFrameCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  // Lengths on both sides of 8 and 16, with starts at offsets 0 to 2, compare the two routines on
  // unaligned inputs and odd tails.
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 1000, 4099}) {
    SCOPED_TRACE(n);
    auto bytes = Pattern(n + 3, static_cast<uint32_t>(n));
    for (size_t offset = 0; offset < 3; ++offset) {
      EXPECT_EQ(ZVFrameCrc32(bytes.data() + offset, n), ZVCRC32_Calc(table, bytes.data() + offset, n));
    }
  }
}
}  // namespace
