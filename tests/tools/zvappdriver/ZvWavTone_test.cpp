// The WAV reader and tone measure that the end-to-end tests check played
// voice with: a tone is found in a file we wrote, silence and other tones
// are not, and files that are cut short or malformed are refused with a
// reason rather than read past their end.
#include "ZvWavTone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Writes the value little-endian, low byte first, as RIFF stores numbers: 0x1234 becomes 0x34 then
// 0x12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The same little-endian order over four bytes, shifting by 0, 8, 16 and 24.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so each tag must be four characters long.
void PutTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// A 16-bit PCM file of the samples (interleaved when channels > 1).
std::vector<uint8_t> Wav(const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels = 1,
                         uint16_t format = 1) {
  // Builds a 44-byte header. The tests below patch it by offset: channels at 22, bits per sample
  // at 34, data size at 40, samples from 44.
  std::vector<uint8_t> out;
  // Two bytes per value. `samples` holds every channel's values, so 16000 stereo frames give 32000
  // values and 64000 bytes.
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  PutTag(out, "RIFF");
  // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus the
  // data.
  Put32(out, 36 + data);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 16);
  Put16(out, format);
  Put16(out, channels);
  Put32(out, rate);
  // Byte rate is rate × channels × 2, for example 32000 for 16000 Hz mono.
  Put32(out, rate * channels * 2);
  Put16(out, static_cast<uint16_t>(channels * 2));
  Put16(out, 16);
  PutTag(out, "data");
  Put32(out, data);
  // The cast keeps the two's-complement bits, so -1 is written as FF FF.
  for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
  return out;
}

// seconds of a sine at hz (0: silence), with some noise so no neighbour is
// exactly empty.
std::vector<int16_t> Tone(double hz, double amplitude, uint32_t rate, double seconds) {
  std::vector<int16_t> out;
  // A fixed seed makes every run produce the same noise.
  uint32_t noise = 12345;
  for (size_t i = 0; i < static_cast<size_t>(rate * seconds); ++i) {
    noise = noise * 1103515245u + 12345u;
    // Takes 15 bits of the generator's state, maps them to [-0.5, 0.5) and scales them to ±0.0002.
    // After ×32767 that is about ±6.5 counts.
    const double n = (static_cast<double>((noise >> 16) & 0x7FFF) / 32768.0 - 0.5) * 0.0004;
    const double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate) + n;
    // Amplitude 0.3 peaks near 9830. Amplitudes up to 1 stay within the int16 range.
    out.push_back(static_cast<int16_t>(std::lround(v * 32767)));
  }
  return out;
}

