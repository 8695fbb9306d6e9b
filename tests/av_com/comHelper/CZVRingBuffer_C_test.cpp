/*
 * Tests the ring buffer component through its interface. A table of named step lists is replayed
 * by a driver that keeps a queue of the bytes the ring should hold, and a seeded random run
 * compares the ring with a deque model across many wrap-arounds. Further tests check null buffers,
 * creation through the registry, the descriptor fields, interface queries and the raw slot order
 * of the operation table. Every case starts from a fresh ring, so no state carries between rows.
 * The read position, which the interface does not expose, is read through a test hook on the
 * concrete class.
 */
#include "av_com/comHelper/CZVRingBuffer_C.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "av_com/comHelper/CZVComManager_C.h"
#include "ComHelperTestHooks.h"

namespace {

// Creates a ring with the component's own create function, outside any registry. A failed create
// is only an expectation failure, so the test goes on.
ZVComPtr<IZVRingBufferInterface_C> NewRing() {
  ZVComPtr<IZVRingBufferInterface_C> ring;
  EXPECT_EQ(CZVRingBuffer_C_CreateInstance(nullptr, CLSID_ZVRingBuffer, ring.OutPtr()), kZV_OK);
  return ring;
}

// kFree, kData and kReadPos only query the ring, so their arg is ignored and only expect is used.
enum class Op { kCreate, kReset, kFree, kData, kWrite, kRead, kReadPos };

// For kWrite and kRead, arg is the byte count passed to the call; for kCreate it is the capacity.
// expect is the value the call must return.
struct Step {
  Op op;
  int32_t arg;
  int32_t expect;
};

// Writes take the next bytes of a running sequence and reads must give the
// bytes of that sequence that were accepted, in order: the ring is a FIFO
// that drops nothing it accepted and overwrites nothing unread.
class Driver {
 public:
  // The ring is not owned here; the test's handle keeps it alive for the driver's lifetime.
  explicit Driver(IZVRingBufferInterface_C* ring) : ring_(ring) {}

  // Applies one step and checks its return value. The index goes into the trace so that a failure
  // names the step.
  void Run(const Step& s, size_t index) {
    SCOPED_TRACE(testing::Message() << "step " << index);
    switch (s.op) {
      case Op::kCreate:
        EXPECT_EQ(ring_->Create(s.arg), s.expect);
        // A negative size is refused and keeps the held data (see the "negative size" row), so the
        // model is cleared only for a size of 0 or more.
        if (s.arg >= 0) expected_.clear();
        break;
      case Op::kReset:
        EXPECT_EQ(ring_->Reset(), s.expect);
        // The model is cleared whatever Reset returns, including before Create, when nothing is
        // held anyway.
        expected_.clear();
        break;
      case Op::kFree:
        EXPECT_EQ(ring_->GetFreeSize(), s.expect);
        break;
      case Op::kData:
        EXPECT_EQ(ring_->GetDataSize(), s.expect);
        break;
      case Op::kWrite: {
        // At least one byte is allocated so that data() points at real storage even for a zero or
        // negative count. The count itself is still passed to Write unchanged.
        std::vector<uint8_t> bytes(s.arg > 0 ? s.arg : 1);
        for (uint8_t& b : bytes) b = next_++;
        const int32_t n = ring_->Write(bytes.data(), s.arg);
        EXPECT_EQ(n, s.expect);
        // Only the accepted bytes enter the model, so later reads must not see the refused tail.
        for (int32_t i = 0; i < n; ++i) expected_.push_back(bytes[i]);
        // Example from the first row: after writing 1..6, next_ is 7. Writing 5 offers 7..11, and
        // only 2 are accepted, so next_ becomes 9. The following write offers 9 again, which keeps
        // the accepted sequence gapless. The cast wraps past 255.
        next_ = static_cast<uint8_t>(bytes[0] + (n > 0 ? n : 0));  // unaccepted bytes come again
        break;
      }
      case Op::kRead: {
        // Four guard bytes of 0xEE beyond the count let the check below catch a read that writes
        // too far. With a count of 0 or less, a single byte is enough because nothing may be
        // written.
        std::vector<uint8_t> out(s.arg > 0 ? s.arg + 4 : 1, 0xEE);
        const int32_t n = ring_->Read(out.data(), s.arg);
        EXPECT_EQ(n, s.expect);
        // The empty() guard avoids popping an empty deque when the ring returns more bytes than
        // the model holds. That mismatch is already reported by the count check above.
        for (int32_t i = 0; i < n && !expected_.empty(); ++i) {
          EXPECT_EQ(out[i], expected_.front()) << "byte " << i;
          expected_.pop_front();
        }
        if (s.arg > 0) {
          // out[s.arg] is the first guard byte.
          EXPECT_EQ(out[s.arg], 0xEE) << "written past the count";
        }
        break;
      }
      case Op::kReadPos:
        // ReadPosition takes the concrete class, so the interface pointer is cast down. This
        // relies on NewRing producing a CZVRingBuffer_C.
        EXPECT_EQ(ComHelperTestHooks::ReadPosition(*static_cast<CZVRingBuffer_C*>(ring_)), s.expect);
        break;
    }
  }

