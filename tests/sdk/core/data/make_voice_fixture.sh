#!/usr/bin/env bash
# Makes speech_11025.wav, the voice the audio path's end-to-end test casts:
# 0.5 s of digital silence, the 3 s of espeak-ng speech of the audio codec
# fixtures (tests/av_com/audcodec/data/speech_16k.s16) resampled by ffmpeg
# to the device's 11025 Hz, then 1.5 s of digital silence; 16-bit PCM mono
# WAV.  The silences let the test tell speech from quiet in what the other
# member hears.  Needs ffmpeg and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

ffmpeg -loglevel error -y -f s16le -ar 16000 -ac 1 -i ../../../av_com/audcodec/data/speech_16k.s16 \
  -ar 11025 -f s16le "$tmp/speech.raw"
python3 - "$tmp/speech.raw" <<'PY'
import struct, sys
rate = 11025
speech = open(sys.argv[1], "rb").read()
speech = speech[: len(speech) // 2 * 2]
data = bytes(rate // 2 * 2) + speech + bytes(rate * 3 // 2 * 2)
header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
    "<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data))
open("speech_11025.wav", "wb").write(header + data)
PY
