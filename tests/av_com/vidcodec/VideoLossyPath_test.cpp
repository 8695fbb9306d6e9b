// Our encoder manager, a lossy and reordering channel, our decode handle:
// after a loss nothing is shown until the next key frame, and from that key
// frame on pictures flow again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VidRegistry.h"
#include "VidTestUtil.h"
#include "ZvLogCapture.h"
#include "av_com/vidcodec/CZVVideoDec_C.h"
#include "av_com/vidcodec/CZVVideoEnc_C.h"

namespace {

std::atomic<uint32_t> g_tick{500000};
uint32_t FakeTick() { return g_tick.load(); }

constexpr int kW = 176;
constexpr int kH = 144;
constexpr int kIndexBits = 10;

// The frame index written into the picture as a row of black and white
// 16 x 16 blocks, coarse enough to survive coding.
void StampIndex(std::vector<uint8_t>& pic, int index) {
  for (int b = 0; b < kIndexBits; ++b) {
    const uint8_t v = (index >> b) & 1 ? 235 : 16;
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) pic[static_cast<size_t>(r) * kW + b * 16 + c] = v;
    }
  }
}

int ReadIndex(const uint8_t* y) {
  int index = 0;
  for (int b = 0; b < kIndexBits; ++b) {
    int sum = 0;
    for (int r = 4; r < 12; ++r) {
      for (int c = 4; c < 12; ++c) sum += y[r * kW + b * 16 + c];
    }
    if (sum / 64 > 128) index |= 1 << b;
  }
  return index;
}

struct Wire {
  int32_t seq;
  bool key;
  std::vector<uint8_t> bytes;  // as it travels behind the relay header
};

struct Sent {
  std::vector<Wire> packets;
  static void OnPacket(const ZVVideoCodecParam*, uint8_t* buffer, int32_t offset, int32_t length, void* user) {
    auto* self = static_cast<Sent*>(user);
    // The placeholder byte at the offset never travels.
    std::vector<uint8_t> bytes(buffer + offset + 1, buffer + offset + length);
    const int32_t seq = CZVVideoDec_GetPacketSeq(bytes.data(), static_cast<int32_t>(bytes.size()));
    self->packets.push_back({seq, bytes[5] == 255, std::move(bytes)});
  }
};

struct Shown {
  std::vector<int> indices;
  static void OnPicture(const ZVVideoCodecParam* param, IZVAVFrameInterface_C* picture, uint32_t, int32_t, void* user) {
    auto* self = static_cast<Shown*>(user);
    EXPECT_EQ(param->width, kW);
    self->indices.push_back(ReadIndex(picture->GetData()));
  }
};

// Drops a packet now and then and holds others back behind the next one or
// two, from a seeded generator so a failure can be replayed.
class LossyChannel {
 public:
  LossyChannel(uint32_t seed, double loss, double reorder) : rng_(seed), loss_(loss), reorder_(reorder) {}

