/*
 * Checks the audio channel's receive and send paths, first with a fake codec and then with real
 * ones. The fake codec decodes each frame into a 480-byte block whose first sample is a tag, so
 * the tests can read which frames played, in what order, and which were concealed. CodecList maps
 * codec ids to class ids for CZVAudioED_Create. Receiver collects decoded blocks and per-packet
 * records through the two callbacks. In the real-codec tests, EncodeFixture turns a fixture into
 * packets through OnPacket, and those packets are fed back under different losses, duplicates and
 * reorderings.
 */
#include "av_com/audcodec/CZVAudioED_C.h"

#include <memory>
#include <string>

#include "AudcodecTestUtil.h"
#include "CodecTestHelpers.h"
#include "ZvLogCapture.h"
#include "av_com/audcodec/CZVPCMCodec_C.h"
#include "av_com/comHelper/ZVComClsids.h"
#include "av_com/comHelper/ZVUnaligned.h"
#include "av_com/comHelper/ZVCodecList.h"

namespace {

using namespace zvtest;

// A decoder whose every output block names what it decoded: the first
// sample is the first byte of the coded frame, or -1 for a concealment call.
constexpr GUID kFakeCodec = {0x5EED0001, 0x0001, 0x0001, {1, 2, 3, 4, 5, 6, 7, 8}};
// Both ids resolve to the same fake class, so switching between them mid-stream makes the channel
// open a new decoder.
constexpr int32_t kFakeCodecId = 5;
constexpr int32_t kFakeOtherId = 6;
// Counts OpenDecoder calls across all FakeCodec instances; the test that reads it resets it first.
int g_fake_opens = 0;
// Listed as the PCM codec, and FramesPerPacket gives 5 for this id, the most frames any packet in
// the table carries.
constexpr int32_t kLargestCodecId = 7;

// Built once on the first call; the same function is also handed to RegisterBuiltIn as the info
// provider.
const ZV_COM_OBJ_INFO_* FakeInfo() {
  static const ZV_COM_OBJ_INFO_ info = [] {
    ZV_COM_OBJ_INFO_ i;
    ZVFillComObjInfo(&i, kFakeCodec, "fake voice codec", kZVCatAudioCodec, 1);
    return i;
  }();
  return &info;
}

class FakeCodec final : public ZVComponent<FakeCodec, IZVCodecInterface_C> {
 public:
  explicit FakeCodec(IZVAVFrameManagerInterface_C* frames)
      : ZVComponent(FakeInfo(), {IID_IUnknown, kFakeCodec}), frames_(frames) {}
  // Only the decoder side is exercised; the encoder entry points return fixed values.
  int32_t OpenEncoder(const void*) override { return 0; }
  int32_t CloseEncoder() override { return 1; }
  int32_t OpenDecoder(const void*) override {
    ++g_fake_opens;
    return 1;
  }
  int32_t CloseDecoder() override { return 1; }
  int32_t Encode(const ZVCodecEncodeArgs&) override { return 0; }
  // A null input yields an empty result and no block. A zero flag marks a concealment call and is
  // tagged -1. The rest of the block stays zeroed so only the tag differs between blocks;
  // 0x10000000 is the flag at index 0 of the format table.
  ZVCodecDecodeResult Decode(const ZVCodecDecodeArgs& args) override {
    if (args.data == nullptr) return {};
    auto* f = frames_->GetBufferFrame(480, 0x10000000);
    std::memset(f->GetData(), 0, 480);
    const int16_t tag = args.flag != 0 ? args.data[0] : -1;
    std::memcpy(f->GetData(), &tag, 2);
    return {f, 0};
  }

