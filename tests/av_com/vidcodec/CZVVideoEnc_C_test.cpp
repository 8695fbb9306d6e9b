/*
 * Tests for the CZVVideoEnc_C encoder manager. The fixture registers FakeEncoder under kFakeClsid
 * beside the SDK codecs and creates a manager whose clock is g_tick. Each test starts encoding,
 * adds a capture channel and offers frames at chosen ticks, then checks the packets gathered by
 * Sink and the Encode calls recorded in g_fake_log. The tests cover pacing, key-frame requests,
 * bandwidth hold-off, packet byte layout, output-callback pieces, the one-frame input queue and
 * the display flag. A last test runs the real codec on the manager's own thread and counts the
 * decoded frames with ffprobe.
 */
#include "av_com/vidcodec/CZVVideoEnc_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "ZvLogCapture.h"
#include "ZvTempDir.h"

namespace {

// The tick the pacing reads in these tests.
std::atomic<uint32_t> g_tick{100000};
// OfferAt sets g_tick before each frame, so the manager's pacing and Sink's recorded tick read the
// same value.
uint32_t FakeTick() { return g_tick.load(); }

// A stand-in encoder: writes a frame type, `size` bytes and the trailer, as
// the real one lays them out, and remembers what it was asked.
constexpr GUID kFakeClsid = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
// FakeEncoder reads these values on each call, and the fixture constructor restores the defaults
// so one test's settings never reach the next.
struct FakeConfig {
  int32_t size = 100;
  int32_t key_every = 0;  // the encoder's own key-frame interval, 0 = none
  // GetOption returns this for option code 1. Setting it to 1 makes the manager hand over an
  // output callback, which the pieces test relies on.
  int32_t uses_output_callback = 0;
};
FakeConfig g_fake;
// Guarded by its mutex. encode_ticks[i] and forced[i] describe the same Encode call, so the two
// stay index-aligned.
struct FakeLog {
  std::mutex mutex;
  std::vector<uint32_t> encode_ticks;
  std::vector<int32_t> forced;
  ZVVideoOutputCallbackRecord output{};
};
FakeLog g_fake_log;

class FakeEncoder final : public ZVComponent<FakeEncoder, IZVCodecInterface_C> {
 public:
  FakeEncoder() : ZVComponent(CZVVideoCodec_C_GetComObjInfo(), {IID_IUnknown}) {}
  int32_t GetOption(int32_t code) override { return code == 1 ? g_fake.uses_output_callback : 0; }
  int32_t SetOption(int32_t code, intptr_t value) override {
    // Option 3 copies the record that value points to, so value must address a valid
    // ZVVideoOutputCallbackRecord.
    if (code == 3) g_fake_log.output = *reinterpret_cast<ZVVideoOutputCallbackRecord*>(value);
    return 0;
  }
  // AddFake succeeds with these values, so 1 is read as success for opening the encoder.
  // OpenDecoder returns 0, so this class only encodes.
  int32_t OpenEncoder(const void*) override { return 1; }
  int32_t CloseEncoder() override { return 1; }
  int32_t OpenDecoder(const void*) override { return 0; }
  int32_t CloseDecoder() override { return 1; }
  int32_t Encode(const ZVCodecEncodeArgs& args) override {
    // A frame is key when forced, when it is the first, or every key_every frames counted from 0.
    // With key_every 50, frames 0, 50 and 100 are key, and with key_every 1 every frame is.
    const bool key =
        args.force_key_frame != 0 || frames_ == 0 || (g_fake.key_every > 0 && frames_ % g_fake.key_every == 0);
    // frames_ counts every call, including one that fails the size check below, so the interval
    // keeps its phase.
    ++frames_;
    {
      std::scoped_lock lock(g_fake_log.mutex);
      g_fake_log.encode_ticks.push_back(g_tick.load());
      g_fake_log.forced.push_back(args.force_key_frame);
    }
    // The output needs one frame-type byte, size data bytes and an 8-byte trailer. If that does
    // not fit, nothing is written but the call is still logged.
    if (g_fake.size + 9 > args.output_size) return 0;
    // The type byte is 255 for key frames. Otherwise it is counter_, which restarts at 1 after
    // each key, giving 255, 1, 2, 3 and so on.
    args.output[0] = key ? 255 : static_cast<uint8_t>(counter_);
    counter_ = key ? 1 : counter_ + 1;
    memset(args.output + 1, 0xAB, static_cast<size_t>(g_fake.size));
    uint8_t* t = args.output + 1 + g_fake.size;
    memset(t, 0, 8);
    // Trailer byte 4 carries the low 8 bits of sequence_, which starts at 0 and rises only for
    // written frames.
    t[4] = static_cast<uint8_t>(sequence_++);
    return g_fake.size + 9;
  }
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs&) override { return {}; }

