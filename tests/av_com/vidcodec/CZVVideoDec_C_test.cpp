/*
 * Tests the decode manager behind the CZVVideoDec_ functions, which takes received video packets,
 * orders them by the sequence in their trailer, opens the decoder listed for each packet's codec
 * id and hands every decoded picture to a callback. DecFixture registers a recording decoder under
 * kFakeClsid, lists codec ids 7, 3 and 1 against it and 9 against a class never registered, and
 * creates a manager whose pictures reach OnPicture. It also replaces the manager's clock with
 * g_tick, so time rules run on ticks the tests add. Most tests start with manual stepping and
 * advance one packet per CZVVideoDec_Step; only the last runs the manager's own decode thread.
 * Packet builds each packet as the manager reads it, and g_fake records what the decoder saw.
 */
#include "av_com/vidcodec/CZVVideoDec_C.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VidRegistry.h"
#include "ZvLogCapture.h"

namespace {

// Reset to 100000 for every fixture; tests move time only by adding to it. Atomic because the
// manager reads it through FakeTick, possibly from its decode thread.
std::atomic<uint32_t> g_tick{100000};
uint32_t FakeTick() { return g_tick.load(); }

// A stand-in decoder: remembers what it was opened with and which sequence
// numbers it decoded, and gives a small picture for every packet unless told
// to fail.
constexpr GUID kFakeClsid = {0x12345678, 0x11, 0x22, {3, 4, 5, 6, 7, 8, 9, 11}};
// Differs from kFakeClsid only in the last byte and is never registered, so codec 9 names a class
// the registry cannot create.
constexpr GUID kUnregisteredClsid = {0x12345678, 0x11, 0x22, {3, 4, 5, 6, 7, 8, 9, 12}};
// Shared by the fixture and every decoder CreateFake makes; every access goes through mutex, since
// Decode may run on the decode thread while the test reads.
struct FakeState {
  std::mutex mutex;
  std::vector<ZVVideoCodecParam> opens;
  std::vector<int32_t> decoded;  // sequence numbers given to Decode
  // The decode option in force at each Decode call, in call order.
  std::vector<int32_t> options;
  // fail_open makes OpenDecoder answer 0; fail_decode makes Decode return an empty result.
  bool fail_open = false;
  bool fail_decode = false;
  // Frame manager that Decode draws pictures from; Reset sets it to the registry's.
  IZVAVFrameManagerInterface_C* frames = nullptr;
  // Called by the fixture constructor and before rows that count opens or decodes, so earlier rows
  // leave no records.
  void Reset(IZVAVFrameManagerInterface_C* f) {
    std::scoped_lock lock(mutex);
    opens.clear();
    decoded.clear();
    options.clear();
    fail_open = false;
    fail_decode = false;
    frames = f;
  }
  // Returns a copy taken under the lock, so callers compare it without holding the lock.
  std::vector<int32_t> Decoded() {
    std::scoped_lock lock(mutex);
    return decoded;
  }
};
FakeState g_fake;

// Takes the real codec descriptor and answers only IUnknown; the encoder side does nothing, while
// OpenDecoder and Decode record their input into g_fake.
class FakeDecoder final : public ZVComponent<FakeDecoder, IZVCodecInterface_C> {
 public:
  FakeDecoder() : ZVComponent(CZVVideoCodec_C_GetComObjInfo(), {IID_IUnknown}) {}
  int32_t OpenEncoder(const void*) override { return 0; }
  int32_t CloseEncoder() override { return 1; }
  // Copies the parameters of every open, failing ones too, so tests can check the size and colour
  // space the manager chose.
  int32_t OpenDecoder(const void* param) override {
    std::scoped_lock lock(g_fake.mutex);
    g_fake.opens.push_back(*static_cast<const ZVVideoCodecParam*>(param));
    return g_fake.fail_open ? 0 : 1;
  }
  int32_t CloseDecoder() override { return 1; }
  int32_t Encode(const ZVCodecEncodeArgs&) override { return 0; }
  void SetDecodeOption(int32_t value) override { option_ = value; }
  // Reads the sequence from the trailer of the data it is handed, so the record shows which
  // packets reached the decoder and in what order.
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) override {
    std::scoped_lock lock(g_fake.mutex);
    // data starts at the frame type byte; the trailer closes it.
    g_fake.decoded.push_back(CZVVideoDec_GetPacketSeq(args.data, args.length));
    g_fake.options.push_back(option_);
    if (g_fake.fail_decode) return {};
    // On success the picture is a frame from the shared frame manager's GetBufferFrame(16, 0).
    return {g_fake.frames->GetBufferFrame(16, 0), 0};
  }

