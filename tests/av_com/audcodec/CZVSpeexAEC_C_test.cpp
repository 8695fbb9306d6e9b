#include "av_com/audcodec/CZVSpeexAEC_C.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "AudcodecTestUtil.h"
#include "av_com/comHelper/ZVComClsids.h"

namespace {

using namespace zvtest;

TEST(EchoFarQueue, QueueRules) {
  const int16_t a[4] = {1, 1, 1, 1};
  const int16_t b[4] = {2, 2, 2, 2};
  ZVEchoFarQueue q;
  q.Reset(4);
  q.Push(a);
  EXPECT_EQ(q.Position(), 0) << "playback before any capture queues nothing";
  EXPECT_EQ(q.Front(), nullptr);

  q.MarkStarted();
  q.Push(a);
  EXPECT_EQ(q.Position(), 8) << "the first frame into an empty queue goes in twice";
  q.Push(b);
  EXPECT_EQ(q.Position(), 12);
  ASSERT_NE(q.Front(), nullptr);
  EXPECT_EQ(q.Front()[0], 1);
  q.Pop();
  EXPECT_EQ(q.Front()[0], 1);
  q.Pop();
  EXPECT_EQ(q.Front()[0], 2);
  q.Pop();
  EXPECT_EQ(q.Front(), nullptr);
  q.Pop();
  EXPECT_EQ(q.Position(), 0);

  // Above five frames waiting, frames are dropped.
  for (int i = 0; i < 10; ++i) q.Push(b);
  EXPECT_EQ(q.Position(), 24);
}

TEST(SpeexAEC, Registered) {
  ZVComPtr<IZVECInterface_C> aec;
  const ZVComBuiltInProvider row = CZVSpeexAEC_C_BuiltIn();
  EXPECT_TRUE(row.clsid == CLSID_ZVSpeexAEC);
  ASSERT_EQ(row.create(nullptr, row.clsid, aec.OutPtr()), kZV_OK);
  EXPECT_STREQ(aec->GetComObjInfo()->name, "zVSpeex AEC filter");
  EXPECT_EQ(aec->GetComObjInfo()->category, 8u);
  EXPECT_EQ(aec->GetComObjInfo()->version, 1u);
  EXPECT_EQ(aec->SetOption(1, 1), 0);
  EXPECT_EQ(aec->Init(321, 8000, 10), 0) << "odd frame bytes";
  EXPECT_EQ(aec->Init(320, 0, 10), 0);
  EXPECT_EQ(aec->Init(320, 8000, 0), 0);
  EXPECT_EQ(aec->Init(65536, 48000, 1000), 0) << "tail far beyond any echo";
  EXPECT_EQ(aec->Init(320, 8000, 10), 1);
  EXPECT_EQ(aec->Init(640, 16000, 8), 1) << "Init may be repeated";
}

double Energy(const std::vector<int16_t>& s, size_t from) {
  double e = 0;
  for (size_t i = from; i < s.size(); ++i) e += static_cast<double>(s[i]) * s[i];
  return e;
}

// Far end: speech played on; near end: the same speech 50 ms later at half
// the level, as a loudspeaker-to-microphone path would return it.
TEST(SpeexAEC, ReducesADelayedEcho) {
  const auto speech = ToSamples(ReadFixture("speech_8k.s16"));
  std::vector<int16_t> far;
  for (int r = 0; r < 3; ++r) far.insert(far.end(), speech.begin(), speech.end());
  constexpr size_t kN = 160;
  constexpr size_t kDelay = 400;
  std::vector<int16_t> near(far.size(), 0);
  for (size_t i = kDelay; i < far.size(); ++i) near[i] = static_cast<int16_t>(far[i - kDelay] / 2);

  // With and without the far end: the second run shows how much of the
  // reduction the preprocessor alone would give.
  double erle[2] = {};
  for (int with_far = 1; with_far >= 0; --with_far) {
    ZVComPtr<IZVECInterface_C> aec;
    ASSERT_EQ(CZVSpeexAEC_C_CreateInstance(nullptr, CLSID_ZVSpeexAEC, aec.OutPtr()), kZV_OK);
    ASSERT_EQ(aec->Init(static_cast<int32_t>(kN * 2), 8000, 10), 1);
    std::vector<int16_t> out(far.size(), 0);
    std::vector<int16_t> frame(kN);
    aec->Capture(frame.data(), frame.data());  // starts the far-end queue
    for (size_t i = 0; i + kN <= far.size(); i += kN) {
      if (with_far != 0) aec->Playback(far.data() + i);
      aec->Capture(near.data() + i, out.data() + i);
    }
    // After the first pass through the speech the filter has converged.
    const size_t from = speech.size();
    erle[with_far] = 10 * std::log10(Energy(near, from) / std::max(Energy(out, from), 1.0));
  }
  std::printf("echo return loss enhancement: %.1f dB with the far end, %.1f dB without\n", erle[1], erle[0]);
  RecordProperty("erle_db", std::to_string(erle[1]));
  EXPECT_GT(erle[1], 15.0);
  EXPECT_GT(erle[1], erle[0] + 10.0);
}

}  // namespace