 private:
  friend class ZVComponent<FakeEncoder, IZVCodecInterface_C>;
  ~FakeEncoder() = default;
  int32_t frames_ = 0;
  int32_t counter_ = 1;
  int32_t sequence_ = 0;
};

// Registered with the registry as the factory for kFakeClsid. It ignores the manager and class id
// and returns a new FakeEncoder through its codec interface.
ZVHRESULT CreateFake(ZVComManagerInterface*, const GUID&, void** out) {
  *out = static_cast<IZVCodecInterface_C*>(new FakeEncoder);
  return kZV_OK;
}

struct Packet {
  uint32_t tick;
  // Copied out because the manager's buffer is reused for later packets.
  std::vector<uint8_t> bytes;  // from the header offset
  ZVVideoCodecParam param;
};
struct Sink {
  std::mutex mutex;
  std::vector<Packet> packets;
  // Keeps the tick, a copy of the bytes from offset on and a copy of param. It locks because
  // SentTicks and Count read the list under the same mutex.
  static void OnPacket(const ZVVideoCodecParam* param, uint8_t* buffer, int32_t offset, int32_t length, void* user) {
    auto* self = static_cast<Sink*>(user);
    std::scoped_lock lock(self->mutex);
    self->packets.push_back({g_tick.load(), std::vector<uint8_t>(buffer + offset, buffer + offset + length), *param});
  }
  size_t Count() {
    std::scoped_lock lock(mutex);
    return packets.size();
  }
};

// Codec list: 3 and 1 as the SDK lists them, 7 for the fake, 0x10003 for the
// class nobody registers.
class EncFixture : public ::testing::Test {
 protected:
  // The fake is registered before the manager is created so codec 7 can be resolved. Globals are
  // reset before the manager exists.
  EncFixture() {
    EXPECT_EQ(reg_.registry()->RegisterComponent(kFakeClsid, CreateFake, CZVVideoCodec_C_GetComObjInfo, nullptr), 1);
    entries_ = {{3, CLSID_ZVVideoCodec2396},
                {0x10003, CLSID_ZVVideoCodec2198},
                {1, CLSID_ZVVideoCodec2494},
                {0, CLSID_ZVVideoCodec2494},
                {7, kFakeClsid}};
    // list_ keeps the address of each entry keyed by codec id. entries_ is declared before list_
    // and is never resized afterwards, so those addresses stay valid.
    for (auto& e : entries_) list_.Add(&e, static_cast<uint64_t>(e.codec_id));
    g_fake = FakeConfig{};
    {
      std::scoped_lock lock(g_fake_log.mutex);
      g_fake_log.encode_ticks.clear();
      g_fake_log.forced.clear();
      g_fake_log.output = {};
    }
    g_tick = 100000;
    manager_ = CZVVideoEnc_Create(reg_.registry(), &list_);
    // Set right after creation, before any channel, so all pacing reads FakeTick.
    CZVVideoEnc_SetTickSource(manager_, FakeTick);
  }
  ~EncFixture() override { CZVVideoEnc_Destroy(manager_); }