 private:
  friend class ZVComponent<FakeDecoder, IZVCodecInterface_C>;
  // The destructor is private with ZVComponent as friend, so only that base can delete an
  // instance.
  ~FakeDecoder() = default;
  // Last value from SetDecodeOption, copied into g_fake.options at each Decode.
  int32_t option_ = 0;
};

// Factory registered under kFakeClsid; each call returns a new decoder through the codec
// interface.
ZVHRESULT CreateFake(ZVComManagerInterface*, const GUID&, void** out) {
  *out = static_cast<IZVCodecInterface_C*>(new FakeDecoder);
  return kZV_OK;
}

// A video packet as the encoder manager writes it behind the relay header.
std::vector<uint8_t> Packet(int32_t seq, bool key, int16_t delta = 40, uint8_t codec = 7, uint16_t width = 176,
                            uint16_t height = 144, int data = 20) {
  // Six head bytes: codec id, width and height as 16-bit little-endian values, and the frame type,
  // 255 for a key frame and 1 otherwise; `data` filler bytes follow.
  std::vector<uint8_t> p = {codec,
                            static_cast<uint8_t>(width),
                            static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(height),
                            static_cast<uint8_t>(height >> 8),
                            static_cast<uint8_t>(key ? 255 : 1)};
  for (int i = 0; i < data; ++i) p.push_back(static_cast<uint8_t>(0x40 + i));
  // Eight-byte trailer: two zero marker bytes, the delta as a 16-bit little-endian value, then the
  // sequence as 32 bits little-endian. With the defaults a packet is 6 + 20 + 8 = 34 bytes.
  p.push_back(0);
  p.push_back(0);
  p.push_back(static_cast<uint8_t>(delta));
  p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(delta) >> 8));
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(static_cast<uint32_t>(seq) >> (8 * i)));
  return p;
}

// One callback's record: the open parameters, the packet's user and channel, and the picture's
// user data.
struct Picture {
  ZVVideoCodecParam param;
  uint32_t user;
  int32_t channel;
  void* user_data;
};

class DecFixture : public ::testing::Test {
 protected:
  // kUser and kChannel go with every Send and reappear in callbacks and in log lines as 4711 and
  // 2.
  static constexpr uint32_t kUser = 4711;
  static constexpr int32_t kChannel = 2;

  DecFixture() {
    EXPECT_TRUE(reg_.ok());
    // Registration answers 1 when the class is taken.
    EXPECT_EQ(reg_.registry()->RegisterComponent(kFakeClsid, CreateFake, CZVVideoCodec_C_GetComObjInfo, nullptr), 1);
    // Codec ids 7, 3 and 1 map to the recording decoder and 9 to the unregistered class; codec 5
    // appears nowhere.
    entries_ = {{7, kFakeClsid}, {3, kFakeClsid}, {1, kFakeClsid}, {9, kUnregisteredClsid}};
    // The addresses of entries_ elements are added, so entries_ is not changed after this loop.
    for (auto& e : entries_) list_.Add(&e, static_cast<uint64_t>(e.codec_id));
    g_fake.Reset(reg_.frames());
    g_tick = 100000;
    // Pictures are asked for in YV12, and this is passed as the context OnPicture casts back.
    handle_ = CZVVideoDec_CreateDec(reg_.registry(), &list_, &DecFixture::OnPicture, kZVCspYV12, this);
    // The clock is replaced before any start, so every time the manager reads comes from g_tick.
    CZVVideoDec_SetTickSource(handle_, FakeTick);
  }
  ~DecFixture() override { CZVVideoDec_DestroyDec(handle_); }

  // Manual stepping is set before starting, so no thread takes packets and each CZVVideoDec_Step
  // advances one.
  void StartManual() {
    CZVVideoDec_SetManualStepping(handle_, true);
    ASSERT_TRUE(CZVVideoDec_StartDec(handle_));
  }
  bool Send(const std::vector<uint8_t>& p, uint8_t option = 0) {
    return CZVVideoDec_OnRcvData(handle_, p.data(), static_cast<int32_t>(p.size()), kUser, kChannel, option);
  }
  std::vector<int32_t> Queued() {
    int32_t seqs[64];
    // n is the list length and may exceed the 64 slots filled, so the copy is clamped.
    const int32_t n = CZVVideoDec_GetQueuedSequences(handle_, seqs, 64);
    return std::vector<int32_t>(seqs, seqs + (n < 64 ? n : 64));
  }
  // Steps until the list is empty or held.
  void Drain() {
    // Bounded at 100 steps, so a manager that never reports empty or held cannot hang the test.
    for (int i = 0; i < 100; ++i) {
      const ZVVideoDecStep s = CZVVideoDec_Step(handle_).step;
      if (s == ZVVideoDecStep::kEmpty || s == ZVVideoDecStep::kHeld) return;
    }
  }
  // A key frame of this sequence decoded, so it is the last decoded one.
  void DecodeKey(int32_t seq) {
    // The step must decode at once, which makes seq the last decoded sequence.
    ASSERT_TRUE(Send(Packet(seq, true)));
    ASSERT_EQ(CZVVideoDec_Step(handle_).step, ZVVideoDecStep::kDecoded);
  }
  // Runs a steady stream, one packet per 40 ms, decoded at once, until the
  // statistics show 25 packets per second.  Returns the next sequence.
  int32_t SteadyStream(int32_t first) {
    // A key then 50 P-frames 40 ms apart, each drained as it arrives: 50 packets in 2000 ms is 25
    // per second. The returned sequence is first + 51, never sent.
    int32_t seq = first;
    DecodeKey(seq++);
    for (int i = 0; i < 50; ++i) {
      g_tick += 40;
      EXPECT_TRUE(Send(Packet(seq++, false)));
      Drain();
    }
    int32_t w, h, pps, kbps, loss;
    CZVVideoDec_GetStatistics(handle_, &w, &h, &pps, &kbps, &loss);
    EXPECT_EQ(pps, 25);
    return seq;
  }

