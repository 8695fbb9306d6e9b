// The screen control without a server: packet making (the regions that
// count, the packet that is not queued), a capture component that refuses
// or cannot be made, the start record and stopping a busy control.
#include <gtest/gtest.h>

#include <vector>

#include "CoreRoomFixture.h"
#include "ScreenTestComponents.h"
#include "ZvLogCapture.h"
#include "ZvWait.h"
#include "av_com/audcodec/CZVLZMACodec_C.h"
#include "av_com/comHelper/CZVComManager_C.h"
#include "av_com/comHelper/ZVCodecList.h"
#include "av_com/protocol/ZVSessionPacket.h"
#include "av_com/video/ZVScreenPacket.h"
#include "sdk/core/CGlobalTutor.h"
#include "sdk/core/CZVScrCapEncSend.h"

namespace {

// The record's own user id; the tests expect it as the source in every relay head the control
// builds.
constexpr uint32_t kMe = 7;
// Group id handed to every group-mode start; the expected relay heads carry it as their target.
constexpr uint32_t kGroup = 0x55;

// A record with a registry holding the test components, a screen codec
// table of codec 2 (the test encoder) and codec 9 (not registered), and
// the room's send door recorded.
class ScreenRecord {
 public:
  // The registry must exist before the test components and the built-in LZMA codec go into it. The
  // codec table entries are keyed by their own ids, 2 and 9. The settings below are what the start
  // record is checked against later: 10, 90, 60, 2 and 1.
  ScreenRecord() {
    // Makes kMe the room's own member as chair, so packets sent through the room's door carry kMe
    // as their source.
    room.Me(kMe, kZVUserTypeChair);
    g().registry = ZVInitComManager_C();
    RegisterScreenTestComponents(g().registry);
    (void)g().registry->RegisterBuiltIn(CLSID_ZVLZMACodec, &CZVLZMACodec_C_CreateInstance,
                                        &CZVLZMACodec_C_GetComObjInfo);
    // The table and its entries are made with new here and freed by hand in the destructor.
    g().screen_codecs = new CZOvaPtrArray_C();
    g().screen_codecs->Add(new ZVCodecListEntry{2, kTestScreenLzmaClsid}, 2);
    g().screen_codecs->Add(new ZVCodecListEntry{9, CLSID_ZVLZMACodec}, 9);
    g().ImageFPS = 10;
    g().ImageQuality = 90;
    g().ScrKeySec = 60;
    g().ImageCompressionStyle = 2;
    g().ScrCapLayered = 1;
    g().SendScrBlockByBlock = 1;
  }
  // The screen control is destroyed first, while the codec table and registry it was created
  // against still exist; only then are the entries, the table and the registry freed.
  ~ScreenRecord() {
    CGlobal_DestroyScreenControl(&g());
    // Each entry made with new in the constructor is deleted before the array itself.
    for (int i = 0; i < g().screen_codecs->GetSize(); ++i) {
      delete static_cast<ZVCodecListEntry*>(g().screen_codecs->GetAt(i));
    }
    delete g().screen_codecs;
    g().screen_codecs = nullptr;
    g().registry->Release();
    g().registry = nullptr;
  }
  // Every test reaches the record through the room, so both share one CGlobal.
  CGlobal& g() { return room.g(); }