  // Always 176x144 on codec 7, so StartEnc must use that size; AddChannelFailures shows another
  // size is refused. rate, bandwidth and mode pass through unchanged.
  bool AddFake(int channel, int rate = 25, int bandwidth = 0, int mode = 2) {
    return CZVVideoEnc_AddCapChannel(manager_, channel, Sink::OnPacket, &sink_, 7, 120, 80, 176, 144, rate, bandwidth,
                                     mode, 0);
  }
  // Offers one frame at the given tick on the calling thread.
  void OfferAt(uint32_t tick) {
    g_tick = tick;
    CZVVideoEnc_EncodeFrame(manager_, frame_.get());
  }
  std::vector<uint32_t> SentTicks() {
    std::vector<uint32_t> ticks;
    std::scoped_lock lock(sink_.mutex);
    // Ticks are returned relative to the 100000 base, so 0 is the first offer.
    for (const auto& p : sink_.packets) ticks.push_back(p.tick - 100000);
    return ticks;
  }

  VidRegistry reg_;
  std::vector<ZVCodecListEntry> entries_;
  CZOvaPtrArray_C list_;
  CZVVideoEnc_C* manager_ = nullptr;
  Sink sink_;
  std::vector<uint8_t> picture_ = vidtest::MakePicture(176, 144, 0);
  // Wraps the bytes of picture_, which is declared above and therefore built first.
  ZVComPtr<IZVAVFrameInterface_C> frame_ = reg_.Wrap(picture_, 176, 144, 0);
};

TEST_F(EncFixture, AddChannelFailures) {
  ZvLogCapture log;
  // Adding a channel before StartEnc is refused.
  EXPECT_FALSE(AddFake(1));  // not started
  ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 352, 288));
  struct Row {
    const char* name;
    int codec, w, h;
    const char* line;
  };
  const Row rows[] = {
      {"size other than the capture size", 3, 640, 480, "CZVVideoEnc_AddCapChannel: not same size"},
      {"codec id not in the list", 5, 352, 288, "not found codec guid Mode[5]"},
      {"class nobody registered", 0x10003, 352, 288, "Create Encoder[3] failed!!"},
      {"H.263 opened at 352x288 with encode mode 3", 0, 352, 288, "Failed to OpenEncoder[0] !!"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log.Clear();
    EXPECT_FALSE(
        CZVVideoEnc_AddCapChannel(manager_, 1, Sink::OnPacket, &sink_, r.codec, 120, 80, r.w, r.h, 25, 0, 3, 0));
    EXPECT_TRUE(log.Contains(r.line));
  }
  // The same codec 0 at 352x288 that failed with mode 3 is accepted with mode 2.
  EXPECT_TRUE(CZVVideoEnc_AddCapChannel(manager_, 1, Sink::OnPacket, &sink_, 0, 120, 80, 352, 288, 25, 0, 2, 0));
}

TEST_F(EncFixture, ChannelFrameRate) {
  struct Row {
    int asked, runs;
  };
  // Zero and negative rates become 25, and rates above 30 are capped at 30.
  for (const Row& r : {Row{0, 25}, Row{-3, 25}, Row{15, 15}, Row{30, 30}, Row{60, 30}}) {
    SCOPED_TRACE(r.asked);
    EXPECT_EQ(CZVVideoEnc_ChannelFrameRate(r.asked), r.runs);
  }
  ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
  ASSERT_TRUE(AddFake(1, 60));
  OfferAt(100000);
  ASSERT_EQ(sink_.Count(), 1u);
  // The cap also reaches the packet: a channel asked for 60 reports 30 in its param.
  EXPECT_EQ(sink_.packets[0].param.frame_rate, 30);
}

TEST_F(EncFixture, OneChannelPacesToItsFrameRate) {
  ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
  ASSERT_TRUE(AddFake(1, 25));
  // Frames every 10 ms: the first at once, then every 40 ms.
  for (uint32_t t = 0; t <= 200; t += 10) OfferAt(100000 + t);
  EXPECT_EQ(SentTicks(), (std::vector<uint32_t>{0, 40, 80, 120, 160, 200}));
}

