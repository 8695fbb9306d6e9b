#include "ZvWavTone.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>

namespace {

uint16_t Le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
bool Tag(std::span<const uint8_t> b, size_t at, const char* tag) {
  return b[at] == tag[0] && b[at + 1] == tag[1] && b[at + 2] == tag[2] && b[at + 3] == tag[3];
}

std::optional<ZvWavAudio> Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

constexpr uint16_t kPcm = 1;
constexpr uint16_t kExtensible = 0xFFFE;

// Goertzel power of one block at hz, Hann-windowed.
double BlockPower(std::span<const float> block, uint32_t rate, double hz) {
  const size_t n = block.size();
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1));
    const double s0 = block[i] * window + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

}  // namespace

std::optional<ZvWavAudio> ZvParseWav(std::span<const uint8_t> bytes, std::string* error) {
  if (bytes.size() < 12 || !Tag(bytes, 0, "RIFF") || !Tag(bytes, 8, "WAVE")) return Fail(error, "not a RIFF/WAVE file");
  ZvWavAudio audio;
  bool have_format = false;
  uint16_t block_align = 0;
  // Chunks follow one another, each padded to an even length.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint64_t size = Le32(bytes, at + 4);
    const size_t body = at + 8;
    if (size > bytes.size() - body) return Fail(error, "a chunk runs past the end of the file");
    if (Tag(bytes, at, "fmt ")) {
      if (size < 16) return Fail(error, "format chunk too short");
      uint16_t format = Le16(bytes, body);
      audio.channels = Le16(bytes, body + 2);
      audio.rate = Le32(bytes, body + 4);
      block_align = Le16(bytes, body + 12);
      const uint16_t bits = Le16(bytes, body + 14);
      // The extensible header names the real format in its sub-format's
      // first two bytes.
      if (format == kExtensible && size >= 26) format = Le16(bytes, body + 24);
      if (format != kPcm || bits != 16) return Fail(error, "not 16-bit PCM");
      if (audio.channels == 0 || audio.rate == 0 || block_align != 2u * audio.channels) {
        return Fail(error, "format chunk inconsistent");
      }
      have_format = true;
    } else if (Tag(bytes, at, "data")) {
      if (!have_format) return Fail(error, "data before the format");
      if (size % block_align != 0) return Fail(error, "data ends within a frame");
      const size_t frames = size / block_align;
      audio.samples.reserve(frames);
      for (size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<int16_t>(Le16(bytes, body + f * block_align));
        audio.samples.push_back(static_cast<float>(v) / 32768.0f);
      }
      return audio;
    }
    at = body + size + (size & 1);
  }
  return Fail(error, have_format ? "no data chunk" : "no format chunk");
}

std::optional<ZvWavAudio> ZvReadWav(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot open the file");
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ZvParseWav(bytes, error);
}

ZvToneLevel ZvMeasureTone(std::span<const float> samples, uint32_t rate, double hz) {
  ZvToneLevel level;
  const size_t n = rate / 10;
  if (n < 2 || samples.size() < n) {
    level.over_neighbours_db = -std::numeric_limits<double>::infinity();
    return level;
  }
  const double neighbours[] = {hz - 100, hz - 50, hz + 50, hz + 100};
  double tone = 0;
  double strongest = 0;
  size_t blocks = 0;
  double neighbour_sum[4] = {};
  for (size_t at = 0; at + n <= samples.size(); at += n, ++blocks) {
    const std::span<const float> block = samples.subspan(at, n);
    tone += BlockPower(block, rate, hz);
    for (size_t k = 0; k < 4; ++k) neighbour_sum[k] += BlockPower(block, rate, neighbours[k]);
  }
  for (double p : neighbour_sum) strongest = std::max(strongest, p);
  // A sine of amplitude A gives |X| = A * n / 4 through the Hann window.
  level.amplitude = 4.0 * std::sqrt(tone / static_cast<double>(blocks)) / static_cast<double>(n);
  if (tone <= 0) {
    level.over_neighbours_db = -std::numeric_limits<double>::infinity();
  } else if (strongest <= 0) {
    level.over_neighbours_db = std::numeric_limits<double>::infinity();
  } else {
    level.over_neighbours_db = 10.0 * std::log10(tone / strongest);
  }
  return level;
}

bool ZvHoldsTone(const ZvWavAudio& audio, double hz, double min_db, ZvToneLevel* level) {
  const ZvToneLevel measured = ZvMeasureTone(audio.samples, audio.rate, hz);
  if (level != nullptr) *level = measured;
  constexpr double kMinAmplitude = 0.001;  // -60 dBFS
  return measured.amplitude >= kMinAmplitude && measured.over_neighbours_db >= min_db;
}