  CoreRoom room;
};

// The recording stand-in: records every SCRN block offered.
class Recording {
 public:
  // Operation 0 is answered with 1. An operation-1 block tagged SCRN is copied under the lock.
  // Every non-zero operation gets its length back, whatever its tag.
  static int32_t Hook(int32_t operation, uint32_t tag, int32_t, const uint8_t* data, int32_t length, int32_t, int32_t,
                      void* user) {
    auto* self = static_cast<Recording*>(user);
    if (operation == 0) return 1;
    // The tag check keeps blocks of other recorded streams out of the list the tests count.
    if (operation == 1 && tag == CGlobal_RecordTag("SCRN")) {
      std::scoped_lock lock(self->mutex_);
      self->blocks_.emplace_back(data, data + length);
    }
    return length;
  }
  // Returns a copy under the lock, so callers can look at it while the send thread keeps
  // appending.
  std::vector<std::vector<uint8_t>> Blocks() {
    std::scoped_lock lock(mutex_);
    return blocks_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> blocks_;
};

// Reads the region at *at and moves *at past it. Gives an empty vector when no region can be read.
// The first unpack, with no buffer, is taken as the output size. The second fills the vector, and
// its result trims it.
std::vector<uint8_t> PictureRegion(const uint8_t* packet, size_t length, size_t* at, ZVScreenRegion* region) {
  if (!ZVScreenReadRegion(packet, length, at, region)) return {};
  std::vector<uint8_t> out(
      static_cast<size_t>(ZVLZMAUnpack(region->data, static_cast<int32_t>(region->data_length), nullptr, 0)));
  out.resize(static_cast<size_t>(ZVLZMAUnpack(region->data, static_cast<int32_t>(region->data_length), out.data(),
                                              static_cast<int32_t>(out.size()))));
  return out;
}

// MakePacket counts only the regions it actually writes. A bitmap shorter than its rectangle, or a
// rectangle with no width, is skipped and not counted. A codec that encodes nothing, or one
// missing from the table, gives no packet at all.
TEST(ScreenControl, RegionCountCountsTheRegionsWritten) {
  ScreenRecord r;
  ASSERT_EQ(CGlobal_CreateScreenControl(&r.g(), kTestScreenCapClsid), 1);
  ASSERT_EQ(CGlobal_StartCastScreen(&r.g(), kScreenModeGroup, kGroup, 0, 0, 0, 0, nullptr), 1);
  CZVScrCapEncSend* control = CGlobal_ScreenControl(&r.g());

  const ScreenTestPicture a = MakeScreenTestPicture(16, 8, 24, 0, 1);
  const ScreenTestPicture b = MakeScreenTestPicture(8, 8, 24, 0, 2);
  // 8 x 8 at 24 bits needs 192 bytes; this copy has 191, so the middle row's second rectangle is
  // dropped and that row expects 2 regions, not 3.
  std::vector<uint8_t> cut(b.bitmap.begin(), b.bitmap.end() - 1);  // one pixel byte short of its image size
  const ZVScreenRect area{0, 0, 100, 50};
  struct Row {
    const char* name;
    int32_t codec_id;
    std::vector<ZVScreenRect> rects;
    std::vector<ZVScreenBitmap> bitmaps;
    int regions;  // -1: no packet
  };
  const Row rows[] = {
      {"two good rectangles",
       2,
       {{0, 0, 16, 8}, {20, 10, 28, 18}},
       {{a.bitmap.data(), static_cast<uint32_t>(a.bitmap.size())},
        {b.bitmap.data(), static_cast<uint32_t>(b.bitmap.size())}},
       2},
      {"a short bitmap between two good ones",
       2,
       {{0, 0, 16, 8}, {20, 10, 28, 18}, {40, 0, 56, 8}},
       {{a.bitmap.data(), static_cast<uint32_t>(a.bitmap.size())},
        {cut.data(), static_cast<uint32_t>(cut.size())},
        {a.bitmap.data(), static_cast<uint32_t>(a.bitmap.size())}},
       2},
      {"an empty rectangle",
       2,
       {{0, 0, 16, 8}, {5, 5, 5, 9}},
       {{a.bitmap.data(), static_cast<uint32_t>(a.bitmap.size())},
        {a.bitmap.data(), static_cast<uint32_t>(a.bitmap.size())}},
       1},
      {"a codec whose Encode writes nothing",
       9,
       {{0, 0, 16, 8}},
       {{a.bitmap.data(), static_cast<uint32_t>(a.bitmap.size())}},
       -1},
      {"a codec id outside the table",
       4,
       {{0, 0, 16, 8}},
       {{a.bitmap.data(), static_cast<uint32_t>(a.bitmap.size())}},
       -1},
  };
  // Every row reuses the same control and area, so a row depends only on its own codec, rectangles
  // and bitmaps.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> p = CZVScrCapEncSend_MakePacket(control, row.codec_id, row.rects, row.bitmaps, area);
    if (row.regions < 0) {
      EXPECT_TRUE(p.empty());
      continue;
    }
    ASSERT_GT(p.size(), kZVGroupHeadSize);
    // The packet must begin with exactly the group relay head for kMe, the screen word and kGroup.
    // The tail is spliced back from the packet itself, so only the head is compared.
    EXPECT_EQ(p, [&] {
      auto head = CGlobal_GroupRelayPacket(kMe, kScreenDataWord, kGroup);
      head.insert(head.end(), p.begin() + kZVGroupHeadSize, p.end());
      return head;
    }());
    const uint8_t* body = p.data() + kZVGroupHeadSize;
    const size_t length = p.size() - kZVGroupHeadSize;
    ZVScreenPacketHead head;
    ASSERT_TRUE(ZVScreenReadHead(body, length, &head));
    EXPECT_EQ(head.codec_id, row.codec_id);
    // Width and height come from the area passed in (0, 0, 100, 50), not from the rectangles.
    EXPECT_EQ(head.width, 100);
    EXPECT_EQ(head.height, 50);
    EXPECT_EQ(head.region_count, row.regions);
    size_t at = head.regions_offset;
    // Each counted region must unpack to pixels.
    for (int i = 0; i < row.regions; ++i) {
      ZVScreenRegion region;
      const std::vector<uint8_t> pixels = PictureRegion(body, length, &at, &region);
      EXPECT_FALSE(pixels.empty());
    }
    // Once the counted regions have been walked, the read position must sit at the end of the
    // body, so no uncounted region was written.
    EXPECT_EQ(at, length) << "nothing follows the regions counted";
  }
}

// Block by block, three rectangles give three packets of one region each. As one packet they give
// a single packet of three regions. With codec 9 nothing is encoded and nothing is queued.
TEST(ScreenControl, BlockByBlockQueuesOnePacketPerRectangleAndNoneForNothing) {
  // Declared before r, so it is destroyed after the record and its send thread.
  Recording recording;  // outlives the record, whose send thread calls it
  ScreenRecord r;
  ASSERT_EQ(CGlobal_CreateScreenControl(&r.g(), kTestScreenCapClsid), 1);
  const ZVComPtr<ScreenTestCapture> capture = ScreenTestCapture::Last();
  // The caller's 3, 4, 5 and 6 arrive as b, c, d[0] and d[1]. The rest of the start record comes
  // from the record's settings.
  ASSERT_EQ(CGlobal_StartCastScreen(&r.g(), kScreenModeGroup, kGroup, 3, 4, 5, 6, nullptr), 1);
  const ZVScreenCapStartParam start = capture->LastStart();
  EXPECT_EQ(start.frame_rate, 10);
  EXPECT_EQ(start.quality, 90);
  EXPECT_EQ(start.b, 3);
  EXPECT_EQ(start.layered, 1);
  EXPECT_EQ(start.compression_style, 2);
  EXPECT_EQ(start.key_seconds, 60);
  EXPECT_EQ(start.c, 4);
  EXPECT_EQ(start.d[0], 5);
  EXPECT_EQ(start.d[1], 6);

  // Without a protocol object the packets go only to the recording, their
  // relay head left off.
  CGlobal_SetRecordHook(&r.g(), &Recording::Hook, &recording);
  struct Row {
    const char* name;
    uint8_t block_by_block;
    int32_t codec_id;
    size_t packets;
    uint8_t regions;
  };
  const Row rows[] = {
      {"block by block", 1, 2, 3, 1},
      {"one packet", 0, 2, 1, 3},
      {"nothing encoded", 1, 9, 0, 0},
  };
  size_t total = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Changed between frames while the cast runs; each frame reads the current value.
    r.g().SendScrBlockByBlock = row.block_by_block;
    ScreenTestFrames frames;
    frames.codec_id = row.codec_id;
    frames.rects = {{0, 0, 8, 8}, {8, 0, 16, 8}, {0, 8, 8, 16}};
    for (int i = 0; i < 3; ++i) frames.pictures.push_back(MakeScreenTestPicture(8, 8, 24, 0, 10 + i));
    frames.area = {0, 0, 16, 16};
    // Snapshot of the send counter. It must rise after queued packets, but it is not checked for a
    // row that queues none.
    const int32_t traffic = r.g().traffic[1].load();
    ASSERT_TRUE(capture->Emit(frames));
    ASSERT_TRUE(capture->WaitDelivered());
    // Recording keeps every block from earlier rows, so this row's blocks are the last row.packets
    // ones.
    total += row.packets;
    ASSERT_TRUE(ZvWaitUntil([&] { return recording.Blocks().size() == total; }));
    const auto blocks = recording.Blocks();
    for (size_t i = total - row.packets; i < total; ++i) {
      ZVScreenPacketHead head;
      ASSERT_TRUE(ZVScreenReadHead(blocks[i].data(), blocks[i].size(), &head));
      EXPECT_EQ(head.region_count, row.regions);
    }
    if (row.packets > 0) {
      ASSERT_TRUE(ZvWaitUntil([&] { return r.g().traffic[1].load() > traffic; }));
    }
  }
  // The packets of the last row were never queued.
  CGlobal_StopCastScreen(&r.g());
  // Stopping flushed nothing extra for the codec-9 frame; the count stays at 4.
  EXPECT_EQ(recording.Blocks().size(), total);
  CGlobal_SetRecordHook(&r.g(), nullptr, nullptr);
}