 private:
  friend class ZVComponent<FakeCodec, IZVCodecInterface_C>;
  ~FakeCodec() = default;
  IZVAVFrameManagerInterface_C* frames_;
};

// Factory registered for kFakeCodec; the decoder draws its blocks from the registry's frame
// manager.
ZVHRESULT CreateFake(ZVComManagerInterface* registry, const GUID&, void** out) {
  *out = static_cast<IZVCodecInterface_C*>(new FakeCodec(registry->GetAVFrameManager()));
  return kZV_OK;
}

// The SDK's audio codec list with the fake codec beside the real ones.
class CodecList {
 public:
  CodecList() {
    Add(0, CLSID_ZVG7231Codec);
    Add(8, CLSID_ZViLBCCodec);
    Add(14, CLSID_ZVSpeexCodec);
    Add(kZVVoiceCodecPCM, CLSID_ZVPCMCodec);
    Add(kFakeCodecId, kFakeCodec);
    Add(kFakeOtherId, kFakeCodec);
    // Five 480-byte frames per packet: the largest packet a speech coder
    // can make.
    Add(kLargestCodecId, CLSID_ZVPCMCodec);
  }
  const CZOvaPtrArray_C* get() const { return &list_; }

 private:
  void Add(int32_t id, const GUID& clsid) {
    entries_.push_back(std::make_unique<ZVCodecListEntry>(ZVCodecListEntry{id, clsid}));
    // The list stores raw pointers keyed by codec id; each entry sits in its own unique_ptr so its
    // address survives the vector growing.
    list_.Add(entries_.back().get(), static_cast<uint64_t>(id));
  }
  std::vector<std::unique_ptr<ZVCodecListEntry>> entries_;
  CZOvaPtrArray_C list_{kZVSortAscending};
};

struct Received {
  std::vector<std::vector<uint8_t>> blocks;  // decoded blocks, in order
  std::vector<std::vector<uint8_t>> records;
  // One slot per record, in the same order; -1 means the source got no slot.
  std::vector<int32_t> slots;
};

void OnDecoded(IZVAVFrameInterface_C* frame, uint32_t, void* user) {
  auto* r = static_cast<Received*>(user);
  r->blocks.emplace_back(frame->GetData(), frame->GetData() + frame->GetLength());
}

void OnRecord(int32_t slot, uint32_t, const uint8_t* record, int32_t length, void* user) {
  auto* r = static_cast<Received*>(user);
  r->records.emplace_back(record, record + length);
  r->slots.push_back(slot);
}

// A receiving channel with both callbacks hooked up.
struct Receiver {
  // A zero out_flag leaves the channel's decode format at its default.
  explicit Receiver(const ComEnv& env, const CodecList& list, uint32_t out_flag = 0) {
    channel = CZVAudioED_Create(env.registry(), list.get(), 1);
    if (out_flag != 0) CZVAudioED_SetDecodeFormat(channel, out_flag);
    CZVAudioED_SetDecodeCallback(channel, OnDecoded, &got);
    CZVAudioED_SetRcvPacketCallback(channel, OnRecord, &got);
  }
  ~Receiver() { CZVAudioED_Destroy(channel); }
  // OnRcvData's result is the byte count of the packet's own half (4 for a fake packet), or 0 when
  // the packet is dropped; the source defaults to 7.
  int32_t Feed(const std::vector<uint8_t>& packet, int32_t seq, uint32_t source = 7) {
    return CZVAudioED_OnRcvData(channel, source, packet.data(), static_cast<int32_t>(packet.size()), seq);
  }
  CZVAudioED_C* channel;
  Received got;
};

struct FakeEnv {
  // The constructor body runs after env is built, so the fake codec is registered in that
  // environment's registry.
  FakeEnv() { (void)env.registry()->RegisterBuiltIn(kFakeCodec, CreateFake, FakeInfo); }
  ComEnv env;
  CodecList list;
};

// Packet k of the fake stream: two 2-byte frames tagged 2k + 1 and 2k + 2,
// and with redundancy the frames of packet k - 1 (its own for k = 0).
std::vector<uint8_t> FakePacket(int k, bool redundant = true, int32_t codec = kFakeCodecId) {
  // Each 2-byte frame is its tag in little-endian form, for example packet 1 gives tags 3 and 4.
  auto frames = [](int p) {
    return std::vector<uint8_t>{static_cast<uint8_t>(2 * p + 1), 0, static_cast<uint8_t>(2 * p + 2), 0};
  };
  // Header bytes are the codec id, the frame count and a little-endian 16-bit frame length;
  // FakePacket(3) is {5,2,2,0, 7,0,8,0, 5,0,6,0}.
  std::vector<uint8_t> pkt{static_cast<uint8_t>(codec), 2, 2, 0};
  const auto own = frames(k);
  pkt.insert(pkt.end(), own.begin(), own.end());
  if (redundant) {
    const auto prev = frames(k == 0 ? 0 : k - 1);
    pkt.insert(pkt.end(), prev.begin(), prev.end());
  }
  return pkt;
}

std::vector<int> Tags(const Received& r) {
  std::vector<int> tags;
  for (const auto& b : r.blocks) {
    int16_t t;
    std::memcpy(&t, b.data(), 2);
    tags.push_back(t);
  }
  return tags;
}

// Frames of packets first..last, in order.
std::vector<int> Played(int first, int last) {
  std::vector<int> t;
  for (int k = first; k <= last; ++k) {
    t.push_back(2 * k + 1);
    t.push_back(2 * k + 2);
  }
  return t;
}
// Two -1 tags per lost packet, matching the two frames FakePacket carries.
std::vector<int> Concealed(int packets) { return std::vector<int>(static_cast<size_t>(2 * packets), -1); }
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(AudioED, EveryFramePlaysOnceInOrder) {
  struct Step {
    int packet;
    int seq;
  };
  struct Row {
    const char* name;
    bool redundant;
    std::vector<Step> steps;
    std::vector<int> expected;
  };
  // Sequence numbers wrap from 15 to 0. With three lost (1..3), packet 4's second half restores 3,
  // and 1 and 2 are concealed. With seven lost, six packets are gone but only five are concealed.
  // In the restart row, packet 6 at seq 0 does not play and playback resumes with 7.
  const Row rows[] = {
      {"in order", true, {{0, 0}, {1, 1}, {2, 2}}, Played(0, 2)},
      {"one lost: its frames from the second half", true, {{0, 0}, {2, 2}}, Played(0, 2)},
      {"three lost: two concealed, one recovered",
       true,
       {{0, 0}, {4, 4}},
       Join({Played(0, 0), Concealed(2), Played(3, 4)})},
      {"seven lost: concealment capped at five packets",
       true,
       {{0, 0}, {8, 8}},
       Join({Played(0, 0), Concealed(5), Played(7, 8)})},
      {"wrap 15 to 0 without loss", true, {{0, 14}, {1, 15}, {2, 0}, {3, 1}}, Played(0, 3)},
      {"one lost across the wrap", true, {{0, 15}, {2, 1}}, Played(0, 2)},
      {"two lost across the wrap", true, {{0, 14}, {3, 1}}, Join({Played(0, 0), Concealed(1), Played(2, 3)})},
      {"duplicate dropped", true, {{0, 0}, {1, 1}, {1, 1}, {2, 2}}, Played(0, 2)},
      {"late packet dropped", true, {{0, 0}, {2, 2}, {1, 1}, {3, 3}}, Played(0, 3)},
      {"sender restarts its numbering",
       true,
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 0}, {7, 1}, {8, 2}},
       Join({Played(0, 5), Played(7, 8)})},
      {"two late packets are no restart",
       true,
       {{0, 0}, {3, 3}, {1, 1}, {2, 2}, {4, 4}},
       Join({Played(0, 0), Concealed(1), Played(2, 4)})},
      {"single packets: lost ones concealed",
       false,
       {{0, 0}, {3, 3}},
       Join({Played(0, 0), Concealed(2), Played(3, 3)})},
      {"single packets across the wrap",
       false,
       {{0, 15}, {1, 0}, {3, 2}},
       Join({Played(0, 1), Concealed(1), Played(3, 3)})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeEnv fake;
    Receiver rx(fake.env, fake.list);
    // The return values are ignored here; only the played tags matter.
    for (const Step& s : r.steps) (void)rx.Feed(FakePacket(s.packet, r.redundant), s.seq);
    EXPECT_EQ(Tags(rx.got), r.expected);
  }
}

