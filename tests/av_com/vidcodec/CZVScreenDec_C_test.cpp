/*
 * Tests the screen decoder. CZVScreenDec_InputData checks each packet and queues it. Regions then
 * come out one callback per region when decoding runs, either through CZVScreenDec_Step under
 * manual stepping or on the decoder's own thread. A packet holds a codec id byte, a 40-byte bitmap
 * info header, an optional palette, a region count, and regions of x, y, w, h with a data length
 * and the data. The codec id is looked up in a list that the fixture builds over the real LZMA
 * codec and a raw codec whose region data are the pixels themselves. Codec-3 packets carry a
 * sequence number in an eight-byte trailer, which orders the queue, drops duplicates and holds
 * back gaps.
 */
#include "av_com/vidcodec/CZVScreenDec_C.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VidRegistry.h"
#include "ZvLogCapture.h"
#include "av_com/audcodec/CZVLZMACodec_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/vidcodec/ZVVideoPacket.h"

namespace {

// Reads a whole fixture file. A missing file gives an empty vector, which the tests assert against
// before use.
std::vector<uint8_t> Fixture(const char* name) {
  std::ifstream in(std::string(ZV_TEST_DATA_DIR) + "/av_com/vidcodec/data/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Region r's pixel byte k in the fixtures.
std::vector<uint8_t> FixturePixels(int r, int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  // For example, region 1, byte 2 gives (37 + 14) & 0xFF = 51.
  for (size_t k = 0; k < p.size(); ++k) p[k] = static_cast<uint8_t>((r * 37 + k * 7) & 0xFF);
  return p;
}

// A stand-in screen codec: a region's data are its pixels as they are; a
// region whose data start with 0xEE does not decode.  Opening fails for the
// class registered as kFailingClsid.
constexpr GUID kRawClsid = {0x5C5C5C5C, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
// The three class ids differ only in their last byte. kUnregisteredClsid is never registered, so
// the list entry that names it cannot be created.
constexpr GUID kFailingClsid = {0x5C5C5C5C, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr GUID kUnregisteredClsid = {0x5C5C5C5C, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 10}};

// This codec reuses the LZMA codec's object info. Only OpenDecoder and Decode have behaviour that
// the tests depend on.
class RawCodec final : public ZVComponent<RawCodec, IZVCodecInterface_C> {
 public:
  explicit RawCodec(bool fail_open) : ZVComponent(CZVLZMACodec_C_GetComObjInfo(), {IID_IUnknown}), fail_(fail_open) {}
  int32_t OpenEncoder(const void*) override { return 1; }
  int32_t CloseEncoder() override { return 1; }
  int32_t OpenDecoder(const void*) override { return fail_ ? 0 : 1; }
  int32_t CloseDecoder() override { return 1; }
  int32_t Encode(const ZVCodecEncodeArgs&) override { return 0; }
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) override {
    // Decode returns an empty result when there is no data, when the first byte is 0xEE, or when
    // the data exceed the output. Otherwise it copies the data into the output as they are and
    // reports their length.
    if (args.length <= 0 || args.data[0] == 0xEE || args.length > args.output_size) return {};
    memcpy(args.output, args.data, static_cast<size_t>(args.length));
    return {nullptr, args.length};
  }

 private:
  friend class ZVComponent<RawCodec, IZVCodecInterface_C>;
  // The destructor is private, and ZVComponent is befriended so that deletion goes through it.
  ~RawCodec() = default;
  bool fail_;
};

// The factories registered under kRawClsid and kFailingClsid differ only in whether the new codec
// refuses OpenDecoder.
ZVHRESULT CreateRaw(ZVComManagerInterface*, const GUID&, void** out) {
  *out = static_cast<IZVCodecInterface_C*>(new RawCodec(false));
  return kZV_OK;
}
ZVHRESULT CreateFailing(ZVComManagerInterface*, const GUID&, void** out) {
  *out = static_cast<IZVCodecInterface_C*>(new RawCodec(true));
  return kZV_OK;
}

// One delivered region, copied out of the frame callback's fields so the tests can check it after
// the callback has returned.
struct Region {
  int32_t valid, width, height, pixel_bytes, x, y, w, h, bpp, palette_count;
  uint32_t source;
  std::vector<uint8_t> pixels;  // the region's w x h x 3 bytes
  std::vector<I_RGBQUAD> palette;
};

// Screen packet builder for packets made in the tests.
struct Builder {
  std::vector<uint8_t> bytes;
  // The head is the codec byte, then a 40-byte bitmap info header (size 40, width, height, planes
  // 1, bpp, four zero fields, colours used, important 0). Next come palette_entries x 4 bytes
  // counting 0, 1, 2, and so on, and then the region count byte. Without a palette the head comes
  // to 1 + 40 + 1 = 42 bytes.
  Builder(uint8_t codec, int32_t width, int32_t height, uint16_t bpp, uint32_t used, uint32_t palette_entries,
          uint8_t count) {
    bytes.push_back(codec);
    U32(40);
    U32(static_cast<uint32_t>(width));
    U32(static_cast<uint32_t>(height));
    U16(1);
    U16(bpp);
    for (int i = 0; i < 4; ++i) U32(0);
    U32(used);
    U32(0);
    for (uint32_t i = 0; i < palette_entries * 4; ++i) bytes.push_back(static_cast<uint8_t>(i));
    bytes.push_back(count);
  }
  // A non-negative length replaces the true data size in the region head, so a test can make a
  // region claim more or fewer bytes than follow.
  Builder& Add(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const std::vector<uint8_t>& data, int64_t length = -1) {
    U16(x);
    U16(y);
    U16(w);
    U16(h);
    U32(static_cast<uint32_t>(length < 0 ? data.size() : static_cast<size_t>(length)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  void U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

// Region data for the raw codec, ending in the codec-3 trailer.
std::vector<uint8_t> RawWithSeq(uint8_t fill, int32_t seq) {
  // Four fill bytes come first, then the trailer: two zero bytes, two other bytes and the sequence
  // number little-endian, 12 bytes in all.
  std::vector<uint8_t> d = {fill, fill, fill, fill, 0, 0, 0x12, 0x34};
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(static_cast<uint32_t>(seq) >> (8 * i)));
  return d;
}

// The fill byte is the low byte of seq, so each region's first pixel byte shows which packet it
// came from. The raw codec copies the 12 bytes into the 1 x 4 x 3 pixel bytes.
std::vector<uint8_t> Codec3Packet(int32_t seq) {
  // One 1 x 4 region of 12 bytes whose last 8 are the trailer.
  return Builder(3, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 4, RawWithSeq(static_cast<uint8_t>(seq), seq)).bytes;
}

class ScreenFixture : public ::testing::Test {
 protected:
  ScreenFixture() {
    EXPECT_TRUE(reg_.ok());
    ZVComManagerInterface* r = reg_.registry();
    EXPECT_EQ(
        r->RegisterComponent(CLSID_ZVLZMACodec, CZVLZMACodec_C_CreateInstance, CZVLZMACodec_C_GetComObjInfo, nullptr),
        1);
    EXPECT_EQ(r->RegisterComponent(kRawClsid, CreateRaw, CZVLZMACodec_C_GetComObjInfo, nullptr), 1);
    EXPECT_EQ(r->RegisterComponent(kFailingClsid, CreateFailing, CZVLZMACodec_C_GetComObjInfo, nullptr), 1);
    // The codec ids are 2 for LZMA, 3 and 6 for raw, 4 for an unregistered class and 5 for a raw
    // codec that fails to open. In these tests only id 3 carries sequence numbers.
    entries_ = {{2, CLSID_ZVLZMACodec}, {3, kRawClsid}, {4, kUnregisteredClsid}, {5, kFailingClsid}, {6, kRawClsid}};
    for (auto& e : entries_) list_.Add(&e, static_cast<uint64_t>(e.codec_id));
    // Frames arrive through OnFrame, with this fixture as the user pointer.
    decoder_ = CZVScreenDec_Create(r, &list_, &ScreenFixture::OnFrame, this);
  }
  ~ScreenFixture() override { CZVScreenDec_Destroy(decoder_); }

  // Under manual stepping the tests drive decoding with CZVScreenDec_Step. Without it the
  // decoder's thread decodes, which DecodeThreadDeliversAndStops relies on.
  void Manual() { CZVScreenDec_SetManualStepping(decoder_, true); }
  bool Input(const std::vector<uint8_t>& p, uint32_t source = 9) {
    return CZVScreenDec_InputData(decoder_, source, p.data(), static_cast<int32_t>(p.size()), 0);
  }
  void Drain() {
    // This steps until a step decodes nothing, and the cap of 100 keeps a stuck queue from looping
    // forever.
    for (int i = 0; i < 100 && CZVScreenDec_Step(decoder_) == ZVScreenDecStep::kDecoded; ++i) {
    }
  }
  std::vector<Region> Frames() {
    // The copy is taken under the lock because OnFrame can run on the decode thread.
    std::scoped_lock lock(mutex_);
    return frames_;
  }
  std::vector<uint8_t> FirstBytes() {
    std::vector<uint8_t> out;
    for (const Region& r : Frames()) out.push_back(r.pixels.empty() ? 0 : r.pixels[0]);
    return out;
  }

  // Called once per shown region. It copies the pixels and any palette before returning.
  static void OnFrame(I_SCREEN_DEC_FRAME* f, void* user) {
    auto* self = static_cast<ScreenFixture*>(user);
    Region r{f->valid,         f->width,          f->height,        f->pixel_bytes, f->x, f->y, f->region_width,
             f->region_height, f->bits_per_pixel, f->palette_count, f->source_id,   {},   {}};
    r.pixels.assign(f->pixels, f->pixels + f->pixel_bytes);
    if (f->palette_count > 0) r.palette.assign(f->palette, f->palette + f->palette_count);
    std::scoped_lock lock(self->mutex_);
    self->frames_.push_back(std::move(r));
  }

  VidRegistry reg_;
  std::vector<ZVCodecListEntry> entries_;
  CZOvaPtrArray_C list_;
  CZVScreenDec_C* decoder_ = nullptr;
  std::mutex mutex_;
  std::vector<Region> frames_;
};

TEST_F(ScreenFixture, GoldenPacketsDecodeToTheirRegions) {
  struct Expect {
    int x, y, w, h, pattern;
  };
  struct Row {
    const char* fixture;
    int32_t area_w, area_h, bpp, palette_count;
    std::vector<Expect> regions;
    const char* log;
  };
  // pixel_bytes is w x h x 3 even in the 8-bit rows, so regions come out at 3 bytes per pixel
  // whatever the depth. Rows with a log text also need that text logged, and the bad-middle row
  // still shows its first and third regions.
  const Row rows[] = {
      {"screen_24bit_two_regions.bin", 640, 480, 24, 0, {{10, 20, 4, 3, 0}, {100, 50, 2, 2, 1}}, nullptr},
      {"screen_8bit_palette256.bin", 320, 200, 8, 256, {{0, 0, 3, 2, 0}}, nullptr},
      {"screen_8bit_palette16.bin", 320, 200, 8, 16, {{1, 1, 2, 2, 0}}, nullptr},
      {"screen_bad_middle_region.bin",
       640,
       480,
       24,
       0,
       {{0, 0, 2, 2, 0}, {9, 9, 2, 2, 2}},
       "2 of 3 regions shown, 1 not decoded"},
      {"screen_region_too_wide.bin", 640, 480, 24, 0, {}, "packet cut at a bad region"},
      {"screen_no_regions.bin", 640, 480, 24, 0, {}, nullptr},
  };
  Manual();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    {
      std::scoped_lock lock(mutex_);
      frames_.clear();
    }
    const std::vector<uint8_t> packet = Fixture(r.fixture);
    ASSERT_FALSE(packet.empty());
    ZvLogCapture log;
    // Source 1234 must reach every region's frame.
    ASSERT_TRUE(Input(packet, 1234));
    // A single step decodes the whole packet and delivers all of its regions.
    EXPECT_EQ(CZVScreenDec_Step(decoder_), ZVScreenDecStep::kDecoded);
    const std::vector<Region> got = Frames();
    ASSERT_EQ(got.size(), r.regions.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Region& g = got[i];
      const Expect& e = r.regions[i];
      EXPECT_EQ(g.valid, 1);
      EXPECT_EQ(g.width, r.area_w);
      EXPECT_EQ(g.height, r.area_h);
      EXPECT_EQ(g.x, e.x);
      EXPECT_EQ(g.y, e.y);
      EXPECT_EQ(g.w, e.w);
      EXPECT_EQ(g.h, e.h);
      EXPECT_EQ(g.pixel_bytes, e.w * e.h * 3);
      EXPECT_EQ(g.bpp, r.bpp);
      EXPECT_EQ(g.source, 1234u);
      EXPECT_EQ(g.pixels, FixturePixels(e.pattern, e.w, e.h));
      ASSERT_EQ(g.palette_count, r.palette_count);
      for (int k = 0; k < g.palette_count; ++k) {
        EXPECT_EQ(g.palette[static_cast<size_t>(k)].blue, static_cast<uint8_t>(k));
        EXPECT_EQ(g.palette[static_cast<size_t>(k)].green, static_cast<uint8_t>(k * 3));
        EXPECT_EQ(g.palette[static_cast<size_t>(k)].red, static_cast<uint8_t>(k * 5));
      }
    }
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    }
  }
}

TEST_F(ScreenFixture, Codec3IsOrderedAndDuplicatesDropped) {
  Manual();
  struct Row {
    int32_t seq;
    bool queued;
  };
  // The arrivals are 5, 7, 6, then 6 again, then 4. The repeated 6 is refused by InputData, and 4,
  // though it came last, goes to the front.
  const Row arrivals[] = {{5, true}, {7, true}, {6, true}, {6, false}, {4, true}};
  for (const Row& a : arrivals) {
    SCOPED_TRACE(a.seq);
    EXPECT_EQ(Input(Codec3Packet(a.seq)), a.queued);
  }
  int32_t seqs[8];
  // This returns the queue length, 4, and fills the buffer in ascending sequence order.
  ASSERT_EQ(CZVScreenDec_GetQueuedSequences(decoder_, seqs, 8), 4);
  EXPECT_EQ(std::vector<int32_t>(seqs, seqs + 4), std::vector<int32_t>({4, 5, 6, 7}));
  Drain();
  EXPECT_EQ(FirstBytes(), std::vector<uint8_t>({4, 5, 6, 7}));
}

TEST_F(ScreenFixture, AGapWaitsUntilThirtyAreQueued) {
  Manual();
  // Once 5 is decoded, the next expected sequence is 6.
  ASSERT_TRUE(Input(Codec3Packet(5)));
  Drain();
  ASSERT_TRUE(Input(Codec3Packet(9)));
  // Sequence 9 leaves a gap of 6 to 8, so the step holds back instead of decoding.
  EXPECT_EQ(CZVScreenDec_Step(decoder_), ZVScreenDecStep::kHeld);
  for (int32_t s = 10; s < 38; ++s) ASSERT_TRUE(Input(Codec3Packet(s)));  // 29 queued
  EXPECT_EQ(CZVScreenDec_Step(decoder_), ZVScreenDecStep::kHeld);
  ASSERT_TRUE(Input(Codec3Packet(38)));  // 30 queued
  // At 30 queued the decoder gives up on the gap and decodes 9, and the rest follow in order.
  EXPECT_EQ(CZVScreenDec_Step(decoder_), ZVScreenDecStep::kDecoded);
  Drain();
  std::vector<uint8_t> expected = {5};
  for (int s = 9; s <= 38; ++s) expected.push_back(static_cast<uint8_t>(s));
  EXPECT_EQ(FirstBytes(), expected);
}

TEST_F(ScreenFixture, PacketsOfOtherCodecsForgetTheSequence) {
  Manual();
  ASSERT_TRUE(Input(Codec3Packet(5)));
  Drain();
  // This is a one-pixel codec-6 region whose first byte is 1. After it the decoder no longer waits
  // on the codec-3 sequence, so 9 decodes at once.
  ASSERT_TRUE(Input(Builder(6, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 1, {1, 2, 3}).bytes));
  ASSERT_TRUE(Input(Codec3Packet(9)));
  Drain();
  EXPECT_EQ(FirstBytes(), std::vector<uint8_t>({5, 1, 9})) << "no wait for 6, 7, 8 after another codec";
}

TEST_F(ScreenFixture, QueueHoldsForty) {
  Manual();
  const std::vector<uint8_t> p = Fixture("screen_no_regions.bin");
  // kZVScreenQueueLimit packets fit, and with no Step nothing leaves the queue.
  for (int i = 0; i < kZVScreenQueueLimit; ++i) ASSERT_TRUE(Input(p));
  ZvLogCapture log;
  EXPECT_FALSE(Input(p));
  EXPECT_TRUE(log.Contains("queue full"));
  // A null buffer with capacity 0 still returns the count.
  EXPECT_EQ(CZVScreenDec_GetQueuedSequences(decoder_, nullptr, 0), kZVScreenQueueLimit);
}

// A member's flood of screen packets wrote one line for every packet
// dropped: now a few one by one, then one line a thousand with the count.
TEST_F(ScreenFixture, DroppedPacketsAreLoggedByCount) {
  Manual();
  const std::vector<uint8_t> good = Fixture("screen_no_regions.bin");
  const std::vector<uint8_t> no_head = {1, 2, 3};
  // The queue is filled first so that the good packet is refused as "queue full".
  for (int i = 0; i < kZVScreenQueueLimit; ++i) ASSERT_TRUE(Input(good));
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    const char* line;
  };
  const Row rows[] = {
      {"past a full queue", good, "queue full"},
      {"without a valid head", no_head, "no valid head"},
  };
  constexpr int kPackets = 20000;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZvLogCapture log;
    for (int i = 0; i < kPackets; ++i) ASSERT_FALSE(Input(r.packet));
    std::vector<std::string> lines;
    for (const std::string& l : log.Lines()) {
      if (l.find(r.line) != std::string::npos) lines.push_back(l);
    }
    // The bound allows at most 16 single lines plus one per thousand drops, so 20000 drops give at
    // most 36 lines.
    EXPECT_LE(lines.size(), 16u + kPackets / 1000);
    ASSERT_FALSE(lines.empty());
    // The last line must report 20000 for each row, not a sum over both rows.
    EXPECT_NE(lines.back().find("(20000 so far)"), std::string::npos) << lines.back();
  }
}

TEST_F(ScreenFixture, TruncatedPacketsDeliverOnlyWholeRegions) {
  Manual();
  const std::vector<uint8_t> packet = Fixture("screen_24bit_two_regions.bin");
  // Head 41 bytes, region count, then two regions.
  const size_t regions_at = 42;
  // This takes the low 16 bits of the first region's data length, found at byte 8 of its 12-byte
  // region head.
  const size_t first_len = 12 + (packet[regions_at + 8] | packet[regions_at + 9] << 8);
  const size_t first_end = regions_at + first_len;
  // Every prefix is tried, from empty to the whole packet. InputData accepts a prefix once the
  // head and the region count (42 bytes) are present, and only regions that end within the prefix
  // come out.
  for (size_t cut = 0; cut <= packet.size(); ++cut) {
    SCOPED_TRACE(cut);
    {
      std::scoped_lock lock(mutex_);
      frames_.clear();
    }
    const std::vector<uint8_t> part(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(cut));
    const bool has_head = cut >= regions_at;
    ASSERT_EQ(CZVScreenDec_InputData(decoder_, 1, part.data(), static_cast<int32_t>(cut), 0), has_head);
    Drain();
    // For example, a first region of 36 data bytes ends at 42 + 12 + 36 = 90. Cuts from 90 up then
    // give one region, until the full packet gives two.
    const size_t whole = cut == packet.size() ? 2 : cut >= first_end ? 1 : 0;
    EXPECT_EQ(Frames().size(), has_head ? whole : 0u);
  }
}

TEST_F(ScreenFixture, HostilePacketsAreDroppedCleanly) {
  Manual();
  const std::vector<uint8_t> three = {1, 2, 3};
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    bool queued;
    size_t frames;
    const char* log;
  };
  // This packet declares 8 bits per pixel and 1000 colours used, but carries no palette bytes.
  std::vector<uint8_t> bad_depth = Builder(6, 64, 64, 8, 1000, 0, 1).Add(0, 0, 1, 1, three).bytes;
  // A head with more than 256 colours is refused at InputData. A region with a bad length or
  // position cuts the packet there, and a codec that is missing, unregistered or fails to open
  // loses the whole packet with a log line naming its id. Region count 255 with one region present
  // still shows that region, and so does a negative area.
  const Row rows[] = {
      {"8 bits declaring 1000 colours", bad_depth, false, 0, "no valid head"},
      {"8 bits declaring 257 colours, 257 given", Builder(6, 64, 64, 8, 257, 257, 1).Add(0, 0, 1, 1, three).bytes,
       false, 0, "no valid head"},
      {"8 bits declaring 256 colours", Builder(6, 64, 64, 8, 256, 256, 1).Add(0, 0, 1, 1, three).bytes, true, 1,
       nullptr},
      {"region count 255, one region", Builder(6, 64, 64, 24, 0, 0, 255).Add(0, 0, 1, 1, three).bytes, true, 1,
       nullptr},
      {"length 0xFFFFFFFF", Builder(6, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 1, three, 0xFFFFFFFF).bytes, true, 0,
       "packet cut at a bad region"},
      {"length one beyond the bytes left", Builder(6, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 1, three, 4).bytes, true, 0,
       "packet cut at a bad region"},
      {"length 0xA00001", Builder(6, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 1, three, 0xA00001).bytes, true, 0,
       "packet cut at a bad region"},
      {"region at y 5001", Builder(6, 64, 64, 24, 0, 0, 1).Add(0, 5001, 1, 1, three).bytes, true, 0,
       "packet cut at a bad region"},
      {"region that does not decode, then a good one",
       Builder(6, 64, 64, 24, 0, 0, 2).Add(0, 0, 1, 1, {0xEE, 1, 2}).Add(1, 1, 1, 1, three).bytes, true, 1,
       "1 of 2 regions shown, 1 not decoded"},
      {"negative area", Builder(6, -5, -7, 24, 0, 0, 1).Add(0, 0, 1, 1, three).bytes, true, 1, nullptr},
      {"codec id not in the list", Builder(7, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 1, three).bytes, true, 0,
       "ScreenDecode: no decoder for codec[7]"},
      {"codec not registered", Builder(4, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 1, three).bytes, true, 0,
       "ScreenDecode: Create Decoder[4] failed!!"},
      {"codec does not open", Builder(5, 64, 64, 24, 0, 0, 1).Add(0, 0, 1, 1, three).bytes, true, 0,
       "ScreenDecode: Failed to OpenDecoder[5] !!"},
      {"LZMA stream of garbage", Builder(2, 64, 64, 24, 0, 0, 1).Add(0, 0, 2, 2, std::vector<uint8_t>(40, 0x5D)).bytes,
       true, 0, "0 of 1 regions shown, 1 not decoded"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::scoped_lock lock(mutex_);
      frames_.clear();
    }
    ZvLogCapture log;
    EXPECT_EQ(Input(r.packet), r.queued);
    Drain();
    EXPECT_EQ(Frames().size(), r.frames);
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    }
  }
  ZvLogCapture log;
  // Null data, a negative length and one byte over kZVScreenMaxPacket are each refused at input.
  EXPECT_FALSE(CZVScreenDec_InputData(decoder_, 1, nullptr, 10, 0));
  EXPECT_FALSE(CZVScreenDec_InputData(decoder_, 1, three.data(), -1, 0));
  std::vector<uint8_t> big(static_cast<size_t>(kZVScreenMaxPacket) + 1, 0);
  EXPECT_FALSE(CZVScreenDec_InputData(decoder_, 1, big.data(), static_cast<int32_t>(big.size()), 0));
}