// 300 rectangles of 2 x 2 tile a 40 x 30 area: i % 20 gives x 0..38 and i / 20 gives y 0..28. One
// packet holds at most 255 regions, so they split into 255 and 45.
TEST(ScreenControl, MoreRectanglesThanOneCountHoldGoInFurtherPackets) {
  Recording recording;  // outlives the record, whose send thread calls it
  ScreenRecord r;
  ASSERT_EQ(CGlobal_CreateScreenControl(&r.g(), kTestScreenCapClsid), 1);
  const ZVComPtr<ScreenTestCapture> capture = ScreenTestCapture::Last();
  CGlobal_SetRecordHook(&r.g(), &Recording::Hook, &recording);
  r.g().SendScrBlockByBlock = 0;
  ASSERT_EQ(CGlobal_StartCastScreen(&r.g(), kScreenModeGroup, kGroup, 0, 0, 0, 0, nullptr), 1);
  ScreenTestFrames frames;
  for (int i = 0; i < 300; ++i) {
    frames.rects.push_back({2 * (i % 20), 2 * (i / 20), 2 * (i % 20) + 2, 2 * (i / 20) + 2});
    frames.pictures.push_back(MakeScreenTestPicture(2, 2, 24, 0, static_cast<uint32_t>(i)));
  }
  frames.area = {0, 0, 40, 30};
  ASSERT_TRUE(capture->Emit(frames));
  // Exactly two packets are expected; a third would mean a smaller per-packet limit.
  ASSERT_TRUE(ZvWaitUntil([&] { return recording.Blocks().size() == 2; }));
  uint32_t regions[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    ZVScreenPacketHead head;
    ASSERT_TRUE(ZVScreenReadHead(recording.Blocks()[i].data(), recording.Blocks()[i].size(), &head));
    regions[i] = head.region_count;
  }
  EXPECT_EQ(regions[0], 255u);
  EXPECT_EQ(regions[1], 45u);
  CGlobal_StopCastScreen(&r.g());
  CGlobal_SetRecordHook(&r.g(), nullptr, nullptr);
}