  // Runs on whichever thread decodes, so the record is taken under mutex_; only the picture's user
  // data is kept, not the picture.
  static void OnPicture(const ZVVideoCodecParam* param, IZVAVFrameInterface_C* picture, uint32_t user, int32_t channel,
                        void* self) {
    auto* f = static_cast<DecFixture*>(self);
    std::scoped_lock lock(f->mutex_);
    f->pictures_.push_back({*param, user, channel, picture->GetUserData()});
  }
  size_t PictureCount() {
    std::scoped_lock lock(mutex_);
    return pictures_.size();
  }

  VidRegistry reg_;
  std::vector<ZVCodecListEntry> entries_;
  CZOvaPtrArray_C list_;
  CZVVideoDec_C* handle_ = nullptr;
  std::mutex mutex_;
  std::vector<Picture> pictures_;
};

TEST(ZVVideoPacketTrailer, SequenceAndDelta) {
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
    int32_t seq;
    int32_t delta;
  };
  // Sequence 0x01020304 and delta -5 check byte order and sign.
  const std::vector<uint8_t> with = Packet(0x01020304, false, -5);
  std::vector<uint8_t> no_trailer = with;
  // The seventh-last byte is the second marker; setting it to 1 leaves no readable trailer, giving
  // sequence -1 and delta 0.
  no_trailer[no_trailer.size() - 7] = 1;
  // Seven bytes are too few for a trailer; eight bytes can be nothing but one, here sequence 9 and
  // delta 40.
  const Row rows[] = {
      {"trailer", with, 0x01020304, -5},
      {"seventh-last byte set", no_trailer, -1, 0},
      {"seven bytes", {0, 0, 1, 0, 1, 2, 3}, -1, 0},
      {"eight bytes", {0, 0, 40, 0, 9, 0, 0, 0}, 9, 40},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CZVVideoDec_GetPacketSeq(r.packet.data(), static_cast<int32_t>(r.packet.size())), r.seq);
    EXPECT_EQ(CZVVideoDec_GetPacketDelta(r.packet.data(), static_cast<int32_t>(r.packet.size())), r.delta);
  }
}

TEST_F(DecFixture, NothingQueuedBeforeTheFirstKeyFrameAndRequestsAreSpaced) {
  StartManual();
  // Each row: tick step before the packet, key frame or not, whether a
  // request is raised by that packet (the test clears it after reading).
  struct Row {
    const char* name;
    uint32_t step_ms;
    bool key;
    bool request;
  };
  // Timed from the request at P 1, P 5 arrives 2020 ms later and P 6 3000 ms later, both without a
  // request; P 7 at 3001 ms asks again, so a new request needs more than 3000 ms since the last.
  const Row rows[] = {
      {"P 1: no key frame yet, asks at once", 40, false, true},
      {"P 2", 40, false, false},
      {"P 3", 40, false, false},
      {"P 4 opens a new window", 1900, false, false},
      {"P 5: 2020 ms since the request", 40, false, false},
      {"P 6: exactly 3000 ms since", 980, false, false},
      {"P 7: 3001 ms since, asks", 1, false, true},
      {"P 8", 40, false, false},
      {"key frame", 40, true, false},
  };
  int32_t seq = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_tick += r.step_ms;
    EXPECT_TRUE(Send(Packet(seq++, r.key)));
    EXPECT_EQ(CZVVideoDec_IsNeedKeyFrame(handle_), r.request);
    // The flag is cleared after each read, so a true in a row means that packet raised it.
    CZVVideoDec_ClearNeedKeyFrame(handle_);
    // P-frames before the first key frame are never queued; the key frame is the only entry.
    EXPECT_EQ(Queued().size(), r.key ? 1u : 0u);
  }
  EXPECT_EQ(CZVVideoDec_Step(handle_).step, ZVVideoDecStep::kDecoded);
  // Only sequence 9, the key frame, reaches the decoder.
  EXPECT_EQ(g_fake.Decoded(), std::vector<int32_t>({9}));
}