TEST(AudioED, MalformedPacketsAreDropped) {
  struct Row {
    const char* name;
    std::vector<uint8_t> packet;
  };
  // Each variant differs by one byte from the length its header declares.
  auto good = FakePacket(1);
  auto longer = good;
  longer.push_back(0);
  auto shorter = good;
  shorter.pop_back();
  const Row rows[] = {
      {"empty", {}},
      {"one byte", {kFakeCodecId}},
      {"three bytes", {kFakeCodecId, 2, 2}},
      {"header only, no frames", {kFakeCodecId, 0, 0, 0}},
      {"frames declared, none present", {kFakeCodecId, 2, 2, 0}},
      {"one byte too many", longer},
      {"one byte too few", shorter},
      {"half larger than a record holds", {kFakeCodecId, 255, 0xFF, 0xFF}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeEnv fake;
    Receiver rx(fake.env, fake.list);
    // The stream is started at seq 0 so the bad packet at seq 1 arrives as the next in order.
    ASSERT_EQ(rx.Feed(FakePacket(0), 0), 4);
    const size_t blocks = rx.got.blocks.size();
    // An empty packet is passed as a null pointer with length 0.
    EXPECT_EQ(CZVAudioED_OnRcvData(rx.channel, 7, r.packet.empty() ? nullptr : r.packet.data(),
                                   static_cast<int32_t>(r.packet.size()), 1),
              0);
    EXPECT_EQ(rx.got.blocks.size(), blocks);
    // The stream goes on as if the bad packet had not come.
    EXPECT_EQ(rx.Feed(FakePacket(1), 1), 4);
    EXPECT_EQ(Tags(rx.got), Played(0, 1));
  }
}

TEST(AudioED, RecordsHalvesAndSlots) {
  FakeEnv fake;
  Receiver rx(fake.env, fake.list);
  ASSERT_EQ(rx.Feed(FakePacket(0), 0), 4);
  ASSERT_EQ(rx.Feed(FakePacket(2), 2), 4);
  ASSERT_EQ(rx.got.records.size(), 3u);
  // A record is two bytes 2,0, then the packet header, then the own half only: 2 + 4 + 4 bytes,
  // with no redundant half.
  const std::vector<uint8_t> first{2, 0, kFakeCodecId, 2, 2, 0, 1, 0, 2, 0};
  EXPECT_EQ(rx.got.records[0], first);
  // Record 1 comes from packet 2's second half; byte 6 is its first frame's tag.
  EXPECT_EQ(rx.got.records[1][6], 3);  // the recovered packet 1
  EXPECT_EQ(rx.got.records[2][6], 5);
  EXPECT_EQ(rx.got.slots[0], 0);

  // 32 new sources on top of source 7, which already holds a slot.
  for (uint32_t source = 100; source < 100 + 32; ++source) ASSERT_EQ(rx.Feed(FakePacket(0), 0, source), 4);
  // Source 7 holds slot 0, the next 31 take 1 ... 31, the 33rd gets none.
  EXPECT_EQ(rx.got.slots.back(), -1);
  EXPECT_EQ(rx.got.slots[rx.got.slots.size() - 2], 31);
}

TEST(AudioED, OtherCodecReplacesTheDecoderAndLossIsLogged) {
  FakeEnv fake;
  Receiver rx(fake.env, fake.list);
  ZvLogCapture log;
  g_fake_opens = 0;
  ASSERT_EQ(rx.Feed(FakePacket(0), 0), 4);
  ASSERT_EQ(rx.Feed(FakePacket(3), 3), 4);
  // Packets 1 and 2 are reported lost; packet 3 is recovered from packet 4... from packet 3's own
  // delivery, so only two count.
  EXPECT_TRUE(log.Contains("voc pack just lost:2"));
  // The first packet opened the decoder; a later packet with the same codec id reuses it.
  EXPECT_EQ(g_fake_opens, 1);
  ASSERT_EQ(rx.Feed(FakePacket(4, true, kFakeOtherId), 4), 4);
  EXPECT_EQ(g_fake_opens, 2);
  EXPECT_TRUE(log.Contains("Audio Dec: success to OpenDecoder[6] !!"));
  // A codec id without a list entry gives no decoder.
  EXPECT_EQ(rx.Feed(FakePacket(5, true, 12), 5), 0);
}

// Indexes 0..12 and format flags map one to one in both directions.
TEST(AudioED, FormatTable) {
  const uint32_t flags[] = {0x10000000, 0x4,        0x8,       0x40,       0x80,   0x400, 0x800,
                            0x20000000, 0x40000000, 0x1000000, 0x80000000, 0x4000, 0x8000};
  for (int32_t i = 0; i <= 12; ++i) {
    EXPECT_EQ(CZVAudioED_IndexToFormat(i), flags[i]);
    EXPECT_EQ(CZVAudioED_FormatToIndex(flags[i]), i);
  }
  // Out-of-range indexes and unknown flags both fall back to entry 0.
  EXPECT_EQ(CZVAudioED_IndexToFormat(13), 0x10000000u);
  EXPECT_EQ(CZVAudioED_FormatToIndex(0x1), 0);
  const int32_t per_packet[] = {5, 3, 3, 3, 1, 5, 5, 5, 3, 1, 1, 1, 5, 1, 5, 1, 5};
  // The frames-per-packet table is checked for ids 0..16, including ids that have no list entry.
  for (int32_t id = 0; id <= 16; ++id) EXPECT_EQ(CZVAudioED_FramesPerPacket(id), per_packet[id]) << id;
}

// ---- real codecs: captured audio -> packets -> OnRcvData ----

struct Sent {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int32_t> seqs;
};

// The payload starts room bytes into buffer; the bytes before it are not copied.
void OnPacket(const SZVAudioCodecParam*, uint8_t* buffer, int32_t room, int32_t length, int32_t seq, void* user) {
  auto* s = static_cast<Sent*>(user);
  s->packets.emplace_back(buffer + room, buffer + room + length);
  s->seqs.push_back(seq);
}

struct CodecCase {
  const char* name;
  int32_t codec_id;
  uint32_t pcm_flag;
  int32_t bitrate;
  const char* fixture;
  // 0 leaves the frame length unchecked, as for Speex.
  int32_t frame_length;  // expected L
  // The expected first packet byte; it is not always the codec id, as the Speex row shows.
  uint8_t byte0;
};

// Feeds 240-sample (480-byte) frames and drops a trailing partial frame. Opening must succeed and
// every Encode must return 1; once the encoder is closed, Encode(nullptr) returns 0.
Sent EncodeFixture(const ComEnv& env, const CodecList& list, const CodecCase& c) {
  Sent sent;
  CZVAudioED_C* tx = CZVAudioED_Create(env.registry(), list.get(), 1);
  EXPECT_TRUE(CZVAudioED_OpenEncoder(tx, OnPacket, &sent, c.codec_id, c.pcm_flag, c.bitrate));
  const auto pcm = ToSamples(ReadFixture(c.fixture));
  for (size_t i = 0; i + 240 <= pcm.size(); i += 240) {
    auto f = env.Frame(pcm.data() + i, 240, c.pcm_flag);
    EXPECT_EQ(CZVAudioED_Encode(tx, f.get()), 1);
  }
  EXPECT_EQ(CZVAudioED_CloseEncoder(tx), 1);
  EXPECT_EQ(CZVAudioED_Encode(tx, nullptr), 0);
  CZVAudioED_Destroy(tx);
  return sent;
}

// iLBC cannot be encoded here: its packets are built from the fixture's
// coded frames exactly as the sender lays them out.
Sent IlbcPackets() {
  // The first 9 bytes of the file are skipped, then it is cut into 50-byte frames.
  const auto file = ReadFixture("ilbc30_random.lbc");
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 9; i + 50 <= file.size(); i += 50) frames.emplace_back(file.begin() + i, file.begin() + i + 50);
  Sent sent;
  std::vector<uint8_t> prev;
  // Three frames per packet; frames left over at the end are dropped.
  for (size_t k = 0; (k + 1) * 3 <= frames.size(); ++k) {
    std::vector<uint8_t> own;
    for (size_t j = 0; j < 3; ++j) own.insert(own.end(), frames[k * 3 + j].begin(), frames[k * 3 + j].end());
    if (prev.empty()) prev = own;
    // Header: codec id 8, 3 frames, frame length 50 (little-endian).
    std::vector<uint8_t> pkt{8, 3, 50, 0};
    pkt.insert(pkt.end(), own.begin(), own.end());
    pkt.insert(pkt.end(), prev.begin(), prev.end());
    prev = own;
    sent.packets.push_back(pkt);
    // Sequence numbers wrap at 16, as the encoder's do.
    sent.seqs.push_back(static_cast<int32_t>(k & 15));
  }
  return sent;
}