TEST(ZvWavTone, FindsTheToneAndOnlyIt) {
  struct Row {
    const char* name;
    double played_hz;
    double amplitude;
    uint32_t rate;
    double sought_hz;
    bool holds;
  };
  const Row rows[] = {
      {"440 Hz at 16 kHz", 440, 0.3, 16000, 440, true},
      {"660 Hz at 48 kHz", 660, 0.3, 48000, 660, true},
      {"a quiet 440 Hz", 440, 0.01, 16000, 440, true},
      {"silence", 0, 0, 16000, 440, false},
      {"660 Hz sought as 440 Hz", 660, 0.3, 16000, 440, false},
      {"440 Hz sought as 660 Hz", 440, 0.3, 16000, 660, false},
      {"470 Hz sought as 440 Hz", 470, 0.3, 16000, 440, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string error;
    const std::optional<ZvWavAudio> audio =
        ZvParseWav(Wav(Tone(r.played_hz, r.amplitude, r.rate, 2.0), r.rate), &error);
    // Inside the loop, ASSERT returns from the whole test, so the remaining rows go unchecked.
    ASSERT_TRUE(audio) << error;
    EXPECT_EQ(audio->rate, r.rate);
    ZvToneLevel level;
    // The measured level is printed only on failure, to show how near the row came.
    EXPECT_EQ(ZvHoldsTone(*audio, r.sought_hz, 10, &level), r.holds)
        << level.amplitude << " " << level.over_neighbours_db << " dB";
  }
}

TEST(ZvWavTone, ToneOnlyPartOfTheTimeStillCounts) {
  // Most of the file silent, as a recording is before the peer casts.
  std::vector<int16_t> samples(16000 * 6, 0);
  const std::vector<int16_t> tone = Tone(660, 0.2, 16000, 2.0);
  samples.insert(samples.end(), tone.begin(), tone.end());
  const std::optional<ZvWavAudio> audio = ZvParseWav(Wav(samples, 16000), nullptr);
  ASSERT_TRUE(audio);
  EXPECT_TRUE(ZvHoldsTone(*audio, 660, 10));
  EXPECT_FALSE(ZvHoldsTone(*audio, 440, 10));
}

TEST(ZvWavTone, StereoReadsTheFirstChannel) {
  const std::vector<int16_t> left = Tone(440, 0.3, 16000, 1.0);
  const std::vector<int16_t> right = Tone(660, 0.3, 16000, 1.0);
  std::vector<int16_t> both;
  // Frames are interleaved left then right. The parser keeps one value per frame, which is why the
  // size equals `left.size()`.
  for (size_t i = 0; i < left.size(); ++i) {
    both.push_back(left[i]);
    both.push_back(right[i]);
  }
  const std::optional<ZvWavAudio> audio = ZvParseWav(Wav(both, 16000, 2), nullptr);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->channels, 2);
  EXPECT_EQ(audio->samples.size(), left.size());
  EXPECT_TRUE(ZvHoldsTone(*audio, 440, 10));
  EXPECT_FALSE(ZvHoldsTone(*audio, 660, 10));
}

TEST(ZvWavTone, RefusesMalformedFiles) {
  // Half a second at 8000 Hz gives 4000 samples: 8000 data bytes, 8044 bytes in all.
  const std::vector<uint8_t> good = Wav(Tone(440, 0.3, 8000, 0.5), 8000);
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Row> rows;
  rows.push_back({"empty", {}});
  // Twelve bytes hold only RIFF, its size and WAVE. Thirty bytes end inside the byte-rate field.
  rows.push_back({"RIFF header only", std::vector<uint8_t>(good.begin(), good.begin() + 12)});
  rows.push_back({"cut within the format chunk", std::vector<uint8_t>(good.begin(), good.begin() + 30)});
  // The header still claims 8000 data bytes, but only 7900 follow.
  rows.push_back({"data cut short", std::vector<uint8_t>(good.begin(), good.end() - 100)});
  rows.push_back({"not RIFF", [&] {
                    auto b = good;
                    b[0] = 'X';
                    return b;
                  }()});
  rows.push_back({"8-bit samples", [&] {
                    auto b = good;
                    // Sets bits per sample to 8.
                    b[34] = 8;
                    return b;
                  }()});
  rows.push_back({"float format", Wav(Tone(440, 0.3, 8000, 0.5), 8000, 1, 3)});
  rows.push_back({"no channels", [&] {
                    auto b = good;
                    // Clears the low byte of the channel count; the high byte is already zero.
                    b[22] = 0;
                    return b;
                  }()});
  rows.push_back({"data size beyond 4 GiB's worth", [&] {
                    auto b = good;
                    // Sets the data size to 0xFFFFFFFF.
                    b[40] = b[41] = b[42] = b[43] = 0xFF;
                    return b;
                  }()});
  rows.push_back({"odd data size", [&] {
                    auto b = good;
                    // A data size of 3 is not a whole number of two-byte samples.
                    b[40] = 3;
                    b[41] = b[42] = b[43] = 0;
                    return b;
                  }()});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string error;
    // Each row must be refused and must leave a non-empty reason.
    EXPECT_FALSE(ZvParseWav(r.bytes, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(ZvReadWav("/nonexistent/zv.wav", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