// In rounds 0, 2 and 4, a user-mode start is made on the running group cast before the stop.
TEST(ScreenControl, StopWhileBusyAndRestart) {
  ScreenRecord r;
  ASSERT_EQ(CGlobal_CreateScreenControl(&r.g(), kTestScreenCapClsid), 1);
  const ZVComPtr<ScreenTestCapture> capture = ScreenTestCapture::Last();
  ScreenTestFrames frames;
  frames.rects = {{0, 0, 64, 64}};
  frames.pictures = {MakeScreenTestPicture(64, 64, 24, 0, 3)};
  frames.area = {0, 0, 64, 64};
  // Stopping with packets queued and the capture thread at work frees
  // nothing a thread still uses (the sanitizers watch); a start restarts.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(CGlobal_StartCastScreen(&r.g(), kScreenModeGroup, kGroup, 0, 0, 0, 0, nullptr), 1);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(capture->Emit(frames));
    if (round % 2 == 0) {
      ASSERT_EQ(CGlobal_StartCastScreen(&r.g(), kScreenModeUser, 9, 0, 0, 0, 0, nullptr), 1);
    }
    CGlobal_StopCastScreen(&r.g());
    EXPECT_EQ(CGlobal_IsCastingScreen(&r.g()), 0);
  }
  // Every stop of a group cast cleared the status bit it had set.
  const auto packets = r.room.sink.Bytes();
  const size_t starts = static_cast<size_t>(
      std::count(packets.begin(), packets.end(), CGlobal_GroupRelayPacket(kMe, kScreenGroupCastStart, kGroup)));
  const size_t stops = static_cast<size_t>(
      std::count(packets.begin(), packets.end(), CGlobal_GroupRelayPacket(kMe, kScreenGroupCastStop, kGroup)));
  // One group start and one group stop per round, whether or not the user-mode start came between
  // them.
  EXPECT_EQ(starts, 5u);
  EXPECT_EQ(stops, 5u);
}