const CodecCase kCodecs[] = {
    {"G.723.1", 0, 0x10000000, 6300, "speech_8k.s16", 24, 0x00},
    {"Speex 16000 Hz", 14, 0x20000000, 24000, "speech_16k.s16", 0, 0x7E},
    {"PCM", 4, 0x10000000, 128000, "speech_8k.s16", 480, 0x04},
    {"iLBC (fixture frames)", 8, 0x10000000, 0, nullptr, 50, 0x08},
};

TEST(AudioED, PacketsFromTheEncoder) {
  for (const CodecCase& c : kCodecs) {
    // iLBC has no fixture to encode, so it is skipped here.
    if (c.fixture == nullptr) continue;
    SCOPED_TRACE(c.name);
    ComEnv env;
    CodecList list;
    const Sent sent = EncodeFixture(env, list, c);
    // More than 17 packets guarantees the sequence number wraps from 15 back to 0 and keeps going.
    ASSERT_GT(sent.packets.size(), 17u);
    const int32_t n = CZVAudioED_FramesPerPacket(c.codec_id);
    for (size_t k = 0; k < sent.packets.size(); ++k) {
      const auto& p = sent.packets[k];
      EXPECT_EQ(sent.seqs[k], static_cast<int32_t>(k % 16));
      EXPECT_EQ(p[0], c.byte0);
      EXPECT_EQ(p[1], n);
      uint16_t l;
      ZVCopyWord_C(&l, p.data() + 2);
      if (c.frame_length != 0) {
        EXPECT_EQ(l, c.frame_length);
      }
      // For G.723.1, n = 5 and l = 24, so half = 120 and a packet is 4 + 240 = 244 bytes.
      const size_t half = static_cast<size_t>(n) * l;
      ASSERT_EQ(p.size(), 4 + 2 * half);
      const auto& prev = sent.packets[k == 0 ? 0 : k - 1];
      // The second half repeats the previous packet's first (the first
      // packet's own).
      EXPECT_TRUE(std::equal(p.begin() + 4 + half, p.end(), prev.begin() + 4)) << "packet " << k;
    }
  }
  // G.723.1: 5 frames of 24 bytes, doubled.
  ComEnv env;
  CodecList list;
  EXPECT_EQ(EncodeFixture(env, list, kCodecs[0]).packets[0].size(), 244u);
}