  // The packets that leave the channel when this one enters it.
  std::vector<const Wire*> Pass(const Wire& w) {
    std::vector<const Wire*> out;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double roll = u(rng_);
    if (roll < loss_) {
      lost_.insert(w.seq);
    } else if (roll < loss_ + reorder_) {
      held_.push_back({&w, 1 + static_cast<int>(rng_() % 2)});
    } else {
      out.push_back(&w);
    }
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->second-- == 0) {
        out.push_back(it->first);
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  std::vector<const Wire*> Flush() {
    std::vector<const Wire*> out;
    for (auto& h : held_) out.push_back(h.first);
    held_.clear();
    return out;
  }
  const std::set<int32_t>& lost() const { return lost_; }

 private:
  std::mt19937 rng_;
  double loss_;
  double reorder_;
  std::vector<std::pair<const Wire*, int>> held_;
  std::set<int32_t> lost_;
};

// Sequence numbers named in "late" log lines.
std::set<int32_t> LateDrops(const std::vector<std::string>& lines) {
  std::set<int32_t> late;
  for (const std::string& line : lines) {
    const size_t at = line.find("RcvVideoData But Not Add List");
    if (at == std::string::npos) continue;
    const size_t id = line.find("PackID[", at);
    if (id != std::string::npos) late.insert(static_cast<int32_t>(std::stol(line.substr(id + 7))));
  }
  return late;
}

TEST(VideoLossyPath, NothingShowsBetweenALossAndTheNextKeyFrame) {
  struct Row {
    const char* name;
    uint32_t seed;
    double loss;
    double reorder;
  };
  const Row rows[] = {
      {"reordering only", 11, 0.0, 0.2},
      {"loss and reordering", 7, 0.04, 0.15},
      {"heavier loss", 23, 0.08, 0.1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VidRegistry reg;
    ASSERT_TRUE(reg.ok());
    ZVCodecListEntry enc_entries[] = {{3, CLSID_ZVVideoCodec2396}};
    ZVCodecListEntry dec_entries[] = {{3, CLSID_ZVVideoCodec2797}};
    CZOvaPtrArray_C enc_list;
    CZOvaPtrArray_C dec_list;
    enc_list.Add(&enc_entries[0], 3);
    dec_list.Add(&dec_entries[0], 3);
    g_tick = 500000;

    CZVVideoEnc_C* enc = CZVVideoEnc_Create(reg.registry(), &enc_list);
    CZVVideoEnc_SetTickSource(enc, FakeTick);
    Sent sent;
    sent.packets.reserve(400);  // the channel holds pointers into it
    ASSERT_TRUE(CZVVideoEnc_StartEnc(enc, kW, kH));
    // A key frame every 50 frames (2 s) unless one is asked for sooner.
    ASSERT_TRUE(CZVVideoEnc_AddCapChannel(enc, 1, Sent::OnPacket, &sent, 3, 50, 60, kW, kH, 25, 256, 2, 0x00421F02));

    Shown shown;
    CZVVideoDec_C* dec = CZVVideoDec_CreateDec(reg.registry(), &dec_list, Shown::OnPicture, kZVCspI420, &shown);
    CZVVideoDec_SetTickSource(dec, FakeTick);
    CZVVideoDec_SetManualStepping(dec, true);
    CZVVideoDec_SetBufferDelay(dec, 500);
    ASSERT_TRUE(CZVVideoDec_StartDec(dec));

    LossyChannel channel(r.seed, r.loss, r.reorder);
    ZvLogCapture log;
    int requests = 0;
    bool key_arrived = false;
    std::set<int32_t> before_first_key;  // dropped by the handle: nothing to start from
    auto receive = [&](const std::vector<const Wire*>& packets) {
      for (const Wire* w : packets) {
        key_arrived = key_arrived || w->key;
        if (!key_arrived) before_first_key.insert(w->seq);
        // Decode option 1: the frame counter is checked, so a picture that
        // follows a gap is not decoded from the wrong reference.
        (void)CZVVideoDec_OnRcvData(dec, w->bytes.data(), static_cast<int32_t>(w->bytes.size()), 77, 0, 1);
        for (int i = 0; i < 64; ++i) {
          const ZVVideoDecStep s = CZVVideoDec_Step(dec).step;
          if (s == ZVVideoDecStep::kEmpty || s == ZVVideoDecStep::kHeld) break;
        }
        // The remote-video owner passes requests to the sender.
        if (CZVVideoDec_IsNeedKeyFrame(dec)) {
          CZVVideoDec_ClearNeedKeyFrame(dec);
          CZVVideoEnc_SetToKeyFrame(enc, -1);
          ++requests;
        }
      }
    };

    constexpr int kFrames = 300;
    std::map<int32_t, int> index_of_seq;
    for (int i = 0; i < kFrames; ++i) {
      g_tick += 40;
      auto pic = vidtest::MakePicture(kW, kH, i);
      StampIndex(pic, i);
      auto frame = reg.Wrap(pic, kW, kH, 1000 + 40 * i);
      const size_t before = sent.packets.size();
      CZVVideoEnc_EncodeFrame(enc, frame.get());
      ASSERT_EQ(sent.packets.size(), before + 1) << "frame " << i;
      const Wire& w = sent.packets.back();
      index_of_seq[w.seq] = i;
      // The encoder's buffer is reused; the copy in `sent` is what travels.
      receive(channel.Pass(w));
    }
    receive(channel.Flush());

    // What the handle must have shown: walking the sequence numbers, a key
    // frame that reached it starts a run, anything that did not reach it
    // (lost on the way or dropped as late) ends the run.
    const std::set<int32_t> late = LateDrops(log.Lines());
    std::vector<int> expected;
    bool run = false;
    int broken_p_frames = 0;
    for (const Wire& w : sent.packets) {
      const bool arrived =
          channel.lost().count(w.seq) == 0 && late.count(w.seq) == 0 && before_first_key.count(w.seq) == 0;
      if (!arrived) {
        run = false;
        continue;
      }
      if (w.key) run = true;
      if (run) {
        expected.push_back(index_of_seq[w.seq]);
      } else {
        ++broken_p_frames;
      }
    }
    EXPECT_EQ(shown.indices, expected);

    // The same from the channel's side alone: no picture between a loss and
    // the next key frame, and the key frame after each loss is shown.
    std::set<int> shown_set(shown.indices.begin(), shown.indices.end());
    int32_t last_key = -1;
    int32_t last_loss = -1;
    for (const Wire& w : sent.packets) {
      if (channel.lost().count(w.seq) != 0) {
        last_loss = w.seq;
        continue;
      }
      if (w.key) last_key = w.seq;
      if (last_loss > last_key) {
        EXPECT_EQ(shown_set.count(index_of_seq[w.seq]), 0u) << "seq " << w.seq << " after loss " << last_loss;
      } else if (w.key && last_loss >= 0 && late.count(w.seq) == 0 && before_first_key.count(w.seq) == 0) {
        EXPECT_EQ(shown_set.count(index_of_seq[w.seq]), 1u) << "key " << w.seq << " after loss " << last_loss;
      }
    }
    if (r.loss > 0) {
      EXPECT_FALSE(channel.lost().empty());
      EXPECT_GT(broken_p_frames, 0) << "a loss fell inside a run of P-frames";
      EXPECT_GT(requests, 0) << "the handle asked for key frames";
    } else {
      EXPECT_TRUE(late.empty());
      // A P-frame that overtook the first key frame breaks only the first
      // group; from the second key frame (frame 50) on everything shows.
      const auto from_second_key =
          std::count_if(shown.indices.begin(), shown.indices.end(), [](int i) { return i >= 50; });
      EXPECT_EQ(from_second_key, kFrames - 50) << "reordering alone loses nothing";
    }
    // Decoding resumed after the losses.
    ASSERT_FALSE(shown.indices.empty());
    if (!channel.lost().empty()) {
      EXPECT_GT(shown.indices.back(), index_of_seq[*channel.lost().begin()]) << "pictures after the first loss";
    }

    CZVVideoDec_DestroyDec(dec);
    CZVVideoEnc_Destroy(enc);
  }
}

}  // namespace