TEST_F(DecFixture, KeyFrameClearsAPendingRequest) {
  StartManual();
  EXPECT_TRUE(Send(Packet(0, false)));
  EXPECT_TRUE(CZVVideoDec_IsNeedKeyFrame(handle_));
  EXPECT_TRUE(Send(Packet(5, true)));
  // The arriving key frame clears the request raised by the P-frame before it.
  EXPECT_FALSE(CZVVideoDec_IsNeedKeyFrame(handle_));
}

TEST_F(DecFixture, OrdersBySequenceAndDropsDuplicateLateAndRestarts) {
  struct Row {
    const char* name;
    int32_t decoded;                // last decoded before the arrivals
    std::vector<int32_t> arrivals;  // all non-key after the decoded key
    std::vector<int32_t> queue;     // expected list, head first
    const char* log;                // expected line, or null
    int32_t last_after;             // last decoded after the arrivals
  };
  // A repeated sequence and one below the last decoded are dropped with different log lines; 40
  // after 100 is still late, but 100 after 200 restarts the stream: the queued 205 and 201 are
  // dropped, 100 is queued and the last decoded becomes -1.
  const Row rows[] = {
      {"7, 5, 6 after 4", 4, {7, 5, 6}, {5, 6, 7}, nullptr, 4},
      {"a second 6",
       4,
       {7, 5, 6, 6},
       {5, 6, 7},
       "Rcv Video Data But not Add List, UserID[4711] Channel[2] PackID[6]",
       4},
      {"3 after 7 is late", 7, {3, 8}, {8}, "RcvVideoData But Not Add List, UserID[4711] Channel[2] PackID[3]", 7},
      {"60 behind is still late",
       100,
       {40},
       {},
       "RcvVideoData But Not Add List, UserID[4711] Channel[2] PackID[40]",
       100},
      {"100 after 200: the sender restarted", 200, {205, 201, 100}, {100}, nullptr, -1},
      {"6 after 9 goes in front", 4, {9, 6}, {6, 9}, nullptr, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Stopping and starting clears the list and the last decoded sequence between rows.
    CZVVideoDec_StopDec(handle_);
    StartManual();
    DecodeKey(r.decoded);
    ASSERT_EQ(CZVVideoDec_GetLastDecodedSeq(handle_), r.decoded);
    ZvLogCapture log;
    for (int32_t s : r.arrivals) EXPECT_TRUE(Send(Packet(s, false)));
    // The list is kept sorted by sequence whatever the arrival order.
    EXPECT_EQ(Queued(), r.queue);
    EXPECT_EQ(CZVVideoDec_GetLastDecodedSeq(handle_), r.last_after);
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    }
  }
}

TEST_F(DecFixture, PacketWithoutTrailerIsAppended) {
  StartManual();
  DecodeKey(3);
  DecodeKey(4);
  std::vector<uint8_t> bare = Packet(0, false);
  // Setting the first marker byte removes the trailer; the packet reads as sequence -1 and goes to
  // the end of the list, not the front.
  bare[bare.size() - 8] = 7;  // no trailer
  EXPECT_TRUE(Send(Packet(6, false)));
  EXPECT_TRUE(Send(bare));
  EXPECT_TRUE(Send(Packet(5, false)));
  EXPECT_EQ(Queued(), std::vector<int32_t>({5, 6, -1}));
}

TEST_F(DecFixture, FullListRefusesAndDropsAheadOfAQueuedKeyFrame) {
  // Setup: a key decoded, then `p` P-frames and `k` key frames queued in
  // order; then one arrival.
  struct Row {
    const char* name;
    int p;
    int k;
    bool arrival_key;
    bool accepted;
    const char* log;
    size_t queued_after;
  };
  // A P-frame is refused once 25 are queued and a key frame once 30; when a refusal happens with a
  // key frame queued, the P-frames ahead of it are dropped, leaving only the keys (29 becomes 4,
  // 30 becomes 5).
  const Row rows[] = {
      {"25 queued, P refused", 25, 0, false, false, "Video Buffer Full [25/25], user:4711/2", 25},
      {"24 queued, P taken", 24, 0, false, true, nullptr, 25},
      {"29 queued, P refused, keys kept", 25, 4, false, false, "Video Buffer Full [25/29], user:4711/2", 4},
      {"29 queued, key taken", 25, 4, true, true, nullptr, 30},
      {"30 queued, key refused", 25, 5, true, false, "Video Buffer Full [25/30], user:4711/2", 5},
      {"25 queued without key: nothing dropped", 20, 0, false, true, nullptr, 21},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVVideoDec_StopDec(handle_);
    StartManual();
    // With key 0 decoded, sequences 1 onward all lie ahead of it and queue in order.
    DecodeKey(0);
    int32_t seq = 1;
    for (int i = 0; i < r.p; ++i) ASSERT_TRUE(Send(Packet(seq++, false)));
    for (int i = 0; i < r.k; ++i) ASSERT_TRUE(Send(Packet(seq++, true)));
    ZvLogCapture log;
    EXPECT_EQ(Send(Packet(seq, r.arrival_key)), r.accepted);
    EXPECT_EQ(Queued().size(), r.queued_after);
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    } else {
      // When the arrival is accepted, no buffer-full line may appear at all.
      EXPECT_FALSE(log.Contains("Video Buffer Full"));
    }
  }
}