TEST(AudioED, ReceivingLoopsForEveryCodec) {
  // Each row changes the packet stream; "same" rows must decode exactly the
  // samples of the stream in order, the others lose whole packets.
  struct Row {
    const char* name;
    // Packet indexes fed in order (-1 ends); a negative value -k-2 feeds
    // packet k cut by one byte (dropped).
    std::vector<int> order;
    bool same;
    size_t missing_packets;
  };
  for (const CodecCase& c : kCodecs) {
    SCOPED_TRACE(c.name);
    ComEnv env;
    CodecList list;
    const Sent sent = c.fixture != nullptr ? EncodeFixture(env, list, c) : IlbcPackets();
    // At most 24 packets per stream, which already spans one sequence wrap.
    const int count = static_cast<int>(std::min<size_t>(sent.packets.size(), 24));
    std::vector<int> all, every_third_lost, duplicated, swapped, two_lost, cut_first;
    for (int k = 0; k < count; ++k) {
      all.push_back(k);
      // The last packet is always kept, because only the packet after a lost one can restore it.
      if (k % 3 != 2 || k == count - 1) every_third_lost.push_back(k);
      duplicated.push_back(k);
      duplicated.push_back(k);
      if (k != 3 && k != 4) two_lost.push_back(k);
      cut_first.push_back(-k - 2);
      cut_first.push_back(k);
    }
    // Gives the order 0,2,1,4,3,...; each early packet restores the skipped one from its second
    // half, and the late copy is then dropped.
    for (int k = 0; k < count; ++k)
      swapped.push_back(k % 2 == 1 && k + 1 < count ? k + 1 : (k % 2 == 0 && k > 0 ? k - 1 : k));
    const Row rows[] = {
        {"in order", all, true, 0},
        {"every third packet lost", every_third_lost, true, 0},
        {"every packet twice", duplicated, true, 0},
        {"neighbours swapped", swapped, true, 0},
        {"cut packets before each", cut_first, true, 0},
        {"two in a row lost", two_lost, false, 1},
    };
    // The "in order" row fills reference. env and list are shared across rows, but each row gets a
    // fresh Receiver.
    std::vector<uint8_t> reference;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      Receiver rx(env, list, c.pcm_flag);
      for (int i : r.order) {
        const bool cut = i < 0;
        const int k = cut ? -i - 2 : i;
        auto p = sent.packets[static_cast<size_t>(k)];
        if (cut) p.pop_back();
        (void)rx.Feed(p, sent.seqs[static_cast<size_t>(k)]);
      }
      std::vector<uint8_t> out;
      for (const auto& b : rx.got.blocks) {
        EXPECT_EQ(b.size(), 480u);
        out.insert(out.end(), b.begin(), b.end());
      }
      if (reference.empty()) {
        reference = out;
        ASSERT_FALSE(reference.empty());
        // PCM is lossless, so the reference must be a prefix of the fixture itself.
        if (c.codec_id == kZVVoiceCodecPCM) {
          const auto pcm = ReadFixture(c.fixture);
          ASSERT_GE(pcm.size(), reference.size());
          EXPECT_TRUE(std::equal(reference.begin(), reference.end(), pcm.begin()));
        }
        continue;
      }
      if (r.same) {
        EXPECT_EQ(out, reference);
      } else {
        // One packet's frames are gone (the real codecs conceal nothing);
        // Speex's ring may hold part of a block back.
        const double per_packet = c.codec_id == 14 ? 5 * 640.0 : CZVAudioED_FramesPerPacket(c.codec_id) * 480.0;
        // Allows one 480-byte block of slack in either direction.
        EXPECT_NEAR(static_cast<double>(reference.size() - out.size()), r.missing_packets * per_packet, 480.0);
      }
    }
  }
}