TEST_F(ScreenFixture, OneCodecPerIdSizedByTheFirstPacket) {
  Manual();
  // Both packets decode in turn, giving two regions from the first and one from the second.
  ASSERT_TRUE(Input(Fixture("screen_24bit_two_regions.bin")));
  ASSERT_TRUE(Input(Fixture("screen_8bit_palette16.bin")));
  Drain();
  EXPECT_EQ(Frames().size(), 3u);
}

TEST_F(ScreenFixture, DecodeThreadDeliversAndStops) {
  // There is no Manual call here, so the decoder's own thread decodes: 2 regions from the first
  // packet plus 2 of 3 from the bad-middle packet.
  ASSERT_TRUE(Input(Fixture("screen_24bit_two_regions.bin")));
  ASSERT_TRUE(Input(Fixture("screen_bad_middle_region.bin")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // This polls every 5 ms for up to 15 seconds.
  while (Frames().size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Frames().size(), 4u);
  CZVScreenDec_Destroy(decoder_);  // joins the thread
  // The pointer is set to null so the fixture's destructor is not handed the decoder destroyed
  // above.
  decoder_ = nullptr;
}

TEST(ScreenPacketSeq, OnlyCodec3WithZeroBytesCarriesOne) {
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    int32_t seq;
  };
  // The trailer is the last eight bytes: two zero bytes, two free bytes, then the sequence
  // little-endian. Only codec byte 3 with both zero bytes yields a sequence; any other case gives
  // -1, and seven bytes leave no room for the codec byte and the trailer.
  const Row rows[] = {
      {"codec 3 with trailer", {3, 0, 0, 7, 7, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {"codec 2 with trailer", {2, 0, 0, 7, 7, 0x78, 0x56, 0x34, 0x12}, -1},
      {"first trailer byte set", {3, 1, 0, 7, 7, 0x78, 0x56, 0x34, 0x12}, -1},
      {"second trailer byte set", {3, 0, 1, 7, 7, 0x78, 0x56, 0x34, 0x12}, -1},
      {"seven bytes", {3, 0, 0, 7, 7, 1, 2}, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CZVScreenDec_GetPacketSeq(r.packet.data(), static_cast<int32_t>(r.packet.size())), r.seq);
  }
}

}  // namespace