 private:
  IZVRingBufferInterface_C* ring_;
  std::deque<uint8_t> expected_;
  uint8_t next_ = 1;
};

TEST(CZVRingBuffer, Cases) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // Trace of "read wraps": after writing and reading 6, the position is 6. Writing 4 fills slots
  // 6, 7, 0 and 1, so reading 4 ends at position 2. In "write wraps", writing 7 from position 5
  // leaves 1 free, and reads of 3 and then 9 return 3 and the remaining 4.
  const Row rows[] = {
      {"capacity 8 holding 6 accepts only 2",
       {{Op::kCreate, 8, 8},
        {Op::kWrite, 6, 6},
        {Op::kWrite, 5, 2},
        {Op::kFree, 0, 0},
        {Op::kData, 0, 8},
        {Op::kWrite, 1, 0},
        {Op::kRead, 8, 8}}},
      {"read wraps from position 6 of 8 and stops at 2",
       {{Op::kCreate, 8, 8},
        {Op::kWrite, 6, 6},
        {Op::kRead, 6, 6},
        {Op::kReadPos, 0, 6},
        {Op::kWrite, 4, 4},
        {Op::kRead, 4, 4},
        {Op::kReadPos, 0, 2},
        {Op::kData, 0, 0}}},
      {"write wraps at the end of the storage",
       {{Op::kCreate, 8, 8},
        {Op::kWrite, 5, 5},
        {Op::kRead, 5, 5},
        {Op::kWrite, 7, 7},
        {Op::kFree, 0, 1},
        {Op::kRead, 3, 3},
        {Op::kRead, 9, 4}}},
      {"read gives fewer when fewer are held",
       {{Op::kCreate, 8, 8}, {Op::kWrite, 3, 3}, {Op::kRead, 5, 3}, {Op::kRead, 1, 0}}},
      {"reset empties",
       {{Op::kCreate, 8, 8},
        {Op::kWrite, 5, 5},
        {Op::kReset, 0, 8},
        {Op::kData, 0, 0},
        {Op::kFree, 0, 8},
        {Op::kReadPos, 0, 0},
        {Op::kRead, 4, 0}}},
      {"every operation before Create returns 0",
       {{Op::kReset, 0, 0}, {Op::kFree, 0, 0}, {Op::kData, 0, 0}, {Op::kWrite, 4, 0}, {Op::kRead, 4, 0}}},
      {"Create discards held data",
       {{Op::kCreate, 8, 8},
        {Op::kWrite, 5, 5},
        {Op::kCreate, 4, 4},
        {Op::kData, 0, 0},
        {Op::kFree, 0, 4},
        {Op::kWrite, 6, 4},
        {Op::kRead, 6, 4}}},
      {"Create 0 leaves the ring unusable",
       {{Op::kCreate, 0, 0}, {Op::kWrite, 1, 0}, {Op::kFree, 0, 0}, {Op::kRead, 1, 0}}},
      {"negative size is refused and changes nothing",
       {{Op::kCreate, 8, 8}, {Op::kWrite, 3, 3}, {Op::kCreate, -5, 0}, {Op::kData, 0, 3}, {Op::kRead, 3, 3}}},
      {"negative size before Create", {{Op::kCreate, -1, 0}, {Op::kWrite, 2, 0}, {Op::kData, 0, 0}}},
      {"zero and negative counts move nothing",
       {{Op::kCreate, 8, 8},
        {Op::kWrite, 0, 0},
        {Op::kWrite, -3, 0},
        {Op::kWrite, 2, 2},
        {Op::kRead, 0, 0},
        {Op::kRead, -1, 0},
        {Op::kData, 0, 2},
        {Op::kRead, 2, 2}}},
      {"exactly full then exactly empty",
       {{Op::kCreate, 4, 4},
        {Op::kWrite, 4, 4},
        {Op::kFree, 0, 0},
        {Op::kRead, 4, 4},
        {Op::kReadPos, 0, 0},
        {Op::kFree, 0, 4}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh ring for each row, so a row's result cannot depend on an earlier one.
    auto ring = NewRing();
    Driver d(ring.get());
    for (size_t i = 0; i < r.steps.size(); ++i) d.Run(r.steps[i], i);
  }
}

// A null source or destination with a positive count moves nothing and returns 0. The refused read
// also leaves the 3 held bytes in place.
TEST(CZVRingBuffer, NullBuffersMoveNothing) {
  auto ring = NewRing();
  ASSERT_EQ(ring->Create(8), 8);
  EXPECT_EQ(ring->Write(nullptr, 4), 0);
  const uint8_t in[3] = {7, 8, 9};
  ASSERT_EQ(ring->Write(in, 3), 3);
  EXPECT_EQ(ring->Read(nullptr, 3), 0);
  EXPECT_EQ(ring->GetDataSize(), 3);
}

TEST(CZVRingBuffer, MatchesAQueueOverManyWrappingSteps) {
  // std::mt19937 has a sequence fixed by the C++ standard, so the same counts come on every
  // platform.
  std::mt19937 random(20261213);  // fixed seed: a failure replays
  for (int32_t capacity : {1, 7, 64, 480 * 3}) {
    SCOPED_TRACE(capacity);
    auto ring = NewRing();
    ASSERT_EQ(ring->Create(capacity), capacity);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 2000; ++step) {
      // Counts run from 0 to capacity + 2; for capacity 7 that is up to 9. This produces oversized
      // writes into a nearly full ring and reads longer than the held data.
      const int32_t count = static_cast<int32_t>(random() % (capacity + 3));
      if (random() % 2 == 0) {
        // count + 1 elements, so data() stays valid when count is 0.
        std::vector<uint8_t> in(count + 1);
        for (uint8_t& b : in) b = next++;
        const int32_t n = ring->Write(in.data(), count);
        // A write must accept exactly the free space or the count, whichever is smaller. For
        // example, capacity 7 with 5 held and a count of 4 accepts 2.
        ASSERT_EQ(n, std::min<int32_t>(count, capacity - static_cast<int32_t>(model.size())));
        model.insert(model.end(), in.begin(), in.begin() + n);
        // As in the driver, the refused bytes are offered again next time.
        next = static_cast<uint8_t>(in[0] + n);
      } else {
        std::vector<uint8_t> out(count + 1);
        const int32_t n = ring->Read(out.data(), count);
        ASSERT_EQ(n, std::min<int32_t>(count, static_cast<int32_t>(model.size())));
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], model.front());
          model.pop_front();
        }
      }
      ASSERT_EQ(ring->GetDataSize(), static_cast<int32_t>(model.size()));
      ASSERT_EQ(ring->GetFreeSize(), capacity - static_cast<int32_t>(model.size()));
      const int32_t pos = ComHelperTestHooks::ReadPosition(*static_cast<CZVRingBuffer_C*>(ring.get()));
      // After every step the read position must stay inside [0, capacity), however often it
      // wrapped.
      ASSERT_TRUE(pos >= 0 && pos < capacity);
    }
  }
}