TEST(AudioED, LargestFramesFitTheSendBuffer) {
  ComEnv env;
  CodecList list;
  // Same PCM codec under id 7, so every packet carries five 480-byte frames.
  const CodecCase c{"PCM, five frames", kLargestCodecId, 0x10000000, 0, "speech_8k.s16", 480, 0x07};
  const Sent sent = EncodeFixture(env, list, c);
  ASSERT_EQ(sent.packets.size(), 20u);
  EXPECT_EQ(sent.packets[0].size(), 4u + 2 * 5 * 480);
  Receiver rx(env, list, c.pcm_flag);
  // Each packet reports its own half, 5 × 480 = 2400 bytes.
  for (size_t k = 0; k < sent.packets.size(); ++k) EXPECT_EQ(rx.Feed(sent.packets[k], sent.seqs[k]), 5 * 480);
  std::vector<uint8_t> out;
  for (const auto& b : rx.got.blocks) out.insert(out.end(), b.begin(), b.end());
  // Exact equality means the fixture is exactly 20 × 5 × 480 bytes and none of it is lost or
  // padded.
  EXPECT_EQ(out, ReadFixture(c.fixture));
}

TEST(AudioED, IlbcEncoderCannotOpen) {
  ComEnv env;
  CodecList list;
  ZvLogCapture log;
  Sent sent;
  CZVAudioED_C* tx = CZVAudioED_Create(env.registry(), list.get(), 1);
  // The iLBC encoder fails to open, and the failure is logged with its codec id.
  EXPECT_FALSE(CZVAudioED_OpenEncoder(tx, OnPacket, &sent, 8, 0x10000000, 13300));
  EXPECT_TRUE(log.Contains("Audio Enc: Failed to OpenEncoder[8] !!"));
  // Codec id 12 has no list entry, so opening fails.
  EXPECT_FALSE(CZVAudioED_OpenEncoder(tx, OnPacket, &sent, 12, 0x10000000, 0));  // not in the list
  CZVAudioED_Destroy(tx);
}

}  // namespace
