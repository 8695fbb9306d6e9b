/*
 * Converts between one-bit PCM format flags and PCM format records through a single table,
 * searched linearly in both directions.
 */
#include "av_com/comHelper/ZVAVFrameTypes.h"

namespace {

struct PcmRow {
  uint32_t flag;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
};

// In flag order; 7949 Hz sits after the common rates so the inverse lookup,
// which takes the first match, never yields it.
constexpr PcmRow kPcmTable[] = {
    {0x1, 11025, 1, 8},         {0x2, 11025, 2, 8},        {0x4, 11025, 1, 16},         {0x8, 11025, 2, 16},
    {0x10, 22050, 1, 8},        {0x20, 22050, 2, 8},       {0x40, 22050, 1, 16},        {0x80, 22050, 2, 16},
    {0x100, 44100, 1, 8},       {0x200, 44100, 2, 8},      {0x400, 44100, 1, 16},       {0x800, 44100, 2, 16},
    {0x4000, 48000, 1, 16},     {0x8000, 48000, 2, 16},    {0x1000000, 32000, 1, 16},   {0x10000000, 8000, 1, 16},
    {0x20000000, 16000, 1, 16}, {0x40000000, 7949, 1, 16}, {0x80000000u, 32000, 2, 16},
};

}  // namespace

int32_t ZVFlagToWaveFormat_C(uint32_t flag, ZV_WAVE_FORMAT_* format) {
  if (format == nullptr) return 0;
  format->wFormatTag = 1;
  for (const PcmRow& row : kPcmTable) {
    if (row.flag != flag) continue;
    format->nChannels = row.channels;
    format->nSamplesPerSec = row.rate;
    format->wBitsPerSample = row.bits;
    // Block align is bytes per sample frame: flag 0x8 (11025 Hz, 2 channels, 16 bits) gives 2 * 2
    // = 4 and an average of 44100 bytes per second.
    format->nBlockAlign = static_cast<uint16_t>(row.channels * (row.bits / 8));
    format->nAvgBytesPerSec = row.rate * format->nBlockAlign;
    return 1;
  }
  return 0;
}

uint32_t ZVWaveFormatToFlag_C(const ZV_WAVE_FORMAT_* format) {
  // Only tag 1 with one or two channels is looked up; anything else yields 0 without scanning.
  if (format == nullptr || format->wFormatTag != 1) return 0;
  if (format->nChannels != 1 && format->nChannels != 2) return 0;
  for (const PcmRow& row : kPcmTable) {
    // The 7949 Hz row is skipped by its flag, besides its table position, so that rate never maps
    // back; otherwise the first matching row wins.
    if (row.flag == 0x40000000) continue;
    if (row.rate == format->nSamplesPerSec && row.channels == format->nChannels && row.bits == format->wBitsPerSample) {
      return row.flag;
    }
  }
  return 0;
}
