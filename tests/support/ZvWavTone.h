// Reading a WAV file written by a program under test (16-bit PCM, the
// format our audio file back end writes) and finding out whether it holds a
// tone: Goertzel power at the tone's frequency against the power at
// neighbouring frequencies.  For tests and benchmarks that check what a
// client played; any thread, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ZvWavAudio {
  uint32_t rate = 0;
  uint16_t channels = 0;
  // The first channel, scaled to [-1, 1).
  std::vector<float> samples;
};

// The audio of a RIFF/WAVE image: 16-bit PCM (plain or extensible), any
// number of channels.  Nothing, with the reason in *error, for anything
// else, a chunk that runs past the end, or data that is cut short.
std::optional<ZvWavAudio> ZvParseWav(std::span<const uint8_t> bytes, std::string* error);
std::optional<ZvWavAudio> ZvReadWav(const std::string& path, std::string* error);

struct ZvToneLevel {
  // The mean amplitude at the tone's frequency (1.0: a full-scale sine).
  double amplitude = 0;
  // Power at the tone over the strongest neighbour, in dB (-infinity for
  // silence, since then nothing stands out).
  double over_neighbours_db = 0;
};

// Measured in 100 ms blocks (Hann window, 10 Hz bins), averaged; the
// neighbours lie 50 and 100 Hz either side, far enough from the tone's
// window leakage and near enough to share its noise.
ZvToneLevel ZvMeasureTone(std::span<const float> samples, uint32_t rate, double hz);

// Whether the audio holds the tone: at least min_db over its neighbours and
// an amplitude of at least -60 dBFS, so silence and a different tone do not.
bool ZvHoldsTone(const ZvWavAudio& audio, double hz, double min_db, ZvToneLevel* level = nullptr);