TEST_F(DecFixture, LossIsCountedAndReported) {
  // Every packet a key frame, so gaps never hold decoding.
  struct Row {
    const char* name;
    std::vector<int32_t> seqs;
    int32_t lost;        // lost count after the seqs (before any report)
    int32_t report_seq;  // decoded 5000 ms later; 0 = none
    int32_t percent;
    const char* log;
  };
  // A gap adds its missing sequences to the lost count only up to a difference of 30: 11 to 41
  // counts 29, 11 to 43 counts none. Shares here are lost over the sequences from the first to
  // just before the reporting packet: 3 of 7 (10 to 16) is 43 %, 29 of 32 is 91 %, and 1 of 900
  // (10 to 909), 0.11 %, shows as 1 %.
  const Row rows[] = {
      {"no gaps", {10, 11, 12, 13}, 0, 14, 0, nullptr},
      {"gaps of 1 and 2: 3 of 7", {10, 11, 13, 16}, 3, 17, 43, "Video[4711-2] Lost[43%]"},
      {"a gap over 30 is not counted", {10, 11, 43}, 0, 44, 0, nullptr},
      {"a gap of exactly 30: 29 of 32", {10, 11, 41}, 29, 42, 91, "Video[4711-2] Lost[91%]"},
      {"0.11 % shows as 1 %", {10, 11, 13}, 1, 910, 1, "Video[4711-2] Lost[1%]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVVideoDec_StopDec(handle_);
    StartManual();
    for (int32_t s : r.seqs) {
      // Every packet is a key frame, decoded at once.
      ASSERT_TRUE(Send(Packet(s, true)));
      ASSERT_EQ(CZVVideoDec_Step(handle_).step, ZVVideoDecStep::kDecoded);
    }
    EXPECT_EQ(CZVVideoDec_GetLostCount(handle_), r.lost);
    ZvLogCapture log;
    // The report comes with the first decode 5000 ms later, after which the lost count is 0 again.
    g_tick += 5000;
    ASSERT_TRUE(Send(Packet(r.report_seq, true)));
    ASSERT_EQ(CZVVideoDec_Step(handle_).step, ZVVideoDecStep::kDecoded);
    int32_t w, h, pps, kbps, loss;
    CZVVideoDec_GetStatistics(handle_, &w, &h, &pps, &kbps, &loss);
    EXPECT_EQ(loss, r.percent);
    EXPECT_EQ(CZVVideoDec_GetLostCount(handle_), 0);
    if (r.log != nullptr) {
      EXPECT_TRUE(log.Contains(r.log));
    } else {
      EXPECT_FALSE(log.Contains("Lost["));
    }
  }
}

TEST_F(DecFixture, GapHoldsSkipsToKeyOrAsksAndDecodesAcross) {
  struct Row {
    const char* name;
    int queued;  // packets after the missing one
    int key_at;  // index among them of a key frame, -1 none
    ZVVideoDecStep step;
    bool request;
    int32_t decoded_offset;  // decoded sequence relative to the missing one, when decoded
  };
  // Each row follows a 25 pps stream with one sequence missing. With a key queued the manager
  // holds below 8 and at 9 skips to the key (missing + 6); without one it holds at 15, and at 17
  // it raises a key frame request and decodes across the gap from missing + 1.
  const Row rows[] = {
      {"3 queued at 25 pps: hold (3 < 8)", 3, -1, ZVVideoDecStep::kHeld, false, 0},
      {"7 queued with a key: hold (7 < 8)", 7, 5, ZVVideoDecStep::kHeld, false, 0},
      {"9 queued with a key: skip to it", 9, 5, ZVVideoDecStep::kDecoded, false, 6},
      {"15 queued, no key: hold (15 < 2C/3 = 16)", 15, -1, ZVVideoDecStep::kHeld, false, 0},
      {"17 queued, no key: ask and decode across", 17, -1, ZVVideoDecStep::kDecoded, true, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVVideoDec_StopDec(handle_);
    StartManual();
    // SteadyStream returns the sequence after its last packet, never sent, so it is the gap.
    const int32_t missing = SteadyStream(1000);
    CZVVideoDec_ClearNeedKeyFrame(handle_);
    // Reset so g_fake.Decoded shows only what the single step below decodes.
    g_fake.Reset(reg_.frames());
    for (int i = 0; i < r.queued; ++i) ASSERT_TRUE(Send(Packet(missing + 1 + i, i == r.key_at)));
    // Requests made while receiving do not count here.
    CZVVideoDec_ClearNeedKeyFrame(handle_);
    EXPECT_EQ(CZVVideoDec_Step(handle_).step, r.step);
    EXPECT_EQ(CZVVideoDec_IsNeedKeyFrame(handle_), r.request);
    if (r.step == ZVVideoDecStep::kDecoded) {
      EXPECT_EQ(g_fake.Decoded(), std::vector<int32_t>({missing + r.decoded_offset}));
    } else {
      EXPECT_TRUE(g_fake.Decoded().empty());
      // A hold leaves every queued packet in place.
      EXPECT_EQ(static_cast<int>(Queued().size()), r.queued);
    }
  }
}

TEST_F(DecFixture, DecoderOpensBySizeAndCodec) {
  struct Row {
    const char* name;
    uint8_t codec;
    uint16_t width, height;
    bool opened;
    int32_t open_width, open_height;
  };
  // Codec 3 sizes are rounded up to multiples of 16 before opening, 8 counting as 16; codec 1
  // opens at the packet's size but drops a width of 8; a width of 5000 exceeds the cap; codec 5
  // has no list entry and codec 9's class cannot be created. Every failure ends the step as
  // kNotDecoded with no open.
  const Row rows[] = {
      {"codec 3 is padded", 3, 360, 200, true, 368, 208},
      {"codec 3 width 8 counts as 16", 3, 8, 144, true, 16, 144},
      {"codec 3 of 100 x 90 pads as the encoder does", 3, 100, 90, true, 112, 96},
      {"codec 1 width 8 dropped", 1, 8, 144, false, 0, 0},
      {"codec 1 of 10 x 10", 1, 10, 10, true, 10, 10},
      {"wider than the cap dropped", 7, 5000, 144, false, 0, 0},
      {"codec not in the list", 5, 176, 144, false, 0, 0},
      {"class not registered", 9, 176, 144, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVVideoDec_StopDec(handle_);
    g_fake.Reset(reg_.frames());
    StartManual();
    ASSERT_TRUE(Send(Packet(1, true, 40, r.codec, r.width, r.height)));
    const ZVVideoDecStep step = CZVVideoDec_Step(handle_).step;
    EXPECT_EQ(step, r.opened ? ZVVideoDecStep::kDecoded : ZVVideoDecStep::kNotDecoded);
    std::scoped_lock lock(g_fake.mutex);
    ASSERT_EQ(g_fake.opens.size(), r.opened ? 1u : 0u);
    if (r.opened) {
      EXPECT_EQ(g_fake.opens[0].codec_mode, r.codec);
      EXPECT_EQ(g_fake.opens[0].width, r.open_width);
      EXPECT_EQ(g_fake.opens[0].height, r.open_height);
      // The manager passes its own output colour space, YV12, into every open.
      EXPECT_EQ(g_fake.opens[0].out_csp, kZVCspYV12);
    }
  }
}

TEST_F(DecFixture, ReopensOnChangeAndWaitsForAKeyAfterAChangeOnAPFrame) {
  StartManual();
  ZvLogCapture log;
  // Opens the first decoder for codec 7.
  DecodeKey(1);  // 176 x 144
  EXPECT_TRUE(Send(Packet(2, false)));
  EXPECT_EQ(CZVVideoDec_Step(handle_).step, ZVVideoDecStep::kDecoded) << "P after the opening key decodes";
  // New size on a key frame: reopened, decoding goes on.
  EXPECT_TRUE(Send(Packet(3, true, 40, 7, 352, 288)));
  EXPECT_TRUE(Send(Packet(4, false, 40, 7, 352, 288)));
  Drain();
  // The reopen is logged with old and new codec and size.
  EXPECT_TRUE(log.Contains("CZVVideoDec_DetectVidCodec changed: Codec [7==>7] Size[176 * 144==>352 * 288]"));
  // New codec on a P-frame: the new decoder cannot start there.
  EXPECT_TRUE(Send(Packet(5, false, 40, 1, 352, 288)));
  Drain();
  EXPECT_TRUE(Send(Packet(6, false, 40, 1, 352, 288)));
  // P-frame 6 is not queued after the codec change, though 5 before it still reached a decoder.
  EXPECT_TRUE(Queued().empty()) << "P-frames after the change wait for a key frame";
  EXPECT_TRUE(Send(Packet(7, true, 40, 1, 352, 288)));
  Drain();
  // Decoding order leaves out only 6.
  EXPECT_EQ(g_fake.Decoded(), std::vector<int32_t>({1, 2, 3, 4, 5, 7}));
  std::scoped_lock lock(g_fake.mutex);
  // Three opens: 176 x 144 and 352 x 288 for codec 7, then codec 1.
  ASSERT_EQ(g_fake.opens.size(), 3u);
  EXPECT_EQ(g_fake.opens[2].codec_mode, 1);
}

TEST_F(DecFixture, FailedOpenIsNotRetriedFor3000Ms) {
  StartManual();
  g_fake.fail_open = true;
  ZvLogCapture log;
  struct Row {
    const char* name;
    uint32_t step_ms;
    size_t opens;
  };
  // Open attempts: one at first, none more 2999 ms later, a second at 3000 ms, then none again at
  // once, so a retry waits 3000 ms from the last failed attempt.
  const Row rows[] = {
      {"first try", 0, 1}, {"2999 ms later", 2999, 1}, {"3000 ms later", 1, 2}, {"at once again", 0, 2}};
  int32_t seq = 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_tick += r.step_ms;
    // Every packet is a key frame, so each step tries to open and still ends kNotDecoded.
    ASSERT_TRUE(Send(Packet(seq++, true)));
    EXPECT_EQ(CZVVideoDec_Step(handle_).step, ZVVideoDecStep::kNotDecoded);
    std::scoped_lock lock(g_fake.mutex);
    EXPECT_EQ(g_fake.opens.size(), r.opens);
  }
  // The failure log names codec 7 and the source 4711/2.
  EXPECT_TRUE(log.Contains("VideoDecode: Failed to OpenDecoder[7] user[4711/2] !!"));
}

TEST_F(DecFixture, PicturesCarryTheirSourceAndNoUserData) {
  StartManual();
  DecodeKey(1);
  EXPECT_TRUE(Send(Packet(2, false)));
  Drain();
  std::scoped_lock lock(mutex_);
  // Both the key frame and the P-frame after it reach the callback.
  ASSERT_EQ(pictures_.size(), 2u);
  for (const Picture& p : pictures_) {
    EXPECT_EQ(p.user, kUser);
    EXPECT_EQ(p.channel, kChannel);
    // Pictures come without user data; param is the block the decoder was opened with, codec 7 at
    // 176 wide.
    EXPECT_EQ(p.user_data, nullptr);
    EXPECT_EQ(p.param.width, 176);
    EXPECT_EQ(p.param.codec_mode, 7);
  }
}

TEST_F(DecFixture, DecodeOptionReachesTheDecoder) {
  StartManual();
  // The last Send argument is the decode option; it is set on the decoder before its one Decode.
  ASSERT_TRUE(Send(Packet(1, true), 1));
  Drain();
  std::scoped_lock lock(g_fake.mutex);
  EXPECT_EQ(g_fake.options, std::vector<int32_t>({1}));
}

TEST(ZVVideoDecPacing, WaitFollowsTheListLength) {
  // pps 25, delay 500 ms: 12 packets cover the delay.
  struct Row {
    const char* name;
    int32_t delta, spent, delay, pps, remaining, oversleep;
    int32_t wait;
  };
  // Rows vary one input at a time from delta 40, delay 500 and 25 pps; the last uses a rate whose
  // product with the delay, 10^14, exceeds 32 bits, and gets the same 42 as an empty list.
  const Row rows[] = {
      {"none left: delta + 2", 40, 7, 500, 25, 0, 0, 42},
      {"one left: delta", 40, 7, 500, 25, 1, 0, 40},
      {"five left: delta minus time spent", 40, 7, 500, 25, 5, 0, 33},
      {"twelve left: divided once", 40, 7, 500, 25, 12, 0, 27},
      {"thirteen left: divided twice", 40, 7, 500, 25, 13, 0, 22},
      {"oversleep taken off", 40, 7, 500, 25, 5, 3, 30},
      {"23 left: divided twelve times", 40, 0, 500, 25, 23, 0, 3},
      {"24 left: no wait", 40, 0, 500, 25, 24, 0, 0},
      {"delay 100 at 25 pps covers 2", 40, 0, 100, 25, 3, 0, 27},
      {"huge rate does not overflow", 40, 0, 1000000, 100000000, 5, 0, 42},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CZVVideoDec_PaceWait(r.delta, r.spent, r.delay, r.pps, r.remaining, r.oversleep), r.wait);
  }
}

TEST_F(DecFixture, StepReportsThePacingWait) {
  StartManual();
  CZVVideoDec_SetBufferDelay(handle_, 10);  // raised to 50
  ASSERT_TRUE(Send(Packet(1, true, 40)));
  // pps 1 and the delay cover no packet: no wait at all.
  EXPECT_EQ(CZVVideoDec_Step(handle_).wait_ms, 0);
  ASSERT_TRUE(Send(Packet(2, false, 0)));
  EXPECT_EQ(CZVVideoDec_Step(handle_).wait_ms, 0) << "no delta, no pacing";
}

TEST_F(DecFixture, StatisticsAndNoDecode) {
  StartManual();
  // The key frame, queued for decoding at 176 x 144 with 250 data bytes.
  ASSERT_TRUE(Send(Packet(0, true, 40, 7, 176, 144, 250)));
  for (int i = 1; i <= 50; ++i) {
    g_tick += 40;
    // Each no-decode packet is 6 + 250 + 8 = 264 bytes at 320 x 240, 40 ms apart, and only feeds
    // the statistics.
    ASSERT_TRUE(CZVVideoDec_OnRcvDataNoDecode(handle_, Packet(i, false, 40, 7, 320, 240, 250).data(), 6 + 250 + 8,
                                              kUser, kChannel, 0));
  }
  int32_t w, h, pps, kbps, loss;
  CZVVideoDec_GetStatistics(handle_, &w, &h, &pps, &kbps, &loss);
  EXPECT_EQ(w, 320) << "without decoding, the size of the packets";
  EXPECT_EQ(h, 240);
  EXPECT_EQ(pps, 25);
  // The expected rate 51 * 258 / 256 is 51 in integer arithmetic.
  EXPECT_EQ(kbps, 51 * 258 / 256);
  EXPECT_EQ(Queued().size(), 1u) << "only the key frame sent for decoding";
  // After 5001 ms without packets the statistics are stale.
  g_tick += 5001;
  CZVVideoDec_GetStatistics(handle_, &w, &h, &pps, &kbps, &loss);
  EXPECT_EQ(pps, 0) << "stale after 5 s without packets";
  EXPECT_EQ(kbps, 0);
}

TEST_F(DecFixture, RefusesWhatCannotBeAPacket) {
  const std::vector<uint8_t> good = Packet(1, true);
  // Before StartDec every packet is refused.
  EXPECT_FALSE(Send(good)) << "not running";
  StartManual();
  struct Row {
    const char* name;
    const uint8_t* data;
    int32_t length;
  };
  // Null data, fewer than the six head bytes, a negative length and one above kZVVideoDecMaxPacket
  // are each refused, and nothing is queued.
  const Row rows[] = {
      {"null", nullptr, 10},
      {"five bytes", good.data(), 5},
      {"negative length", good.data(), -1},
      {"above the cap", good.data(), kZVVideoDecMaxPacket + 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(CZVVideoDec_OnRcvData(handle_, r.data, r.length, kUser, kChannel, 0));
  }
  EXPECT_TRUE(Queued().empty());
  // Six bytes: a head only, no trailer; taken as a key frame of no data.
  EXPECT_TRUE(CZVVideoDec_OnRcvData(handle_, good.data(), 6, kUser, kChannel, 0));
  EXPECT_EQ(Queued(), std::vector<int32_t>({-1}));
}

TEST_F(DecFixture, StopClearsAndStartsAfresh) {
  StartManual();
  // The five P-frames before the key are not queued; only 5 and 6 are.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Send(Packet(i, false)));
  ASSERT_TRUE(Send(Packet(5, true)));
  ASSERT_TRUE(Send(Packet(6, false)));
  EXPECT_EQ(Queued().size(), 2u);
  // Stop empties the list and clears the request raised by those P-frames.
  CZVVideoDec_StopDec(handle_);
  EXPECT_TRUE(Queued().empty());
  EXPECT_FALSE(CZVVideoDec_IsNeedKeyFrame(handle_));
  StartManual();
  EXPECT_TRUE(Send(Packet(7, false)));
  EXPECT_TRUE(Queued().empty()) << "a new run waits for a key frame again";
}

TEST_F(DecFixture, DecodeThreadHandsOutPicturesAndStops) {
  // Started without manual stepping, so the manager's own thread decodes and calls OnPicture.
  ASSERT_TRUE(CZVVideoDec_StartDec(handle_));
  CZVVideoDec_SetBufferDelay(handle_, 50);
  // 20 packets 5 ms apart by delta, only the first a key frame, all queued at once.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Send(Packet(i, i == 0, 5)));
  // Polls for up to 15 s; g_tick does not move in this test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (PictureCount() < 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(PictureCount(), 20u);
  // Stopped after the pictures arrived; the decoder must have seen 0 to 19 in order.
  CZVVideoDec_StopDec(handle_);
  std::vector<int32_t> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(g_fake.Decoded(), expected);
}

}  // namespace