TEST(CZVRingBuffer, IsBuiltInFiveOfTheRegistry) {
  // Adopt takes the reference returned by ZVInitComManager_C without adding another, so the
  // registry is released once, when the handle goes.
  auto registry = ZVComPtr<ZVComManagerInterface>::Adopt(ZVInitComManager_C());
  ZVComPtr<IZVRingBufferInterface_C> ring;
  ASSERT_EQ(registry->CreateInstance(CLSID_ZVRingBuffer, ring.OutPtr()), kZV_OK);
  const ZV_COM_OBJ_INFO_* info = ring->GetComObjInfo();
  // The object reports the component's single static descriptor, not a copy of it.
  EXPECT_EQ(info, CZVRingBuffer_C_GetComObjInfo());
  EXPECT_STREQ(info->name, "Ring buffer");
  EXPECT_TRUE(info->clsid == CLSID_ZVRingBuffer);
  EXPECT_EQ(info->category, 8u);
  EXPECT_EQ(info->version, 1u);
  EXPECT_EQ(ring->SetOption(2, 2), 0);
  EXPECT_EQ(ring->GetOption(2), 0);

  ZVComPtr<IZVRingBufferInterface_C> same;
  // The ring answers its own class identifier and the base interface with the same object, and
  // refuses another class's identifier.
  EXPECT_EQ(ring->QueryInterface(CLSID_ZVRingBuffer, same.OutPtr()), kZV_OK);
  EXPECT_EQ(same.get(), ring.get());
  EXPECT_EQ(ring->QueryInterface(IID_IUnknown, same.OutPtr()), kZV_OK);
  EXPECT_EQ(ring->QueryInterface(CLSID_ZVMemCell, same.OutPtr()), kZV_E_NOINTERFACE);

  // Own operations from slot 6: Create, Reset, GetFreeSize, GetDataSize, Write, Read.
  void* self = ring.get();
  // The object's first word is its operation table, called here through plain function pointers
  // that take the object first, as a C caller would.
  void** table = *static_cast<void***>(self);
  using SizeFn = int32_t (*)(void*, int32_t);
  using GetFn = int32_t (*)(void*);
  using WriteFn = int32_t (*)(void*, const void*, int32_t);
  using ReadFn = int32_t (*)(void*, void*, int32_t);
  EXPECT_EQ(reinterpret_cast<SizeFn>(table[6])(self, 16), 16);
  const uint8_t in[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(reinterpret_cast<WriteFn>(table[10])(self, in, 5), 5);
  // Trace: Create(16) returns 16, and writing 5 leaves 11 free (slot 8) and 5 held (slot 9). After
  // reading 5, Reset (slot 7) returns the capacity 16, as the "reset empties" row also expects.
  EXPECT_EQ(reinterpret_cast<GetFn>(table[8])(self), 11);
  EXPECT_EQ(reinterpret_cast<GetFn>(table[9])(self), 5);
  uint8_t out[5] = {};
  EXPECT_EQ(reinterpret_cast<ReadFn>(table[11])(self, out, 5), 5);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(reinterpret_cast<GetFn>(table[7])(self), 16);
}

}  // namespace
