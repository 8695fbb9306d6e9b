/*
 * CMixWave queues 16-bit blocks per stream id through PlayData and sums the streams that are
 * ready, with clipping, into one block on each RunPass. That block goes to an output callback, and
 * a zero-length call also counts as a pass. The Rig supplies the play-ring free space, a clock and
 * a capture-busy flag through lambdas, so tests drive passes by hand. Start and Stop run the
 * passes on the mixer's own thread, which PlayData and Wake rouse. AuddevTestHooks exposes
 * per-stream queue depth, where -1 means no such stream, and the count of active streams.
 */
#include "av_com/auddev/CMixWave.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ZvWait.h"

#include "AuddevTestHooks.h"
#include "ZvLogCapture.h"

namespace {

struct Captured {
  std::vector<std::vector<int16_t>> blocks;  // mixed blocks only
  int32_t passes = 0;
};

// length is in bytes, so length / 2 samples are kept. A zero-length call is counted as a pass but
// stores no block.
void Output(const int16_t* mix, int32_t length, void* user) {
  auto* c = static_cast<Captured*>(user);
  ++c->passes;
  if (length > 0) c->blocks.emplace_back(mix, mix + length / 2);
}

struct Rig {
  Captured out;
  // Tests advance now to cross a stream's quiet time. The tests below show a stream is freed 200
  // after its last pass.
  uint32_t now = 1000;
  // The default leaves ample room. The 959 and 960 cases below put the room a pass needs at 960
  // bytes, two 480-byte blocks.
  int32_t play_free = 100000;
  bool capture_busy = false;
  CMixWave mix{{&out, 20, [this] { return play_free; }, [this] { return now; }, [this] { return capture_busy; }},
               &Output};