TEST_F(EncFixture, SeveralChannelsWaitForTheirFirstSendTick) {
  ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
  ASSERT_TRUE(AddFake(1, 25));
  ASSERT_TRUE(AddFake(2, 25));
  // 111 offers over 1100 ms yield only two packets per channel, none in the first second.
  for (uint32_t t = 0; t <= 1100; t += 10) OfferAt(100000 + t);
  // Each channel's last send tick starts 1 s ahead; then 40 ms apart.
  EXPECT_EQ(SentTicks(), (std::vector<uint32_t>{1040, 1040, 1080, 1080}));
}

TEST_F(EncFixture, KeyFrameRequestIsAnsweredByTheNextFrame) {
  struct Row {
    const char* name;
    int key_every;       // the encoder's own interval, in frames
    uint32_t forced_at;  // tick of the forced key frame, 0 = none
  };
  const Row rows[] = {
      {"answered by the next frame, 2 s after the channel's start", 0, 2000},
      {"answered by the next frame between the encoder's own key frames", 50, 2000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Stops the previous row's run so the next channel starts fresh. On the first row nothing has
    // been started yet.
    CZVVideoEnc_StopEnc(manager_);
    {
      std::scoped_lock lock(g_fake_log.mutex);
      g_fake_log.encode_ticks.clear();
      g_fake_log.forced.clear();
    }
    g_fake.key_every = r.key_every;
    ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
    ASSERT_TRUE(AddFake(1, 25));
    ZvLogCapture log;
    for (uint32_t t = 0; t <= 4000; t += 40) {
      // The request is made just before the offer at 2000, and the row expects that very Encode
      // call to carry the force flag.
      if (t == 2000) CZVVideoEnc_SetToKeyFrame(manager_, -1);
      OfferAt(100000 + t);
    }
    uint32_t forced_at = 0;
    {
      std::scoped_lock lock(g_fake_log.mutex);
      for (size_t i = 0; i < g_fake_log.forced.size(); ++i) {
        // Takes the tick of the first Encode call that saw a non-zero force flag, using the
        // aligned index into encode_ticks.
        if (g_fake_log.forced[i] != 0 && forced_at == 0) forced_at = g_fake_log.encode_ticks[i] - 100000;
      }
    }
    EXPECT_EQ(forced_at, r.forced_at);
    EXPECT_EQ(log.Contains("CZVVideoEnc_EncodeChannel ForceKeyFrame[1]"), true);
  }
}

TEST_F(EncFixture, BandwidthHoldOff) {
  struct Row {
    const char* name;
    int key_every;     // 1: every packet a key frame
    uint32_t held_to;  // ms after the first packet
  };
  // 6394 coded bytes make a 6400-byte packet: 6400 x 8000 / (256 x 1024) = 195.
  const Row rows[] = {
      {"after a predicted frame", 0, 193},
      {"after a key frame", 1, 95},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVVideoEnc_StopEnc(manager_);
    {
      std::scoped_lock lock(sink_.mutex);
      sink_.packets.clear();
    }
    // Encode then returns 6394. With the placeholder and the 5 bytes before the type byte, the
    // packet is 6400 bytes.
    g_fake.size = 6394 - 9;
    g_fake.key_every = r.key_every;
    ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
    // A bandwidth of 256 and mode 1 turn on the hold-off that each row measures.
    ASSERT_TRUE(AddFake(1, 25, 256, 1));
    OfferAt(100000);
    // The first packet of a fresh encoder is a key frame; make the next one
    // the kind the row is about.
    if (r.key_every == 0) {
      // 400 ms is past the 195 ms hold-off, so this second, predicted frame is sent and becomes
      // base.
      OfferAt(100000 + 400);
    }
    const uint32_t base = SentTicks().back();
    // One offer just before the expected release and one exactly at it. The last packet sent must
    // be the one at held_to.
    OfferAt(100000 + base + r.held_to - 1);
    OfferAt(100000 + base + r.held_to);
    std::vector<uint32_t> ticks = SentTicks();
    EXPECT_EQ(ticks.back() - base, r.held_to);
    EXPECT_EQ(sink_.packets.back().bytes.size(), 6400u);
  }
}

TEST_F(EncFixture, PacketLayout) {
  ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
  g_fake.size = 1000;
  ASSERT_TRUE(AddFake(1, 25));
  OfferAt(100000);
  ASSERT_EQ(sink_.Count(), 1u);
  const std::vector<uint8_t>& b = sink_.packets[0].bytes;
  // The placeholder byte, then what travels: 1014 bytes for 1000 coded.
  ASSERT_EQ(b.size(), 1015u);
  // The wire starts after the placeholder: codec id, then width and height little-endian, the type
  // byte, 1000 data bytes and an 8-byte trailer, 1014 bytes in all.
  const uint8_t* wire = b.data() + 1;
  struct Row {
    const char* name;
    size_t offset;
    int value;
  };
  const Row rows[] = {
      {"placeholder", 0, 1},  // relative to the header offset, checked below
      {"codec id", 0, 7},        {"width low", 1, 176},     {"width high", 2, 0},      {"height low", 3, 144},
      {"height high", 4, 0},     {"frame type", 5, 255},    {"first data", 6, 0xAB},   {"last data", 1005, 0xAB},
      {"trailer zero", 1006, 0}, {"trailer zero", 1007, 0}, {"sequence low", 1010, 0},
  };
  EXPECT_EQ(b[0], 1);
  // Starts at row 1 because the placeholder row is checked against b directly.
  for (size_t i = 1; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(wire[rows[i].offset], rows[i].value);
  }
  EXPECT_EQ(sink_.packets[0].param.codec_mode, 7);
  EXPECT_EQ(sink_.packets[0].param.threads, 1);
}

TEST_F(EncFixture, PiecesThroughTheOutputCallback) {
  ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
  g_fake.uses_output_callback = 1;
  ASSERT_TRUE(AddFake(1, 25));
  // Recorded by SetOption code 3 while AddFake ran.
  ZVVideoOutputCallbackRecord out = g_fake_log.output;
  ASSERT_NE(out.callback, nullptr);
  const uint8_t piece[3] = {9, 8, 7};
  out.callback(piece, 3, 5000, 255, out.channel);
  out.callback(piece, 3, 5040, 1, out.channel);
  out.callback(piece, 0, 5080, 2, out.channel);  // empty pieces are not sent
  std::vector<uint8_t> huge(200000);
  ZvLogCapture log;
  // A 200000-byte piece is dropped with a log line and does not become a packet, so only the two
  // non-empty small pieces arrive.
  out.callback(huge.data(), static_cast<int32_t>(huge.size()), 5120, 3, out.channel);
  EXPECT_TRUE(log.Contains("dropped"));
  ASSERT_EQ(sink_.Count(), 2u);
  const auto& p0 = sink_.packets[0].bytes;
  const auto& p1 = sink_.packets[1].bytes;
  // Each piece keeps the same layout: placeholder, codec id, 4 size bytes, the type byte at 6,
  // data from 7 and the 8-byte trailer.
  ASSERT_EQ(p0.size(), 18u);  // length + 15
  EXPECT_EQ(p0[6], 255);
  EXPECT_EQ(p0[7], 9);
  EXPECT_EQ(p0[12] | p0[13] << 8, 0);  // first delta
  EXPECT_EQ(p0[14], 0);                // first sequence
  // Bytes 12 and 13 hold the time since the first piece: 5040 - 5000 = 40. Byte 14 is the
  // sequence, which advances once per sent piece.
  EXPECT_EQ(p1[12] | p1[13] << 8, 40);
  EXPECT_EQ(p1[14], 1);
}

TEST_F(EncFixture, OneFrameWaitsAtMost) {
  // Not started: nothing takes the frame away.
  EXPECT_TRUE(CZVVideoEnc_InputFrame(manager_, frame_.get()));
  // Without StartEnc nothing drains the queue, so a second frame is refused while the first waits.
  EXPECT_FALSE(CZVVideoEnc_InputFrame(manager_, frame_.get()));
  EXPECT_EQ(CZVVideoEnc_GetQueueCount(manager_), 1);
  // The count of 3 shows the queue holds one reference. The Release below undoes this probe.
  EXPECT_EQ(frame_.get()->AddRef(), 3);  // ours, the queue's, this one
  frame_.get()->Release();
}

TEST_F(EncFixture, DisplayRectanglesAreKeptOnlyWithTheDisplayFlag) {
  // Refused while the display flag is off.
  EXPECT_EQ(CZVVideoEnc_AddDisplayRect(manager_, 1, 2, 3, 4), -1);
  CZVVideoEnc_SetDisplay(manager_, 1, 0x1234);
  EXPECT_EQ(CZVVideoEnc_GetDisplay(manager_), 1);
  EXPECT_EQ(CZVVideoEnc_AddDisplayRect(manager_, 1, 2, 3, 4), -1);  // no channel 1
  CZVVideoEnc_SetDisplayRect(manager_, 0, 5, 6, 7, 8);
  CZVVideoEnc_SetDisplayRect(manager_, 9, 5, 6, 7, 8);  // beyond the list: ignored
  ASSERT_TRUE(CZVVideoEnc_StartEnc(manager_, 176, 144));
  ASSERT_TRUE(AddFake(1, 25));
  // The fake cannot display: the flag drops when channel 1 is added.
  EXPECT_EQ(CZVVideoEnc_GetDisplay(manager_), 0);
}

// The whole path on the encode thread with the real codec: packets decode
// with ffmpeg.
TEST(CZVVideoEncThread, EncodesOnItsThreadAndFfmpegDecodes) {
  // This test sets no tick source, so the manager paces by its own clock.
  ASSERT_TRUE(vidtest::ToolPresent("ffmpeg")) << "ffmpeg is not on PATH";
  VidRegistry reg;
  ZVCodecListEntry entries[] = {{3, CLSID_ZVVideoCodec2396}};
  CZOvaPtrArray_C list;
  list.Add(&entries[0], 3);
  CZVVideoEnc_C* m = CZVVideoEnc_Create(reg.registry(), &list);
  Sink sink;
  ASSERT_TRUE(CZVVideoEnc_StartEnc(m, 176, 144));
  ASSERT_TRUE(CZVVideoEnc_AddCapChannel(m, 1, Sink::OnPacket, &sink, 3, 30, 60, 176, 144, 30, 256, 2, 0x00421F02));
  // Asked before any frame is offered; the first packet is then expected to carry type 255.
  CZVVideoEnc_SetToKeyFrame(m, 1);
  constexpr int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) {
    auto pic = vidtest::MakePicture(176, 144, i);
    auto frame = reg.Wrap(pic, 176, 144, 1000 + 40 * i);
    // The frame is wrapped over pic: wait until the thread has taken it.
    while (!CZVVideoEnc_InputFrame(m, frame.get())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (CZVVideoEnc_GetQueueCount(m) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Offers are spaced 40 ms apart, so the manager's own pacing decides which frames are sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  CZVVideoEnc_StopEnc(m);  // joins the thread, so the frames are no longer used
  CZVVideoEnc_Destroy(m);
  // The encode thread has stopped, so the packets are read without the lock. Pacing may skip
  // frames, so only 4 of the 8 are required.
  ASSERT_GE(sink.packets.size(), 4u);
  std::vector<uint8_t> stream;
  for (const Packet& p : sink.packets) {
    // More than 15 bytes means the 7 leading and 8 trailing bytes leave some codec payload.
    ASSERT_GT(p.bytes.size(), 15u);
    EXPECT_EQ(p.bytes[1], 3);
    // Joins only the codec payload, between the type byte and the trailer, into a raw H.264
    // stream.
    stream.insert(stream.end(), p.bytes.begin() + 7, p.bytes.end() - 8);
  }
  EXPECT_EQ(sink.packets[0].bytes[6], 255);
  ZvTempDir dir;
  vidtest::WriteFile(dir.Sub("m.h264"), stream);
  std::string frames = vidtest::Run(
      "ffprobe -v error -threads 1 -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      dir.Sub("m.h264"));
  // Each packet must decode to exactly one frame.
  EXPECT_EQ(vidtest::Lines(frames).at(0), std::to_string(sink.packets.size()));
}

}  // namespace