// An unknown class id makes creation fail and log. With no control, start returns 0 and nothing is
// casting.
TEST(ScreenControl, NoControlWithoutACaptureComponentAndARefusedStart) {
  ScreenRecord r;
  ZvLogCapture log;
  const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CGlobal_CreateScreenControl(&r.g(), unknown), 0);
  EXPECT_TRUE(log.Contains("Failed to get ScreenCap Object!"));
  EXPECT_EQ(CGlobal_StartCastScreen(&r.g(), kScreenModeGroup, kGroup, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(CGlobal_IsCastingScreen(&r.g()), 0);

  ASSERT_EQ(CGlobal_CreateScreenControl(&r.g(), kTestScreenCapClsid), 1);
  // Makes the capture component's start fail, so StartCastScreen returns 0 without announcing a
  // group cast.
  ScreenTestCapture::Last()->Refuse(true);
  EXPECT_EQ(CGlobal_StartCastScreen(&r.g(), kScreenModeGroup, kGroup, 0, 0, 0, 0, nullptr), 0);
  EXPECT_TRUE(log.Contains("Failed to start ScreenCap!"));
  EXPECT_EQ(CGlobal_IsCastingScreen(&r.g()), 0);
  EXPECT_TRUE(r.room.sink.Bytes().empty()) << "a refused start announces nothing";

  // Remote-control input without a grant is dropped.
  const uint8_t input[] = {1, 2};
  // User 5 was never granted control, so the input never reaches the capture component.
  CGlobal_ScreenRcvRemoteControl(&r.g(), 5, input, sizeof input);
  EXPECT_TRUE(ScreenTestCapture::Last()->Controls().empty());
}

TEST(ScreenControl, RemoteTutorCarriesItsOperation) {
  ScreenRecord r;
  // Sends to user 12; 3 is ORed into the tutor word, and 0x2A becomes the one-byte body.
  CGlobal_ScreenSendRemoteTutor(&r.g(), 12, 3, 0x2A);
  const uint8_t operation[] = {0x2A};
  EXPECT_EQ(
      r.room.sink.Bytes(),
      (std::vector<std::vector<uint8_t>>{CGlobal_UserRelayPacket(kMe, kScreenRemoteTutorWord | 3, 12, operation)}));
}

TEST(ScreenControl, DirectAddressIsLoggedLowByteFirst) {
  ScreenRecord r;
  ZvLogCapture log;
  ASSERT_EQ(CGlobal_CreateScreenControl(&r.g(), kTestScreenCapClsid), 1);
  // Logged from the low byte up: C0 is 192, A8 is 168, then 01 and 04.
  CGlobal_ScreenSetDirectIP(&r.g(), 0x0401A8C0, 5000);  // 192.168.1.4 in network order
  EXPECT_TRUE(log.Contains("CZVScrCapEncSend_SetDirectIP  IP[192.168.1.4] Port[5000]"));
}

}  // namespace