  // Always builds 240 samples (480 bytes) of one value. bytes may be smaller to send a short
  // block, but not larger than 480.
  void Put(int32_t id, int16_t value, int32_t bytes = 480) {
    std::vector<int16_t> s(240, value);
    (void)mix.PlayData(id, reinterpret_cast<const uint8_t*>(s.data()), bytes);
  }
};

TEST(CMixWave, SumsReadyStreamsAndClips) {
  struct Row {
    const char* name;
    std::vector<int16_t> values;
    int16_t expected;
  };
  const Row rows[] = {
      {"two streams add", {1000, 2000}, 3000},
      {"sum above full scale clips", {30000, 10000}, 32767},
      {"sum below full scale clips", {-30000, -10000}, -32768},
      {"sixteen streams add", std::vector<int16_t>(16, 100), 1600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Rig rig;
    // Ids start at 1. Each stream gets one block, so all are ready in the first pass.
    for (size_t i = 0; i < r.values.size(); ++i) rig.Put(static_cast<int32_t>(i + 1), r.values[i]);
    rig.mix.RunPass();
    ASSERT_EQ(rig.out.blocks.size(), 1u);
    // Every one of the 240 samples carries the clipped sum, for example 30000 + 10000 = 40000,
    // which clips to 32767.
    for (int16_t s : rig.out.blocks[0]) ASSERT_EQ(s, r.expected);
  }
}

TEST(CMixWave, WaitsForEveryActiveStreamUntilTwelveBlocks) {
  Rig rig;
  rig.Put(1, 100);
  rig.Put(2, 200);
  rig.mix.RunPass();  // both ready: mixed
  ASSERT_EQ(rig.out.blocks.size(), 1u);
  // Stream 2 is active but empty: stream 1 waits until it holds 12 blocks.
  for (int i = 0; i < 11; ++i) {
    rig.Put(1, 100);
    rig.mix.RunPass();
  }
  // Eleven queued blocks are not enough while stream 2 is active and empty, so nothing is mixed.
  EXPECT_EQ(rig.out.blocks.size(), 1u);
  // The twelfth block reaches the limit: stream 1 is mixed alone, giving 100, and 12 - 1 = 11
  // blocks remain.
  rig.Put(1, 100);
  rig.mix.RunPass();
  ASSERT_EQ(rig.out.blocks.size(), 2u);
  EXPECT_EQ(rig.out.blocks[1][0], 100);
  EXPECT_EQ(AuddevTestHooks::Queued(rig.mix, 1), 11);
}

TEST(CMixWave, FreesAStreamAfterItsQuietTime) {
  Rig rig;
  rig.Put(7, 100);
  rig.mix.RunPass();
  EXPECT_EQ(AuddevTestHooks::ActiveCount(rig.mix), 1);
  // 199 after the last pass the stream still exists with an empty queue (0), not -1.
  rig.now += 199;
  rig.mix.RunPass();
  EXPECT_EQ(AuddevTestHooks::Queued(rig.mix, 7), 0);
  // At 200 the stream is freed and its slot released.
  rig.now += 1;
  rig.mix.RunPass();
  EXPECT_EQ(AuddevTestHooks::Queued(rig.mix, 7), -1);
  EXPECT_EQ(AuddevTestHooks::ActiveCount(rig.mix), 0);
}

TEST(CMixWave, BufferFullForMix) {
  struct Row {
    const char* name;
    int32_t play_free;
    int32_t left;
  };
  // With room in the play ring the 21st block is refused and 20 stay queued. With play_free below
  // 960, ten old blocks are dropped as well, leaving 10.
  const Row rows[] = {
      {"play ring has room: the 21st block is refused", 100000, 20},
      {"play ring nearly full: ten old blocks go too", 959, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    Rig rig;
    // Twenty blocks fill the stream's queue without the message.
    for (int i = 0; i < 20; ++i) rig.Put(3, 1);
    EXPECT_FALSE(log.Contains("Buffer full for mix!"));
    rig.play_free = r.play_free;
    // The 21st block, sent after the row's play_free has been set.
    rig.Put(3, 1);
    EXPECT_TRUE(log.Contains("Buffer full for mix!"));
    EXPECT_EQ(AuddevTestHooks::Queued(rig.mix, 3), r.left);
  }
}

TEST(CMixWave, ShortBlockIsPaddedWithSilence) {
  Rig rig;
  std::vector<int16_t> ten(10, 555);  // exactly 20 bytes exist: nothing beyond is read
  ASSERT_TRUE(rig.mix.PlayData(1, reinterpret_cast<const uint8_t*>(ten.data()), 20));
  rig.mix.RunPass();
  ASSERT_EQ(rig.out.blocks.size(), 1u);
  EXPECT_EQ(rig.out.blocks[0][9], 555);
  // Samples 10 to 239, beyond the 20 bytes given, are zeros.
  EXPECT_EQ(rig.out.blocks[0][10], 0);
  EXPECT_EQ(rig.out.blocks[0][239], 0);
}

TEST(CMixWave, SeventeenthStreamIsNotPlayed) {
  Rig rig;
  // Only 16 ids get a slot. The 17th id's block is dropped, so the mix sums sixteen 1s to 16.
  for (int32_t id = 1; id <= 17; ++id) rig.Put(id, 1);
  EXPECT_EQ(AuddevTestHooks::ActiveCount(rig.mix), 16);
  EXPECT_EQ(AuddevTestHooks::Queued(rig.mix, 17), -1);
  rig.mix.RunPass();
  ASSERT_EQ(rig.out.blocks.size(), 1u);
  EXPECT_EQ(rig.out.blocks[0][0], 16);
}

TEST(CMixWave, PlayRingWithoutRoomStopsThePass) {
  Rig rig;
  rig.Put(1, 100);
  // 959 is one byte short of the 960 needed, so the pass returns before calling Output at all.
  rig.play_free = 959;
  rig.mix.RunPass();
  EXPECT_EQ(rig.out.passes, 0);
  rig.play_free = 960;
  rig.mix.RunPass();
  EXPECT_EQ(rig.out.blocks.size(), 1u);
}

TEST(CMixWave, WaitsForRoomOnlyAfterAPassFoundNone) {
  Rig rig;
  rig.Put(1, 100);
  EXPECT_FALSE(rig.mix.WaitsForRoom()) << "no pass yet";
  rig.mix.RunPass();
  EXPECT_FALSE(rig.mix.WaitsForRoom()) << "the pass had room";
  rig.Put(1, 100);
  rig.play_free = 959;
  rig.mix.RunPass();
  EXPECT_TRUE(rig.mix.WaitsForRoom()) << "the pass stopped for room";
  rig.play_free = 960;
  rig.mix.RunPass();
  EXPECT_FALSE(rig.mix.WaitsForRoom()) << "room made, block mixed";
  EXPECT_EQ(rig.out.blocks.size(), 2u);
}

TEST(CMixWave, BusyOnlyWhileAStreamPlaysOrCaptureIsBusy) {
  Rig rig;
  EXPECT_FALSE(rig.mix.Busy()) << "nothing playing, nothing captured";
  rig.capture_busy = true;
  EXPECT_TRUE(rig.mix.Busy()) << "capture busy";
  rig.capture_busy = false;
  rig.Put(3, 100);
  EXPECT_TRUE(rig.mix.Busy()) << "a stream queued";
  rig.mix.RunPass();
  // The stream keeps the mixer busy until its quiet time is over, even with its queue empty.
  EXPECT_TRUE(rig.mix.Busy()) << "a stream within its quiet time";
  rig.now += 200;
  rig.mix.RunPass();
  EXPECT_FALSE(rig.mix.Busy()) << "the stream freed after its quiet time";
}

// The thread of an idle mixer sleeps without a time-out: only the first
// block's wake can get it to mix.
TEST(CMixWave, FirstBlockOfAStreamWakesTheSleepingThread) {
  // The counter is atomic because Output runs on the mixer's thread.
  struct Mixed {
    std::atomic<int> blocks{0};
    static void Output(const int16_t*, int32_t length, void* user) {
      if (length > 0) ++static_cast<Mixed*>(user)->blocks;
    }
  } mixed;
  // The clock and capture-busy functions are left empty, and play_free is fixed at 100000.
  CMixWave mix{{&mixed, 20, [] { return 100000; }, {}, {}}, &Mixed::Output};
  mix.Start();
  EXPECT_FALSE(mix.Busy());
  std::vector<int16_t> s(240, 5);
  ASSERT_TRUE(mix.PlayData(9, reinterpret_cast<const uint8_t*>(s.data()), 480));
  EXPECT_TRUE(ZvWaitUntil([&] { return mixed.blocks.load() == 1; }));
  mix.Stop();
}

// A started mixer sleeps between passes: what a pass waits for wakes it.
TEST(CMixWave, ThreadPassesWhenWhatItWaitsForHappens) {
  struct Device {
    std::atomic<int> blocks{0};
    // play_free starts at 0, so the first block cannot be mixed until room is reported and Wake is
    // called.
    std::atomic<int32_t> play_free{0};
    std::atomic<uint32_t> now{1000};
    static void Output(const int16_t*, int32_t length, void* user) {
      if (length > 0) ++static_cast<Device*>(user)->blocks;
    }
  } device;
  CMixWave mix{
      {&device, 20, [&device] { return device.play_free.load(); }, [&device] { return device.now.load(); }, {}},
      &Device::Output};
  mix.Start();
  std::vector<int16_t> s(240, 5);
  ASSERT_TRUE(mix.PlayData(4, reinterpret_cast<const uint8_t*>(s.data()), 480));
  // No room in the play ring: the block waits until the device says there is.
  device.play_free = CMixWave::kPlayRoomNeeded;
  // Wake makes the sleeping thread run a pass with the new room.
  mix.Wake();
  EXPECT_TRUE(ZvWaitUntil([&] { return device.blocks.load() == 1; })) << "room made";
  // Every block queued may complete a mix.
  ASSERT_TRUE(mix.PlayData(4, reinterpret_cast<const uint8_t*>(s.data()), 480));
  EXPECT_TRUE(ZvWaitUntil([&] { return device.blocks.load() == 2; })) << "second block";
  // Nothing more arrives: the stream is freed once its quiet time is over,
  // without a wake of its own.
  device.now += 200;
  // Playing turns false once the freed stream is gone.
  EXPECT_TRUE(ZvWaitUntil([&] { return !mix.Playing(); })) << "quiet stream freed";
  mix.Stop();
}

}  // namespace
