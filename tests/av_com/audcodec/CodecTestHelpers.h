// Driving speech codec components the way the voice channel does.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "AudcodecComEnv.h"
#include "av_com/comHelper/IZVCodecInterface_C.h"

namespace zvtest {

using CodecPtr = ZVComPtr<IZVCodecInterface_C>;
using FramePtr = ZVComPtr<IZVAVFrameInterface_C>;

inline int32_t EncodeFrame(IZVCodecInterface_C* codec, IZVAVFrameInterface_C* frame, uint8_t* out) {
  return codec->Encode({.frame = frame, .output = out});
}

// Feeds blocks of block_samples in flag and drains the encoder after each,
// as the voice channel does; returns the coded frames in order.
inline std::vector<std::vector<uint8_t>> EncodeStream(const ComEnv& env, IZVCodecInterface_C* codec,
                                                      const std::vector<int16_t>& pcm, size_t block_samples,
                                                      uint32_t flag) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i + block_samples <= pcm.size(); i += block_samples) {
    auto f = env.Frame(pcm.data() + i, block_samples, flag);
    uint8_t out[480];
    int32_t n = EncodeFrame(codec, f.get(), out);
    while (n > 0) {
      frames.emplace_back(out, out + n);
      n = EncodeFrame(codec, nullptr, out);
    }
  }
  return frames;
}

// Decodes each frame and takes every queued block, as the voice channel
// does; every block must be exactly 480 bytes.
inline std::vector<int16_t> DecodeStream(IZVCodecInterface_C* codec, const std::vector<std::vector<uint8_t>>& frames,
                                         uint32_t out_flag) {
  std::vector<int16_t> pcm;
  for (const auto& f : frames) {
    ZVCodecDecodeArgs args{.data = f.data(), .length = static_cast<int32_t>(f.size()), .flag = 1};
    for (;;) {
      auto block = FramePtr::Adopt(codec->Decode(args).frame);
      if (!block) break;
      EXPECT_EQ(block->GetLength(), 480);
      EXPECT_EQ(block->GetPCMFlag(), out_flag);
      const auto s = Samples(block.get());
      pcm.insert(pcm.end(), s.begin(), s.end());
      args.data = nullptr;
    }
  }
  return pcm;
}

inline std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

}  // namespace zvtest
